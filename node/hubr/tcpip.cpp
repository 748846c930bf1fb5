// TCP/IP wrappers of the node and the requester conversation loop.
#include "tcpip.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "gsconv.h"
#include "gsframe.h"
#include "msgcat.h"
#include "router.h"
#include "sysk_sem.h"
#include "vsbase/deadline.h"
#include "vsbase/oscall.h"

namespace hubr {

namespace {

int32_t socket_of(const PATH_ENTRY* p) { return ld(p->u.tcpip.socket); }

// A failure the node reports as the message of that number.
void report(Node& n, const PATH_ENTRY* p, int32_t rc) {
  if (n.stopping() || ld(p->router_sending) != 0 || ld(p->restart_mark) != 0) return;
  if (rc == IPT_RC_CLOSED) return;
  n.out->message(rc, MSG_TIME_TO_HANDLE);
}

bool cancelled(PATH_ENTRY* p) {
  if (ld(p->cancel_mark) == 0) return false;
  st(p->last_rc, GS_RC_PATH_INACTIVE);
  st(p->stop_reason, GS_RC_PATH_INACTIVE);
  return true;
}

// The listening service of the node: "vsi_" + its identification text cut
// at its first blank and at 12 characters.
std::string listen_service(const Node& n) {
  char id[13] = {};
  std::memcpy(id, n.nb.node_id, std::min<size_t>(sizeof id - 1, NB_NODE_ID_LEN - 1));
  std::string s(id);
  const size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  return gsframe::kServicePrefix + s;
}

// Whole seconds left until `d` (rounded up), -1 for never.
int32_t seconds_left(const vsbase::Deadline& d) {
  const int ms = d.ms_left();
  return ms < 0 ? -1 : (ms + 999) / 1000;
}

// How long a requester path lets a client be silent before the first byte
// of its next record: the path's "TIMEOUT="; without one, the record
// time-out for a client that holds no server (a client with bound servers
// is in a session that may rest between its requests).
vsbase::Deadline idle_limit(const PATH_ENTRY* p) {
  if (p->timeout != 0) return vsbase::Deadline::after_ms(int64_t{p->timeout} * 500);
  if (ld(p->bound.row) != nullptr) return vsbase::Deadline::never();
  return vsbase::Deadline::after_ms(int64_t{kRecordSeconds} * 1000);
}

// Reads and drops `count` bytes of a record too large for the buffer, by
// the record's deadline.
int32_t drain(Node& n, PATH_ENTRY* p, size_t count, const vsbase::Deadline& by) {
  uint8_t* sink = reinterpret_cast<uint8_t*>(p->path_buff_ptr) + GS_HDR_SIZE;
  const size_t room = p->buffer_size - GS_HDR_SIZE;
  while (count > 0) {
    IPT_BLOCK b{};
    b.socket = socket_of(p);
    b.mode = seconds_left(by);
    b.wait_for = IPT_WAIT_READABLE;
    if (int32_t rc = ipt_call(n, b, IPT_WAIT); rc != 0)
      return rc == IPT_RC_TIMEOUT ? GS_RC_NB_TIMEOUT : rc;
    b.buffer = sink;
    b.length = static_cast<int32_t>(std::min(room, count));
    if (int32_t rc = ipt_call(n, b, IPT_RECEIVE); rc != 0) return rc;
    count -= static_cast<size_t>(b.value);
  }
  return 0;
}

}  // namespace

int32_t ipt_call(Node& n, IPT_BLOCK& b, int32_t op) {
  b.op = op;
  if (n.tcpip == nullptr) return b.result = IPT_MSG_REQUEST;
  return n.tcpip(&b);
}

int32_t conn_TCPIP(Node& n, PATH_ENTRY* sp) {
  Progress pc(sp, PE_PROG_CONNECT);
  trace_enter(n, sp, "conn_TCPIP()");
  IPT_BLOCK b{};
  int32_t rc = ipt_call(n, b, IPT_SOCKET);
  if (rc == 0) {
    st(sp->u.tcpip.socket, b.value);
    b.socket = b.value;
    b.mode = 1;
    rc = ipt_call(n, b, IPT_SET_MODE);
  }
  if (rc == 0) {
    b.name = sp->u.tcpip.host_name;
    rc = ipt_call(n, b, IPT_HOST);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_CONNECT;
  }
  const std::string service =
      gsframe::kServicePrefix +
      std::string(sp->u.tcpip.node_name, strnlen(sp->u.tcpip.node_name, PE_NAME_LEN));
  if (rc == 0) {
    b.name = service.c_str();
    rc = ipt_call(n, b, IPT_SERVICE);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_CONNECT;
  }
  if (rc == 0) rc = ipt_call(n, b, IPT_CONNECT);
  if (rc == 0) {
    b.mode = sp->u.tcpip.connect_timeout;
    b.wait_for = IPT_WAIT_WRITABLE;
    rc = ipt_call(n, b, IPT_WAIT);
    if (rc == IPT_RC_TIMEOUT) rc = GS_RC_IP_CONNECT;
  }
  if (rc == 0) {
    b.mode = 0;
    rc = ipt_call(n, b, IPT_SET_MODE);
  }
  st(sp->last_rc, rc);
  if (rc != 0) {
    trace(n, sp, "CALL Server failed RC", rc);
    terminate_TCPIP(n, sp);
  } else {
    trace(n, sp, "CALL Server OK session", socket_of(sp));
  }
  trace_exit(n, sp, "conn_TCPIP()", rc);
  return rc;
}

int32_t init_client_TCPIP(Node& n) {
  PATH_ENTRY* np = n.node_path();
  trace_enter(n, np, "init_client_TCPIP()");
  IPT_BLOCK b{};
  int32_t rc = ipt_call(n, b, IPT_SOCKET);
  if (rc == 0) {
    st(n.nb.tcpip_socket, b.value);
    b.socket = b.value;
    rc = ipt_call(n, b, IPT_PREPARE_LISTEN);
  }
  const std::string service = listen_service(n);
  if (rc == 0) {
    b.name = service.c_str();
    rc = ipt_call(n, b, IPT_SERVICE);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_LISTEN;
  }
  if (rc == 0) rc = ipt_call(n, b, IPT_BIND);
  if (rc == 0) rc = ipt_call(n, b, IPT_LISTEN);
  trace(n, np, rc != 0 ? "Init client failed RC" : "Init client OK", rc);
  trace_exit(n, np, "init_client_TCPIP()", rc);
  return rc;
}

void explain_listen_failure(Node& n, int32_t rc) {
  const std::string service = listen_service(n);
  const std::string node = service.substr(std::strlen(gsframe::kServicePrefix));
  if (rc == GS_RC_IP_LISTEN) {
    const std::string file = gsframe::port_files().front();
    const bool exists = vsbase::os::access(file.c_str(), F_OK) == 0;
    n.out->message(exists ? kMsgPortLineMissing : kMsgPortFileMissing, MSG_TO_HANDLE, node.c_str(),
                   file.c_str());
    n.out->message(kMsgPortHint, MSG_TO_HANDLE, service.c_str());
    return;
  }
  std::string source;
  const auto at = gsframe::resolve_service(service, &source);
  if (rc != IPT_MSG_ADDRESS || !at) return;
  const std::string address = at->host + ":" + std::to_string(at->port);
  n.out->message(kMsgPortInUse, MSG_TO_HANDLE, node.c_str(), address.c_str());
  n.out->message(kMsgPortSource, MSG_TO_HANDLE, node.c_str(), source.c_str());
}

int32_t send_TCPIP(Node& n, int direction, PATH_ENTRY* p, uint16_t data_length) {
  Progress pc(p, PE_PROG_SEND);
  trace_enter(n, p, "send_TCPIP()");
  if (cancelled(p)) {
    trace_exit(n, p, "send_TCPIP()", GS_RC_PATH_INACTIVE);
    return GS_RC_PATH_INACTIVE;
  }
  const size_t room = p->buffer_size >= GS_HDR_SIZE ? p->buffer_size : GS_HDR_SIZE;
  const size_t length = std::min<size_t>(size_t{data_length} + GS_HDR_SIZE, room);
  trace(
      n, p,
      direction == kRequest ? "SEND request to TCPIP, session" : "SEND response to TCPIP, session",
      socket_of(p));
  trace_dump(n, p, p->path_buff_ptr, static_cast<int32_t>(length));
  IPT_BLOCK b{};
  b.socket = socket_of(p);
  b.buffer = p->path_buff_ptr;
  b.length = static_cast<int32_t>(length);
  const int32_t rc = ipt_call(n, b, IPT_SEND);
  st(p->last_rc, rc);
  if (rc != 0) {
    trace(n, p, "SEND to TCPIP failed RC", rc);
    report(n, p, rc);
  }
  trace_exit(n, p, "send_TCPIP()", rc);
  return rc;
}

int32_t receive_TCPIP(Node& n, int direction, PATH_ENTRY* p) {
  Progress pc(p, PE_PROG_RECEIVE);
  trace_enter(n, p, "receive_TCPIP()");
  if (cancelled(p)) {
    trace_exit(n, p, "receive_TCPIP()", GS_RC_PATH_INACTIVE);
    return GS_RC_PATH_INACTIVE;
  }
  trace(n, p, direction == kRequest ? "RECEIVE request from TCPIP" : "RECEIVE response from TCPIP");
  const auto kind = direction == kRequest ? gsframe::Kind::request : gsframe::Kind::reply;
  auto* buf = reinterpret_cast<uint8_t*>(p->path_buff_ptr);
  const size_t cap = p->buffer_size;
  // A response waits for half the path's time-out (500 ms units); a request
  // must begin within the path's idle limit and be whole within the record
  // time-out of its first byte.
  const bool response_wait = direction == kResponse && p->timeout != 0;
  const int32_t record_seconds = p->timeout != 0 ? (p->timeout + 1) / 2 : kRecordSeconds;
  const vsbase::Deadline idle = direction == kRequest ? idle_limit(p) : vsbase::Deadline::never();
  vsbase::Deadline record = vsbase::Deadline::after_ms(int64_t{record_seconds} * 1000);
  auto wait = [&](int32_t seconds) {
    IPT_BLOCK w{};
    w.socket = socket_of(p);
    w.mode = seconds;
    w.wait_for = IPT_WAIT_READABLE;
    const int32_t rc = ipt_call(n, w, IPT_WAIT);
    return rc == IPT_RC_TIMEOUT ? GS_RC_NB_TIMEOUT : rc;
  };
  int32_t rc = 0;
  if (response_wait) {
    IPT_BLOCK m{};
    m.socket = socket_of(p);
    m.mode = 1;
    ipt_call(n, m, IPT_SET_MODE);
    rc = wait(p->timeout / 2);
  }
  size_t have = 0;
  bool checked = false;
  while (rc == 0) {
    const size_t want = gsframe::missing(buf, have, kind);
    if (have >= GS_HDR_SIZE && !checked) {
      checked = true;
      GS_HDR h;
      std::memcpy(&h, buf, GS_HDR_SIZE);
      const size_t announced = gsframe::announced(h, kind);
      // Refused before a byte of its data is taken into the buffer.
      if (GS_HDR_SIZE + announced > cap ||
          (direction == kRequest && announced > static_cast<size_t>(p->maximum))) {
        const int32_t drained = drain(n, p, announced, record);
        rc = drained != 0 ? drained : GS_RC_TOO_LARGE;
        break;
      }
    }
    if (want == 0) break;
    IPT_BLOCK b{};
    b.socket = socket_of(p);
    b.buffer = buf + have;
    b.length = static_cast<int32_t>(want);
    // What has arrived is taken at once; more is waited for within the
    // response's time-out, the record's deadline or the idle limit.
    const bool bounded = have > 0 || response_wait || !idle.is_never();
    if (bounded) {
      b.flags = IPT_NOWAIT;
      rc = ipt_call(n, b, IPT_RECEIVE);
      if (rc == IPT_RC_TIMEOUT) {
        rc = wait(response_wait ? p->timeout / 2 : seconds_left(have > 0 ? record : idle));
        if (rc != 0) break;
        b.flags = 0;
        rc = ipt_call(n, b, IPT_RECEIVE);
      }
    } else {
      rc = ipt_call(n, b, IPT_RECEIVE);
    }
    if (rc != 0) break;
    if (have == 0 && direction == kRequest)
      record = vsbase::Deadline::after_ms(int64_t{record_seconds} * 1000);
    have += static_cast<size_t>(b.value);
  }
  if (const int32_t reason = ld(p->stop_reason); reason != 0) rc = reason;
  if (response_wait) {
    IPT_BLOCK m{};
    m.socket = socket_of(p);
    m.mode = 1;
    ipt_call(n, m, IPT_SET_MODE);
  }
  st(p->last_rc, rc);
  if (rc == 0) {
    trace_dump(n, p, buf, static_cast<int32_t>(have));
  } else {
    trace(n, p, "RECEIVE from TCPIP failed RC", rc);
    if (rc == GS_RC_NB_TIMEOUT) add(p->timeout_count, 1);
    // A client idle past the path's limit is closed without a message.
    const bool idle_close = rc == GS_RC_NB_TIMEOUT && have == 0 && direction == kRequest;
    if (rc != GS_RC_TOO_LARGE && !idle_close) report(n, p, rc);
  }
  trace_exit(n, p, "receive_TCPIP()", rc);
  return rc;
}

void terminate_TCPIP(Node& n, PATH_ENTRY* p) {
  Progress pc(p, PE_PROG_HANG_UP);
  trace_enter(n, p, "terminate_TCPIP()");
  const int32_t s = socket_of(p);
  if (s != 0) {
    trace(n, p, "Close the socket", s);
    IPT_BLOCK b{};
    b.socket = s;
    ipt_call(n, b, IPT_CLOSE);
  }
  st(p->u.tcpip.socket, 0);
  if (p->server_flag == 0) clear_peer(n, p);
  trace_exit(n, p, "terminate_TCPIP()", 0);
}

void shutdown_TCPIP(Node& n, PATH_ENTRY* p) {
  const int32_t s = socket_of(p);
  if (s == 0) return;
  IPT_BLOCK b{};
  b.socket = s;
  ipt_call(n, b, IPT_SHUTDOWN);
}

void shutdown_listener(Node& n) {
  n.lobby.stop(n);
  const int32_t s = ld(n.nb.tcpip_socket);
  if (s == 0) return;
  IPT_BLOCK b{};
  b.socket = s;
  ipt_call(n, b, IPT_SHUTDOWN);
}

namespace {

// Puts the caller on the path: its connection and its first record.
void take_on(Node& n, PATH_ENTRY* p, const Caller& c) {
  set_peer(n, p, c.peer.data(), std::min(c.peer.size(), sizeof p->u.tcpip.peer - 1));
  st(p->u.tcpip.socket, c.socket);
  std::memcpy(p->path_buff_ptr, c.record.data(), c.record.size());
  trace(n, p, "Caller with its first record", c.socket);
  trace_dump(n, p, p->path_buff_ptr, static_cast<int32_t>(c.record.size()));
}

}  // namespace

void tcpip_req(Node& n, PATH_ENTRY* p) {
  Progress pc(p, PE_PROG_REQ_LOOP);
  trace_enter(n, p, "tcpip_req()");
  cs_critsec_enter();
  if (n.nb.pending_threads > 0) --n.nb.pending_threads;
  cs_critsec_exit();
  while (ld(p->stop_reason) == 0 && ld(p->stop_requested) == 0) {
    st(p->state, PE_STATE_AVAILABLE);
    st(p->start_time, now_seconds());
    st(p->thread_starting, 0);
    st(p->restart_mark, 0);
    st(p->router_sending, 0);

    // The next caller whose first record has come.
    Caller caller;
    int32_t rc = n.lobby.take(n, p, &caller);
    if (rc == Lobby::kNoCaller) continue;
    const bool accepted = rc == 0;
    if (accepted) {
      take_on(n, p, caller);
      connection_opened(n, p);
      // A stop that came meanwhile ends the conversation now.
      if (ld(p->stop_reason) != 0 || ld(p->cancel_mark) != 0) shutdown_TCPIP(n, p);
      uint8_t available = PE_STATE_AVAILABLE;
      std::atomic_ref<uint8_t>(p->state).compare_exchange_strong(available, PE_STATE_BUSY);
    }
    st(p->last_rc, rc);
    bool first = accepted;
    while (rc == 0) {
      if (first) {
        first = false;
        rc = caller.too_large ? GS_RC_TOO_LARGE : 0;
      } else {
        rc = receive_TCPIP(n, kRequest, p);
      }
      if (rc == GS_RC_TOO_LARGE) {
        // Answered without reaching the server; the conversation goes on.
        const uint8_t zero[4] = {};
        node_reply(p->path_buff_ptr, GS_RC_TOO_LARGE, zero);
        rc = send_TCPIP(n, kResponse, p, 0);
        continue;
      }
      if (rc != 0) break;
      st(p->active, 1);
      const uint16_t reply = goto_server(n, p, false);
      rc = send_TCPIP(n, kResponse, p, reply);
      st(p->active, 0);
      if (ld(p->stop_requested) != 0 && ld(p->bound.row) == nullptr) break;
    }
    if (accepted) n.lobby.release(caller.peer);
    terminate_TCPIP(n, p);
    connection_closed(n, p);
    // The client went away, stalled or broke its record: the next caller.
    if (rc == IPT_RC_CLOSED || (rc == GS_RC_NB_TIMEOUT && accepted)) {
      st(p->last_rc, 0);
      if (!n.stopping()) release_binds(n, p);
      continue;
    }
    if (rc != 0 && ld(p->stop_reason) == 0) st(p->stop_reason, rc);
  }
  st(p->thread_starting, 0);
  st(p->stop_time, now_seconds());
  // The node's stop ends every path: no failure of this one (counted, the
  // stop's statistics would show it or not by how soon the thread saw it).
  if (!n.stopping()) add(p->fail_count, 1);
  trace_exit(n, p, "tcpip_req()", ld(p->stop_reason));
}

}  // namespace hubr
