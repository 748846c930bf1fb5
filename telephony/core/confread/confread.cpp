// CONFREAD: the statement parser of the Telephony Server. The caller's PIB
// carries the parser trace (PARSE_TRACE) into the instance's own trace;
// messages come in the host's language, with the prefix when it asks.
#include "confread.h"

#include "cfgcore.h"
#include "msgcat.h"
#include "phglobal.h"
#include "trckit.h"

namespace {

void trace(void* ctx, cfgcore::TraceKind kind, const char* text, std::int32_t value) {
  PIB* pib = static_cast<PIB*>(ctx);
  if (pib == nullptr || pib_trace_mode(pib) == 0) return;
  switch (kind) {
    case cfgcore::TraceKind::Enter:
      ts_comp_tr(pib, TRT_ENTRY, 0, text, 0);
      break;
    case cfgcore::TraceKind::Exit:
      ts_comp_tr(pib, TRT_ENTRY, 1, text, value);
      break;
    case cfgcore::TraceKind::Arg:
      ts_comp_tr(pib, TRT_EVENT, 0, text, value);
      break;
    case cfgcore::TraceKind::Fail:
      ts_comp_tr(pib, TRT_ERROR, 0, text, value);
      break;
  }
}

std::int32_t format(void*, std::int32_t msgno, char* buf, const void* ins1, const void* ins2) {
  const std::int32_t type = MSG_TO_BUFFER + (bShowMsgPrefix != 0 ? MSG_PREFIX : 0);
  return rur_com_msg(0, msgno, type, buf, ins1, ins2, pszMsgLang);
}

cfgcore::Face face(PIB* pib) { return cfgcore::Face{pib, trace, format}; }

}  // namespace

extern "C" {

uint16_t CFG_Open(PIB* pib, CFG_WORKAREA** work) { return cfgcore::open(face(pib), work); }

uint16_t CFG_Close(PIB* pib, CFG_WORKAREA* work) { return cfgcore::close(face(pib), work); }

uint16_t CFG_GetStmt(PIB* pib, CFG_WORKAREA* work, const char* file, const char* keyword,
                     const char* value, uint32_t flags, CFG_STMT* stmt) {
  return cfgcore::get_stmt(face(pib), work, file, keyword, value, flags, stmt);
}

uint16_t CFG_GetSubStmt(PIB* pib, CFG_WORKAREA* work, const char* text, const char* start,
                        const char* end, uint32_t mode, CFG_SUBSTMT* sub) {
  return cfgcore::get_substmt(face(pib), work, text, start, end, mode, sub);
}

uint16_t CFG_GetString(PIB* pib, CFG_WORKAREA* work, const char* text, const char* keyword,
                       uint32_t mode, CFG_VALUE* value) {
  return cfgcore::get_string(face(pib), work, text, keyword, mode, value);
}

uint16_t CFG_GetSNum(PIB* pib, CFG_WORKAREA* work, const char* text, int16_t* number) {
  return cfgcore::get_snum(face(pib), work, text, number);
}

uint16_t CFG_GetUSNum(PIB* pib, CFG_WORKAREA* work, const char* text, uint16_t* number) {
  return cfgcore::get_usnum(face(pib), work, text, number);
}

uint16_t CFG_GetLNum(PIB* pib, CFG_WORKAREA* work, const char* text, int32_t* number) {
  return cfgcore::get_lnum(face(pib), work, text, number);
}

uint16_t CFG_GetULNum(PIB* pib, CFG_WORKAREA* work, const char* text, uint32_t* number) {
  return cfgcore::get_ulnum(face(pib), work, text, number);
}

uint16_t CFG_GetSRange(PIB* pib, CFG_WORKAREA* work, const char* text, CFG_SRANGE* range) {
  return cfgcore::get_srange(face(pib), work, text, range);
}

uint16_t CFG_GetTrace(PIB* pib, CFG_WORKAREA* work, const char* text, CFG_TRACEREC* record) {
  return cfgcore::get_trace(face(pib), work, text, record);
}

uint16_t CFG_Error(PIB* pib, CFG_WORKAREA* work, int32_t code, int32_t msgmode, CFG_ERRMSG* msg) {
  return cfgcore::error(face(pib), work, code, msgmode, msg);
}

}  // extern "C"
