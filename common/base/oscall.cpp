// The system-call table (oscall.h).
#include "vsbase/oscall.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vsbase::os {
namespace {

int sys_open(const char* p, int f, mode_t m) { return ::open(p, f, m); }
int sys_openat(int d, const char* p, int f, mode_t m) { return ::openat(d, p, f, m); }
ssize_t sys_read(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t sys_write(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
ssize_t sys_pread(int fd, void* b, size_t n, off_t at) { return ::pread(fd, b, n, at); }
ssize_t sys_pwrite(int fd, const void* b, size_t n, off_t at) { return ::pwrite(fd, b, n, at); }
int sys_ftruncate(int fd, off_t len) { return ::ftruncate(fd, len); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_link(const char* a, const char* b) { return ::link(a, b); }
int sys_linkat(int ad, const char* a, int bd, const char* b, int f) {
  return ::linkat(ad, a, bd, b, f);
}
int sys_rename(const char* a, const char* b) { return ::rename(a, b); }
int sys_renameat2(int ad, const char* a, int bd, const char* b, unsigned f) {
  return ::renameat2(ad, a, bd, b, f);
}
int sys_unlink(const char* p) { return ::unlink(p); }

enum Id {
  kOpen,
  kOpenat,
  kRead,
  kWrite,
  kPread,
  kPwrite,
  kFtruncate,
  kFsync,
  kLink,
  kLinkat,
  kRename,
  kRenameat2,
  kUnlink,
  kCount
};

template <typename F>
vs_syscall_ptr erase(F* f) {
  return reinterpret_cast<vs_syscall_ptr>(f);
}

vs_syscall_ptr system_of(Id i) {
  static const vs_syscall_ptr fns[kCount] = {
      erase(sys_open),  erase(sys_openat), erase(sys_read),      erase(sys_write),
      erase(sys_pread), erase(sys_pwrite), erase(sys_ftruncate), erase(sys_fsync),
      erase(sys_link),  erase(sys_linkat), erase(sys_rename),    erase(sys_renameat2),
      erase(sys_unlink)};
  return fns[i];
}

struct Entry {
  const char* name;
  // The replacement; null: the system's function.
  std::atomic<vs_syscall_ptr> now{nullptr};
  // Failure plan (under Table::lock): skip calls, then fail count (-1 ever).
  int err = 0;
  long skip = 0;
  long count = 0;
  long failed = 0;
};

// Constant-initialised: usable from any library's constructors and from a
// signal handler (untouched, a call reads one atomic flag).
struct Table {
  Entry e[kCount] = {{"open"},   {"openat"},    {"read"},  {"write"}, {"pread"},
                     {"pwrite"}, {"ftruncate"}, {"fsync"}, {"link"},  {"linkat"},
                     {"rename"}, {"renameat2"}, {"unlink"}};
  std::mutex lock;
  // Some entry is replaced or has a failure plan: calls look at the table.
  std::atomic<bool> touched{false};

  Entry* find(const char* name) {
    if (name == nullptr) return nullptr;
    for (Entry& x : e)
      if (std::strcmp(x.name, name) == 0) return &x;
    return nullptr;
  }
  Id id(const Entry* x) const { return static_cast<Id>(x - e); }
  void update_touched() {  // lock
    bool t = false;
    for (Entry& x : e) t = t || x.err != 0 || x.now.load(std::memory_order_relaxed) != nullptr;
    touched.store(t, std::memory_order_release);
  }
};

constinit Table g_table;

Table& table() { return g_table; }

// True when this call of entry i is to fail (errno set).
bool planned_failure(Entry& x) {
  std::lock_guard g(table().lock);
  if (x.err == 0) return false;
  if (x.skip > 0) {
    --x.skip;
    return false;
  }
  if (x.count == 0) return false;
  if (x.count > 0) --x.count;
  ++x.failed;
  errno = x.err;
  return true;
}

template <Id I, typename F, typename... A>
auto call(F* system, A... a) noexcept {
  using R = decltype(system(a...));
  Table& t = table();
  if (!t.touched.load(std::memory_order_acquire)) return system(a...);
  Entry& x = t.e[I];
  if (planned_failure(x)) return static_cast<R>(-1);
  const vs_syscall_ptr now = x.now.load(std::memory_order_acquire);
  return now == nullptr ? system(a...) : reinterpret_cast<F*>(now)(a...);
}

}  // namespace

int open(const char* p, int f, mode_t m) noexcept { return call<kOpen>(sys_open, p, f, m); }
int openat(int d, const char* p, int f, mode_t m) noexcept {
  return call<kOpenat>(sys_openat, d, p, f, m);
}
ssize_t read(int fd, void* b, size_t n) noexcept { return call<kRead>(sys_read, fd, b, n); }
ssize_t write(int fd, const void* b, size_t n) noexcept {
  return call<kWrite>(sys_write, fd, b, n);
}
ssize_t pread(int fd, void* b, size_t n, off_t at) noexcept {
  return call<kPread>(sys_pread, fd, b, n, at);
}
ssize_t pwrite(int fd, const void* b, size_t n, off_t at) noexcept {
  return call<kPwrite>(sys_pwrite, fd, b, n, at);
}
int ftruncate(int fd, off_t len) noexcept { return call<kFtruncate>(sys_ftruncate, fd, len); }
int fsync(int fd) noexcept { return call<kFsync>(sys_fsync, fd); }
int link(const char* a, const char* b) noexcept { return call<kLink>(sys_link, a, b); }
int linkat(int ad, const char* a, int bd, const char* b, int f) noexcept {
  return call<kLinkat>(sys_linkat, ad, a, bd, b, f);
}
int rename(const char* a, const char* b) noexcept { return call<kRename>(sys_rename, a, b); }
int renameat2(int ad, const char* a, int bd, const char* b, unsigned f) noexcept {
  return call<kRenameat2>(sys_renameat2, ad, a, bd, b, f);
}
int unlink(const char* p) noexcept { return call<kUnlink>(sys_unlink, p); }

}  // namespace vsbase::os

using vsbase::os::table;

extern "C" int vs_syscall_set(const char* name, vs_syscall_ptr fn) {
  auto& t = table();
  auto* x = t.find(name);
  if (x == nullptr) return -1;
  std::lock_guard g(t.lock);
  x->now.store(fn == system_of(t.id(x)) ? nullptr : fn, std::memory_order_release);
  t.update_touched();
  return 0;
}

extern "C" vs_syscall_ptr vs_syscall_get(const char* name) {
  auto& t = table();
  auto* x = t.find(name);
  if (x == nullptr) return nullptr;
  const vs_syscall_ptr now = x->now.load(std::memory_order_acquire);
  return now != nullptr ? now : system_of(t.id(x));
}

extern "C" const char* vs_syscall_next(const char* name) {
  auto& t = table();
  if (name == nullptr) return t.e[0].name;
  auto* x = t.find(name);
  if (x == nullptr || x + 1 == std::end(t.e)) return nullptr;
  return (x + 1)->name;
}

extern "C" int vs_syscall_fail(const char* name, int err, int skip, int count) {
  auto& t = table();
  auto* x = t.find(name);
  if (x == nullptr || err == 0) return -1;
  std::lock_guard g(t.lock);
  x->err = err;
  x->skip = skip < 0 ? 0 : skip;
  x->count = count < 0 ? -1 : count;
  t.update_touched();
  return 0;
}

extern "C" int vs_syscall_failed(const char* name) {
  auto& t = table();
  auto* x = t.find(name);
  if (x == nullptr) return -1;
  std::lock_guard g(t.lock);
  return static_cast<int>(x->failed);
}

extern "C" void vs_syscall_restore(void) {
  auto& t = table();
  std::lock_guard g(t.lock);
  for (auto& x : t.e) {
    x.now.store(nullptr, std::memory_order_relaxed);
    x.err = 0;
    x.skip = x.count = x.failed = 0;
  }
  t.update_touched();
}
