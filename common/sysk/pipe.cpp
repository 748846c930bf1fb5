// Anonymous pipes between a process and its children.
//
// Both ends of a new pipe are inherited by children (no close-on-exec); a
// duplicate is not. Pipe records are allocated here and remembered, so a
// record this library did not hand out (or already closed) is refused.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "calltrace.h"
#include "file_names.h"
#include "internal.h"
#include "sysk_proc.h"

namespace {

using sysk::trace::Call;

// Windows error of a write to a pipe whose reader has gone.
constexpr uint32_t kErrNoData = 232;

struct PipeRegistry {
  std::mutex lock;
  std::unordered_set<const CS_PIPE*> live;
};
PipeRegistry& pipe_registry() {
  static PipeRegistry r;
  return r;
}

// A live record handed out here (looked up before anything is read from
// it) whose tag is still intact.
bool valid_pipe(const CS_PIPE* rec) {
  {
    auto& r = pipe_registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.live.count(rec) == 0) return false;
  }
  return sysk::check_tag(rec, CS_TAG_PIPE);
}

CS_PIPE* new_record(int fd) {
  std::unique_ptr<CS_PIPE> p;
  try {
    p = std::make_unique<CS_PIPE>();
    std::memcpy(p->tag, CS_TAG_PIPE, 4);
    p->handle = fd;
    auto& r = pipe_registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.insert(p.get());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return p.release();
}

void free_record(CS_PIPE* rec) {
  {
    auto& r = pipe_registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.erase(rec);
  }
  std::memset(rec->tag, 0, sizeof rec->tag);
  std::unique_ptr<CS_PIPE> gone(rec);
}

// Moves fd above the standard handles, keeping its close-on-exec state.
int high_pipe_fd(int fd, bool cloexec) {
  if (fd >= 3) return fd;
  int moved = fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
  int e = errno;
  close(fd);
  errno = e;
  return moved;
}

// write() with SIGPIPE held back for this thread: a reader that has gone
// gives EPIPE, never the signal.
ssize_t write_nosig(int fd, const void* buf, std::size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n;
  while ((n = write(fd, buf, len)) < 0 && errno == EINTR) {
  }
  int e = errno;
  if (n < 0 && e == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return n;
}

CS_RC set_std(const Call& ct, uint32_t which, CS_PIPE* rec) {
  if (!valid_pipe(rec)) return CS_RC_INVALID_HANDLE;
  if (which > CS_STD_ERROR) {
    ct.event("Std handle wrong");
    return CS_RC_INVALID_HANDLE;
  }
  const int target = static_cast<int>(which);
  const int fd = static_cast<int>(rec->handle);
  if (target == 1) std::fflush(stdout);
  if (target == 2) std::fflush(stderr);
  if (fd == target) {
    // Already the standard handle: make sure children inherit it.
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
      int e = errno;
      ct.os_error("SetStdHandle RC", e);
      return sysk::map_errno(e);
    }
    return CS_RC_OK;
  }
  int rc;
  while ((rc = dup2(fd, target)) < 0 && errno == EINTR) {
  }
  if (rc < 0) {
    int e = errno;
    ct.os_error("SetStdHandle RC", e);
    return sysk::map_errno(e);
  }
  return CS_RC_OK;
}

}  // namespace

extern "C" {

CS_RC cs_pipe_create(CS_PIPEPAIR* pair, uint32_t size) {
  Call ct("cs_pipe_create");
  ct.parm("pair", static_cast<const void*>(pair));
  ct.parm("size", size);
  if (sysk::validating() && (!sysk::writable(pair, sizeof *pair))) {
    sysk::vlog("cs_pipe_create", "At least one handle is invalid");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (pair == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  int fds[2];
  if (pipe(fds) != 0) {
    int e = errno;
    ct.os_error("CreatePipe returned ", e);
    return ct.ret(sysk::map_errno(e));
  }
  fds[0] = high_pipe_fd(fds[0], false);
  fds[1] = high_pipe_fd(fds[1], false);
  if (fds[0] < 0 || fds[1] < 0) {
    int e = errno;
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    ct.os_error("CreatePipe returned ", e);
    return ct.ret(sysk::map_errno(e));
  }
  // The size is a wish: the pipe grows to it when the system allows.
  int cap = fcntl(fds[1], F_GETPIPE_SZ);
  if (size > 0 && cap >= 0 && size > static_cast<uint32_t>(cap))
    fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<uint32_t>(size, 1u << 30)));

  CS_PIPE* r = new_record(fds[0]);
  CS_PIPE* w = r != nullptr ? new_record(fds[1]) : nullptr;
  if (w == nullptr) {
    if (r != nullptr) free_record(r);
    close(fds[0]);
    close(fds[1]);
    return ct.ret(CS_RC_NO_MEMORY);
  }
  pair->read = r;
  pair->write = w;
  ct.parm("read", static_cast<int64_t>(fds[0]));
  ct.parm("write", static_cast<int64_t>(fds[1]));
  return ct.ret(CS_RC_OK);
}

CS_RC cs_pipe_write(CS_PIPE* pipe, const void* buffer, uint32_t length, uint32_t* written) {
  Call ct("cs_pipe_write");
  ct.parm("pipe", static_cast<const void*>(pipe));
  ct.parm("length", length);
  if (!valid_pipe(pipe)) return ct.ret(CS_RC_INVALID_HANDLE);
  if (sysk::validating()) {
    bool bad = false;
    if (!sysk::readable(buffer, length == 0 ? 1 : length)) {
      sysk::vlog("cs_pipe_write", "Invalid pointer to buffer, or buffer too small");
      bad = true;
    }
    if (!sysk::writable(written, sizeof *written)) {
      sysk::vlog("cs_pipe_write", "Invalid pointer to length written");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (written == nullptr || (buffer == nullptr && length > 0))
    return ct.ret(CS_RC_INVALID_PARAMETER);
  const char* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = write_nosig(static_cast<int>(pipe->handle), p + done, length - done);
    if (n < 0) {
      int e = errno;
      *written = done;
      ct.os_error("WriteFile returned ", e);
      if (e == EPIPE) return ct.ret(sysk::map_nt_error(kErrNoData));
      return ct.ret(sysk::map_errno(e));
    }
    done += static_cast<uint32_t>(n);
  }
  *written = done;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_pipe_read(CS_PIPE* pipe, void* buffer, uint32_t length, uint32_t* read_count) {
  Call ct("cs_pipe_read");
  ct.parm("pipe", static_cast<const void*>(pipe));
  ct.parm("length", length);
  if (!valid_pipe(pipe)) return ct.ret(CS_RC_INVALID_HANDLE);
  if (sysk::validating()) {
    bool bad = false;
    if (!sysk::writable(buffer, length == 0 ? 1 : length)) {
      sysk::vlog("cs_pipe_read", "Invalid pointer to buffer, or buffer too small");
      bad = true;
    }
    if (!sysk::writable(read_count, sizeof *read_count)) {
      sysk::vlog("cs_pipe_read", "Invalid pointer to length read");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (read_count == nullptr || (buffer == nullptr && length > 0))
    return ct.ret(CS_RC_INVALID_PARAMETER);
  *read_count = 0;
  if (length == 0) return ct.ret(CS_RC_OK);
  ssize_t n;
  while ((n = read(static_cast<int>(pipe->handle), buffer, length)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    int e = errno;
    ct.os_error("ReadFile returned ", e);
    return ct.ret(sysk::map_errno(e));
  }
  if (n == 0) {
    // Every writer has closed its end.
    ct.os_error("ReadFile returned ", static_cast<int32_t>(sysk::kErrBrokenPipe));
    return ct.ret(sysk::map_nt_error(sysk::kErrBrokenPipe));
  }
  *read_count = static_cast<uint32_t>(n);
  ct.parm("read", *read_count);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_pipe_close(CS_PIPE* pipe) {
  Call ct("cs_pipe_close");
  ct.parm("pipe", static_cast<const void*>(pipe));
  if (!valid_pipe(pipe)) return ct.ret(CS_RC_INVALID_HANDLE);
  if (close(static_cast<int>(pipe->handle)) != 0 && errno != EINTR) {
    int e = errno;
    ct.os_error("CloseHandle returned ", e);
    return ct.ret(sysk::map_errno(e));
  }
  free_record(pipe);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_pipe_duphandle(CS_PIPE* pipe, CS_PIPE** dup) {
  Call ct("cs_pipe_duphandle");
  ct.parm("pipe", static_cast<const void*>(pipe));
  if (!valid_pipe(pipe)) return ct.ret(CS_RC_INVALID_HANDLE);
  if (sysk::validating() && !sysk::writable(dup, sizeof *dup)) {
    sysk::vlog("cs_pipe_duphandle", "Invalid pipe");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (dup == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  int fd = fcntl(static_cast<int>(pipe->handle), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    int e = errno;
    ct.os_error("DuplicateHandle returned ", e);
    return ct.ret(sysk::map_errno(e));
  }
  CS_PIPE* rec = new_record(fd);
  if (rec == nullptr) {
    close(fd);
    return ct.ret(CS_RC_NO_MEMORY);
  }
  *dup = rec;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_pipe_setstdhandle(uint32_t which, CS_PIPE* pipe) {
  Call ct("cs_pipe_setstdhandle");
  ct.parm("which", which);
  ct.parm("pipe", static_cast<const void*>(pipe));
  return ct.ret(set_std(ct, which, pipe));
}

CS_RC cs_pipe_setinput(CS_PIPEPAIR* pair) {
  Call ct("cs_pipe_setinput");
  ct.parm("pair", static_cast<const void*>(pair));
  if (!sysk::readable(pair, sizeof *pair)) return ct.ret(CS_RC_INVALID_HANDLE);
  return ct.ret(set_std(ct, CS_STD_INPUT, pair->read));
}

CS_RC cs_pipe_setoutput(CS_PIPEPAIR* pair) {
  Call ct("cs_pipe_setoutput");
  ct.parm("pair", static_cast<const void*>(pair));
  if (!sysk::readable(pair, sizeof *pair)) return ct.ret(CS_RC_INVALID_HANDLE);
  CS_RC rc = set_std(ct, CS_STD_OUTPUT, pair->write);
  if (rc == CS_RC_OK) rc = set_std(ct, CS_STD_ERROR, pair->write);
  return ct.ret(rc);
}

}  // extern "C"
