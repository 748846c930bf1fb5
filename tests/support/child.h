// Helper processes of tests: started with arguments and environment, with
// pipes on their standard input and output, read line by line against a
// deadline, and ended (with their whole process group) when the test is
// done with them, however the test ends.
//
//   vstest::Child c({vstest::bin("sysk_child"), "eopen", "XP", "0"},
//                   vstest::Options().env({"CS_TRACE=1"}));
//   EXPECT_EQ(c.line(), "eopen 0");
//   c.send("go\n");
//   EXPECT_EQ(c.wait().code, 0);
//
//   vstest::Run r = vstest::run({vstest::bin("msgc"), "in.txt", "OUT.MFL"});
//   EXPECT_EQ(r.exit.code, 0) << r.out;
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vsbase/fd.h"

namespace vsbase {
class Deadline;
}

namespace vstest {

// The longest a test waits for a helper: past it the helper counts as hung
// (and is killed), so a test never hangs on one.
inline constexpr std::chrono::milliseconds kHelperDeadline{120000};

// How a helper ended.
struct Exit {
  int code = -1;           // its exit status; -1 when it did not exit
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // still running at the deadline (then killed)

  bool exited() const { return code >= 0; }
  // The shell's form: the exit status, or 128 + signal.
  int status() const { return signal != 0 ? 128 + signal : code; }
};

// How a helper is started: vstest::Options().env({"A=1"}).dir("sub").
class Options {
 public:
  // "NAME=value" set in the helper's environment (the test's own, which
  // holds the test's namespace), "NAME" taken out of it.
  Options& env(std::vector<std::string> changes) {
    env_.insert(env_.end(), changes.begin(), changes.end());
    return *this;
  }
  // Working directory of the helper (the test's by default).
  Options& dir(std::string path) {
    dir_ = std::move(path);
    return *this;
  }
  // Standard error (the test's own by default) into the output pipe.
  Options& merge_stderr() {
    merge_stderr_ = true;
    return *this;
  }
  // Standard error into a file, created anew ("/dev/null" drops it).
  Options& stderr_to(std::string path) {
    stderr_file_ = std::move(path);
    return *this;
  }

 private:
  friend class Child;
  std::vector<std::string> env_;
  std::string dir_;
  bool merge_stderr_ = false;
  std::string stderr_file_;
};

class Child {
 public:
  // argv[0] is the program: a path (vstest::bin(name) for a built one), or
  // a name looked up in PATH. The helper runs in a process group of its own.
  explicit Child(std::vector<std::string> argv, Options options = {});
  // A copy of this process running `body` (its result is the exit code);
  // its standard input and output are the pipes. The copy has only the
  // calling thread: a lock another thread held at the fork stays held in
  // it for ever (under AddressSanitizer, which takes none over a fork, the
  // allocator's), so a body that allocates, in a process whose other
  // threads allocate, belongs in a helper program.
  static Child fork(const std::function<int()>& body);
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Why it did not start.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  // The helper's pidfd (readable once it ended, also after it is reaped),
  // valid while this object lives.
  int pidfd() const { return pidfd_.get(); }

  // Next line of its output, without the newline; "" at the end of the
  // output or at the deadline. Once the helper has ended, what is left of
  // its process group is killed, so nothing holds its output open.
  std::string line(std::chrono::milliseconds deadline = kHelperDeadline);
  // The rest of its output, up to its end or the deadline.
  std::string output(std::chrono::milliseconds deadline = kHelperDeadline);
  // Writes to its standard input; false when it no longer reads.
  bool send(std::string_view text);
  void close_stdin();

  // Sends a signal to its process group.
  void kill(int sig);
  // Waits for it to end (killing it at the deadline) and reaps it; what is
  // left of its process group is killed. Later calls give the same answer.
  Exit wait(std::chrono::milliseconds deadline = kHelperDeadline);

 private:
  Child() = default;
  bool fill(const vsbase::Deadline& end);
  void reap(int sig_first);

  pid_t pid_ = -1;
  vsbase::UniqueFd pidfd_;
  vsbase::UniqueFd to_;
  vsbase::UniqueFd from_;
  bool eof_ = false;
  bool ended_ = false;  // its end seen while reading
  bool reaped_ = false;
  Exit exit_;
  std::string buf_;
  std::string error_;
};

// What a helper run to its end gave.
struct Run {
  Exit exit;
  std::string out;  // its standard output (and error, when merged)
};

// Starts a helper, closes its input, collects its output and waits for it.
Run run(std::vector<std::string> argv, Options options = {},
        std::chrono::milliseconds deadline = kHelperDeadline);

// A program that a helper starts in a process group of its own (as the
// product starts programs) is not ended with the helper's group. With the
// test program as the reaper of its helpers' orphans (adopt_strays, from
// the test main), such a program becomes a child of the test once its
// starter ends; end_strays ends and reaps every child the test still has
// and gives the command lines of those that were still running.
void adopt_strays();
std::vector<std::string> end_strays();

}  // namespace vstest
