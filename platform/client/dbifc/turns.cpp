// The writers' turns at a database file, across threads and processes: a
// queue of numbered turns in shared memory. SQLite's own lock keeps the
// file consistent; the queue only makes writers take the file in the order
// they came, each woken when its turn comes, so none waits for more than
// the writes queued before it.
//
// "DBIFC_TURNS" holds kQueues queues; a file uses the queue its device and
// inode hash to (two files on one queue only take turns more than they
// must). A queue: the next turn to hand out, the turn now served, and the
// claims of the last kClaims turns (turn << 32 | process id; process id 0:
// the turn was given up), and the beats of the served writer waiting for
// the file. A turn whose writer ended, or left the queue, is passed over by
// the writers after it, and so is one that stays served for seconds
// without a beat: the queue decides only who goes first.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>

#include "dbifc_int.h"
#include "sysk_sem.h"
#include "vsbase/deadline.h"
#include "vsbase/futex.h"
#include "vsbase/process.h"

namespace dbifc {

constexpr int kClaims = 64;

struct alignas(64) TurnQueue {
  std::uint32_t next;
  std::uint32_t serving;
  std::uint64_t claims[kClaims];
  std::uint32_t beats;  // after the claims: the layout of the fields before stays
};

namespace {

constexpr int kQueues = 256;
// A served turn that makes no progress (no next turn served, no beat of its
// writer) for this long is looked at: passed over when its writer ended or
// left; when no writer claimed it (a claim overwritten by a queue longer
// than kClaims), after kUnclaimedMs; in any case after kStuckMs (a process
// id used again after its writer ended).
constexpr int kLookMs = 10;
constexpr int kUnclaimedMs = 1000;
constexpr int kStuckMs = 5000;

struct Table {
  TurnQueue queues[kQueues];
};

using vsbase::FutexScope;
template <typename T>
using Ref = std::atomic_ref<T>;

// The process's mapping of the table; null when there is none (writers
// then take turns on SQLite's lock alone).
Table* table() {
  // Attached first: only the process that makes the table pays for the
  // look over every object of the machine that a first create takes.
  static Table* const t = [] {
    for (int attempt = 0; attempt < 5; ++attempt) {
      void* addr = nullptr;
      CS_RC rc = cs_shmem_attach_plain(&addr, "DBIFC_TURNS");
      if (rc == CS_RC_NOT_FOUND) rc = cs_shmem_create_plain(&addr, "DBIFC_TURNS", sizeof(Table));
      if (rc == CS_RC_OK) return static_cast<Table*>(addr);
      if (rc != CS_RC_ALREADY_EXISTS) break;  // made in between: attach again
    }
    return static_cast<Table*>(nullptr);
  }();
  return t;
}

std::uint64_t claim(std::uint32_t turn, std::uint32_t pid) {
  return std::uint64_t{turn} << 32 | pid;
}

// Ends turn `turn` of q if it is the one served, and wakes the waiters.
void pass(TurnQueue& q, std::uint32_t turn) {
  if (Ref<std::uint32_t>(q.serving).compare_exchange_strong(turn, turn + 1,
                                                            std::memory_order_acq_rel))
    vsbase::futex::wake(&q.serving, INT_MAX, FutexScope::shared);
}

// The served turn `turn` has made no progress for `stalled_ms`: passed over
// when nobody will take it.
void look_at(TurnQueue& q, std::uint32_t turn, int64_t stalled_ms) {
  const std::uint64_t c = Ref<std::uint64_t>(q.claims[turn % kClaims]).load();
  const bool claimed = static_cast<std::uint32_t>(c >> 32) == turn;
  const auto pid = static_cast<std::uint32_t>(c);
  if (stalled_ms >= kStuckMs ||
      (claimed ? pid == 0 || vsbase::process_ended(static_cast<pid_t>(pid))
               : stalled_ms >= kUnclaimedMs))
    pass(q, turn);
}

// The queue of the file; null without a table.
TurnQueue* queue_of(dev_t dev, ino_t ino) {
  Table* t = table();
  if (t == nullptr) return nullptr;
  const auto h = (static_cast<std::uint64_t>(dev) * 0x9E3779B97F4A7C15ull) ^ ino;
  return &t->queues[h % kQueues];
}

}  // namespace

void await_next_turn(dev_t dev, ino_t ino, int us) {
  TurnQueue* q = queue_of(dev, ino);
  const auto wait = vsbase::Deadline::after(std::chrono::microseconds(us));
  if (q == nullptr) {
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, wait.abs(), nullptr);
    return;
  }
  const std::uint32_t s = Ref<std::uint32_t>(q->serving).load(std::memory_order_acquire);
  if (Ref<std::uint32_t>(q->next).load(std::memory_order_acquire) == s) {
    // No writer has a turn: whoever holds the file is not in the queue.
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, wait.abs(), nullptr);
    return;
  }
  vsbase::futex::wait(&q->serving, s, wait.abs(), FutexScope::shared);
}

bool Turn::take(dev_t dev, ino_t ino, int wait_ms) {
  q_ = queue_of(dev, ino);
  if (q_ == nullptr) return true;
  turn_ = Ref<std::uint32_t>(q_->next).fetch_add(1, std::memory_order_acq_rel);
  Ref<std::uint64_t>(q_->claims[turn_ % kClaims])
      .store(claim(turn_, static_cast<std::uint32_t>(::getpid())), std::memory_order_release);
  const int64_t end = now_ms() + wait_ms;
  std::uint32_t seen = Ref<std::uint32_t>(q_->serving).load(std::memory_order_acquire);
  if (seen != turn_) count_conflict();  // another writer has the file
  std::uint32_t seen_beats = Ref<std::uint32_t>(q_->beats).load(std::memory_order_relaxed);
  int64_t since = now_ms();
  for (;;) {
    const std::uint32_t s = Ref<std::uint32_t>(q_->serving).load(std::memory_order_acquire);
    const std::uint32_t beats = Ref<std::uint32_t>(q_->beats).load(std::memory_order_relaxed);
    const int64_t now = now_ms();
    if (s == turn_) return true;
    if (s != seen || beats != seen_beats) {
      seen = s;
      seen_beats = beats;
      since = now;
    } else if (now - since >= kLookMs) {
      look_at(*q_, s, now - since);
    }
    if (now >= end) break;
    const auto wait = vsbase::Deadline::after_ms(std::min<int64_t>(end - now, kLookMs));
    vsbase::futex::wait(&q_->serving, s, wait.abs(), FutexScope::shared);
  }
  // Out of time: give the turn up; when it came meanwhile, pass it on.
  Ref<std::uint64_t>(q_->claims[turn_ % kClaims]).store(claim(turn_, 0), std::memory_order_release);
  pass(*q_, turn_);
  q_ = nullptr;
  return false;
}

void Turn::beat() {
  if (q_ != nullptr && Ref<std::uint32_t>(q_->serving).load(std::memory_order_relaxed) == turn_)
    Ref<std::uint32_t>(q_->beats).fetch_add(1, std::memory_order_relaxed);
}

void Turn::give() {
  if (q_ == nullptr) return;
  pass(*q_, turn_);
  q_ = nullptr;
}

}  // namespace dbifc
