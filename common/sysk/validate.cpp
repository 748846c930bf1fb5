// Validation switch and log, memory and handle-record checks, mapping of
// system errors onto CS return codes.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "internal.h"
#include "vsbase/stream.h"

namespace sysk {
namespace {

struct ValLog {
  std::mutex lock;
  std::FILE* file = nullptr;
  ~ValLog() {
    if (file != nullptr) std::fclose(file);
  }
};

ValLog& val_log() {
  static ValLog log;
  return log;
}

}  // namespace

// Read once when the library loads, never changed afterwards. A library
// that compiles these sources in without validation (AUDFLOW) never reads it.
#ifndef SYSK_NO_VALIDATION
const bool g_validate = std::getenv("CS_VALIDATE") != nullptr;
#endif

void vlog(const char* op, const char* msg) noexcept {
  char line[512];
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  char stamp[64];
  // The run-time library's 24-character form, without its newline.
  if (asctime_r(&tmv, stamp) == nullptr) stamp[0] = '\0';
  stamp[24] = '\0';
  int n = std::snprintf(line, sizeof line, "%s - %s: %s", stamp, op != nullptr ? op : "",
                        msg != nullptr ? msg : "");
  if (n < 0) return;
  std::size_t len = static_cast<std::size_t>(n);
  if (len > 254) len = 254;
  if (len > sizeof line - 2) len = sizeof line - 2;
  line[len] = '\n';
  line[len + 1] = '\0';

  ValLog& log = val_log();
  std::lock_guard<std::mutex> g(log.lock);
  if (log.file == nullptr) {
    log.file = vsbase::open_stream("csvalx.log", "w");
    if (log.file == nullptr) return;
  }
  std::fwrite(line, 1, len + 1, log.file);
  std::fflush(log.file);  // the line reaches the file before the call returns
}

void vlog_close() noexcept {
  ValLog& log = val_log();
  std::lock_guard<std::mutex> g(log.lock);
  if (log.file != nullptr) std::fclose(log.file);
  log.file = nullptr;
}

bool readable(const void* p, std::size_t len) noexcept {
  if (p == nullptr) return false;
  if (len == 0) return true;
  // Copy through the kernel in pieces; an unreadable page fails with EFAULT
  // instead of faulting.
  char buf[4096];
  const char* src = static_cast<const char*>(p);
  while (len > 0) {
    std::size_t n = len < sizeof buf ? len : sizeof buf;
    iovec local{buf, n};
    iovec remote{const_cast<char*>(src), n};
    ssize_t r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (r != static_cast<ssize_t>(n)) return false;
    src += n;
    len -= n;
  }
  return true;
}

bool writable(void* p, std::size_t len) noexcept {
  if (p == nullptr) return false;
  if (len == 0) return true;
  char buf[4096];
  char* dst = static_cast<char*>(p);
  while (len > 0) {
    std::size_t n = len < sizeof buf ? len : sizeof buf;
    iovec local{buf, n};
    iovec remote{dst, n};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n))
      return false;
    // Written back unchanged: fails on a read-only page.
    if (process_vm_writev(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n))
      return false;
    dst += n;
    len -= n;
  }
  return true;
}

bool check_tag(const void* p, const char* tag) noexcept {
  char got[CS_TAG_LEN];
  if (p == nullptr || tag == nullptr) return false;
  if (!readable(p, CS_TAG_LEN)) return false;
  std::memcpy(got, p, CS_TAG_LEN);
  return std::memcmp(got, tag, CS_TAG_LEN) == 0;
}

CS_RC map_nt_error(std::uint32_t n) noexcept {
  switch (n) {
    case 6:
    case 87:
    case 123:
    case 487:
      return CS_RC_INVALID_PARAMETER;
    case 8:
    case 112:
    case 122:
    case 1450:
    case 1455:
      return CS_RC_NO_MEMORY;
    case 80:
      return CS_RC_ALREADY_EXISTS;
    case 288:
      return CS_RC_NOT_OWNER;
    case 2:
    case 18:
    case 126:
    case 127:
      return CS_RC_NOT_FOUND;
    case 5:
    case 26:
    case 32:
    case 36:
    case 108:
      return CS_RC_ACCESS_DENIED;
    case 3:
      return CS_RC_PATH_NOT_FOUND;
    default:
      return static_cast<CS_RC>(CS_RC_SYSTEM + n);
  }
}

std::uint32_t errno_to_winerr(int e) noexcept {
  switch (e) {
    case ENOENT:
      return 2;  // file not found
    case ENOTDIR:
      return 3;  // path not found
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;  // access denied
    case EBADF:
      return 6;  // invalid handle
    case ENOMEM:
      return 8;  // not enough memory
    case EXDEV:
      return 17;  // not same device
    case EROFS:
      return 19;  // write protected
    case EBUSY:
    case ETXTBSY:
      return 32;  // sharing violation
    case EEXIST:
      return 80;  // file exists
    case EINVAL:
      return 87;  // invalid parameter
    case EPIPE:
      return 109;  // broken pipe
    case ENOSPC:
    case EDQUOT:
      return 112;  // disk full
    case ENOTEMPTY:
      return 145;  // directory not empty
    case ENOEXEC:
      return 193;  // bad executable format
    case ENAMETOOLONG:
      return 206;  // file name too long
    default:
      return 0;
  }
}

CS_RC map_errno(int e) noexcept {
  std::uint32_t w = errno_to_winerr(e);
  if (w != 0) return map_nt_error(w);
  return static_cast<CS_RC>(CS_RC_SYSTEM + (e > 0 ? e : 0));
}

}  // namespace sysk
