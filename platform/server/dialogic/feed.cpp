#include "feed.h"

#include <algorithm>

namespace voxsim {

std::int64_t FeedWindow::put(std::int64_t first, const std::uint8_t* data, std::size_t len,
                             std::int64_t now, std::uint8_t idle) {
  std::lock_guard<std::mutex> g(lock_);
  const std::int64_t end = first_ + static_cast<std::int64_t>(data_.size());
  const std::int64_t at = first >= 0 ? first : std::max(end, now);
  if (at < now - kKeep || at > now + kAhead) return -1;
  if (data_.empty() || at < first_ || at > end + kKeep) {
    data_.clear();
    first_ = at;
  }
  const std::int64_t cur_end = first_ + static_cast<std::int64_t>(data_.size());
  if (at > cur_end) data_.insert(data_.end(), static_cast<std::size_t>(at - cur_end), idle);
  const std::size_t off = static_cast<std::size_t>(at - first_);
  if (data_.size() < off + len) data_.resize(off + len, idle);
  std::copy(data, data + len, data_.begin() + static_cast<std::ptrdiff_t>(off));
  // What the bus has passed by more than the window is dropped.
  const std::int64_t keep_from = now - kKeep;
  if (keep_from > first_) {
    const std::size_t drop = std::min(data_.size(), static_cast<std::size_t>(keep_from - first_));
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(drop));
    first_ += static_cast<std::int64_t>(drop);
  }
  return at;
}

void FeedWindow::get(std::int64_t first, unsigned char* out, int count) {
  std::lock_guard<std::mutex> g(lock_);
  const std::int64_t end = first_ + static_cast<std::int64_t>(data_.size());
  for (int i = 0; i < count; ++i) {
    const std::int64_t k = first + i;
    if (k >= first_ && k < end) out[i] = data_[static_cast<std::size_t>(k - first_)];
  }
}

void FeedWindow::generator(void* ctx, std::int64_t first, unsigned char* out, int count) {
  static_cast<FeedWindow*>(ctx)->get(first, out, count);
}

}  // namespace voxsim
