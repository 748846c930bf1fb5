// An owning file descriptor and reads and writes that carry on through
// signals and short transfers. The transfers go through the system-call
// table (oscall.h), so a test can make them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vsbase {

// Owns one descriptor and closes it on destruction or reset.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes the descriptor held (errno is kept) and takes f.
  void reset(int f = -1) noexcept;

 private:
  int fd_ = -1;
};

// Reads until size bytes are in or the file ends. Returns the bytes read
// (fewer than size only at the end of the file), or -1 with errno.
ssize_t read_full(int fd, void* buf, std::size_t size) noexcept;

// Reads at offset `at` until size bytes are in or the file ends; as
// read_full. The file offset does not move.
ssize_t pread_full(int fd, void* buf, std::size_t size, off_t at) noexcept;

// Writes all size bytes: true, or false with errno (EIO when the system
// wrote nothing without saying why).
bool write_full(int fd, const void* buf, std::size_t size) noexcept;

// Writes all size bytes at offset `at`; as write_full. The file offset
// does not move.
bool pwrite_full(int fd, const void* buf, std::size_t size, off_t at) noexcept;

// The whole contents of the file at path into out: true, or false with
// errno (out then holds what was read).
bool read_file(const char* path, std::string& out);

// Makes the file at path hold bytes, created with mode when missing: true,
// or false with errno.
bool write_file(const char* path, std::string_view bytes, mode_t mode = 0644) noexcept;

// Adds bytes at the end of the file at path (opened to append, so that
// writers in other processes do not overwrite each other), created with
// mode when missing: true, or false with errno.
bool append_file(const char* path, std::string_view bytes, mode_t mode = 0644) noexcept;

// Writes the text to the stream and flushes it, holding the stream's lock
// throughout: a line written so never interleaves with what other threads
// of the process, in whichever library, write to the same stream. Nothing
// for a null stream.
void write_locked(std::FILE* stream, const char* text) noexcept;

}  // namespace vsbase
