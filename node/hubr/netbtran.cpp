// NetBIOS transport of the node: the command wrappers and the requester
// conversation loop.
#include "netbtran.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "cstrace.h"
#include "gsconv.h"
#include "gskit.h"
#include "gslib.h"
#include "msgcat.h"
#include "pefield.h"
#include "strutil.h"
#include "sysk_sem.h"

namespace hubr {

namespace {

constexpr char kBlanks16[PE_NETBNAME_LEN + 1] = "                ";

void trace(NodeEnv& env, PATH_ENTRY* path, int32_t type, int32_t kind, const char* text,
           int32_t value = 0) {
  if (env.out != nullptr) env.out->path_trace(path, type, kind, text, value);
}
void enter(NodeEnv& env, PATH_ENTRY* path, const char* name) {
  trace(env, path, TRACE_FLOW, TRACE_ENTER, name);
}
void leave(NodeEnv& env, PATH_ENTRY* path, const char* name, int32_t rc) {
  trace(env, path, TRACE_FLOW, TRACE_EXIT_RC, name, rc);
}
void event(NodeEnv& env, PATH_ENTRY* path, const char* text, int32_t value = 0) {
  trace(env, path, TRACE_EVENT, 0, text, value);
}
void name_trace(NodeEnv& env, PATH_ENTRY* path, const void* name) {
  char text[PE_NETBNAME_LEN + 1] = {};
  std::memcpy(text, name, PE_NETBNAME_LEN);
  event(env, path, text);
}

// The path's control block, cleared, with the adapter number.
NCB* fresh_ncb(NodeEnv& env, PATH_ENTRY* path, uint8_t command) {
  NCB* n = path->u.netb.ncb_area;
  if (n == nullptr) return nullptr;
  std::memset(n, 0, sizeof(NCB));
  n->ncb_command = command;
  n->ncb_lana_num = (env.node != nullptr ? static_cast<uint8_t>(env.node->adapter) : uint8_t{0});
  return n;
}

const uint8_t* own_name(PATH_ENTRY* path) {
  return reinterpret_cast<const uint8_t*>(path->table_index == 0 && path->server_flag != 0
                                              ? path->u.node.netb_name
                                              : path->u.netb.own_name);
}

void put_session(NCB* n, int kind, int32_t session) {
  if (kind == PE_KIND_NETBIOS)
    n->ncb_lsn = static_cast<uint8_t>(session);
  else
    ncb_set_session_word(n, static_cast<uint16_t>(session));
}
int32_t session_of(const NCB* n, int kind) {
  return kind == PE_KIND_NETBIOS ? n->ncb_lsn : ncb_get_session_word(n);
}

// A submission during which the path is inside a NetBIOS call. The mark is
// set before the cancel mark is looked at, and a cancel sets its mark
// before it looks at this one, so one of them always sees the other.
class InCall {
 public:
  explicit InCall(PATH_ENTRY* p) : p_(p) { st(p_->in_netbios, 1); }
  ~InCall() { st(p_->in_netbios, 0); }
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;
  bool cancelled() const { return ld(p_->cancel_mark) != 0; }

 private:
  PATH_ENTRY* p_;
};

void mark_cancelled(PATH_ENTRY* path) {
  st(path->last_rc, GS_RC_PATH_INACTIVE);
  st(path->stop_reason, GS_RC_PATH_INACTIVE);
}

bool quiet_failure(NodeEnv& env, PATH_ENTRY* path) {
  return env.stopping() || ld(path->router_sending) != 0;
}

void report(NodeEnv& env, PATH_ENTRY* path, int32_t rc) {
  if (env.out == nullptr) return;
  char partner[PE_NETBNAME_LEN + 1] = {};
  std::memcpy(partner, path->u.netb.call_name, PE_NETBNAME_LEN);
  env.out->report_netbios_failure(path->path_number, partner, rc);
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

}  // namespace

uint8_t submit_ncb(NodeEnv& env, NCB* ncb, int kind) {
  if (kind == PE_KIND_NETBIOS) {
    if (env.real_netb == nullptr) {
      ncb->ncb_retcode = NRC_ENVNOTDEF;
      return NRC_ENVNOTDEF;
    }
    cs_netbios(ncb, env.real_netb);
    return ncb->ncb_retcode;
  }
  return static_cast<uint8_t>(NETBIOS3(ncb));
}

void send_LAN(NodeEnv& env, int direction, int kind, PATH_ENTRY* path, uint16_t data_length) {
  Progress pc(path, PE_PROG_SEND);
  enter(env, path, "send_LAN()");
  int32_t rc = 0;
  {
    InCall call(path);
    if (call.cancelled()) {
      mark_cancelled(path);
      leave(env, path, "send_LAN()", GS_RC_PATH_INACTIVE);
      return;
    }
    NCB* n = fresh_ncb(env, path, NCBSEND);
    const uint32_t want = std::min<uint32_t>(uint32_t{data_length} + GS_HDR_SIZE,
                                             path->buffer_size != 0 ? path->buffer_size : 0xFFFF);
    n->ncb_buffer = reinterpret_cast<unsigned char*>(path->path_buff_ptr);
    n->ncb_length = static_cast<uint16_t>(want);
    put_session(n, kind, path->u.netb.session);
    event(env, path,
          direction == kToServer ? "SEND request to LAN, session" : "SEND response to LAN, session",
          path->u.netb.session);
    trace(env, path, TRACE_HEXDUMP, 0, reinterpret_cast<const char*>(path->path_buff_ptr),
          static_cast<int32_t>(want));
    rc = node_rc(submit_ncb(env, n, kind));
  }
  if (rc == GS_RC_NB_TIMEOUT) {
    bump(path->timeout_count);
    st(path->last_rc, 0);
  } else {
    st(path->last_rc, rc);
    if (rc != 0) {
      event(env, path, "SEND to LAN failed RC", rc);
      if (!quiet_failure(env, path) && ld(path->restart_mark) == 0) report(env, path, rc);
    }
  }
  leave(env, path, "send_LAN()", rc);
}

int32_t receive_LAN(NodeEnv& env, int direction, int kind, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_RECEIVE);
  enter(env, path, "receive_LAN()");
  int32_t rc = 0;
  int32_t got = 0;
  {
    InCall call(path);
    if (call.cancelled()) {
      mark_cancelled(path);
      leave(env, path, "receive_LAN()", GS_RC_PATH_INACTIVE);
      return 0;
    }
    NCB* n = fresh_ncb(env, path, NCBRECV);
    n->ncb_buffer = reinterpret_cast<unsigned char*>(path->path_buff_ptr);
    n->ncb_length = path->buffer_size;
    put_session(n, kind, path->u.netb.session);
    event(env, path,
          direction == kToClient ? "RECEIVE request from LAN, session"
                                 : "RECEIVE response from LAN, session",
          path->u.netb.session);
    rc = node_rc(submit_ncb(env, n, kind));
    if (rc == 0) got = n->ncb_length;
  }
  if (rc == 0) {
    trace(env, path, TRACE_HEXDUMP, 0, reinterpret_cast<const char*>(path->path_buff_ptr), got);
    GS_HDR* h = path->path_buff_ptr;
    if (direction == kToServer && got >= GS_HDR_SIZE && h->usMaxReply > got - GS_HDR_SIZE)
      h->usMaxReply = static_cast<uint16_t>(got - GS_HDR_SIZE);
  }
  st(path->last_rc, rc);
  const bool gone = rc == GS_RC_NB_BADSESSION || rc == GS_RC_NB_CLOSED ||
                    rc == GS_RC_NB_CANCELLED || rc == GS_RC_NB_ABORTED;
  if (rc == GS_RC_NB_TIMEOUT) bump(path->timeout_count);
  if (rc != 0 && !gone) {
    event(env, path, "RECEIVE from LAN failed RC", rc);
    if (!quiet_failure(env, path)) report(env, path, rc);
  }
  leave(env, path, "receive_LAN()", rc);
  return got;
}

void conn_LAN(NodeEnv& env, int kind, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_CONNECT);
  enter(env, path, "conn_LAN()");
  int32_t rc = 0;
  {
    InCall call(path);
    NCB* n = fresh_ncb(env, path, NCBCALL);
    std::memcpy(n->ncb_callname, path->u.netb.call_name, NCBNAMSZ);
    std::memcpy(n->ncb_name, own_name(path), NCBNAMSZ);
    n->ncb_rto = n->ncb_sto = path->timeout;
    event(env, path, "CALL server, timeout", path->timeout);
    name_trace(env, path, path->u.netb.call_name);
    rc = node_rc(submit_ncb(env, n, kind));
    if (rc == 0) st(path->u.netb.session, session_of(n, kind));
  }
  if (rc != 0)
    event(env, path, "CALL Server failed RC", rc);
  else
    event(env, path, "CALL Server OK session", path->u.netb.session);
  st(path->last_rc, rc);
  leave(env, path, "conn_LAN()", rc);
}

void wait_for_conn(NodeEnv& env, int kind, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_LISTEN);
  enter(env, path, "wait_for_conn()");
  int32_t rc = 0;
  uint8_t caller[NCBNAMSZ] = {};
  {
    InCall call(path);
    if (call.cancelled()) {
      mark_cancelled(path);
      leave(env, path, "wait_for_conn()", GS_RC_PATH_INACTIVE);
      return;
    }
    NCB* n = fresh_ncb(env, path, NCBLISTEN);
    n->ncb_callname[0] = '*';
    std::memcpy(n->ncb_name, own_name(path), NCBNAMSZ);
    n->ncb_rto = n->ncb_sto = path->timeout;
    event(env, path, "LISTEN for conn on LAN, timeout", path->timeout);
    rc = node_rc(submit_ncb(env, n, kind));
    if (rc == 0) {
      st(path->u.netb.session, session_of(n, kind));
      std::memcpy(caller, n->ncb_callname, NCBNAMSZ);
    }
  }
  if (rc == 0) {
    vsbase::store_bytes_relaxed(path->u.netb.call_name, caller, NCBNAMSZ);
    if (path->server_flag == 0 && path->ext != nullptr)
      vsbase::store_bytes_relaxed(path->ext->client, caller, NCBNAMSZ);
    if (path->server_flag == 0) connection_opened(env, path);
    event(env, path, "Call received on LAN, session", path->u.netb.session);
  } else {
    event(env, path, "LISTEN for conn failed", rc);
    if (!quiet_failure(env, path) && ld(path->restart_mark) == 0) report(env, path, rc);
  }
  st(path->last_rc, rc);
  leave(env, path, "wait_for_conn()", rc);
}

int32_t terminate_conn(NodeEnv& env, int kind, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_HANG_UP);
  enter(env, path, "terminate_conn()");
  if (path->server_flag == 0) connection_closed(env, path);
  int32_t rc = 0;
  {
    InCall call(path);
    NCB* n = fresh_ncb(env, path, NCBHANGUP);
    put_session(n, kind, path->u.netb.session);
    event(env, path, "HANGUP conn on LAN, session", path->u.netb.session);
    rc = node_rc(submit_ncb(env, n, kind));
    // The number is the adapter's again: nobody may hang it up later.
    st(path->u.netb.session, 0);
  }
  if (path->server_flag == 0) {
    vsbase::store_bytes_relaxed(path->u.netb.call_name, kBlanks16, PE_NETBNAME_LEN);
    if (path->ext != nullptr)
      vsbase::store_bytes_relaxed(path->ext->client, kBlanks16, PE_NETBNAME_LEN);
  }
  leave(env, path, "terminate_conn()", rc);
  return rc;
}

int32_t cancel_LAN(NodeEnv& env, int kind, PATH_ENTRY* target, PATH_ENTRY* trace_path) {
  Progress pc(trace_path, PE_PROG_CANCEL_LAN);
  enter(env, trace_path, "cancel_LAN()");
  NCB n{};
  n.ncb_command = NCBCANCEL;
  n.ncb_buffer = reinterpret_cast<unsigned char*>(target->u.netb.ncb_area);
  n.ncb_lana_num = (env.node != nullptr ? static_cast<uint8_t>(env.node->adapter) : uint8_t{0});
  event(env, trace_path, "CANCEL to LAN");
  const int32_t rc = node_rc(submit_ncb(env, &n, kind));
  if (rc != 0) event(env, trace_path, "CANCEL to LAN failed RC", rc);
  nap(250);
  leave(env, trace_path, "cancel_LAN()", rc);
  return rc;
}

void add_name(NodeEnv& env, int name_type, int kind, PATH_ENTRY* node_entry, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_ADD_NAME);
  enter(env, node_entry, "add_name()");
  const bool group = name_type == 2;
  NCB* n = fresh_ncb(env, path, group ? NCBADDGRNAME : NCBADDNAME);
  int32_t rc = 0;
  if (n != nullptr) {
    std::memcpy(n->ncb_name, own_name(path), NCBNAMSZ);
    event(env, node_entry, group ? "ADDGROUPNAME to LAN" : "ADDNAME to LAN");
    name_trace(env, node_entry, own_name(path));
    rc = node_rc(submit_ncb(env, n, kind));
  }
  if (rc == GS_RC_NB_DUPNAME) rc = 0;
  if (rc != 0) {
    event(env, node_entry, group ? "ADDGROUPNAME to LAN failed" : "ADDNAME to LAN failed", rc);
    st(path->last_rc, rc);
    if (env.out != nullptr) env.out->message(kMsgNameNotAdded, MSG_TO_HANDLE, &rc);
  }
  leave(env, node_entry, "add_name()", rc);
}

void delete_name(NodeEnv& env, int kind, PATH_ENTRY* node_entry, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_DELETE_NAME);
  enter(env, node_entry, "delete_name()");
  int32_t rc = 0;
  {
    InCall call(path);
    NCB* n = fresh_ncb(env, path, NCBDELNAME);
    if (n != nullptr) {
      std::memcpy(n->ncb_name, own_name(path), NCBNAMSZ);
      event(env, node_entry, "DELNAME from LAN");
      name_trace(env, node_entry, own_name(path));
      rc = node_rc(submit_ncb(env, n, kind));
    }
  }
  if (rc != 0) event(env, node_entry, "DELNAME from LAN failed", rc);
  leave(env, node_entry, "delete_name()", rc);
}

void reset_LAN(NodeEnv& env, int kind, bool start, PATH_ENTRY* node_entry) {
  Progress pc(node_entry, PE_PROG_RESET_LAN);
  enter(env, node_entry, "reset_LAN()");
  NODE_BLOCK* node = env.node;
  int32_t rc = 0;
  if (start) {
    // GSLIB numbers the real adapters 150 to 153.
    const int32_t adapter =
        kind == PE_KIND_NETBIOS ? GSLIB_ADAPTER_FIRST + node->adapter : GSLIB_ADAPTER_LOCAL;
    char client[PE_NETBNAME_LEN + 1] = "DUMMY_";
    std::memcpy(client + 6, node->node_id, PE_NAME_LEN);
    for (int i = 6; i < 6 + PE_NAME_LEN; ++i)
      if (client[i] == '\0') client[i] = ' ';
    event(env, node_entry, "open to protect adapter", adapter);
    int16_t session = 0;
    if (kind == PE_KIND_NETBIOS && env.real_netb == nullptr) {
      rc = GS_RC_NETBIOS_BASE + NRC_ENVNOTDEF;
    } else {
      const gskit::Open o{adapter, "DUMMY_SERVER", client, 0, node->netbios_sessions + 2, 64, 32};
      rc = gskit::open(o, nullptr, &session);
    }
    event(env, node_entry, "adapter open rc", rc);
    if (rc == 0 || rc == GS_RC_NB_NOCALL || rc == GS_RC_NB_BADNAME) {
      if (rc == 0) gskit::close(session);
      rc = 0;
    }
  } else {
    event(env, node_entry, "RESET LAN stop");
    NCB n{};
    n.ncb_command = NCBRESET;
    n.ncb_lana_num = static_cast<uint8_t>(node->adapter);
    put_session(&n, kind, 1);
    rc = node_rc(submit_ncb(env, &n, kind));
  }
  node->result = rc;
  if (rc != 0) {
    event(env, node_entry, "RESET LAN failed", rc);
    if (env.out != nullptr) {
      if (rc == GS_RC_NETBIOS_BASE + 56 || rc == GS_RC_NETBIOS_BASE + NRC_ENVNOTDEF)
        env.out->message(kMsgNetbiosEnv, MSG_TO_HANDLE);
      else
        env.out->message(kMsgResetFailed, MSG_TO_HANDLE, &rc);
    }
    node->netbios_ready = 0;
  } else {
    node->netbios_ready = 1;
  }
  leave(env, node_entry, "reset_LAN()", rc);
}

void unbind_all(NodeEnv& env, PATH_ENTRY* path) {
  BOUND_ROW* row = path->bound.row;
  if (row == nullptr || env.goto_server == nullptr) return;
  for (int i = 0; i < BOUND_SLOTS; ++i) {
    BOUND_SLOT& slot = row->slot[i];
    if (slot.server[0] == '\0') continue;
    // One unbind releases the instance, however often the client bound it.
    slot.bind_count = 1;
    event(env, path, "Clear bound table slot", i);
    GS_HDR* h = path->path_buff_ptr;
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->achServer, slot.server, GS_NAME_LEN);
    h->sFunc = GS_FN_UNBIND;
    event(env, path, "Send unbind request to server");
    env.goto_server(env, path, false);
    std::memset(&slot, 0, sizeof slot);
  }
}

void netb_req(NodeEnv& env, PATH_ENTRY* path) {
  Progress pc(path, PE_PROG_REQ_LOOP);
  enter(env, path, "netb_req()");
  const int kind = path->path_kind;
  if (env.node != nullptr) {
    cs_critsec_enter();
    if (env.node->pending_threads > 0) --env.node->pending_threads;
    cs_critsec_exit();
  }
  while (ld(path->stop_reason) == 0 && ld(path->stop_requested) == 0) {
    st(path->state, PE_STATE_AVAILABLE);
    st(path->start_time, now());
    st(path->thread_starting, 0);
    st(path->restart_mark, 0);
    st(path->router_sending, 0);
    wait_for_conn(env, kind, path);
    st(path->state, PE_STATE_BUSY);
    while (ld(path->last_rc) == 0) {
      const int32_t got = receive_LAN(env, kToClient, kind, path);
      if (ld(path->last_rc) != 0) break;
      st(path->active, 1);
      GS_HDR* h = path->path_buff_ptr;
      uint16_t reply = 0;
      if (got < GS_HDR_SIZE || h->usDataLen > got - GS_HDR_SIZE) {
        // Shorter than its header says: nothing of it is routed.
        const uint8_t detail[4] = {};
        if (got >= GS_HDR_SIZE)
          node_reply(h, GS_RC_TOO_LARGE, detail);
        else {
          std::memset(h, 0, sizeof *h);
          h->sFunc = GS_RC_TOO_LARGE;
        }
      } else if (env.goto_server != nullptr) {
        reply = env.goto_server(env, path, false);
      }
      send_LAN(env, kToClient, kind, path, reply);
      st(path->active, 0);
      if (ld(path->stop_requested) != 0 && path->bound.row == nullptr) break;
    }
    terminate_conn(env, kind, path);
    if (ld(path->cancel_mark) != 0) continue;
    const int32_t rc = ld(path->last_rc);
    if (rc == GS_RC_NB_BADSESSION || rc == GS_RC_NB_CLOSED || rc == GS_RC_NB_CANCELLED ||
        rc == GS_RC_NB_ABORTED) {
      st(path->last_rc, 0);
      unbind_all(env, path);
      continue;
    }
    st(path->stop_reason, rc);
    if (rc == 0 && ld(path->stop_requested) == 0) st(path->stop_reason, GS_RC_PATH_INACTIVE);
  }
  st(path->thread_starting, 0);
  st(path->stop_time, now());
  if (!env.stopping()) bump(path->fail_count);  // the node's stop is no failure of the path
  leave(env, path, "netb_req()", ld(path->stop_reason));
}

}  // namespace hubr
