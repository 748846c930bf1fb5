// The test-only time scale of the node and its plug-ins: VS_TEST_TIME_SCALE
// (a whole number 1 to 1000, read once) divides the waits that stand for
// long real times (a start's settling sleep, an answer's 305 s limit), so
// tests of those failures run in seconds. Unset or
// anything else: 1, the real times.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vsbase {

inline std::int64_t test_time_scale() {
  static const std::int64_t scale = [] {
    const char* v = std::getenv("VS_TEST_TIME_SCALE");
    if (v == nullptr) return std::int64_t{1};
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != v && *end == '\0' && n >= 1 && n <= 1000 ? std::int64_t{n} : std::int64_t{1};
  }();
  return scale;
}

// ms on the scaled clock, at least 1 when ms is.
inline std::int64_t scaled_ms(std::int64_t ms) {
  const std::int64_t s = ms / test_time_scale();
  return s == 0 && ms > 0 ? 1 : s;
}

}  // namespace vsbase
