// Starts the helper program sysk_child with pipes on its standard input
// and output, so a test can follow and steer it line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "testenv.h"

extern char** environ;

class SyskChild {
 public:
  // extra_env: "NAME=value" entries added to (or replacing in) the
  // environment of the test process.
  explicit SyskChild(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string prog = vstest::bin("sysk_child");
    std::vector<std::string> argv_s{prog};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      bool replaced = false;
      for (auto& x : extra_env)
        if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
      if (!replaced) env_s.push_back(v);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  SyskChild(const SyskChild&) = delete;
  SyskChild& operator=(const SyskChild&) = delete;
  ~SyskChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pidfd_ >= 0) close(pidfd_);
  }

  bool started() const { return pid_ > 0; }
  int pidfd() const { return pidfd_; }

  // Next line of output (without newline); "" at end or after 60 seconds.
  std::string line() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char b[256];
      ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return "";
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

  // Lets a child waiting in "sync" go on.
  void go() {
    if (write(to_, "go\n", 3) != 3) {
    }
  }

  // Exit status as waitpid gives it.
  int wait() {
    int st = 0;
    if (pid_ > 0 && !reaped_) {
      waitpid(pid_, &st, 0);
      reaped_ = true;
      status_ = st;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string buf_;
};
