// GS records and byte streams for the harnesses of GS readers: a record
// or reply built from its parts, a stream that a stand-in transport hands
// out in pieces of changing size through its receive, and a hostile node
// behind the GS client's sockets.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "fuzz_seeds.h"
#include "gslib.h"
#include "gsrec.h"
#include "iptrans.h"
#include "vsbase/oscall.h"

namespace fuzzgs {

// A record for `server` (blank-padded) with its header and data.
inline fuzzseeds::Bytes record(const char* server, int16_t function, const fuzzseeds::Bytes& data,
                               uint16_t max_reply) {
  GS_HDR h{};
  std::memset(h.achServer, ' ', GS_NAME_LEN);
  std::memcpy(h.achServer, server, std::min<size_t>(std::strlen(server), GS_NAME_LEN));
  h.sFunc = function;
  h.usDataLen = static_cast<uint16_t>(data.size());
  h.usMaxReply = max_reply;
  fuzzseeds::Bytes r(GS_HDR_SIZE);
  std::memcpy(r.data(), &h, GS_HDR_SIZE);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// The input's bytes, handed out 1 to 97 at a time as a seed decides.
struct Pieces {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  uint32_t rng = 1;
  uint32_t next() {
    rng = rng * 1103515245u + 12345u;
    return rng >> 16;
  }
  bool done() const { return at >= size; }
  // Copies the next piece of at most `room` bytes into `into`: its length.
  size_t take(void* into, size_t room) {
    size_t n = std::min(room, size - at);
    n = std::min<size_t>(n, 1 + next() % 97);
    std::memcpy(into, data + at, n);
    at += n;
    return n;
  }
  // A transport's receive served from the pieces; closed once they end.
  int32_t receive(IPT_BLOCK* b) {
    if (done()) return b->result = IPT_RC_CLOSED;
    b->value = static_cast<int32_t>(take(b->buffer, static_cast<size_t>(b->length)));
    return b->result = IPT_RC_OK;
  }
};

// A reply as a node sends it: the code in the function field, the detail
// in the data length field, the reply length in the maximum reply field.
inline fuzzseeds::Bytes reply(const char* server, int16_t code, const fuzzseeds::Bytes& data,
                              uint16_t detail = 0) {
  fuzzseeds::Bytes r = record(server, code, data, static_cast<uint16_t>(data.size()));
  std::memcpy(r.data() + GS_OFF_DATALEN, &detail, 2);
  return r;
}

// A hostile node behind the GS client's stream sockets, in the process:
// through the system call table, a socket the client makes connects at
// once, every request it sends is taken whole, and what it receives is the
// input, in pieces; the stream ends (the node closes) with the input.
// Other sockets are left to the system. Optionally the node never answers
// busy (the client would wait a second before each retry): the code of a
// reply header that reads busy is changed.
class HostileNode {
 public:
  static HostileNode& the() {
    static HostileNode n;
    return n;
  }

  // Makes `node` a node the GS client finds here: its service in the port
  // file of the current directory.
  static void name(const char* node) {
    the();
    if (FILE* f = std::fopen(GSLIB_PORT_FILE, "w")) {
      std::fprintf(f, "%s%s 4711 127.0.0.1\n", GSLIB_SERVICE_PREFIX, node);
      std::fclose(f);
    }
  }

  // The stream of the next connections: `size` bytes at `data`, handed out
  // as `seed` decides.
  void serve(const uint8_t* data, size_t size, uint32_t seed, bool never_busy) {
    std::lock_guard<std::mutex> g(lock_);
    bytes_.assign(data, data + size);
    stream_ = Pieces{};
    stream_.data = bytes_.data();
    stream_.size = size;
    stream_.rng = seed;
    never_busy_ = never_busy;
    requests_ = 0;
  }
  // The stream as served (busy codes changed) and how much of it was read.
  const fuzzseeds::Bytes& stream() const { return bytes_; }
  size_t consumed() const { return stream_.at; }
  int requests() const { return requests_; }

 private:
  using SocketFn = int (*)(int, int, int);
  using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
  using SendmsgFn = ssize_t (*)(int, const msghdr*, int);
  using RecvFn = ssize_t (*)(int, void*, size_t, int);
  using CloseFn = int (*)(int);

  HostileNode()
      : socket_(reinterpret_cast<SocketFn>(vs_syscall_get("socket"))),
        connect_(reinterpret_cast<ConnectFn>(vs_syscall_get("connect"))),
        sendmsg_(reinterpret_cast<SendmsgFn>(vs_syscall_get("sendmsg"))),
        recv_(reinterpret_cast<RecvFn>(vs_syscall_get("recv"))),
        close_(reinterpret_cast<CloseFn>(vs_syscall_get("close"))) {
    vs_syscall_set("socket", reinterpret_cast<vs_syscall_ptr>(&on_socket));
    vs_syscall_set("connect", reinterpret_cast<vs_syscall_ptr>(&on_connect));
    vs_syscall_set("sendmsg", reinterpret_cast<vs_syscall_ptr>(&on_sendmsg));
    vs_syscall_set("recv", reinterpret_cast<vs_syscall_ptr>(&on_recv));
    vs_syscall_set("close", reinterpret_cast<vs_syscall_ptr>(&on_close));
  }

  bool ours(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    return fds_.count(fd) != 0;
  }

  static int on_socket(int domain, int type, int protocol) {
    HostileNode& n = the();
    const int fd = n.socket_(domain, type, protocol);
    if (fd >= 0 && (type & 0xF) == SOCK_STREAM) {
      std::lock_guard<std::mutex> g(n.lock_);
      n.fds_.insert(fd);
    }
    return fd;
  }
  static int on_connect(int fd, const sockaddr* a, socklen_t len) {
    HostileNode& n = the();
    return n.ours(fd) ? 0 : n.connect_(fd, a, len);
  }
  static ssize_t on_sendmsg(int fd, const msghdr* m, int flags) {
    HostileNode& n = the();
    if (!n.ours(fd)) return n.sendmsg_(fd, m, flags);
    std::lock_guard<std::mutex> g(n.lock_);
    size_t total = 0;
    for (size_t i = 0; i < m->msg_iovlen; ++i) total += m->msg_iov[i].iov_len;
    ++n.requests_;
    // The next bytes the client reads are a reply header.
    const size_t code_at = n.stream_.at + GS_OFF_FUNC;
    if (n.never_busy_ && code_at + 2 <= n.bytes_.size()) {
      int16_t code;
      std::memcpy(&code, n.bytes_.data() + code_at, 2);
      if (code == GS_RC_BUSY) n.bytes_[code_at] ^= 1;
    }
    return static_cast<ssize_t>(total);
  }
  static ssize_t on_recv(int fd, void* buf, size_t len, int flags) {
    HostileNode& n = the();
    if (!n.ours(fd)) return n.recv_(fd, buf, len, flags);
    std::lock_guard<std::mutex> g(n.lock_);
    if (n.stream_.done() || len == 0) return 0;
    return static_cast<ssize_t>(n.stream_.take(buf, len));
  }
  static int on_close(int fd) {
    HostileNode& n = the();
    {
      std::lock_guard<std::mutex> g(n.lock_);
      n.fds_.erase(fd);
    }
    return n.close_(fd);
  }

  std::mutex lock_;
  std::set<int> fds_;
  fuzzseeds::Bytes bytes_;
  Pieces stream_;
  bool never_busy_ = false;
  int requests_ = 0;
  SocketFn socket_;
  ConnectFn connect_;
  SendmsgFn sendmsg_;
  RecvFn recv_;
  CloseFn close_;
};

}  // namespace fuzzgs
