// Guards of SYSK named objects in tests: the event, mutex or shared-memory
// view a test made is closed when the test ends, also when an assertion
// ends it early, so no object outlives its test.
//
//   vstest::EventGuard ev;
//   ASSERT_EQ(cs_eventsem_create(ev.out(), "GO", 0, CS_EVENT_RESET), CS_RC_OK);
//   vstest::ShmGuard mem;
//   ASSERT_EQ(cs_shmem_create(mem.out(), "BLOCK", 0, 4096), CS_RC_OK);
//   EXPECT_EQ(mem.close(), CS_RC_OK);  // a close the test checks itself
#pragma once

#include <utility>

#include "sysk_sem.h"

namespace vstest {

// An event or mutex handle, closed at the end of its scope.
template <CS_RC (*Close)(CS_HANDLE), bool kMutex>
class SyskHandleGuard {
 public:
  SyskHandleGuard() = default;
  ~SyskHandleGuard() { close(); }
  SyskHandleGuard(SyskHandleGuard&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  SyskHandleGuard& operator=(SyskHandleGuard&&) = delete;
  SyskHandleGuard(const SyskHandleGuard&) = delete;
  SyskHandleGuard& operator=(const SyskHandleGuard&) = delete;

  // Where a create or open puts the handle (a handle held before is closed).
  CS_HANDLE* out() {
    close();
    return &h_;
  }
  CS_HANDLE get() const { return h_; }
  operator CS_HANDLE() const { return h_; }
  // Gives the handle up without closing it.
  CS_HANDLE release() { return std::exchange(h_, nullptr); }
  // Closes now (a mutex is first released as often as this thread holds
  // it); the code of the close, CS_RC_OK when nothing was held.
  CS_RC close() {
    if (h_ == nullptr) return CS_RC_OK;
    if constexpr (kMutex) {
      for (int i = 0; i < 1000 && cs_mutexsem_release(h_) == CS_RC_OK; ++i) {
      }
    }
    return Close(release());
  }

 private:
  CS_HANDLE h_ = nullptr;
};

using EventGuard = SyskHandleGuard<cs_eventsem_close, false>;
using MutexGuard = SyskHandleGuard<cs_mutexsem_close, true>;

// A view of named shared memory, detached at the end of its scope.
class ShmGuard {
 public:
  ShmGuard() = default;
  ~ShmGuard() { close(); }
  ShmGuard(ShmGuard&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ShmGuard& operator=(ShmGuard&&) = delete;
  ShmGuard(const ShmGuard&) = delete;
  ShmGuard& operator=(const ShmGuard&) = delete;

  // Where a create or attach puts the address (a view held before is
  // detached).
  void** out() {
    close();
    return &p_;
  }
  void* get() const { return p_; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(p_);
  }
  void* release() { return std::exchange(p_, nullptr); }
  CS_RC close() { return p_ == nullptr ? CS_RC_OK : cs_shmem_detach(release()); }

 private:
  void* p_ = nullptr;
};

}  // namespace vstest
