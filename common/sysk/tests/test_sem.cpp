// Events, mutexes, multiple wait and the process lock inside one process
// (validation off).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "sysk.h"

namespace {

bool file_exists(const char* p) {
  struct stat st {};
  return stat(p, &st) == 0;
}

CS_HANDLE made_up(std::uintptr_t v) { return reinterpret_cast<CS_HANDLE>(v); }

// Waits until thread tid (set by the thread itself) sleeps in a futex
// system call.
void wait_blocked(const std::atomic<pid_t>& tid) {
  while (tid.load() == 0) std::this_thread::yield();
  std::string path = "/proc/self/task/" + std::to_string(tid.load()) + "/syscall";
  for (;;) {
    std::ifstream f(path);
    long nr = -1;
    f >> nr;
    if (nr == SYS_futex) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Event, ManualResetAndStates) {
  CS_HANDLE e = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "EV", 0, CS_EVENT_POSTED), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_wait(e, 0), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_wait(e, 0), CS_RC_OK);  // stays posted
  EXPECT_EQ(cs_eventsem_reset(e), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_wait(e, 0), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_eventsem_wait(e, 20), CS_RC_TIMEOUT);

  CS_HANDLE r = nullptr;
  ASSERT_EQ(cs_eventsem_create(&r, "EV", 1, CS_EVENT_RESET), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_wait(r, 0), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_eventsem_close(r), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_destroy(e), CS_RC_OK);
}

TEST(Event, BadStateRefusedWithoutLogLine) {
  CS_HANDLE e = made_up(77);
  EXPECT_EQ(cs_eventsem_create(&e, "EV", 0, 3), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_eventsem_create(&e, "EV", 0, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(e, made_up(77));
  EXPECT_FALSE(file_exists("csvalx.log"));
}

TEST(Mutex, BadStateLogsEvenWithoutValidation) {
  CS_HANDLE m = nullptr;
  EXPECT_EQ(cs_mutexsem_create(&m, "MX", 0, 3), CS_RC_INVALID_PARAMETER);
  ASSERT_TRUE(file_exists("csvalx.log"));
}

TEST(Event, SecondCreateExistsAndOpenReachesSameObject) {
  CS_HANDLE a = nullptr, b = made_up(5), c = nullptr;
  ASSERT_EQ(cs_eventsem_create(&a, "SAME", 7, CS_EVENT_RESET), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_create(&b, "SAME", 7, CS_EVENT_RESET), CS_RC_ALREADY_EXISTS);
  EXPECT_EQ(b, made_up(5));  // no handle given out
  ASSERT_EQ(cs_eventsem_open(&c, "SAME", 7), CS_RC_OK);
  EXPECT_NE(a, c);
  EXPECT_EQ(cs_eventsem_post(c), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_wait(a, 0), CS_RC_OK);
  // Another kind of object cannot take or open the name.
  CS_HANDLE m = nullptr;
  EXPECT_EQ(cs_mutexsem_create(&m, "SAME", 7, CS_MUTEX_FREE), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_mutexsem_open(&m, "SAME", 7), CS_RC_INVALID_PARAMETER);
  cs_eventsem_close(a);
  cs_eventsem_close(c);
}

TEST(Event, LivesUntilLastHandleCloses) {
  CS_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(cs_eventsem_create(&a, "LIFE", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_open(&b, "LIFE", 0), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_close(a), CS_RC_OK);
  CS_HANDLE c = nullptr;
  EXPECT_EQ(cs_eventsem_open(&c, "LIFE", 0), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_close(b), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_close(c), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_open(&c, "LIFE", 0), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_eventsem_create(&c, "LIFE", 0, CS_EVENT_RESET), CS_RC_OK);
  cs_eventsem_close(c);
}

TEST(Event, PostWakesEveryWaiter) {
  CS_HANDLE e = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "WAKE", 0, CS_EVENT_RESET), CS_RC_OK);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (cs_eventsem_wait(e, -1) == CS_RC_OK) ++woke;
    });
  EXPECT_EQ(cs_eventsem_post(e), CS_RC_OK);
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 4);
  cs_eventsem_close(e);
}

TEST(Event, CloseDuringWaitKeepsTheWaitAlive) {
  CS_HANDLE e = nullptr, other = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "CW", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_open(&other, "CW", 0), CS_RC_OK);
  std::atomic<CS_RC> rc{-1};
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    tid = gettid();
    rc = cs_eventsem_wait(e, 60000);
  });
  // The waiter holds its own use of the object; closing the handle does
  // not pull the memory from under it.
  wait_blocked(tid);
  EXPECT_EQ(cs_eventsem_close(e), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_post(other), CS_RC_OK);
  t.join();
  EXPECT_EQ(rc.load(), CS_RC_OK);
  cs_eventsem_close(other);
}

TEST(Mutex, RecursiveAndOwnedPerThread) {
  CS_HANDLE m = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "REC", 0, CS_MUTEX_OWNED), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_request(m, -1), CS_RC_OK);
  std::thread([&] {
    EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_TIMEOUT);
    EXPECT_EQ(cs_mutexsem_request(m, 30), CS_RC_TIMEOUT);
    EXPECT_EQ(cs_mutexsem_release(m), CS_RC_NOT_OWNER);
  }).join();
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_NOT_OWNER);
  std::thread([&] {
    EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_OK);
    EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  }).join();
  cs_mutexsem_close(m);
}

TEST(Mutex, OwnerThreadEndedGivesOwnerDiedAndOwnership) {
  CS_HANDLE m = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "DIED", 0, CS_MUTEX_FREE), CS_RC_OK);
  std::thread([&] { EXPECT_EQ(cs_mutexsem_request(m, -1), CS_RC_OK); }).join();
  EXPECT_EQ(cs_mutexsem_request(m, 1000), CS_RC_OWNER_DIED);
  std::thread([&] { EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_TIMEOUT); }).join();
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_OK);  // usable again
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  cs_mutexsem_close(m);
}

TEST(Mutex, ClosingAnOwnedMutexLeavesTheLockUsable) {
  CS_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&a, "KEEP", 0, CS_MUTEX_OWNED), CS_RC_OK);
  ASSERT_EQ(cs_mutexsem_open(&b, "KEEP", 0), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_close(a), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_close(b), CS_RC_OK);  // still owned by this thread
  // Another mutex taken and released after that must not fault on the
  // thread's list of held robust mutexes.
  CS_HANDLE c = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&c, "OTHER", 0, CS_MUTEX_OWNED), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(c), CS_RC_OK);
  cs_mutexsem_close(c);
  // The closed one is still there while we own it.
  EXPECT_EQ(cs_mutexsem_open(&b, "KEEP", 0), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(b), CS_RC_OK);
  cs_mutexsem_close(b);
}

TEST(Handles, GarbageStaleAndForeignHandlesAreRefused) {
  CS_HANDLE e = nullptr, m = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "H", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_mutexsem_create(&m, "H", 1, CS_MUTEX_FREE), CS_RC_OK);
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(e);
  const CS_HANDLE bad[] = {nullptr,
                           made_up(1),
                           made_up(0xDEADBEEF),
                           made_up(~0ull),
                           made_up(v + 100),
                           made_up(v ^ (1ull << 30)),
                           made_up(v & 0xFFFF000000000000ull),
                           const_cast<std::uintptr_t*>(&v)};
  for (CS_HANDLE h : bad) {
    EXPECT_EQ(cs_eventsem_post(h), CS_RC_INVALID_PARAMETER) << h;
    EXPECT_EQ(cs_eventsem_reset(h), CS_RC_INVALID_PARAMETER) << h;
    EXPECT_EQ(cs_eventsem_wait(h, 0), CS_RC_INVALID_PARAMETER) << h;
    EXPECT_EQ(cs_eventsem_close(h), CS_RC_INVALID_PARAMETER) << h;
    EXPECT_EQ(cs_mutexsem_request(h, -1), CS_RC_INVALID_PARAMETER) << h;
    EXPECT_EQ(cs_mutexsem_release(h), CS_RC_INVALID_PARAMETER) << h;
    EXPECT_EQ(cs_mutexsem_close(h), CS_RC_INVALID_PARAMETER) << h;
  }
  // Wrong kind: never waits, never acts.
  EXPECT_EQ(cs_mutexsem_request(e, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_mutexsem_close(e), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_eventsem_wait(m, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_eventsem_close(m), CS_RC_INVALID_PARAMETER);
  // Stale: closed once, the value is dead even after the slot is reused.
  EXPECT_EQ(cs_eventsem_close(e), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_close(e), CS_RC_INVALID_PARAMETER);
  CS_HANDLE again = nullptr;
  ASSERT_EQ(cs_eventsem_create(&again, "H", 2, CS_EVENT_RESET), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_post(e), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_eventsem_wait(again, 0), CS_RC_TIMEOUT);
  cs_eventsem_close(again);
  cs_mutexsem_close(m);
}

// Closes racing with posts, resets, waits and multiple waits on other
// threads: every call either acts on the live object or refuses the handle,
// nothing touches the object after its close has ended, and the last close
// removes the object.
TEST(Handles, CloseRacingWithUsesOnOtherThreads) {
  constexpr int kThreads = 4, kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    CS_HANDLE e = nullptr, keep = nullptr;
    ASSERT_EQ(cs_eventsem_create(&e, "RACE", 0, CS_EVENT_RESET), CS_RC_OK);
    ASSERT_EQ(cs_eventsem_open(&keep, "RACE", 0), CS_RC_OK);
    std::atomic<int> started{0}, bad{0};
    std::atomic<bool> closed{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        bool counted = false;
        for (;;) {
          const bool after_close = closed.load();
          CS_RC rc;
          switch (t % 4) {
            case 0:
              rc = cs_eventsem_post(e);
              break;
            case 1:
              rc = cs_eventsem_reset(e);
              break;
            case 2:
              rc = cs_eventsem_wait(e, 0);
              if (rc == CS_RC_TIMEOUT) rc = CS_RC_OK;
              break;
            default: {
              CS_HANDLE hs[2] = {keep, e};
              int32_t idx = -1;
              rc = cs_sem_multiwait(2, hs, &idx, 0);
              if (rc == CS_RC_TIMEOUT) rc = CS_RC_OK;
            }
          }
          if (!counted) {
            counted = true;
            ++started;
          }
          if (rc == CS_RC_INVALID_PARAMETER) return;
          if (rc != CS_RC_OK || after_close) ++bad;  // acted after the close ended
        }
      });
    while (started.load() < kThreads) std::this_thread::yield();
    EXPECT_EQ(cs_eventsem_close(e), CS_RC_OK);
    closed = true;
    for (auto& th : ts) th.join();
    EXPECT_EQ(bad.load(), 0) << "round " << round;
    // The other handle still reaches the object; its close ends it.
    EXPECT_EQ(cs_eventsem_post(keep), CS_RC_OK);
    EXPECT_EQ(cs_eventsem_close(keep), CS_RC_OK);
    CS_HANDLE again = nullptr;
    ASSERT_EQ(cs_eventsem_open(&again, "RACE", 0), CS_RC_NOT_FOUND) << "round " << round;
  }
}

TEST(Names, NullAndOverlongNamesRefusedWithoutValidation) {
  CS_HANDLE h = nullptr;
  const std::string n246(246, 'a'), n247(247, 'a');
  EXPECT_EQ(cs_eventsem_create(&h, nullptr, 0, CS_EVENT_RESET), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_mutexsem_open(&h, nullptr, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_eventsem_create(&h, n247.c_str(), 0, CS_EVENT_RESET), CS_RC_INVALID_PARAMETER);
  ASSERT_EQ(cs_eventsem_create(&h, n246.c_str(), 999999, CS_EVENT_RESET), CS_RC_OK);
  CS_HANDLE o = nullptr;
  EXPECT_EQ(cs_eventsem_open(&o, n246.c_str(), 999999), CS_RC_OK);
  cs_eventsem_close(o);
  cs_eventsem_close(h);
  EXPECT_EQ(cs_eventsem_create(nullptr, "X", 0, CS_EVENT_RESET), CS_RC_INVALID_PARAMETER);
  EXPECT_FALSE(file_exists("csvalx.log"));
}

// ---- multiple wait -------------------------------------------------------

TEST(Multiwait, IndexOfThePostedEvent) {
  CS_HANDLE e[2] = {};
  ASSERT_EQ(cs_eventsem_create(&e[0], "MW", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&e[1], "MW", 1, CS_EVENT_POSTED), CS_RC_OK);
  int32_t idx = 99;
  EXPECT_EQ(cs_sem_multiwait(2, e, &idx, 0), CS_RC_OK);
  EXPECT_EQ(idx, 1);
  cs_eventsem_reset(e[1]);
  EXPECT_EQ(cs_sem_multiwait(2, e, &idx, 30), CS_RC_TIMEOUT);
  EXPECT_EQ(idx, -1);
  // Both posted: the lowest index wins.
  cs_eventsem_post(e[0]);
  cs_eventsem_post(e[1]);
  EXPECT_EQ(cs_sem_multiwait(2, e, &idx, -1), CS_RC_OK);
  EXPECT_EQ(idx, 0);
  // A post from another thread ends a wait for ever.
  cs_eventsem_reset(e[0]);
  cs_eventsem_reset(e[1]);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cs_eventsem_post(e[1]);
  });
  EXPECT_EQ(cs_sem_multiwait(2, e, &idx, -1), CS_RC_OK);
  EXPECT_EQ(idx, 1);
  t.join();
  cs_eventsem_close(e[0]);
  cs_eventsem_close(e[1]);
}

TEST(Multiwait, BadArgumentsWithoutValidation) {
  CS_HANDLE e = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "MB", 0, CS_EVENT_POSTED), CS_RC_OK);
  CS_HANDLE hs[2] = {e, made_up(0xBAD)};
  int32_t idx = 5;
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_sem_multiwait(0, hs, &idx, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_sem_multiwait(1, hs, nullptr, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_sem_multiwait(1, nullptr, &idx, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(idx, 5);
  // More than four works without validation, as the system allows.
  CS_HANDLE five[5] = {e, e, e, e, e};
  EXPECT_EQ(cs_sem_multiwait(5, five, &idx, 0), CS_RC_OK);
  EXPECT_EQ(idx, 0);
  cs_eventsem_close(e);
}

TEST(Multiwait, TakesAMutexWhenItsOwnerReleases) {
  CS_HANDLE m = nullptr, e = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "MM", 0, CS_MUTEX_FREE), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&e, "ME", 0, CS_EVENT_RESET), CS_RC_OK);
  std::atomic<bool> held{false};
  CS_HANDLE go = nullptr;
  ASSERT_EQ(cs_eventsem_create(&go, "GO", 0, CS_EVENT_RESET), CS_RC_OK);
  std::thread owner([&] {
    cs_mutexsem_request(m, -1);
    held = true;
    cs_eventsem_wait(go, -1);
    cs_mutexsem_release(m);
  });
  while (!held) std::this_thread::yield();
  CS_HANDLE hs[2] = {e, m};
  int32_t idx = -7;
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 0), CS_RC_TIMEOUT);
  cs_eventsem_post(go);
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 60000), CS_RC_OK);
  EXPECT_EQ(idx, 1);
  owner.join();
  // Ours now, recursively: another thread cannot take it.
  EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_OK);
  std::thread([&] { EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_TIMEOUT); }).join();
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_NOT_OWNER);
  cs_mutexsem_close(m);
  cs_eventsem_close(e);
  cs_eventsem_close(go);
}

TEST(Multiwait, AbandonedMutexGivesOwnerDied) {
  CS_HANDLE m = nullptr, e = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "AB", 0, CS_MUTEX_FREE), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&e, "AE", 0, CS_EVENT_RESET), CS_RC_OK);
  CS_HANDLE hs[2] = {e, m};
  std::atomic<bool> held{false};
  std::thread t([&] {
    cs_mutexsem_request(m, -1);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });  // ends holding it
  while (!held) std::this_thread::yield();
  int32_t idx = 3;
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 60000), CS_RC_OWNER_DIED);
  EXPECT_EQ(idx, -1);
  t.join();
  std::thread([&] { EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_TIMEOUT); }).join();
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  cs_mutexsem_close(m);
  cs_eventsem_close(e);
}

// Threads taking a mutex by request and by multiple wait must never lose a
// wake-up: a lost one would hang a thread.
TEST(Multiwait, MixedWithRequestsLosesNoWakeUp) {
  CS_HANDLE m = nullptr, never = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "MIX", 0, CS_MUTEX_FREE), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&never, "NEVER", 0, CS_EVENT_RESET), CS_RC_OK);
  constexpr int kRounds = 3000;
  long counter = 0;
  std::atomic<int> failures{0};
  auto requester = [&] {
    for (int i = 0; i < kRounds; ++i) {
      if (cs_mutexsem_request(m, 60000) != CS_RC_OK) ++failures;
      ++counter;
      cs_mutexsem_release(m);
    }
  };
  auto waiter = [&] {
    CS_HANDLE hs[2] = {never, m};
    for (int i = 0; i < kRounds; ++i) {
      int32_t idx = -1;
      if (cs_sem_multiwait(2, hs, &idx, 60000) != CS_RC_OK || idx != 1) ++failures;
      ++counter;
      cs_mutexsem_release(m);
    }
  };
  std::thread a(requester), b(requester), c(waiter), d(waiter);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(counter, 4L * kRounds);
  cs_mutexsem_close(m);
  cs_eventsem_close(never);
}

TEST(Multiwait, ProcessHandleIsSignalledWhenTheProcessEnds) {
  CS_HANDLE e = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "PE", 0, CS_EVENT_RESET), CS_RC_OK);
  vstest::Child child = vstest::Child::fork([] {
    char c;
    while (read(0, &c, 1) < 0) {
    }
    return 0;
  });
  ASSERT_TRUE(child.started()) << child.error();
  const int pidfd = child.pidfd();
  ASSERT_GE(pidfd, 0);
  CS_HANDLE hs[2] = {e, reinterpret_cast<CS_HANDLE>(static_cast<std::intptr_t>(pidfd))};
  int32_t idx = -1;
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 0), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_sem_multiwait(1, hs + 1, &idx, 20), CS_RC_TIMEOUT);
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child.close_stdin();  // the child reads end of file and exits
  });
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 60000), CS_RC_OK);
  EXPECT_EQ(idx, 1);
  ender.join();
  EXPECT_EQ(cs_sem_multiwait(1, hs + 1, &idx, -1), CS_RC_OK);  // pidfd alone
  EXPECT_EQ(idx, 0);
  child.wait();
  EXPECT_EQ(cs_sem_multiwait(1, hs + 1, &idx, -1), CS_RC_OK);  // also after reaping
  // A plain descriptor is no process handle.
  int plain[2];
  ASSERT_EQ(pipe(plain), 0);
  CS_HANDLE fdh = reinterpret_cast<CS_HANDLE>(static_cast<std::intptr_t>(plain[0]));
  EXPECT_EQ(cs_sem_multiwait(1, &fdh, &idx, 0), CS_RC_INVALID_PARAMETER);
  close(plain[0]);
  close(plain[1]);
  cs_eventsem_close(e);
}

// A child that lives until its standard input closes.
vstest::Child reader_child() {
  return vstest::Child::fork([] {
    char c;
    while (read(0, &c, 1) < 0) {
    }
    return 0;
  });
}

CS_HANDLE process_handle(int pidfd) {
  return reinterpret_cast<CS_HANDLE>(static_cast<std::intptr_t>(pidfd));
}

// Threads of this process in state `state` ('S' sleeping, ...).
int tasks_in_state(char state) {
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == state) ++n;
  }
  return n;
}

int task_count() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Four waits on an event and a live process at once sleep without a
// thread each: the process has one watcher for all of them (the second
// round counts, once the watcher and any thread of the runtime are up).
// A thread joined in the first round can still be listed while it exits,
// so the count is a bound: a thread per wait would make it base + 8.
TEST(Multiwait, WaitsOnALiveProcessShareOneWatcher) {
  vstest::Child child = reader_child();
  ASSERT_TRUE(child.started()) << child.error();
  std::array<CS_HANDLE, 4> ev{};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(cs_eventsem_create(&ev[i], "PW", static_cast<uint32_t>(i), CS_EVENT_RESET), CS_RC_OK);
  for (int round = 0; round < 2; ++round) {
    for (CS_HANDLE e : ev) ASSERT_EQ(cs_eventsem_reset(e), CS_RC_OK);
    const int base = task_count();
    const int sleeping_before = tasks_in_state('S');
    std::atomic<int> woken{0};
    std::vector<std::thread> waits;
    for (int i = 0; i < 4; ++i)
      waits.emplace_back([&, i] {
        CS_HANDLE hs[2] = {ev[i], process_handle(child.pidfd())};
        int32_t idx = -1;
        if (cs_sem_multiwait(2, hs, &idx, -1) == CS_RC_OK && idx == 0) ++woken;
      });
    while (tasks_in_state('S') < sleeping_before + 4) std::this_thread::yield();
    if (round == 1) {
      EXPECT_LE(task_count(), base + 4);
    }
    for (CS_HANDLE e : ev) ASSERT_EQ(cs_eventsem_post(e), CS_RC_OK);
    for (auto& t : waits) t.join();
    EXPECT_EQ(woken.load(), 4);
  }
  child.close_stdin();
  EXPECT_EQ(child.wait().code, 0);
  for (CS_HANDLE e : ev) cs_eventsem_close(e);
}

// A process handle that reuses the number of a closed one is watched for
// its own process: the wait ends when the second child ends, the first
// still alive; once a plain descriptor takes the number, it is refused.
TEST(Multiwait, AReusedHandleNumberWatchesItsOwnProcess) {
  CS_HANDLE e = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "PR", 0, CS_EVENT_RESET), CS_RC_OK);
  vstest::Child first = reader_child(), second = reader_child();
  ASSERT_TRUE(first.started() && second.started());
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, first.pid(), 0));
  ASSERT_GE(fd, 0);
  CS_HANDLE hs[2] = {e, process_handle(fd)};
  int32_t idx = -1;
  // A wait that sleeps: the first child's handle is watched.
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 20), CS_RC_TIMEOUT);
  const int other = static_cast<int>(syscall(SYS_pidfd_open, second.pid(), 0));
  ASSERT_GE(other, 0);
  ASSERT_EQ(dup2(other, fd), fd);
  close(other);
  second.close_stdin();
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 60000), CS_RC_OK);
  EXPECT_EQ(idx, 1);
  // The number watched, now a plain descriptor, is no process handle.
  int plain[2];
  ASSERT_EQ(pipe(plain), 0);
  ASSERT_EQ(dup2(plain[0], fd), fd);
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 0), CS_RC_INVALID_PARAMETER);
  close(plain[0]);
  close(plain[1]);
  close(fd);
  first.close_stdin();
  EXPECT_EQ(first.wait().code, 0);
  EXPECT_EQ(second.wait().code, 0);
  cs_eventsem_close(e);
}

// ---- process lock --------------------------------------------------------

TEST(ProcessLock, RecursiveAndExclusive) {
  EXPECT_EQ(cs_critsec_enter(), CS_RC_OK);
  EXPECT_EQ(cs_critsec_enter(), CS_RC_OK);
  std::atomic<bool> entered{false};
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    EXPECT_EQ(cs_critsec_exit(), CS_RC_OK);  // not the owner: changes nothing
    tid = gettid();
    cs_critsec_enter();
    entered = true;
    cs_critsec_exit();
  });
  // The other thread sleeps on the lock until its last level is left.
  wait_blocked(tid);
  EXPECT_FALSE(entered.load());
  EXPECT_EQ(cs_critsec_exit(), CS_RC_OK);  // one level still held
  EXPECT_FALSE(entered.load());
  EXPECT_EQ(cs_critsec_exit(), CS_RC_OK);
  t.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
