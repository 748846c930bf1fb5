#include "remote.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "acusim.h"
#include "vsbase/fd.h"
#include "vsbase/futex.h"
#include "vsbase/names.h"
#include "wire.h"

namespace acusim::remote {
namespace {

using vsbase::UniqueFd;

constexpr int kMaxConnections = 64;
constexpr std::size_t kReplyMax = wire::kHeader + wire::kMaxPayload + 64;

bool address(sockaddr_un* a, socklen_t* len) {
  const std::string name = socket_name();
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof a->sun_path) return false;
  std::memcpy(a->sun_path + 1, name.data(), name.size());  // abstract: leading NUL
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// The other end runs as this process's user.
bool same_user(int fd) {
  ucred cr{};
  socklen_t l = sizeof cr;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0) return false;
  return cr.uid == ::getuid();
}

std::atomic<int> g_connections{0};

void serve_connection(int raw) {
  UniqueFd fd(raw);
  std::vector<std::uint8_t> buf(wire::kMaxRequest + 1);
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::vector<std::uint8_t> rep;
    try {
      rep = static_cast<std::size_t>(n) > wire::kMaxRequest
                ? wire::reply(ACUSIM_REFUSED, wire::Writer())
                : wire::serve(buf.data(), static_cast<std::size_t>(n));
    } catch (...) {
      rep = wire::reply(ACUSIM_REFUSED, wire::Writer());
    }
    if (::send(fd.get(), rep.data(), rep.size(), MSG_NOSIGNAL) < 0) break;
  }
  g_connections.fetch_sub(1, std::memory_order_acq_rel);
}

void accept_loop(int raw) {
  UniqueFd listener(raw);
  for (;;) {
    const int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::usleep(10000);
        continue;
      }
      return;
    }
    UniqueFd fd(c);
    if (!same_user(c) || g_connections.load(std::memory_order_acquire) >= kMaxConnections) continue;
    g_connections.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread(serve_connection, fd.release()).detach();
    } catch (...) {
      g_connections.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

vsbase::FutexLock g_serve_lock;
bool g_serving = false;

std::atomic<bool> g_remote{false};
std::atomic<std::uint32_t> g_generation{1};

struct Connection {
  UniqueFd fd;
  std::uint32_t generation = 0;
};
thread_local Connection tl_conn;

UniqueFd dial() {
  sockaddr_un a;
  socklen_t len;
  if (!address(&a, &len)) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len);
  } while (r != 0 && errno == EINTR);
  if (r != 0 || !same_user(fd.get())) return UniqueFd();
  return fd;
}

}  // namespace

std::string socket_name() { return "vs." + vsbase::install_namespace() + ".acusim"; }

int serve() {
  std::lock_guard<vsbase::FutexLock> g(g_serve_lock);
  if (g_serving) return 0;
  sockaddr_un a;
  socklen_t len;
  if (!address(&a, &len)) return -1;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return -1;
  try {
    std::thread(accept_loop, fd.get()).detach();
  } catch (...) {
    return -1;
  }
  fd.release();
  g_serving = true;
  return 0;
}

int connect() {
  UniqueFd fd = dial();
  if (!fd) return -1;
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  tl_conn.fd = std::move(fd);
  tl_conn.generation = g_generation.load(std::memory_order_acquire);
  g_remote.store(true, std::memory_order_release);
  return 0;
}

void disconnect() {
  g_remote.store(false, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  tl_conn.fd.reset();
}

bool active() { return g_remote.load(std::memory_order_acquire); }

bool exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>* rep) {
  const std::uint32_t gen = g_generation.load(std::memory_order_acquire);
  if (!tl_conn.fd || tl_conn.generation != gen) {
    tl_conn.fd = dial();
    tl_conn.generation = gen;
    if (!tl_conn.fd) return false;
  }
  if (::send(tl_conn.fd.get(), req.data(), req.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(req.size())) {
    tl_conn.fd.reset();
    return false;
  }
  rep->resize(kReplyMax);
  ssize_t n;
  do {
    n = ::recv(tl_conn.fd.get(), rep->data(), rep->size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    tl_conn.fd.reset();
    return false;
  }
  rep->resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace acusim::remote

extern "C" {
int acusim_serve(void) { return acusim::remote::serve(); }
int acusim_connect(void) { return acusim::remote::connect(); }
void acusim_disconnect(void) { acusim::remote::disconnect(); }
}
