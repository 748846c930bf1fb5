// The line harnesses' requests: a client's request to the line its
// session holds, sent as the host forwards it when the wait it asks for is
// short; and the seeds the client API builds.
#pragma once

#include <cstdlib>

#include "fuzz_subsrv.h"
#include "lineconf.h"

namespace linefuzz {

using fuzzsubsrv::Bytes;
using fuzzsubsrv::check;

constexpr uint32_t kLineType = 0;    // the line's answers name no server type
constexpr int32_t kLongestWait = 5;  // tenths of a second

// The second element (where the line looks for a command) when it is
// `type` and at least 8 bytes long.
inline const uint8_t* command(const uint8_t* data, size_t size, uint16_t type) {
  uint16_t first = 0;
  std::memcpy(&first, data + 2, 2);
  const size_t at = TLDS_ELEMENT_HEAD + first;
  if (at + TLDS_ELEMENT_HEAD > size) return nullptr;
  uint16_t t = 0, len = 0;
  std::memcpy(&t, data + at, 2);
  std::memcpy(&len, data + at + 2, 2);
  if (t != type || len < 8 || at + TLDS_ELEMENT_HEAD + 8 > size) return nullptr;
  return data + at + TLDS_ELEMENT_HEAD;
}

inline uint16_t function_of(const uint8_t* data) {
  uint16_t function = 0;
  std::memcpy(&function, data + TLDS_ELEMENT_HEAD, 2);
  return function;
}

// Whether a wait for a call (function 5) or a line state (9) ends within
// the longest wait: mode 2 waits for ever and mode 3 the line's default
// wait (a second), others the time given.
inline bool bounded(const uint8_t* data, size_t size) {
  const uint16_t function = function_of(data);
  const bool call = function == 5;
  if (!call && function != 9) return true;
  const uint8_t* cmd = command(data, size, call ? 160 : 220);
  if (cmd == nullptr) return true;
  int16_t mode = 0;
  int32_t time = 0;
  std::memcpy(&mode, cmd + (call ? 0 : 2), 2);
  std::memcpy(&time, cmd + (call ? 2 : 4), 4);
  if (mode == 2 || mode == 3) return false;
  return time >= 0 && time <= kLongestWait;
}

// A client's request to the line of session s, answered by that line with
// its function's TSD_RET; false when it is not sent (not forwarded, or a
// longer wait).
inline bool ask(fuzzsubsrv::Host& h, int16_t s, const uint8_t* data, size_t size) {
  if (!fuzzsubsrv::forwarded(data, size) || !bounded(data, size)) return false;
  const int16_t line = fuzzsubsrv::Host::attached(s, COMP_NIF);
  TSD_RET_DATA ret{};
  check(h.forward(h.session(s), MSG_ADDR(COMP_NIF, line), kLineType, data, size, &ret));
  return true;
}

// The line's requests of the client API.
inline void api_seeds(const fuzzseeds::Add& add) {
  fuzzsubsrv::add_api_seeds(add, COMP_NIF, [](int16_t s) {
    char numbers[VA_NUMBERS_SIZE] = {};
    VA_LINEINFO info{};
    VA_XCONFIG config{};
    VA_XSTATUS status{};
    VAwaitC(s, 1, numbers);
    VAcall(s, "4712");
    VAwaitHE(s, 1);
    VAhang(s);
    VAhook(s, 1);
    VAhook(s, 0);
    VAgetLS(s, nullptr);
    VAinfo(s, 1, &info);
    VAlisten(s, 3);
    VAunlisten(s);
    VAcallXconfig(s, &config);
    VAcallXinit(s, "4712", 10, 1, 1, &status);
    VAcallXtran(s, &status);
    VAcallXref(s, &status);
    VAcallXrelease(s, &status);
  });
}

}  // namespace linefuzz
