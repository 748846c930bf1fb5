// Routing of GS request records and the bound table.
#include "router.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "fastpath.h"
#include "gsconv.h"
#include "locsrv.h"
#include "mgmt.h"
#include "msgcat.h"
#include "netbtran.h"
#include "sysk_sem.h"
#include "tcpip.h"

namespace hubr {

namespace {

GS_HDR* path_record(PATH_ENTRY* p) { return p->path_buff_ptr; }

// The node management request of the node's name and identity.
constexpr int16_t kNodeIdentity = -8;

// The node's critical section: claims and releases of instances.
class Claim {
 public:
  Claim() { cs_critsec_enter(); }
  ~Claim() { cs_critsec_exit(); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
};

void blank_name(char* name, size_t length) { vsbase::fill_relaxed(name, ' ', length); }

// The client text a claimed server keeps: the partner name of a NetBIOS or
// fast-path requester, the peer text of a TCP/IP one, blank-padded.
void client_field(Node& n, const PATH_ENTRY* rq, char (&client)[PE_NETBNAME_LEN]) {
  std::memset(client, ' ', sizeof client);
  switch (rq->path_kind) {
    case PE_KIND_NETBIOS:
    case PE_KIND_LOCNETB:
      std::memcpy(client, rq->u.netb.call_name, PE_NETBNAME_LEN);
      break;
    case PE_KIND_FASTPATH:
      std::memcpy(client, rq->u.fast.partner_name, PE_NETBNAME_LEN);
      break;
    case PE_KIND_TCPIP: {
      const std::string peer = peer_of(n, rq);
      std::memcpy(client, peer.data(), std::min<size_t>(peer.size(), PE_NETBNAME_LEN - 1));
      break;
    }
    default:
      break;
  }
}

void set_client(Node& n, PATH_ENTRY* sp, const PATH_ENTRY* rq) {
  if (sp->ext == nullptr) return;
  static_assert(sizeof sp->ext->client == PE_NETBNAME_LEN);
  char client[PE_NETBNAME_LEN];
  client_field(n, rq, client);
  // A dump reads it meanwhile.
  vsbase::store_bytes_relaxed(sp->ext->client, client, sizeof client);
}

void set_detail(PATH_ENTRY* rq, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t detail[4] = {b0, b1, b2, b3};
  vsbase::store_bytes_relaxed(rq->fail_detail, detail, sizeof detail);
}

bool node_named(const Node& n, const char name[GS_NAME_LEN]) {
  return std::memcmp(name, n.node_path()->name, GS_NAME_LEN) == 0;
}

// The name "*" alone (blank or NUL padded): any node.
bool any_node(const char name[GS_NAME_LEN]) {
  if (name[0] != '*') return false;
  for (int i = 1; i < GS_NAME_LEN; ++i)
    if (name[i] != ' ' && name[i] != '\0') return false;
  return true;
}

// A slot of the requester's row naming the server, or null.
BOUND_SLOT* slot_named(BOUND_ROW* row, const char name[GS_NAME_LEN]) {
  for (BOUND_SLOT& s : row->slot)
    if (s.server[0] != '\0' && std::memcmp(s.server, name, GS_NAME_LEN) == 0) return &s;
  return nullptr;
}

bool row_empty(const BOUND_ROW* row) {
  for (const BOUND_SLOT& s : row->slot)
    if (s.server[0] != '\0') return false;
  return true;
}

template <typename Fn>
Fn entry_as(PE_ENTRY e) {
  return reinterpret_cast<Fn>(e);
}

// Calls the local plug-in of the server path on the requester's thread.
void call_local(const Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp, GS_HDR* rec) {
  PE_LOCAL& l = sp->u.local;
  if (l.entries_bound != PE_ENTRIES_BOUND) return;
  const int32_t instance = sp->instance & 0xFFFF;
  PE_ENTRY called = nullptr;
  int32_t progress = PE_PROG_CALL_SERVER;
  if (l.extended == 0) {
    called = l.entry;
    progress = PE_PROG_CALL_SIMPLE;
    trace(n, rq, "Calling local simple server program");
  } else if (rec->sFunc < 0 && l.netmgr != nullptr) {
    called = l.netmgr;
    progress = PE_PROG_CALL_NETMGR;
    trace(n, rq, "Calling local server netmgr");
  } else {
    called = l.server;
    trace(n, rq, "Calling local ext_intf server program");
  }
  if (called == nullptr) return;
  Progress pc(rq, progress);
  st(rq->entry_called, called);
  st(rq->requester_state, PE_REQ_INSIDE);
  if (l.extended == 0)
    entry_as<LS_ENTRY_FN>(called)(rec, sp);
  else
    entry_as<LS_SERVER_FN>(called)(rec, instance, sp->trace_levels, sp);
  st(rq->requester_state, PE_REQ_RETURNED);
}

// Hands the record to the main thread and waits for its answer.
void call_node(Node& n, PATH_ENTRY* rq, PATH_ENTRY* np) {
  st(rq->requester_state, PE_REQ_INSIDE);
  n.asker = rq;
  n.request.store(true, std::memory_order_release);
  cs_eventsem_reset(np->u.node.node_stop);
  cs_eventsem_post(np->u.node.node_start);
  // The main thread answers every request it takes; once its loop has
  // ended, nobody will.
  while (cs_eventsem_wait(np->u.node.node_stop, 500) == CS_RC_TIMEOUT) {
    if (n.main_done.load(std::memory_order_acquire)) {
      GS_HDR* rec = path_record(rq);
      const uint8_t stopping[4] = {GS_BUSY_NODE_STOPPING, 0, 0, 0};
      node_reply(rec, GS_RC_BUSY, stopping);
      break;
    }
  }
  st(rq->requester_state, PE_REQ_RETURNED);
}

using Send = int32_t (*)(Node&, int, PATH_ENTRY*, uint16_t);
using Receive = int32_t (*)(Node&, int, PATH_ENTRY*);
using Connect = int32_t (*)(Node&, PATH_ENTRY*);
using Hangup = void (*)(Node&, PATH_ENTRY*);

// Sends to a remote server path and receives its reply: 0, or the
// transport's code.
int32_t call_remote(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp, uint16_t data_length, Send send,
                    Receive receive, Connect connect, Hangup hangup) {
  st(sp->router_sending, 1);
  int32_t rc = send(n, kRequest, sp, data_length);
  if (rc != 0 && connect(n, sp) == 0) rc = send(n, kRequest, sp, data_length);
  if (rc != 0) {
    st(sp->router_sending, 0);
    st(sp->fail_code, rc);
    hangup(n, sp);
    {
      Claim c;
      st(sp->state, PE_STATE_ENDED);
    }
    st(sp->stop_time, now_seconds());
    add(sp->fail_count, 1);
    int32_t number = sp->path_number;
    n.out->message(kMsgPathFailed, MSG_TIME_TO_HANDLE, &number, &rc);
    return rc;
  }
  st(rq->server_index, sp->table_index);
  st(rq->requester_state, PE_REQ_INSIDE);
  rc = receive(n, kResponse, sp);
  st(rq->requester_state, PE_REQ_RETURNED);
  st(sp->router_sending, 0);
  return rc;
}

// The NetBIOS transport in the router's terms: each gives the path's last
// return code.
int32_t lan_send(Node& n, int, PATH_ENTRY* sp, uint16_t length) {
  send_LAN(n, kToServer, sp->path_kind, sp, length);
  return ld(sp->last_rc);
}
int32_t lan_receive(Node& n, int, PATH_ENTRY* sp) {
  receive_LAN(n, kToServer, sp->path_kind, sp);
  return ld(sp->last_rc);
}
int32_t lan_connect(Node& n, PATH_ENTRY* sp) {
  conn_LAN(n, sp->path_kind, sp);
  return ld(sp->last_rc);
}
void lan_hangup(Node& n, PATH_ENTRY* sp) { terminate_conn(n, sp->path_kind, sp); }

}  // namespace

uint16_t route(NodeEnv& env, PATH_ENTRY* rq, bool forced) {
  return goto_server(static_cast<Node&>(env), rq, forced);
}

bool name_matches(const char configured[GS_NAME_LEN], const char requested[GS_NAME_LEN]) {
  for (int i = 0; i < GS_NAME_LEN; ++i) {
    if (configured[i] == '*' || requested[i] == '*') return true;
    if (configured[i] != requested[i]) return false;
  }
  return true;
}

int32_t row_index(const Node& n, const PATH_ENTRY* rq) { return rq->path_number - n.nserv; }

int16_t get_server(Node& n, PATH_ENTRY* rq, const char name[GS_NAME_LEN], PATH_ENTRY** sp_out,
                   bool indirect) {
  Progress pc(rq, PE_PROG_GET_SERVER);
  *sp_out = nullptr;
  PATH_ENTRY* found = nullptr;
  for (int32_t i = 0; i < n.nserv && found == nullptr; ++i) {
    PATH_ENTRY* p = &n.serv[i];
    if (p->server_flag == 0) continue;
    // A name pattern never reaches the node's own path.
    const bool hit = i == 0 ? node_named(n, name) : name_matches(p->name, name);
    if (hit) found = p;
  }
  if (found == nullptr) {
    if (n.nb.default_server != 0 && n.nb.default_path != nullptr) {
      trace(n, rq, "Not found, using default server");
      found = n.nb.default_path;
    } else {
      trace(n, rq, "Server not found, no default");
      return indirect ? GS_RC_NO_SERVER_IND : GS_RC_NO_SERVER;
    }
  }

  PATH_ENTRY* claimed = nullptr;
  int32_t reason = 0;
  int32_t not_busy = 0;
  PATH_ENTRY* last_seen = found;
  if (is_simple(n, found)) {
    Claim c;
    add(found->u.local.requests, 1);
    st(found->state, PE_STATE_BUSY);
    claimed = found;
  } else {
    Claim c;
    bool any_busy = false;
    for (PATH_ENTRY* p = found; p < n.serv + n.nserv; ++p) {
      last_seen = p;
      const uint8_t state = ld(p->state);
      if (state == PE_STATE_AVAILABLE) {
        st(p->state, PE_STATE_BUSY);
        claimed = p;
        break;
      }
      if (state == PE_STATE_BUSY) {
        any_busy = true;
      } else {
        ++not_busy;
      }
      reason = any_busy ? GS_BUSY_ALL_BUSY : (state == 0 ? GS_BUSY_STOPPED : state);
      if (is_last(p)) break;
    }
  }
  if (claimed == nullptr) {
    trace(n, rq, "Server found, not available", reason);
    if (reason == GS_BUSY_ALL_BUSY) {
      add(found->all_busy_count, 1);
      set_detail(rq, static_cast<uint8_t>(reason), 0, static_cast<uint8_t>(not_busy), 0);
    } else if (reason == GS_BUSY_STOPPED) {
      const uint16_t last = static_cast<uint16_t>(ld(last_seen->fail_code));
      set_detail(rq, static_cast<uint8_t>(reason), 0, static_cast<uint8_t>(last & 0xFF),
                 static_cast<uint8_t>(last >> 8));
    } else {
      set_detail(rq, static_cast<uint8_t>(reason), 0, 0, 0);
    }
    return indirect ? GS_RC_NO_INSTANCE_IND : GS_RC_BUSY;
  }
  st(rq->partner_path, claimed->path_number);
  if (!is_simple(n, claimed)) {
    st(claimed->partner_path, rq->path_number);
    set_client(n, claimed, rq);
  }
  if (rq != n.node_path()) set_path_name(rq, name);
  *sp_out = claimed;
  return 0;
}

int16_t get_bind_slot(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp, const char name[GS_NAME_LEN]) {
  Progress pc(rq, PE_PROG_GET_BIND_SLOT);
  const int32_t row = row_index(n, rq);
  if (row < 0 || row > n.nreq || n.bound == nullptr) return GS_RC_BIND_FULL;
  std::lock_guard<vsbase::FutexLock> g(n.row_locks[row]);
  BOUND_ROW* r = &n.bound[row];
  if (BOUND_SLOT* s = slot_named(r, name); s != nullptr && s->server_path == sp) {
    ++s->bind_count;
    st(rq->bound.row, r);
    return 0;
  }
  for (BOUND_SLOT& s : r->slot) {
    if (s.server[0] != '\0') continue;
    std::memcpy(s.server, name, GS_NAME_LEN);
    s.bind_count = 1;
    s.server_path = sp;
    st(rq->bound.row, r);
    trace(n, rq, "Fill in bind slot");
    return 0;
  }
  trace(n, rq, "Bind table full");
  return GS_RC_BIND_FULL;
}

int32_t free_bind_slot(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp) {
  Progress pc(rq, PE_PROG_FREE_BIND_SLOT);
  const int32_t row = row_index(n, rq);
  if (row < 0 || row > n.nreq || n.bound == nullptr) return 0;
  std::lock_guard<vsbase::FutexLock> g(n.row_locks[row]);
  BOUND_ROW* r = &n.bound[row];
  int32_t left = 0;
  bool found = false;
  for (BOUND_SLOT& s : r->slot) {
    if (s.server[0] == '\0' || s.server_path != sp) continue;
    found = true;
    left = --s.bind_count;
    if (left <= 0) {
      std::memset(&s, 0, sizeof s);
      left = 0;
    }
    break;
  }
  if (!found) trace(n, rq, "Server not found in bind table");
  if (row_empty(r)) {
    st(rq->bound.row, static_cast<BOUND_ROW*>(nullptr));
    trace(n, rq, "Bind table now empty");
  } else {
    trace(n, rq, "Bind table still has active entry");
  }
  return left;
}

void free_server(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp) {
  Progress pc(rq, PE_PROG_FREE_SERVER);
  if (is_simple(n, sp)) {
    trace(n, rq, "Freeing simple interface local server start");
    Claim c;
    if (add(sp->u.local.requests, -1) <= 1) st(sp->u.local.requests, 0);
    if (ld(sp->u.local.requests) == 0 && ld(sp->state) == PE_STATE_BUSY)
      st(sp->state, PE_STATE_AVAILABLE);
    return;
  }
  if (rq->path_kind == PE_KIND_FASTPATH) {
    if (ld(rq->bound.server) == sp) st(rq->bound.server, static_cast<PATH_ENTRY*>(nullptr));
  } else if (ld(rq->bound.row) != nullptr && free_bind_slot(n, rq, sp) > 0) {
    // Still bound by an earlier bind of the same client: the instance stays.
    return;
  }
  {
    Claim c;
    st(sp->bound.requester, static_cast<PATH_ENTRY*>(nullptr));
    st(sp->partner_path, 0);
    if (sp->ext != nullptr) blank_name(sp->ext->client, sizeof sp->ext->client);
    const uint8_t state = ld(sp->state);
    if (state == PE_STATE_BUSY) {
      st(sp->state, PE_STATE_AVAILABLE);
    } else if (state == PE_STATE_STOP) {
      st(sp->state, PE_STATE_ENDED);
      st(sp->stop_time, now_seconds());
    }
  }
  const bool no_row = rq->path_kind == PE_KIND_FASTPATH ? ld(rq->bound.server) == nullptr
                                                        : ld(rq->bound.row) == nullptr;
  if (no_row) {
    trace(n, rq, "No binds left, clear out connect info");
    st(rq->partner_path, 0);
    if (rq != n.node_path()) blank_path_name(rq);
  }
}

namespace {

// One request for a server as it goes through its steps.
struct Route {
  Node& n;
  PATH_ENTRY* rq;
  GS_HDR* rec;
  PATH_ENTRY* np;
  int16_t function;
  uint16_t room;
  int16_t node_code = 0;   // a code the node answers with itself
  bool node_zero = false;  // the node answers 0 itself (bind, unbind)
  bool indirect = false;
  bool one_off = false;
  bool send = false;
  // An indirect command whose write token the node checked (or that an open
  // node without passwords lets through).
  bool command_authority = false;
  int16_t route = 0;
  PATH_ENTRY* sp = nullptr;

  void refuse(int16_t code) {
    set_detail(rq, 0, 0, 0, 0);
    node_code = code;
  }
};

bool is_command(int16_t function) {
  return function == GS_FN_COMMAND_AT16 || function == GS_FN_COMMAND_256 ||
         function == GS_FN_COMMAND;
}

// A path of the operating-system command server ("OSCMDS" and its numbered
// forms, local or on another node).
bool command_server(const PATH_ENTRY* sp) { return std::memcmp(sp->name, "OSCMDS", 6) == 0; }

// Refusals before any server: a stopping node, a record larger than the
// requester's buffer, a bad token, an indirect request with no target.
void check_request(Route& r) {
  Node& n = r.n;
  GS_HDR* rec = r.rec;
  if (n.stopping()) {
    set_detail(r.rq, GS_BUSY_NODE_STOPPING, 0, 0, 0);
    r.node_code = GS_RC_BUSY;
  } else if (rec->usDataLen > r.room) {
    // Never read past the requester's buffer, whatever the record says.
    r.refuse(GS_RC_TOO_LARGE);
  }
  // The node's identity asked of any node ("*") is the node's own to
  // answer; every other pattern still never reaches the node path.
  if (r.function == kNodeIdentity && any_node(rec->achServer))
    std::memcpy(rec->achServer, r.np->name, GS_NAME_LEN);
  const bool to_node = r.node_code == 0 && node_named(n, rec->achServer);
  if (!to_node) return;
  if (r.function == GS_FN_INDIRECT && ld(n.pw_state) != 0)
    r.node_code = check_indirect_token(n, r.rq);
  if (r.node_code == 0 && r.function == GS_FN_INDIRECT && rec->usDataLen >= 10) {
    int16_t inner;
    std::memcpy(&inner, reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE + GS_NAME_LEN, 2);
    if (is_command(inner)) {
      r.command_authority = ld(n.pw_state) != 0 || open_node_commands();
      char oper[17] = {};
      if (inner == GS_FN_COMMAND_AT16 && rec->usDataLen >= 26)
        std::memcpy(oper, reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE + 10, 16);
      audit(n, inner, oper, "");
    }
  }
  if (r.node_code == 0 && (r.function == GS_FN_INDIRECT || r.function == GS_FN_INDIRECT_BIND ||
                           r.function == GS_FN_INDIRECT_UNBIND)) {
    if (unwrap_indirect(rec, &r.route)) {
      r.indirect = true;
      trace(n, r.rq, "Indirect server - function", r.route);
    } else {
      // Shorter than its target name and function: nothing to route.
      r.refuse(GS_RC_NOT_SUPPORTED);
    }
  }
}

// The command server takes requests from the node itself (-4338) and
// indirect commands with the write token, never a record addressed to it.
void check_command_server(Route& r) {
  if (r.rq == r.np || !command_server(r.sp) || r.command_authority) return;
  trace(r.n, r.rq, "Command server request refused - function", r.rec->sFunc);
  audit_command_refused(r.n, r.rec->sFunc);
  r.refuse(GS_RC_WRITE_PASSWORD);
}

// The server: the one bound, else one from the table for this request only.
void find_server(Route& r) {
  Node& n = r.n;
  PATH_ENTRY* rq = r.rq;
  if (rq->path_kind == PE_KIND_FASTPATH && ld(rq->bound.server) != nullptr) {
    r.sp = ld(rq->bound.server);
  } else if (BOUND_ROW* row = ld(rq->bound.row); row != nullptr) {
    const int32_t ri = row_index(n, rq);
    std::lock_guard<vsbase::FutexLock> g(n.row_locks[ri]);
    if (BOUND_SLOT* s = slot_named(row, r.rec->achServer); s != nullptr) {
      r.sp = s->server_path;
      set_path_name(rq, r.rec->achServer);
      trace(n, rq, "Bound to server, path", r.sp->path_number);
    }
  }
  if (r.sp == nullptr) {
    trace(n, rq, "Not bound to server, go search table");
    set_detail(rq, 0, 0, 0, 0);
    r.node_code = get_server(n, rq, r.rec->achServer, &r.sp, r.indirect);
    r.one_off = r.node_code == 0;
  }
}

// A bind: the server kept for the requester; handed on to a NetBIOS one.
void bind_server(Route& r) {
  Node& n = r.n;
  PATH_ENTRY* rq = r.rq;
  r.send = false;
  if (r.sp == r.np || is_simple(n, r.sp)) {
    r.refuse(GS_RC_NOT_SUPPORTED);
  } else if (rq->path_kind == PE_KIND_FASTPATH) {
    if (ld(rq->bound.server) == nullptr) {
      st(rq->bound.server, r.sp);
      r.one_off = false;
    } else {
      r.refuse(GS_RC_SECOND_BIND);
    }
  } else {
    r.node_code = get_bind_slot(n, rq, r.sp, r.rec->achServer);
    if (r.node_code == 0)
      r.one_off = false;
    else
      set_detail(rq, 0, 0, 0, 0);
  }
  if (r.node_code != 0) return;
  st(r.sp->bound.requester, rq);
  if (r.sp->path_kind == PE_KIND_NETBIOS)
    r.send = true;
  else
    r.node_zero = true;
}

// Whether this unbind is the last of the client's binds of the server; an
// earlier one is counted down.
bool last_bind(Route& r) {
  PATH_ENTRY* rq = r.rq;
  if (rq->path_kind == PE_KIND_FASTPATH) return true;
  BOUND_ROW* row = ld(rq->bound.row);
  if (row == nullptr) return true;
  const int32_t ri = row_index(r.n, rq);
  std::lock_guard<vsbase::FutexLock> g(r.n.row_locks[ri]);
  for (BOUND_SLOT& s : row->slot) {
    if (s.server[0] != '\0' && s.server_path == r.sp && s.bind_count > 1) {
      --s.bind_count;
      return false;
    }
  }
  return true;
}

// An unbind: the server freed, told first when it manages its binds.
void unbind_server(Route& r) {
  Node& n = r.n;
  r.send = false;
  if (r.one_off) {
    free_server(n, r.rq, r.sp);
    r.one_off = false;
    r.refuse(GS_RC_NOT_SUPPORTED);
    return;
  }
  // A server bound more than once by this client keeps its instance until
  // the last unbind.
  if (!last_bind(r)) {
    r.node_zero = true;
    return;
  }
  if (r.sp->zoz_node != 0 || is_extended(n, r.sp)) {
    trace(n, r.rq, "Force Node manage function to server");
    r.rec->sFunc = GS_FN_UNBIND;
    goto_server(n, r.rq, true);
    // The forced pass gave its own answer; the unbind goes on.
    r.rec->sFunc = GS_FN_UNBIND;
    r.rec->usDataLen = 0;
  }
  if (r.sp->path_kind == PE_KIND_NETBIOS) {
    r.send = true;
    r.one_off = true;
  } else {
    free_server(n, r.rq, r.sp);
    r.node_zero = true;
  }
}

// Hands the request to the server over its path and converts its reply.
void call_server(Route& r, uint16_t data_length) {
  Node& n = r.n;
  PATH_ENTRY* rq = r.rq;
  PATH_ENTRY* sp = r.sp;
  GS_HDR* rec = r.rec;
  st(rq->header_converted, 0);
  st(rq->data_converted, 0);
  if (sp->convert_data != 0 &&
      data_to_server(rec, sp->data_format, rq->buffer_size - GS_HDR_SIZE)) {
    st(rq->data_converted, 1);
    st(rq->converted_format, sp->data_format);
  }
  if (sp->data_format == GS_FMT_EBCDIC && sp->path_kind != PE_KIND_LOCAL) {
    header_to_ebcdic(rec);
    st(rq->header_converted, 1);
  }
  if (!is_simple(n, sp)) {
    st(sp->path_buff_ptr, rec);
    st(sp->buffer_size, rq->buffer_size);
    st(sp->trace_id, ld(rq->request_count));
  }
  trace(n, rq, "Server trace ID", rq->request_count);
  int32_t rc = 0;
  switch (sp->path_kind) {
    case PE_KIND_NETBIOS:
    case PE_KIND_LOCNETB:
      trace(n, rq, "Switch to NETBIOS server path");
      rc = call_remote(n, rq, sp, data_length, lan_send, lan_receive, lan_connect, lan_hangup);
      break;
    case PE_KIND_TCPIP:
      trace(n, rq, "Switch to TCP/IP server path");
      rc = call_remote(n, rq, sp, data_length, send_TCPIP, receive_TCPIP, conn_TCPIP,
                       terminate_TCPIP);
      break;
    case PE_KIND_LOCAL:
      if (sp == r.np)
        call_node(n, rq, r.np);
      else
        call_local(n, rq, sp, rec);
      break;
    default:
      break;
  }
  if (rc != 0) {
    r.refuse(static_cast<int16_t>(rc));
    return;
  }
  if (rq->header_converted != 0) header_from_ebcdic(rec);
  if (rq->data_converted != 0)
    data_from_server(rec, rq->converted_format, rq->buffer_size - GS_HDR_SIZE);
}

// Hands the request on, counted, with a reply that never reaches past the
// requester's buffer.
void hand_on(Route& r) {
  PATH_ENTRY* rq = r.rq;
  PATH_ENTRY* sp = r.sp;
  GS_HDR* rec = r.rec;
  const uint16_t data_length = rec->usDataLen;
  add(rq->bytes_moved, data_length);
  add(sp->bytes_moved, data_length);
  add(rq->request_count, 1);
  add(sp->request_count, 1);
  st(sp->active, 1);
  st(sp->last_function, rec->sFunc);
  perf_start(r.n, rq, rec);
  if (is_local_server(r.n, sp) && (rec->usDataLen > rq->maximum || rec->usMaxReply > rq->maximum))
    r.refuse(GS_RC_TOO_LARGE);
  else
    call_server(r, data_length);
  if (rec->usMaxReply > r.room) rec->usMaxReply = r.room;
}

// The reply: the node's own code, its zero, or the server's.
void reply(Route& r) {
  PATH_ENTRY* rq = r.rq;
  GS_HDR* rec = r.rec;
  if (r.node_code != 0) {
    node_reply(rec, r.node_code, rq->fail_detail);
  } else if (r.node_zero) {
    const uint8_t zero[4] = {};
    node_reply(rec, 0, zero);
    set_detail(rq, 0, 0, 0, 0);
  } else if (r.send) {
    if (rec->sFunc != 0) {
      trace(r.n, rq, "Server failed RC", rec->sFunc);
      vsbase::store_bytes_relaxed(rq->fail_detail, reinterpret_cast<uint8_t*>(rec) + GS_OFF_DATALEN,
                                  sizeof rq->fail_detail);
    } else {
      set_detail(rq, 0, 0, 0, 0);
    }
    add(rq->bytes_moved, rec->usMaxReply);
    add(r.sp->bytes_moved, rec->usMaxReply);
  }
}

}  // namespace

std::string client_text(Node& n, const PATH_ENTRY* rq) {
  char client[PE_NETBNAME_LEN];
  client_field(n, rq, client);
  std::string text(client, ::strnlen(client, sizeof client));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint16_t goto_server(Node& n, PATH_ENTRY* rq, bool forced) {
  Progress pc(rq, PE_PROG_GOTO_SERVER);
  GS_HDR* rec = path_record(rq);
  const int16_t function = rec->sFunc;
  st(rq->last_function, function);
  trace(n, rq, "Request for server - function", function);
  if (rq->trace_levels[0] != 0) {
    char name[GS_NAME_LEN + 1] = {};
    std::memcpy(name, rec->achServer, GS_NAME_LEN);
    trace(n, rq, name);
  }
  Route r{n,        rq,
          rec,      n.node_path(),
          function, rq->maximum > 0 ? static_cast<uint16_t>(rq->maximum) : uint16_t{0}};
  r.route = function;
  check_request(r);
  if (r.node_code == 0) find_server(r);
  if (r.node_code == 0) check_command_server(r);
  if (r.node_code == 0) {
    trace(n, rq, "Got the server, path", r.sp->path_number);
    st(rq->server_index, r.sp->table_index);
    if (rq != r.np) set_path_name(rq, rec->achServer);
    if (!is_simple(n, r.sp)) st(r.sp->stop_reason, 0);
  }
  r.send = r.node_code == 0;
  if (r.send && r.route < 0 && !forced) {
    trace(n, rq, "Not forced Node manage function");
    if (r.route == GS_FN_BIND || r.route == GS_FN_BIND2)
      bind_server(r);
    else if (r.route == GS_FN_UNBIND)
      unbind_server(r);
  }
  if (r.send) hand_on(r);
  if (r.one_off && r.sp != nullptr) free_server(n, rq, r.sp);
  if (r.sp != nullptr && r.send) {
    st(r.sp->active, 0);
    perf_end(n, rq, rec);
  }
  reply(r);
  st(rq->last_reply, rec->sFunc);
  if (r.sp != nullptr && !is_simple(n, r.sp)) st(r.sp->last_reply, rec->sFunc);
  if (r.indirect) restore_node_name(rec, r.np->name);
  // Once the node path is free for others.
  if (r.sp == r.np && rq != r.np) hold_failure(n, rq);
  return rec->usMaxReply;
}

void release_binds(Node& n, PATH_ENTRY* rq) {
  const int32_t ri = row_index(n, rq);
  if (ri < 0 || ri > n.nreq || n.bound == nullptr) return;
  for (int i = 0; i < BOUND_SLOTS; ++i) {
    char name[GS_NAME_LEN];
    {
      std::lock_guard<vsbase::FutexLock> g(n.row_locks[ri]);
      BOUND_SLOT& s = n.bound[ri].slot[i];
      if (s.server[0] == '\0') continue;
      // One unbind releases the instance, however often it was bound.
      s.bind_count = 1;
      std::memcpy(name, s.server, GS_NAME_LEN);
    }
    trace(n, rq, "Clear bound table slot", i);
    GS_HDR* rec = path_record(rq);
    std::memset(rec, 0, GS_HDR_SIZE);
    std::memcpy(rec->achServer, name, GS_NAME_LEN);
    rec->sFunc = GS_FN_UNBIND;
    trace(n, rq, "Send unbind request to server");
    goto_server(n, rq, false);
    std::lock_guard<vsbase::FutexLock> g(n.row_locks[ri]);
    BOUND_SLOT& s = n.bound[ri].slot[i];
    std::memset(&s, 0, sizeof s);
  }
  {
    std::lock_guard<vsbase::FutexLock> g(n.row_locks[ri]);
    if (row_empty(&n.bound[ri])) st(rq->bound.row, static_cast<BOUND_ROW*>(nullptr));
  }
  blank_path_name(rq);
}

void clear_row(Node& n, PATH_ENTRY* rq) {
  const int32_t ri = row_index(n, rq);
  if (ri < 0 || ri > n.nreq || n.bound == nullptr) return;
  std::lock_guard<vsbase::FutexLock> g(n.row_locks[ri]);
  std::memset(&n.bound[ri], 0, sizeof n.bound[ri]);
  st(rq->bound.row, static_cast<BOUND_ROW*>(nullptr));
}

}  // namespace hubr
