// The scripted fake node: one thread accepts, one thread per connection
// reads records and answers them through the responder.
#include "gsfakenode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gslib.h"
#include "ncb.h"

namespace gsfake {

Reply Reply::answer(std::int16_t code, const std::string& text) {
  Reply r;
  r.code = code;
  r.data.assign(text.begin(), text.end());
  return r;
}

Reply Reply::hang_up() {
  Reply r;
  r.action = Action::HangUp;
  return r;
}

Reply Reply::stall() {
  Reply r;
  r.action = Action::Stall;
  return r;
}

Reply node_like(const Request& r) {
  if (r.hdr.sFunc == GS_FN_BIND || r.hdr.sFunc == GS_FN_BIND2 || r.hdr.sFunc == GS_FN_UNBIND)
    return Reply::answer(0);
  Reply a;
  a.data = r.data;
  if (a.data.size() > r.hdr.usMaxReply) a.data.resize(r.hdr.usMaxReply);
  return a;
}

namespace {

// The reply record of an answer: the request's header with the reply code,
// detail, format and reply length, then the data (padded for an oversize
// reply).
std::vector<std::uint8_t> reply_record(const Request& req, const Reply& rep) {
  std::vector<std::uint8_t> data = rep.data;
  if (rep.oversize > 0) data.resize(std::size_t{req.hdr.usMaxReply} + rep.oversize, 0);
  GS_HDR h = req.hdr;
  h.sFunc = rep.code;
  std::memcpy(reinterpret_cast<std::uint8_t*>(&h) + GS_OFF_DATALEN, &rep.detail, 4);
  h.bFormat = rep.format;
  h.usMaxReply = static_cast<std::uint16_t>(data.size());
  std::vector<std::uint8_t> out(GS_HDR_SIZE + data.size());
  std::memcpy(out.data(), &h, GS_HDR_SIZE);
  std::copy(data.begin(), data.end(), out.begin() + GS_HDR_SIZE);
  return out;
}

bool recv_all(int fd, void* p, std::size_t n) {
  auto* b = static_cast<std::uint8_t*>(p);
  while (n != 0) {
    const ssize_t r = ::recv(fd, b, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool send_all(int fd, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  while (n != 0) {
    const ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

struct FakeNode::Impl {
  std::string node;
  Responder responder;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex m;
  std::vector<std::thread> workers;
  std::vector<int> conns;
  std::vector<Request> log;
  int accepted = 0;

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int one = 1;  // every reply goes out at once
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(m);
      if (stopping) {
        ::close(fd);
        return;
      }
      conns.push_back(fd);
      const int id = ++accepted;
      workers.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  void serve(int fd, int id) {
    for (;;) {
      Request req;
      req.connection = id;
      if (!recv_all(fd, &req.hdr, GS_HDR_SIZE)) break;
      req.data.resize(req.hdr.usDataLen);
      if (!recv_all(fd, req.data.data(), req.data.size())) break;
      {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(req);
      }
      const Reply rep = responder(req);
      if (rep.action == Reply::Action::HangUp) break;
      if (rep.action == Reply::Action::Stall) continue;
      const std::vector<std::uint8_t> out = reply_record(req, rep);
      if (!send_all(fd, out.data(), out.size())) break;
    }
    ::shutdown(fd, SHUT_RDWR);
  }
};

FakeNode::FakeNode(std::string node, Responder responder, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->node = std::move(node);
  impl_->responder = responder ? std::move(responder) : Responder(node_like);
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) throw std::runtime_error("fake node: socket");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(impl_->listen_fd);
    throw std::runtime_error("fake node: bind/listen");
  }
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeNode::~FakeNode() { stop(); }

std::uint16_t FakeNode::port() const { return impl_->port; }
const std::string& FakeNode::node() const { return impl_->node; }

void FakeNode::publish(const std::string& dir) const {
  // The first line of a name wins: an earlier node of this name (a test
  // case before this one, in the same directory) loses its line.
  const std::string path = dir + "/" + GSLIB_PORT_FILE;
  const std::string key = GSLIB_SERVICE_PREFIX + impl_->node + ' ';
  std::string kept, line;
  for (std::ifstream in(path); std::getline(in, line);)
    if (line.compare(0, key.size(), key) != 0) kept += line + '\n';
  std::ofstream f(path, std::ios::trunc);
  f << kept << key << impl_->port << " 127.0.0.1\n";
}

std::vector<Request> FakeNode::received() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->log;
}

int FakeNode::connections() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->accepted;
}

void FakeNode::stop() {
  if (impl_->stopping.exchange(true)) return;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    for (int fd : impl_->conns) ::shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  std::lock_guard<std::mutex> lock(impl_->m);
  for (int fd : impl_->conns) ::close(fd);
  impl_->conns.clear();
  ::close(impl_->listen_fd);
}

// ---- NetBIOS ------------------------------------------------------------------

struct FakeNetbiosNode::Impl {
  std::string node;
  Responder responder;
  bool local = true;
  std::uint8_t lana = 0;
  std::thread worker;
  mutable std::mutex m;
  bool stopping = false;
  bool in_session = false;
  std::uint16_t session = 0;
  std::vector<Request> log;
  int accepted = 0;

  NCB ncb(std::uint8_t command, std::uint16_t sess = 0) const {
    NCB n{};
    n.ncb_command = command;
    n.ncb_lana_num = lana;
    std::memset(n.ncb_name, ' ', NCBNAMSZ);
    std::memcpy(n.ncb_name, node.data(), std::min<std::size_t>(node.size(), NCBNAMSZ));
    if (local)
      ncb_set_session_word(&n, sess);
    else
      n.ncb_lsn = static_cast<std::uint8_t>(sess);
    return n;
  }
  unsigned char submit(NCB* n) const {
    return local ? static_cast<unsigned char>(hubrbios(n)) : real_netb(n);
  }

  void run() {
    std::vector<std::uint8_t> buf(0xFFFF);
    for (;;) {
      NCB l = ncb(NCBLISTEN);
      std::memset(l.ncb_callname, ' ', NCBNAMSZ);
      l.ncb_callname[0] = '*';
      if (submit(&l) != NRC_GOODRET) return;  // name deleted: stopping
      const std::uint16_t sess = local ? ncb_get_session_word(&l) : l.ncb_lsn;
      int id;
      {
        std::lock_guard<std::mutex> lock(m);
        if (stopping) return;
        in_session = true;
        session = sess;
        id = ++accepted;
      }
      for (;;) {
        NCB r = ncb(NCBRECV, sess);
        r.ncb_buffer = buf.data();
        r.ncb_length = static_cast<std::uint16_t>(buf.size());
        if (submit(&r) != NRC_GOODRET || r.ncb_length < GS_HDR_SIZE) break;
        Request req;
        req.connection = id;
        std::memcpy(&req.hdr, buf.data(), GS_HDR_SIZE);
        req.data.assign(buf.begin() + GS_HDR_SIZE, buf.begin() + r.ncb_length);
        {
          std::lock_guard<std::mutex> lock(m);
          log.push_back(req);
        }
        const Reply rep = responder(req);
        if (rep.action == Reply::Action::HangUp) break;
        if (rep.action == Reply::Action::Stall) continue;
        std::vector<std::uint8_t> out = reply_record(req, rep);
        NCB s = ncb(NCBSEND, sess);
        s.ncb_buffer = out.data();
        s.ncb_length = static_cast<std::uint16_t>(out.size());
        if (submit(&s) != NRC_GOODRET) break;
      }
      NCB h = ncb(NCBHANGUP, sess);
      submit(&h);
      std::lock_guard<std::mutex> lock(m);
      in_session = false;
      if (stopping) return;
    }
  }
};

FakeNetbiosNode::FakeNetbiosNode(std::string node, Responder responder, int adapter)
    : impl_(std::make_unique<Impl>()) {
  impl_->node = std::move(node);
  impl_->responder = responder ? std::move(responder) : Responder(node_like);
  impl_->local = adapter == GSLIB_ADAPTER_LOCAL;
  impl_->lana = (adapter >= GSLIB_ADAPTER_FIRST && adapter <= GSLIB_ADAPTER_FIRST + 3)
                    ? static_cast<std::uint8_t>(adapter - GSLIB_ADAPTER_FIRST)
                    : 0;
  NCB a = impl_->ncb(NCBADDNAME);
  const unsigned char rc = impl_->submit(&a);
  if (rc != NRC_GOODRET)
    throw std::runtime_error("fake NetBIOS node: add name " + std::to_string(rc));
  impl_->worker = std::thread([this] { impl_->run(); });
}

FakeNetbiosNode::~FakeNetbiosNode() { stop(); }

std::vector<Request> FakeNetbiosNode::received() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->log;
}

int FakeNetbiosNode::connections() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->accepted;
}

void FakeNetbiosNode::stop() {
  bool hang_up = false;
  std::uint16_t sess = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    if (impl_->stopping) return;
    impl_->stopping = true;
    hang_up = impl_->in_session;
    sess = impl_->session;
  }
  // Hanging up ends a waiting receive; deleting the name ends a listen.
  if (hang_up) {
    NCB h = impl_->ncb(NCBHANGUP, sess);
    impl_->submit(&h);
  }
  NCB d = impl_->ncb(NCBDELNAME);
  impl_->submit(&d);
  if (impl_->worker.joinable()) impl_->worker.join();
}

}  // namespace gsfake
