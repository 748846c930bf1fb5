// Queue records of the message system and the fast in-process lock and
// wake-up they use.
#pragma once

#include <atomic>
#include <cstdint>

#include "phmsgs.h"
#include "vsbase/futex.h"

namespace phmsgs {

// "VS_INSTSEM": the queue's mutex. Queues are private to the host process,
// so the mutex is a process-private futex lock: one atomic exchange each
// way when uncontended, a short spin before sleeping when contended.
using QueueLock = vsbase::FutexLock;

// Holds a queue lock for a scope; the holder may release it early and take
// it again.
class QueueHold {
 public:
  explicit QueueHold(QueueLock& l) noexcept : l_(l) { l_.lock(); }
  ~QueueHold() {
    if (held_) l_.unlock();
  }
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;
  void unlock() noexcept {
    held_ = false;
    l_.unlock();
  }
  void lock() noexcept {
    l_.lock();
    held_ = true;
  }

 private:
  QueueLock& l_;
  bool held_ = true;
};

// "VS_GETWAITSEM" for waits on the queue alone: a manual-reset futex event
// whose waits are numbered. The owner starts a new wait (begin_wait) under
// the queue lock before it waits; a delivering put notes that wait's number
// (current) under the lock and posts it once it has released the lock (so
// a receiver woken at once does not find the lock still held). A late post
// for a wait that has ended since changes nothing.
using QueueEvent = vsbase::FutexEvent;

// Counters of a queue. Each has one writer at a time (the owner thread or a
// thread holding the queue lock); the dump reads them at any time.
class Counter {
 public:
  void inc() noexcept {
    v_.store(v_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void set(int32_t v) noexcept { v_.store(v, std::memory_order_relaxed); }
  int32_t get() const noexcept { return v_.load(std::memory_order_relaxed); }

  // For a counter that several threads change without the lock.
  void add() noexcept { v_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> v_{0};
};

// Head of a free list: changed under the queue lock; a put may look at it
// beforehand, to fetch the slot or block it is about to take.
template <typename T>
class FreeHead {
 public:
  operator T*() const noexcept { return p_.load(std::memory_order_relaxed); }
  FreeHead& operator=(T* v) noexcept {
    p_.store(v, std::memory_order_release);
    return *this;
  }
  T* peek() const noexcept { return p_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> p_{nullptr};
};

// What the receiver gives back without the lock: slots and pool blocks it
// has done with. It pushes them one at a time; a put, under the lock, takes
// the whole stack when its own free list has run dry.
template <typename T>
class ReturnStack {
 public:
  void push(T* v) noexcept {
    T* h = head_.load(std::memory_order_relaxed);
    do {
      v->next = h;
    } while (
        !head_.compare_exchange_weak(h, v, std::memory_order_seq_cst, std::memory_order_relaxed));
  }
  T* take() noexcept { return head_.exchange(nullptr, std::memory_order_acquire); }
  T* peek() const noexcept { return head_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<T*> head_{nullptr};
};

enum WaitState : int32_t {
  kIdle = 0,
  kMoveAny = 1,
  kMoveFrom = 2,
  kLocAny = 16,
  kLocFrom = 32,
};

constexpr int32_t kNotDelivered = 950;
constexpr int32_t kBlockOwn = 9;  // located put: the sender's own data
// A slot given back whose block does not come back with it (a located get
// lent it out, or the message had none). A slot given back with type 1..3
// carries its block back.
constexpr int32_t kNoBlock = 0;
constexpr uint32_t kBlockSize[4] = {0, 512, 4096, 32768};
constexpr int32_t kMaxSlotAdd = 10;

// Block descriptor: next, type 1..3, data (fixed once made).
struct Block {
  Block* next;
  int32_t type;
  void* data;
};

// Message slot.
struct Slot {
  Slot* next;
  uint32_t length;
  void* block;  // Block* for types 1..3, the sender's data for type 9
  int32_t type;
  uint32_t sender;
  uint32_t msgid;
  void* data;  // where the message is: the block's data or the sender's
};

struct List {
  Slot* head;
  Slot* tail;
};

struct Stats {
  // Send side (sender's own queue).
  Counter sent, put_trunc, put_move, put_locate, put_queued, pmov_getl, put_oflow, put_error;
  // Receive side.
  alignas(64) Counter get_tries,
      get_locate, get_move, truncate, wait_recd, timeout, requeued, signal;
  Counter get_errors, small_add, med_add, large_add, slot_add;
  // Puts refused at this queue, counted by the senders.
  alignas(64) Counter queue_full;
};

struct Queue {
  // What every put touches, together.
  alignas(64) QueueLock lock;  // "VS_INSTSEM"
  std::atomic<int32_t> wait_state{kIdle};
  List list[3] = {};  // queued by the puts, until the receiver takes them over
  FreeHead<Slot> free_slots;
  FreeHead<Block> free_blocks[4];  // by type 1..3
  // Read by both sides on every put and get, written seldom.
  // No free slot and no receiver waiting: a put is refused without the
  // lock. Brought up to date under the lock whenever either changes, and
  // reopened by the receiver when it gives a slot back.
  alignas(64) std::atomic<bool> closed{false};
  // The priorities (bit i: list i) whose list has messages: set by the put
  // that makes a list non-empty, cleared when the receiver takes the lists
  // over, both under the lock; what a get and the watch of an empty queue
  // look at without it.
  std::atomic<uint32_t> pending{0};
  // Slots and blocks given back by the receiver.
  alignas(64) ReturnStack<Slot> returned_slots;
  ReturnStack<Block> returned_blocks;
  // Written by the receiver only: slots it has given back so far, and
  // whether it is inside a get. A put that finds the queue full looks at
  // them to tell whether room is coming (see await_room).
  std::atomic<uint32_t> given{0};
  std::atomic<bool> taking{false};
  // The receiver's own: the messages it took over from the lists, in
  // order, and its watch of an empty queue.
  alignas(64) List mine[3] = {};
  int32_t poll_credit = 4;
  uint32_t poll_probe = 0;
  // The wait registration and the delivery to a waiting receiver.
  alignas(64) void* target = nullptr;  // receiver's buffer or pointer variable
  uint32_t size = 0;
  uint32_t source = 0;
  std::atomic<int32_t> result{0};  // delivery result
  uint32_t msgid = 0;
  Block* block = nullptr;         // delivered pool block (locate)
  QueueEvent event;               // "VS_GETWAITSEM" for plain waits
  bool wait_sys = false;          // the receiver waits on sys_event
  CS_HANDLE sys_event = nullptr;  // "VS_GETWAITSEM" for waits with signals
  uint32_t instance = 0;          // running number of the named objects
  uint32_t slots = 0;             // message slots made at creation
  // Counters, apart from what the other side writes.
  alignas(64) Stats st;
};

struct QueueTable {
  int32_t count;
  Queue* q[1];  // count entries
};

// Queue tables of components 0..16; null until built.
extern std::atomic<QueueTable*> g_tables[TS_NUM_COMPS];

}  // namespace phmsgs
