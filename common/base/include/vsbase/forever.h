// A value that lives until the process ends and is never destroyed:
// threads, atexit handlers and library destructors may still use it while
// the process exits.
#pragma once

#include <new>
#include <utility>

namespace vsbase {

// Usage: `static vsbase::Forever<Store> s; return *s;` (the static's
// initialisation is thread-safe; the value's destructor never runs).
template <typename T>
class Forever {
 public:
  template <typename... Args>
  explicit Forever(Args&&... args) {
    ::new (static_cast<void*>(&u_.value)) T(std::forward<Args>(args)...);
  }
  Forever(const Forever&) = delete;
  Forever& operator=(const Forever&) = delete;

  T& get() noexcept { return u_.value; }
  T& operator*() noexcept { return u_.value; }
  T* operator->() noexcept { return &u_.value; }

 private:
  union U {
    U() {}
    ~U() {}
    T value;
  } u_;
};

}  // namespace vsbase
