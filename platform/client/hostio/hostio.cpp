// The host access client's sessions: GS sessions to the host access
// server's node, and the host screen requests to "HOSTLINK" on them.
#include "hostio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gskit.h"
#include "gsrec.h"
#include "hlreply.h"
#include "hostlink.h"

namespace {

using hostio::Bytes;

constexpr std::uint16_t kMaxReply = HL_LEN_GETDATA_BASE + HL_SCREEN_LEN;
constexpr std::size_t kGroupMax = HL_GROUP_LEN - 1;
constexpr std::size_t kTextMax = HL_SCREEN_LEN;  // characters of one PutData or search

// The sessions bound to the server, by session number.
class Bound {
 public:
  bool has(std::int16_t s) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.count(s) != 0;
  }
  void add(std::int16_t s) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.insert(s);
  }
  bool remove(std::int16_t s) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.erase(s) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::int16_t> sessions_;
};

Bound& bound() {
  static Bound b;
  return b;
}

bool send(std::int16_t session, std::int16_t function, const void* data, std::uint16_t length,
          Bytes* reply) {
  Bytes area(std::max<std::size_t>(kMaxReply, length));
  if (length != 0) std::memcpy(area.data(), data, length);
  const gskit::Answer a =
      gskit::send({session, HL_SERVER_NAME, area.data()}, function, length, kMaxReply);
  if (a.rc != 0) return false;
  if (reply != nullptr) reply->assign(area.begin(), area.begin() + a.length);
  return true;
}

// The request's reply, the session bound first; false when either failed.
bool request(std::int16_t session, std::int16_t function, const Bytes& data, Bytes& reply) {
  if (session == 0) return false;
  if (!bound().has(session)) {
    if (!send(session, GS_FN_BIND, nullptr, 0, nullptr)) return false;
    bound().add(session);
  }
  return send(session, function, data.data(), static_cast<std::uint16_t>(data.size()), &reply);
}

template <typename T>
Bytes record(const T& r, std::size_t length = sizeof(T)) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
  return Bytes(b, b + length);
}

// A request whose data ends with `n` characters of text and a NUL.
template <typename T>
bool text_request(std::int16_t session, std::int16_t function, T& q, const char* text,
                  std::size_t n, Bytes& reply) {
  if (n > 0) std::memcpy(q.text, text, n);
  return request(session, function, record(q, HL_OFS_TEXT + n + 1), reply);
}

// A request of the handle alone, answered with its result.
std::int16_t handle_request(std::int16_t session, std::int16_t function, std::int32_t handle) {
  Bytes reply;
  if (!request(session, function, record(HL_HANDLE_REQ{handle, 0}), reply)) return HOSTIO_RC_SERVER;
  return hostio::result_of(reply, HL_LEN_HANDLE);
}

std::int16_t put_piece(std::int16_t session, std::int32_t handle, std::uint16_t row,
                       std::uint16_t column, const char* text, std::size_t n, std::uint32_t flags) {
  HL_PUTDATA_REQ q{};
  q.handle = handle;
  q.row = row;
  q.column = column;
  q.flags = flags;
  Bytes reply;
  if (!text_request(session, HL_FN_PUTDATA, q, text, n, reply)) return HOSTIO_RC_SERVER;
  return hostio::result_of(reply, HL_LEN_HANDLE);
}

}  // namespace

extern "C" {

int16_t ComOpen(int32_t adapter, const char* server, const char* client, int32_t timeout,
                int32_t count, int32_t type, void** buffer, uint32_t length, int16_t* session) {
  void* unused = nullptr;
  const gskit::Open o{adapter, server, client, timeout, count, type, length};
  const int16_t rc = gskit::open(o, buffer != nullptr ? buffer : &unused, session);
  if (rc != 0 && session != nullptr) *session = 0;
  return rc;
}

int16_t ComClose(int16_t session) {
  if (bound().remove(session)) send(session, GS_FN_UNBIND, nullptr, 0, nullptr);
  return gskit::close(session);
}

int16_t ComConnect(int16_t session, const char* group, int32_t* handle, uint16_t seconds,
                   const char* appl) {
  if (handle != nullptr) *handle = 0;
  if (group == nullptr || group[0] == '\0' || std::strlen(group) > kGroupMax)
    return HOSTIO_RC_GROUP;
  HL_OPEN_REQ q{};
  std::snprintf(q.group, sizeof q.group, "%s", group);
  q.seconds = seconds;
  std::snprintf(q.appl, sizeof q.appl, "%s", appl != nullptr ? appl : "");
  Bytes reply;
  if (!request(session, HL_FN_OPEN, record(q), reply)) return HOSTIO_RC_SERVER;
  return hostio::read_open(reply, handle);
}

int16_t ComDisconnect(int16_t session, int32_t handle) {
  return handle_request(session, HL_FN_CLOSE, handle);
}

int16_t ComCheckHandle(int16_t session, int32_t handle) {
  return handle_request(session, HL_FN_CHECK, handle);
}

int16_t ComSearchScreen(int16_t session, int32_t handle, uint16_t* row, uint16_t* column,
                        const char* text, uint16_t width, uint16_t seconds) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > kTextMax) return HL_RC_NOT_FOUND;
  HL_SEARCH_REQ q{};
  q.handle = handle;
  q.row = *row;
  q.column = *column;
  q.width = width;
  q.seconds = seconds;
  Bytes reply;
  if (!text_request(session, HL_FN_SEARCH, q, text, n, reply)) return HOSTIO_RC_SERVER;
  return hostio::read_search(reply, row, column);
}

int16_t ComPutData(int16_t session, int32_t handle, uint16_t row, uint16_t column, const char* text,
                   uint32_t flags) {
  std::size_t left = text != nullptr ? std::strlen(text) : 0;
  std::int16_t rc = put_piece(session, handle, row, column, text, std::min(left, kTextMax), flags);
  for (const char* p = text; rc == 0 && left > kTextMax;) {
    p += kTextMax;
    left -= kTextMax;
    rc = put_piece(session, handle, 0, 0, p, std::min(left, kTextMax), flags);
  }
  return rc;
}

int16_t ComPutKeys(int16_t session, int32_t handle, char key, uint16_t seconds, uint32_t flags) {
  HL_PUTKEYS_REQ q{};
  q.handle = handle;
  q.key = key;
  q.seconds = seconds;
  q.flags = flags;
  Bytes reply;
  if (!request(session, HL_FN_PUTKEYS, record(q), reply)) return HOSTIO_RC_SERVER;
  return hostio::result_of(reply, HL_LEN_HANDLE);
}

int16_t ComGetData(int16_t session, int32_t handle, uint16_t row, uint16_t column, char* buffer,
                   uint16_t size, uint16_t* length) {
  HL_GETDATA_REQ q{};
  q.handle = handle;
  q.row = row;
  q.column = column;
  q.length = *length;
  Bytes reply;
  if (!request(session, HL_FN_GETDATA, record(q, 12), reply)) return HOSTIO_RC_SERVER;
  return hostio::read_data(reply, buffer, size, length);
}

int16_t ComGetOIA(int16_t session, int32_t handle, char* text, char* data) {
  Bytes reply;
  if (!request(session, HL_FN_GETOIA, record(HL_HANDLE_REQ{handle, 0}), reply))
    return HOSTIO_RC_SERVER;
  return hostio::read_oia(reply, text, data);
}

}  // extern "C"
