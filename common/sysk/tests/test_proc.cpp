// Threads and child processes through real processes (proc_child).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <semaphore>
#include <sstream>
#include <string>

#include "sysk.h"
#include "testenv.h"

namespace {

// An argument block: the program name, a NUL, the arguments, a NUL.
std::string block(const std::string& prog, const std::string& args) {
  std::string b = prog;
  b += '\0';
  b += args;
  b += '\0';
  return b;
}

std::string child() { return vstest::bin("proc_child"); }

using vstest::read_file;

CS_PROCESS start(const std::string& args, CS_RC* rc_out = nullptr) {
  CS_PROCESS rec{};
  std::string b = block(child(), args);
  CS_RC rc = cs_process_create(child().c_str(), b.data(), CS_PROCESS_ASYNC, &rec);
  if (rc_out != nullptr) *rc_out = rc;
  return rec;
}

// ---- threads ----

struct ThreadProbe {
  std::binary_semaphore done{0};
  std::atomic<uint32_t> seen_id{0};
  std::atomic<bool> after_end{false};
  std::atomic<int> nice_lowest{0}, nice_normal{0}, nice_highest{0};
  std::atomic<CS_RC> rc_highest{0};
};

TEST(Thread, BeginGivesTheIdTheThreadSees) {
  ThreadProbe probe;
  uint32_t tid = 0;
  ASSERT_EQ(cs_thread_begin(
                [](void* p) {
                  auto* pr = static_cast<ThreadProbe*>(p);
                  pr->seen_id = cs_thread_id();
                  pr->done.release();
                },
                8192, &probe, &tid),
            CS_RC_OK);
  probe.done.acquire();
  EXPECT_NE(tid, 0u);
  EXPECT_EQ(tid, probe.seen_id.load());
  EXPECT_NE(tid, cs_thread_id());
  uint32_t me = 0;
  EXPECT_EQ(cs_thread_query(&me), CS_RC_OK);
  EXPECT_EQ(me, cs_thread_id());
}

TEST(Thread, SmallStackWithoutValidationStillStarts) {
  // 4096 and 10000 reach the thread starter when validation is off.
  for (uint32_t stack : {4096u, 10000u}) {
    ThreadProbe probe;
    uint32_t tid = 0;
    ASSERT_EQ(cs_thread_begin([](void* p) { static_cast<ThreadProbe*>(p)->done.release(); }, stack,
                              &probe, &tid),
              CS_RC_OK);
    probe.done.acquire();
  }
}

TEST(Thread, EndStopsTheThreadAtOnce) {
  ThreadProbe probe;
  uint32_t tid = 0;
  ASSERT_EQ(cs_thread_begin(
                [](void* p) {
                  auto* pr = static_cast<ThreadProbe*>(p);
                  pr->done.release();
                  cs_thread_end();
                  pr->after_end = true;  // never reached
                },
                65536, &probe, &tid),
            CS_RC_OK);
  probe.done.acquire();
  // The thread is gone once its id has no /proc entry.
  std::string task = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 6000 && access(task.c_str(), F_OK) == 0; ++i) cs_thread_sleep(10);
  EXPECT_NE(access(task.c_str(), F_OK), 0);
  EXPECT_FALSE(probe.after_end.load());
}

TEST(Thread, SchedulingClassesMapToNiceValues) {
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, 0);
  ThreadProbe probe;
  uint32_t tid = 0;
  ASSERT_EQ(cs_thread_begin(
                [](void* p) {
                  auto* pr = static_cast<ThreadProbe*>(p);
                  const id_t me = static_cast<id_t>(cs_thread_id());
                  cs_thread_sched(CS_PRIORITY_LOWEST);
                  pr->nice_lowest = getpriority(PRIO_PROCESS, me);
                  pr->rc_highest = cs_thread_sched(CS_PRIORITY_HIGHEST);
                  pr->nice_highest = getpriority(PRIO_PROCESS, me);
                  cs_thread_sched(CS_PRIORITY_NORMAL);
                  pr->nice_normal = getpriority(PRIO_PROCESS, me);
                  pr->done.release();
                },
                8192, &probe, &tid),
            CS_RC_OK);
  probe.done.acquire();
  EXPECT_EQ(probe.nice_lowest.load(), std::min(base + 10, 19));
  if (probe.rc_highest.load() == CS_RC_OK) {
    EXPECT_EQ(probe.nice_highest.load(), std::max(base - 10, -20));
    EXPECT_EQ(probe.nice_normal.load(), base);
  } else {
    // Without the right to raise priority the refusal is reported.
    EXPECT_EQ(probe.rc_highest.load(), CS_RC_ACCESS_DENIED);
  }
}

TEST(Thread, UnknownSchedulingClassIsLoggedEvenWithoutValidation) {
  ASSERT_EQ(getenv("CS_VALIDATE"), nullptr);
  EXPECT_EQ(cs_thread_sched(0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_thread_sched(4), CS_RC_INVALID_PARAMETER);
  std::string log = read_file("csvalx.log");
  EXPECT_NE(log.find(" - cs_thread_sched: Invalid priority\n"), std::string::npos) << log;
}

TEST(Thread, SleepWaitsAtLeastTheTime) {
  uint32_t t0 = 0, t1 = 0;
  ASSERT_EQ(cs_getsystemtime(&t0), CS_RC_OK);
  EXPECT_EQ(cs_thread_sleep(50), CS_RC_OK);
  ASSERT_EQ(cs_getsystemtime(&t1), CS_RC_OK);
  EXPECT_GE(t1 - t0, 49u);
  EXPECT_EQ(cs_thread_sleep(0), CS_RC_OK);
}

// ---- processes ----

TEST(Process, SynchronousCreateGivesExitCode) {
  struct Case {
    const char* args;
    int32_t exitcode;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"signal 15", 128 + SIGTERM}};
  for (const auto& c : cases) {
    CS_PROCESS rec{};
    std::string b = block(child(), c.args);
    ASSERT_EQ(cs_process_create(child().c_str(), b.data(), CS_PROCESS_SYNC, &rec), CS_RC_OK)
        << c.args;
    EXPECT_EQ(std::string(rec.tag, 4), "CSPR");
    EXPECT_EQ(rec.pid, 0u);
    EXPECT_EQ(rec.exitcode, c.exitcode) << c.args;
    EXPECT_GE(rec.handle, 3);
    EXPECT_EQ(cs_process_close(rec), CS_RC_OK);
  }
}

TEST(Process, WithoutInheritanceOnlyTheStandardHandlesPass) {
  const int fd = fcntl(1, F_DUPFD, 40);  // inheritable
  ASSERT_GE(fd, 40);
  const std::string b = block(child(), "fd " + std::to_string(fd));
  for (uint32_t extra : {0u, CS_PROCESS_NO_INHERIT}) {
    CS_PROCESS rec{};
    ASSERT_EQ(cs_process_create(child().c_str(), b.data(), CS_PROCESS_SYNC | extra, &rec),
              CS_RC_OK);
    EXPECT_EQ(rec.exitcode, extra == 0 ? 0 : 1) << extra;
    cs_process_close(rec);
  }
  // Standard output still reaches the child.
  const std::string one = block(child(), "fd 1");
  CS_PROCESS rec{};
  ASSERT_EQ(
      cs_process_create(child().c_str(), one.data(), CS_PROCESS_SYNC | CS_PROCESS_NO_INHERIT, &rec),
      CS_RC_OK);
  EXPECT_EQ(rec.exitcode, 0);
  cs_process_close(rec);
  ::close(fd);
}

TEST(Process, CommandLineIsFirstBlankSecond) {
  CS_PROCESS rec{};
  std::string b = block("proc_child", "argv args.txt a b \"c d\" e");
  ASSERT_EQ(cs_process_create("proc_child", b.data(), CS_PROCESS_SYNC, &rec), CS_RC_OK);
  EXPECT_EQ(rec.exitcode, 0);
  cs_process_close(rec);
  EXPECT_EQ(read_file("args.txt"), "proc_child\nargv\nargs.txt\na\nb\nc d\ne\n");
}

TEST(Process, ProgramAloneWhenThereIsNoArgumentBlock) {
  CS_PROCESS rec{};
  // Without arguments the helper ends with 2.
  ASSERT_EQ(cs_process_create(child().c_str(), nullptr, CS_PROCESS_SYNC, &rec), CS_RC_OK);
  EXPECT_EQ(rec.exitcode, 2);
  cs_process_close(rec);
}

TEST(Process, ProgramNamesFollowTheModuleRules) {
  // "PROC_CHILD.EXE" finds the program proc_child beside this one.
  for (const char* name : {"PROC_CHILD.EXE", "Proc_Child", "proc_child"}) {
    CS_PROCESS rec{};
    std::string b = block(name, "exit 3");
    ASSERT_EQ(cs_process_create(name, b.data(), CS_PROCESS_SYNC, &rec), CS_RC_OK) << name;
    EXPECT_EQ(rec.exitcode, 3);
    cs_process_close(rec);
  }
  std::string dos = "C:" + child();
  for (char& c : dos)
    if (c == '/') c = '\\';
  CS_PROCESS rec{};
  std::string b = block(dos, "exit 4");
  ASSERT_EQ(cs_process_create(dos.c_str(), b.data(), CS_PROCESS_SYNC, &rec), CS_RC_OK);
  EXPECT_EQ(rec.exitcode, 4);
  cs_process_close(rec);
}

TEST(Process, MissingProgramIsNotFound) {
  CS_PROCESS rec{};
  EXPECT_EQ(cs_process_create("no_such_program_xyz", nullptr, CS_PROCESS_ASYNC, &rec),
            CS_RC_NOT_FOUND);
  std::string b = block("./nowhere/prog", "x");
  EXPECT_EQ(cs_process_create("./nowhere/prog", b.data(), CS_PROCESS_SYNC, &rec), CS_RC_NOT_FOUND);
  EXPECT_EQ(cs_process_create("", nullptr, CS_PROCESS_SYNC, &rec), CS_RC_NOT_FOUND);
}

TEST(Process, AsyncChildRunsUntilItEnds) {
  CS_RC rc;
  CS_PROCESS rec = start("sleep 2000", &rc);
  ASSERT_EQ(rc, CS_RC_OK);
  EXPECT_NE(rec.pid, 0u);
  uint32_t pid = 0, running = 9;
  EXPECT_EQ(cs_process_query(rec, &pid), CS_RC_OK);
  EXPECT_EQ(pid, rec.pid);
  EXPECT_EQ(cs_process_child_query(rec, &running), CS_RC_OK);
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(cs_process_wait(&rec, 60000), CS_RC_OK);
  EXPECT_EQ(cs_process_child_query(rec, &running), CS_RC_OK);
  EXPECT_EQ(running, 0u);
  // The child is its own group leader.
  EXPECT_EQ(cs_process_close(rec), CS_RC_OK);
  // Closed: the handle is no longer valid, so the answer is 0 with result 0.
  running = 9;
  EXPECT_EQ(cs_process_child_query(rec, &running), CS_RC_OK);
  EXPECT_EQ(running, 0u);
  // ...and the ended child has been reaped.
  EXPECT_EQ(waitpid(static_cast<pid_t>(rec.pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, WaitTimesOutThenKillEndsTheChild) {
  CS_RC rc;
  CS_PROCESS rec = start("sleep 600000", &rc);
  ASSERT_EQ(rc, CS_RC_OK);
  EXPECT_EQ(getpgid(static_cast<pid_t>(rec.pid)), static_cast<pid_t>(rec.pid));
  EXPECT_EQ(cs_process_wait(&rec, 0), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_process_wait(&rec, 30), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_process_kill(rec), CS_RC_OK);  // default action of the break: ends
  EXPECT_EQ(cs_process_wait(&rec, 60000), CS_RC_OK);
  uint32_t running = 9;
  EXPECT_EQ(cs_process_child_query(rec, &running), CS_RC_OK);
  EXPECT_EQ(running, 0u);
  EXPECT_EQ(cs_process_close(rec), CS_RC_OK);
}

volatile sig_atomic_t g_own_breaks = 0;

TEST(Process, BreakReachesChildGroupNotTheCaller) {
  // The caller has its own break handler; the child runs in its own group
  // and reports through an inherited pipe.
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) { g_own_breaks = g_own_breaks + 1; };
  sigaction(SIGINT, &sa, &old);

  CS_PIPEPAIR pipe{};
  ASSERT_EQ(cs_pipe_create(&pipe, 0), CS_RC_OK);
  CS_RC rc;
  CS_PROCESS rec = start("break " + std::to_string(pipe.write->handle), &rc);
  ASSERT_EQ(rc, CS_RC_OK);
  ASSERT_EQ(cs_pipe_close(pipe.write), CS_RC_OK);

  char c = 0;
  uint32_t n = 0;
  ASSERT_EQ(cs_pipe_read(pipe.read, &c, 1, &n), CS_RC_OK);
  ASSERT_EQ(c, 'R');
  EXPECT_EQ(cs_process_kill(rec), CS_RC_OK);
  ASSERT_EQ(cs_pipe_read(pipe.read, &c, 1, &n), CS_RC_OK);
  EXPECT_EQ(c, 'B');
  EXPECT_EQ(cs_process_wait(&rec, 60000), CS_RC_OK);
  // Every writer is gone now: the read reports the broken pipe.
  EXPECT_EQ(cs_pipe_read(pipe.read, &c, 1, &n), CS_RC_SYSTEM + 109);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(g_own_breaks, 0);

  siginfo_t si{};
  ASSERT_EQ(waitid(P_PIDFD, static_cast<id_t>(rec.handle), &si, WEXITED | WNOHANG), 0);
  EXPECT_EQ(si.si_code, CLD_EXITED);
  EXPECT_EQ(si.si_status, 42);

  cs_process_close(rec);
  cs_pipe_close(pipe.read);
  sigaction(SIGINT, &old, nullptr);
}

TEST(Process, KillNeverSignalsOwnGroupOrEveryone) {
  // Process ids 0 and 1 would name the caller's group and every process.
  CS_PROCESS rec{};
  std::memcpy(rec.tag, "CSPR", 4);
  for (uint32_t pid : {0u, 1u, 0x80000000u}) {
    rec.pid = pid;
    EXPECT_EQ(cs_process_kill(rec), CS_RC_INVALID_PARAMETER) << pid;
  }
}

TEST(Process, OpenBothFormsAndWaitOnAnyProcess) {
  CS_RC rc;
  CS_PROCESS child_rec = start("sleep 600000", &rc);
  ASSERT_EQ(rc, CS_RC_OK);

  CS_PROCESS opened{};
  opened.pid = child_rec.pid;
  ASSERT_EQ(cs_process_open(&opened), CS_RC_OK);
  EXPECT_EQ(std::string(opened.tag, 4), "CSPR");
  EXPECT_NE(opened.handle, child_rec.handle);

  CS_PROCESS self{};
  ASSERT_EQ(cs_process_open(static_cast<uint32_t>(getpid()), &self), CS_RC_OK);
  EXPECT_EQ(self.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(cs_process_wait(&self, 0), CS_RC_TIMEOUT);
  uint32_t running = 0;
  EXPECT_EQ(cs_process_child_query(self, &running), CS_RC_OK);
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(cs_process_close(self), CS_RC_OK);

  EXPECT_EQ(cs_process_kill(child_rec), CS_RC_OK);
  EXPECT_EQ(cs_process_wait(&opened, 60000), CS_RC_OK);
  EXPECT_EQ(cs_process_close(opened), CS_RC_OK);
  EXPECT_EQ(cs_process_close(child_rec), CS_RC_OK);

  CS_PROCESS none{};
  EXPECT_EQ(cs_process_open(0x7ffffff0u, &none), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_open(nullptr), CS_RC_INVALID_PARAMETER);
}

TEST(Process, MultiwaitSeesTheProcessEnd) {
  CS_HANDLE ev = nullptr;
  ASSERT_EQ(cs_eventsem_create(&ev, "S2PROCWAIT", 0, CS_EVENT_RESET), CS_RC_OK);
  CS_RC rc;
  CS_PROCESS rec = start("sleep 100", &rc);
  ASSERT_EQ(rc, CS_RC_OK);
  CS_HANDLE handles[2] = {ev, reinterpret_cast<CS_HANDLE>(rec.handle)};
  int32_t index = -5;
  EXPECT_EQ(cs_sem_multiwait(2, handles, &index, 60000), CS_RC_OK);
  EXPECT_EQ(index, 1);
  cs_process_close(rec);
  cs_eventsem_close(ev);
}

TEST(Process, ForeignOrStaleHandlesNeverCrash) {
  // A record whose handle is not a process handle: nothing is closed or
  // waited on, and a closed record reads as ended.
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CS_PROCESS rec{};
  std::memcpy(rec.tag, "CSPR", 4);
  rec.pid = static_cast<uint32_t>(getpid());
  rec.handle = fd;
  uint32_t running = 9;
  EXPECT_EQ(cs_process_child_query(rec, &running), CS_RC_OK);
  EXPECT_EQ(running, 0u);
  EXPECT_EQ(cs_process_wait(&rec, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_close(rec), CS_RC_OK);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "a foreign descriptor was closed";
  close(fd);
  rec.handle = -1;
  EXPECT_EQ(cs_process_wait(&rec, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_wait(nullptr, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_query(rec, nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_create(child().c_str(), nullptr, CS_PROCESS_SYNC, nullptr),
            CS_RC_INVALID_PARAMETER);
}

TEST(Process, ClosedRunningChildIsReapedLater) {
  CS_RC rc;
  CS_PROCESS rec = start("sleep 50", &rc);
  ASSERT_EQ(rc, CS_RC_OK);
  CS_PROCESS watch{};
  watch.pid = rec.pid;
  ASSERT_EQ(cs_process_open(&watch), CS_RC_OK);
  EXPECT_EQ(cs_process_close(rec), CS_RC_OK);  // still running
  EXPECT_EQ(cs_process_wait(&watch, 60000), CS_RC_OK);
  // The next create or close reaps it.
  CS_PROCESS other{};
  std::string b = block(child(), "exit 0");
  ASSERT_EQ(cs_process_create(child().c_str(), b.data(), CS_PROCESS_SYNC, &other), CS_RC_OK);
  cs_process_close(other);
  EXPECT_EQ(waitpid(static_cast<pid_t>(rec.pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  cs_process_close(watch);
}

// A child that this process started otherwise, watched by its id: closing
// the watch, whether the child had ended or ended later (swept by the
// next close), leaves its status to the parent's own wait.
TEST(Process, ClosedWatchLeavesAnotherChildsStatusToItsParent) {
  for (const bool ended_first : {true, false}) {
    SCOPED_TRACE(ended_first ? "ended before the close" : "ended after the close");
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(7);
    }
    close(go[0]);
    CS_PROCESS watch{};
    watch.pid = static_cast<uint32_t>(pid);
    ASSERT_EQ(cs_process_open(&watch), CS_RC_OK);
    CS_PROCESS again = watch;
    ASSERT_EQ(cs_process_open(&again), CS_RC_OK);
    if (!ended_first) EXPECT_EQ(cs_process_close(watch), CS_RC_OK);
    close(go[1]);
    EXPECT_EQ(cs_process_wait(&again, 60000), CS_RC_OK);
    if (ended_first) EXPECT_EQ(cs_process_close(watch), CS_RC_OK);
    EXPECT_EQ(cs_process_close(again), CS_RC_OK);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << std::strerror(errno);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
  }
}

}  // namespace
