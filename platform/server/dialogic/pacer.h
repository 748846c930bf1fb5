// The pacing threads: one lane per processor the process may run on, each
// keeping its jobs in deadline order on the media clock and running the
// jobs due in a row when it wakes. The lanes run as any thread, or with
// VS_MEDIA_PRIORITY "realtime" at a real-time priority where the system
// allows (as any thread while the clock is paced). Jobs
// that only listen (heavy, and not due to anyone at a time) have lanes of
// their own, as many, that always run as any thread; as they do not wait,
// their lanes are not watched for blocked jobs. A job whose run blocks (a
// user callback that waits) keeps its thread; a monitor hands the lane,
// with the jobs due together with the blocked one, to another thread so
// that the lane's other jobs stay on time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vsbase/forever.h"

namespace voxsim {

class Pacer;

// Something that runs at media times. A job is in at most one lane and
// runs on one thread at a time.
class Job {
 public:
  // A listening job runs on the lanes that run as any thread.
  enum class Kind { timed, listening };
  explicit Job(Kind kind = Kind::timed) : kind_(kind) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  virtual ~Job() = default;

  // Runs at or after the time it was due (`due`, media ns) with the media
  // time now; answers when it wants to run next, kNever for no time.
  virtual std::int64_t run(std::int64_t now, std::int64_t due) = 0;

 private:
  friend class Pacer;
  const Kind kind_;
  int lane_ = -1;
  std::uint64_t gen_ = 0;
  std::int64_t due_ = INT64_MAX;      // in the lane's heap (when not running)
  std::int64_t pending_ = INT64_MAX;  // asked for while running
  bool running_ = false;
};

class Pacer {
 public:
  static Pacer& get();

  // Runs the job at `due` or earlier (an earlier time already asked for
  // stands). Any thread.
  void schedule(Job& job, std::int64_t due);
  // Wakes every lane to recompute its sleep (after a clock change).
  void clock_changed();

  // Channel functions running: the monitor watches only while there are.
  void function_started();
  void function_ended();

  // The lanes of timed jobs.
  int lanes() const;

  // Lateness on the voice path, real ns: of user callbacks against the
  // media time they were due, of every job of the lanes against its due
  // time, and of the caller of a channel function from the function's end
  // to its return.
  enum class Stage { callbacks, jobs, returns };
  static constexpr int kStages = 3;
  void record_lateness(Stage stage, std::int64_t ns) noexcept;
  struct Lateness {
    std::uint64_t count, p50_us, p99_us, max_us;
  };
  Lateness lateness(Stage stage, bool reset) noexcept;

 private:
  Pacer();
  template <typename T>
  friend class vsbase::Forever;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace voxsim
