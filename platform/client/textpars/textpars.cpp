// TEXTPARS: the generic statement parser, the statement parser core without
// the per-instance argument. Its trace (PARSE_TRACE) goes through a trace
// block of SYSK into "GCFG" + process id + ".OUT".
#include "textpars.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "cfgcore.h"
#include "cstrace.h"
#include "msgcat.h"

namespace {

std::mutex g_trace_mutex;
TRACE_BLOCK g_block{};
bool g_block_tried = false;

void trace(void*, cfgcore::TraceKind kind, const char* text, std::int32_t value) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (!g_block_tried) {
    g_block_tried = true;
    char name[32];
    std::snprintf(name, sizeof name, "GCFG%04d.OUT", static_cast<int>(getpid() % 10000));
    trace_block_init(name, "YES", &g_block);
  }
  if (g_block.on == 0) return;
  // The core names its operations CFG_*; these are the GCFG_* ones.
  std::string name;
  if (kind == cfgcore::TraceKind::Enter || kind == cfgcore::TraceKind::Exit)
    name = std::string("G") + text;
  switch (kind) {
    case cfgcore::TraceKind::Enter:
      trace_block_write(TRACE_FLOW, TRACE_ENTER, name.c_str(), 0, &g_block);
      break;
    case cfgcore::TraceKind::Exit:
      trace_block_write(TRACE_FLOW, TRACE_EXIT_RC, name.c_str(), value, &g_block);
      break;
    case cfgcore::TraceKind::Arg:
      trace_block_write(TRACE_DETAIL, 0, text, value, &g_block);
      break;
    case cfgcore::TraceKind::Fail:
      trace_block_write(TRACE_EVENT_RC, 0, text, value, &g_block);
      break;
  }
  if (g_block.file != nullptr && g_block.file != TRACE_STDOUT) std::fflush(g_block.file);
}

std::int32_t format(void*, std::int32_t msgno, char* buf, const void* ins1, const void* ins2) {
  return rur_com_msg(0, msgno, MSG_TO_BUFFER, buf, ins1, ins2, "E");
}

const cfgcore::Face kFace{nullptr, trace, format};

}  // namespace

extern "C" {

uint16_t GCFG_Open(const char*, CFG_WORKAREA** work) { return cfgcore::open(kFace, work); }

uint16_t GCFG_Close(CFG_WORKAREA* work) { return cfgcore::close(kFace, work); }

uint16_t GCFG_GetStmt(CFG_WORKAREA* work, const char* file, const char* keyword, const char* value,
                      uint32_t flags, CFG_STMT* stmt) {
  return cfgcore::get_stmt(kFace, work, file, keyword, value, flags, stmt);
}

uint16_t GCFG_GetSubStmt(CFG_WORKAREA* work, const char* text, const char* start, const char* end,
                         uint32_t mode, CFG_SUBSTMT* sub) {
  return cfgcore::get_substmt(kFace, work, text, start, end, mode, sub);
}

uint16_t GCFG_GetString(CFG_WORKAREA* work, const char* text, const char* keyword, uint32_t mode,
                        CFG_VALUE* value) {
  return cfgcore::get_string(kFace, work, text, keyword, mode, value);
}

uint16_t GCFG_GetSNum(CFG_WORKAREA* work, const char* text, int16_t* number) {
  return cfgcore::get_snum(kFace, work, text, number);
}

uint16_t GCFG_GetUSNum(CFG_WORKAREA* work, const char* text, uint16_t* number) {
  return cfgcore::get_usnum(kFace, work, text, number);
}

uint16_t GCFG_GetLNum(CFG_WORKAREA* work, const char* text, int32_t* number) {
  return cfgcore::get_lnum(kFace, work, text, number);
}

uint16_t GCFG_GetULNum(CFG_WORKAREA* work, const char* text, uint32_t* number) {
  return cfgcore::get_ulnum(kFace, work, text, number);
}

uint16_t GCFG_GetSRange(CFG_WORKAREA* work, const char* text, CFG_SRANGE* range) {
  return cfgcore::get_srange(kFace, work, text, range);
}

uint16_t GCFG_GetTrace(CFG_WORKAREA* work, const char* text, CFG_TRACEREC* record) {
  return cfgcore::get_trace(kFace, work, text, record);
}

uint16_t GCFG_Error(CFG_WORKAREA* work, int32_t code, int32_t msgmode, CFG_ERRMSG* msg) {
  return cfgcore::error(kFace, work, code, msgmode, msg);
}

}  // extern "C"
