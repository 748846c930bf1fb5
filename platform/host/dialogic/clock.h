// The media clock: CLOCK_MONOTONIC times a scale, continuous across scale
// changes. Every channel function and every library wait reads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "vsbase/deadline.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"

namespace voxsim {

constexpr std::int64_t kNever = INT64_MAX;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSec = 1000000000;

class MediaClock {
 public:
  static MediaClock& get();

  static std::int64_t real_now() noexcept;
  std::int64_t now() const noexcept { return media_at(real_now()); }
  std::int64_t media_at(std::int64_t real) const noexcept;
  // Real time at which the media time `media` comes (kNever stays kNever).
  std::int64_t real_at(std::int64_t media) const noexcept;
  // A real deadline for media time `media`.
  vsbase::Deadline deadline_for(std::int64_t media) const noexcept;

  double scale() const noexcept;
  // scale in (0, 1e6]; false otherwise. Wakes every waiter so that it
  // recomputes its deadline.
  bool set_scale(double scale) noexcept;

  // Sleeps until the media time `media`.
  void sleep_until(std::int64_t media) const noexcept;
  // Word that changes with every scale change (for futex waits that must
  // recompute their deadline).
  std::atomic<std::uint32_t>& changes() noexcept { return changes_; }

 private:
  MediaClock();
  friend class vsbase::Forever<MediaClock>;
  struct Base {
    std::int64_t real;
    std::int64_t media;
    double scale;
  };
  Base load() const noexcept;

  // The bases in force, published by index: a change writes the next slot
  // and then moves the index, so a reader never sees a half-written base.
  struct Slot {
    std::atomic<std::int64_t> real{0};
    std::atomic<std::int64_t> media{0};
    std::atomic<double> scale{1.0};
  };
  std::array<Slot, 64> slots_;
  std::atomic<unsigned> cur_{0};
  vsbase::FutexLock write_;
  std::atomic<std::uint32_t> changes_{0};
};

}  // namespace voxsim
