#include "vsbase/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vsbase/oscall.h"
#include "vsbase/stream.h"

namespace vsbase {

void UniqueFd::reset(int f) noexcept {
  if (fd_ >= 0 && fd_ != f) {
    const int e = errno;
    ::close(fd_);
    errno = e;
  }
  fd_ = f;
}

namespace {

template <typename Io>
ssize_t read_loop(void* buf, std::size_t size, Io io) noexcept {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = io(p + got, size - got, got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

template <typename Io>
bool write_loop(const void* buf, std::size_t size, Io io) noexcept {
  const auto* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = io(p + done, size - done, done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

ssize_t read_full(int fd, void* buf, std::size_t size) noexcept {
  return read_loop(buf, size,
                   [fd](char* p, std::size_t n, std::size_t) { return os::read(fd, p, n); });
}

ssize_t pread_full(int fd, void* buf, std::size_t size, off_t at) noexcept {
  return read_loop(buf, size, [fd, at](char* p, std::size_t n, std::size_t done) {
    return os::pread(fd, p, n, at + static_cast<off_t>(done));
  });
}

bool write_full(int fd, const void* buf, std::size_t size) noexcept {
  return write_loop(
      buf, size, [fd](const char* p, std::size_t n, std::size_t) { return os::write(fd, p, n); });
}

bool read_file(const char* path, std::string& out) {
  out.clear();
  UniqueFd in(os::open(path, O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  for (char block[8192];;) {
    const ssize_t n = read_full(in.get(), block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(block, static_cast<std::size_t>(n));
  }
}

namespace {

bool put_file(const char* path, int flags, std::string_view bytes, mode_t mode) noexcept {
  UniqueFd out(os::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
  if (!out || !write_full(out.get(), bytes.data(), bytes.size())) return false;
  return os::close(out.release()) == 0;
}

}  // namespace

bool write_file(const char* path, std::string_view bytes, mode_t mode) noexcept {
  return put_file(path, O_TRUNC, bytes, mode);
}

bool append_file(const char* path, std::string_view bytes, mode_t mode) noexcept {
  return put_file(path, O_APPEND, bytes, mode);
}

bool pwrite_full(int fd, const void* buf, std::size_t size, off_t at) noexcept {
  return write_loop(buf, size, [fd, at](const char* p, std::size_t n, std::size_t done) {
    return os::pwrite(fd, p, n, at + static_cast<off_t>(done));
  });
}

namespace {

// The open flags of an fopen mode, or -1 for a mode fopen refuses.
int stream_flags(const char* mode) noexcept {
  if (mode == nullptr) return -1;
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = 0;
      break;
    case 'w':
      flags = O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  bool update = false;
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+') update = true;
    if (*m == 'x') flags |= O_EXCL;
    if (*m == 'e') flags |= O_CLOEXEC;
  }
  if (update) return flags | O_RDWR;
  return flags | (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
}

}  // namespace

std::FILE* open_stream(const char* path, const char* mode, mode_t perms) noexcept {
  const int flags = stream_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  UniqueFd fd(os::open(path, flags, perms));
  if (!fd) return nullptr;
  std::FILE* f = ::fdopen(fd.get(), mode);
  if (f != nullptr) fd.release();
  return f;
}

void write_locked(std::FILE* stream, const char* text) noexcept {
  if (stream == nullptr || text == nullptr) return;
  flockfile(stream);
  std::fputs(text, stream);
  std::fflush(stream);
  funlockfile(stream);
}

}  // namespace vsbase
