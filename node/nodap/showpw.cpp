// The client's side of a server plug-in's write authority: the
// installation's own password, and the request that shows a password.
#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "gparm.h"
#include "gsrec.h"
#include "nodetoken.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace showpw {
namespace {

constexpr int16_t kAskName = -8;
constexpr int16_t kAskState = -262;
constexpr const char* kOwnPasswordFile = "WRITEPW.TXT";
static_assert(NODETOKEN_SHOW_SIZE == GS_HDR_SIZE + NODETOKEN_STATE_KEYED_SIZE);

// A record of `function` to `server` with `length` data bytes (already in
// place) and room for `reply` bytes of reply.
void put_header(uint8_t* rec, std::string_view server, int16_t function, uint16_t length,
                uint16_t reply) {
  GS_HDR h{};
  std::memset(h.achServer, ' ', GS_NAME_LEN);
  std::memcpy(h.achServer, server.data(), std::min<std::size_t>(server.size(), GS_NAME_LEN));
  h.sFunc = function;
  h.usDataLen = length;
  h.usMaxReply = reply;
  std::memcpy(rec, &h, sizeof h);
}

// Sends the record: the transport's code, or -1 when the node refused it;
// *length gets the reply's data length, at most `room`.
int32_t exchange(NODETOKEN_SEND send, int16_t session, uint8_t* rec, uint16_t room,
                 uint16_t* length) {
  if (const int16_t rc = send(session, rec); rc != 0) return rc;
  GS_HDR h;
  std::memcpy(&h, rec, sizeof h);
  if (h.sFunc != 0) return -1;
  *length = std::min(h.usMaxReply, room);
  return 0;
}

// The name of the node the session reaches: `node`, else the node's own
// answer.
int32_t node_name(NODETOKEN_SEND send, int16_t session, const char* node, uint8_t* rec,
                  std::string& out) {
  if (node != nullptr && node[0] != '\0') {
    out = node;
    return 0;
  }
  std::memset(rec, 0, NODETOKEN_SHOW_SIZE);
  put_header(rec, "*", kAskName, 0, 9);
  uint16_t length = 0;
  if (const int32_t rc = exchange(send, session, rec, 8, &length); rc != 0) return rc;
  const char* name = reinterpret_cast<const char*>(rec + GS_HDR_SIZE);
  out.assign(name, ::strnlen(name, length));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? -1 : 0;
}

}  // namespace
}  // namespace showpw

extern "C" {

int32_t nodetoken_show_password(NODETOKEN_SEND send, int16_t session, const char* node,
                                const char* server, int16_t function, uint16_t reply_room,
                                const char password[8], void* record) {
  if (send == nullptr || server == nullptr || password == nullptr || record == nullptr) return -1;
  auto* rec = static_cast<uint8_t*>(record);
  std::string name;
  if (const int32_t rc = showpw::node_name(send, session, node, rec, name); rc != 0) return rc;
  std::memset(rec, 0, NODETOKEN_SHOW_SIZE);
  showpw::put_header(rec, name, showpw::kAskState, 0, NODETOKEN_STATE_KEYED_SIZE);
  uint16_t length = 0;
  if (const int32_t rc = showpw::exchange(send, session, rec, NODETOKEN_STATE_KEYED_SIZE, &length);
      rc != 0)
    return rc;
  std::array<uint8_t, NODETOKEN_STATE_KEYED_SIZE> state{};
  std::memcpy(state.data(), rec + GS_HDR_SIZE, length);
  std::memset(rec, 0, NODETOKEN_SHOW_SIZE);
  showpw::put_header(rec, server, function, NODETOKEN_SIZE,
                     std::min<uint16_t>(reply_room, NODETOKEN_STATE_KEYED_SIZE));
  if (nodetoken_sign_for_node(state.data(), length, password, rec) != 0) return -1;
  const int16_t rc = send(session, rec);
  return rc;
}

int32_t nodetoken_own_password(const char* node, char password[8]) {
  if (password == nullptr) return -1;
  char zoz[16] = "";
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", zoz, 8);
  if (node != nullptr && node[0] != '\0' && ::strcasecmp(node, zoz) != 0) return -1;
  vsbase::UniqueFd fd(
      vsbase::os::open(showpw::kOwnPasswordFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return -1;
  char line[16] = {};
  const ssize_t got = vsbase::os::read(fd.get(), line, sizeof line - 1);
  if (got <= 0) return -1;
  const std::size_t n = std::strcspn(line, "\r\n");
  if (n == 0 || n > 8) return -1;
  std::memset(password, ' ', 8);
  std::memcpy(password, line, n);
  return 0;
}

}  // extern "C"
