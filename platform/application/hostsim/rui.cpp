// The RUI interface's side of the LU connections (the "WINRUI32" stand-in
// calls it): one connection per LU session from INIT to TERM, with a
// receiving thread that queues the host's RUs and finishes a pending READ.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "hostsim.h"
#include "lusock.h"
#include "sysk_sem.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "winrui.h"

namespace hostsim {
namespace {

struct Session {
  int fd = -1;
  std::thread rx;
  std::mutex lock;
  std::condition_variable acked;
  std::deque<std::vector<std::uint8_t>> rus;  // RU records
  std::deque<std::pair<std::uint16_t, std::uint32_t>> fails;
  LUA_VERB* pending = nullptr;
  bool active = true, closed = false;
  bool ack = false;
  std::uint16_t ack_prim = 0;
  std::uint32_t ack_sec = 0;
  std::mutex write_lock;  // one WRITE at a time
};

struct Rui {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Session>> sessions;
};

Rui& rui() {
  static vsbase::Forever<Rui> r;
  return *r;
}

std::string name_of(const LUA_VERB* v) {
  std::string n(v->lu_name, 8);
  n.erase(n.find_last_not_of(' ') + 1);
  return n;
}

void codes(LUA_VERB* v, std::uint16_t prim, std::uint32_t sec) {
  v->prim_rc = prim;
  v->sec_rc = sec;
}

void finish(LUA_VERB* v) {
  const std::uint8_t was = __atomic_load_n(&v->flags2, __ATOMIC_RELAXED);
  __atomic_store_n(&v->flags2, static_cast<std::uint8_t>(was | LUA_ASYNC), __ATOMIC_RELEASE);
  if (v->post_handle != nullptr) cs_eventsem_post(v->post_handle);
}

// A READ from what has arrived (session lock held): false when nothing has.
bool fill_read(Session& s, LUA_VERB* v) {
  if (!s.fails.empty()) {
    codes(v, s.fails.front().first, s.fails.front().second);
    s.fails.pop_front();
    return true;
  }
  if (s.closed) {
    codes(v, LUA_PRIM_FAILED, 0);
    return true;
  }
  for (auto it = s.rus.begin(); it != s.rus.end(); ++it) {
    const std::uint8_t* r = it->data();
    if ((r[0] & v->flags1 & 0x0F) == 0) continue;
    const std::uint16_t n = get16(r + 11);
    std::memcpy(v->th, r + 2, 6);
    std::memcpy(v->rh, r + 8, 3);
    v->message_type = r[1];
    v->data_length = n;
    if (v->data_ptr != nullptr)
      std::memcpy(v->data_ptr, r + kRuHeader, std::min<std::size_t>(n, v->max_length));
    codes(v, LUA_OK, 0);
    const std::uint8_t was = __atomic_load_n(&v->flags2, __ATOMIC_RELAXED);
    __atomic_store_n(&v->flags2, static_cast<std::uint8_t>((was & LUA_ASYNC) | (r[0] & 0x0F)),
                     __ATOMIC_RELEASE);
    s.rus.erase(it);
    return true;
  }
  return false;
}

void receive(std::shared_ptr<Session> sp) {
  Session& s = *sp;
  std::vector<std::uint8_t> p;
  while (lu_recv(s.fd, &p)) {
    std::lock_guard<std::mutex> g(s.lock);
    if (p[0] == 'R' && p.size() >= 1 + kRuHeader) {
      s.rus.emplace_back(p.begin() + 1, p.end());
    } else if (p[0] == 'F' && p.size() >= 7) {
      s.fails.emplace_back(get16(p.data() + 1), get32le(p.data() + 3));
    } else if (p[0] == 'w' && p.size() >= 7) {
      s.ack = true;
      s.ack_prim = get16(p.data() + 1);
      s.ack_sec = get32le(p.data() + 3);
      s.acked.notify_all();
    } else if (p[0] == 't') {
      break;
    }
    if (s.pending != nullptr && fill_read(s, s.pending)) finish(std::exchange(s.pending, nullptr));
  }
  std::lock_guard<std::mutex> g(s.lock);
  s.closed = true;
  s.acked.notify_all();
  if (s.pending != nullptr && s.active && fill_read(s, s.pending))
    finish(std::exchange(s.pending, nullptr));
}

std::shared_ptr<Session> find_session(const LUA_VERB* v) {
  Rui& r = rui();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.sessions.find(name_of(v));
  return it == r.sessions.end() ? nullptr : it->second;
}

void init(LUA_VERB* v) {
  Rui& r = rui();
  const std::string name = name_of(v);
  {
    std::lock_guard<std::mutex> g(r.lock);
    if (r.sessions.count(name) != 0) return codes(v, LUA_PRIM_STATE_CHECK, 0);
  }
  const int fd = lu_dial();
  if (fd < 0) return codes(v, LUA_PRIM_NOT_LOADED, 0);  // no host: the subsystem is not there
  std::vector<std::uint8_t> p(9, 'I');
  std::memcpy(p.data() + 1, v->lu_name, 8);
  if (!lu_send(fd, p) || !lu_recv(fd, &p) || p.size() < 7 || p[0] != 'i') {
    vsbase::os::close(fd);
    return codes(v, LUA_PRIM_NOT_LOADED, 0);
  }
  codes(v, get16(p.data() + 1), get32le(p.data() + 3));
  if (v->prim_rc != LUA_OK) {
    vsbase::os::close(fd);
    return;
  }
  auto s = std::make_shared<Session>();
  s->fd = fd;
  s->rx = std::thread(receive, s);
  std::lock_guard<std::mutex> g(r.lock);
  r.sessions[name] = s;
}

void term(LUA_VERB* v) {
  std::shared_ptr<Session> s;
  {
    Rui& r = rui();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.sessions.find(name_of(v));
    if (it == r.sessions.end()) return codes(v, LUA_PRIM_PARM_CHECK, LUA_SEC_NO_SESSION);
    s = it->second;
    r.sessions.erase(it);
  }
  {
    std::lock_guard<std::mutex> g(s->lock);
    s->active = false;
    if (s->pending != nullptr) {
      codes(s->pending, LUA_PRIM_CANCELLED, LUA_SEC_CANCELLED);
      finish(std::exchange(s->pending, nullptr));
    }
  }
  // The receiver ends at the host's answer (or the connection's end).
  if (!lu_send(s->fd, {'T'})) vsbase::os::shutdown(s->fd, SHUT_RDWR);
  if (s->rx.joinable() && s->rx.get_id() != std::this_thread::get_id()) s->rx.join();
  vsbase::os::close(s->fd);
  codes(v, LUA_OK, 0);
}

void read(LUA_VERB* v) {
  std::shared_ptr<Session> s = find_session(v);
  if (s == nullptr) return codes(v, LUA_PRIM_STATE_CHECK, LUA_SEC_NOT_ACTIVE);
  std::lock_guard<std::mutex> g(s->lock);
  // Ended by a TERM since it was found: its receiver no longer finishes a
  // READ, so it answers as a session that is gone.
  if (!s->active) return codes(v, LUA_PRIM_STATE_CHECK, LUA_SEC_NOT_ACTIVE);
  if (s->pending != nullptr) return codes(v, LUA_PRIM_STATE_CHECK, 0);
  if (fill_read(*s, v)) return;
  s->pending = v;
  __atomic_store_n(&v->flags2, static_cast<std::uint8_t>(LUA_ASYNC), __ATOMIC_RELEASE);
}

void write(LUA_VERB* v) {
  std::shared_ptr<Session> s = find_session(v);
  if (s == nullptr) return codes(v, LUA_PRIM_PARM_CHECK, LUA_SEC_NO_SESSION);
  if (v->data_length > kMaxRu || (v->data_length > 0 && v->data_ptr == nullptr))
    return codes(v, LUA_PRIM_PARM_CHECK, 0);
  // Room first: g++ 12 at -O3 warns falsely (-Wstringop-overflow) on the
  // growth of a vector this small.
  std::vector<std::uint8_t> p;
  p.reserve(3 + 6 + 3 + 2 + v->data_length);
  p.insert(p.end(), {'W', static_cast<std::uint8_t>(v->flags1 & 0x0F), 0});
  p.insert(p.end(), v->th, v->th + 6);
  p.insert(p.end(), v->rh, v->rh + 3);
  put16(p, v->data_length);
  if (v->data_length > 0) p.insert(p.end(), v->data_ptr, v->data_ptr + v->data_length);
  std::lock_guard<std::mutex> w(s->write_lock);
  std::unique_lock<std::mutex> g(s->lock);
  s->ack = false;
  if (!s->active || s->closed || !lu_send(s->fd, p))
    return codes(v, LUA_PRIM_PARM_CHECK, LUA_SEC_NO_SESSION);
  s->acked.wait(g, [&] { return s->ack || s->closed; });
  if (!s->ack) return codes(v, LUA_PRIM_PARM_CHECK, LUA_SEC_NO_SESSION);
  codes(v, s->ack_prim, s->ack_sec);
}

}  // namespace
}  // namespace hostsim

extern "C" void hsim_rui(LUA_VERB* v) {
  using namespace hostsim;
  if (v == nullptr) return;
  if (v->verb_code != LUA_VERB_RUI || v->verb_length != LUA_VERB_LENGTH)
    return codes(v, LUA_PRIM_PARM_CHECK, 0);
  switch (v->opcode) {
    case LUA_OPCODE_RUI_INIT:
      return init(v);
    case LUA_OPCODE_RUI_TERM:
      return term(v);
    case LUA_OPCODE_RUI_READ:
      return read(v);
    case LUA_OPCODE_RUI_WRITE:
      return write(v);
    default:
      return codes(v, LUA_PRIM_PARM_CHECK, 0);
  }
}
