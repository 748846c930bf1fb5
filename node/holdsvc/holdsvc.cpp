// HOLDSVC: answers for a suspended node while "RESUMEN.TIM" exists. It
// listens on the node's TCP/IP service, tells every client that the node is
// suspended (883) while still giving node information, times and password
// verification, serves file transfer, takes new suspend and resume times, a
// resume and a stop request, and ends when the resume time has come. The
// node's own password, audit, file transfer and time-file operations serve
// here unchanged, on a node record of its own.
//
//   holdsvc [path configuration file]        (default "SSGSI.CFG")
//
// Exit codes: 0 after a resume (the resume time, a resume request) and at
// once when there is no "RESUMEN.TIM"; 128 after a stop request or a break
// (SIGINT, SIGTERM); 16 after any failure, with "RESUMEN.TIM" kept so that
// the node stays suspended.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "gparm.h"
#include "gsconv.h"
#include "gsframe.h"
#include "holdcfg.h"
#include "iptrans.h"
#include "mgmt.h"
#include "mgmtint.h"
#include "modbind.h"
#include "msgcat.h"
#include "netbtran.h"
#include "nmlog.h"
#include "nmresp.h"
#include "nodap.h"
#include "nodetoken.h"
#include "plugins.h"
#include "strutil.h"
#include "sysk.h"
#include "vsbase/deadline.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"
#include "vsbase/oscall.h"

namespace holdsvc {
namespace {

using hubr::Node;
using hubr::mgmt::Request;

constexpr int kExitResumed = 0;
constexpr int kExitStopped = 128;
constexpr int kExitFailed = 16;
constexpr uint32_t kBuffer = 8300;
constexpr int32_t kMsgCtrlBreak = 2031;
constexpr int32_t kMsgPasswords = 2500;
constexpr int32_t kMsgSuspendedUntil = 2719;
constexpr int32_t kMsgResume = 2706;
constexpr int32_t kMsgModuleFailed = 2180;
constexpr int32_t kMsgModuleHint = 2181;

struct Iptrans {
  IPT_ENTRY_FN tcpip;
};
constexpr vs::Entry<Iptrans> kIptrans[] = {VS_ENTRY(&Iptrans::tcpip, vs_tcpip)};

struct Nbtrns {
  CS_NETBIOS_SUBMIT submit;
};
constexpr vs::Entry<Nbtrns> kNbtrns[] = {vs::entry<&Nbtrns::submit>("real_netb")};

// The responder's state beside its node record.
struct Hold {
  std::atomic<bool> resumed{false};   // a resume or stop request came
  std::atomic<bool> stop_req{false};  // the stop request
  std::atomic<bool> broken{false};    // a break or stop signal
  std::atomic<int> busy{0};           // requests being answered
  vsbase::FutexEvent wake;            // the main thread's check, at once
  IPT_ENTRY_FN tcpip = nullptr;
  int32_t listen_socket = 0;
  std::string description = " ";
  int32_t level = 0;
  int32_t start_time = 0;
  int32_t tcpip_number = 0;  // the TCP/IP listener's, after the NetBIOS ones
};

Hold& hold() {
  static vsbase::Forever<Hold> h;
  return *h;
}

int32_t level_of() {
  char v[SYSDATA_OUT_SIZE] = {};
  GetSysData("CurrentVersion", v);
  if (std::strcmp(v, "2.1.0") == 0) return 210;
  return std::atoi(v) >= 3 ? 300 : 0;
}

[[noreturn]] void finish(Node& n, int code) {
  hubr::close_node_logs(&n.logs);
  std::fflush(nullptr);
  std::_Exit(code);
}

// ---- Answers ---------------------------------------------------------------------------

bool exempt(int16_t code) {
  switch (code) {
    case -4345:
    case -4339:
    case -4320:
    case -4300:
    case -1043:
    case -1041:
    case -1040:
    case -1039:
    case -1038:
    case -1036:
    case -262:
      return true;
    default:
      return false;
  }
}

void put_time(void* rec, uint8_t* e, uint32_t value, uint32_t time, uint32_t date, int32_t t,
              bool blank) {
  nmr_put32(e, value, blank ? 0 : t);
  NM_TIMEDATE td{};
  if (!blank) TimeDate(t, &td, 2);
  AddString(nmr_block(rec), blank ? " " : td.achTime, e + time);
  AddString(nmr_block(rec), blank ? " " : td.achDate, e + date);
}

// -4300: one entry, the node suspended.
int16_t node_info(Node& n, Request& r, uint32_t* len) {
  constexpr uint32_t kFixed = NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE;
  if (r.room < kFixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, kFixed);
  nmr_put32(r.data, NMR_OFF_TYPE, NMR_NODE_INFO);
  nmr_put32(r.data, NMR_NI_COUNT, 1);
  if (const int32_t rc = PrepStrBld(r.data, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  const std::string lang = hubr::language_of(n);
  uint8_t* e = r.data + NMR_NI_ENTRY0;
  void* b = nmr_block(r.data);
  const Hold& h = hold();
  AddString(b, n.node_name, e + NMR_NE_NAME);
  nmr_put32(e, NMR_NE_STATE, NMR_STATE_SUSPENDED);
  AddStatStr(b, e + NMR_NE_STATETEXT, NMR_STATE_SUSPENDED, lang.c_str());
  nmr_put32(e, NMR_NE_CONN, 3);
  AddConnStr(b, e + NMR_NE_CONNTEXT, 3, lang.c_str());
  const int32_t pws = hubr::mgmt::pw_state() & 0xFF;
  nmr_put32(e, NMR_NE_PWD, pws);
  AddPwdStr(b, e + NMR_NE_PWDTEXT, pws, lang.c_str());
  nmr_put32(e, NMR_NE_HEALTH, -1);
  AddDescStr(b, e + NMR_NE_DESC, n.node_name);
  put_time(r.data, e, NMR_NE_NOW, NMR_NE_NOWTIME, NMR_NE_NOWDATE, hubr::now_seconds(), false);
  put_time(r.data, e, NMR_NE_START, NMR_NE_STARTTIME, NMR_NE_STARTDATE, h.start_time, false);
  const int32_t resume = hubr::ld(n.node_path()->suspend_time);
  put_time(r.data, e, NMR_NE_PENDING, NMR_NE_PENDTIME, NMR_NE_PENDDATE, resume, resume == 0);
  nmr_put32(e, NMR_NE_LEVEL, h.level);
  AddString(b, h.level == 210 ? "2.1.0" : h.level == 300 ? "3.0" : " ", e + NMR_NE_LEVELTEXT);
  return hubr::mgmt::seal(r, r.data, len);
}

// One request in the listener's buffer; the answer goes back in it.
void proc_request(Node& n, PATH_ENTRY* lp) {
  Hold& h = hold();
  Request r(lp);
  GS_HDR* rec = r.rec;
  const int16_t code = rec->sFunc;
  uint32_t len = 0;
  int16_t rc = 0;
  hubr::trace(n, lp, "procRequest", code);
  if (std::memcmp(rec->achServer, n.node_name, GS_NAME_LEN) != 0) {
    rc = GS_RC_NO_SERVER;
  } else if (!exempt(code)) {
    bool write_authority = false;
    // Codes the node answers without a token need one here.
    rc = hubr::mgmt::access_of(code) == hubr::mgmt::Access::kExempt
             ? GS_RC_UNKNOWN_REQUEST
             : hubr::mgmt::check_access(n, lp, r, &write_authority);
    if (rc == 0 && code == -1042 && !hubr::mgmt::open_node() &&
        (hubr::mgmt::pw_state() < 10 || !write_authority))
      rc = GS_RC_WRITE_PASSWORD;
  }
  if (rc == 0) {
    const uint64_t conn = hubr::connection_of(n, lp);
    switch (code) {
      case -4300:
        rc = node_info(n, r, &len);
        if (rc == 0) rc = GS_RC_SUSPENDED;
        break;
      case -4339: {
        if (r.room < 24) {
          rc = GS_RC_TOO_LARGE;
          break;
        }
        int32_t v[6];
        std::memcpy(v, r.data, sizeof v);  // +8 stays as it came
        v[0] = -1;
        v[1] = hubr::mgmt::pw_state();
        v[3] = h.start_time;
        v[4] = hubr::ld(n.node_path()->suspend_time);
        v[5] = h.level;
        std::memcpy(r.data, v, sizeof v);
        len = 24;
        rc = GS_RC_SUSPENDED;
        break;
      }
      case -4345:
        rc = hubr::mgmt::verify_password(n, lp, r, &len);
        break;
      case -4320:
        rc = hubr::mgmt::get_time(n, r, hubr::now_seconds(), &len);
        break;
      case -4321:
        rc = hubr::mgmt::get_time(n, r, h.start_time, &len);
        break;
      case -4329:
        rc = hubr::mgmt::get_susp_resume(n, lp, r, 2, &len);
        break;
      case -4327:
        rc = hubr::mgmt::set_susp_resume(n, n.node_path(), r, 2);
        if (rc == 0) {
          int32_t t[5];
          hubr::mgmt::pending_time(n, t);
          const std::string text = hubr::mgmt::resume_text(n, t, true);
          n.out->message(kMsgSuspendedUntil, MSG_TO_HANDLE, text.c_str());
          h.wake.post();
        }
        break;
      case -4326: {
        hubr::trace(n, lp, "Resume Node request");
        const std::string oper = r.oper();
        hubr::mgmt::write_audit(n, -4326, oper, " ", 0, false);
        n.out->message(kMsgResume, MSG_TIME_TO_HANDLE, oper.c_str());
        h.resumed.store(true);
        h.wake.post();
        break;
      }
      case -4312:
        rc = hubr::mgmt::do_node_stop(n, lp, r, -4312);
        h.stop_req.store(true);
        h.resumed.store(true);
        h.wake.post();
        break;
      case -1043:
      case -1042:
      case -1041:
      case -1040:
      case -1039:
      case -1038:
      case -1036:
        rc = hubr::mgmt::zoz_file(n, lp, r, code, lp, conn, &len);
        break;
      case -262:
        rc = hubr::mgmt::password_state(n, lp, r, &len);
        if (rc == 0) std::memset(r.data + 48, 0, 8);
        break;
      case -350:
      case -352:
        break;
      default:
        rc = GS_RC_NOT_SUPPORTED;
    }
  }
  if (rc != 0 && rc != GS_RC_SUSPENDED) len = 0;
  len = std::min<uint32_t>({len, r.max_reply, r.room});
  rec->sFunc = rc;
  rec->usMaxReply = static_cast<uint16_t>(len);
  rec->usDataLen = 0;
  rec->bFormat = 0;
  rec->bSpare = 0;
}

// Opens the trace file of listener `number` when the trace is on.
void open_listener_trace(PATH_ENTRY& p, const PATH_ENTRY& np, int32_t number) {
  std::memcpy(p.trace_levels, np.trace_levels, sizeof p.trace_levels);
  if (p.trace_levels[0] == 0) return;
  char file[16];
  std::snprintf(file, sizeof file, "HSVC0%02d.OUT", number);
  FILE* f = nullptr;
  if (RUROpenTraceFile(file, &f) == 0) p.trace_file = f;
}

// ---- The TCP/IP listener -----------------------------------------------------------------

int32_t ipt(IPT_BLOCK& b, int32_t op) {
  b.op = op;
  return hold().tcpip(&b);
}

// Receives `size` bytes; 0 or the transport's code.
int32_t receive(int32_t socket, uint8_t* at, size_t size) {
  while (size > 0) {
    IPT_BLOCK b{};
    b.socket = socket;
    b.buffer = at;
    b.length = static_cast<int32_t>(size);
    if (const int32_t rc = ipt(b, IPT_RECEIVE); rc != 0) return rc;
    if (b.value <= 0) return IPT_RC_CLOSED;
    at += b.value;
    size -= static_cast<size_t>(b.value);
  }
  return 0;
}

int32_t send(int32_t socket, const uint8_t* at, size_t size) {
  IPT_BLOCK b{};
  b.socket = socket;
  b.buffer = const_cast<uint8_t*>(at);
  b.length = static_cast<int32_t>(size);
  return ipt(b, IPT_SEND);
}

// One conversation: records until the client goes or the run ends.
void serve(Node& n, PATH_ENTRY* lp, int32_t socket) {
  Hold& h = hold();
  auto* buf = reinterpret_cast<uint8_t*>(lp->path_buff_ptr);
  while (!h.resumed.load() && !h.broken.load()) {
    if (receive(socket, buf, GS_HDR_SIZE) != 0) return;
    const auto* hdr = reinterpret_cast<GS_HDR*>(buf);
    const size_t data = hdr->usDataLen;
    h.busy.fetch_add(1);
    if (GS_HDR_SIZE + data > kBuffer) {
      // Longer than the buffer: read and dropped, then refused.
      std::vector<uint8_t> drop(data);
      const int32_t rc = receive(socket, drop.data(), data);
      if (rc == 0) {
        const uint8_t zero[4] = {};
        hubr::node_reply(lp->path_buff_ptr, GS_RC_TOO_LARGE, zero);
        lp->path_buff_ptr->usDataLen = 0;
        send(socket, buf, GS_HDR_SIZE);
      }
      h.busy.fetch_sub(1);
      if (rc != 0) return;
      continue;
    }
    if (receive(socket, buf + GS_HDR_SIZE, data) != 0) {
      h.busy.fetch_sub(1);
      return;
    }
    hubr::trace_dump(n, lp, buf, static_cast<int32_t>(GS_HDR_SIZE + data));
    proc_request(n, lp);
    const size_t out = GS_HDR_SIZE + lp->path_buff_ptr->usMaxReply;
    hubr::trace_dump(n, lp, buf, static_cast<int32_t>(out));
    const int32_t rc = send(socket, buf, out);
    h.busy.fetch_sub(1);
    h.wake.post();
    if (rc != 0) return;
  }
}

// One connection: its own path record (its buffer, its traces, its client).
struct Conn {
  Node* node = nullptr;
  int32_t socket = 0;
  PATH_ENTRY path{};
  std::vector<uint8_t> buffer;
};
constexpr int kMaxConnections = 16;
std::atomic<int> g_connections{0};

void conn_thread(void* arg) {
  std::unique_ptr<Conn> c(static_cast<Conn*>(arg));
  Node& n = *c->node;
  Hold& h = hold();
  PATH_ENTRY* lp = &c->path;
  hubr::connection_opened(n, lp);
  serve(n, lp, c->socket);
  hubr::connection_closed(n, lp);
  IPT_BLOCK b{};
  b.socket = c->socket;
  ipt(b, IPT_CLOSE);
  hubr::trace(n, lp,
              h.broken.load()     ? "Ctrl_Brk Stop"
              : h.stop_req.load() ? "Node Stop"
                                  : "Node Restart");
  g_connections.fetch_sub(1);
}

// Accepts connections; each is served on a thread of its own, so a client
// that stays connected (another node's path) does not shut out the rest.
void tcpip_thread(void* arg) {
  Node& n = *static_cast<Node*>(arg);
  Hold& h = hold();
  PATH_ENTRY listener = *n.node_path();
  listener.trace_file = nullptr;
  open_listener_trace(listener, *n.node_path(), h.tcpip_number);
  hubr::trace(n, &listener, "tcpip_thread");
  while (!h.resumed.load() && !h.broken.load()) {
    IPT_BLOCK b{};
    b.socket = h.listen_socket;
    if (ipt(b, IPT_ACCEPT) != 0) {
      if (h.resumed.load() || h.broken.load()) break;
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->node = &n;
    c->socket = b.value;
    c->buffer.assign(kBuffer, 0);
    // Its traces go to the listener's file.
    c->path = listener;
    c->path.path_buff_ptr = reinterpret_cast<GS_HDR*>(c->buffer.data());
    c->path.buffer_size = kBuffer;
    c->path.path_kind = PE_KIND_TCPIP;
    c->path.partner_path = 0;
    std::memcpy(c->path.u.tcpip.peer, b.peer,
                std::min(sizeof c->path.u.tcpip.peer, sizeof b.peer) - 1);
    uint32_t tid = 0;
    if (g_connections.fetch_add(1) >= kMaxConnections ||
        cs_thread_begin(conn_thread, 65536, c.get(), &tid) != CS_RC_OK) {
      g_connections.fetch_sub(1);
      IPT_BLOCK x{};
      x.socket = b.value;
      ipt(x, IPT_CLOSE);
      continue;
    }
    c.release();
  }
}

// ---- The NetBIOS listeners ------------------------------------------------------------

struct NetbListener {
  Node* node = nullptr;
  int kind = PE_KIND_LOCNETB;
  PATH_ENTRY path{};
  NCB ncb{};
  std::vector<uint8_t> buffer;
};

// One listener: a conversation at a time on its name, records until the
// client hangs up or the run ends.
void netb_thread(void* arg) {
  auto* l = static_cast<NetbListener*>(arg);
  Node& n = *l->node;
  Hold& h = hold();
  PATH_ENTRY* lp = &l->path;
  hubr::trace(n, lp, "netb_thread");
  while (!h.resumed.load() && !h.broken.load()) {
    hubr::wait_for_conn(n, l->kind, lp);
    if (hubr::ld(lp->last_rc) != 0) {
      hubr::trace(n, lp, "LISTEN Failed RC", hubr::ld(lp->last_rc));
      break;
    }
    hubr::connection_opened(n, lp);
    while (!h.resumed.load() && !h.broken.load()) {
      const int32_t got = hubr::receive_LAN(n, hubr::kToClient, l->kind, lp);
      if (hubr::ld(lp->last_rc) != 0) break;
      h.busy.fetch_add(1);
      GS_HDR* rec = lp->path_buff_ptr;
      if (got < GS_HDR_SIZE || rec->usDataLen > got - GS_HDR_SIZE) {
        // Shorter than its header says, or longer than the buffer.
        const uint8_t zero[4] = {};
        if (got >= GS_HDR_SIZE) {
          hubr::node_reply(rec, GS_RC_TOO_LARGE, zero);
        } else {
          std::memset(rec, 0, sizeof *rec);
          rec->sFunc = GS_RC_TOO_LARGE;
        }
        rec->usMaxReply = 0;
      } else {
        proc_request(n, lp);
      }
      hubr::send_LAN(n, hubr::kToClient, l->kind, lp, rec->usMaxReply);
      h.busy.fetch_sub(1);
      h.wake.post();
      if (hubr::ld(lp->last_rc) != 0) break;
    }
    hubr::connection_closed(n, lp);
    hubr::terminate_conn(n, l->kind, lp);
    hubr::st(lp->last_rc, 0);
    hubr::trace(n, lp,
                h.broken.load()     ? "Ctrl_Brk Stop"
                : h.stop_req.load() ? "Node Stop"
                                    : "Node Restart");
  }
}

// Starts the listeners of one transport: 0 or the first failure.
int32_t start_netbios(Node& n, int kind, const std::vector<std::string>& names, int first) {
  if (names.empty()) return 0;
  PATH_ENTRY* np = n.node_path();
  n.nb.netbios_sessions = n.nb.netbios_names = static_cast<int32_t>(names.size());
  hubr::reset_LAN(n, kind, true, np);
  if (n.nb.result != 0) {
    hubr::trace(
        n, np,
        kind == PE_KIND_NETBIOS ? "Open REAL LAN NetBIOS Failed rc" : "Open Pseudo LAN Failed rc",
        n.nb.result);
    return n.nb.result;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    static vsbase::Forever<std::vector<std::unique_ptr<NetbListener>>> all;
    auto l = std::make_unique<NetbListener>();
    l->node = &n;
    l->kind = kind;
    l->buffer.assign(kBuffer, 0);
    PATH_ENTRY& p = l->path;
    std::memcpy(p.name, n.node_name, PE_NAME_LEN);
    p.path_kind = static_cast<uint8_t>(kind);
    p.state = PE_STATE_AVAILABLE;
    p.table_index = first + static_cast<int32_t>(i);
    p.path_number = p.table_index;
    p.path_buff_ptr = reinterpret_cast<GS_HDR*>(l->buffer.data());
    p.buffer_size = kBuffer;
    p.u.netb.ncb_area = &l->ncb;
    std::memcpy(p.u.netb.own_name, names[i].data(), PE_NETBNAME_LEN);
    open_listener_trace(p, *np, p.table_index);
    hubr::add_name(n, 1, kind, np, &p);
    if (hubr::ld(p.last_rc) != 0) return hubr::ld(p.last_rc);
    uint32_t tid = 0;
    if (cs_thread_begin(netb_thread, 65536, l.get(), &tid) != CS_RC_OK) {
      n.out->message(2006, MSG_TO_HANDLE, "Listen Stack");
      return GS_RC_NO_MEMORY;
    }
    all->push_back(std::move(l));
  }
  hubr::trace(n, np,
              kind == PE_KIND_NETBIOS ? "Open REAL LAN NetBIOS OK - Sessions"
                                      : "Open Pseudo LAN OK - Sessions",
              static_cast<int32_t>(names.size()));
  return 0;
}

// The listening socket of the node's service.
int32_t listen_tcpip(Node& n) {
  Hold& h = hold();
  IPT_BLOCK b{};
  int32_t rc = ipt(b, IPT_SOCKET);
  if (rc == 0) {
    h.listen_socket = b.value;
    b.socket = b.value;
    rc = ipt(b, IPT_PREPARE_LISTEN);
  }
  std::string name(n.node_name, strnlen(n.node_name, 8));
  name = gsframe::service_of(name).substr(0, 4 + 12);
  if (rc == 0) {
    b.name = name.c_str();
    rc = ipt(b, IPT_SERVICE);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_LISTEN;
  }
  if (rc == 0) rc = ipt(b, IPT_BIND);
  if (rc == 0) rc = ipt(b, IPT_LISTEN);
  hubr::trace(n, n.node_path(), rc != 0 ? "Open TCP/IP Failed rc" : "Open TCP/IP OK - Sessions",
              rc != 0 ? rc : 1);
  return rc;
}

// ---- Signals ------------------------------------------------------------------------------

void signal_thread(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    hold().broken.store(true);
    hold().wake.post();
  }
}

bool resume_reached(const int32_t t[5]) {
  const time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  const int32_t cur[5] = {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min};
  for (int i = 0; i < 4; ++i)
    if (cur[i] != t[i]) return cur[i] > t[i];
  return cur[4] >= t[4];
}

// ---- The run ---------------------------------------------------------------------------------

[[noreturn]] void run(Node& n, int argc, char** argv) {
  Hold& h = hold();
  if (vsbase::os::access(hubr::mgmt::kResumeFile, R_OK) != 0) std::_Exit(kExitResumed);
  for (LOG_ENTRY& e : n.logs.entry) log_entry_set_handle(&e, -1);
  uint32_t tid = 0;
  cs_thread_begin(signal_thread, 16384, nullptr, &tid);
  if (argc > 1 && argv[1] != nullptr && argv[1][0] != '\0') n.config_file = argv[1];

  // The node record: its name, its one path (the node path), its settings.
  h.start_time = hubr::now_seconds();
  n.nb.start_time = h.start_time;
  h.level = level_of();
  n.nb.version = h.level;
  char name[PE_NAME_LEN + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", name, PE_NAME_LEN);
  std::snprintf(n.node_name, sizeof n.node_name, "%-8.8s", name);
  std::memcpy(n.nb.node_id, n.node_name, PE_NAME_LEN);
  char lang[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 1);
  n.language = lang[0] != '\0' ? std::string(1, lang[0]) : "E";
  static vsbase::Forever<PATH_ENTRY> node_path;
  static vsbase::Forever<std::vector<uint8_t>> node_buffer;
  node_buffer->assign(kBuffer, 0);
  PATH_ENTRY* np = &*node_path;
  std::memcpy(np->name, n.node_name, PE_NAME_LEN);
  np->server_flag = 1;
  np->path_kind = PE_KIND_LOCAL;
  np->state = PE_STATE_AVAILABLE;
  np->path_buff_ptr = reinterpret_cast<GS_HDR*>(node_buffer->data());
  np->buffer_size = kBuffer;
  n.serv = np;
  n.nserv = 1;
  n.node = &n.nb;

  hubr::OutputSettings os;
  os.prefix = [] {
    const char* v = std::getenv("VS_MSG_PREFIX");
    return v != nullptr && (v[0] == 'y' || v[0] == 'Y');
  }();
  os.logs = &n.logs;
  os.node = &n.nb;
  os.language = n.language;
  os.node_name = n.node_name;
  n.set_output(std::make_unique<hubr::NodeOutput>(os));
  rur_init(
      reinterpret_cast<int16_t*>(reinterpret_cast<char*>(&n.logs.entry[LOG_MSG]) + LOG_OFF_HANDLE));
  // The message and audit logs; a log that cannot be opened ends the run.
  if (hubr::open_node_logs(&n.logs, *n.out) != 0) finish(n, kExitFailed);

  int16_t pw = 0;
  if (hubr::read_node_passwords(n, &pw) != 0) {
    n.out->message(kMsgPasswords, MSG_TO_HANDLE);
    finish(n, kExitFailed);
  }
  np->pw_state = pw;

  PathConfig cfg;
  if (const int32_t rc = scan_path_config(n.config_file, n.node_name, &cfg); rc != 0) {
    std::printf("Config file %s defective\n", n.config_file.c_str());
    finish(n, kExitFailed);
  }
  h.description = cfg.description;
  std::memcpy(np->trace_levels, cfg.levels, sizeof np->trace_levels);
  if (np->trace_levels[0] != 0) {
    FILE* f = nullptr;
    if (RUROpenTraceFile("HSVC0000.OUT", &f) == 0) np->trace_file = f;
    hubr::trace_enter(n, np, "HOLDSVC");
  }

  int32_t resume[5];
  if (hubr::mgmt::get_susp_res_file(2, resume) == 0) {
    hubr::mgmt::set_pending_time(n, np, resume);
  } else {
    // A file that cannot be read: answer once, then resume.
    const int32_t past[5] = {0, 0, 0, 0, 0};
    hubr::mgmt::set_pending_time(n, np, past);
  }

  // The adapter of "tr_adapter": 150 to 153 are 0 to 3, 255 or none 0.
  int adapter = 0, sessions = 0;
  get_tams(&adapter, &sessions);
  n.nb.adapter = adapter >= 150 && adapter <= 153 ? adapter - 150 : adapter == 255 ? 0 : adapter;
  vs::Module nbtrns;
  if (!cfg.real.empty()) {
    nbtrns = hubr::load_installed("NBTRNS");
    Nbtrns nb{};
    if (!nbtrns || vs::bind_entries(nbtrns, kNbtrns, nb)) {
      n.out->message(kMsgModuleFailed, MSG_TO_HANDLE, "NBTRNS");
      n.out->message(kMsgModuleHint, MSG_TO_HANDLE, "NBTRNS");
      finish(n, kExitFailed);
    }
    n.real_netb = nb.submit;
  }
  if (start_netbios(n, PE_KIND_NETBIOS, cfg.real, 1) != 0 ||
      start_netbios(n, PE_KIND_LOCNETB, cfg.emulated, 1 + static_cast<int>(cfg.real.size())) != 0)
    finish(n, kExitFailed);

  vs::Module iptrans;
  if (cfg.tcpip) {
    h.tcpip_number = 1 + static_cast<int32_t>(cfg.real.size() + cfg.emulated.size());
    iptrans = hubr::load_installed("IPTRANS");
    Iptrans ip{};
    if (!iptrans || vs::bind_entries(iptrans, kIptrans, ip)) {
      n.out->message(kMsgModuleFailed, MSG_TO_HANDLE, "IPTRANS");
      n.out->message(kMsgModuleHint, MSG_TO_HANDLE, "IPTRANS");
      finish(n, kExitFailed);
    }
    h.tcpip = ip.tcpip;
    if (listen_tcpip(n) != 0) finish(n, kExitFailed);
    if (cs_thread_begin(tcpip_thread, 65536, &n, &tid) != CS_RC_OK) {
      n.out->message(2006, MSG_TO_HANDLE, "Listen Stack");
      finish(n, kExitFailed);
    }
  }
  {
    int32_t t[5];
    hubr::mgmt::pending_time(n, t);
    const std::string text = hubr::mgmt::resume_text(n, t, true);
    n.out->message(kMsgSuspendedUntil, MSG_TO_HANDLE, text.c_str());
  }

  // Once a second, and at once after a request or a signal.
  for (;;) {
    if (h.broken.load() || h.resumed.load()) break;
    int32_t t[5];
    hubr::mgmt::pending_time(n, t);
    if (resume_reached(t)) break;
    h.wake.wait(vsbase::Deadline::after_ms(1000));
    h.wake.reset();
  }
  h.resumed.store(true);
  if (h.broken.load()) n.out->message(kMsgCtrlBreak, MSG_TIME_TO_HANDLE);
  // The last answer goes out before the process ends.
  for (int i = 0; i < 500 && h.busy.load() != 0; ++i) cs_thread_sleep(10);
  IPT_BLOCK b{};
  b.socket = h.listen_socket;
  if (h.tcpip != nullptr) ipt(b, IPT_SHUTDOWN);
  std::remove(hubr::mgmt::kResumeFile);
  finish(n, h.stop_req.load() || h.broken.load() ? kExitStopped : kExitResumed);
}

}  // namespace
}  // namespace holdsvc

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  static vsbase::Forever<hubr::Node> node;
  hubr::set_the_node(&*node);
  holdsvc::run(*node, argc, argv);
}
