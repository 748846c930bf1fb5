#include "clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
  if (const char* e = std::getenv("VS_MEDIA_PACED"); e != nullptr && std::strcmp(e, "1") == 0)
    paced_.store(true, std::memory_order_relaxed);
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
              s.scale.load(std::memory_order_relaxed), s.held.load(std::memory_order_relaxed)};
}

std::int64_t MediaClock::now() const noexcept {
  const std::int64_t t = media_at(real_now());
  return paced() ? bounded(t) : t;
}

// Paced: no further than the bound, and never back.
std::int64_t MediaClock::bounded(std::int64_t media) const noexcept {
  const Bound b = bound_.load(std::memory_order_acquire);
  if (b != nullptr) media = std::min(media, b());
  std::int64_t last = last_.load(std::memory_order_acquire);
  while (media > last && !last_.compare_exchange_weak(last, media, std::memory_order_acq_rel)) {
  }
  return std::max(media, last);
}

std::int64_t MediaClock::media_at(std::int64_t real) const noexcept {
  const Base b = load();
  if (b.held) return b.media;
  if (b.scale == 1.0) return b.media + (real - b.real);
  return b.media +
         static_cast<std::int64_t>(std::llround(static_cast<double>(real - b.real) * b.scale));
}

std::int64_t MediaClock::real_at_scaled(std::int64_t media) const noexcept {
  if (media == kNever) return kNever;
  const Base b = load();
  if (b.held) return media <= b.media ? b.real : kNever;
  if (b.scale == 1.0) return b.real + (media - b.media);
  const double d = std::ceil(static_cast<double>(media - b.media) / b.scale);
  if (d > 9e18) return kNever;
  return b.real + static_cast<std::int64_t>(d);
}

std::int64_t MediaClock::real_at(std::int64_t media) const noexcept {
  // Held or held back, the scale cannot tell when a time comes: whoever
  // waits for it looks again a moment later.
  constexpr std::int64_t kLookAgainNs = kNsPerMs;
  const std::int64_t r = real_at_scaled(media);
  if (media == kNever || (!paced() && !held()) || media <= now()) return r;
  return r == kNever ? real_now() + kLookAgainNs : std::max(r, real_now() + kLookAgainNs);
}

vsbase::Deadline MediaClock::deadline_for(std::int64_t media) const noexcept {
  if (media == kNever) return vsbase::Deadline::never();
  return vsbase::Deadline::after(std::chrono::nanoseconds(real_at(media) - real_now()));
}

double MediaClock::scale() const noexcept { return load().scale; }
bool MediaClock::held() const noexcept { return load().held; }

void MediaClock::rebase(double scale, bool held) noexcept {
  {
    std::lock_guard<vsbase::FutexLock> g(write_);
    const std::int64_t r = real_now();
    const std::int64_t m = now();
    const unsigned next = (cur_.load(std::memory_order_relaxed) + 1) % slots_.size();
    slots_[next].real.store(r, std::memory_order_relaxed);
    slots_[next].media.store(m, std::memory_order_relaxed);
    slots_[next].scale.store(scale, std::memory_order_relaxed);
    slots_[next].held.store(held, std::memory_order_relaxed);
    cur_.store(next, std::memory_order_release);
  }
  changes_.fetch_add(1, std::memory_order_release);
  vsbase::futex::wake(&changes_, INT32_MAX, vsbase::FutexScope::local);
}

bool MediaClock::set_scale(double scale) noexcept {
  if (!(scale > 0) || scale > 1e6) return false;
  rebase(scale, held());
  return true;
}

void MediaClock::set_held(bool held) noexcept { rebase(scale(), held); }

void MediaClock::set_paced(bool paced) noexcept {
  // The scaled time goes on from the media time now, bounded or not.
  rebase(scale(), held());
  last_.store(now(), std::memory_order_release);
  paced_.store(paced, std::memory_order_release);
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
