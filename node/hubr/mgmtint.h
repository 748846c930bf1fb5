// Inside the node-management service: the request in the node path's
// buffer read at guarded offsets, the passwords and the access check, the
// audit words and the status answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "gsrec.h"
#include "node.h"

namespace hubr::mgmt {

// The request in the node path's buffer: data reads past the data length
// give zeros, writes never go past the buffer.
struct Request {
  GS_HDR* rec = nullptr;
  uint8_t* data = nullptr;
  uint32_t length = 0;     // data length
  uint32_t room = 0;       // bytes the data area may hold
  uint16_t max_reply = 0;  // the request's maximum reply length

  explicit Request(PATH_ENTRY* np);
  int32_t i32(uint32_t off) const {
    int32_t v = 0;
    if (off + 4 <= length) std::memcpy(&v, data + off, 4);
    return v;
  }
  uint8_t byte(uint32_t off) const { return off < length ? data[off] : 0; }
  // Up to `max` bytes from `off`, cut at a NUL and at the data length.
  std::string text(uint32_t off, uint32_t max) const;
  // The eight-character name at `off`, blank-padded.
  std::string name8(uint32_t off) const;
  // The operator name (data 0 to 15), control characters removed.
  std::string oper() const { return clean(text(0, 16)); }
  static std::string clean(const std::string& s);
};

// ---- Passwords and the request token ----------------------------------------

// Access classes of node-management codes.
enum class Access { kExempt, kWrite, kRead, kNone };
Access access_of(int16_t code);

// The access check of a direct request: 0 (token removed), 864, 885, 886
// or 860 (the client is slowed after failures). `write_authority` tells
// whether the write password was presented or none exists.
int16_t check_access(Node& n, PATH_ENTRY* np, Request& r, bool* write_authority);
// -262: the 64-byte password-state answer.
int16_t password_state(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
// -310 to -316.
int16_t password_command(Node& n, PATH_ENTRY* np, Request& r);
// -4345.
int16_t verify_password(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
// The current password state.
int16_t pw_state();
// The node may run operating-system commands and transfer files without
// a write password (VSGBL.CFG "nm_open_node" "yes"; off by default).
bool open_node();

// ---- Audit ------------------------------------------------------------------

bool audit_on(const Node& n);
std::string audit_server_word(const std::string& server);
std::string audit_resource_word(const std::string& server);
// The word after "NMGR_" of a code, empty for a code without a line.
std::string audit_word(int16_t code, const std::string& text, int32_t number);
void write_audit(Node& n, int16_t code, const std::string& name, const std::string& text,
                 int32_t number, bool refused);
// The line of a request the access check refused.
void write_refused(Node& n, int16_t code, const std::string& name);

// ---- Status answers -----------------------------------------------------------

int16_t node_health(Node& n, PATH_ENTRY* np, int32_t* health);
int16_t get_node_health(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
int16_t get_nodes_info(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
int16_t get_nodes_detail(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
int16_t get_srv_path_info(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
int16_t get_cli_path_info(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
int16_t get_srv_path_detail(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);
int16_t get_cli_path_detail(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len);

// Routes the record in the node path's buffer from the main thread (a
// negative code goes to the server as it is); the reply length.
uint16_t route_from_node(Node& n, PATH_ENTRY* np, Request& r);

// A response record built in the data area: `type` with its count field
// set by the caller, sealed into the data area. 0 or the builder's code.
int16_t seal(Request& r, uint8_t* rec, uint32_t* len);

}  // namespace hubr::mgmt
