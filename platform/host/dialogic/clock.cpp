#include "clock.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "vsbase/forever.h"

namespace voxsim {

MediaClock& MediaClock::get() {
  static vsbase::Forever<MediaClock> c;
  return *c;
}

MediaClock::MediaClock() {
  const std::int64_t r = real_now();
  slots_[0].real.store(r, std::memory_order_relaxed);
  slots_[0].media.store(r, std::memory_order_relaxed);
  if (const char* e = std::getenv("VS_MEDIA_SCALE")) {
    char* end = nullptr;
    const double s = std::strtod(e, &end);
    if (end != e && s > 0 && s <= 1e6) slots_[0].scale.store(s, std::memory_order_relaxed);
  }
  cur_.store(0, std::memory_order_release);
}

std::int64_t MediaClock::real_now() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

MediaClock::Base MediaClock::load() const noexcept {
  const Slot& s = slots_[cur_.load(std::memory_order_acquire)];
  return Base{s.real.load(std::memory_order_relaxed), s.media.load(std::memory_order_relaxed),
              s.scale.load(std::memory_order_relaxed)};
}

std::int64_t MediaClock::media_at(std::int64_t real) const noexcept {
  const Base b = load();
  if (b.scale == 1.0) return b.media + (real - b.real);
  return b.media +
         static_cast<std::int64_t>(std::llround(static_cast<double>(real - b.real) * b.scale));
}

std::int64_t MediaClock::real_at(std::int64_t media) const noexcept {
  if (media == kNever) return kNever;
  const Base b = load();
  if (b.scale == 1.0) return b.real + (media - b.media);
  const double d = std::ceil(static_cast<double>(media - b.media) / b.scale);
  if (d > 9e18) return kNever;
  return b.real + static_cast<std::int64_t>(d);
}

vsbase::Deadline MediaClock::deadline_for(std::int64_t media) const noexcept {
  if (media == kNever) return vsbase::Deadline::never();
  return vsbase::Deadline::after(std::chrono::nanoseconds(real_at(media) - real_now()));
}

double MediaClock::scale() const noexcept { return load().scale; }

bool MediaClock::set_scale(double scale) noexcept {
  if (!(scale > 0) || scale > 1e6) return false;
  {
    std::lock_guard<vsbase::FutexLock> g(write_);
    const std::int64_t r = real_now();
    const std::int64_t m = media_at(r);
    const unsigned next = (cur_.load(std::memory_order_relaxed) + 1) % slots_.size();
    slots_[next].real.store(r, std::memory_order_relaxed);
    slots_[next].media.store(m, std::memory_order_relaxed);
    slots_[next].scale.store(scale, std::memory_order_relaxed);
    cur_.store(next, std::memory_order_release);
  }
  changes_.fetch_add(1, std::memory_order_release);
  vsbase::futex::wake(&changes_, INT32_MAX, vsbase::FutexScope::local);
  return true;
}

void MediaClock::sleep_until(std::int64_t media) const noexcept {
  auto& self = const_cast<MediaClock&>(*this);
  for (;;) {
    const std::uint32_t c = self.changes_.load(std::memory_order_acquire);
    if (now() >= media) return;
    const vsbase::Deadline d = deadline_for(media);
    vsbase::futex::wait(&self.changes_, c, d.abs(), vsbase::FutexScope::local);
  }
}

}  // namespace voxsim
