// Passwords: the one this session presents to a node, and the node's own
// write and read passwords (add_password, change, delete, verify).
#include <cstring>

#include "nodetoken.h"
#include "req_int.h"

namespace nodap {

namespace {

constexpr uint16_t kPwdData = 274;
constexpr int kOffParam = 17;
constexpr int kOffArea = 18;

void pad_password(char out[8], const char* password) {
  std::memset(out, ' ', 8);
  if (password != nullptr) std::memcpy(out, password, strnlen(password, 8));
}

// The node's entry with a fresh password state, time parameter and
// parameter byte: the password area must be scrambled with the node's
// current values, or a node that restarted since they were cached would
// read another password out of it.
int32_t fresh_entry(int16_t h, const char* node, NodeEntry** entry) {
  int index = 0;
  int32_t rc = PP(h, node, &index);
  if (rc != 0) return rc;
  // Forgotten, so that PP asks the node again.
  slot(h)->node_table[index].pw_state = kPwUnknown;
  if ((rc = PP(h, node, &index)) != 0) return rc;
  *entry = &slot(h)->node_table[index];
  return 0;
}

// Operator name, parameter byte and password area into the data, the area
// keyed with `key`.
int32_t build_pwd_data(int16_t h, const NodeEntry& e, int16_t function, const char key[8],
                       const char* password) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, kPwdData);
  put_operator(h, d);
  const auto pb = static_cast<std::uint8_t>(e.param_byte & 0xFF);
  d[kOffParam] = pb;
  char padded[8];
  pad_password(padded, password);
  if (nodetoken_area_seal(key, static_cast<uint32_t>(e.time_param), pb, function, padded,
                          d + kOffArea) != 0)
    return NODAP_RC_NO_MEMORY;
  return 0;
}

// The same for a password command, keyed with the node's write password;
// the first write password through the key exchange with the node.
int32_t build_command_data(int16_t h, const NodeEntry& e, int16_t function, const char* password) {
  char key[8];
  password_in_force(e, key);
  const int32_t rc = build_pwd_data(h, e, function, key, password);
  if (rc != 0 || function != -313 || e.pw_state != 0 || !e.has_kx) return rc;
  char padded[8];
  pad_password(padded, password);
  if (nodetoken_area_seal_kx(e.kx_public, static_cast<uint32_t>(e.time_param),
                             static_cast<std::uint8_t>(e.param_byte & 0xFF), function, padded,
                             request_data(h) + kOffArea) != 0)
    return NODAP_RC_NO_MEMORY;
  return 0;
}

}  // namespace

int32_t ChangeNodePwdInt(int16_t h, const char* node, const char* password, bool write) {
  NodeEntry* e = nullptr;
  int32_t rc = fresh_entry(h, node, &e);
  if (rc != 0) return rc;
  const int16_t function = write ? -311 : -310;
  if ((rc = build_command_data(h, *e, function, password)) != 0) return rc;
  return send_command(h, node, function, kPwdData);
}

int32_t AddNodePwdInt(int16_t h, const char* node, const char* password, bool write) {
  NodeEntry* e = nullptr;
  int32_t rc = fresh_entry(h, node, &e);
  if (rc != 0) return rc;
  const int16_t function = write ? -313 : -312;
  if ((rc = build_command_data(h, *e, function, password)) != 0) return rc;
  rc = send_command(h, node, function, kPwdData);
  if (rc == 0) e->pw_state = write ? 10 : 15;
  return rc;
}

int32_t DeleteNodePwdInt(int16_t h, const char* node, int16_t which) {
  NodeEntry* e = nullptr;
  int32_t rc = fresh_entry(h, node, &e);
  if (rc != 0) return rc;
  if ((rc = build_command_data(h, *e, which, nullptr)) != 0) return rc;  // eight blanks
  rc = send_command(h, node, which, kPwdData);
  if (rc == 0) e->pw_state = which == -315 ? 10 : 0;
  return rc;
}

int32_t VerifyPwdInt(int16_t h, const char* node, const char* password, void** resp, PmTexts pm) {
  NodeEntry* e = nullptr;
  int32_t rc = fresh_entry(h, node, &e);
  if (rc != 0) return rc;
  e->pw_state = 0;
  // Keyed with the password itself: the node opens the area with each of
  // its passwords and compares with the same one.
  char padded[8];
  pad_password(padded, password);
  if ((rc = build_pwd_data(h, *e, -4345, padded, password)) != 0) return rc;
  return send_query(h, node, -4345, kPwdData, 44, false, resp, pm);
}

}  // namespace nodap

using namespace nodap;

namespace {

// Session, node and new password (null 793, then the password rules).
int32_t check_pwd_args(int16_t h, const char* node, const char* password, bool accept_closed) {
  if (int32_t rc = validate_session(h, accept_closed); rc != 0) return rc;
  if (!name_ok(node)) return kArg2;
  if (password == nullptr) return kArg3;
  return validate_pwd(password);
}

int32_t change(const char* name, int16_t h, const char* node, const char* password, bool write) {
  Flow f(name);
  if (int32_t rc = check_pwd_args(h, node, password, false); rc != 0) return f.ret(rc);
  return f.ret(ChangeNodePwdInt(h, node, password, write));
}

int32_t add_password(const char* name, int16_t h, const char* node, const char* password,
                     bool write) {
  Flow f(name);
  if (int32_t rc = check_pwd_args(h, node, password, false); rc != 0) return f.ret(rc);
  return f.ret(AddNodePwdInt(h, node, password, write));
}

int32_t remove_pwd(const char* name, int16_t h, const char* node, int16_t which) {
  Flow f(name);
  if (int32_t rc = validate_session(h, false); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  return f.ret(DeleteNodePwdInt(h, node, which));
}

}  // namespace

extern "C" {

int32_t ChangeOperPwd(int16_t handle, const char* node, const char* password) {
  Flow f("ChangeOperPwd");
  if (int32_t rc = check_pwd_args(handle, node, password, true); rc != 0) return f.ret(rc);
  int index = 0;
  if (int32_t rc = FindNodeIndex(handle, node, &index); rc != 0) return f.ret(rc);
  pad_password(slot(handle)->node_table[index].oper_pw, password);
  return f.ret(0);
}

int32_t ChangeWritePwd(int16_t handle, const char* node, const char* password) {
  return change("ChangeWritePwd", handle, node, password, true);
}
int32_t ChangeReadPwd(int16_t handle, const char* node, const char* password) {
  return change("ChangeReadPwd", handle, node, password, false);
}
int32_t AddWritePwd(int16_t handle, const char* node, const char* password) {
  return add_password("AddWritePwd", handle, node, password, true);
}
int32_t AddReadPwd(int16_t handle, const char* node, const char* password) {
  return add_password("AddReadPwd", handle, node, password, false);
}
int32_t DeleteWritePwd(int16_t handle, const char* node) {
  return remove_pwd("DeleteWritePwd", handle, node, -314);
}
int32_t DeleteReadPwd(int16_t handle, const char* node) {
  return remove_pwd("DeleteReadPwd", handle, node, -315);
}
int32_t DeleteBothPwd(int16_t handle, const char* node) {
  return remove_pwd("DeleteBothPwd", handle, node, -316);
}

int32_t VerifyPwd(int16_t handle, const char* node, const char* password, void** response) {
  Flow f("VerifyPwd");
  if (int32_t rc = check_pwd_args(handle, node, password, false); rc != 0) return f.ret(rc);
  if (response == nullptr) return f.ret(kArg4);
  return f.ret(VerifyPwdInt(handle, node, password, response, nullptr));
}

}  // extern "C"
