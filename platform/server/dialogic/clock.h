// The media clock: CLOCK_MONOTONIC times a scale, continuous across scale
// changes. Every channel function and every library wait reads it.
// Two test modes: held, media time stands still; paced, media time never
// runs more than a frame past the oldest work of the pacing threads not
// done yet (a slow reader holds it back instead of losing audio).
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
  std::int64_t now() const noexcept;
  // Media time at real time `real` as the scale has it (without a bound).
  std::int64_t media_at(std::int64_t real) const noexcept;
  // Real time at which the media time `media` comes (kNever stays kNever).
  // Held or held back, a time not yet come is asked for again a moment
  // later.
  std::int64_t real_at(std::int64_t media) const noexcept;
  // The real time that media time now stands for (real_now() unless
  // held or held back).
  std::int64_t paced_real_now() const noexcept { return real_at_scaled(now()); }
  // A real deadline for media time `media`.
  vsbase::Deadline deadline_for(std::int64_t media) const noexcept;

  double scale() const noexcept;
  // scale in (0, 1e6]; false otherwise. Wakes every waiter so that it
  // recomputes its deadline.
  bool set_scale(double scale) noexcept;

  // Holding stops media time where it is; releasing lets it run on from
  // there. Wakes every waiter.
  void set_held(bool held) noexcept;
  bool held() const noexcept;
  // The media time up to which work is done, plus a frame (kNever: none
  // waiting); read while paced.
  using Bound = std::int64_t (*)() noexcept;
  void set_bound(Bound bound) noexcept { bound_.store(bound, std::memory_order_release); }
  void set_paced(bool paced) noexcept;
  bool paced() const noexcept { return paced_.load(std::memory_order_acquire); }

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
    bool held;
  };
  Base load() const noexcept;
  void rebase(double scale, bool held) noexcept;
  std::int64_t real_at_scaled(std::int64_t media) const noexcept;
  std::int64_t bounded(std::int64_t media) const noexcept;

  // The bases in force, published by index: a change writes the next slot
  // and then moves the index, so a reader never sees a half-written base.
  struct Slot {
    std::atomic<std::int64_t> real{0};
    std::atomic<std::int64_t> media{0};
    std::atomic<double> scale{1.0};
    std::atomic<bool> held{false};
  };
  std::array<Slot, 64> slots_;
  std::atomic<unsigned> cur_{0};
  std::atomic<bool> paced_{false};
  std::atomic<Bound> bound_{nullptr};
  mutable std::atomic<std::int64_t> last_{INT64_MIN};  // paced: media time answered last
  vsbase::FutexLock write_;
  std::atomic<std::uint32_t> changes_{0};
};

}  // namespace voxsim
