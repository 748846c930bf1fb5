// Calls end to end through real processes on the simulated trunk board:
// the node VSNODE serves its board (VS_ACUSIM_SERVE=1) to the test, which
// is the far end of the trunks through ACUSIM and the application through
// the telephony client API.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "acusim.h"
#include "gslib.h"
#include "lineconf.h"
#include "phapi.h"
#include "scramblefile.h"
#include "testenv.h"

namespace linee2e {

using Audio = std::vector<unsigned char>;

constexpr long kWait = 60000;  // ms, any one wait on the node

// Writes the installation's line and voice-channel parameters and the
// "TYPE=" statements `statements`.
inline void install_lines(const std::string& statements,
                          const std::string& line_params = lineconf::params()) {
  ASSERT_TRUE(vstest::scramble_file(line_params, "LINEDEF.DTA"));
  ASSERT_TRUE(vstest::scramble_file(lineconf::kVoiceParams, "VPDEF.DTA"));
  vstest::write_file("VSTS.CFG", statements);
}

// `statements` with VFUNC as the voice-function sub-server.
inline std::string with_vfunc(std::string statements) {
  statements.replace(statements.find("DLL=TSTIV"), 9, "DLL=VFUNC");
  return statements;
}

// The next word of a sequence that does not repeat for a long while.
inline uint32_t next_word(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}
inline uint32_t first_word(int seed) { return 0x9E3779B9u * static_cast<uint32_t>(seed + 1); }

// A-law bytes of a sequence of its own per seed that does not repeat,
// loud enough never to be taken for silence (A-law codes with the three
// segment bits high).
inline Audio pattern(std::size_t n, int seed) {
  Audio a(n);
  uint32_t x = first_word(seed);
  for (auto& b : a) b = static_cast<unsigned char>(((next_word(x) >> 8) & 0x8F) | 0x70) ^ 0x55;
  return a;
}

// Opens a session of application `app` on server line `line` (from 1).
inline int16_t open_line(int16_t* session, const char* app, int16_t line = 1,
                         int16_t timeout = 120) {
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  return VAopenE(session, app, "VSNODE", &line, number, GSLIB_ADAPTER_LOCAL, timeout, 1, 0, &buffer,
                 0);
}

// A caller from 4000 rings port 0's timeslot `ts` for 2345, and the
// session answers it.
inline testing::AssertionResult answer(int16_t session, int ts) {
  if (acusim_wait_armed(0, ts, kWait) != 0)
    return testing::AssertionFailure() << "timeslot " << ts << " never waited for a call";
  ACUSIM_NUMBERS nums{};
  std::snprintf(nums.calling, sizeof nums.calling, "%s", "4000");
  std::snprintf(nums.called, sizeof nums.called, "%s", "2345");
  nums.complete = 1;
  if (acusim_ring(0, ts, &nums, 50) != 0) return testing::AssertionFailure() << "ring refused";
  char got[VA_NUMBERS_SIZE] = {};
  const int16_t rc = VAwaitC(session, 1, got);
  if (rc != 0)
    return testing::AssertionFailure() << "VAwaitC " << rc << ", srverr " << va_srverrF();
  return testing::AssertionSuccess();
}

// What the far end of a trunk timeslot heard from bus index `from` on,
// `count` samples, read as the switch drives them.
inline Audio heard(int port, int ts, int64_t from, std::size_t count) {
  Audio out;
  while (out.size() < count) {
    unsigned char buf[4000];
    const int want = static_cast<int>(std::min<std::size_t>(sizeof buf, count - out.size()));
    const int got =
        acusim_tx_read(port, ts, from + static_cast<int64_t>(out.size()), buf, want, kWait);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Whether `what` occurs in `in`.
inline bool contains(const Audio& in, const Audio& what) {
  return std::search(in.begin(), in.end(), what.begin(), what.end()) != in.end();
}

}  // namespace linee2e
