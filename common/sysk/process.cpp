// Child processes and the process record.
//
// The record's handle is a pidfd. A child is started in a process group of
// its own with the break (SIGINT) and stop (SIGTERM) signals at their
// default action, so a break sent to its group reaches it. Children are
// reaped when their record is closed; one still running then is reaped by
// a later create or close, so no child is left a zombie for long, and a
// child's process id stays reserved while its record is open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "calltrace.h"
#include "file_names.h"
#include "internal.h"
#include "sysk_proc.h"
#include "vsbase/deadline.h"
#include "vsbase/forever.h"

extern char** environ;

namespace {

using sysk::trace::Call;

bool tagged(const CS_PROCESS& rec) { return std::memcmp(rec.tag, CS_TAG_PROCESS, 4) == 0; }

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Moves fd to a number >= 3 (never a standard handle, never 0), close-on-exec.
int high_fd(int fd) {
  if (fd >= 3) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  close(fd);
  errno = e;
  return moved;
}

// True when handle is an open pidfd of this process (signal 0 tests it
// without touching the process; an ended process answers ESRCH).
bool is_pidfd(intptr_t handle) {
  if (handle < 0 || handle > INT_MAX) return false;
  if (syscall(SYS_pidfd_send_signal, static_cast<int>(handle), 0, nullptr, 0) == 0) return true;
  return errno == ESRCH || errno == EPERM;
}

// The children that cs_process_create started and nobody has reaped, and
// those whose record was closed while they still ran (reaped later). Only
// these are reaped here: a process opened by its id, even a child of this
// process started otherwise, is left to whoever waits for it.
struct Pending {
  std::mutex lock;
  std::vector<int> fds;
  std::unordered_set<pid_t> started;
};
Pending& pending() {
  static vsbase::Forever<Pending> p;
  return *p;
}

void note_started(pid_t pid) {
  auto& p = pending();
  std::lock_guard<std::mutex> g(p.lock);
  p.started.insert(pid);
}

// Lock held: reaps the child behind fd if it has ended. True when fd needs
// no more attention (reaped, or not a child of this process).
bool try_reap_locked(Pending& p, int fd) {
  siginfo_t si{};
  if (waitid(P_PIDFD, static_cast<id_t>(fd), &si, WEXITED | WNOHANG) != 0) return errno != EINTR;
  if (si.si_pid == 0) return false;
  p.started.erase(si.si_pid);
  return true;
}

void sweep_pending() {
  auto& p = pending();
  std::lock_guard<std::mutex> g(p.lock);
  std::erase_if(p.fds, [&p](int fd) {
    if (!try_reap_locked(p, fd)) return false;
    close(fd);
    return true;
  });
}

// A closed record of a child that cs_process_create started: reaped now
// if it has ended, else later.
void reap_or_defer(pid_t pid, int fd) {
  auto& p = pending();
  std::lock_guard<std::mutex> g(p.lock);
  if (p.started.count(pid) == 0 || try_reap_locked(p, fd)) return;
  int keep = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (keep >= 0) p.fds.push_back(keep);
}

// Command line to argument vector: blanks and tabs separate, double quotes
// group (\" is a literal quote).
std::vector<std::string> split_command(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      cur += '"';
      in_word = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(cur);
  return out;
}

int32_t exit_code_of(const siginfo_t& si) {
  if (si.si_code == CLD_EXITED) return si.si_status;
  return 128 + si.si_status;
}

// Wait-result mapping of the process wait: 0 ended, timeout, or an error.
CS_RC wait_handle(const Call& ct, intptr_t handle, int32_t timeout) {
  if (!is_pidfd(handle)) {
    ct.os_error("WaitForSingleObject RC", EBADF);
    return sysk::map_nt_error(sysk::kErrInvalidHandle);
  }
  const auto deadline = vsbase::Deadline::after_ms(timeout);
  for (;;) {
    pollfd pfd{static_cast<int>(handle), POLLIN, 0};
    int n = poll(&pfd, 1, deadline.ms_left());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ct.os_error("WaitForSingleObject RC", e);
      return sysk::map_errno(e);
    }
    if (n == 0) {
      ct.event("WaitForSingleObject returned WAIT_TIMEOUT");
      return CS_RC_TIMEOUT;
    }
    if (pfd.revents & POLLNVAL) {
      ct.os_error("WaitForSingleObject RC", EBADF);
      return sysk::map_nt_error(sysk::kErrInvalidHandle);
    }
    ct.event("WaitForSingleObject returned WAIT_OBJECT_0");
    return CS_RC_OK;
  }
}

// Sends the break to a process group; group ids 0 and 1 (this group, every
// process) are refused.
bool group_id_ok(uint32_t pid) { return pid > 1 && pid <= static_cast<uint32_t>(INT_MAX); }

}  // namespace

extern "C" {

CS_RC cs_process_create(const char* program, const char* args, uint32_t mode, CS_PROCESS* rec) {
  Call ct("cs_process_create");
  ct.parm("program", program);
  ct.parm("mode", mode);
  if (sysk::validating()) {
    bool bad = false;
    if (!sysk::readable(program, 1) || program[0] == '\0') {
      sysk::vlog("cs_process_create", "Invalid parameter");
      bad = true;
    }
    if (!sysk::writable(rec, sizeof *rec)) {
      sysk::vlog("cs_process_create", "Invalid parameter");
      bad = true;
    }
    const uint32_t how = mode & ~CS_PROCESS_NO_INHERIT;
    if (how != CS_PROCESS_SYNC && how != CS_PROCESS_ASYNC) {
      sysk::vlog("cs_process_create", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (rec == nullptr || (args == nullptr && program == nullptr))
    return ct.ret(CS_RC_INVALID_PARAMETER);

  std::string line;
  if (args != nullptr) {
    const char* second = args + std::strlen(args) + 1;
    line = std::string(args) + " " + second;
  } else {
    line = program;
  }
  ct.parm("commandline", line.c_str());
  sweep_pending();

  std::vector<std::string> words = split_command(line);
  if (words.empty()) {
    ct.os_error("CreateProcess RC", ENOENT);
    return ct.ret(sysk::map_nt_error(sysk::kErrFileNotFound));
  }
  auto path = sysk::find_program(words[0].c_str());
  if (!path) {
    ct.os_error("CreateProcess RC", ENOENT);
    return ct.ret(sysk::map_nt_error(sysk::kErrFileNotFound));
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);

  // Without inheritance the child gets only the standard handles.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (mode & CS_PROCESS_NO_INHERIT) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int e = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    ct.os_error("CreateProcess RC", e);
    if (e == ENOEXEC) return ct.ret(sysk::map_nt_error(sysk::kErrBadExeFormat));
    if (uint32_t w = sysk::path_error(e, *path)) return ct.ret(sysk::map_nt_error(w));
    return ct.ret(sysk::map_errno(e));
  }

  int fd = pidfd_open(pid);
  if (fd >= 0) fd = high_fd(fd);
  if (fd < 0) {
    e = errno;
    ct.os_error("OpenProcess RC", e);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ct.ret(sysk::map_errno(e));
  }

  int32_t exitcode = 0;
  uint32_t recpid = static_cast<uint32_t>(pid);
  if ((mode & ~CS_PROCESS_NO_INHERIT) == CS_PROCESS_SYNC) {
    siginfo_t si{};
    int rc;
    while ((rc = waitid(P_PIDFD, static_cast<id_t>(fd), &si, WEXITED)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      e = errno;
      ct.os_error("GetExitCodeProcess RC", e);
      close(fd);
      return ct.ret(sysk::map_errno(e));
    }
    exitcode = exit_code_of(si);
    recpid = 0;
    ct.value("exit code", exitcode);
  }
  if (recpid != 0) note_started(pid);
  std::memcpy(rec->tag, CS_TAG_PROCESS, 4);
  rec->pid = recpid;
  rec->handle = fd;
  rec->exitcode = exitcode;
  rec->reserved = 0;
  ct.parm("pid", static_cast<uint32_t>(pid));
  return ct.ret(CS_RC_OK);
}

CS_RC cs_process_open(CS_PROCESS* rec) {
  Call ct("cs_process_open");
  if (sysk::validating() && (!sysk::writable(rec, sizeof *rec) || rec->pid == 0)) {
    sysk::vlog("cs_process_open", "Invalid process");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (rec == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  ct.parm("pid", rec->pid);
  if (rec->pid == 0 || rec->pid > static_cast<uint32_t>(INT_MAX)) {
    ct.os_error("OpenProcess RC", ESRCH);
    return ct.ret(sysk::map_nt_error(sysk::kErrInvalidParameter));
  }
  int fd = pidfd_open(static_cast<pid_t>(rec->pid));
  if (fd >= 0) fd = high_fd(fd);
  if (fd < 0) {
    int e = errno;
    ct.os_error("OpenProcess RC", e);
    if (e == ESRCH || e == EINVAL) return ct.ret(sysk::map_nt_error(sysk::kErrInvalidParameter));
    return ct.ret(sysk::map_errno(e));
  }
  std::memcpy(rec->tag, CS_TAG_PROCESS, 4);
  rec->handle = fd;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_process_query(CS_PROCESS rec, uint32_t* pid) {
  Call ct("cs_process_query");
  ct.parm("pid", rec.pid);
  if (sysk::validating() && (rec.pid == 0 || !tagged(rec) || !sysk::writable(pid, sizeof *pid))) {
    sysk::vlog("cs_process_query", "Invalid process id");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (pid == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  *pid = rec.pid;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_process_child_query(CS_PROCESS rec, uint32_t* running) {
  Call ct("cs_process_child_query");
  ct.parm("pid", rec.pid);
  if (sysk::validating() && (rec.pid == 0 || rec.handle == 0 || !tagged(rec) ||
                             !sysk::writable(running, sizeof *running))) {
    sysk::vlog("cs_process_child_query", "Invalid parameter");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (running == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  uint32_t alive = 0;
  if (is_pidfd(rec.handle)) {
    pollfd pfd{static_cast<int>(rec.handle), POLLIN, 0};
    int n;
    while ((n = poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
    }
    alive = (n == 0) ? 1 : 0;
  }
  *running = alive;
  ct.value("running", static_cast<int32_t>(alive));
  return ct.ret(CS_RC_OK);
}

CS_RC cs_process_wait(CS_PROCESS* rec, int32_t timeout) {
  Call ct("cs_process_wait");
  ct.parm("timeout", timeout);
  if (sysk::validating()) {
    if (!sysk::readable(rec, sizeof *rec) || rec->pid == 0 || !tagged(*rec)) {
      sysk::vlog("cs_process_wait", "Invalid process");
      return ct.ret(CS_RC_INVALID_PARAMETER);
    }
    bool bad = false;
    if (!is_pidfd(rec->handle)) {
      sysk::vlog("cs_process_wait", "The handle is invalid");
      bad = true;
    }
    if (timeout < -1) {
      sysk::vlog("cs_process_wait", "The wait field is invalid");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (rec == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  ct.parm("pid", rec->pid);
  return ct.ret(wait_handle(ct, rec->handle, timeout));
}

CS_RC cs_process_kill(CS_PROCESS rec) {
  Call ct("cs_process_kill");
  ct.parm("pid", rec.pid);
  if (sysk::validating() && (rec.pid == 0 || !tagged(rec))) {
    sysk::vlog("cs_process_kill", "Invalid process");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (!group_id_ok(rec.pid)) {
    ct.os_error("GenerateConsoleCtrlEvent RC", EINVAL);
    return ct.ret(sysk::map_nt_error(sysk::kErrInvalidParameter));
  }
  if (kill(-static_cast<pid_t>(rec.pid), SIGINT) != 0) {
    int e = errno;
    ct.os_error("GenerateConsoleCtrlEvent RC", e);
    if (e == ESRCH) return ct.ret(sysk::map_nt_error(sysk::kErrInvalidParameter));
    return ct.ret(sysk::map_errno(e));
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_process_close(CS_PROCESS rec) {
  Call ct("cs_process_close");
  ct.parm("pid", rec.pid);
  if (sysk::validating() && (rec.pid == 0 || !tagged(rec))) {
    sysk::vlog("cs_process_close", "Invalid process");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  // Only a pidfd is closed: a stale number may belong to another file now.
  if (is_pidfd(rec.handle)) {
    int fd = static_cast<int>(rec.handle);
    reap_or_defer(static_cast<pid_t>(rec.pid), fd);
    close(fd);
  }
  sweep_pending();
  return ct.ret(CS_RC_OK);
}

}  // extern "C"
