#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "vsbase/deadline.h"

extern char** environ;

namespace vstest {
namespace {

using vsbase::Deadline;
using vsbase::UniqueFd;

// The test's environment with the changes of `changes` ("NAME=value" set,
// "NAME" taken out).
std::vector<std::string> environment(const std::vector<std::string>& changes) {
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const auto& c : changes) changed = changed || name_of(c) == name_of(entry);
    if (!changed) env.push_back(entry);
  }
  for (const auto& c : changes)
    if (c.find('=') != std::string::npos) env.push_back(c);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The two ends of a pipe that no program started later inherits.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

UniqueFd pidfd_of(pid_t pid) { return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

// The children of every thread of this process.
std::vector<pid_t> children() {
  std::vector<pid_t> all;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid = 0; in >> pid;) all.push_back(pid);
  }
  return all;
}

// Its command line, words apart; "" once it has ended.
std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::ostringstream words;
  words << in.rdbuf();
  std::string s = words.str();
  while (!s.empty() && s.back() == '\0') s.pop_back();
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

}  // namespace

Child::Child(std::vector<std::string> argv, Options options) {
  if (argv.empty()) {
    error_ = "no program";
    return;
  }
  // A relative path names a program from the test's directory, whatever
  // directory the helper runs in.
  if (argv[0].find('/') != std::string::npos && argv[0][0] != '/')
    argv[0] = std::filesystem::absolute(argv[0]).string();
  std::vector<std::string> env = environment(options.env_);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);

  Pipe in, out;
  if (!in.open() || !out.open()) {
    error_ = std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
  if (options.merge_stderr_)
    posix_spawn_file_actions_adddup2(&fa, out.write.get(), 2);
  else if (!options.stderr_file_.empty())
    posix_spawn_file_actions_addopen(&fa, 2, options.stderr_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.dir_.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.dir_.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&dflt, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, argp[0], &fa, &attr, argp.data(), envp.data())
                        : posix_spawn(&pid, argp[0], &fa, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error_ = argv[0] + ": " + std::strerror(rc);
    return;
  }
  pid_ = pid;
  pidfd_ = pidfd_of(pid);
  to_ = std::move(in.write);
  from_ = std::move(out.read);
}

Child Child::fork(const std::function<int()>& body) {
  Child c;
  Pipe in, out;
  if (!in.open() || !out.open()) {
    c.error_ = std::strerror(errno);
    return c;
  }
  // Nothing buffered in this process is written out again by a child that
  // ends through exit().
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in.read.get(), 0);
    dup2(out.write.get(), 1);
    in = Pipe();
    out = Pipe();
    _exit(body());
  }
  if (pid < 0) {
    c.error_ = std::strerror(errno);
    return c;
  }
  setpgid(pid, pid);  // also here, so the group exists before any kill
  c.pid_ = pid;
  c.pidfd_ = pidfd_of(pid);
  c.to_ = std::move(in.write);
  c.from_ = std::move(out.read);
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      to_(std::move(o.to_)),
      from_(std::move(o.from_)),
      eof_(o.eof_),
      ended_(o.ended_),
      reaped_(o.reaped_),
      exit_(o.exit_),
      buf_(std::move(o.buf_)),
      error_(std::move(o.error_)) {}

Child::~Child() {
  to_.reset();
  if (pid_ > 0 && !reaped_) reap(SIGKILL);
}

// Reads what is there into the buffer, waiting until `end`; false at the end
// of the output or at `end`. Once the helper has ended, the rest of its
// group is killed, so a process it left behind cannot hold the output open.
bool Child::fill(const Deadline& end) {
  if (!from_ || eof_) return false;
  for (;;) {
    pollfd p[2] = {{from_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    const bool watch_end = pid_ > 0 && !reaped_ && !ended_ && pidfd_;
    const int n = poll(p, watch_end ? 2 : 1, end.ms_left());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // failure or deadline
    if (watch_end && (p[1].revents & POLLIN) != 0) {
      ended_ = true;
      ::kill(-pid_, SIGKILL);  // the ended helper still holds its group id
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char b[4096];
    const ssize_t got = ::read(from_.get(), b, sizeof b);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, static_cast<std::size_t>(got));
    return true;
  }
}

std::string Child::line(std::chrono::milliseconds deadline) {
  const Deadline end = Deadline::after(deadline);
  for (;;) {
    const std::size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    if (!fill(end)) return "";
  }
}

std::string Child::output(std::chrono::milliseconds deadline) {
  const Deadline end = Deadline::after(deadline);
  while (fill(end)) {
  }
  return std::exchange(buf_, std::string());
}

bool Child::send(std::string_view text) {
  if (!to_) return false;
  // A helper that no longer reads must not end the test with SIGPIPE.
  sigset_t pipe_sig, old;
  sigemptyset(&pipe_sig);
  sigaddset(&pipe_sig, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_sig, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  // Plain write(), not the system-call table: a failure a test injects
  // into the code under test never reaches its helpers.
  bool ok = true;
  while (!text.empty()) {
    const ssize_t n = ::write(to_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && !was_pending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_sig, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void Child::close_stdin() { to_.reset(); }

void Child::kill(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, sig);
}

// Ends the helper with `sig_first` (0: lets it end by itself), takes its
// status, kills what is left of its group and reaps it.
void Child::reap(int sig_first) {
  if (sig_first != 0) ::kill(-pid_, sig_first);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::kill(-pid_, SIGKILL);
  siginfo_t gone{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &gone, WEXITED) != 0 && errno == EINTR) {
  }
  if (info.si_code == CLD_EXITED) {
    exit_.code = info.si_status;
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    exit_.signal = info.si_status;
  }
  reaped_ = true;
}

Exit Child::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0 || reaped_) return exit_;
  const Deadline end = Deadline::after(deadline);
  bool ended = !pidfd_;  // without a pidfd: wait for it to end
  while (!ended) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    const int n = poll(&p, 1, end.ms_left());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ended = true;
  }
  exit_.timed_out = !ended;
  reap(exit_.timed_out ? SIGKILL : 0);
  return exit_;
}

Run run(std::vector<std::string> argv, Options options, std::chrono::milliseconds deadline) {
  const Deadline end = Deadline::after(deadline);
  Child c(std::move(argv), std::move(options));
  Run r;
  if (!c.started()) {
    r.out = c.error();
    return r;
  }
  c.close_stdin();
  r.out = c.output(deadline);
  r.exit = c.wait(std::chrono::milliseconds(end.ms_left()));
  return r;
}

void adopt_strays() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<std::string> end_strays() {
  std::vector<std::string> ended;
  // Ending a group leader can hand its own orphans on to this process.
  for (std::vector<pid_t> left = children(); !left.empty(); left = children()) {
    for (pid_t pid : left) {
      std::string line = command_line(pid);
      if (!line.empty()) ended.push_back(std::to_string(pid) + " " + line);
      ::kill(getpgid(pid) == pid ? -pid : pid, SIGKILL);
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
      }
    }
  }
  return ended;
}

}  // namespace vstest
