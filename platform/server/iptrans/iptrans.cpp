// IPTRANS: the node's TCP/IP operations on IPv4 stream sockets.
#include "iptrans.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gsframe.h"
#include "modbind.h"
#include "vsbase/oscall.h"

namespace {

int32_t fail(IPT_BLOCK* b, int32_t code, int err = errno) {
  b->os_error = err;
  return b->result = code;
}

// A socket is never 0 (nor another standard descriptor), so a path can keep
// 0 for "no socket".
int above_std(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int e = errno;
  vsbase::os::close(fd);
  errno = e;
  return moved;
}

bool resolve_host(const char* host, uint32_t* address) {
  in_addr a{};
  if (::inet_pton(AF_INET, host, &a) == 1) {
    *address = a.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(list);
  return true;
}

sockaddr_in address_of(const IPT_BLOCK* b) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(b->port);
  a.sin_addr.s_addr = b->address;
  return a;
}

// Waits for the socket: 0 ready, 398 time-out, or a failure.
int32_t wait_for(IPT_BLOCK* b) {
  const short events = b->wait_for == IPT_WAIT_WRITABLE ? POLLOUT : POLLIN;
  const int ms = b->mode < 0 ? -1 : (b->mode > INT32_MAX / 1000 ? INT32_MAX : b->mode * 1000);
  const auto deadline = vsbase::Deadline::after_ms(ms);
  for (;;) {
    pollfd p{b->socket, events, 0};
    const int n = vsbase::os::poll(&p, 1, deadline.ms_left());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(b, IPT_MSG_WAIT);
    if (n == 0) return b->result = IPT_RC_TIMEOUT;
    if (b->wait_for == IPT_WAIT_WRITABLE) {
      int err = 0;
      socklen_t len = sizeof err;
      if (vsbase::os::getsockopt(b->socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return fail(b, IPT_MSG_CONNECT, err);
    }
    return b->result = IPT_RC_OK;
  }
}

int32_t receive(IPT_BLOCK* b) {
  if (b->buffer == nullptr || b->length < 0) return fail(b, IPT_MSG_REQUEST, EINVAL);
  const bool nowait = (b->flags & IPT_NOWAIT) != 0;
  for (;;) {
    const ssize_t r = vsbase::os::recv(b->socket, b->buffer, static_cast<size_t>(b->length),
                                       nowait ? MSG_DONTWAIT : 0);
    if (r > 0 || (r == 0 && b->length == 0)) {
      b->value = static_cast<int32_t>(r);
      return b->result = IPT_RC_OK;
    }
    if (r == 0) return fail(b, IPT_RC_CLOSED, 0);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (nowait) return fail(b, IPT_RC_TIMEOUT, errno);
      pollfd p{b->socket, POLLIN, 0};
      if (vsbase::os::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (errno == ECONNRESET) return fail(b, IPT_RC_CLOSED);
    return fail(b, IPT_MSG_RECEIVE);
  }
}

int32_t send(IPT_BLOCK* b) {
  if ((b->buffer == nullptr && b->length != 0) || b->length < 0)
    return fail(b, IPT_MSG_REQUEST, EINVAL);
  const iovec iov{b->buffer, static_cast<size_t>(b->length)};
  const int e = gsframe::send_all(b->socket, &iov, 1);
  if (e == 0) return b->result = IPT_RC_OK;
  if (e == EPIPE || e == ECONNRESET) return fail(b, IPT_RC_CLOSED, e);
  return fail(b, IPT_MSG_SEND, e);
}

int32_t accept(IPT_BLOCK* b) {
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = vsbase::os::accept4(b->socket, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(b, IPT_RC_TIMEOUT);
      return fail(b, IPT_MSG_ACCEPT);
    }
    fd = above_std(fd);
    if (fd < 0) return fail(b, IPT_MSG_ACCEPT);
    const int one = 1;
    vsbase::os::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::memset(b->peer, 0, sizeof b->peer);
    ::inet_ntop(AF_INET, &from.sin_addr, b->peer, sizeof b->peer);
    b->value = fd;
    return b->result = IPT_RC_OK;
  }
}

// Waits for any of the entries' sockets: value = entries now ready.
int32_t poll_many(IPT_BLOCK* b) {
  if (b->length < 0 || (b->buffer == nullptr && b->length != 0))
    return fail(b, IPT_MSG_REQUEST, EINVAL);
  auto* entries = static_cast<IPT_POLL_ENTRY*>(b->buffer);
  const size_t count = static_cast<size_t>(b->length);
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    short events = 0;
    if ((entries[i].events & IPT_POLL_DATA) != 0) events |= POLLIN;
    events |= POLLRDHUP;
    fds[i] = pollfd{entries[i].socket, events, 0};
  }
  const auto deadline = vsbase::Deadline::after_ms(b->mode);
  int n = 0;
  for (;;) {
    n = vsbase::os::poll(fds.data(), count, deadline.ms_left());
    if (n >= 0) break;
    if (errno != EINTR) return fail(b, IPT_MSG_WAIT);
  }
  int32_t ready = 0;
  for (size_t i = 0; i < count; ++i) {
    int16_t r = 0;
    if ((fds[i].revents & POLLIN) != 0) r |= IPT_POLL_DATA;
    if ((fds[i].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) r |= IPT_POLL_GONE;
    entries[i].ready = r;
    if (r != 0) ++ready;
  }
  b->value = ready;
  return b->result = IPT_RC_OK;
}

}  // namespace

extern "C" int32_t vs_tcpip(IPT_BLOCK* b) {
  if (b == nullptr) return IPT_MSG_REQUEST;
  b->os_error = 0;
  switch (b->op) {
    case IPT_SOCKET: {
      const int fd = above_std(vsbase::os::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (fd < 0) return fail(b, IPT_MSG_SOCKET);
      const int one = 1;
      vsbase::os::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      b->value = fd;
      return b->result = IPT_RC_OK;
    }
    case IPT_PREPARE_LISTEN: {
      const int one = 1;
      if (vsbase::os::setsockopt(b->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail(b, IPT_MSG_ADDRESS);
      return b->result = IPT_RC_OK;
    }
    case IPT_HOST:
      if (b->name == nullptr || !resolve_host(b->name, &b->address))
        return fail(b, IPT_RC_NONAME, 0);
      b->resolved = 1;
      return b->result = IPT_RC_OK;
    case IPT_SERVICE: {
      if (b->name == nullptr) return fail(b, IPT_RC_NONAME, 0);
      const auto ep = gsframe::resolve_service(b->name);
      uint32_t address = 0;
      if (!ep || !resolve_host(ep->host.c_str(), &address)) return fail(b, IPT_RC_NONAME, 0);
      b->port = ep->port;
      if (b->resolved == 0) b->address = address;
      b->resolved = 1;
      return b->result = IPT_RC_OK;
    }
    case IPT_BIND: {
      const sockaddr_in a = address_of(b);
      if (vsbase::os::bind(b->socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return fail(b, IPT_MSG_ADDRESS);
      return b->result = IPT_RC_OK;
    }
    case IPT_LISTEN:
      if (vsbase::os::listen(b->socket, SOMAXCONN) != 0) return fail(b, IPT_MSG_ADDRESS);
      return b->result = IPT_RC_OK;
    case IPT_CONNECT: {
      const sockaddr_in a = address_of(b);
      for (;;) {
        if (vsbase::os::connect(b->socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ||
            errno == EINPROGRESS)
          return b->result = IPT_RC_OK;
        if (errno != EINTR) return fail(b, IPT_MSG_CONNECT);
      }
    }
    case IPT_SET_MODE: {
      const int fl = ::fcntl(b->socket, F_GETFL);
      if (fl < 0 ||
          ::fcntl(b->socket, F_SETFL, b->mode == 1 ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0)
        return fail(b, IPT_MSG_MODE);
      return b->result = IPT_RC_OK;
    }
    case IPT_WAIT:
      return wait_for(b);
    case IPT_RECEIVE:
      return receive(b);
    case IPT_SEND:
      return send(b);
    case IPT_ACCEPT:
      return accept(b);
    case IPT_POLL:
      return poll_many(b);
    case IPT_SHUTDOWN:
      vsbase::os::shutdown(b->socket, SHUT_RDWR);
      return b->result = IPT_RC_OK;
    case IPT_CLOSE:
      if (b->socket <= 2 || vsbase::os::close(b->socket) != 0)
        return fail(b, IPT_MSG_REQUEST, EBADF);
      return b->result = IPT_RC_OK;
    default:
      return fail(b, IPT_MSG_REQUEST, EINVAL);
  }
}
VS_PLUGIN_EXPORT(vs_tcpip, IPT_ENTRY_FN);
