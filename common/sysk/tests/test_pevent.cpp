// Pollable named events and the wait for any: auto-reset and coalescing
// sets, the lifetime rule across processes (a live holder makes a create
// fail, a dead name is taken over, the last close removes the name), and
// one wait over events, process handles and descriptors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child.h"
#include "internal.h"
#include "sysk_pevent.h"
#include "sysk_sem.h"

namespace {

std::string file_of(const char* name) { return "/dev/shm/" + sysk::os_name(name); }
bool shm_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// An event closed at the end of the test.
struct Ev {
  CS_PEVENT h = -1;
  ~Ev() {
    if (h >= 0) cs_pevent_close(h);
  }
};

TEST(PEvent, SetIsConsumedByOneWaitAndSetsCoalesce) {
  Ev e;
  ASSERT_EQ(cs_pevent_create(&e.h, "pev_auto"), CS_RC_OK);
  EXPECT_GE(e.h, 3);
  EXPECT_EQ(cs_pevent_wait(e.h, 0), CS_RC_TIMEOUT);  // created not set
  EXPECT_EQ(cs_pevent_set(e.h), CS_RC_OK);
  EXPECT_EQ(cs_pevent_set(e.h), CS_RC_OK);
  EXPECT_EQ(cs_pevent_wait(e.h, 0), CS_RC_OK);
  EXPECT_EQ(cs_pevent_wait(e.h, 0), CS_RC_TIMEOUT);  // both sets were one
  // A pipe full of sets still counts as set, and one wait drains it.
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(cs_pevent_set(e.h), CS_RC_OK);
  EXPECT_EQ(cs_pevent_wait(e.h, -1), CS_RC_OK);
  EXPECT_EQ(cs_pevent_reset(e.h), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_pevent_set(e.h), CS_RC_OK);
  EXPECT_EQ(cs_pevent_reset(e.h), CS_RC_OK);
  EXPECT_EQ(cs_pevent_wait(e.h, 20), CS_RC_TIMEOUT);
  // Handles that are not events of this table are refused.
  EXPECT_EQ(cs_pevent_set(0), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_pevent_close(e.h + 1000), CS_RC_INVALID_HANDLE);
  CS_PEVENT bad = -1;
  EXPECT_EQ(cs_pevent_create(&bad, ""), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pevent_create(&bad, std::string(CS_MAX_OBJNAME + 1, 'a').c_str()),
            CS_RC_INVALID_PARAMETER);
}

TEST(PEvent, LifetimeFollowsTheLiveHolders) {
  const std::string path = file_of("pev_life");
  {
    Ev a;
    ASSERT_EQ(cs_pevent_create(&a.h, "pev_life"), CS_RC_OK);
    EXPECT_TRUE(shm_exists(path));
    Ev b;
    EXPECT_EQ(cs_pevent_create(&b.h, "pev_life"), CS_RC_ALREADY_EXISTS);
    // Another process opens it and sets it; the answer crosses.
    vstest::Child c = vstest::Child::fork([] {
      CS_PEVENT h = -1;
      if (cs_pevent_open(&h, "pev_life") != CS_RC_OK) return 1;
      if (cs_pevent_create(&h, "pev_life") != CS_RC_ALREADY_EXISTS) return 2;
      return cs_pevent_set(h) == CS_RC_OK && cs_pevent_close(h) == CS_RC_OK ? 0 : 3;
    });
    EXPECT_EQ(c.wait().code, 0);
    EXPECT_EQ(cs_pevent_wait(a.h, 0), CS_RC_OK);
    EXPECT_TRUE(shm_exists(path));  // the child's close left our hold
  }
  EXPECT_FALSE(shm_exists(path));  // the last close removed the name
  CS_PEVENT h = -1;
  EXPECT_EQ(cs_pevent_open(&h, "pev_life"), CS_RC_NOT_FOUND);

  // A holder killed without closing leaves a dead name: open finds
  // nothing (and removes it), create takes it over. Any process may sweep
  // dead names meanwhile (a node's start does): a round whose name went
  // before it was looked at shows nothing, and another is run.
  for (bool by_open : {true, false}) {
    SCOPED_TRACE(by_open ? "open" : "create");
    bool shown = false;
    for (int round = 0; round < 20 && !shown; ++round) {
      vstest::Child dead = vstest::Child::fork([] {
        CS_PEVENT x = -1;
        if (cs_pevent_create(&x, "pev_dead") != CS_RC_OK) return 1;
        std::printf("made\n");
        std::fflush(stdout);
        ::pause();
        return 0;
      });
      ASSERT_EQ(dead.line(), "made");
      Ev live;
      EXPECT_EQ(cs_pevent_create(&live.h, "pev_dead"), CS_RC_ALREADY_EXISTS);
      dead.kill(SIGKILL);
      dead.wait();
      if (!shm_exists(file_of("pev_dead"))) continue;  // swept by another process
      shown = true;
      if (by_open) {
        EXPECT_EQ(cs_pevent_open(&live.h, "pev_dead"), CS_RC_NOT_FOUND);
        EXPECT_FALSE(shm_exists(file_of("pev_dead")));
      } else {
        EXPECT_EQ(cs_pevent_create(&live.h, "pev_dead"), CS_RC_OK);
      }
    }
    EXPECT_TRUE(shown);
  }
}

TEST(PEvent, NameOfAnotherKindIsRefused) {
  void* mem = nullptr;
  ASSERT_EQ(cs_shmem_create_plain(&mem, "pev_kind", 4096), CS_RC_OK);
  CS_PEVENT h = -1;
  EXPECT_EQ(cs_pevent_create(&h, "pev_kind"), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pevent_open(&h, "pev_kind"), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_detach(mem), CS_RC_OK);
  Ev e;
  ASSERT_EQ(cs_pevent_create(&e.h, "pev_kind"), CS_RC_OK);
  EXPECT_NE(cs_shmem_create_plain(&mem, "pev_kind", 4096), CS_RC_OK);
}

TEST(PEvent, WaitAnyOverEventsProcessesAndDescriptors) {
  Ev a, b;
  ASSERT_EQ(cs_pevent_create(&a.h, "pev_any_a"), CS_RC_OK);
  ASSERT_EQ(cs_pevent_create(&b.h, "pev_any_b"), CS_RC_OK);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  vstest::Child c = vstest::Child::fork([] {
    char ch;
    return ::read(0, &ch, 1) == 1 ? 0 : 1;
  });
  CS_WAITITEM items[4] = {{CS_WAIT_PEVENT, a.h},
                          {CS_WAIT_PEVENT, b.h},
                          {CS_WAIT_PROCESS, c.pidfd()},
                          {CS_WAIT_FD, fds[0]}};
  int32_t index = 7;
  EXPECT_EQ(cs_wait_any(4, items, &index, 10), CS_RC_TIMEOUT);
  EXPECT_EQ(index, -1);
  // The lowest ready item wins; only the event found is drained.
  ASSERT_EQ(cs_pevent_set(b.h), CS_RC_OK);
  ASSERT_EQ(cs_pevent_set(a.h), CS_RC_OK);
  EXPECT_EQ(cs_wait_any(4, items, &index, -1), CS_RC_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(cs_wait_any(4, items, &index, -1), CS_RC_OK);
  EXPECT_EQ(index, 1);
  // A descriptor is reported and left as it is.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(cs_wait_any(4, items, &index, -1), CS_RC_OK);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(cs_wait_any(4, items, &index, 0), CS_RC_OK);
  EXPECT_EQ(index, 3);
  // The process handle once the process ended.
  c.close_stdin();
  EXPECT_EQ(cs_wait_any(3, items, &index, -1), CS_RC_OK);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(c.wait().code, 1);
  // A descriptor that is not open; bad arguments.
  const CS_WAITITEM closed[1] = {{CS_WAIT_FD, 999}};
  EXPECT_EQ(cs_wait_any(1, closed, &index, 0), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_wait_any(0, items, &index, 0), CS_RC_INVALID_PARAMETER);
  const CS_WAITITEM odd[1] = {{9, a.h}};
  EXPECT_EQ(cs_wait_any(1, odd, &index, 0), CS_RC_INVALID_PARAMETER);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
