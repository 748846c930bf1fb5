// The lobby of the TCP/IP requester paths: connections wait here for their
// first record, and paths take the callers whose record has come.
#include "lobby.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "msgcat.h"
#include "node.h"
#include "paths.h"
#include "sysk_proc.h"
#include "tcpip.h"

namespace hubr {

namespace {

// Callers accepted in one round before the lobby reads again: a caller
// that has begun to speak is read before more newcomers can crowd it out.
constexpr int kAcceptsPerRound = 16;
// Accepting pauses this long after a failed accept (descriptors run out).
constexpr int64_t kAcceptPauseMs = 1000;
constexpr size_t kScratch = 4096;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void close_socket(Node& n, int32_t socket) {
  IPT_BLOCK b{};
  b.socket = socket;
  ipt_call(n, b, IPT_CLOSE);
}

// True when the connection has ended (the caller closed it or reset it).
bool gone(Node& n, int32_t socket) {
  IPT_POLL_ENTRY e{socket, 0, 0};
  IPT_BLOCK b{};
  b.buffer = &e;
  b.length = 1;
  b.mode = 0;
  return ipt_call(n, b, IPT_POLL) == 0 && (e.ready & IPT_POLL_GONE) != 0;
}

void lobby_thread(void*) {
  Node* node = the_node();
  if (node == nullptr) return;
  node->lobby.run(*node);
  node->helper_threads.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

std::span<uint8_t> FirstRecord::room(std::span<uint8_t> scratch) {
  if (drop_ > 0) return scratch.first(std::min(drop_, scratch.size()));
  return std::span<uint8_t>(bytes_).subspan(have_);
}

size_t FirstRecord::announced() const {
  if (have_ < GS_HDR_SIZE) return 0;
  GS_HDR h;
  std::memcpy(&h, bytes_.data(), GS_HDR_SIZE);
  return h.usDataLen;
}

void FirstRecord::took(size_t count) {
  if (drop_ > 0) {
    drop_ -= std::min(drop_, count);
    return;
  }
  const bool header_done = have_ >= GS_HDR_SIZE;
  have_ = std::min(have_ + count, bytes_.size());
  if (header_done || have_ < GS_HDR_SIZE) return;
  // The header is in: the record's length is known.
  const size_t data = announced();
  if (data > largest_) {
    too_large_ = true;
    drop_ = data;
  } else {
    bytes_.resize(GS_HDR_SIZE + data);
  }
}

bool Lobby::start(Node& n) {
  listener_ = ld(n.nb.tcpip_socket);
  largest_ = 0;
  int64_t wait = -1;
  for (int32_t i = 0; i < n.nreq; ++i) {
    const PATH_ENTRY* p = &n.req[i];
    if (p->path_kind != PE_KIND_TCPIP) continue;
    const size_t room = p->buffer_size > GS_HDR_SIZE ? p->buffer_size - GS_HDR_SIZE : 0;
    largest_ = std::max(largest_, std::min(room, static_cast<size_t>(p->maximum)));
    const int64_t limit =
        p->timeout != 0 ? int64_t{p->timeout} * 500 : int64_t{kRecordSeconds} * 1000;
    wait = wait < 0 ? limit : std::min(wait, limit);
  }
  wait_ms_ = wait < 0 ? int64_t{kRecordSeconds} * 1000 : wait;
  IPT_BLOCK b{};
  b.socket = listener_;
  b.mode = 1;
  if (ipt_call(n, b, IPT_SET_MODE) != 0) return false;
  n.helper_threads.fetch_add(1, std::memory_order_acq_rel);
  uint32_t tid = 0;
  if (cs_thread_begin(lobby_thread, kPathStack, nullptr, &tid) != CS_RC_OK) {
    n.helper_threads.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  trace(n, n.node_path(), "Lobby thread ID", static_cast<int32_t>(tid));
  return true;
}

bool Lobby::fits(const PATH_ENTRY* p, const Caller& c) const {
  if (c.too_large) return true;
  const size_t data = c.record.size() - GS_HDR_SIZE;
  return data <= static_cast<size_t>(p->maximum) && c.record.size() <= p->buffer_size;
}

Caller Lobby::unqueue(std::deque<Ready>::iterator r) {
  Caller c = std::move(r->caller);
  if (--queued_[c.peer] == 0) queued_.erase(c.peer);
  ready_.erase(r);
  return c;
}

int32_t Lobby::take(Node& n, PATH_ENTRY* p, Caller* out) {
  std::unique_lock<std::mutex> g(lock_);
  auto holding = [&](const std::string& peer) {
    const auto it = holding_.find(peer);
    return it == holding_.end() ? size_t{0} : it->second;
  };
  for (;;) {
    if (ended_) return GS_RC_PATH_INACTIVE;
    if (ld(p->stop_reason) != 0 || ld(p->stop_requested) != 0) return kNoCaller;
    if (failure_ != 0) return std::exchange(failure_, 0);
    // Of the callers this path can serve, the one whose address holds the
    // fewest paths; of those the first to be ready.
    auto best = ready_.end();
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      if (!fits(p, it->caller)) continue;
      if (best == ready_.end() || holding(it->caller.peer) < holding(best->caller.peer)) best = it;
    }
    if (best != ready_.end() && gone(n, best->caller.socket)) {
      close_socket(n, unqueue(best).socket);
      continue;
    }
    if (best != ready_.end()) {
      *out = unqueue(best);
      ++holding_[out->peer];
      return 0;
    }
    ready_cv_.wait(g);
  }
}

void Lobby::release(const std::string& peer) {
  std::lock_guard<std::mutex> g(lock_);
  const auto it = holding_.find(peer);
  if (it != holding_.end() && --it->second == 0) holding_.erase(it);
}

void Lobby::wake() {
  { std::lock_guard<std::mutex> g(lock_); }
  ready_cv_.notify_all();
}

void Lobby::stop(Node& n) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ended_) return;
    ended_ = true;
  }
  ready_cv_.notify_all();
  if (listener_ != 0) {
    IPT_BLOCK b{};
    b.socket = listener_;
    ipt_call(n, b, IPT_SHUTDOWN);
  }
}

void Lobby::run(Node& n) {
  std::vector<uint8_t> scratch(kScratch);
  std::vector<IPT_POLL_ENTRY> polls;
  std::vector<uint64_t> ids;  // per entry: 0 the listening socket, else the connection
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (ended_) break;
    }
    polls.clear();
    ids.clear();
    const int64_t now = now_ms();
    int64_t next = -1;
    if (now >= listen_again_) {
      polls.push_back(IPT_POLL_ENTRY{listener_, IPT_POLL_DATA, 0});
      ids.push_back(0);
    } else {
      next = listen_again_;
    }
    for (const Waiting& w : waiting_) {
      polls.push_back(IPT_POLL_ENTRY{w.socket, IPT_POLL_DATA, 0});
      ids.push_back(w.id);
      next = next < 0 ? w.limit : std::min(next, w.limit);
    }
    // Callers waiting for a path: only whether they hang up.
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const Ready& r : ready_) {
        polls.push_back(IPT_POLL_ENTRY{r.caller.socket, 0, 0});
        ids.push_back(r.id);
      }
    }
    IPT_BLOCK b{};
    b.buffer = polls.data();
    b.length = static_cast<int32_t>(polls.size());
    b.mode = next < 0 ? -1 : static_cast<int32_t>(std::clamp<int64_t>(next - now, 0, INT32_MAX));
    if (ipt_call(n, b, IPT_POLL) != 0) {
      cs_thread_sleep(static_cast<uint32_t>(kAcceptPauseMs));
      continue;
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      if (ended_) break;
    }
    serve_round(n, polls, ids, scratch);
  }
  close_all(n);
}

void Lobby::serve_round(Node& n, const std::vector<IPT_POLL_ENTRY>& polls,
                        const std::vector<uint64_t>& ids, std::span<uint8_t> scratch) {
  // What the waiting connections sent first, so that a caller that has
  // spoken is never dropped for a newcomer of this round.
  bool listener_ready = false;
  for (size_t i = 0; i < polls.size(); ++i) {
    if (polls[i].ready == 0) continue;
    if (ids[i] == 0) {
      listener_ready = true;
      continue;
    }
    const auto w = std::find_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiting& x) { return x.id == ids[i]; });
    if (w == waiting_.end()) {
      if ((polls[i].ready & IPT_POLL_GONE) != 0) drop_ready(n, ids[i]);
      continue;
    }
    if (!read_from(n, *w, scratch))
      drop(n, w);
    else if (w->record.complete())
      hand_over(w);
  }
  const int64_t now = now_ms();
  for (auto w = waiting_.begin(); w != waiting_.end();) {
    if (now < w->limit) {
      ++w;
      continue;
    }
    const size_t at = static_cast<size_t>(w - waiting_.begin());
    drop(n, w);
    w = waiting_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  if (listener_ready) accept_callers(n);
}

bool Lobby::read_from(Node& n, Waiting& w, std::span<uint8_t> scratch) {
  for (;;) {
    const std::span<uint8_t> room = w.record.room(scratch);
    if (room.empty()) return true;
    IPT_BLOCK r{};
    r.socket = w.socket;
    r.buffer = room.data();
    r.length = static_cast<int32_t>(room.size());
    r.flags = IPT_NOWAIT;
    const int32_t rc = ipt_call(n, r, IPT_RECEIVE);
    if (rc == IPT_RC_TIMEOUT) return true;
    if (rc != 0) return false;
    const int64_t now = now_ms();
    // The whole record must come within the wait of its first byte.
    if (!w.record.begun()) w.limit = now + wait_ms_;
    w.record.took(static_cast<size_t>(r.value));
    w.since = now;
  }
}

void Lobby::hand_over(std::vector<Waiting>::iterator w) {
  {
    std::lock_guard<std::mutex> g(lock_);
    Caller c;
    c.socket = w->socket;
    c.peer = w->peer;
    c.record = w->record.bytes();
    c.too_large = w->record.too_large();
    ready_.push_back(Ready{w->id, std::move(c)});
  }
  waiting_.erase(w);
  ready_cv_.notify_all();
}

void Lobby::drop_ready(Node& n, uint64_t id) {
  int32_t socket = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto r =
        std::find_if(ready_.begin(), ready_.end(), [&](const Ready& x) { return x.id == id; });
    if (r == ready_.end()) return;
    socket = unqueue(r).socket;
  }
  close_socket(n, socket);
}

void Lobby::drop(Node& n, std::vector<Waiting>::iterator w) {
  close_socket(n, w->socket);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (--queued_[w->peer] == 0) queued_.erase(w->peer);
  }
  waiting_.erase(w);
}

bool Lobby::make_room(Node& n, const std::string* peer) {
  // The connection that has sent nothing for the longest; else the one
  // whose record has stalled longest.
  auto victim = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (peer != nullptr && it->peer != *peer) continue;
    if (victim == waiting_.end()) {
      victim = it;
      continue;
    }
    const bool silent = !it->record.begun(), victim_silent = !victim->record.begun();
    if (silent != victim_silent ? silent : it->since < victim->since) victim = it;
  }
  if (victim == waiting_.end()) return false;
  drop(n, victim);
  return true;
}

void Lobby::admit(Node& n, Waiting w) {
  auto of_peer = [&] {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = queued_.find(w.peer);
    return it == queued_.end() ? size_t{0} : it->second;
  };
  auto total = [&] {
    std::lock_guard<std::mutex> g(lock_);
    return waiting_.size() + ready_.size();
  };
  const bool room = (of_peer() < kLobbyPerPeer || make_room(n, &w.peer)) &&
                    (total() < kLobbyTotal || make_room(n, nullptr));
  if (!room) {
    close_socket(n, w.socket);
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    ++queued_[w.peer];
  }
  waiting_.push_back(std::move(w));
}

void Lobby::accept_callers(Node& n) {
  for (int k = 0; k < kAcceptsPerRound; ++k) {
    IPT_BLOCK b{};
    b.socket = listener_;
    const int32_t rc = ipt_call(n, b, IPT_ACCEPT);
    if (rc == IPT_RC_TIMEOUT) return;
    if (rc != 0) {
      // One waiting path ends with the failure; accepting pauses.
      {
        std::lock_guard<std::mutex> g(lock_);
        failure_ = rc;
      }
      ready_cv_.notify_all();
      listen_again_ = now_ms() + kAcceptPauseMs;
      return;
    }
    Waiting w;
    w.id = next_id_++;
    w.socket = b.value;
    w.peer.assign(b.peer, strnlen(b.peer, sizeof b.peer));
    w.record = FirstRecord(largest_);
    w.since = now_ms();
    w.limit = w.since + wait_ms_;
    admit(n, std::move(w));
  }
}

void Lobby::close_all(Node& n) {
  for (const Waiting& w : waiting_) close_socket(n, w.socket);
  waiting_.clear();
  std::lock_guard<std::mutex> g(lock_);
  for (const Ready& r : ready_) close_socket(n, r.caller.socket);
  ready_.clear();
  queued_.clear();
}

}  // namespace hubr
