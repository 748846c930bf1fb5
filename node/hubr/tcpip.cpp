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

namespace hubr {

namespace {

int32_t call(Node& n, IPT_BLOCK& b, int32_t op) {
  b.op = op;
  if (n.tcpip == nullptr) return b.result = IPT_MSG_REQUEST;
  return n.tcpip(&b);
}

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
    if (int32_t rc = call(n, b, IPT_WAIT); rc != 0)
      return rc == IPT_RC_TIMEOUT ? GS_RC_NB_TIMEOUT : rc;
    b.buffer = sink;
    b.length = static_cast<int32_t>(std::min(room, count));
    if (int32_t rc = call(n, b, IPT_RECEIVE); rc != 0) return rc;
    count -= static_cast<size_t>(b.value);
  }
  return 0;
}

// The most TCP/IP requester paths one peer address may hold: all but one,
// so that one client cannot take every path (all of one or two paths).
size_t peer_cap(const Node& n) {
  size_t paths = 0;
  for (int32_t i = 0; i < n.nreq; ++i)
    if (n.req[i].path_kind == PE_KIND_TCPIP) ++paths;
  return paths > 2 ? paths - 1 : paths;
}

std::atomic<int64_t>& waiting_of(Node& n, const PATH_ENTRY* p) {
  return n.waiting_since[static_cast<size_t>(row_index(n, p))].since;
}

void mark_waiting(Node& n, const PATH_ENTRY* p, bool waiting) {
  int64_t since = 0;
  if (waiting)
    since = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count() |
            1;
  waiting_of(n, p).store(since, std::memory_order_relaxed);
}

// Of the paths a peer holds, the one that has waited longest for a record
// of a client that holds no server; null when none does.
PATH_ENTRY* idlest(Node& n, const std::vector<PATH_ENTRY*>& held) {
  PATH_ENTRY* found = nullptr;
  int64_t oldest = 0;
  for (PATH_ENTRY* q : held) {
    const int64_t since = waiting_of(n, q).load(std::memory_order_relaxed);
    if (since == 0 || ld(q->bound.row) != nullptr) continue;
    if (found == nullptr || since < oldest) {
      found = q;
      oldest = since;
    }
  }
  return found;
}

// Counts the path's new connection for `peer`. A peer at its cap gives up
// its idlest connection (its thread ends that conversation); one whose
// connections all hold servers or serve a request keeps them (a session's
// client that has just left may not have been seen yet).
void admit_peer(Node& n, PATH_ENTRY* p, const std::string& peer) {
  const size_t cap = peer_cap(n);
  std::lock_guard<std::mutex> g(n.connections.lock);
  std::vector<PATH_ENTRY*>& held = n.connections.per_peer[peer];
  if (held.size() >= cap) {
    if (PATH_ENTRY* victim = idlest(n, held); victim != nullptr) {
      // Still listed, so its thread has not closed the socket yet.
      trace(n, victim, "Connection gives way to its peer's newer one");
      shutdown_TCPIP(n, victim);
      held.erase(std::find(held.begin(), held.end(), victim));
    }
  }
  held.push_back(p);
}

// Takes the path out of its peer's list before its socket is closed.
void release_peer(Node& n, PATH_ENTRY* p, const std::string& peer) {
  std::lock_guard<std::mutex> g(n.connections.lock);
  const auto it = n.connections.per_peer.find(peer);
  if (it == n.connections.per_peer.end()) return;
  std::vector<PATH_ENTRY*>& held = it->second;
  held.erase(std::remove(held.begin(), held.end(), p), held.end());
  if (held.empty()) n.connections.per_peer.erase(it);
}

// Takes the next caller on the path: 0 with its connection open and
// counted, or the transport's code.
int32_t accept_caller(Node& n, PATH_ENTRY* p, std::string* peer) {
  IPT_BLOCK b{};
  b.socket = ld(n.nb.tcpip_socket);
  if (const int32_t rc = call(n, b, IPT_ACCEPT); rc != 0) return rc;
  peer->assign(b.peer, strnlen(b.peer, sizeof b.peer));
  set_peer(n, p, b.peer, std::min(sizeof p->u.tcpip.peer, sizeof b.peer) - 1);
  st(p->u.tcpip.socket, b.value);
  // Waiting for its client's first record from here on: a peer at its cap
  // can give it up before its thread has begun the wait.
  mark_waiting(n, p, true);
  admit_peer(n, p, *peer);
  return 0;
}

}  // namespace

int32_t conn_TCPIP(Node& n, PATH_ENTRY* sp) {
  Progress pc(sp, PE_PROG_CONNECT);
  trace_enter(n, sp, "conn_TCPIP()");
  IPT_BLOCK b{};
  int32_t rc = call(n, b, IPT_SOCKET);
  if (rc == 0) {
    st(sp->u.tcpip.socket, b.value);
    b.socket = b.value;
    b.mode = 1;
    rc = call(n, b, IPT_SET_MODE);
  }
  if (rc == 0) {
    b.name = sp->u.tcpip.host_name;
    rc = call(n, b, IPT_HOST);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_CONNECT;
  }
  const std::string service =
      gsframe::kServicePrefix +
      std::string(sp->u.tcpip.node_name, strnlen(sp->u.tcpip.node_name, PE_NAME_LEN));
  if (rc == 0) {
    b.name = service.c_str();
    rc = call(n, b, IPT_SERVICE);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_CONNECT;
  }
  if (rc == 0) rc = call(n, b, IPT_CONNECT);
  if (rc == 0) {
    b.mode = sp->u.tcpip.connect_timeout;
    b.wait_for = IPT_WAIT_WRITABLE;
    rc = call(n, b, IPT_WAIT);
    if (rc == IPT_RC_TIMEOUT) rc = GS_RC_IP_CONNECT;
  }
  if (rc == 0) {
    b.mode = 0;
    rc = call(n, b, IPT_SET_MODE);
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
  int32_t rc = call(n, b, IPT_SOCKET);
  if (rc == 0) {
    st(n.nb.tcpip_socket, b.value);
    b.socket = b.value;
    rc = call(n, b, IPT_PREPARE_LISTEN);
  }
  const std::string service = listen_service(n);
  if (rc == 0) {
    b.name = service.c_str();
    rc = call(n, b, IPT_SERVICE);
    if (rc == IPT_RC_NONAME) rc = GS_RC_IP_LISTEN;
  }
  if (rc == 0) rc = call(n, b, IPT_BIND);
  if (rc == 0) rc = call(n, b, IPT_LISTEN);
  trace(n, np, rc != 0 ? "Init client failed RC" : "Init client OK", rc);
  trace_exit(n, np, "init_client_TCPIP()", rc);
  return rc;
}

void explain_listen_failure(Node& n, int32_t rc) {
  const std::string service = listen_service(n);
  const std::string node = service.substr(std::strlen(gsframe::kServicePrefix));
  if (rc == GS_RC_IP_LISTEN) {
    const std::string file = gsframe::port_files().front();
    const bool exists = ::access(file.c_str(), F_OK) == 0;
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
  const int32_t rc = call(n, b, IPT_SEND);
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
    const int32_t rc = call(n, w, IPT_WAIT);
    return rc == IPT_RC_TIMEOUT ? GS_RC_NB_TIMEOUT : rc;
  };
  int32_t rc = 0;
  if (response_wait) {
    IPT_BLOCK m{};
    m.socket = socket_of(p);
    m.mode = 1;
    call(n, m, IPT_SET_MODE);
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
      rc = call(n, b, IPT_RECEIVE);
      if (rc == IPT_RC_TIMEOUT) {
        rc = wait(response_wait ? p->timeout / 2 : seconds_left(have > 0 ? record : idle));
        if (rc != 0) break;
        b.flags = 0;
        rc = call(n, b, IPT_RECEIVE);
      }
    } else {
      rc = call(n, b, IPT_RECEIVE);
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
    call(n, m, IPT_SET_MODE);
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
    call(n, b, IPT_CLOSE);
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
  call(n, b, IPT_SHUTDOWN);
}

void shutdown_listener(Node& n) {
  const int32_t s = ld(n.nb.tcpip_socket);
  if (s == 0) return;
  IPT_BLOCK b{};
  b.socket = s;
  call(n, b, IPT_SHUTDOWN);
}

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

    std::string peer;
    int32_t rc = accept_caller(n, p, &peer);
    const bool accepted = rc == 0;
    if (accepted) {
      connection_opened(n, p);
      // A stop that came while the path waited for the caller ends it now.
      if (ld(p->stop_reason) != 0 || ld(p->cancel_mark) != 0) shutdown_TCPIP(n, p);
      uint8_t available = PE_STATE_AVAILABLE;
      std::atomic_ref<uint8_t>(p->state).compare_exchange_strong(available, PE_STATE_BUSY);
    }
    st(p->last_rc, rc);
    while (rc == 0) {
      mark_waiting(n, p, true);
      rc = receive_TCPIP(n, kRequest, p);
      mark_waiting(n, p, false);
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
    if (accepted) release_peer(n, p, peer);
    terminate_TCPIP(n, p);
    connection_closed(n, p);
    // The client went away, stalled or broke its record: listen again.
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
