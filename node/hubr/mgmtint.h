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
  Request(GS_HDR* record, uint32_t buffer_size);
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

// ---- Suspend, resume and node stop -----------------------------------------

constexpr const char* kSuspendFile = "SUSPENDN.TIM";
constexpr const char* kResumeFile = "RESUMEN.TIM";
// The time file of a kind: 1 "SUSPENDN.TIM", 2 "RESUMEN.TIM".
const char* time_file(int kind);
// One line of a time file: 0 with year, month, day, hour and minute, or 833.
int32_t parse_time_line(const char* text, size_t size, int32_t out[5]);
// 0, 833 or 898.
int32_t get_susp_res_file(int kind, int32_t out[5]);
// 0, or 898 with message 2239.
int32_t put_susp_res_file(Node& n, int kind, const int32_t t[5]);
// The pending time (the node's suspend time, the responder's resume time),
// read and changed whole; null clears it.
void pending_time(const Node& n, int32_t out[5]);
void set_pending_time(Node& n, PATH_ENTRY* np, const int32_t* t);
// "<month> 05 2003 14:30:00" (seconds) or "<month> 5 2003 14:30".
std::string resume_text(Node& n, const int32_t t[5], bool seconds);
// -4328, -4322 and -4312; -4370; -4327 and -4329 of a kind; a 4112 time.
int16_t do_node_stop(Node& n, PATH_ENTRY* np, Request& r, int16_t code);
int16_t do_node_reboot(Node& n, PATH_ENTRY* np, Request& r);
int16_t set_susp_resume(Node& n, PATH_ENTRY* np, Request& r, int kind);
int16_t get_susp_resume(Node& n, PATH_ENTRY* np, Request& r, int kind, uint32_t* len);
int16_t get_time(Node& n, Request& r, int32_t t, uint32_t* len);

// ---- File transfer ----------------------------------------------------------

constexpr int16_t GS_RC_XFER_SEQUENCE = 806;
constexpr int16_t GS_RC_XFER_NO_PERIOD = 807;
constexpr int16_t GS_RC_XFER_BUSY = 808;
constexpr int16_t GS_RC_XFER_HANDLE = 813;
constexpr int16_t GS_RC_XFER_STATUS = 819;
constexpr int16_t GS_RC_XFER_WRITE = 820;
constexpr int16_t GS_RC_XFER_RENAME = 821;
constexpr int16_t GS_RC_XFER_NO_ROOM = 851;
constexpr int16_t GS_RC_XFER_CREATE = 857;
constexpr int16_t GS_RC_XFER_NOT_FOUND = 858;
constexpr int16_t GS_RC_XFER_EXISTS = 859;
constexpr int16_t GS_RC_XFER_WORK_FILE = 898;

// A client's file name as a path inside the installation directory (the
// current directory): 0, or 858 for a name that would leave it.
int32_t resolve_name(const std::string& name, std::string* rel);
// -1036, -1038 to -1043 of the connection `conn` of `asker`.
int16_t zoz_file(Node& n, PATH_ENTRY* np, Request& r, int16_t code, const PATH_ENTRY* asker,
                 uint64_t conn, uint32_t* len);
void reset_files();

// A catalogue text in the node's language, without its line end.
std::string message_text(Node& n, int32_t number, const int32_t* insert);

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

// Calls the server's Manage entry with the request record `mreq` (the
// answer may be the same area).
int32_t call_manage(Node& n, PATH_ENTRY* np, PATH_ENTRY* sp, void* mreq, void* answer);

// A response record built in the data area: `type` with its count field
// set by the caller, sealed into the data area. 0 or the builder's code.
int16_t seal(Request& r, uint8_t* rec, uint32_t* len);

}  // namespace hubr::mgmt
