// Reading the host access server's replies: outside input, checked
// against the request's reply length before any field is used.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostio.h"
#include "hostlink.h"

namespace hostio {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t u16_at(const Bytes& r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}

// The result at offset 4; a success needs a reply of at least `least`
// bytes. HOSTIO_RC_SERVER for a reply too short.
inline std::int16_t result_of(const Bytes& reply, std::size_t least) {
  if (reply.size() < HL_LEN_HANDLE) return HOSTIO_RC_SERVER;
  const auto rc = static_cast<std::int16_t>(u16_at(reply, 4));
  return rc == 0 && reply.size() < least ? HOSTIO_RC_SERVER : rc;
}

// OpenSession: the result, and the handle when there is one.
inline std::int16_t read_open(const Bytes& reply, std::int32_t* handle) {
  const std::int16_t rc = result_of(reply, HL_LEN_HANDLE);
  std::int32_t h = 0;
  if (rc != HOSTIO_RC_SERVER) std::memcpy(&h, reply.data(), sizeof h);
  if (handle != nullptr) *handle = rc == 0 ? h : 0;
  return rc;
}

// SearchScreen: on 0, the row and column found.
inline std::int16_t read_search(const Bytes& reply, std::uint16_t* row, std::uint16_t* column) {
  const std::int16_t rc = result_of(reply, 10);
  if (rc == 0) {
    *row = u16_at(reply, 6);
    *column = u16_at(reply, 8);
  }
  return rc;
}

// GetData: on 0, the characters the reply holds, at most its count and
// size - 1 of them, NUL-terminated.
inline std::int16_t read_data(const Bytes& reply, char* buffer, std::uint16_t size,
                              std::uint16_t* length) {
  const std::int16_t rc = result_of(reply, HL_LEN_GETDATA_BASE - 1);
  if (rc != 0 || size == 0) {
    if (rc == 0) *length = 0;
    return rc;
  }
  std::size_t n = std::min<std::size_t>(u16_at(reply, 10), reply.size() - 12);
  n = std::min<std::size_t>(n, size - 1u);
  std::memcpy(buffer, reply.data() + 12, n);
  buffer[n] = '\0';
  *length = static_cast<std::uint16_t>(n);
  return rc;
}

// GetOIA: on 0, the status line text and the indicator characters.
inline std::int16_t read_oia(const Bytes& reply, char* text, char* data) {
  const std::int16_t rc = result_of(reply, HL_LEN_GETOIA);
  if (rc != 0) return rc;
  if (text != nullptr) {
    std::memcpy(text, reply.data() + 6, HOSTIO_OIA_TEXT - 1);
    text[HOSTIO_OIA_TEXT - 1] = '\0';
  }
  if (data != nullptr) {
    std::memcpy(data, reply.data() + 87, HOSTIO_OIA_DATA - 1);
    data[HOSTIO_OIA_DATA - 1] = '\0';
  }
  return rc;
}

}  // namespace hostio
