// Calls end to end through real processes on the simulated trunk board:
// the node VSNODE serves its board (VS_ACUSIM_SERVE=1) to the test, which
// is the far end of the trunks through ACUSIM and the application through
// the telephony client API.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "acusim.h"
#include "gslib.h"
#include "lineconf.h"
#include "phapi.h"
#include "testenv.h"

namespace linee2e {

using Audio = std::vector<unsigned char>;

constexpr long kWait = 60000;  // ms, any one wait on the node

// Writes the installation's line and voice-channel parameters and the
// "TYPE=" statements `statements`.
void install_lines(const std::string& statements,
                   const std::string& line_params = lineconf::params());

// `statements` with VFUNC as the voice-function sub-server.
std::string with_vfunc(std::string statements);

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
Audio pattern(std::size_t n, int seed);

// Opens a session of application `app` on server line `line` (from 1).
int16_t open_line(int16_t* session, const char* app, int16_t line = 1, int16_t timeout = 120);

// A caller from 4000 rings port 0's timeslot `ts` for 2345, and the
// session answers it.
testing::AssertionResult answer(int16_t session, int ts);

// What the far end of a trunk timeslot heard from bus index `from` on,
// `count` samples, read as the switch drives them.
Audio heard(int port, int ts, int64_t from, std::size_t count);

// Whether `what` occurs in `in`.
bool contains(const Audio& in, const Audio& what);

// Whether the far end of the trunk timeslot hears `what` within `within`
// samples from now.
bool hears(int port, int ts, const Audio& what, std::size_t within = 8000 * 10);

// The far ends of two trunk timeslots talk: whether each hears the other
// within `within` samples. They are silent again afterwards.
testing::AssertionResult hear_each_other(int port_a, int ts_a, int port_b, int ts_b,
                                         std::size_t within = 8000 * 10);

}  // namespace linee2e
