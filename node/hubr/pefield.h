// Whole reads and writes of path entry fields that one thread writes while
// others read them (states, marks, counters, progress codes): the entry's
// plain layout stays, each access is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace hubr {

template <typename T>
inline T ld(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_seq_cst);
}
template <typename T, typename V>
inline void st(T& field, V value) {
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_seq_cst);
}
template <typename T>
inline T bump(T& field, T by = 1) {
  return std::atomic_ref<T>(field).fetch_add(by, std::memory_order_relaxed) + by;
}

// Sets a path's progress code for the life of the object and puts the
// caller's back.
template <typename P>
class Progress {
 public:
  Progress(P* path, int32_t code) : path_(path) {
    if (path_ != nullptr) {
      saved_ = ld(path_->progress_code);
      st(path_->progress_code, code);
    }
  }
  ~Progress() {
    if (path_ != nullptr) st(path_->progress_code, saved_);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  P* path_;
  int32_t saved_ = 0;
};

}  // namespace hubr
