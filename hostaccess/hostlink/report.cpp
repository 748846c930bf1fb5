// Traces, operator messages, session log messages and status reports of
// the host access server, and the trace settings of COM_TRACE and SetTrace.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "hostlink_int.h"
#include "msgcat.h"
#include "nmlog.h"
#include "vsbase/oscall.h"

namespace hostlink {
namespace {

std::string vformat(const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return text;
}

// Trace files hold what the server does on behalf of its users: owner only.
std::int32_t open_trace(TRACE_BLOCK& b, const std::string& file, const char* levels) {
  const std::int32_t rc = trace_block_init(file.c_str(), levels, &b);
  if (b.file != nullptr && b.file != TRACE_STDOUT) vsbase::os::fchmod(::fileno(b.file), 0600);
  return rc;
}

// Sets an open block's levels again, or opens the file.
void apply_levels(TRACE_BLOCK& b, const std::string& file, const char* levels) {
  if (b.file != nullptr) {
    std::memset(b.levels, 0, sizeof b.levels);
    trace_block_init(nullptr, levels, &b);
    b.on = 1;
  } else {
    open_trace(b, file, levels);
  }
}

void set_groups(Session& ss, const std::string* groups) {
  std::int32_t g = 0;
  for (char c : groups != nullptr ? *groups : std::string()) {
    if (c == '1') g |= 0x01;
    if (c == '2') g |= 0x02;
    if (c == '3') g |= 0x04;
    if (c == '4') g |= 0x08;
  }
  ss.TraceGroups = g;
}

void trace_session(Server& s, Session& ss, const std::string* levels, const std::string* groups) {
  std::lock_guard<std::mutex> g(ss.io);
  const char* lv = levels != nullptr ? levels->c_str() : "";
  if (levels != nullptr) {
    std::snprintf(ss.TraceLevels, sizeof ss.TraceLevels, "%s", lv);
    ss.TraceOn = 1;
  }
  set_groups(ss, groups);
  if (groups != nullptr) ss.TraceOn = 1;
  if (levels == nullptr && groups == nullptr) ss.TraceOn = 0;
  if (ss.TraceOn == 1) apply_levels(ss.trace, std::string(ss.Name) + ".OUT", ss.TraceLevels);
  (void)s;
}

void trace_server_on(Server& s, const std::string* levels) {
  const char* lv = levels != nullptr ? levels->c_str() : "YES";
  std::lock_guard<std::mutex> g(s.trace_lock);
  const bool open = s.trace.file != nullptr;
  apply_levels(s.trace, s.name + ".OUT", lv);
  if (s.trace.on != 0)
    trace_block_write(TRACE_DETAIL, 0, open ? "Server trace MODIFIED" : "Server trace STARTED", 0,
                      &s.trace);
}

// A client's own session: claimed by it and not yet released.
bool held_by(const Session& ss, std::int32_t holder) {
  const std::int32_t st = ss.Status.load();
  return ss.Instance == holder && (st == kOpening || st == kInUse);
}

}  // namespace

void server_trace(Server& s, const char* fmt, ...) {
  std::lock_guard<std::mutex> g(s.trace_lock);
  if (s.trace.on == 0) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string t = vformat(fmt, ap);
  va_end(ap);
  trace_block_write(TRACE_DETAIL, 0, t.c_str(), 0, &s.trace);
}

void session_trace(Session& ss, const char* fmt, ...) {
  std::lock_guard<std::mutex> g(ss.io);
  if (ss.TraceOn == 0 || ss.trace.on == 0) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string t = vformat(fmt, ap);
  va_end(ap);
  trace_block_write(TRACE_DETAIL, 0, t.c_str(), 0, &ss.trace);
}

void session_dump(Session& ss, const char* what, const void* data, std::int32_t length) {
  std::lock_guard<std::mutex> g(ss.io);
  if (ss.TraceOn == 0 || ss.trace.on == 0) return;
  trace_block_write(TRACE_DETAIL, 0, what, length, &ss.trace);
  trace_block_write(TRACE_HEXDUMP, 0, static_cast<const char*>(data), length, &ss.trace);
}

FlowTrace::FlowTrace(Server* s, Session* ss, const char* name, bool on) : name_(name) {
  if (!on) return;
  if (ss != nullptr && ss->TraceOn != 0)
    ss_ = ss;
  else
    s_ = s;
  write(TRACE_ENTER);
}

FlowTrace::~FlowTrace() { write(TRACE_EXIT_RC); }

void FlowTrace::write(std::int32_t kind) {
  if (ss_ != nullptr) {
    std::lock_guard<std::mutex> g(ss_->io);
    if (ss_->TraceOn != 0 && ss_->trace.on != 0)
      trace_block_write(TRACE_FLOW, kind, name_, rc_, &ss_->trace);
  } else if (s_ != nullptr) {
    std::lock_guard<std::mutex> g(s_->trace_lock);
    if (s_->trace.on != 0) trace_block_write(TRACE_FLOW, kind, name_, rc_, &s_->trace);
  }
}

std::string format_msg(Server& s, std::int32_t number, const void* in1, const void* in2) {
  char text[MSG_FORMATTED_MAX + 64] = {};
  rur_com_msg(0, number, MSG_TO_BUFFER + s.prefix, text, in1, in2, s.lang.c_str());
  return text;
}

void issue_msg(Server& s, std::int32_t number, const void* in1, const void* in2) {
  char text[MSG_FORMATTED_MAX + 64] = {};
  const std::int32_t n =
      rur_com_msg(0, number, MSG_TIME_TO_BUFFER + s.prefix, text, in1, in2, s.lang.c_str());
  if (n < 0 && text[0] == '\0') return;
  std::printf("%s\n", text);
  std::fflush(stdout);
  rur_msg_file(text, static_cast<std::int32_t>(std::strlen(text)));
}

void issue_alert_msg(Server& s, const char* detail, std::int32_t a, std::int32_t b, std::int32_t c,
                     std::int32_t number, const void* in1, const void* in2) {
  const std::string text = format_msg(s, number, in1, in2);
  server_send_alert(s, HL_SERVER_NAME, s.name.c_str(), detail, a, b, c, text.c_str());
}

void log_session_msg(Server& s, Session& ss, std::int32_t number, const void* in1,
                     const void* in2) {
  append_session_log(s, ss, log_stamp() + " " + format_msg(s, number, in1, in2));
}

void report_status_change(Server& s, Session& ss) {
  std::int32_t number = 0;
  std::int32_t code = 0;
  const char* empty = "";
  switch (ss.ChangeReason) {
    case kOperator:
      number = 2179;
      break;
    case kClosed:
      number = 2211;
      break;
    case kFailed:
      number = 2184;
      issue_alert_msg(s, ss.Name, -20480, 0x1001, 0x3100, 2226, ss.Name);
      break;
    default:
      if (ss.ChangeReason < 0) {
        number = 2185;
        code = -ss.ChangeReason;
      }
      break;
  }
  ss.ChangeReason = 0;
  if (number == 2185)
    log_session_msg(s, ss, number, empty, &code);
  else if (number != 0)
    log_session_msg(s, ss, number);
}

std::int32_t setup_trace(Server& s, const std::string& names, const std::string* levels,
                         const std::string* groups, std::int32_t holder) {
  if (names.empty()) return 0;
  bool matched = false;
  std::size_t at = 0;
  while (at <= names.size()) {
    std::size_t end = names.find(',', at);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    const std::string prefix = name.substr(0, name.find('*'));
    for (auto& ss : s.sessions) {
      if (std::strncmp(ss->Name, prefix.c_str(), prefix.size()) != 0) continue;
      if (holder >= 0 && !held_by(*ss, holder)) continue;
      trace_session(s, *ss, levels, groups);
      matched = true;
    }
    if (!matched && holder < 0 && name == HL_SERVER_NAME) trace_server_on(s, levels);
  }
  return 0;
}

void setup_trace_from_env(Server& s) {
  if (s.com_trace.empty()) return;
  std::string parts[3];
  bool given[3] = {false, false, false};
  std::size_t at = 0;
  for (int i = 0; i < 3 && at <= s.com_trace.size(); ++i) {
    std::size_t end = s.com_trace.find(';', at);
    if (end == std::string::npos) end = s.com_trace.size();
    parts[i] = s.com_trace.substr(at, end - at);
    given[i] = !parts[i].empty();
    at = end + 1;
  }
  setup_trace(s, parts[0], given[1] ? &parts[1] : nullptr, given[2] ? &parts[2] : nullptr, -1);
}

}  // namespace hostlink
