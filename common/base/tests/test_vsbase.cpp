// The base mechanisms: descriptor guard, full reads and writes, deadline,
// futex lock and event, path translation, namespace rule, singleton holder
// and the system-call table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "testenv.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"
#include "vsbase/mapguard.h"
#include "vsbase/names.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"
#include "vsbase/process.h"
#include "vsbase/stream.h"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Restores the system-call table when a test ends, passed or not.
struct SyscallTable : ::testing::Test {
  void TearDown() override { vs_syscall_restore(); }
};

// ---- descriptor guard ----------------------------------------------------

TEST(UniqueFd, OwnsClosesAndHandsOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    vsbase::UniqueFd a(raw);
    EXPECT_TRUE(a);
    vsbase::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    vsbase::UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    vsbase::UniqueFd g(kept);
    EXPECT_EQ(g.release(), kept);
    vsbase::UniqueFd h(other);
    errno = ENOSPC;
    h.reset();  // closes, keeps errno
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(is_open(other));
  }
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

// ---- full reads and writes -------------------------------------------------

// Stand-ins for read/write/pread/pwrite: every other call is interrupted,
// the others move one byte.
std::atomic<int> g_calls{0};
bool interrupt_now() { return g_calls.fetch_add(1) % 2 == 0; }
ssize_t trickle_read(int fd, void* b, size_t n) {
  if (interrupt_now()) return errno = EINTR, -1;
  return ::read(fd, b, n < 1 ? n : 1);
}
ssize_t trickle_write(int fd, const void* b, size_t n) {
  if (interrupt_now()) return errno = EINTR, -1;
  return ::write(fd, b, n < 1 ? n : 1);
}
ssize_t trickle_pread(int fd, void* b, size_t n, off_t at) {
  if (interrupt_now()) return errno = EINTR, -1;
  return ::pread(fd, b, n < 1 ? n : 1, at);
}
ssize_t trickle_pwrite(int fd, const void* b, size_t n, off_t at) {
  if (interrupt_now()) return errno = EINTR, -1;
  return ::pwrite(fd, b, n < 1 ? n : 1, at);
}

using FullIo = SyscallTable;

TEST_F(FullIo, CarryOnThroughSignalsAndShortTransfers) {
  ASSERT_EQ(vs_syscall_set("read", reinterpret_cast<vs_syscall_ptr>(trickle_read)), 0);
  ASSERT_EQ(vs_syscall_set("write", reinterpret_cast<vs_syscall_ptr>(trickle_write)), 0);
  ASSERT_EQ(vs_syscall_set("pread", reinterpret_cast<vs_syscall_ptr>(trickle_pread)), 0);
  ASSERT_EQ(vs_syscall_set("pwrite", reinterpret_cast<vs_syscall_ptr>(trickle_pwrite)), 0);
  vsbase::UniqueFd fd(::open("full.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  const std::string text = "0123456789abcdef";
  ASSERT_TRUE(vsbase::write_full(fd.get(), text.data(), text.size()));
  ASSERT_TRUE(vsbase::pwrite_full(fd.get(), "XYZ", 3, 4));
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 16);  // pwrite leaves the offset
  EXPECT_EQ(vstest::read_file("full.bin"), "0123XYZ789abcdef");

  char buf[32] = {};
  EXPECT_EQ(vsbase::pread_full(fd.get(), buf, 6, 2), 6);
  EXPECT_EQ(std::string(buf, 6), "23XYZ7");
  ASSERT_EQ(::lseek(fd.get(), 10, SEEK_SET), 10);
  // A read past the end gives what there is.
  EXPECT_EQ(vsbase::read_full(fd.get(), buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(vsbase::read_full(fd.get(), buf, sizeof buf), 0);
  EXPECT_GT(g_calls.load(), 40);
}

TEST_F(FullIo, FailuresReachTheCaller) {
  vsbase::UniqueFd fd(::open("fail.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_EQ(vs_syscall_fail("write", ENOSPC, 0, 1), 0);
  errno = 0;
  EXPECT_FALSE(vsbase::write_full(fd.get(), "abc", 3));
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_EQ(vs_syscall_fail("pwrite", EIO, 0, 1), 0);
  EXPECT_FALSE(vsbase::pwrite_full(fd.get(), "abc", 3, 0));
  EXPECT_EQ(errno, EIO);
  ASSERT_EQ(vs_syscall_fail("pread", EBADF, 0, 1), 0);
  char b[4];
  EXPECT_EQ(vsbase::pread_full(fd.get(), b, 3, 0), -1);
  EXPECT_EQ(errno, EBADF);
  ASSERT_EQ(vs_syscall_fail("read", EISDIR, 0, 1), 0);
  EXPECT_EQ(vsbase::read_full(fd.get(), b, 3), -1);
  EXPECT_EQ(errno, EISDIR);
  // Plans used up: the calls go through again.
  EXPECT_TRUE(vsbase::write_full(fd.get(), "abc", 3));
  EXPECT_EQ(vstest::read_file("fail.bin"), "abc");
}

// Whole files: the contents beyond one block of reading, replaced and
// added to; every failure of the calls under them reaches the caller.
TEST_F(FullIo, WholeFiles) {
  std::string big(20000, 'x');
  big[8191] = 'a';
  big.back() = 'z';
  ASSERT_TRUE(vsbase::write_file("whole.bin", big, 0600));
  struct stat st {};
  ASSERT_EQ(::stat("whole.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string got = "stale";
  ASSERT_TRUE(vsbase::read_file("whole.bin", got));
  EXPECT_EQ(got, big);
  ASSERT_TRUE(vsbase::write_file("whole.bin", "one\n"));  // shorter: the rest goes
  ASSERT_TRUE(vsbase::append_file("whole.bin", "two\n"));
  ASSERT_TRUE(vsbase::append_file("added.bin", ""));  // created empty
  EXPECT_EQ(vstest::read_file("whole.bin"), "one\ntwo\n");
  EXPECT_TRUE(vsbase::read_file("added.bin", got));
  EXPECT_EQ(got, "");

  struct Case {
    const char* entry;
    int err;
    int which;  // 0 read_file, 1 write_file, 2 append_file
  };
  for (const Case& c :
       {Case{"open", EMFILE, 0}, Case{"read", EIO, 0}, Case{"open", EACCES, 1},
        Case{"write", ENOSPC, 1}, Case{"close", EIO, 1}, Case{"write", EDQUOT, 2}}) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.which));
    ASSERT_EQ(vs_syscall_fail(c.entry, c.err, 0, 1), 0);
    errno = 0;
    const bool ok = c.which == 0   ? vsbase::read_file("whole.bin", got)
                    : c.which == 1 ? vsbase::write_file("whole.bin", "three\n")
                                   : vsbase::append_file("whole.bin", "three\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, c.err);
    vs_syscall_restore();
  }
  errno = 0;
  EXPECT_FALSE(vsbase::read_file("missing.bin", got));
  EXPECT_EQ(errno, ENOENT);
}

// Streams opened through the table: each mode does to the file what fopen's
// does, a refused open or mode reaches the caller, no descriptor is left.
TEST_F(FullIo, StreamsInEachMode) {
  ASSERT_TRUE(vsbase::write_file("stream.txt", "old\n"));
  struct Case {
    const char* mode;
    const char* put;  // written through the stream, null to read it
    const char* after;
  };
  for (const Case& c :
       {Case{"r", nullptr, "old\n"}, Case{"rb", nullptr, "old\n"},
        Case{"a", "more\n", "old\nmore\n"}, Case{"w", "new\n", "new\n"},
        Case{"ab+", "end\n", "new\nend\n"}, Case{"we", "x\n", "x\n"}, Case{"r+", "y", "y\n"}}) {
    SCOPED_TRACE(c.mode);
    const std::string before = vstest::read_file("stream.txt");
    std::FILE* f = vsbase::open_stream("stream.txt", c.mode);
    ASSERT_NE(f, nullptr);
    if (c.put == nullptr) {
      char line[16] = {};
      ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
      EXPECT_EQ(before, line);
      EXPECT_EQ(std::fputs("no", f), EOF);  // read only
    } else {
      EXPECT_GE(std::fputs(c.put, f), 0);
    }
    const bool cloexec = (::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC) != 0;
    EXPECT_EQ(cloexec, std::strchr(c.mode, 'e') != nullptr);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(vstest::read_file("stream.txt"), c.after);
  }
  const mode_t mask = ::umask(022);
  std::FILE* made = vsbase::open_stream("made.txt", "wx", 0660);
  ::umask(mask);
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  struct stat st {};
  ASSERT_EQ(::stat("made.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // less the umask
  errno = 0;
  EXPECT_EQ(vsbase::open_stream("made.txt", "wx"), nullptr);  // exclusive: it is there
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(vsbase::open_stream("missing.txt", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  for (const char* bad : {"", "q", "+r"}) {
    errno = 0;
    EXPECT_EQ(vsbase::open_stream("made.txt", bad), nullptr) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
  ASSERT_EQ(vs_syscall_fail("open", EMFILE, 0, 1), 0);
  errno = 0;
  EXPECT_EQ(vsbase::open_stream("made.txt", "r"), nullptr);
  EXPECT_EQ(errno, EMFILE);
  vs_syscall_restore();
}

// ---- deadline --------------------------------------------------------------

// A fully buffered log: each text is in the file as soon as it is written.
TEST(WriteLocked, TextIsInTheFileAtOnce) {
  std::FILE* f = std::fopen("locked.log", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::setvbuf(f, nullptr, _IOFBF, 1 << 16), 0);
  vsbase::write_locked(f, "line one\n");
  EXPECT_EQ(vstest::read_file("locked.log"), "line one\n");
  vsbase::write_locked(f, "two\n");
  vsbase::write_locked(nullptr, "nowhere\n");
  EXPECT_EQ(vstest::read_file("locked.log"), "line one\ntwo\n");
  std::fclose(f);
}

TEST(Deadline, NeverPassedAndAhead) {
  for (const auto& d : {vsbase::Deadline::never(), vsbase::Deadline::after_ms(-1)}) {
    EXPECT_TRUE(d.is_never());
    EXPECT_FALSE(d.expired());
    EXPECT_EQ(d.ms_left(), -1);
    EXPECT_EQ(d.abs(), nullptr);
  }
  for (const auto& d :
       {vsbase::Deadline::after_ms(0), vsbase::Deadline::after(std::chrono::nanoseconds(-5))}) {
    EXPECT_FALSE(d.is_never());
    EXPECT_TRUE(d.expired());
    EXPECT_EQ(d.ms_left(), 0);
    ASSERT_NE(d.abs(), nullptr);
  }
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const auto d = vsbase::Deadline::after_ms(100000);
  EXPECT_FALSE(d.expired());
  EXPECT_GT(d.ms_left(), 99000);
  EXPECT_LE(d.ms_left(), 100000);
  ASSERT_NE(d.abs(), nullptr);
  EXPECT_GE(d.abs()->tv_sec, before.tv_sec + 100);
  EXPECT_LE(d.abs()->tv_sec, before.tv_sec + 101);
  EXPECT_LT(d.abs()->tv_nsec, 1000000000L);
  // Rounded up: a part of a millisecond left is one millisecond.
  const auto soon = vsbase::Deadline::after(std::chrono::microseconds(1500));
  EXPECT_LE(soon.ms_left(), 2);
  EXPECT_EQ(vsbase::Deadline::after(std::chrono::hours(24 * 365 * 100)).ms_left(), INT_MAX);
}

// ---- futex lock ------------------------------------------------------------

TEST(FutexLock, ExcludesUnderContention) {
  vsbase::FutexLock lock;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard g(lock);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

TEST(FutexLock, WordOfACRecord) {
  struct Rec {
    std::int32_t other;
    std::int32_t word;
  } rec{7, 0};
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        vsbase::futex::lock(rec.word);
        ++counter;
        vsbase::futex::unlock(rec.word);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 4 * 20000);
  EXPECT_EQ(rec.word, 0);
  EXPECT_EQ(rec.other, 7);
}

// Memory shared with a forked child.
template <typename T>
T* shared_page() {
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) T();
}

TEST(FutexLock, SharedBetweenProcesses) {
  struct Page {
    vsbase::SharedFutexLock lock;
    long counter = 0;
  };
  Page* pg = shared_page<Page>();
  ASSERT_NE(pg, nullptr);
  auto work = [pg] {
    for (int i = 0; i < 50000; ++i) {
      std::lock_guard g(pg->lock);
      ++pg->counter;
    }
  };
  vstest::Child other = vstest::Child::fork([&] {
    work();
    return 0;
  });
  ASSERT_TRUE(other.started()) << other.error();
  work();
  EXPECT_EQ(other.wait().status(), 0);
  EXPECT_EQ(pg->counter, 100000);
  ::munmap(pg, 4096);
}

// In a process of its own: the setting is the whole process's. Where the
// kernel gives processes futex tables of their own, the process keeps the
// system's while threads come and go (the kernel sizes a process's own
// table anew as threads start), and its locks still exclude.
TEST(FutexLock, SystemHashStaysWithNewThreads) {
  vstest::Child child = vstest::Child::fork([] {
    if (!vsbase::futex::use_system_hash())
      return ::prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_GET_SLOTS, 0UL, 0UL, 0UL) < 0 ? 0 : 1;
    vsbase::FutexLock lock;
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 64; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          std::lock_guard g(lock);
          ++counter;
        }
      });
    for (auto& t : ts) t.join();
    if (counter != 64 * 2000) return 2;
    return ::prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_GET_SLOTS, 0UL, 0UL, 0UL) == 0 ? 0 : 3;
  });
  ASSERT_TRUE(child.started()) << child.error();
  EXPECT_EQ(child.wait().status(), 0);
}

// ---- guarded access to a file mapping ---------------------------------------

// Two pages of a file mapped shared; the file is cut to `length` bytes.
struct CutMapping {
  vsbase::UniqueFd fd;
  char* map = nullptr;
  explicit CutMapping(const char* name) : fd(::open(name, O_RDWR | O_CREAT | O_TRUNC, 0644)) {
    if (fd && ::ftruncate(fd.get(), 8192) == 0) {
      void* a = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
      map = a == MAP_FAILED ? nullptr : static_cast<char*>(a);
    }
  }
  ~CutMapping() {
    if (map != nullptr) ::munmap(map, 8192);
  }
  static void store(void* at) { *static_cast<volatile char*>(at) = 'x'; }
};

TEST(MappedAccess, APagePastTheFilesEndEndsTheCallNotTheProcess) {
  CutMapping m("MAPCUT.BIN");
  ASSERT_NE(m.map, nullptr);
  struct Case {
    off_t length;
    int at;
    bool whole;
  } cases[] = {{8192, 5000, true}, {4096, 5000, false}, {0, 10, false}, {4096, 10, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(::ftruncate(m.fd.get(), c.length), 0);
    EXPECT_EQ(vsbase::mapped_access(CutMapping::store, m.map + c.at), c.whole)
        << c.length << " " << c.at;
    char got = 0;
    if (c.whole) {
      ASSERT_EQ(::pread(m.fd.get(), &got, 1, c.at), 1);
      EXPECT_EQ(got, 'x');
    }
  }
  // Outside a guarded call the fault still ends the process.
  vstest::Child other = vstest::Child::fork([&] {
    CutMapping::store(m.map + 5000);
    return 0;
  });
  ASSERT_TRUE(other.started()) << other.error();
  EXPECT_NE(other.wait().status(), 0);
}

// ---- futex event -------------------------------------------------------------

// Spins until a waiter has marked the event's word (it is about to sleep
// or asleep).
template <typename Ev>
void await_sleeper(Ev& ev) {
  while ((ev.word().load() & 2u) == 0) std::this_thread::yield();
}

TEST(FutexEvent, PostResetAndTimeOut) {
  vsbase::FutexEvent ev;
  EXPECT_FALSE(ev.posted());
  EXPECT_EQ(ev.wait(vsbase::Deadline::after_ms(0)), ETIMEDOUT);
  EXPECT_EQ(ev.wait(vsbase::Deadline::after_ms(20)), ETIMEDOUT);
  ev.post();
  EXPECT_TRUE(ev.posted());
  EXPECT_EQ(ev.wait(vsbase::Deadline::never()), 0);
  EXPECT_EQ(ev.wait(vsbase::Deadline::after_ms(0)), 0);  // stays posted
  ev.reset();
  EXPECT_FALSE(ev.posted());
  EXPECT_FALSE(ev.arm() == std::nullopt);
  ev.post();
  EXPECT_EQ(ev.arm(), std::nullopt);
  vsbase::FutexEvent initially(true);
  EXPECT_TRUE(initially.posted());
}

TEST(FutexEvent, PostWakesEveryWaiter) {
  vsbase::FutexEvent ev;
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (ev.wait(vsbase::Deadline::never()) == 0) woken.fetch_add(1);
    });
  await_sleeper(ev);
  ev.post();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(FutexEvent, ResetWhileWaitedForKeepsTheSleepers) {
  vsbase::FutexEvent ev;
  std::thread t([&] { EXPECT_EQ(ev.wait(vsbase::Deadline::never()), 0); });
  await_sleeper(ev);
  ev.reset();  // not posted: changes nothing
  ev.post();
  t.join();
}

TEST(FutexEvent, NumberedWaitsIgnoreLatePosts) {
  vsbase::FutexEvent ev;
  ev.begin_wait();
  const std::uint32_t first = ev.current();
  ev.begin_wait();
  const std::uint32_t second = ev.current();
  EXPECT_NE(first, second);
  ev.post(first);  // late: belongs to a wait that ended
  EXPECT_FALSE(ev.posted());
  std::thread t([&] { EXPECT_EQ(ev.wait(vsbase::Deadline::after_ms(60000)), 0); });
  await_sleeper(ev);
  ev.post(second);
  t.join();
  EXPECT_TRUE(ev.posted());
  ev.begin_wait();
  EXPECT_FALSE(ev.posted());
  EXPECT_EQ(ev.current(), second + 1);
}

TEST(FutexEvent, SharedBetweenProcesses) {
  auto* ev = shared_page<vsbase::SharedFutexEvent>();
  ASSERT_NE(ev, nullptr);
  vstest::Child waiter = vstest::Child::fork(
      [ev] { return ev->wait(vsbase::Deadline::after_ms(60000)) == 0 ? 0 : 1; });
  ASSERT_TRUE(waiter.started()) << waiter.error();
  await_sleeper(*ev);
  ev->post();
  EXPECT_EQ(waiter.wait().status(), 0);
  ::munmap(ev, 4096);
}

// ---- another process's end --------------------------------------------------

// Running, then ended but not reaped (a zombie, which signal 0 still
// reaches), then reaped.
TEST(ProcessEnded, RunningZombieAndReaped) {
  vstest::Child other = vstest::Child::fork([] {
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  });
  ASSERT_TRUE(other.started()) << other.error();
  EXPECT_FALSE(vsbase::process_ended(other.pid()));
  other.close_stdin();
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(other.pid()), &info, WEXITED | WNOWAIT) != 0) {
    ASSERT_EQ(errno, EINTR);
  }
  ASSERT_EQ(::kill(other.pid(), 0), 0) << "not a zombie";
  EXPECT_TRUE(vsbase::process_ended(other.pid()));
  const pid_t pid = other.pid();
  EXPECT_EQ(other.wait().status(), 0);
  EXPECT_TRUE(vsbase::process_ended(pid));
  EXPECT_FALSE(vsbase::process_ended(0));
  EXPECT_FALSE(vsbase::process_ended(::getpid()));
}

// ---- path translation --------------------------------------------------------

TEST(NativePath, DriveAndSeparators) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\VS\\DATA\\x.cfg", "/VS/DATA/x.cfg"},
      {"d:rel\\File.TXT", "rel/File.TXT"},
      {"C:", ""},
      {"", ""},
      {"plain", "plain"},
      {"/abs/path", "/abs/path"},
      {"1:\\x", "1:/x"},  // not a drive letter
      {"ab:\\x", "ab:/x"},
      {"\\\\server\\share", "//server/share"},
  };
  for (const auto& c : cases) EXPECT_EQ(vsbase::native_path(c.in), c.out) << c.in;
}

TEST(ExistingPath, TheExactNameElseTheOneThatDiffersOnlyInCase) {
  ::mkdir("case", 0755);
  vstest::write_file("case/usrlogms.ERE", "1");
  vstest::write_file("case/Exact.su", "2");
  vstest::write_file("case/EXACT.SU", "3");
  vstest::write_file("case/b.LOG", "4");
  vstest::write_file("case/B.log", "5");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"case/usrlogms.ere", "case/usrlogms.ERE"},  // another case
      {"case/EXACT.SU", "case/EXACT.SU"},          // exact first
      {"case/exact.su", "case/EXACT.SU"},          // several: first in byte order
      {"case/b.log", "case/B.log"},
      {"case/none.txt", "case/none.txt"},  // nothing matches: as given
      {"nodir/file", "nodir/file"},
  };
  for (const auto& c : cases) EXPECT_EQ(vsbase::existing_path(c.in), c.out) << c.in;
  ASSERT_EQ(::chdir("case"), 0);
  EXPECT_EQ(vsbase::existing_path("USRLOGMS.ERE"), "usrlogms.ERE");
  ASSERT_EQ(::chdir(".."), 0);
}

TEST(NativePath, ProgramDirectory) { EXPECT_EQ(vsbase::program_dir(), vstest::bin_dir()); }

// ---- namespace rule ------------------------------------------------------------

TEST(Namespace, Rule) {
  const std::string dir = "/opt/vs/bin";
  const std::string of_dir = vsbase::namespace_for(nullptr, dir);
  EXPECT_EQ(of_dir, "d" + vsbase::hash128_hex(dir).substr(0, 24));
  EXPECT_EQ(vsbase::namespace_for("", dir), of_dir);
  EXPECT_NE(vsbase::namespace_for(nullptr, "/opt/vs2/bin"), of_dir);
  const std::string max(48, 'a');
  const struct {
    std::string setting;
    bool kept;
  } cases[] = {
      {"abc_1", true}, {"A", true},    {max, true},       {max + "a", false},
      {"a-b", false},  {"a.b", false}, {"a/../b", false}, {"\xc3\xa9t\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    const std::string ns = vsbase::namespace_for(c.setting.c_str(), dir);
    if (c.kept) {
      EXPECT_EQ(ns, c.setting);
    } else {
      EXPECT_EQ(ns, "h" + vsbase::hash128_hex(c.setting).substr(0, 24)) << c.setting;
    }
  }
  // The hash is fixed: processes built apart agree.
  EXPECT_EQ(vsbase::namespace_for("a-b", dir), "he61ab319046448838561bef7");
  EXPECT_NE(vsbase::namespace_for("a-b", dir), vsbase::namespace_for("a_b", dir));
  for (unsigned char c : vsbase::namespace_for("x y/z", dir)) EXPECT_TRUE(vsbase::plain_char(c));
}

TEST(Namespace, OfThisProcess) {
  // The test main sets VS_NAMESPACE to a plain name of its own.
  ASSERT_NE(std::getenv("VS_NAMESPACE"), nullptr);
  EXPECT_EQ(vsbase::install_namespace(), std::getenv("VS_NAMESPACE"));
}

// ---- singleton holder --------------------------------------------------------------

// Writes a byte to the pipe when destroyed.
struct Noisy {
  int fd;
  explicit Noisy(int f) : fd(f) {}
  ~Noisy() { [[maybe_unused]] auto r = ::write(fd, "x", 1); }
};

// In a child that ends through exit(): how many destructors wrote.
int destroyed_at_exit(bool forever) {
  vstest::Child c = vstest::Child::fork([forever] {
    if (forever) {
      static vsbase::Forever<Noisy> n(1);
      (void)*n;
    } else {
      static Noisy n(1);
      (void)n;
    }
    std::exit(0);
    return 0;
  });
  if (!c.started()) return -1;
  c.close_stdin();
  return static_cast<int>(c.output().size());
}

TEST(Forever, NeverDestroyed) {
  EXPECT_EQ(destroyed_at_exit(false), 1);  // a plain static is
  EXPECT_EQ(destroyed_at_exit(true), 0);
  static vsbase::Forever<std::vector<int>> v(3, 7);
  EXPECT_EQ(v->size(), 3u);
  EXPECT_EQ((*v)[2], 7);
}

// ---- system-call table ----------------------------------------------------------------

using Syscalls = SyscallTable;

TEST_F(Syscalls, NamesAndEntries) {
  std::vector<std::string> names;
  for (const char* n = vs_syscall_next(nullptr); n != nullptr; n = vs_syscall_next(n))
    names.push_back(n);
  const std::vector<std::string> want = {
      "open",  "openat",     "read",       "write",     "pread",  "pwrite",   "ftruncate", "fsync",
      "link",  "linkat",     "rename",     "renameat2", "unlink", "close",    "stat",      "lstat",
      "fstat", "statvfs",    "access",     "chmod",     "fchmod", "futimens", "mkdir",     "socket",
      "bind",  "listen",     "accept4",    "connect",   "send",   "recv",     "sendmsg",   "lseek",
      "poll",  "getsockopt", "setsockopt", "shutdown"};
  EXPECT_EQ(names, want);
  for (const auto& n : names) EXPECT_NE(vs_syscall_get(n.c_str()), nullptr) << n;
  EXPECT_EQ(vs_syscall_get("fork"), nullptr);
  EXPECT_EQ(vs_syscall_set("fork", nullptr), -1);
  EXPECT_EQ(vs_syscall_fail("nope", EIO, 0, 1), -1);
  EXPECT_EQ(vs_syscall_fail("open", 0, 0, 1), -1);
  EXPECT_EQ(vs_syscall_next("nope"), nullptr);
}

int g_unlinks = 0;
int counting_unlink(const char*) {
  ++g_unlinks;
  return 0;
}

TEST_F(Syscalls, ReplaceAndRestore) {
  const vs_syscall_ptr system = vs_syscall_get("unlink");
  vstest::write_file("kept", "k");
  ASSERT_EQ(vs_syscall_set("unlink", reinterpret_cast<vs_syscall_ptr>(counting_unlink)), 0);
  EXPECT_EQ(vs_syscall_get("unlink"), reinterpret_cast<vs_syscall_ptr>(counting_unlink));
  EXPECT_EQ(vsbase::os::unlink("kept"), 0);
  EXPECT_EQ(g_unlinks, 1);
  EXPECT_EQ(::access("kept", F_OK), 0);
  ASSERT_EQ(vs_syscall_set("unlink", nullptr), 0);
  EXPECT_EQ(vs_syscall_get("unlink"), system);
  EXPECT_EQ(vsbase::os::unlink("kept"), 0);
  EXPECT_NE(::access("kept", F_OK), 0);
}

TEST_F(Syscalls, PlannedFailures) {
  vsbase::UniqueFd fd(vsbase::os::open("t.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  // Two calls through, then two failures, then through again.
  ASSERT_EQ(vs_syscall_fail("ftruncate", ENOSPC, 2, 2), 0);
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    errno = 0;
    seen.push_back(vsbase::os::ftruncate(fd.get(), 100 + i) == 0 ? 0 : errno);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 0, ENOSPC, ENOSPC, 0}));
  EXPECT_EQ(vs_syscall_failed("ftruncate"), 2);
  EXPECT_EQ(vs_syscall_failed("fsync"), 0);

  // Until restored.
  ASSERT_EQ(vs_syscall_fail("linkat", EMLINK, 0, -1), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vsbase::os::linkat(AT_FDCWD, "t.bin", AT_FDCWD, "t2.bin", 0), -1);
    EXPECT_EQ(errno, EMLINK);
  }
  EXPECT_NE(::access("t2.bin", F_OK), 0);
  // Other entries are not touched by a plan.
  EXPECT_EQ(vsbase::os::rename("t.bin", "t3.bin"), 0);
  EXPECT_EQ(vsbase::os::fsync(fd.get()), 0);
  vs_syscall_restore();
  EXPECT_EQ(vs_syscall_failed("linkat"), 0);
  EXPECT_EQ(vsbase::os::linkat(AT_FDCWD, "t3.bin", AT_FDCWD, "t2.bin", 0), 0);
  EXPECT_EQ(vsbase::os::renameat2(AT_FDCWD, "t2.bin", AT_FDCWD, "t3.bin", RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EEXIST);
  vsbase::UniqueFd dir(vsbase::os::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  vsbase::UniqueFd again(vsbase::os::openat(dir.get(), "t2.bin", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(again);
  EXPECT_EQ(vsbase::os::link("t2.bin", "t4.bin"), 0);
}

// The errno each of `n` unlinks of a missing file gives.
std::vector<int> unlink_errors(int n) {
  std::vector<int> seen;
  for (int i = 0; i < n; ++i) seen.push_back(vsbase::os::unlink("missing") == 0 ? 0 : errno);
  return seen;
}

TEST_F(Syscalls, PlansInText) {
  ASSERT_EQ(vs_syscall_plan("unlink:EMFILE:1:2,fsync:5"), 0);
  EXPECT_EQ(unlink_errors(4), (std::vector<int>{ENOENT, EMFILE, EMFILE, ENOENT}));
  EXPECT_EQ(vsbase::os::fsync(-1), -1);
  EXPECT_EQ(errno, EIO);  // by number; count 1 unless given
  EXPECT_EQ(vsbase::os::fsync(-1), -1);
  EXPECT_EQ(errno, EBADF);
  vs_syscall_restore();
  ASSERT_EQ(vs_syscall_plan("unlink:EACCES:0:-1"), 0);
  EXPECT_EQ(unlink_errors(3), (std::vector<int>{EACCES, EACCES, EACCES}));
  vs_syscall_restore();
  // A malformed text plans nothing, not even its good plans.
  for (const char* bad : {"nope:EIO", "unlink:ENOTANERRNO", "unlink", "unlink:0", "unlink:EIO:x",
                          "unlink:EIO:0:1:9", "fsync:EIO,unlink"}) {
    EXPECT_EQ(vs_syscall_plan(bad), -1) << bad;
    EXPECT_EQ(unlink_errors(1), std::vector<int>{ENOENT}) << bad;
  }
  EXPECT_EQ(vs_syscall_plan(nullptr), -1);
}

}  // namespace
