// Named objects shared between real processes: the helper program
// sysk_child opens, attaches, writes, posts and ends (or crashes) while
// this test process watches.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "internal.h"
#include "sem_objects.h"
#include "sysk.h"
#include "sysk_pevent.h"
#include "test_sem_child.h"

namespace {

// Objects of this test's namespace in /dev/shm.
int objects_here() {
  std::string prefix = "vs." + sysk::name_space() + ".";
  int n = 0;
  DIR* d = opendir("/dev/shm");
  while (dirent* e = d != nullptr ? readdir(d) : nullptr)
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

int exit_code(const vstest::Exit& e) { return e.code; }

TEST(CrossProcess, HolderEndsHoldingTheMutex) {
  CS_HANDLE m = nullptr, ev = nullptr, other = nullptr;
  void* mem = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "ACC", 0, CS_MUTEX_FREE), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&ev, "ACC_EV", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&other, "ACC_OTHER", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_shmem_create(&mem, "ACC_SHM", 0, 4096), CS_RC_OK);

  SyskChild b({"mopen", "ACC", "0", "eopen", "ACC_EV", "0", "sattach", "ACC_SHM", "0", "mreq", "-1",
               "swrite", "written by B", "epost", "exit", "0"});
  ASSERT_TRUE(b.started());
  CS_HANDLE hs[2] = {other, ev};
  int32_t idx = -1;
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 60000), CS_RC_OK);
  EXPECT_EQ(idx, 1);
  EXPECT_STREQ(static_cast<char*>(mem), "written by B");
  EXPECT_EQ(exit_code(b.wait()), 0);

  // B ended holding the mutex: the next request gets it, abandoned.
  EXPECT_EQ(cs_mutexsem_request(m, 60000), CS_RC_OWNER_DIED);
  std::thread([&] { EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_TIMEOUT); }).join();
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);

  // Every view gone: the block is gone.
  EXPECT_EQ(cs_shmem_detach(mem), CS_RC_OK);
  void* again = nullptr;
  EXPECT_EQ(cs_shmem_attach(&again, "ACC_SHM", 0), CS_RC_NOT_FOUND);
  cs_mutexsem_close(m);
  cs_eventsem_close(ev);
  cs_eventsem_close(other);
  EXPECT_EQ(objects_here(), 0);
}

TEST(CrossProcess, MultiwaitTakesAMutexAbandonedByAnotherProcess) {
  CS_HANDLE m = nullptr, ev = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "ABM", 0, CS_MUTEX_FREE), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_create(&ev, "ABM_EV", 0, CS_EVENT_RESET), CS_RC_OK);
  SyskChild b({"mopen", "ABM", "0", "mreq", "-1", "sync", "exit", "0"});
  EXPECT_EQ(b.line(), "mopen 0");
  EXPECT_EQ(b.line(), "mreq 0");
  EXPECT_EQ(b.line(), "ready");
  CS_HANDLE hs[2] = {ev, m};
  int32_t idx = 9;
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 0), CS_RC_TIMEOUT);
  b.go();  // B ends holding it while we wait
  EXPECT_EQ(cs_sem_multiwait(2, hs, &idx, 60000), CS_RC_OWNER_DIED);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(m), CS_RC_NOT_OWNER);
  cs_mutexsem_close(m);
  cs_eventsem_close(ev);
}

TEST(CrossProcess, PostWakesAWaiterInAnotherProcess) {
  CS_HANDLE ev = nullptr;
  ASSERT_EQ(cs_eventsem_create(&ev, "XP", 0, CS_EVENT_RESET), CS_RC_OK);
  SyskChild b({"eopen", "XP", "0", "ewait", "0", "sync", "ewait", "-1", "ereset"});
  EXPECT_EQ(b.line(), "eopen 0");
  EXPECT_EQ(b.line(), "ewait 1500");
  EXPECT_EQ(b.line(), "ready");
  b.go();
  EXPECT_EQ(cs_eventsem_post(ev), CS_RC_OK);
  EXPECT_EQ(b.line(), "ewait 0");
  EXPECT_EQ(b.line(), "ereset 0");
  EXPECT_EQ(exit_code(b.wait()), 0);
  EXPECT_EQ(cs_eventsem_wait(ev, 0), CS_RC_TIMEOUT);  // B's reset reached us
  cs_eventsem_close(ev);
}

TEST(CrossProcess, SecondCreateExistsAndLeavesTheFirstViewUntouched) {
  void* mem = nullptr;
  ASSERT_EQ(cs_shmem_create(&mem, "ONCE", 3, 512), CS_RC_OK);
  std::memset(mem, 0x5A, 512);
  SyskChild b({"screate", "ONCE", "3", "512", "mcreate", "ONCE", "3", "2", "sattach", "ONCE", "3",
               "swrite", "B"});
  EXPECT_EQ(b.line(), "screate 1200");
  EXPECT_EQ(b.line(), "mcreate 1000");  // the name is shared memory's
  EXPECT_EQ(b.line(), "sattach 0");
  EXPECT_EQ(b.line(), "swrite 0");
  EXPECT_EQ(exit_code(b.wait()), 0);
  const unsigned char* p = static_cast<const unsigned char*>(mem);
  EXPECT_EQ(p[0], 'B');
  EXPECT_EQ(p[1], 0);
  for (int i = 2; i < 512; ++i) ASSERT_EQ(p[i], 0x5A) << i;
  cs_shmem_destroy(mem);
}

TEST(CrossProcess, AttachAfterEveryViewIsGoneIsNotFound) {
  SyskChild b({"screate", "GONE", "0", "100", "swrite", "kept", "sync", "sdetach"});
  EXPECT_EQ(b.line(), "screate 0");
  EXPECT_EQ(b.line(), "swrite 0");
  EXPECT_EQ(b.line(), "ready");
  void* mem = nullptr;
  ASSERT_EQ(cs_shmem_attach(&mem, "GONE", 0), CS_RC_OK);
  EXPECT_STREQ(static_cast<char*>(mem), "kept");
  b.go();
  EXPECT_EQ(b.line(), "sdetach 0");
  EXPECT_EQ(exit_code(b.wait()), 0);
  EXPECT_STREQ(static_cast<char*>(mem), "kept");  // our view keeps it
  EXPECT_EQ(cs_shmem_detach(mem), CS_RC_OK);
  EXPECT_EQ(cs_shmem_attach(&mem, "GONE", 0), CS_RC_NOT_FOUND);
  EXPECT_EQ(objects_here(), 0);
}

TEST(CrossProcess, ObjectsOfACrashedProcessAreReclaimed) {
  SyskChild b({"screate", "CRASH", "0", "64", "mcreate", "CRASH", "1", "1", "ecreate", "CRASH", "2",
               "2", "kill"});
  EXPECT_EQ(b.line(), "screate 0");
  EXPECT_EQ(b.line(), "mcreate 0");
  EXPECT_EQ(b.line(), "ecreate 0");
  b.wait();
  // The sweep removes the dead objects, and nothing that is not one.
  const std::string foreign = "/dev/shm/vs." + sysk::name_space() + ".notours";
  {
    std::ofstream f(foreign);
    f << std::string(8192, '\0');
  }
  // Other test processes sweep too (every namespace of the user), so the
  // dead objects may already be gone; after our sweep they surely are.
  const int before = objects_here();
  EXPECT_GE(before, 1);
  EXPECT_LE(before, 4);
  sysk::obj::sweep();
  EXPECT_EQ(objects_here(), 1);
  EXPECT_EQ(unlink(foreign.c_str()), 0);
  void* mem = nullptr;
  CS_HANDLE h = nullptr;
  EXPECT_EQ(cs_shmem_attach(&mem, "CRASH", 0), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_mutexsem_open(&h, "CRASH", 1), CS_RC_NOT_FOUND);
  ASSERT_EQ(cs_eventsem_create(&h, "CRASH", 2, CS_EVENT_RESET), CS_RC_OK);  // not posted: new
  EXPECT_EQ(cs_eventsem_wait(h, 0), CS_RC_TIMEOUT);
  cs_eventsem_close(h);
  EXPECT_EQ(objects_here(), 0);
}

// The names of a killed process of several threads are free as soon as it
// has been reaped: a start right after a kill (a node's, say) creates them
// anew. Such a process's memory can be torn down a moment after it was
// reaped, so its mappings must not hold its names.
TEST(CrossProcess, AKilledProcessOfManyThreadsLeavesItsNamesFreeOnceReaped) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SyskChild b({"screate", "REAPED", "0", "64", "mcreate", "REAPED", "1", "2", "ecreate", "REAPED",
                 "2", "2", "threads", "8", "sync", "kill"});
    EXPECT_EQ(b.line(), "screate 0");
    EXPECT_EQ(b.line(), "mcreate 0");
    EXPECT_EQ(b.line(), "ecreate 0");
    EXPECT_EQ(b.line(), "threads 0");
    EXPECT_EQ(b.line(), "ready");
    b.go();
    EXPECT_EQ(b.wait().signal, SIGKILL);
    void* mem = nullptr;
    CS_HANDLE m = nullptr, ev = nullptr;
    ASSERT_EQ(cs_shmem_create(&mem, "REAPED", 0, 64), CS_RC_OK);
    ASSERT_EQ(cs_mutexsem_create(&m, "REAPED", 1, CS_MUTEX_FREE), CS_RC_OK);
    ASSERT_EQ(cs_eventsem_create(&ev, "REAPED", 2, CS_EVENT_RESET), CS_RC_OK);
    EXPECT_EQ(cs_shmem_detach(mem), CS_RC_OK);
    EXPECT_EQ(cs_mutexsem_close(m), CS_RC_OK);
    EXPECT_EQ(cs_eventsem_close(ev), CS_RC_OK);
    EXPECT_EQ(objects_here(), 0);
  }
}

// A process that ends through exit leaves no name that only it held, of any
// kind; one that ends through _exit does after cs_objects_withdraw. Names
// another process holds stay. A killed process's names, pollable events
// among them, go with the next cs_objects_sweep.
TEST(CrossProcess, AnEndedProcessLeavesNoNameOfItsOwn) {
  CS_HANDLE shared = nullptr;
  ASSERT_EQ(cs_eventsem_create(&shared, "KEPT", 0, CS_EVENT_RESET), CS_RC_OK);
  CS_PEVENT kept = 0;
  ASSERT_EQ(cs_pevent_create(&kept, "KEPTP"), CS_RC_OK);
  const std::vector<std::string> make = {"eopen",   "KEPT", "0", "popen",   "KEPTP",
                                         "screate", "OWN",  "0", "64",      "mcreate",
                                         "OWN",     "1",    "2", "pcreate", "OWNP"};
  struct Case {
    const char* what;
    std::vector<std::string> end;
    int status;
    bool withdrawn;  // its own names went with it
  };
  const Case cases[] = {
      {"exit", {}, 0, true},
      {"withdraw, then _exit", {"withdraw", "exit", "5"}, 5, true},
      {"_exit alone", {"exit", "5"}, 5, false},
      {"SIGKILL", {"kill"}, 128 + SIGKILL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = make;
    args.insert(args.end(), c.end.begin(), c.end.end());
    SyskChild b(args);
    for (const char* op : {"eopen 0", "popen 0", "screate 0", "mcreate 0", "pcreate 0"})
      EXPECT_EQ(b.line(), op);
    EXPECT_EQ(b.wait().status(), c.status);
    // (Other test processes sweep too: dead names may be gone already.)
    if (c.withdrawn) {
      EXPECT_EQ(objects_here(), 2);
    }
    // The dead names go, the live ones stay.
    cs_objects_sweep();
    EXPECT_EQ(objects_here(), 2);
  }
  EXPECT_EQ(cs_eventsem_close(shared), CS_RC_OK);
  EXPECT_EQ(cs_pevent_close(kept), CS_RC_OK);
  EXPECT_EQ(objects_here(), 0);
}

// The stamp of the last sweep lets one process in a while sweep: the one
// that makes the stamp or finds it old (or from a later clock) sweeps and
// stamps its time; a recent stamp or one that another holds means none.
TEST(SweepStamp, OneSweepInTheIntervalWhoeverAsks) {
  const std::string stamp = "swept.stamp";
  const time_t t0 = 1'000'000'000;
  auto mtime = [&] {
    struct stat st {};
    return ::stat(stamp.c_str(), &st) == 0 ? st.st_mtime : time_t{-1};
  };
  auto stamp_at = [&](time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
  };
  ASSERT_TRUE(sysk::obj::sweep_due(stamp, t0));  // no stamp yet
  EXPECT_NE(mtime(), -1);
  stamp_at(t0);
  struct Case {
    time_t last, now;
    bool due;
  };
  const Case cases[] = {
      {t0, t0, false},
      {t0, t0 + sysk::obj::kSweepEvery - 1, false},
      {t0, t0 + sysk::obj::kSweepEvery, true},
      {t0 + 100, t0, true},  // the clock went back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.now - c.last) + " s after the last sweep");
    stamp_at(c.last);
    EXPECT_EQ(sysk::obj::sweep_due(stamp, c.now), c.due);
    EXPECT_EQ(mtime(), c.due ? c.now : c.last);
  }
  // Another caller holds the stamp: it decides.
  stamp_at(t0);
  const int held = ::open(stamp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_FALSE(sysk::obj::sweep_due(stamp, t0 + 100));
  ::close(held);
  EXPECT_TRUE(sysk::obj::sweep_due(stamp, t0 + 100));
  // A stamp that is no file of this user's means a sweep each time.
  ASSERT_EQ(::unlink(stamp.c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", stamp.c_str()), 0);
  EXPECT_TRUE(sysk::obj::sweep_due(stamp, t0));
  EXPECT_TRUE(sysk::obj::sweep_due(stamp, t0));
}

TEST(CrossProcess, WithdrawnNamesAreOnlyThoseNoOtherProcessHolds) {
  CS_HANDLE shared = nullptr;
  ASSERT_EQ(cs_eventsem_create(&shared, "HELD", 0, CS_EVENT_RESET), CS_RC_OK);
  SyskChild b({"eopen", "HELD", "0", "screate", "OWN", "0", "64", "mcreate", "OWN", "1", "2",
               "withdraw", "swrite", "still", "sync", "exit", "16"});
  EXPECT_EQ(b.line(), "eopen 0");
  EXPECT_EQ(b.line(), "screate 0");
  EXPECT_EQ(b.line(), "mcreate 0");
  EXPECT_EQ(b.line(), "withdraw 2");
  EXPECT_EQ(b.line(), "swrite 0");  // its own view still works
  EXPECT_EQ(b.line(), "ready");
  // While it runs: its own objects have no names any more, ours has.
  void* mem = nullptr;
  CS_HANDLE h = nullptr;
  EXPECT_EQ(cs_shmem_attach(&mem, "OWN", 0), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_mutexsem_open(&h, "OWN", 1), CS_RC_NOT_FOUND);
  EXPECT_EQ(objects_here(), 1);
  b.go();
  EXPECT_EQ(exit_code(b.wait()), 16);
  EXPECT_EQ(objects_here(), 1);
  ASSERT_EQ(cs_eventsem_open(&h, "HELD", 0), CS_RC_OK);
  cs_eventsem_close(h);
  cs_eventsem_close(shared);
  EXPECT_EQ(objects_here(), 0);
}

TEST(CrossProcess, NamespacesDoNotMeet) {
  const std::string other = "VS_NAMESPACE=" + sysk::name_space() + "x";
  SyskChild b(
      {"screate", "NS", "0", "64", "swrite", "theirs", "mcreate", "NS", "1", "1", "sync", "sread"},
      {other});
  EXPECT_EQ(b.line(), "screate 0");
  EXPECT_EQ(b.line(), "swrite 0");
  EXPECT_EQ(b.line(), "mcreate 0");
  EXPECT_EQ(b.line(), "ready");
  void* mem = nullptr;
  ASSERT_EQ(cs_shmem_create(&mem, "NS", 0, 64), CS_RC_OK);
  std::strcpy(static_cast<char*>(mem), "ours");
  CS_HANDLE m = nullptr;
  ASSERT_EQ(cs_mutexsem_create(&m, "NS", 1, CS_MUTEX_FREE), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_request(m, 0), CS_RC_OK);  // theirs is held, ours is free
  b.go();
  EXPECT_EQ(b.line(), "sread theirs");
  EXPECT_EQ(exit_code(b.wait()), 0);
  EXPECT_STREQ(static_cast<char*>(mem), "ours");
  cs_mutexsem_release(m);
  cs_mutexsem_close(m);
  cs_shmem_detach(mem);
}

}  // namespace
