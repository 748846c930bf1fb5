// The speech sessions of the process: the tables of handles 0 to 2048,
// the request exchange and the two mappings of answers to API results.
#pragma once

#include <cstdint>

namespace spapi {

// Per-handle client state; kept for the life of the process once a handle
// was opened, and reused by the next open of that handle.
struct ClientRecord {
  std::int16_t tel_session = -1;
  bool ec_attached = false;
  bool ec_ours = false;
  bool reco_active = false;
};

// An open session: its buffer (request and reply at offset 16) and
// length, and its client record.
struct Session {
  std::int16_t handle = -1;
  std::uint8_t* buffer = nullptr;
  std::uint16_t length = 0;
  ClientRecord* client = nullptr;
};

// The open session of `handle`, or false (traced "  session not open").
bool find_session(std::int16_t handle, Session* out);

// A call's first line and its session: false (and the exit line of 7)
// when the handle is not open.
bool begin_call(std::int16_t handle, const char* function, Session* out);

// API result of a non-zero GSLIB result of a request (3 closes the session).
std::int16_t map_server_code(std::int16_t handle, std::int16_t rc);
// API result of a reply's result code for request `code`.
std::int16_t map_result(std::int16_t handle, std::int16_t code, std::int32_t result);

// A reply: its bytes at the session buffer's offset 16.
struct Reply {
  const std::uint8_t* data = nullptr;
  std::uint16_t length = 0;
};
// Sends the request record (already at buffer offset 16, `length` bytes)
// and takes the reply of at most `max_reply` bytes. The GSLIB result (0 or
// non-zero as it came), or -1 when the record does not fit the buffer
// (nothing sent).
std::int16_t exchange(const Session& s, std::int16_t code, std::uint16_t length,
                      std::uint16_t max_reply, Reply* reply);

}  // namespace spapi
