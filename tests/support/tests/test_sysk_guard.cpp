// Guards of named objects: whatever a test made is gone when it ends early.
#include <gtest/gtest.h>

#include <cstring>

#include "sysk_guard.h"

namespace {

// The objects named "G" + instance 0..2, made and left as an ASSERT that
// fails would leave them (returning early).
void make_and_leave(bool hold_twice) {
  vstest::EventGuard ev;
  vstest::MutexGuard mtx;
  vstest::ShmGuard mem;
  ASSERT_EQ(cs_eventsem_create(ev.out(), "G", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_mutexsem_create(mtx.out(), "G", 1, CS_MUTEX_OWNED), CS_RC_OK);
  if (hold_twice) {
    ASSERT_EQ(cs_mutexsem_request(mtx, 0), CS_RC_OK);
  }
  ASSERT_EQ(cs_shmem_create(mem.out(), "G", 2, 64), CS_RC_OK);
  std::strcpy(mem.as<char>(), "left");
}

void expect_gone() {
  CS_HANDLE h = nullptr;
  void* p = nullptr;
  EXPECT_EQ(cs_eventsem_open(&h, "G", 0), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_mutexsem_open(&h, "G", 1), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_shmem_attach(&p, "G", 2), CS_RC_NOT_FOUND);
}

TEST(SyskGuard, ObjectsAreClosedWhenTheTestLeavesEarly) {
  make_and_leave(false);
  expect_gone();
  make_and_leave(true);  // a mutex held recursively is released first
  expect_gone();
}

TEST(SyskGuard, ReuseReleaseAndExplicitClose) {
  vstest::EventGuard ev;
  ASSERT_EQ(cs_eventsem_create(ev.out(), "R", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(ev.out(), "R", 1, CS_EVENT_POSTED), CS_RC_OK);  // closes R0
  CS_HANDLE h = nullptr;
  EXPECT_EQ(cs_eventsem_open(&h, "R", 0), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_eventsem_wait(ev, 0), CS_RC_OK);

  vstest::ShmGuard mem;
  ASSERT_EQ(cs_shmem_create(mem.out(), "R", 2, 64), CS_RC_OK);
  void* kept = mem.release();  // the guard no longer detaches it
  EXPECT_EQ(mem.close(), CS_RC_OK);
  void* again = nullptr;
  ASSERT_EQ(cs_shmem_attach(&again, "R", 2), CS_RC_OK);
  EXPECT_EQ(cs_shmem_detach(again), CS_RC_OK);
  EXPECT_EQ(cs_shmem_detach(kept), CS_RC_OK);

  EXPECT_EQ(ev.close(), CS_RC_OK);
  EXPECT_EQ(ev.get(), nullptr);
  EXPECT_EQ(cs_eventsem_open(&h, "R", 1), CS_RC_NOT_FOUND);
}

}  // namespace
