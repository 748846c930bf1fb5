// Audio fed in pieces at bus sample indexes (a caller's voice sent from
// another process): a window of samples from a little behind the bus's
// time to a little ahead of it, read by a timeslot's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace voxsim {

class FeedWindow {
 public:
  // Fed samples are kept this long behind the bus's time (samples); a
  // piece may lie at most `kAhead` ahead of it.
  static constexpr std::int64_t kKeep = 4 * 8000;
  static constexpr std::int64_t kAhead = 10 * 8000;

  // Puts the piece at sample index `first` (-1: right after the last piece,
  // or at `now` when that has passed), filling a gap with `idle`: the index
  // of its first sample, or -1 when it lies outside the window.
  std::int64_t put(std::int64_t first, const std::uint8_t* data, std::size_t len, std::int64_t now,
                   std::uint8_t idle);
  // The fed samples of [first, first + count) into out; the others stay.
  void get(std::int64_t first, unsigned char* out, int count);
  // A generator (VSIM_GEN) over the window given as ctx.
  static void generator(void* ctx, std::int64_t first, unsigned char* out, int count);

 private:
  std::mutex lock_;
  std::int64_t first_ = 0;  // sample index of data_[0]
  std::deque<std::uint8_t> data_;
};

}  // namespace voxsim
