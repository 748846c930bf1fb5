#include "ctlsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "vsbase/fd.h"
#include "vsbase/names.h"
#include "vsbase/oscall.h"

namespace voxsim::ctl {
namespace {

using vsbase::UniqueFd;

bool address(const std::string& name, sockaddr_un* a, socklen_t* len) {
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
  if (vsbase::os::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0) return false;
  return cr.uid == ::getuid();
}

// The name is bound already: says who holds it (the simulated board's far
// end is not served by this process).
void report_taken(const std::string& name, const sockaddr_un& a, socklen_t len) {
  UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ucred cr{};
  socklen_t l = sizeof cr;
  const bool known =
      fd && vsbase::os::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0 &&
      vsbase::os::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cr, &l) == 0;
  if (known)
    std::fprintf(stderr,
                 "The simulated board's control socket %s is taken by process %d of %s "
                 "(user %u): its far end is not started\n",
                 name.c_str(), static_cast<int>(cr.pid),
                 cr.uid == ::getuid() ? "this user" : "another user", cr.uid);
  else
    std::fprintf(stderr,
                 "The simulated board's control socket %s is taken: its far end is not started\n",
                 name.c_str());
}

struct Connection {
  UniqueFd fd;
  std::uint32_t generation = 0;
  // Takes each reply at its bound; kept, as a poller of the far end asks
  // several times a tick and a fresh zeroed bound cost more than the ask.
  std::vector<std::uint8_t> in;
};
// This thread's connection to each socket.
thread_local std::map<const Socket*, Connection> tl_conns;

}  // namespace

std::string Socket::name() const { return "vs." + vsbase::install_namespace() + "." + suffix_; }

void Socket::serve_connection(int raw) {
  UniqueFd fd(raw);
  std::vector<std::uint8_t> buf(max_request_ + 1);
  for (;;) {
    const ssize_t n = vsbase::os::recv(fd.get(), buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::vector<std::uint8_t> rep;
    try {
      rep = static_cast<std::size_t>(n) > max_request_
                ? refused_
                : handler_(buf.data(), static_cast<std::size_t>(n));
    } catch (...) {
      rep = refused_;
    }
    if (vsbase::os::send(fd.get(), rep.data(), rep.size(), MSG_NOSIGNAL) < 0) break;
  }
  connections_.fetch_sub(1, std::memory_order_acq_rel);
}

void Socket::accept_loop(int raw, int stop_raw, int stopped_raw) {
  UniqueFd listener(raw), stop(stop_raw), stopped(stopped_raw);
  for (;;) {
    pollfd p[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    if (vsbase::os::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) {
      listener.reset();  // the name goes with it
      const char c = 0;
      while (vsbase::os::write(stopped.get(), &c, 1) < 0 && errno == EINTR) {
      }
      return;
    }
    const int c = vsbase::os::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::usleep(10000);
        continue;
      }
      return;
    }
    UniqueFd fd(c);
    if (!same_user(c) || connections_.load(std::memory_order_acquire) >= kMaxConnections) continue;
    connections_.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread(&Socket::serve_connection, this, fd.release()).detach();
    } catch (...) {
      connections_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

int Socket::serve() {
  std::lock_guard<vsbase::FutexLock> g(serve_lock_);
  if (serving_) return 0;
  sockaddr_un a;
  socklen_t len;
  if (!address(name(), &a, &len)) return -1;
  UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return -1;
  if (vsbase::os::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0) {
    if (errno == EADDRINUSE) report_taken(name(), a, len);
    return -1;
  }
  if (vsbase::os::listen(fd.get(), 16) != 0) return -1;
  int stop_ends[2], stopped_ends[2];
  if (::pipe2(stop_ends, O_CLOEXEC) != 0) return -1;
  UniqueFd stop_r(stop_ends[0]), stop_w(stop_ends[1]);
  if (::pipe2(stopped_ends, O_CLOEXEC) != 0) return -1;
  UniqueFd stopped_r(stopped_ends[0]), stopped_w(stopped_ends[1]);
  try {
    std::thread(&Socket::accept_loop, this, fd.get(), stop_r.get(), stopped_w.get()).detach();
  } catch (...) {
    return -1;
  }
  fd.release();
  stop_r.release();
  stopped_w.release();
  stop_w_ = std::move(stop_w);
  stopped_r_ = std::move(stopped_r);
  server_pid_ = ::getpid();
  serving_ = true;
  return 0;
}

void Socket::stop() {
  std::lock_guard<vsbase::FutexLock> g(serve_lock_);
  if (!serving_ || server_pid_ != ::getpid()) return;
  char c = 0;
  while (vsbase::os::write(stop_w_.get(), &c, 1) < 0 && errno == EINTR) {
  }
  while (vsbase::os::read(stopped_r_.get(), &c, 1) < 0 && errno == EINTR) {
  }
  stop_w_.reset();
  stopped_r_.reset();
  serving_ = false;
}

int Socket::dial() const {
  sockaddr_un a;
  socklen_t len;
  if (!address(name(), &a, &len)) return -1;
  UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  int r;
  do {
    r = vsbase::os::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len);
  } while (r != 0 && errno == EINTR);
  if (r != 0 || !same_user(fd.get())) return -1;
  return fd.release();
}

int Socket::connect() {
  UniqueFd fd(dial());
  if (!fd) return -1;
  const std::uint32_t gen = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  Connection& c = tl_conns[this];
  c.fd = std::move(fd);
  c.generation = gen;
  remote_.store(true, std::memory_order_release);
  return 0;
}

void Socket::disconnect() {
  remote_.store(false, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  tl_conns.erase(this);
}

bool Socket::exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>* rep) {
  const std::uint32_t gen = generation_.load(std::memory_order_acquire);
  Connection& c = tl_conns[this];
  if (!c.fd || c.generation != gen) {
    c.fd = UniqueFd(dial());
    c.generation = gen;
    if (!c.fd) return false;
  }
  if (vsbase::os::send(c.fd.get(), req.data(), req.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(req.size())) {
    c.fd.reset();
    return false;
  }
  if (c.in.size() != max_reply_) c.in.resize(max_reply_);
  ssize_t n;
  do {
    n = vsbase::os::recv(c.fd.get(), c.in.data(), c.in.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    c.fd.reset();
    return false;
  }
  rep->assign(c.in.begin(), c.in.begin() + n);
  return true;
}

}  // namespace voxsim::ctl
