// GSLIB: sessions from a client to a node over TCP/IP or NetBIOS, one GS
// request record out and its reply back in the same buffer.
#include "gslib.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gsframe.h"
#include "gsseam.h"
#include "ncb.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace {

constexpr int kConnectWaitMs = 30000;  // connect limit when the session has no time-out
constexpr std::uint32_t kMaxBuffer = 16u * 1024u * 1024u;

int16_t nb_code(unsigned char rc) { return static_cast<int16_t>(GS_RC_NETBIOS_BASE + rc); }

// A name as the caller gave it, cut at its first blank.
std::string word(const char* s) {
  std::string r = s != nullptr ? s : "";
  const std::size_t b = r.find(' ');
  if (b != std::string::npos) r.resize(b);
  return r;
}

// ---- Route of a session -----------------------------------------------------------

class Route {
 public:
  virtual ~Route() = default;
  // Sends the header and data, receives the reply header into `in` and at
  // most `cap` data bytes into `reply`.
  virtual int16_t exchange(const GS_HDR& out, const std::uint8_t* data, std::size_t len, GS_HDR& in,
                           std::uint8_t* reply, std::size_t cap) = 0;
  // From another thread: ends a running exchange and refuses later ones.
  virtual void abort() = 0;
};

// ---- TCP/IP -------------------------------------------------------------------------------

using gsframe::Endpoint;

class TcpRoute : public Route {
 public:
  TcpRoute(vsbase::UniqueFd fd, int timeout_ms) : fd_(std::move(fd)), timeout_ms_(timeout_ms) {}

  static int16_t connect(const Endpoint& ep, int timeout_ms, std::unique_ptr<Route>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(ep.port);
    if (getaddrinfo(ep.host.c_str(), port.c_str(), &hints, &list) != 0) return GS_RC_NB_NOCALL;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
    const int wait_ms = timeout_ms > 0 ? timeout_ms : kConnectWaitMs;
    int16_t rc = GS_RC_NB_NOCALL;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      vsbase::UniqueFd fd(vsbase::os::socket(
          a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd) {
        rc = GS_RC_NB_NOOSRES;
        continue;
      }
      bool ok = vsbase::os::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0;
      if (!ok && errno == EINPROGRESS) {
        const auto until = vsbase::Deadline::after_ms(wait_ms);
        pollfd p{fd.get(), POLLOUT, 0};
        int n;
        do {
          n = vsbase::os::poll(&p, 1, until.ms_left());
        } while (n < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        ok = n == 1 && vsbase::os::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
             err == 0;
      }
      if (!ok) continue;
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      int one = 1;
      vsbase::os::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      out = std::make_unique<TcpRoute>(std::move(fd), timeout_ms);
      return GS_RC_OK;
    }
    return rc;
  }

  int16_t exchange(const GS_HDR& out, const std::uint8_t* data, std::size_t len, GS_HDR& in,
                   std::uint8_t* reply, std::size_t cap) override {
    if (broken_) return GS_RC_NB_CLOSED;
    int16_t rc = send_all(out, data, len);
    if (rc != GS_RC_OK) return fail(rc);
    const auto deadline =
        timeout_ms_ > 0 ? vsbase::Deadline::after_ms(timeout_ms_) : vsbase::Deadline::never();
    rc = recv_all(reinterpret_cast<std::uint8_t*>(&in), GS_HDR_SIZE, deadline);
    if (rc != GS_RC_OK) return fail(rc);
    const std::size_t n = gsframe::announced(in, gsframe::Kind::reply);
    if (n > cap) {
      // Read the reply and drop it, so the next request finds the stream clean.
      std::vector<std::uint8_t> sink(n);
      rc = recv_all(sink.data(), n, deadline);
      return rc != GS_RC_OK ? fail(rc) : static_cast<int16_t>(GS_RC_TOO_LARGE);
    }
    rc = recv_all(reply, n, deadline);
    return rc != GS_RC_OK ? fail(rc) : static_cast<int16_t>(GS_RC_OK);
  }

  void abort() override {
    broken_ = true;
    vsbase::os::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  // A failed exchange leaves the stream out of step: no further requests.
  int16_t fail(int16_t rc) {
    const bool closed_here = broken_.exchange(true);
    vsbase::os::shutdown(fd_.get(), SHUT_RDWR);
    return closed_here ? static_cast<int16_t>(GS_RC_NB_CLOSED) : rc;
  }

  int16_t send_all(const GS_HDR& hdr, const std::uint8_t* data, std::size_t len) {
    const iovec iov[2] = {{const_cast<GS_HDR*>(&hdr), GS_HDR_SIZE},
                          {const_cast<std::uint8_t*>(data), len}};
    const int e = gsframe::send_all(fd_.get(), iov, 2);
    if (e == 0) return GS_RC_OK;
    return e == EPIPE ? GS_RC_NB_CLOSED : GS_RC_NB_ABORTED;
  }

  int16_t recv_all(std::uint8_t* p, std::size_t n, const vsbase::Deadline& deadline) {
    const int e = gsframe::recv_all(fd_.get(), p, n, deadline);
    if (e == 0) return GS_RC_OK;
    if (e == gsframe::kClosed) return GS_RC_NB_CLOSED;
    return e == ETIMEDOUT ? GS_RC_NB_TIMEOUT : GS_RC_NB_ABORTED;
  }

  vsbase::UniqueFd fd_;
  int timeout_ms_;
  std::atomic<bool> broken_{false};
};

// ---- NetBIOS --------------------------------------------------------------------------------

using Submit = unsigned char (*)(NCB*);

unsigned char submit_local(NCB* ncb) { return static_cast<unsigned char>(hubrbios(ncb)); }
unsigned char submit_real(NCB* ncb) { return real_netb(ncb); }

// Client names registered on an adapter by this process, with the number of
// sessions using each (a name is shared by every session from it).
std::mutex g_names_mutex;
std::map<std::string, int>& name_uses() {
  static std::map<std::string, int> m;
  return m;
}

void pad16(std::uint8_t* dst, const std::string& name) {
  std::memset(dst, ' ', NCBNAMSZ);
  std::memcpy(dst, name.data(), std::min<std::size_t>(name.size(), NCBNAMSZ));
}

class NetbiosRoute : public Route {
 public:
  NetbiosRoute(Submit submit, bool local, std::uint8_t lana, std::string client)
      : submit_(submit), local_(local), lana_(lana), client_(std::move(client)) {}

  ~NetbiosRoute() override {
    if (connected_) {
      NCB n = ncb(NCBHANGUP);
      submit_(&n);
    }
    release_name();
  }

  static int16_t connect(int32_t adapter, const std::string& node, const std::string& client,
                         int32_t timeout, std::unique_ptr<Route>& out) {
    const bool local = adapter == GSLIB_ADAPTER_LOCAL;
    const std::uint8_t lana = (adapter >= GSLIB_ADAPTER_FIRST && adapter <= GSLIB_ADAPTER_FIRST + 3)
                                  ? static_cast<std::uint8_t>(adapter - GSLIB_ADAPTER_FIRST)
                                  : 0;
    auto r =
        std::make_unique<NetbiosRoute>(local ? submit_local : submit_real, local, lana, client);
    int16_t rc = r->add_name();
    if (rc != GS_RC_OK) return rc;
    NCB n = r->ncb(NCBCALL);
    pad16(n.ncb_callname, node);
    n.ncb_rto = n.ncb_sto = static_cast<std::uint8_t>(timeout);
    const unsigned char c = r->submit_(&n);
    if (c != NRC_GOODRET) return nb_code(c);
    r->session_ = local ? ncb_get_session_word(&n) : n.ncb_lsn;
    r->connected_ = true;
    out = std::move(r);
    return GS_RC_OK;
  }

  int16_t exchange(const GS_HDR& out, const std::uint8_t* data, std::size_t len, GS_HDR& in,
                   std::uint8_t* reply, std::size_t cap) override {
    if (broken_) return GS_RC_NB_CLOSED;
    std::vector<std::uint8_t> msg(GS_HDR_SIZE + len);
    std::memcpy(msg.data(), &out, GS_HDR_SIZE);
    if (len != 0) std::memcpy(msg.data() + GS_HDR_SIZE, data, len);
    NCB s = ncb(NCBSEND);
    s.ncb_buffer = msg.data();
    s.ncb_length = static_cast<std::uint16_t>(msg.size());
    unsigned char c = submit_(&s);
    if (c != NRC_GOODRET) return fail(c);

    std::vector<std::uint8_t> buf(GS_HDR_SIZE + cap);
    NCB r = ncb(NCBRECV);
    r.ncb_buffer = buf.data();
    r.ncb_length = static_cast<std::uint16_t>(buf.size());
    c = submit_(&r);
    bool oversize = false;
    while (c == NRC_INCOMP) {  // more than the caller accepts: read it and drop it
      oversize = true;
      r = ncb(NCBRECV);
      r.ncb_buffer = buf.data();
      r.ncb_length = static_cast<std::uint16_t>(buf.size());
      c = submit_(&r);
    }
    if (c != NRC_GOODRET) return fail(c);
    if (oversize) return GS_RC_TOO_LARGE;
    if (r.ncb_length < GS_HDR_SIZE) return fail(NRC_SABORT);
    std::memcpy(&in, buf.data(), GS_HDR_SIZE);
    const std::size_t n = in.usMaxReply;
    if (n > cap) return GS_RC_TOO_LARGE;
    if (n > std::size_t{r.ncb_length} - GS_HDR_SIZE) return fail(NRC_SABORT);
    if (n != 0) std::memcpy(reply, buf.data() + GS_HDR_SIZE, n);
    return GS_RC_OK;
  }

  void abort() override {
    broken_ = true;
    NCB n = ncb(NCBHANGUP);
    submit_(&n);
  }

 private:
  NCB ncb(std::uint8_t command) const {
    NCB n{};
    n.ncb_command = command;
    n.ncb_lana_num = lana_;
    pad16(n.ncb_name, client_);
    if (local_)
      ncb_set_session_word(&n, session_);
    else
      n.ncb_lsn = static_cast<std::uint8_t>(session_);
    return n;
  }

  std::string name_key() const {
    // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
    // for an overlapping copy (a false -Wrestrict).
    std::string key = local_ ? "L" : "R";
    if (!local_) key += std::to_string(lana_);
    return key + ":" + client_;
  }

  // The client name as a group name, so that several processes (and
  // sessions) may call from the same name.
  int16_t add_name() {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    int& uses = name_uses()[name_key()];
    if (uses == 0) {
      NCB n = ncb(NCBADDGRNAME);
      const unsigned char c = submit_(&n);
      if (c != NRC_GOODRET && c != NRC_DUPNAME) {
        name_uses().erase(name_key());
        return nb_code(c);
      }
    }
    ++uses;
    named_ = true;
    return GS_RC_OK;
  }

  void release_name() {
    if (!named_) return;
    std::lock_guard<std::mutex> lock(g_names_mutex);
    auto it = name_uses().find(name_key());
    if (it == name_uses().end() || --it->second > 0) return;
    name_uses().erase(it);
    NCB n = ncb(NCBDELNAME);
    submit_(&n);
  }

  int16_t fail(unsigned char c) {
    // After a failed exchange the session is out of step: hang it up.
    const bool closed_here = broken_.exchange(true);
    if (!closed_here) {
      NCB n = ncb(NCBHANGUP);
      submit_(&n);
    }
    return closed_here ? static_cast<int16_t>(GS_RC_NB_CLOSED) : nb_code(c);
  }

  Submit submit_;
  bool local_;
  std::uint8_t lana_;
  std::string client_;
  std::uint16_t session_ = 0;
  bool connected_ = false;
  bool named_ = false;
  std::atomic<bool> broken_{false};
};

// ---- Sessions -----------------------------------------------------------------------------

struct Session {
  std::mutex busy;  // one request at a time
  std::unique_ptr<Route> route;
  std::vector<std::uint8_t> buffer;
};

std::mutex g_table_mutex;
std::map<int16_t, std::shared_ptr<Session>>& table() {
  static std::map<int16_t, std::shared_ptr<Session>> t;
  return t;
}

std::shared_ptr<Session> find(int16_t number) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = table().find(number);
  return it == table().end() ? nullptr : it->second;
}

// ---- GSLIB's own calls -------------------------------------------------------------------

int16_t own_open(int32_t adapter, const char* node, const char* client, int32_t timeout,
                 int32_t count, int32_t type, void** buffer, uint32_t size, int16_t* session) {
  if (session == nullptr) return GS_RC_NB_BADARG;
  *session = 0;
  const std::string node_name = word(node);
  const std::string client_name = word(client);
  if (node_name.empty() || node_name.size() > GSLIB_MAX_NAME || client_name.size() > GSLIB_MAX_NAME)
    return GS_RC_NB_BADNAME;
  if (timeout < 0 || timeout > GSLIB_MAX_TIMEOUT || count < 1 || size > kMaxBuffer)
    return GS_RC_NB_BADARG;
  try {
    auto s = std::make_shared<Session>();
    s->buffer.assign(size == 0 ? GSLIB_DEFAULT_BUFFER : size, 0);
    int16_t rc;
    if (auto ep = gsframe::resolve_service(gsframe::service_of(node_name))) {
      rc = TcpRoute::connect(*ep, timeout * 500, s->route);
    } else {
      if (client_name.empty()) return GS_RC_NB_BADNAME;
      rc = NetbiosRoute::connect(adapter, node_name, client_name, timeout, s->route);
    }
    if (rc != GS_RC_OK) return rc;
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto& t = table();
    int16_t number = 1;
    for (const auto& [n, ignored] : t) {
      if (n != number) break;
      ++number;
    }
    if (number > GSLIB_MAX_SESSIONS) return GS_RC_NB_NORESOURCE;
    t.emplace(number, s);
    *session = number;
    if (buffer != nullptr && (type & GSLIB_TYPE_OWN_BUFFER) == 0) *buffer = s->buffer.data();
    return GS_RC_OK;
  } catch (const std::exception&) {
    return GS_RC_NB_NOOSRES;
  }
}

int16_t own_request(int16_t session, void* record) {
  std::shared_ptr<Session> s = find(session);
  if (!s) return GS_RC_NB_BADSESSION;
  if (record == nullptr) return GS_RC_NB_BADARG;
  try {
    std::lock_guard<std::mutex> busy(s->busy);
    auto* rec = static_cast<std::uint8_t*>(record);
    GS_HDR out;
    std::memcpy(&out, rec, GS_HDR_SIZE);
    std::size_t cap = out.usMaxReply;
    // A record inside the session buffer must stay inside it, both ways.
    const std::uint8_t* b = s->buffer.data();
    if (rec >= b && rec < b + s->buffer.size()) {
      const std::size_t room = s->buffer.size() - static_cast<std::size_t>(rec - b);
      if (room < GS_HDR_SIZE || GS_HDR_SIZE + std::size_t{out.usDataLen} > room)
        return GS_RC_TOO_LARGE;
      cap = std::min(cap, room - GS_HDR_SIZE);
    }
    GS_HDR in;
    std::vector<std::uint8_t> data(rec + GS_HDR_SIZE, rec + GS_HDR_SIZE + out.usDataLen);
    const int16_t rc =
        s->route->exchange(out, data.data(), data.size(), in, rec + GS_HDR_SIZE, cap);
    if (rc == GS_RC_OK) std::memcpy(rec, &in, GS_HDR_SIZE);
    return rc;
  } catch (const std::exception&) {
    return GS_RC_NB_NOOSRES;
  }
}

int16_t own_request_parts(int16_t session, const char* server, int16_t function, const void* data,
                          uint16_t length, void* reply, uint16_t reply_size, uint16_t* reply_length,
                          int16_t* server_rc, uint32_t* detail) {
  if (reply_length != nullptr) *reply_length = 0;
  if (server_rc != nullptr) *server_rc = 0;
  if (detail != nullptr) *detail = 0;
  std::shared_ptr<Session> s = find(session);
  if (!s) return GS_RC_NB_BADSESSION;
  if ((data == nullptr && length != 0) || (reply == nullptr && reply_size != 0))
    return GS_RC_NB_BADARG;
  try {
    std::lock_guard<std::mutex> busy(s->busy);
    GS_HDR out{};
    std::memset(out.achServer, ' ', GS_NAME_LEN);
    if (server != nullptr) std::memcpy(out.achServer, server, strnlen(server, GS_NAME_LEN));
    out.sFunc = function;
    out.usDataLen = length;
    out.usMaxReply = reply_size;
    // The request may share the reply area: keep it apart while the reply lands.
    const std::vector<std::uint8_t> req(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + length);
    GS_HDR in;
    const int16_t rc = s->route->exchange(out, req.data(), req.size(), in,
                                          static_cast<std::uint8_t*>(reply), reply_size);
    if (rc != GS_RC_OK) return rc;
    if (s->buffer.size() >= GS_HDR_SIZE) std::memcpy(s->buffer.data(), &in, GS_HDR_SIZE);
    if (reply_length != nullptr) *reply_length = in.usMaxReply;
    if (server_rc != nullptr) *server_rc = in.sFunc;
    if (detail != nullptr)
      std::memcpy(detail, reinterpret_cast<const std::uint8_t*>(&in) + GS_OFF_DATALEN, 4);
    return in.sFunc;
  } catch (const std::exception&) {
    return GS_RC_NB_NOOSRES;
  }
}

int16_t own_close(int16_t session) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = table().find(session);
    if (it == table().end()) return GS_RC_NB_BADSESSION;
    s = std::move(it->second);
    table().erase(it);
  }
  // A request still running ends now; the route goes with the last user.
  s->route->abort();
  return GS_RC_OK;
}

constexpr GSLIB_CALLS kOwn{own_open, own_request, own_request_parts, own_close};

// The calls a test put in front of GSLIB's own; null: none.
std::atomic<const GSLIB_CALLS*> g_seam{nullptr};

template <typename F>
F pick(F GSLIB_CALLS::*entry) {
  const GSLIB_CALLS* seam = g_seam.load(std::memory_order_acquire);
  return seam != nullptr && seam->*entry != nullptr ? seam->*entry : kOwn.*entry;
}

}  // namespace

extern "C" {

int16_t OpnSesGSE(int32_t adapter, const char* node, const char* client, int32_t timeout,
                  int32_t count, int32_t type, void** buffer, uint32_t size, int16_t* session) {
  return pick(&GSLIB_CALLS::open)(adapter, node, client, timeout, count, type, buffer, size,
                                  session);
}

int16_t SrqRrsGS(int16_t session, void* record) {
  return pick(&GSLIB_CALLS::request)(session, record);
}

int16_t SrqRrsGSP(int16_t session, const char* server, int16_t function, const void* data,
                  uint16_t length, void* reply, uint16_t reply_size, uint16_t* reply_length,
                  int16_t* server_rc, uint32_t* detail) {
  return pick(&GSLIB_CALLS::request_parts)(session, server, function, data, length, reply,
                                           reply_size, reply_length, server_rc, detail);
}

int16_t CloSesGS(int16_t session) { return pick(&GSLIB_CALLS::close)(session); }

void gslib_seam_set(const GSLIB_CALLS* calls) { g_seam.store(calls, std::memory_order_release); }

const GSLIB_CALLS* gslib_seam_own(void) { return &kOwn; }

int16_t AbortSesGS(void) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  for (auto& [number, s] : table()) s->route->abort();
  return static_cast<int16_t>(table().size());
}

}  // extern "C"
