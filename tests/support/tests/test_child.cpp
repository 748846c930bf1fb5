// The helper-process harness: what reaches a helper, what comes back, and
// that no helper outlives its test or hangs it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child.h"
#include "testenv.h"
#include "vsbase/deadline.h"

namespace {

using std::chrono::milliseconds;

// True once the process `pid` (not a child of ours) has ended.
bool ends(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool gone = poll(&p, 1, 60000) == 1;
  close(fd);
  return gone;
}

// True once the process `pid` runs `command` (its words apart), that is,
// once its exec is done; false at the harness's deadline.
bool runs(pid_t pid, const std::string& command) {
  const vsbase::Deadline end = vsbase::Deadline::after(vstest::kHelperDeadline);
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line == command + " ") return true;
    if (end.expired()) return false;
    usleep(1000);
  }
}

TEST(Child, ArgumentsEnvironmentAndDirectoryReachTheHelper) {
  std::filesystem::create_directory("sub");
  setenv("VS_GONE", "x", 1);
  setenv("VS_KEPT", "kept", 1);
  const vstest::Run r = vstest::run(
      {"sh", "-c", "printf '%s|%s|%s|%s|' \"$1\" \"$VS_A\" \"${VS_GONE-unset}\" \"$VS_KEPT\"; pwd",
       "sh", "a b"},
      vstest::Options().env({"VS_A=set", "VS_GONE"}).dir("sub"));
  unsetenv("VS_GONE");
  unsetenv("VS_KEPT");
  EXPECT_EQ(r.out, "a b|set|unset|kept|" + vstest::work_dir() + "/sub\n");
  EXPECT_EQ(r.exit.code, 0);
  // A relative program path is the test's, whatever the helper's directory.
  std::filesystem::copy_file("/bin/echo", "./myecho");
  EXPECT_EQ(vstest::run({"./myecho", "hi"}, vstest::Options().dir("sub")).out, "hi\n");
}

TEST(Child, ExitCodeOrSignal) {
  struct Case {
    const char* script;
    int code;
    int signal;
    int status;
  } cases[] = {
      {"exit 0", 0, 0, 0},
      {"exit 3", 3, 0, 3},
      {"kill -TERM $$", -1, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", -1, SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    const vstest::Exit e = vstest::run({"sh", "-c", c.script}).exit;
    EXPECT_EQ(e.code, c.code) << c.script;
    EXPECT_EQ(e.signal, c.signal) << c.script;
    EXPECT_EQ(e.status(), c.status) << c.script;
    EXPECT_EQ(e.exited(), c.code >= 0) << c.script;
    EXPECT_FALSE(e.timed_out) << c.script;
  }
}

TEST(Child, StandardErrorStaysSeparateIsMergedOrGoesToAFile) {
  const std::vector<std::string> both = {"sh", "-c", "echo out; echo err >&2"};
  EXPECT_EQ(vstest::run(both, vstest::Options().stderr_to("/dev/null")).out, "out\n");
  EXPECT_EQ(vstest::run(both, vstest::Options().merge_stderr()).out, "out\nerr\n");
  EXPECT_EQ(vstest::run(both, vstest::Options().stderr_to("err.txt")).out, "out\n");
  EXPECT_EQ(vstest::read_file("err.txt"), "err\n");
}

TEST(Child, LinesInAndOut) {
  vstest::Child c({"cat"});
  ASSERT_TRUE(c.started()) << c.error();
  ASSERT_TRUE(c.send("one\ntwo\n"));
  EXPECT_EQ(c.line(), "one");
  EXPECT_EQ(c.line(), "two");
  ASSERT_TRUE(c.send("partial"));
  c.close_stdin();
  EXPECT_EQ(c.line(), "");  // the end comes before a newline
  EXPECT_EQ(c.output(), "partial");
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_EQ(c.wait().code, 0);  // the same answer again
}

TEST(Child, ASilentHelperNeverHangsTheTest) {
  vstest::Child c({"sleep", "1000"});
  ASSERT_TRUE(c.started());
  EXPECT_EQ(c.line(milliseconds(50)), "");
  EXPECT_EQ(c.output(milliseconds(50)), "");
  const vstest::Exit e = c.wait(milliseconds(50));
  EXPECT_TRUE(e.timed_out);
  EXPECT_EQ(e.signal, SIGKILL);
}

TEST(Child, TheWholeGroupEndsWithTheHelper) {
  pid_t left = 0;
  {
    vstest::Child c({"sh", "-c", "sleep 1000 & echo $!; sleep 1000"});
    ASSERT_TRUE(c.started());
    left = std::stoi(c.line());
  }  // the test is done with it
  EXPECT_TRUE(ends(left));

  // A helper that ends leaving a process that holds its output: the rest
  // of the output comes, and the process is gone.
  const vstest::Run r = vstest::run({"sh", "-c", "sleep 1000 & echo $!"});
  EXPECT_EQ(r.exit.code, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(ends(std::stoi(r.out)));
}

TEST(Child, WhatAHelperStartsInAGroupOfItsOwnEndsWithTheTests) {
  // A session of its own, as the product's program start gives a group of
  // its own: the helper's group ends without it. It says its number once it
  // is in its session.
  const vstest::Run r = vstest::run(
      {"sh", "-c", "(setsid sh -c 'echo $$; exec sleep 1000 >/dev/null' &) | head -n 1"});
  EXPECT_EQ(r.exit.code, 0);
  ASSERT_FALSE(r.out.empty());
  const pid_t left = std::stoi(r.out);
  // It says its number before its exec: the command line is the shell's
  // until then.
  ASSERT_TRUE(runs(left, "sleep 1000"));
  const std::vector<std::string> ended = vstest::end_strays();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], std::to_string(left) + " sleep 1000");
  EXPECT_TRUE(ends(left));
  EXPECT_TRUE(vstest::end_strays().empty());
}

TEST(Child, WritingToAHelperThatStoppedReadingIsRefused) {
  vstest::Child c({"true"});
  ASSERT_TRUE(c.started());
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_FALSE(c.send("nobody reads this\n"));  // no SIGPIPE ends the test
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Child, ForkedBody) {
  vstest::Child c = vstest::Child::fork([] {
    char ch;
    const ssize_t n = read(0, &ch, 1);
    if (write(1, "read\n", 5) != 5) return 1;
    return n == 0 ? 7 : 1;
  });
  ASSERT_TRUE(c.started());
  c.close_stdin();
  EXPECT_EQ(c.line(), "read");
  EXPECT_EQ(c.wait().code, 7);
  pollfd p{c.pidfd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);  // the pidfd stays usable after the reap
}

TEST(Child, AProgramThatCannotStart) {
  vstest::Child c({vstest::bin("no_such_helper")});
  EXPECT_FALSE(c.started());
  EXPECT_NE(c.error().find("no_such_helper"), std::string::npos) << c.error();
  EXPECT_EQ(c.line(milliseconds(10)), "");
  EXPECT_FALSE(c.send("x"));
  EXPECT_EQ(c.wait().code, -1);
  const vstest::Run r = vstest::run({"no_such_program_anywhere"});
  EXPECT_EQ(r.exit.code, -1);
  EXPECT_FALSE(r.exit.timed_out);
}

}  // namespace
