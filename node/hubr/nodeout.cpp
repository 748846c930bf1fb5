// Node messages, screen trace, path traces, banner and the node's log and
// trace files.
#include "nodeout.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "cstrace.h"
#include "gparm.h"
#include "msgcat.h"
#include "nmlog.h"
#include "pefield.h"
#include "strutil.h"
#include "sysk_sem.h"
#include "vsbase/oscall.h"

namespace hubr {

namespace {

// Room for the prefix, a formatted message and the time text.
constexpr size_t kTextMax = 512;

// The message log's handle is read and the log written under it, and the
// log is closed under it: a message on another thread (a stop signal's)
// never writes to a log the stop is closing.
std::mutex& msg_log_lock() {
  static std::mutex m;
  return m;
}

struct AlertRow {
  int32_t number;
  AlertCodes codes;
};
constexpr AlertRow kAlerts[] = {
    {2006, {0x2000, 0x0100, 0x3100}}, {2022, {0xB000, 0x2300, 0x3100}},
    {2118, {0xB000, 0x2300, 0x3100}}, {2119, {0xB000, 0x2300, 0x3100}},
    {2029, {0xB000, 0x2300, 0x0700}}, {2030, {0xA000, 0x2300, 0x0700}},
    {2065, {0xA000, 0x2300, 0x0700}}, {2066, {0xA000, 0x2300, 0x0700}},
    {2067, {0xA000, 0x2300, 0x0700}}, {2031, {0x2000, 0x1020, 0x3100}},
    {2048, {0x8000, 0x8000, 0x1503}}, {2063, {0x8000, 0x8000, 0x1503}},
    {2120, {0x8000, 0x8000, 0x1503}}, {2056, {0x8000, 0x1300, 0x1505}},
    {2068, {0xB000, 0x1020, 0x0700}}, {2105, {0x2000, 0x1020, 0x0700}},
    {2121, {0x2000, 0x1020, 0x0700}}, {2238, {0x2000, 0x1020, 0x0700}},
    {2180, {0x2000, 0x1300, 0x1505}}, {2242, {0x2000, 0x1300, 0x1505}},
    {2241, {0x2000, 0xFE00, 0x3100}},
};

bool has_nonblank(const char* s) {
  if (s == nullptr) return false;
  for (; *s != '\0'; ++s)
    if (*s != ' ') return true;
  return false;
}

}  // namespace

const AlertCodes* alert_codes(int32_t number) {
  for (const auto& row : kAlerts)
    if (row.number == number) return &row.codes;
  return nullptr;
}

void NodeOutput::lock_screen() const {
  if (s_.screen_sem != nullptr && *s_.screen_sem != nullptr)
    cs_mutexsem_request(*s_.screen_sem, CS_WAIT_FOREVER);
}

void NodeOutput::unlock_screen() const {
  if (s_.screen_sem != nullptr && *s_.screen_sem != nullptr) cs_mutexsem_release(*s_.screen_sem);
}

int32_t NodeOutput::log_handle() const {
  if (s_.logs == nullptr) return -1;
  return log_entry_handle(&s_.logs->entry[LOG_MSG]);
}

int32_t NodeOutput::message(int32_t number, int32_t type, char* text, const void* ins1,
                            const void* ins2, bool prefix) const {
  if (s_.screen_trace)
    screen_tracef("enter message() msgno=%ld type=%ld\n", long{number}, long{type});
  char own[kTextMax] = {};
  char* buffer = text != nullptr ? text : own;
  const int32_t with_prefix = prefix ? MSG_PREFIX : 0;
  const char* lang = s_.language.c_str();

  lock_screen();
  const int32_t rc = rur_com_msg(0, number, type + with_prefix, buffer, ins1, ins2, lang);
  unlock_screen();

  std::unique_lock<std::mutex> logging(msg_log_lock());
  const int32_t log = log_handle();
  if (log != -1) {
    if (type == MSG_TO_HANDLE || type == MSG_TIME_TO_HANDLE) {
      char line[kTextMax] = {};
      rur_com_msg(0, number, MSG_TO_BUFFER + with_prefix, line, ins1, ins2, lang);
      PutNodeMgrLog(log, line);
    } else if (type == MSG_OWN_TIME_HANDLE || type == MSG_OWN_TO_HANDLE) {
      PutNodeMgrLog(log, buffer);
    }
  }
  logging.unlock();

  if (s_.alert != nullptr && alert_gate() && type != MSG_TO_BUFFER) {
    if (const AlertCodes* c = alert_codes(number)) {
      char line[kTextMax] = {};
      rur_com_msg(0, number, MSG_TO_BUFFER + with_prefix, line, ins1, ins2, lang);
      const char* node = s_.node_name.c_str();
      s_.alert(node, node, "ZOZ", c->code1, c->code2, c->code3, line);
    }
  }
  return rc;
}

void NodeOutput::screen_trace(const char* text) const {
  if (!s_.screen_trace || text == nullptr) return;
  lock_screen();
  std::fputs(text, stdout);
  std::fflush(stdout);
  unlock_screen();
}

void NodeOutput::screen_tracef(const char* format, ...) const {
  if (!s_.screen_trace) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  screen_trace(line);
}

void NodeOutput::path_trace(PATH_ENTRY* path, int32_t type, int32_t kind, const char* text,
                            int32_t value) const {
  if (path == nullptr) return;
  // A dump reads the entry meanwhile: its fields are stored whole.
  Progress pc(path, PE_PROG_PATH_TRACE);
  const uint8_t* levels = path->trace_levels;
  if (levels[0] != 0) {
    int32_t stamp = 0;
    bool write = true;
    if (path->restart_mark != 0) {
      write = levels[8] != 0;
      stamp = levels[8] == 'T' ? 1 : 0;
    }
    if (write) {
      if ((type == TRACE_HEXDUMP || type == TRACE_STORAGEDUMP) && s_.trace_trunc > 0 &&
          value > s_.trace_trunc)
        value = s_.trace_trunc;
      const int32_t result = s_.node != nullptr ? s_.node->result : 0;
      int32_t depth = ld(path->trace_depth);
      if (!s_.screen_trace) {
        rur_com_trace(result, ld(path->trace_file), levels, &depth, type, kind, text, value, stamp);
      } else {
        lock_screen();
        rur_com_trace(result, TRACE_STDOUT, levels, &depth, type, kind, text, value, stamp);
        unlock_screen();
      }
      st(path->trace_depth, depth);
    }
  }
}

void NodeOutput::show_banner_line(const char* text) const {
  if (!has_nonblank(text)) return;
  std::string line(text);
  message(0, MSG_OWN_TO_HANDLE, line.data(), nullptr, nullptr, false);
}

void NodeOutput::show_build_line(const char* text) const {
  char level[SYSDATA_OUT_SIZE] = {};
  if (GetSysData("BuildLevel", level) != SYSDATA_FOUND) return;
  if (!has_nonblank(text) || !has_nonblank(level)) return;
  std::string line(text);
  if (line.back() != ' ') line += ' ';
  line += level;
  message(0, MSG_OWN_TO_HANDLE, line.data(), nullptr, nullptr, false);
}

void NodeOutput::show_banner() const {
  static constexpr const char* kLines[] = {"ProdName", "CopyRite1", "CopyRite2", "GovRest1",
                                           "GovRest2", "GovRest3",  "GovRest4",  "GovRest5"};
  char value[SYSDATA_OUT_SIZE];
  for (const char* key : kLines) {
    if (GetSysData(key, value) == SYSDATA_FOUND) show_banner_line(value);
    if (key == kLines[0] && GetSysData("BuildText", value) == SYSDATA_FOUND) show_build_line(value);
  }
}

void NodeOutput::report_netbios_failure(int32_t path_number, const char* partner,
                                        int32_t rc) const {
  char nb[kTextMax] = {};
  intnbmsg(MSG_TO_BUFFER, nb, rc, partner, s_.prefix ? 1 : 0, s_.language.c_str());
  // nb: a blank, then the NetBIOS text (led by the prefix and number when
  // asked for).
  std::string rest = nb;
  std::string line;
  if (s_.prefix && rest.size() > 1) {
    const size_t end = rest.find(' ', 1);
    line = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1) + " ";
    rest = end == std::string::npos ? std::string() : rest.substr(end);
  }
  char head[kTextMax] = {};
  rur_com_msg(0, kMsgNetbiosHead, MSG_TO_BUFFER, head, &path_number, nullptr, s_.language.c_str());
  line += head;
  line += rest;
  message(0, MSG_OWN_TO_HANDLE, line.data(), nullptr, nullptr, false);
}

// ---- Logs and trace files ---------------------------------------------------------

namespace {

struct LogKeys {
  int index;
  const char* name_key;
  const char* size_key;
};

// Reads a log's name and size; true when both are present.
bool read_log_keys(const LogKeys& k, char* name, int32_t* size) {
  char size_text[kLogValueMax + 1] = {};
  getgparm(kLogSettings, k.name_key, name, kLogValueMax);
  getgparm(kLogSettings, k.size_key, size_text, kLogValueMax);
  if (name[0] == '\0' || size_text[0] == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(size_text, &end, 10);
  *size = v < 0 || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
  return true;
}

void store_entry(LOG_ENTRY* e, const char* name, int32_t size, int32_t handle) {
  // The table keeps at most sizeof name - 1 characters and a NUL.
  std::memset(e->name, 0, sizeof e->name);
  std::memcpy(e->name, name, strnlen(name, sizeof e->name - 1));
  log_entry_set_size(e, size);
  log_entry_set_handle(e, handle);
}

int32_t get_handle(const LOG_ENTRY& e) { return log_entry_handle(&e); }
void set_handle(LOG_ENTRY* e, int32_t h) { log_entry_set_handle(e, h); }

}  // namespace

int32_t open_node_logs(LOG_TABLE* logs, const NodeOutput& out) {
  static constexpr LogKeys kLogs[] = {
      {LOG_MSG, "msg_log_name", "msg_log_size"},
      {LOG_STATS, "stats_log_name", "stats_log_size"},
      {LOG_APPL, "appl_log_name", "appl_log_size"},
      {LOG_AUDIT, "audit_log_name", "audit_log_size"},
  };
  if (vsbase::os::access(kLogSettings, F_OK) != 0)
    out.message(kMsgNoLogSettings, MSG_TO_HANDLE, kLogSettings);
  int32_t last = 0;
  for (const auto& k : kLogs) {
    char name[kLogValueMax + 1] = {};
    int32_t size = -1;
    if (!read_log_keys(k, name, &size)) continue;
    out.screen_tracef("Open Log %s\n", name);
    const uint32_t usize = static_cast<uint32_t>(size);
    int32_t handle = -1;
    int32_t rc = 0;
    switch (k.index) {
      case LOG_MSG:
        rc = OpnNodeMgrLog(&handle, WRAP_TYPE_SHORT, usize, name);
        break;
      case LOG_STATS:
        rc = OpnNodeMgrStatsLog(usize, name);
        if (rc == 0) NodeMgrStatsLogHndl(&handle);
        break;
      case LOG_APPL:
        rc = OpnNodeMgrApplLog(usize, name);
        if (rc == 0) NodeMgrApplLogHndl(&handle);
        break;
      default:
        rc = OpnNodeMgrAudLog(usize, name);
        if (rc == 0) NodeMgrAudLogHndl(&handle);
        break;
    }
    if (rc == WRAP_RC_DAMAGED) {
      out.message(kMsgLogDamaged, MSG_TO_HANDLE, name);
      out.message(kMsgLogDamagedHint, MSG_TO_HANDLE);
    } else if (rc != 0) {
      out.message(kMsgLogFailed, MSG_TO_HANDLE, name, &rc);
    }
    if (rc != 0) handle = -1;
    store_entry(&logs->entry[k.index], name, size, handle);
    last = rc;
  }
  return last;
}

void open_cmdsrv_log(LOG_ENTRY* entry) {
  char name[kLogValueMax + 1] = {};
  int32_t size = 0;
  int32_t handle = -1;
  if (!read_log_keys({LOG_CMDSRV, "cmdsrv_log_name", "cmdsrv_log_size"}, name, &size)) {
    log_entry_set_size(entry, size);
    set_handle(entry, -1);
    return;
  }
  if (OpnNodeMgrLog(&handle, WRAP_TYPE_SHORT, static_cast<uint32_t>(size), name) != 0) handle = -1;
  store_entry(entry, name, size, handle);
}

void close_node_logs(LOG_TABLE* logs) {
  LOG_ENTRY& msg = logs->entry[LOG_MSG];
  std::lock_guard<std::mutex> logging(msg_log_lock());
  if (get_handle(msg) != -1) {
    ClsNodeMgrLog(get_handle(msg));
    set_handle(&msg, -1);
    std::memset(msg.name, 0, sizeof msg.name);
  }
  if (get_handle(logs->entry[LOG_AUDIT]) != -1) {
    ClsNodeMgrAudLog();
    set_handle(&logs->entry[LOG_AUDIT], -1);
  }
  if (get_handle(logs->entry[LOG_STATS]) != -1) {
    ClsNodeMgrStatsLog();
    set_handle(&logs->entry[LOG_STATS], -1);
  }
}

int32_t open_path_trace(PATH_ENTRY* path, NODE_BLOCK* node) {
  char name[32];
  std::snprintf(name, sizeof name, "HUBR%04d.OUT", static_cast<int>(path->path_number));
  FILE* f = nullptr;
  if (RUROpenTraceFile(name, &f) != 0 || f == nullptr) return 255;
  st(path->trace_file, f);
  if (node != nullptr) ++node->trace_files;
  return 0;
}

int32_t open_perf_trace(PATH_ENTRY* path) {
  char name[32];
  std::snprintf(name, sizeof name, "PERFT%03d.OUT", static_cast<int>(path->path_number));
  FILE* f = nullptr;
  if (RUROpenTraceFile(name, &f) != 0 || f == nullptr) return 255;
  st(path->perf_file, f);
  return 0;
}

}  // namespace hubr
