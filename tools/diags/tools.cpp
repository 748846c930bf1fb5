// Outside tools: found through PATH or named by absolute path, started with
// posix_spawn and an argument vector (never a shell), output into a file of
// the run, ended at their time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "run.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/testclock.h"

extern char** environ;

namespace diags {
namespace {

constexpr int kToolLimitMs = 60000;

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Standard input from /dev/null, the chosen stream into the file (created
// owner-only, never through a link), the other one dropped.
class Actions {
 public:
  explicit Actions(const Tool& tool) {
    posix_spawn_file_actions_init(&fa_);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    const int into = tool.err_out ? 2 : 1;
    posix_spawn_file_actions_addopen(&fa_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa_, into, tool.out.c_str(), flags, 0600);
    posix_spawn_file_actions_addopen(&fa_, 3 - into, "/dev/null", O_WRONLY, 0);
  }
  ~Actions() { posix_spawn_file_actions_destroy(&fa_); }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
};

class Attrs {
 public:
  Attrs() {
    posix_spawnattr_init(&at_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigmask(&at_, &none);
    posix_spawnattr_setsigdefault(&at_, &def);
    posix_spawnattr_setpgroup(&at_, 0);
    posix_spawnattr_setflags(
        &at_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Attrs() { posix_spawnattr_destroy(&at_); }
  Attrs(const Attrs&) = delete;
  Attrs& operator=(const Attrs&) = delete;
  const posix_spawnattr_t* get() const { return &at_; }

 private:
  posix_spawnattr_t at_{};
};

// Waits for the child until the limit; false when it is still running.
bool wait_for(pid_t pid, int& status) {
  vsbase::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const vsbase::Deadline end = vsbase::Deadline::after_ms(vsbase::scaled_ms(kToolLimitMs));
  while (pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    const int n = poll(&p, 1, end.ms_left());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return false;
    break;
  }
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return true;
  }
  return true;
}

}  // namespace

std::optional<fs::path> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return executable(name) ? std::optional<fs::path>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const std::string_view all = path != nullptr ? path : "";
  std::size_t at = 0;
  while (at <= all.size()) {
    std::size_t colon = all.find(':', at);
    if (colon == std::string_view::npos) colon = all.size();
    const std::string dir(all.substr(at, colon - at));
    at = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;
    const fs::path candidate = fs::path(dir) / name;
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

int run_tool(const Tool& tool) {
  if (tool.argv.empty()) return -1;
  const std::optional<fs::path> program = find_on_path(tool.argv[0]);
  if (!program) return -1;
  std::vector<char*> argv;
  for (const std::string& a : tool.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const Actions actions(tool);
  const Attrs attrs;
  pid_t pid = -1;
  if (posix_spawn(&pid, program->c_str(), actions.get(), attrs.get(), argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  if (!wait_for(pid, status)) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace diags
