// A point in CLOCK_MONOTONIC time by which a wait ends, or none.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace vsbase {

class Deadline {
 public:
  // A deadline that never comes.
  static Deadline never() noexcept { return Deadline(); }
  // ms milliseconds from now; a negative ms never comes.
  static Deadline after_ms(std::int64_t ms) noexcept;
  // d from now (d <= 0: now).
  static Deadline after(std::chrono::nanoseconds d) noexcept;

  bool is_never() const noexcept { return never_; }
  bool expired() const noexcept;
  // Milliseconds left, rounded up so that a wait for them does not end
  // early: -1 for never, 0 once passed, at most INT_MAX.
  int ms_left() const noexcept;
  // The absolute CLOCK_MONOTONIC time (futex_waitv, FUTEX_WAIT_BITSET,
  // pthread_mutex_clocklock, clock_nanosleep with TIMER_ABSTIME), nullptr
  // for never.
  const timespec* abs() const noexcept { return never_ ? nullptr : &at_; }

 private:
  Deadline() noexcept = default;
  timespec at_{};
  bool never_ = true;
};

}  // namespace vsbase
