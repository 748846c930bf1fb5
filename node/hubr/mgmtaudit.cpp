// The audit log of node management: one line per action, built from the
// fixed words of the request code.
#include <cctype>

#include "mgmt.h"
#include "mgmtint.h"
#include "nmlog.h"

namespace hubr {
namespace mgmt {
namespace {

struct ServerWords {
  const char* name;
  const char* server;
  const char* resource;
};
constexpr ServerWords kServers[] = {
    {"SESMON  ", "SMON_", "SESSION_"},
    {"PHSERVER", "TSTA_", "LINE_"},
    {"HOSTLINK", "HCOM_", "SESSION_"},
};

const ServerWords* server_row(const std::string& name) {
  // Compared over the given name's length: an empty name matches the first row.
  const size_t len = std::min<size_t>(name.size(), 8);
  for (const auto& s : kServers)
    if (name.compare(0, len, s.name, len) == 0) return &s;
  return nullptr;
}

}  // namespace

std::string Request::clean(const std::string& s) {
  std::string out;
  for (const char c : s)
    if (!std::iscntrl(static_cast<unsigned char>(c))) out += c;
  return out;
}

bool audit_on(const Node& n) { return log_entry_handle(&n.logs.entry[LOG_AUDIT]) != -1; }

std::string audit_server_word(const std::string& server) {
  const ServerWords* s = server_row(server);
  return s != nullptr ? s->server : "UNKN_";
}
std::string audit_resource_word(const std::string& server) {
  const ServerWords* s = server_row(server);
  return s != nullptr ? s->resource : "UNKNOWN_";
}

std::string audit_word(int16_t code, const std::string& text, int32_t number) {
  const std::string num = std::to_string(number);
  const std::string srv = audit_server_word(text), res = audit_resource_word(text);
  switch (code) {
    case -4370:
      return "NODE_REBOOT_";
    case -4338:
      return "NODE_OS_COMMAND_";
    case -4336:
      return "NODE_DUMP_";
    case -4328:
      return "NODE_SUSPEND_";
    case -4327:
      return "RESTART_TIME_" + text + "_CHANGE_";
    case -4326:
      return "NODE_START_";
    case -4322:
      return "NODE_RESTART_";
    case -4319:
      return srv + "START_";
    case -4318:
      return srv + "STOP_";
    case -4315:
      return "PATH_" + num + "_TRACE_" + text + "_CHANGE_";
    case -4312:
      return "NODE_STOP_";
    case -4310:
      return "PATH_" + num + "_STOP_";
    case -4308:
      return "PATH_" + num + "_START_";
    case -1038:
      return "FILE_" + text + "_GET_";
    case -1037:
      return "FILE_" + text + "_PUT_REPLACE_";
    case -1036:
      return "FILE_" + text + "_PUT_";
    case -1035:
    case -1033:
      return srv + res + "QUERY_";
    case -1032:
      return srv + res + "START_";
    case -1031:
      return srv + res + "QUIESCE_";
    case -1030:
      return srv + res + "STOP_";
    case -1029:
      return srv + "RESTART_";
    case -352:
      return "READ_PASSWORD_";
    case -350:
      return "WRITE_PASSWORD_";
    case GS_FN_COMMAND_AT16:
      return "OS_COMMAND_" + text + "_";
    case -316:
      return "READ_AND_WRITE_PASSWORD_DELETE_";
    case -315:
      return "READ_PASSWORD_DELETE_";
    case -314:
      return "WRITE_PASSWORD_DELETE_";
    case -313:
      return "WRITE_PASSWORD_ADD_";
    case -312:
      return "READ_PASSWORD_ADD_";
    case -311:
      return "WRITE_PASSWORD_CHANGE_";
    case -310:
      return "READ_PASSWORD_CHANGE_";
    case -308:
    case -307:
      return "LOG_VIEW_";
    case -306:
    case -301:
      return "PATH_VIEW_";
    case -305:
    case -260:
    case -258:
      return "REQUESTER_VIEW_";
    case -304:
    case -259:
    case -257:
      return "SERVER_VIEW_";
    case -300:
      return "PROBLEM_VIEW_";
    case -261:
      return "TIME_VIEW_";
    case -148:
      return "AUDIT_STOP_";
    case -147:
      return "AUDIT_START_";
    case -8:
      return "NODE_VIEW_";
    default:
      return "";
  }
}

void write_audit(Node& n, int16_t code, const std::string& name, const std::string& text,
                 int32_t number, bool refused) {
  if (!audit_on(n)) return;
  std::string word = audit_word(code, Request::clean(text), number);
  if (word.empty()) return;
  std::string line = "NMGR_" + word;
  if (refused) line += "PASSWORD_INVALID";
  std::string oper = Request::clean(name).substr(0, NMLOG_OPER_LEN);
  PutNodeMgrAudLog(name.empty() ? nullptr : oper.c_str(), line.c_str());
}

void write_refused(Node& n, int16_t code, const std::string& name) {
  if (!audit_on(n)) return;
  // Codes whose refusal has words of its own keep them; any other refused
  // request is named by its code.
  const bool own = (code >= -316 && code <= -310) || code == -350 || code == -352 ||
                   (code >= -308 && code <= -304) || code == -301 || code == -300 ||
                   (code >= -261 && code <= -257) || code == -8;
  if (own) {
    write_audit(n, code, name, " ", 0, true);
    return;
  }
  const std::string line = "NMGR_REQUEST_" + std::to_string(code) + "_PASSWORD_INVALID";
  const std::string oper = Request::clean(name).substr(0, NMLOG_OPER_LEN);
  PutNodeMgrAudLog(name.empty() ? nullptr : oper.c_str(), line.c_str());
}

}  // namespace mgmt

void audit(Node& n, int16_t code, const char* oper, const char* text) {
  mgmt::write_audit(n, code, oper != nullptr ? oper : "", text != nullptr ? text : "", 0, false);
}

}  // namespace hubr
