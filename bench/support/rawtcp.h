// Loopback TCP for benchmarks: whole sends and receives, a listener on a
// free port, a client connection, and a raw echo server of GS records (one
// thread per connection, each record sent back as a server that echoes
// would answer it) to set beside a node.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gsrec.h"

namespace vsbench {

inline bool send_all(int fd, const uint8_t* p, std::size_t n) {
  while (n != 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

inline bool recv_all(int fd, uint8_t* p, std::size_t n) {
  while (n != 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

inline int listen_loopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

inline int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The raw echo: one thread per connection reads each record (the header,
// then the data length it names) and sends it back in one write, as the
// reply of a server that echoes.
inline void echo_connection(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> buf(GS_HDR_SIZE + 65535);
  for (;;) {
    if (!recv_all(fd, buf.data(), GS_HDR_SIZE)) break;
    GS_HDR h;
    std::memcpy(&h, buf.data(), sizeof h);
    if (!recv_all(fd, buf.data() + GS_HDR_SIZE, h.usDataLen)) break;
    const uint16_t len = h.sFunc < 0 ? 0 : h.usDataLen;
    h.sFunc = 0;
    h.usMaxReply = len;
    std::memcpy(buf.data(), &h, sizeof h);
    if (!send_all(fd, buf.data(), GS_HDR_SIZE + len)) break;
  }
  ::close(fd);
}

inline void echo_server(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::thread(echo_connection, fd).detach();
  }
}

// The raw echo server in a process of its own, as a node is: its pid (its
// port in *port), or -1.
inline pid_t start_echo_process(uint16_t* port) {
  const int listener = listen_loopback(port);
  if (listener < 0) return -1;
  const pid_t echo = ::fork();
  if (echo == 0) {
    echo_server(listener);
    std::_Exit(0);
  }
  ::close(listener);
  return echo;
}

// Waits until `port` takes connections (a node listens once its requester
// paths run), at most 10 s: false when it did not.
inline bool wait_listening(uint16_t port) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    usleep(10000);
  }
  return false;
}

}  // namespace vsbench
