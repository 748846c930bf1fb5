// Node-management commands: each sends one request and returns its code.
#include <cstring>

#include "req_int.h"

using namespace nodap;

namespace {

// The commands that name only the node.
int32_t node_command(const char* name, int16_t handle, const char* node, int16_t function) {
  Flow f(name);
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, kOperOnly);
  put_operator(handle, d);
  return f.ret(send_command(handle, node, function, kOperOnly));
}

int32_t path_command(const char* name, int16_t handle, const char* node, const void* map,
                     int32_t first_path, int16_t function) {
  Flow f(name);
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (map == nullptr) return f.ret(kArg3);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, 533);
  put_operator(handle, d);
  std::memcpy(d + kOperField, map, kPathMapSize);
  put32(d, kOperField + kPathMapSize, first_path);
  return f.ret(send_command(handle, node, function, 533));
}

int32_t server_command(const char* name, int16_t handle, const char* node, const char* server,
                       int16_t function) {
  Flow f(name);
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!name_ok(server)) return f.ret(kArg3);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, 25);
  put_operator(handle, d);
  pad_name(reinterpret_cast<char*>(d + kOffServer), server);
  return f.ret(send_command(handle, node, function, 25));
}

int32_t resource_command(const char* name, int16_t handle, const char* node, const char* server,
                         const void* data, int32_t first_row, int16_t function) {
  Flow f(name);
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!name_ok(server)) return f.ret(kArg3);
  if (data == nullptr) return f.ret(kArg4);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, 289);
  put_operator(handle, d);
  pad_name(reinterpret_cast<char*>(d + kOffServer), server);
  std::memcpy(d + kOffSelect, data, kSelectSize);
  put32(d, kOffFirstRow, first_row);
  return f.ret(send_command(handle, node, function, 289));
}

}  // namespace

extern "C" {

int32_t StartPathE(int16_t handle, const char* node, const void* map, int32_t first_path) {
  return path_command("StartPathE", handle, node, map, first_path, -4308);
}
int32_t StartPath(int16_t handle, const char* node, const void* map) {
  return path_command("StartPath", handle, node, map, 1, -4308);
}
int32_t StopPathE(int16_t handle, const char* node, const void* map, int32_t first_path) {
  return path_command("StopPathE", handle, node, map, first_path, -4310);
}
int32_t StopPath(int16_t handle, const char* node, const void* map) {
  return path_command("StopPath", handle, node, map, 1, -4310);
}

int32_t StopNode(int16_t handle, const char* node) {
  return node_command("StopNode", handle, node, -4312);
}
int32_t RestartNode(int16_t handle, const char* node) {
  return node_command("RestartNode", handle, node, -4322);
}
int32_t ReBootMachine(int16_t handle, const char* node) {
  return node_command("ReBootMachine", handle, node, -4370);
}
int32_t SuspendNode(int16_t handle, const char* node) {
  return node_command("SuspendNode", handle, node, -4328);
}
int32_t ResumeNode(int16_t handle, const char* node) {
  return node_command("ResumeNode", handle, node, -4326);
}
int32_t SnapDumpNode(int16_t handle, const char* node) {
  return node_command("SnapDumpNode", handle, node, -4336);
}

int32_t TerminateServer(int16_t handle, const char* node, const char* server) {
  return server_command("TerminateServer", handle, node, server, -4318);
}
int32_t InitialiseServer(int16_t handle, const char* node, const char* server) {
  return server_command("InitialiseServer", handle, node, server, -4319);
}

int32_t SetPathTrace(int16_t handle, const char* node, int32_t path, uint8_t* switches) {
  Flow f("SetPathTrace");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (path < 0 || path > 511) return f.ret(kArg3);
  if (switches == nullptr || validate_tr_sw(switches) != 0) return f.ret(kArg4);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, 31);
  put_operator(handle, d);
  put32(d, kOffNumber, path);
  std::memcpy(d + kOffCount, switches, kSwitchSize);
  return f.ret(send_command(handle, node, -4315, 31));
}

int32_t SetSuspendResume(int16_t handle, const char* node, const void* times) {
  Flow f("SetSuspendResume");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (times == nullptr) return f.ret(kArg3);
  if (validate_susp_resume(static_cast<const std::uint8_t*>(times)) != 0) return f.ret(1);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, 77);
  put_operator(handle, d);
  std::memcpy(d + kOperField, times, kTimesSize);
  return f.ret(send_command(handle, node, -4327, 77));
}

int32_t KillServerResourceE(int16_t handle, const char* node, const char* server, const void* data,
                            int32_t first_row) {
  return resource_command("KillServerResourceE", handle, node, server, data, first_row, -4333);
}
int32_t QuiesceServerResourceE(int16_t handle, const char* node, const char* server,
                               const void* data, int32_t first_row) {
  return resource_command("QuiesceServerResourceE", handle, node, server, data, first_row, -4334);
}
int32_t StartServerResourceE(int16_t handle, const char* node, const char* server, const void* data,
                             int32_t first_row) {
  return resource_command("StartServerResourceE", handle, node, server, data, first_row, -4335);
}
int32_t KillServerResource(int16_t handle, const char* node, const char* server, const void* data) {
  return resource_command("KillServerResource", handle, node, server, data, 1, -4333);
}
int32_t QuiesceServerResource(int16_t handle, const char* node, const char* server,
                              const void* data) {
  return resource_command("QuiesceServerResource", handle, node, server, data, 1, -4334);
}
int32_t StartServerResource(int16_t handle, const char* node, const char* server,
                            const void* data) {
  return resource_command("StartServerResource", handle, node, server, data, 1, -4335);
}

int32_t WriteSysLog(int16_t handle, const char* node, int32_t log, const char* text) {
  Flow f("WriteSysLog");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (log != 20 && log != 30 && log != 40) return f.ret(kArg3);
  if (!text_len_ok(text, 1, kLogTextMax)) return f.ret(kArg4);
  std::uint8_t* d = request_data(handle);
  if (d == nullptr) return f.ret(NODAP_RC_NO_SESSION);
  std::memset(d, 0, 150);
  put_operator(handle, d);
  put32(d, kOffNumber, log);
  std::memcpy(d + kOffCount, text, std::strlen(text) + 1);
  return f.ret(send_command(handle, node, -4344, 150));
}

}  // extern "C"
