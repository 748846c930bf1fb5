// Whole reads and writes of path entry fields that one thread writes while
// others read them (states, marks, counters, progress codes): the entry's
// plain layout stays, each access is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pathent.h"
#include "vsbase/relaxed.h"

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

// A requester's name (the server its request addresses) is set by the
// path's thread while the statistics report and status requests read it:
// its eight characters are stored and loaded whole, as the word that
// shares their bytes (PATH_ENTRY.name_word).
static_assert(std::atomic_ref<uint64_t>::required_alignment <= alignof(PATH_ENTRY) &&
              offsetof(PATH_ENTRY, name_word) % std::atomic_ref<uint64_t>::required_alignment == 0);
inline void set_path_name(PATH_ENTRY* p, const char* name) {
  uint64_t word;
  std::memcpy(&word, name, sizeof word);
  std::atomic_ref<uint64_t>(p->name_word).store(word);
}
inline void blank_path_name(PATH_ENTRY* p) { set_path_name(p, "        "); }
inline std::array<char, PE_NAME_LEN> path_name(const PATH_ENTRY* p) {
  const uint64_t word = std::atomic_ref<uint64_t>(const_cast<PATH_ENTRY*>(p)->name_word).load();
  std::array<char, PE_NAME_LEN> name;
  std::memcpy(name.data(), &word, sizeof word);
  return name;
}

// A copy of the first `size` bytes (at most PE_SIZE) of a path entry while
// paths run: each field whole, by an atomic access of its own size (as its
// writers store it), the bytes of names and marks one by one. `node` tells
// the node path's kind area from a local server's.
void snapshot_entry(const PATH_ENTRY& e, bool node, uint8_t* out, size_t size);

// A copy of a transport's live area that a path uses (its request's header
// in the path's buffer, its NCB), which the transport's calls and the
// client fill as a whole: aligned words whole, the bytes around them one
// by one. It shows the area as it stands.
void copy_transport_area(void* to, const void* from, size_t size);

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
