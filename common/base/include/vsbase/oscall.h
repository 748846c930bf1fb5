/* The system calls of the operating-system layer, through one table.
 *
 * Every file operation that a failure test may want to break goes through
 * this table rather than straight to the C library. A test replaces an
 * entry with a function of its own, or makes it fail with a chosen errno,
 * and restores the table when it is done. The entries, by name, and the
 * type an entry's function has:
 *   "open"      int (*)(const char* path, int flags, mode_t mode)
 *   "openat"    int (*)(int dirfd, const char* path, int flags, mode_t mode)
 *   "read"      ssize_t (*)(int fd, void* buf, size_t n)
 *   "write"     ssize_t (*)(int fd, const void* buf, size_t n)
 *   "pread"     ssize_t (*)(int fd, void* buf, size_t n, off_t at)
 *   "pwrite"    ssize_t (*)(int fd, const void* buf, size_t n, off_t at)
 *   "ftruncate" int (*)(int fd, off_t length)
 *   "fsync"     int (*)(int fd)
 *   "link"      int (*)(const char* from, const char* to)
 *   "linkat"    int (*)(int fromdir, const char* from, int todir, const char* to, int flags)
 *   "rename"    int (*)(const char* from, const char* to)
 *   "renameat2" int (*)(int fromdir, const char* from, int todir, const char* to,
 *                       unsigned flags)
 *   "unlink"    int (*)(const char* path)
 *   "close"     int (*)(int fd)
 *   "stat"      int (*)(const char* path, struct stat* st)
 *   "lstat"     int (*)(const char* path, struct stat* st)
 *   "fstat"     int (*)(int fd, struct stat* st)
 *   "statvfs"   int (*)(const char* path, struct statvfs* st)
 *   "access"    int (*)(const char* path, int mode)
 *   "chmod"     int (*)(const char* path, mode_t mode)
 *   "fchmod"    int (*)(int fd, mode_t mode)
 *   "futimens"  int (*)(int fd, const struct timespec times[2])
 *   "mkdir"     int (*)(const char* path, mode_t mode)
 *   "socket"    int (*)(int domain, int type, int protocol)
 *   "bind"      int (*)(int fd, const struct sockaddr* a, socklen_t len)
 *   "listen"    int (*)(int fd, int backlog)
 *   "accept4"   int (*)(int fd, struct sockaddr* a, socklen_t* len, int flags)
 *   "connect"   int (*)(int fd, const struct sockaddr* a, socklen_t len)
 *   "send"      ssize_t (*)(int fd, const void* buf, size_t n, int flags)
 *   "recv"      ssize_t (*)(int fd, void* buf, size_t n, int flags)
 *   "sendmsg"   ssize_t (*)(int fd, const struct msghdr* m, int flags)
 *   "lseek"     off_t (*)(int fd, off_t at, int whence)
 *   "poll"      int (*)(struct pollfd* fds, nfds_t n, int timeout_ms)
 *   "getsockopt" int (*)(int fd, int level, int name, void* v, socklen_t* len)
 *   "setsockopt" int (*)(int fd, int level, int name, const void* v, socklen_t len)
 *   "shutdown"  int (*)(int fd, int how)
 * Every entry returns -1 with errno on failure. */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

struct stat;
struct statvfs;
struct timespec;

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vs_syscall_ptr)(void);

/* Replaces entry `name` by fn (of the entry's type); a null fn restores the
 * system's. 0, or -1 for an unknown name. */
int vs_syscall_set(const char* name, vs_syscall_ptr fn);

/* The function entry `name` calls now; null for an unknown name. */
vs_syscall_ptr vs_syscall_get(const char* name);

/* The name of the entry after `name` (null: the first); null after the
 * last or for an unknown name. */
const char* vs_syscall_next(const char* name);

/* Entry `name` lets the next `skip` calls through, then fails `count`
 * calls (-1: every call until restored) with errno err, without calling the
 * system. 0, or -1 for an unknown name or an err of 0. */
int vs_syscall_fail(const char* name, int err, int skip, int count);

/* Calls that entry `name` failed since the last restore; -1 for an unknown
 * name. */
int vs_syscall_failed(const char* name);

/* Failure plans in text: "<entry>:<errno>[:<skip>[:<count>]]", several
 * separated by commas; the errno by name (EMFILE) or number, skip 0 and
 * count 1 unless given. A program whose environment has VS_SYSCALL_FAIL
 * runs with its plans from the start, so a test can break a call in a
 * program it starts. 0, or -1 (nothing planned) for a malformed text, an
 * unknown entry or errno. */
int vs_syscall_plan(const char* plans);

/* Every entry back to the system's function; failures cleared. */
void vs_syscall_restore(void);

#ifdef __cplusplus
}

namespace vsbase::os {

int open(const char* path, int flags, mode_t mode = 0) noexcept;
int openat(int dirfd, const char* path, int flags, mode_t mode = 0) noexcept;
ssize_t read(int fd, void* buf, size_t n) noexcept;
ssize_t write(int fd, const void* buf, size_t n) noexcept;
ssize_t pread(int fd, void* buf, size_t n, off_t at) noexcept;
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) noexcept;
int ftruncate(int fd, off_t length) noexcept;
int fsync(int fd) noexcept;
int link(const char* from, const char* to) noexcept;
int linkat(int fromdir, const char* from, int todir, const char* to, int flags) noexcept;
int rename(const char* from, const char* to) noexcept;
int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) noexcept;
int unlink(const char* path) noexcept;
int close(int fd) noexcept;
int stat(const char* path, struct stat* st) noexcept;
int lstat(const char* path, struct stat* st) noexcept;
int fstat(int fd, struct stat* st) noexcept;
int statvfs(const char* path, struct statvfs* st) noexcept;
int access(const char* path, int mode) noexcept;
int chmod(const char* path, mode_t mode) noexcept;
int fchmod(int fd, mode_t mode) noexcept;
int futimens(int fd, const struct timespec* times) noexcept;
int mkdir(const char* path, mode_t mode) noexcept;
int socket(int domain, int type, int protocol) noexcept;
int bind(int fd, const struct sockaddr* a, socklen_t len) noexcept;
int listen(int fd, int backlog) noexcept;
int accept4(int fd, struct sockaddr* a, socklen_t* len, int flags) noexcept;
int connect(int fd, const struct sockaddr* a, socklen_t len) noexcept;
ssize_t send(int fd, const void* buf, size_t n, int flags) noexcept;
ssize_t recv(int fd, void* buf, size_t n, int flags) noexcept;
ssize_t sendmsg(int fd, const struct msghdr* m, int flags) noexcept;
off_t lseek(int fd, off_t at, int whence) noexcept;
int poll(struct pollfd* fds, nfds_t n, int timeout_ms) noexcept;
int getsockopt(int fd, int level, int name, void* v, socklen_t* len) noexcept;
int setsockopt(int fd, int level, int name, const void* v, socklen_t len) noexcept;
int shutdown(int fd, int how) noexcept;

}  // namespace vsbase::os
#endif
