// NetBIOS engine over Unix-domain sequenced-packet sockets.
//
// Names: a unique name is a listening socket at the abstract address
//   "vs.<ns>.nb.<adapter>.<hex name>"      (bind is the machine-wide claim)
// a group name one per holding process at
//   "vs.<ns>.nb.<adapter>.<hex name>.G.<pid>".
// A caller connects to the name's socket and sends a hello; the holder's
// dispatcher thread pairs the call with a pending LISTEN and answers, and
// the connection becomes the session. Every session message starts with a
// type byte (data or hang-up), so an end of file without a hang-up is an
// abnormal end. Peers of another user id are refused.
#include "nbengine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/names.h"
#include "vsbase/oscall.h"

namespace {

using Name = std::array<uint8_t, NCBNAMSZ>;

// How long a call waits for the called name's holder to listen.
constexpr auto kCallWait = std::chrono::seconds(5);
constexpr unsigned kDefaultSessions = 254;
constexpr unsigned kDefaultNames = 254;
constexpr uint8_t kMsgData = 'D';
constexpr uint8_t kMsgHangup = 'H';
constexpr uint8_t kHelloCall = 1;
constexpr uint8_t kHelloProbe = 2;
constexpr uint8_t kHelloReply = 3;
constexpr char kMagic[4] = {'V', 'S', 'N', 'B'};

#pragma pack(push, 1)
struct Hello {
  char magic[4];
  uint8_t kind;
  uint8_t code;  // reply: 0 accepted, else the NetBIOS return code
  uint8_t pad[2];
  uint8_t called[NCBNAMSZ];
  uint8_t caller[NCBNAMSZ];
};
#pragma pack(pop)
static_assert(sizeof(Hello) == 40);

using vsbase::UniqueFd;

Name name_of(const uint8_t* p) {
  Name n;
  std::memcpy(n.data(), p, n.size());
  return n;
}

bool is_wild(const Name& n) { return n[0] == '*' || n[0] == 0; }

std::string hex_of(const Name& n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : n) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

bool make_addr(const std::string& name, sockaddr_un& a, socklen_t& len) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof a.sun_path) return false;
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // abstract: leading NUL
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

bool same_user(int fd) {
  ucred cr{};
  socklen_t l = sizeof cr;
  if (vsbase::os::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0) return false;
  return cr.uid == ::getuid();
}

// Abstract socket names bound on this machine that start with a prefix.
std::vector<std::string> bound_names(const std::string& prefix) {
  std::set<std::string> out;
  std::string text;
  vsbase::read_file("/proc/net/unix", text);
  std::istringstream f(text);
  std::string line;
  const std::string want = "@" + prefix;
  while (std::getline(f, line)) {
    auto p = line.rfind(' ');
    if (p == std::string::npos) continue;
    std::string path = line.substr(p + 1);
    if (path.compare(0, want.size(), want) == 0) out.insert(path.substr(1));
  }
  return {out.begin(), out.end()};
}

int ms_of(uint8_t units) { return units == 0 ? -1 : units * 500; }

struct Session {
  UniqueFd fd;
  uint16_t num = 0;
  Name local{};
  Name remote{};
  uint8_t rto = 0;
  uint8_t sto = 0;
  std::mutex rx;              // one receiver at a time
  std::vector<uint8_t> rest;  // unread part of a received message
  size_t rest_off = 0;
  std::atomic<bool> local_closed{false};
  std::atomic<bool> peer_closed{false};
  std::atomic<bool> aborted{false};
};
using SessionPtr = std::shared_ptr<Session>;

enum class OpState { Pending, Matched, Ended };

struct Op {
  NCB* ncb = nullptr;
  uint8_t cmd = 0;
  UniqueFd efd;
  OpState state = OpState::Pending;
  uint8_t code = 0;
  // LISTEN
  std::string adapter;
  Name name{};
  Name callname{};
  SessionPtr session;
};
using OpPtr = std::shared_ptr<Op>;

struct NameEntry {
  bool group = false;
  uint8_t num = 0;
  UniqueFd listen;
};

struct Adapter {
  std::string key;
  bool real = false;
  std::map<Name, NameEntry> names;
  std::map<uint16_t, SessionPtr> sessions;
  std::vector<OpPtr> listens;
  uint32_t next_session = 1;
  uint8_t next_name_num = 2;
  unsigned max_sessions = kDefaultSessions;
  unsigned max_names = kDefaultNames;
};

enum class WatchKind { Listen, Hello, Queued };

struct Watch {
  WatchKind kind = WatchKind::Listen;
  std::string adapter;
  Name name{};    // Listen: the name served; Queued: the called name
  Name caller{};  // Queued
  UniqueFd fd;    // Hello and Queued own their connection
  vsbase::Deadline deadline = vsbase::Deadline::never();
  uint64_t seq = 0;
};

void signal_fd(int efd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = vsbase::os::write(efd, &one, sizeof one);
}

class Engine {
 public:
  Engine() : ns_(vsbase::install_namespace()), net_(network_namespace()) {}

  uint8_t submit(NCB* ncb, int flavour) {
    ncb->ncb_retcode = NRC_PENDING;
    ncb->ncb_cmd_cplt = NRC_PENDING;
    uint8_t rc = run(ncb, flavour);
    ncb->ncb_retcode = rc;
    ncb->ncb_cmd_cplt = rc;
    return rc;
  }

 private:
  uint8_t run(NCB* ncb, int flavour) {
    if ((ncb->ncb_command & NCBASYNCH) != 0) return NRC_ILLCMD;
    std::string key;
    if (flavour == NBE_REAL) {
      if (ncb->ncb_lana_num > 3) return NRC_BRIDGE;
      key = "R" + std::to_string(ncb->ncb_lana_num);
    } else {
      key = "L";
    }
    const bool real = flavour == NBE_REAL;
    switch (ncb->ncb_command) {
      case NCBADDNAME:
        return add_name(ncb, key, real, false);
      case NCBADDGRNAME:
        return add_name(ncb, key, real, true);
      case NCBDELNAME:
        return delete_name(ncb, key, real);
      case NCBCALL:
        return call(ncb, key, real);
      case NCBLISTEN:
        return listen(ncb, key, real);
      case NCBSEND:
        return send(ncb, key, real);
      case NCBRECV:
        return receive(ncb, key, real);
      case NCBHANGUP:
        return hangup(ncb, key, real);
      case NCBRESET:
        return reset(ncb, key, real);
      case NCBCANCEL:
        return cancel(ncb);
      case NCBASTAT:
        return adapter_status(ncb, key, real);
      default:
        return NRC_ILLCMD;
    }
  }

  // ---- helpers (callers hold mu_ where noted) ----

  Adapter& adapter(const std::string& key, bool real) {  // mu_
    auto& a = adapters_[key];
    if (a.key.empty()) {
      a.key = key;
      a.real = real;
    }
    return a;
  }

  // Real adapters reach every installation of the NetBIOS network named by
  // VS_NETBIOS_NETWORK (by default their own installation only); the
  // emulation stays within the installation.
  static std::string network_namespace() {
    const char* s = std::getenv("VS_NETBIOS_NETWORK");
    if (s == nullptr || *s == '\0') return vsbase::install_namespace();
    return "net_" + vsbase::namespace_for(s, "");
  }

  std::string base(const std::string& key, const Name& n) const {
    return "vs." + (key[0] == 'R' ? net_ : ns_) + ".nb." + key + "." + hex_of(n);
  }

  static uint16_t session_of(const NCB* ncb, bool real) {
    return real ? ncb->ncb_lsn : ncb_get_session_word(ncb);
  }
  static void put_session(NCB* ncb, bool real, uint16_t num) {
    if (real) {
      ncb->ncb_lsn = static_cast<uint8_t>(num);
    } else {
      ncb->ncb_lsn = 0;
      ncb_set_session_word(ncb, num);
    }
  }

  SessionPtr find_session(const std::string& key, bool real, uint16_t num) {
    std::lock_guard lk(mu_);
    auto& a = adapter(key, real);
    auto it = a.sessions.find(num);
    return it == a.sessions.end() ? nullptr : it->second;
  }

  // Allocates a session number and enters the session; 0 when full.
  uint16_t enter_session(Adapter& a, const SessionPtr& s) {  // mu_
    if (a.sessions.size() >= a.max_sessions) return 0;
    const uint32_t limit = a.real ? 254 : 65535;
    for (uint32_t i = 0; i < limit; ++i) {
      uint32_t n = a.next_session;
      a.next_session = n >= limit ? 1 : n + 1;
      if (a.sessions.count(static_cast<uint16_t>(n)) == 0) {
        s->num = static_cast<uint16_t>(n);
        a.sessions[s->num] = s;
        return s->num;
      }
    }
    return 0;
  }

  OpPtr register_op(NCB* ncb) {  // mu_
    if (ops_.count(ncb) != 0) return nullptr;
    auto op = std::make_shared<Op>();
    op->ncb = ncb;
    op->cmd = ncb->ncb_command;
    op->efd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!op->efd) return nullptr;
    ops_[ncb] = op;
    return op;
  }

  void unregister_op(const OpPtr& op) {  // mu_
    auto it = ops_.find(op->ncb);
    if (it != ops_.end() && it->second == op) ops_.erase(it);
  }

  void end_op(const OpPtr& op, uint8_t code) {  // mu_
    if (op->state != OpState::Pending) return;
    op->state = OpState::Ended;
    op->code = code;
    signal_fd(op->efd.get());
  }

  // Waits until fd shows `events`, the op is ended or the time runs out.
  // Returns 0 when ready, NRC_CMDTMO, or the op's end code.
  uint8_t wait_fd(const OpPtr& op, int fd, short events, int timeout_ms) {
    const auto until = vsbase::Deadline::after_ms(timeout_ms);
    for (;;) {
      const int left = until.ms_left();
      pollfd p[2] = {{fd, events, 0}, {op->efd.get(), POLLIN, 0}};
      const int n = vsbase::os::poll(p, 2, left);
      if (n < 0 && errno == EINTR) continue;
      {
        std::lock_guard lk(mu_);
        if (op->state == OpState::Ended) return op->code;
      }
      if (n < 0) return NRC_SYSTEM;
      if (n == 0) return NRC_CMDTMO;
      if (p[0].revents != 0) return 0;
    }
  }

  uint8_t finish_op(const OpPtr& op, uint8_t rc) {
    std::lock_guard lk(mu_);
    if (op->state == OpState::Ended && rc != NRC_GOODRET) rc = op->code;
    op->state = OpState::Ended;
    unregister_op(op);
    return rc;
  }

  // ---- dispatcher ----

  bool ensure_dispatcher() {  // mu_
    if (epfd_) return true;
    UniqueFd ep(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!ep || !wake) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake.get();
    if (::epoll_ctl(ep.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0) return false;
    epfd_ = std::move(ep);
    wake_ = std::move(wake);
    std::thread([this] { dispatch(); }).detach();
    return true;
  }

  bool watch(int fd, Watch w, uint32_t events) {  // mu_
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (::epoll_ctl(epfd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    w.seq = ++seq_;
    watches_[fd] = std::move(w);
    return true;
  }

  void unwatch(int fd) {  // mu_
    ::epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, fd, nullptr);
    watches_.erase(fd);
  }

  void dispatch() {
    std::array<epoll_event, 32> evs{};
    for (;;) {
      int n = ::epoll_wait(epfd_.get(), evs.data(), static_cast<int>(evs.size()), 1000);
      if (n < 0 && errno != EINTR) return;
      std::lock_guard lk(mu_);
      for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == wake_.get()) {
          uint64_t v;
          while (vsbase::os::read(fd, &v, sizeof v) > 0) {
          }
          continue;
        }
        auto it = watches_.find(fd);
        if (it == watches_.end()) continue;
        switch (it->second.kind) {
          case WatchKind::Listen:
            accept_calls(fd, it->second);
            break;
          case WatchKind::Hello:
            read_hello(fd);
            break;
          case WatchKind::Queued:
            unwatch(fd);
            break;  // caller gave up
        }
      }
      std::vector<int> expired;
      for (auto& [fd, w] : watches_)
        if (w.kind != WatchKind::Listen && w.deadline.expired()) expired.push_back(fd);
      for (int fd : expired) unwatch(fd);
    }
  }

  void accept_calls(int lfd, const Watch& lw) {  // mu_
    for (;;) {
      UniqueFd c(vsbase::os::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!c) return;
      if (!same_user(c.get())) continue;
      Watch w;
      w.kind = WatchKind::Hello;
      w.adapter = lw.adapter;
      w.name = lw.name;
      w.deadline = vsbase::Deadline::after(kCallWait + std::chrono::seconds(2));
      int fd = c.get();
      w.fd = std::move(c);
      watch(fd, std::move(w), EPOLLIN | EPOLLRDHUP);
    }
  }

  void read_hello(int fd) {  // mu_
    Watch& w = watches_[fd];
    Hello h{};
    ssize_t r = vsbase::os::recv(fd, &h, sizeof h, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r != static_cast<ssize_t>(sizeof h) || std::memcmp(h.magic, kMagic, 4) != 0 ||
        h.kind != kHelloCall || name_of(h.called) != w.name) {
      unwatch(fd);  // probe, stray or malformed: just close
      return;
    }
    w.kind = WatchKind::Queued;
    w.caller = name_of(h.caller);
    match(w.adapter);
  }

  // Pairs queued calls of an adapter with its pending listens.
  void match(const std::string& key) {  // mu_
    auto ait = adapters_.find(key);
    if (ait == adapters_.end()) return;
    Adapter& a = ait->second;
    std::vector<std::pair<uint64_t, int>> queued;
    for (auto& [fd, w] : watches_)
      if (w.kind == WatchKind::Queued && w.adapter == key) queued.emplace_back(w.seq, fd);
    std::sort(queued.begin(), queued.end());
    for (auto [seq, fd] : queued) {
      Watch& w = watches_[fd];
      auto lit = std::find_if(a.listens.begin(), a.listens.end(), [&](const OpPtr& op) {
        return op->state == OpState::Pending && op->name == w.name &&
               (op->callname[0] == '*' || op->callname == w.caller);
      });
      if (lit == a.listens.end()) continue;
      OpPtr op = *lit;
      auto s = std::make_shared<Session>();
      s->local = w.name;
      s->remote = w.caller;
      s->rto = op->ncb->ncb_rto;
      s->sto = op->ncb->ncb_sto;
      Hello rep{};
      std::memcpy(rep.magic, kMagic, 4);
      rep.kind = kHelloReply;
      if (a.sessions.size() >= a.max_sessions) {
        rep.code = NRC_REMTFUL;
        vsbase::os::send(fd, &rep, sizeof rep, MSG_DONTWAIT | MSG_NOSIGNAL);
        unwatch(fd);
        continue;
      }
      if (vsbase::os::send(fd, &rep, sizeof rep, MSG_DONTWAIT | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(sizeof rep)) {
        unwatch(fd);
        continue;
      }
      ::epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, fd, nullptr);
      s->fd = std::move(w.fd);
      watches_.erase(fd);
      enter_session(a, s);
      a.listens.erase(lit);
      op->session = s;
      op->state = OpState::Matched;
      signal_fd(op->efd.get());
    }
  }

  // Closes the calls waiting for a name (all names when null) of an adapter.
  void drop_calls(const std::string& key, const Name* n) {  // mu_
    std::vector<int> gone;
    for (auto& [fd, w] : watches_)
      if (w.kind != WatchKind::Listen && w.adapter == key && (n == nullptr || w.name == *n))
        gone.push_back(fd);
    for (int fd : gone) unwatch(fd);
  }

  // ---- commands ----

  uint8_t add_name(NCB* ncb, const std::string& key, bool real, bool group) {
    const Name n = name_of(ncb->ncb_name);
    if (is_wild(n)) return NRC_NOWILD;
    std::lock_guard lk(mu_);
    Adapter& a = adapter(key, real);
    if (a.names.count(n) != 0) return NRC_DUPNAME;
    if (a.names.size() >= a.max_names) return NRC_NAMTFUL;
    if (!ensure_dispatcher()) return NRC_OSRESNOTAV;
    const std::string b = base(key, n);
    const std::string addr = group ? b + ".G." + std::to_string(::getpid()) : b;
    UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return NRC_OSRESNOTAV;
    sockaddr_un sa;
    socklen_t len;
    if (!make_addr(addr, sa, len)) return NRC_SYSTEM;
    if (vsbase::os::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0)
      return errno == EADDRINUSE ? NRC_INUSE : NRC_OSRESNOTAV;
    if (vsbase::os::listen(fd.get(), 64) != 0) return NRC_OSRESNOTAV;
    // A unique name must not be a group name elsewhere, and the reverse.
    if (group ? probe(b) : !group_holders(key, n).empty()) return NRC_INUSE;
    NameEntry e;
    e.group = group;
    e.num = a.next_name_num;
    a.next_name_num = a.next_name_num >= 254 ? 2 : a.next_name_num + 1;
    Watch w;
    w.kind = WatchKind::Listen;
    w.adapter = key;
    w.name = n;
    if (!watch(fd.get(), std::move(w), EPOLLIN)) return NRC_OSRESNOTAV;
    e.listen = std::move(fd);
    ncb->ncb_num = e.num;
    a.names[n] = std::move(e);
    return NRC_GOODRET;
  }

  // True when a listening socket answers at the address.
  bool probe(const std::string& addr) {
    UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un sa;
    socklen_t len;
    if (!fd || !make_addr(addr, sa, len)) return false;
    if (vsbase::os::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0)
      return errno == EAGAIN;
    Hello h{};
    std::memcpy(h.magic, kMagic, 4);
    h.kind = kHelloProbe;
    vsbase::os::send(fd.get(), &h, sizeof h, MSG_DONTWAIT | MSG_NOSIGNAL);
    return true;
  }

  // Group holders of a name in other processes, that still listen.
  std::vector<std::string> group_holders(const std::string& key, const Name& n) {
    const std::string prefix = base(key, n) + ".G.";
    const std::string own = prefix + std::to_string(::getpid());
    std::vector<std::string> out;
    for (auto& addr : bound_names(prefix))
      if (addr != own && probe(addr)) out.push_back(addr);
    return out;
  }

  uint8_t delete_name(NCB* ncb, const std::string& key, bool real) {
    const Name n = name_of(ncb->ncb_name);
    std::lock_guard lk(mu_);
    Adapter& a = adapter(key, real);
    auto it = a.names.find(n);
    if (it == a.names.end()) return NRC_NOWILD;
    unwatch(it->second.listen.get());
    a.names.erase(it);
    drop_calls(key, &n);
    for (auto& op : a.listens)
      if (op->name == n) end_op(op, NRC_NAMERR);
    std::erase_if(a.listens, [&](const OpPtr& op) { return op->name == n; });
    bool active = std::any_of(a.sessions.begin(), a.sessions.end(),
                              [&](auto& kv) { return kv.second->local == n; });
    return active ? NRC_ACTSES : NRC_GOODRET;
  }

  uint8_t listen(NCB* ncb, const std::string& key, bool real) {
    OpPtr op;
    {
      std::lock_guard lk(mu_);
      Adapter& a = adapter(key, real);
      const Name n = name_of(ncb->ncb_name);
      if (a.names.count(n) == 0) return NRC_NOWILD;
      if (a.sessions.size() >= a.max_sessions) return NRC_LOCTFUL;
      op = register_op(ncb);
      if (!op) return NRC_TOOMANY;
      op->adapter = key;
      op->name = n;
      op->callname = name_of(ncb->ncb_callname);
      a.listens.push_back(op);
      match(key);
    }
    for (;;) {
      pollfd p{op->efd.get(), POLLIN, 0};
      if (vsbase::os::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      std::lock_guard lk(mu_);
      if (op->state != OpState::Pending) break;
    }
    std::lock_guard lk(mu_);
    unregister_op(op);
    if (op->state == OpState::Matched && op->session) {
      put_session(ncb, real, op->session->num);
      std::memcpy(ncb->ncb_callname, op->session->remote.data(), NCBNAMSZ);
      return NRC_GOODRET;
    }
    if (op->state == OpState::Pending) {  // poll failed
      auto& a = adapter(key, real);
      std::erase(a.listens, op);
      return NRC_SYSTEM;
    }
    return op->code;
  }

  uint8_t call(NCB* ncb, const std::string& key, bool real) {
    const Name callee = name_of(ncb->ncb_callname);
    const Name own = name_of(ncb->ncb_name);
    OpPtr op;
    {
      std::lock_guard lk(mu_);
      Adapter& a = adapter(key, real);
      if (a.names.count(own) == 0 || is_wild(callee)) return NRC_NOWILD;
      if (a.sessions.size() >= a.max_sessions) return NRC_LOCTFUL;
      op = register_op(ncb);
      if (!op) return NRC_TOOMANY;
    }
    std::vector<std::string> targets{base(key, callee)};
    for (auto& g : bound_names(base(key, callee) + ".G.")) targets.push_back(g);

    uint8_t rc = NRC_NOCALL;
    for (const auto& addr : targets) {
      UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_un sa;
      socklen_t len;
      if (!fd || !make_addr(addr, sa, len)) return finish_op(op, NRC_OSRESNOTAV);
      if (vsbase::os::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        if (errno == EAGAIN) rc = NRC_REMTFUL;  // holder's queue is full
        continue;
      }
      if (!same_user(fd.get())) continue;
      Hello h{};
      std::memcpy(h.magic, kMagic, 4);
      h.kind = kHelloCall;
      std::memcpy(h.called, callee.data(), NCBNAMSZ);
      std::memcpy(h.caller, own.data(), NCBNAMSZ);
      if (vsbase::os::send(fd.get(), &h, sizeof h, MSG_DONTWAIT | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(sizeof h))
        continue;
      rc = NRC_REMTFUL;  // the name is held: from here on nobody listening
      uint8_t w = wait_fd(op, fd.get(), POLLIN,
                          static_cast<int>(std::chrono::milliseconds(kCallWait).count()));
      if (w == NRC_CMDTMO) continue;
      if (w != 0) return finish_op(op, w);
      Hello rep{};
      if (vsbase::os::recv(fd.get(), &rep, sizeof rep, MSG_DONTWAIT) !=
              static_cast<ssize_t>(sizeof rep) ||
          std::memcmp(rep.magic, kMagic, 4) != 0 || rep.kind != kHelloReply)
        continue;
      if (rep.code != 0) {
        rc = rep.code;
        continue;
      }
      auto s = std::make_shared<Session>();
      s->fd = std::move(fd);
      s->local = own;
      s->remote = callee;
      s->rto = ncb->ncb_rto;
      s->sto = ncb->ncb_sto;
      std::lock_guard lk(mu_);
      if (op->state == OpState::Ended) {
        uint8_t c = op->code;
        unregister_op(op);
        return c;
      }
      Adapter& a = adapter(key, real);
      if (enter_session(a, s) == 0) {
        unregister_op(op);
        return NRC_LOCTFUL;
      }
      put_session(ncb, real, s->num);
      op->state = OpState::Ended;
      unregister_op(op);
      return NRC_GOODRET;
    }
    return finish_op(op, rc);
  }

  uint8_t send(NCB* ncb, const std::string& key, bool real) {
    SessionPtr s = find_session(key, real, session_of(ncb, real));
    if (!s) return NRC_SNUMOUT;
    if (ncb->ncb_buffer == nullptr && ncb->ncb_length != 0) return NRC_BUFLEN;
    if (s->local_closed || s->peer_closed) return NRC_SCLOSED;
    if (s->aborted) return NRC_SABORT;
    OpPtr op;
    {
      std::lock_guard lk(mu_);
      op = register_op(ncb);
      if (!op) return NRC_TOOMANY;
    }
    uint8_t type = kMsgData;
    iovec iov[2] = {{&type, 1}, {ncb->ncb_buffer, ncb->ncb_length}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = ncb->ncb_length != 0 ? 2 : 1;
    for (;;) {
      ssize_t r = vsbase::os::sendmsg(s->fd.get(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r >= 0) return finish_op(op, NRC_GOODRET);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (s->local_closed || s->peer_closed) return finish_op(op, NRC_SCLOSED);
        s->aborted = true;
        return finish_op(op, NRC_SABORT);
      }
      uint8_t w = wait_fd(op, s->fd.get(), POLLOUT, ms_of(s->sto));
      if (w != 0) return finish_op(op, w);
    }
  }

  uint8_t receive(NCB* ncb, const std::string& key, bool real) {
    SessionPtr s = find_session(key, real, session_of(ncb, real));
    if (!s) return NRC_SNUMOUT;
    if (ncb->ncb_buffer == nullptr && ncb->ncb_length != 0) return NRC_BUFLEN;
    OpPtr op;
    {
      std::lock_guard lk(mu_);
      op = register_op(ncb);
      if (!op) return NRC_TOOMANY;
    }
    std::unique_lock rx(s->rx);
    const uint16_t room = ncb->ncb_length;
    auto deliver = [&](const uint8_t* p, size_t n) -> uint8_t {
      size_t take = std::min<size_t>(n, room);
      if (take != 0) std::memcpy(ncb->ncb_buffer, p, take);
      ncb->ncb_length = static_cast<uint16_t>(take);
      if (take < n) {
        s->rest.assign(p + take, p + n);
        s->rest_off = 0;
        return NRC_INCOMP;
      }
      s->rest.clear();
      s->rest_off = 0;
      return NRC_GOODRET;
    };
    if (!s->rest.empty()) {
      std::vector<uint8_t> left(s->rest.begin() + static_cast<std::ptrdiff_t>(s->rest_off),
                                s->rest.end());
      return finish_op(op, deliver(left.data(), left.size()));
    }
    for (;;) {
      if (s->local_closed || s->peer_closed) return finish_op(op, NRC_SCLOSED);
      if (s->aborted) return finish_op(op, NRC_SABORT);
      ssize_t size = vsbase::os::recv(s->fd.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        uint8_t w = wait_fd(op, s->fd.get(), POLLIN, ms_of(s->rto));
        if (w != 0) {
          ncb->ncb_length = 0;
          return finish_op(op, w);
        }
        continue;
      }
      if (size <= 0) {  // end of file without a hang-up, or a reset
        if (s->local_closed) return finish_op(op, NRC_SCLOSED);
        s->aborted = true;
        ncb->ncb_length = 0;
        return finish_op(op, NRC_SABORT);
      }
      std::vector<uint8_t> msg(static_cast<size_t>(size));
      ssize_t r = vsbase::os::recv(s->fd.get(), msg.data(), msg.size(), MSG_DONTWAIT);
      if (r <= 0) continue;
      if (msg[0] == kMsgHangup) {
        s->peer_closed = true;
        ncb->ncb_length = 0;
        return finish_op(op, NRC_SCLOSED);
      }
      if (msg[0] != kMsgData) continue;
      return finish_op(op, deliver(msg.data() + 1, static_cast<size_t>(r) - 1));
    }
  }

  uint8_t hangup(NCB* ncb, const std::string& key, bool real) {
    SessionPtr s;
    {
      std::lock_guard lk(mu_);
      Adapter& a = adapter(key, real);
      auto it = a.sessions.find(session_of(ncb, real));
      if (it == a.sessions.end()) return NRC_SNUMOUT;
      s = it->second;
      a.sessions.erase(it);
    }
    return close_session(*s, true);
  }

  uint8_t close_session(Session& s, bool orderly) {
    uint8_t rc = NRC_GOODRET;
    if (s.peer_closed)
      rc = NRC_SCLOSED;
    else if (s.aborted)
      rc = NRC_SABORT;
    else if (orderly) {
      uint8_t type = kMsgHangup;
      vsbase::os::send(s.fd.get(), &type, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    s.local_closed = true;
    vsbase::os::shutdown(s.fd.get(), SHUT_RDWR);  // wakes this process's waiters
    return rc;
  }

  uint8_t reset(NCB* ncb, const std::string& key, bool real) {
    std::vector<SessionPtr> sessions;
    {
      std::lock_guard lk(mu_);
      Adapter& a = adapter(key, real);
      for (auto& [n, e] : a.names) unwatch(e.listen.get());
      a.names.clear();
      drop_calls(key, nullptr);
      for (auto& op : a.listens) end_op(op, NRC_CMDCAN);
      a.listens.clear();
      for (auto& [n, s] : a.sessions) sessions.push_back(s);
      a.sessions.clear();
      a.next_session = 1;
      if (session_of(ncb, real) == 0) {  // (re)open with the given limits
        a.max_sessions = ncb->ncb_callname[0] != 0 ? ncb->ncb_callname[0] : kDefaultSessions;
        a.max_names = ncb->ncb_callname[2] != 0 ? ncb->ncb_callname[2] : kDefaultNames;
      } else {  // free: back to the defaults
        a.max_sessions = kDefaultSessions;
        a.max_names = kDefaultNames;
      }
    }
    for (auto& s : sessions) close_session(*s, false);
    return NRC_GOODRET;
  }

 public:
  // The process at the other end of a session.
  uint8_t peer(const NCB* ncb, int flavour, uint32_t* pid) {
    const bool real = flavour == NBE_REAL;
    if (real && ncb->ncb_lana_num > 3) return NRC_BRIDGE;
    const std::string key = real ? "R" + std::to_string(ncb->ncb_lana_num) : "L";
    SessionPtr s = find_session(key, real, session_of(ncb, real));
    if (!s) return NRC_SNUMOUT;
    ucred cr{};
    socklen_t l = sizeof cr;
    if (vsbase::os::getsockopt(s->fd.get(), SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0)
      return NRC_SNUMOUT;
    *pid = static_cast<uint32_t>(cr.pid);
    return NRC_GOODRET;
  }

 private:
  uint8_t cancel(NCB* ncb) {
    NCB* target = reinterpret_cast<NCB*>(ncb->ncb_buffer);
    if (target == nullptr) return NRC_BUFLEN;
    std::lock_guard lk(mu_);
    auto it = ops_.find(target);
    if (it == ops_.end() || it->second->state != OpState::Pending) return NRC_CANOCCR;
    switch (it->second->cmd) {
      case NCBCALL:
      case NCBLISTEN:
      case NCBSEND:
      case NCBRECV:
        break;
      default:
        return NRC_CANCEL;
    }
    OpPtr op = it->second;
    end_op(op, NRC_CMDCAN);
    if (op->cmd == NCBLISTEN) {
      auto a = adapters_.find(op->adapter);
      if (a != adapters_.end()) std::erase(a->second.listens, op);
    }
    return NRC_GOODRET;
  }

  uint8_t adapter_status(NCB* ncb, const std::string& key, bool real) {
    const Name who = name_of(ncb->ncb_callname);
    std::lock_guard lk(mu_);
    Adapter& a = adapter(key, real);
    if (who[0] != '*' && a.names.count(who) == 0) return NRC_NOCALL;
    std::vector<uint8_t> out(sizeof(NCB_ADAPTER_STATUS));
    NCB_ADAPTER_STATUS st{};
    const uint64_t h = vsbase::fnv1a64(ns_ + "." + key);
    for (int i = 0; i < 6; ++i) st.adapter_address[i] = static_cast<uint8_t>(h >> (8 * i));
    st.adapter_address[0] =
        static_cast<uint8_t>((st.adapter_address[0] | 0x02) & 0xFE);  // local, unicast
    st.rev_major = 3;
    st.adapter_type = 0xFE;
    st.max_sess = st.max_cfg_sess = static_cast<uint16_t>(a.max_sessions);
    st.max_ncbs = st.max_cfg_ncbs = 255;
    st.free_ncbs = static_cast<uint16_t>(255 - std::min<size_t>(ops_.size(), 255));
    st.pending_sess = static_cast<uint16_t>(a.sessions.size());
    st.max_sess_pkt_size = 0xFFFF;
    st.max_dgram_size = 512;
    st.name_count = static_cast<uint16_t>(a.names.size());
    std::memcpy(out.data(), &st, sizeof st);
    for (auto& [n, e] : a.names) {
      NCB_NAME_BUFFER nb{};
      std::memcpy(nb.name, n.data(), NCBNAMSZ);
      nb.name_num = e.num;
      nb.name_flags =
          static_cast<uint8_t>(NCB_REGISTERED | (e.group ? NCB_GROUP_NAME : NCB_UNIQUE_NAME));
      const auto* p = reinterpret_cast<const uint8_t*>(&nb);
      out.insert(out.end(), p, p + sizeof nb);
    }
    if (ncb->ncb_buffer == nullptr) return NRC_BUFLEN;
    size_t take = std::min<size_t>(out.size(), ncb->ncb_length);
    std::memcpy(ncb->ncb_buffer, out.data(), take);
    ncb->ncb_length = static_cast<uint16_t>(take);
    return take < out.size() ? NRC_INCOMP : NRC_GOODRET;
  }

  std::mutex mu_;
  const std::string ns_;
  const std::string net_;
  std::map<std::string, Adapter> adapters_;
  std::map<NCB*, OpPtr> ops_;
  std::map<int, Watch> watches_;
  uint64_t seq_ = 0;
  UniqueFd epfd_;
  UniqueFd wake_;
};

// One engine per process, alive until the process ends (its dispatcher
// thread runs as long); the library is never unloaded.
Engine& engine() {
  static vsbase::Forever<Engine> e;
  return *e;
}

}  // namespace

extern "C" unsigned char nbe_submit(NCB* ncb, int flavour) {
  if (ncb == nullptr) return NRC_BUFLEN;
  return engine().submit(ncb, flavour);
}

extern "C" unsigned char nbe_session_peer(const NCB* ncb, int flavour, uint32_t* pid) {
  if (ncb == nullptr || pid == nullptr) return NRC_BUFLEN;
  return engine().peer(ncb, flavour, pid);
}
