// The system-call table (oscall.h).
#include "vsbase/oscall.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Every entry: name, result, parameters, arguments.
#define VS_OSCALLS(X)                                                                              \
  X(open, int, (const char* p, int f, mode_t m), (p, f, m))                                        \
  X(openat, int, (int d, const char* p, int f, mode_t m), (d, p, f, m))                            \
  X(read, ssize_t, (int fd, void* b, size_t n), (fd, b, n))                                        \
  X(write, ssize_t, (int fd, const void* b, size_t n), (fd, b, n))                                 \
  X(pread, ssize_t, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))                         \
  X(pwrite, ssize_t, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))                  \
  X(ftruncate, int, (int fd, off_t len), (fd, len))                                                \
  X(fsync, int, (int fd), (fd))                                                                    \
  X(link, int, (const char* a, const char* b), (a, b))                                             \
  X(linkat, int, (int ad, const char* a, int bd, const char* b, int f), (ad, a, bd, b, f))         \
  X(rename, int, (const char* a, const char* b), (a, b))                                           \
  X(renameat2, int, (int ad, const char* a, int bd, const char* b, unsigned f), (ad, a, bd, b, f)) \
  X(unlink, int, (const char* p), (p))                                                             \
  X(close, int, (int fd), (fd))                                                                    \
  X(stat, int, (const char* p, struct stat* s), (p, s))                                            \
  X(lstat, int, (const char* p, struct stat* s), (p, s))                                           \
  X(fstat, int, (int fd, struct stat* s), (fd, s))                                                 \
  X(statvfs, int, (const char* p, struct statvfs* s), (p, s))                                      \
  X(access, int, (const char* p, int m), (p, m))                                                   \
  X(chmod, int, (const char* p, mode_t m), (p, m))                                                 \
  X(fchmod, int, (int fd, mode_t m), (fd, m))                                                      \
  X(futimens, int, (int fd, const struct timespec* t), (fd, t))                                    \
  X(mkdir, int, (const char* p, mode_t m), (p, m))                                                 \
  X(socket, int, (int d, int t, int p), (d, t, p))                                                 \
  X(bind, int, (int fd, const struct sockaddr* a, socklen_t n), (fd, a, n))                        \
  X(listen, int, (int fd, int n), (fd, n))                                                         \
  X(accept4, int, (int fd, struct sockaddr* a, socklen_t* n, int f), (fd, a, n, f))                \
  X(connect, int, (int fd, const struct sockaddr* a, socklen_t n), (fd, a, n))                     \
  X(send, ssize_t, (int fd, const void* b, size_t n, int f), (fd, b, n, f))                        \
  X(recv, ssize_t, (int fd, void* b, size_t n, int f), (fd, b, n, f))                              \
  X(sendmsg, ssize_t, (int fd, const struct msghdr* m, int f), (fd, m, f))                         \
  X(lseek, off_t, (int fd, off_t at, int w), (fd, at, w))                                          \
  X(poll, int, (struct pollfd * p, nfds_t n, int ms), (p, n, ms))                                  \
  X(getsockopt, int, (int fd, int l, int o, void* v, socklen_t* n), (fd, l, o, v, n))              \
  X(setsockopt, int, (int fd, int l, int o, const void* v, socklen_t n), (fd, l, o, v, n))         \
  X(shutdown, int, (int fd, int how), (fd, how))

namespace vsbase::os {
namespace {

#define VS_SYSTEM(name, R, params, args) \
  R sys_##name params { return ::name args; }
VS_OSCALLS(VS_SYSTEM)
#undef VS_SYSTEM

enum Id {
#define VS_ID(name, R, params, args) k_##name,
  VS_OSCALLS(VS_ID)
#undef VS_ID
      kCount
};

template <typename F>
vs_syscall_ptr erase(F* f) {
  return reinterpret_cast<vs_syscall_ptr>(f);
}

vs_syscall_ptr system_of(Id i) {
  static const vs_syscall_ptr fns[kCount] = {
#define VS_SYSTEM_FN(name, R, params, args) erase(sys_##name),
      VS_OSCALLS(VS_SYSTEM_FN)
#undef VS_SYSTEM_FN
  };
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
  Entry e[kCount] = {
#define VS_NAME(name, R, params, args) {#name},
      VS_OSCALLS(VS_NAME)
#undef VS_NAME
  };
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

// The arguments of a call, unpacked into the call of entry I.
template <Id I, typename F>
struct Caller {
  F* system;
  template <typename... A>
  auto operator()(A... a) const noexcept {
    return call<I>(system, a...);
  }
};

}  // namespace

#define VS_CALL(name, R, params, args) \
  R name params noexcept { return Caller<k_##name, decltype(sys_##name)>{sys_##name} args; }
VS_OSCALLS(VS_CALL)
#undef VS_CALL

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

namespace {

// An errno by its name (EMFILE) or number; 0 for neither.
int errno_of(std::string_view w) {
  if (w.empty()) return 0;
  if (w.find_first_not_of("0123456789") == std::string_view::npos)
    return std::atoi(std::string(w).c_str());
  for (int e = 1; e < 4096; ++e)
    if (const char* n = strerrorname_np(e); n != nullptr && w == n) return e;
  return 0;
}

// The next field of a plan, up to `sep`.
std::string_view field(std::string_view& s, char sep) {
  const size_t at = s.find(sep);
  const std::string_view f = s.substr(0, at);
  s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
  return f;
}

int number_or(std::string_view w, int otherwise) {
  if (w.empty()) return otherwise;
  const std::string t(w);
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  return *end == '\0' ? static_cast<int>(v) : INT32_MIN;
}

struct Plan {
  std::string name;
  int err, skip, count;
};

}  // namespace

extern "C" int vs_syscall_plan(const char* text) {
  if (text == nullptr) return -1;
  std::vector<Plan> plans;
  for (std::string_view s(text); !s.empty();) {
    std::string_view one = field(s, ',');
    Plan p{std::string(field(one, ':')), errno_of(field(one, ':')), 0, 1};
    p.skip = number_or(field(one, ':'), 0);
    p.count = number_or(field(one, ':'), 1);
    if (!one.empty() || table().find(p.name.c_str()) == nullptr || p.err == 0 ||
        p.skip == INT32_MIN || p.count == INT32_MIN)
      return -1;
    plans.push_back(std::move(p));
  }
  for (const Plan& p : plans) vs_syscall_fail(p.name.c_str(), p.err, p.skip, p.count);
  return 0;
}

// A program started with VS_SYSCALL_FAIL in its environment runs with
// those failure plans from its start.
[[gnu::constructor]] static void plans_from_environment() {
  if (const char* v = std::getenv("VS_SYSCALL_FAIL"); v != nullptr) vs_syscall_plan(v);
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
