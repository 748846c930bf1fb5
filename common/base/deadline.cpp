#include "vsbase/deadline.h"

#include <climits>

namespace vsbase {
namespace {

constexpr std::int64_t kNs = 1000000000LL;

timespec now() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// a - b in nanoseconds.
std::int64_t diff_ns(const timespec& a, const timespec& b) noexcept {
  return (static_cast<std::int64_t>(a.tv_sec) - b.tv_sec) * kNs + (a.tv_nsec - b.tv_nsec);
}

}  // namespace

Deadline Deadline::after_ms(std::int64_t ms) noexcept {
  if (ms < 0) return never();
  return after(std::chrono::milliseconds(ms));
}

Deadline Deadline::after(std::chrono::nanoseconds d) noexcept {
  Deadline r;
  r.never_ = false;
  r.at_ = now();
  const std::int64_t ns = d.count() < 0 ? 0 : d.count();
  r.at_.tv_sec += static_cast<time_t>(ns / kNs);
  r.at_.tv_nsec += static_cast<long>(ns % kNs);
  if (r.at_.tv_nsec >= kNs) {
    r.at_.tv_sec += 1;
    r.at_.tv_nsec -= kNs;
  }
  return r;
}

bool Deadline::expired() const noexcept { return !never_ && diff_ns(at_, now()) <= 0; }

int Deadline::ms_left() const noexcept {
  if (never_) return -1;
  const std::int64_t ns = diff_ns(at_, now());
  if (ns <= 0) return 0;
  const std::int64_t ms = (ns + 999999) / 1000000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace vsbase
