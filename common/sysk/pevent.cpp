// Pollable named auto-reset events (FIFOs under the namespace's name rule)
// and the wait for any of them, process handles and descriptors.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "sysk_pevent.h"
#include "vsbase/deadline.h"
#include "vsbase/deadnames.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace {

using vsbase::UniqueFd;
namespace os = vsbase::os;

// The events this process holds: descriptor -> path of its name.
struct EventTable {
  std::mutex lock;
  std::map<int, std::string> paths;
};
EventTable& event_table() {
  static vsbase::Forever<EventTable> t;
  return *t;
}

bool name_ok(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  return strnlen(name, CS_MAX_OBJNAME + 1) <= CS_MAX_OBJNAME;
}

std::string path_of(const char* name) {
  return std::string(sysk::shm_dir()) + "/" + sysk::os_name(name);
}

// Opens the FIFO at path for reading and writing without blocking. A name
// of another kind, or of another user, is refused.
CS_RC open_fifo(const std::string& path, UniqueFd& out) {
  UniqueFd fd(os::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd) return errno == ENOENT ? CS_RC_NOT_FOUND : sysk::map_errno(errno);
  struct stat st {};
  if (os::fstat(fd.get(), &st) != 0) return sysk::map_errno(errno);
  if (!S_ISFIFO(st.st_mode)) return CS_RC_INVALID_PARAMETER;
  if (st.st_uid != geteuid()) return CS_RC_ACCESS_DENIED;
  out = std::move(fd);
  return CS_RC_OK;
}

// Moves fd to a number >= 3 and hands it to the event_table.
CS_RC keep(UniqueFd fd, const std::string& path, CS_PEVENT* ev) {
  if (fd.get() < 3) {
    UniqueFd moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved) return sysk::map_errno(errno);
    fd = std::move(moved);
  }
  std::lock_guard<std::mutex> g(event_table().lock);
  event_table().paths[fd.get()] = path;
  *ev = fd.release();
  return CS_RC_OK;
}

// A FIFO built under a private name, opened and held, then linked under
// path: nobody ever sees it unheld.
CS_RC make_held_fifo(const std::string& path, UniqueFd& out) {
  static std::atomic<unsigned> serial{0};
  char tmp[96];
  std::snprintf(tmp, sizeof tmp, "%s/vsq-new.%d.%u", sysk::shm_dir(), static_cast<int>(getpid()),
                serial.fetch_add(1));
  if (mkfifo(tmp, 0600) != 0) return sysk::map_errno(errno);
  UniqueFd fd;
  CS_RC rc = open_fifo(tmp, fd);
  if (rc == CS_RC_OK) flock(fd.get(), LOCK_SH);
  if (rc == CS_RC_OK && os::link(tmp, path.c_str()) != 0)
    rc = errno == EEXIST ? CS_RC_ALREADY_EXISTS : sysk::map_errno(errno);
  os::unlink(tmp);
  if (rc == CS_RC_OK) out = std::move(fd);
  return rc;
}

bool ready(const pollfd& p) { return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

void drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Polls until one is ready or the deadline passes; the index or -1.
CS_RC poll_until(std::vector<pollfd>& fds, const vsbase::Deadline& deadline, int32_t* index) {
  for (;;) {
    const int wait = deadline.is_never() ? -1 : deadline.ms_left();
    const int n = os::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysk::map_errno(errno);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLNVAL) return CS_RC_INVALID_HANDLE;
      if (ready(fds[i])) {
        *index = static_cast<int32_t>(i);
        return CS_RC_OK;
      }
    }
    if (n == 0 && (wait == 0 || deadline.expired())) return CS_RC_TIMEOUT;
  }
}

vsbase::Deadline deadline_of(int32_t timeout) {
  return timeout < 0 ? vsbase::Deadline::never() : vsbase::Deadline::after_ms(timeout);
}

bool held(CS_PEVENT ev) {
  std::lock_guard<std::mutex> g(event_table().lock);
  return event_table().paths.count(ev) != 0;
}

}  // namespace

namespace sysk {

int withdraw_events() {
  std::lock_guard<std::mutex> g(event_table().lock);
  int removed = 0;
  for (const auto& [fd, path] : event_table().paths) {
    flock(fd, LOCK_UN);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      vsbase::unlink_if_same(fd, path);
      ++removed;
    } else {
      flock(fd, LOCK_SH);  // another process holds it: it stays named for them
    }
  }
  return removed;
}

int sweep_events() {
  return vsbase::sweep_dead_names(
      shm_dir(), [](const char* name) { return std::strncmp(name, "vs.", 3) == 0; },
      [](int, const struct stat& st) { return S_ISFIFO(st.st_mode); });
}

}  // namespace sysk

extern "C" {

CS_RC cs_pevent_create(CS_PEVENT* ev, const char* name) {
  if (ev == nullptr || !name_ok(name)) return CS_RC_INVALID_PARAMETER;
  sysk::withdraw_at_exit();
  const std::string path = path_of(name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd;
    CS_RC rc = make_held_fifo(path, fd);
    if (rc == CS_RC_OK) return keep(std::move(fd), path, ev);
    if (rc != CS_RC_ALREADY_EXISTS) return rc;
    UniqueFd old;
    rc = open_fifo(path, old);
    if (rc == CS_RC_NOT_FOUND) continue;  // gone meanwhile
    if (rc != CS_RC_OK) return rc;
    if (vsbase::reclaim_if_dead(old.get(), path)) continue;
    // Held, by live holders or for a moment by a process that is removing
    // the name: that is waited out, then the name is looked at again.
    flock(old.get(), LOCK_SH);
    if (!vsbase::names_file(old.get(), path)) continue;  // removed
    if (!vsbase::reclaim_if_dead(old.get(), path)) return CS_RC_ALREADY_EXISTS;
  }
  return CS_RC_ALREADY_EXISTS;
}

CS_RC cs_pevent_open(CS_PEVENT* ev, const char* name) {
  if (ev == nullptr || !name_ok(name)) return CS_RC_INVALID_PARAMETER;
  sysk::withdraw_at_exit();
  const std::string path = path_of(name);
  UniqueFd fd;
  CS_RC rc = open_fifo(path, fd);
  if (rc != CS_RC_OK) return rc;
  if (vsbase::reclaim_if_dead(fd.get(), path)) return CS_RC_NOT_FOUND;
  flock(fd.get(), LOCK_SH);
  // Died between the look and the lock.
  if (!vsbase::names_file(fd.get(), path)) return CS_RC_NOT_FOUND;
  return keep(std::move(fd), path, ev);
}

CS_RC cs_pevent_set(CS_PEVENT ev) {
  if (!held(ev)) return CS_RC_INVALID_HANDLE;
  const char one = 1;
  for (;;) {
    if (write(ev, &one, 1) == 1) return CS_RC_OK;
    if (errno == EAGAIN) return CS_RC_OK;  // full: set already
    if (errno != EINTR) return sysk::map_errno(errno);
  }
}

CS_RC cs_pevent_reset(CS_PEVENT ev) { return cs_pevent_wait(ev, 0); }

CS_RC cs_pevent_wait(CS_PEVENT ev, int32_t timeout) {
  if (!held(ev)) return CS_RC_INVALID_HANDLE;
  const CS_WAITITEM item{CS_WAIT_PEVENT, ev};
  int32_t index = -1;
  return cs_wait_any(1, &item, &index, timeout);
}

CS_RC cs_pevent_close(CS_PEVENT ev) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(event_table().lock);
    auto it = event_table().paths.find(ev);
    if (it == event_table().paths.end()) return CS_RC_INVALID_HANDLE;
    path = std::move(it->second);
    event_table().paths.erase(it);
  }
  UniqueFd fd(ev);
  flock(fd.get(), LOCK_UN);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) vsbase::unlink_if_same(fd.get(), path);
  return CS_RC_OK;
}

CS_RC cs_wait_any(uint32_t count, const CS_WAITITEM* items, int32_t* index, int32_t timeout) {
  if (index == nullptr || items == nullptr || count == 0 || count > CS_WAIT_ANY_MAX)
    return CS_RC_INVALID_PARAMETER;
  *index = -1;
  std::vector<pollfd> fds(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].kind < CS_WAIT_PEVENT || items[i].kind > CS_WAIT_FD)
      return CS_RC_INVALID_PARAMETER;
    fds[i] = {items[i].handle, POLLIN, 0};
  }
  const vsbase::Deadline deadline = deadline_of(timeout);
  for (;;) {
    const CS_RC rc = poll_until(fds, deadline, index);
    if (rc != CS_RC_OK) {
      *index = -1;
      return rc;
    }
    const CS_WAITITEM& it = items[*index];
    if (it.kind != CS_WAIT_PEVENT) return CS_RC_OK;
    // Another waiter may have drained it between the poll and the read.
    char buf[64];
    const ssize_t n = read(it.handle, buf, sizeof buf);
    if (n > 0) {
      drain(it.handle);
      return CS_RC_OK;
    }
    for (auto& p : fds) p.revents = 0;
    if (!deadline.is_never() && deadline.expired()) {
      *index = -1;
      return CS_RC_TIMEOUT;
    }
  }
}

}  // extern "C"
