#include "vsbase/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "vsbase/fd.h"

namespace vsbase {

bool process_ended(pid_t pid) noexcept {
  if (pid <= 0) return false;
  const int e = errno;
  // A process's pidfd is readable once it has ended, reaped or not.
  const UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool ended = false;
  if (!fd) {
    // Without pidfds (before Linux 5.3) only a reaped process shows.
    ended = errno == ESRCH || (errno == ENOSYS && ::kill(pid, 0) != 0 && errno == ESRCH);
  } else {
    pollfd p{fd.get(), POLLIN, 0};
    int n = 0;
    while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    ended = n > 0;
  }
  errno = e;
  return ended;
}

}  // namespace vsbase
