// The message system: queues, puts and gets between component instances.
#include <sched.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "gparm.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs_tables.h"
#include "phsubr.h"
#include "queue.h"
#include "trckit.h"
#include "tsdefs.h"
#include "vsbase/spin.h"

namespace phmsgs {

std::atomic<QueueTable*> g_tables[TS_NUM_COMPS];
std::atomic<bool> g_stop{false};
std::atomic<char> g_lang{'E'};
std::atomic<uint32_t> g_sem_instance{0};

QueueTable* queue_table(int comp) noexcept {
  if (comp < 0 || comp >= TS_NUM_COMPS) return nullptr;
  return g_tables[comp].load(std::memory_order_acquire);
}

namespace {

// ---- watching an empty queue --------------------------------------------------

// How long an empty get watches its queue before it registers its wait.
constexpr int kPollSpin = 100;
// Watches in a row that may find nothing before a queue stops watching, and
// how often (every so many empty gets) it tries again.
constexpr int32_t kPollCredit = 4;
constexpr uint32_t kPollProbe = 16;

// A put that finds the queue full while its receiver takes messages waits
// for room: at most this many rounds (a watch, then a yield) in which no
// slot comes back, and for at most this share of the queue's slots.
constexpr int kRoomRounds = 32;
constexpr uint32_t kRoomShare = 8;
constexpr uint32_t kRoomBatch = 64;

// ---- helpers -----------------------------------------------------------------

inline Queue* find_queue(uint32_t addr, int16_t* comp_out = nullptr,
                         int16_t* inst_out = nullptr) noexcept {
  uint16_t comp = static_cast<uint16_t>(addr & 0xFFFFu);
  int16_t inst = static_cast<int16_t>(addr >> 16);
  if (comp_out) *comp_out = static_cast<int16_t>(comp);
  if (inst_out) *inst_out = inst;
  if (comp >= TS_NUM_COMPS || inst < 0) return nullptr;
  QueueTable* t = g_tables[comp].load(std::memory_order_acquire);
  if (t == nullptr || inst >= t->count) return nullptr;
  return t->q[inst];
}

inline Queue* own_queue(const PIB* pib) noexcept { return find_queue(pib_address(pib)); }

inline int prio_index(int16_t p) noexcept {
  return p == MSG_PRIORITY_HIGH ? 0 : p == MSG_PRIORITY_LOW ? 2 : 1;
}

inline int32_t block_type_for(uint32_t len) noexcept {
  return len <= kBlockSize[1] ? 1 : len <= kBlockSize[2] ? 2 : 3;
}

inline bool trace7(const PIB* pib) noexcept {
  return pib_trace_state(pib) == TRC_ACTIVE && pib_trace_switch(pib, TRT_MSG) != 0;
}

// Returns a pool block to the free list of its class. Caller holds the lock.
void put_block(Queue* q, PIB* pib, Block* b, const char* what) {
  if (b->type >= 1 && b->type <= 3) {
    b->next = q->free_blocks[b->type];
    q->free_blocks[b->type] = b;
  } else {
    ts_loginterr(pib, 1, what, b->type);
  }
}

// Takes back the blocks the receiver gave back into their free lists.
// Caller holds the lock.
void reclaim_blocks(Queue* q, PIB* pib) {
  for (Block* b = q->returned_blocks.take(); b != nullptr;) {
    Block* next = b->next;
    put_block(q, pib, b, "TSMsgPut invalid data block type %d");
    b = next;
  }
}

// Takes the slots the receiver gave back into the free list, behind its
// first slot (which a put may be about to take), and the pool blocks they
// carry into theirs. Caller holds the lock.
void reclaim_slots(Queue* q) noexcept {
  Slot* const first = q->returned_slots.take();
  if (first == nullptr) return;
  Slot* last = first;
  for (Slot* s = first; s != nullptr; s = s->next) {
    if (s->type >= 1 && s->type <= 3) {
      Block* b = static_cast<Block*>(s->block);
      b->next = q->free_blocks[s->type];
      q->free_blocks[s->type] = b;
      s->type = kNoBlock;
    }
    last = s;
  }
  Slot* const head = q->free_slots;
  if (head == nullptr) {
    q->free_slots = first;
  } else {
    last->next = head->next;
    head->next = first;
  }
}

// A pool block of `type` for queue q: pop its free list (refilled from the
// blocks given back) or allocate one with the given PIB. Null after logging
// when memory is short. Caller holds q's lock.
Block* get_block(Queue* q, PIB* pib, int32_t type, const char* who) {
  if (q->free_blocks[type] == nullptr) {
    reclaim_blocks(q, pib);
    reclaim_slots(q);
  }
  Block* b = q->free_blocks[type];
  if (b != nullptr) {
    q->free_blocks[type] = b->next;
    return b;
  }
  b = static_cast<Block*>(ts_malloc(pib, sizeof(Block)));
  if (b == nullptr) {
    ts_loginterr(pib, 1, "%s from %d:%d unable to malloc msg block", who, pib->sComp, pib->sInst);
    return nullptr;
  }
  b->data = ts_malloc(pib, kBlockSize[type]);
  if (b->data == nullptr) {
    static const char* const names[4] = {"", "small", "medium", "large"};
    ts_loginterr(pib, 1, "%s from %d:%d unable to malloc %s block", who, pib->sComp, pib->sInst,
                 names[type]);
    ts_free(pib, b);
    return nullptr;
  }
  b->next = nullptr;
  b->type = type;
  (type == 1 ? q->st.small_add : type == 2 ? q->st.med_add : q->st.large_add).inc();
  return b;
}

// A pool block the receiver gives back; null after logging `what` when it
// is not one.
Block* checked_block(PIB* pib, Block* b, const char* what) {
  if (b->type >= 1 && b->type <= 3) return b;
  ts_loginterr(pib, 1, what, b->type);
  return nullptr;
}

// The receiver gives a pool block back without the lock.
void give_back_block(Queue* q, PIB* pib, Block* b, const char* what) {
  if (checked_block(pib, b, what) != nullptr) q->returned_blocks.push(b);
}

// The receiver gives a slot back without the lock, with the pool block of
// its message when that comes back too (one push for both), and reopens a
// queue that a put found without a free slot meanwhile (see settle).
void give_back_slot(Queue* q, Slot* s, bool with_block) noexcept {
  if (!with_block) s->type = kNoBlock;
  q->returned_slots.push(s);
  q->given.store(q->given.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  if (q->closed.load(std::memory_order_seq_cst)) q->closed.store(false, std::memory_order_relaxed);
}

// The first free slot, refilled from the slots given back when the free
// list has run dry; null when there is none. Caller holds the lock.
Slot* first_free(Queue* q) noexcept {
  if (q->free_slots == nullptr) reclaim_slots(q);
  return q->free_slots;
}

inline bool has_free_slot(const Queue* q) noexcept {
  return q->free_slots != nullptr || q->returned_slots.peek() != nullptr;
}

// Brings the queue's closed flag up to date. Caller holds the lock. A slot
// given back after the check for one reopens the queue: either the
// receiver sees the flag set, or this sees the slot.
inline void settle(Queue* q) noexcept {
  const bool c = q->wait_state.load(std::memory_order_relaxed) == kIdle && !has_free_slot(q);
  if (q->closed.load(std::memory_order_relaxed) != c) q->closed.store(c, std::memory_order_seq_cst);
  if (c && q->returned_slots.peek() != nullptr) q->closed.store(false, std::memory_order_relaxed);
}

// The wait of q's receiver if it waits for a message of `sender`, else
// kIdle. Caller holds the lock.
inline int32_t waits_for(const Queue* q, uint32_t sender) noexcept {
  const int32_t ws = q->wait_state.load(std::memory_order_relaxed);
  if (ws == kMoveFrom || ws == kLocFrom) return q->source == sender ? ws : kIdle;
  return ws;
}

inline bool locates(int32_t ws) noexcept { return ws == kLocAny || ws == kLocFrom; }

// Hands a message to the receiver waiting on q and ends its wait: in move
// mode it gets a copy, cut to its buffer; in locate mode the message's
// address and its pool block, if any. Then releases the queue and wakes the
// receiver: a wait together with other handles is posted while the lock is
// held, a plain wait just after it is released. Returns the receiver's
// result.
int32_t hand_over(Queue* q, QueueHold& hold, const void* data, uint32_t len, Block* block,
                  uint32_t sender, uint32_t msgid) noexcept {
  int32_t rc = MSG_OK;
  if (locates(q->wait_state.load(std::memory_order_relaxed))) {
    *static_cast<void**>(q->target) = const_cast<void*>(data);
  } else {
    if (len > q->size) {
      len = q->size;
      rc = MSG_TRUNCATE;
    }
    if (len != 0) std::memcpy(q->target, data, len);
  }
  q->size = len;
  q->source = sender;
  q->msgid = msgid;
  q->block = block;
  q->result.store(rc, std::memory_order_relaxed);
  q->wait_state.store(kIdle, std::memory_order_relaxed);
  settle(q);
  if (q->wait_sys) {
    cs_eventsem_post(q->sys_event);
    hold.unlock();
  } else {
    const uint32_t w = q->event.current();
    hold.unlock();
    q->event.post(w);
  }
  return rc;
}

// ---- trace lines ------------------------------------------------------------

class Line {
 public:
  Line& s(const char* t) noexcept {
    while (*t && n_ < sizeof buf_ - 1) buf_[n_++] = *t++;
    buf_[n_] = 0;
    return *this;
  }
  Line& c(char ch) noexcept {
    if (n_ < sizeof buf_ - 1) buf_[n_++] = ch;
    buf_[n_] = 0;
    return *this;
  }
  Line& hex(uint64_t v, int width) noexcept {
    static const char d[] = "0123456789ABCDEF";
    for (int i = width - 1; i >= 0; --i) c(d[(v >> (4 * i)) & 0xF]);
    return *this;
  }
  // Addresses: 12 digits cover every user-space address.
  Line& ptr(const void* p) noexcept { return hex(reinterpret_cast<uintptr_t>(p), 12); }
  Line& dec(uint32_t v, int width) noexcept {
    char t[12];
    int k = 0;
    do {
      t[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && k < 11);
    for (int i = k; i < width; ++i) c('0');
    while (k > 0) c(t[--k]);
    return *this;
  }
  Line& addr(uint32_t a) noexcept {
    return dec(static_cast<uint16_t>(a & 0xFFFF), 2).c(':').dec(static_cast<uint16_t>(a >> 16), 3);
  }
  // " t=" first word, and " f=" the function word of a request.
  Line& words(const void* data, uint32_t len) noexcept {
    if (data == nullptr || len < 2) return *this;
    uint16_t w = 0;
    std::memcpy(&w, data, 2);
    s(" t=").hex(w, 4);
    if (w == TSD_REQ && len >= TSD_REQ_FUNC_OFFSET + 2) {
      std::memcpy(&w, static_cast<const char*>(data) + TSD_REQ_FUNC_OFFSET, 2);
      s(" f=").hex(w, 4);
    }
    return *this;
  }
  const char* str() const noexcept { return buf_; }

 private:
  char buf_[160] = {};
  size_t n_ = 0;
};

void trace_put_entry(PIB* pib, uint32_t dest, int16_t prio, bool locate, uint16_t len,
                     const void* data) {
  Line l;
  l.s("MsgPut to ").addr(dest).s(" p=");
  l.c(prio == MSG_PRIORITY_HIGH  ? 'H'
      : prio == MSG_PRIORITY_MED ? 'M'
      : prio == MSG_PRIORITY_LOW ? 'L'
                                 : '?');
  l.s(" m=")
      .c(locate ? 'L' : 'M')
      .s(" id=")
      .hex(pib->ulMsgId, 8)
      .s(" a=")
      .ptr(data)
      .s(" l=")
      .hex(len, 8);
  l.words(data, len);
  ts_comp_tr(pib, TRT_MSG, 0, l.str(), 0);
}

struct PutTrace {
  const char* op = "ERROR";
  const Queue* sq = nullptr;
  const Queue* dq = nullptr;
  const void* db = nullptr;
  const Slot* ns = nullptr;
  int32_t gr = -1;
  bool blk = false;
};

void trace_put_exit(PIB* pib, int rc, const PutTrace& t) {
  Line l;
  l.s("MsgPut rc=").dec(static_cast<uint32_t>(rc), 3).s(" op=").s(t.op);
  if (std::strcmp(t.op, "ERROR") != 0) {
    l.s(" sq=").ptr(t.sq).s(" dq=").ptr(t.dq);
    if (t.blk) l.s(" db=").ptr(t.db).s(" ns=").ptr(t.ns);
    if (t.gr >= 0) l.s(" gr=").dec(static_cast<uint32_t>(t.gr), 3);
  }
  ts_comp_tr(pib, TRT_MSG, 1, l.str(), 0);
}

// ---- put ---------------------------------------------------------------------

// The receiver is inside a get and not waiting: it is taking messages, so
// a full queue gets slots back within moments.
inline bool receiver_taking(const Queue* q) noexcept {
  return q->taking.load(std::memory_order_relaxed) &&
         q->wait_state.load(std::memory_order_relaxed) == kIdle;
}

// A full queue whose receiver is taking messages: waits until a batch of
// slots has come back (an eighth of the queue, at most 64), so that the
// sender refills it in a run rather than slot by slot, or until slots stop
// coming back. Spins where the receiver can run meanwhile, else lets it
// run. Returns whether the queue has room (or a waiting receiver) again.
bool await_room(Queue* q) noexcept {
  if (!receiver_taking(q)) return false;
  const bool spin = vsbase::spinning_helps();
  uint32_t want = q->slots / kRoomShare;
  want = want < 1 ? 1 : want > kRoomBatch ? kRoomBatch : want;
  const uint32_t base = q->given.load(std::memory_order_acquire);
  uint32_t seen = base;
  for (int idle = 0; idle < kRoomRounds;) {
    if (spin) {
      for (int i = 0; i < kPollSpin && q->given.load(std::memory_order_relaxed) - base < want; ++i)
        vsbase::futex::cpu_relax();
    } else {
      sched_yield();
    }
    const uint32_t g = q->given.load(std::memory_order_acquire);
    if (g - base >= want || q->wait_state.load(std::memory_order_relaxed) != kIdle) return true;
    if (g != seen) {
      seen = g;
      idle = 0;
      continue;
    }
    // Nothing came back this round: what room there is will do.
    if (!q->closed.load(std::memory_order_acquire)) return true;
    ++idle;
    if (spin) sched_yield();
  }
  return !q->closed.load(std::memory_order_acquire);
}

// How a put ended.
enum class PutEnd { kMoved, kCut, kLocated, kLent, kQueued, kFull, kNoStorage };

// Checks a put's destination and message; logs what is wrong.
int check_put(PIB* pib, const Queue* dq, int16_t dcomp, int16_t dinst, uint16_t len,
              const void* data) {
  if (dq == nullptr) {
    ts_loginterr(pib, 1, "TSMsgPut from %d:%d to invalid instance %d:%d", pib->sComp, pib->sInst,
                 dcomp, dinst);
    return static_cast<uint16_t>(dcomp) >= TS_NUM_COMPS ? MSG_COMP : MSG_INST;
  }
  if (len > MSG_MAX_LENGTH) {
    ts_loginterr(pib, 1, "TSMsgPut from %d:%d invalid length %d", pib->sComp, pib->sInst,
                 static_cast<int>(len));
    return MSG_TOO_LONG;
  }
  if (data == nullptr && len != 0) {
    ts_loginterr(pib, 1, "TSMsgPut from %d:%d null data of length %d", pib->sComp, pib->sInst,
                 static_cast<int>(len));
    return MSG_NULL_PTR;
  }
  return MSG_OK;
}

// Appends a message to the list of its priority in a free slot. Caller
// holds the lock and saw a free slot.
void enqueue(Queue* q, int16_t prio, const Slot& m) noexcept {
  Slot* slot = q->free_slots;
  q->free_slots = slot->next;
  *slot = m;
  const int li = prio_index(prio);
  List& l = q->list[li];
  if (l.tail) {
    l.tail->next = slot;
  } else {
    l.head = slot;
    q->pending.store(q->pending.load(std::memory_order_relaxed) | 1u << li,
                     std::memory_order_release);
  }
  l.tail = slot;
  settle(q);
}

// Delivers a message to dq: straight to a receiver waiting for it, else
// into a slot of its queue. A receiver in move mode takes a copy of any
// message, one in locate mode a located message itself or a moved one in a
// pool block (which needs a free slot, as a queued message does).
PutEnd deliver(Queue* dq, PIB* pib, uint32_t me, int16_t prio, uint16_t len, const void* data,
               bool locate, PutTrace& pt) {
  // Fetch the slot and block the put will most likely take, so that the
  // lock is held for less time.
  const int32_t btype = locate ? kBlockOwn : block_type_for(len);
  if (!locate) {
    if (Block* fb = dq->free_blocks[btype].peek()) {
      __builtin_prefetch(fb, 1);
      __builtin_prefetch(fb->data, 1);
    }
  }
  if (Slot* fs = dq->free_slots.peek()) __builtin_prefetch(fs, 1);

  QueueHold hold(dq->lock);
  const int32_t ws = waits_for(dq, me);
  if (ws != kIdle && (locate || !locates(ws))) {
    const int32_t rc = hand_over(dq, hold, data, len, nullptr, me, pib->ulMsgId);
    return locates(ws) ? PutEnd::kLocated : rc == MSG_OK ? PutEnd::kMoved : PutEnd::kCut;
  }
  Slot* slot = first_free(dq);
  if (slot == nullptr) return PutEnd::kFull;
  Block* b = nullptr;
  if (!locate) {
    b = get_block(dq, pib, btype, "TSMsgPut");
    if (b == nullptr) return PutEnd::kNoStorage;
    if (len != 0) std::memcpy(b->data, data, len);
  }
  pt.blk = true;
  pt.db = locate ? data : b;
  pt.ns = slot;
  if (ws != kIdle) {
    hand_over(dq, hold, b->data, len, b, me, pib->ulMsgId);
    return PutEnd::kLent;
  }
  void* const at = locate ? const_cast<void*>(data) : b->data;
  enqueue(dq, prio, {nullptr, len, locate ? at : b, btype, me, pib->ulMsgId, at});
  return PutEnd::kQueued;
}

int put(uint32_t dest, PIB* pib, int16_t prio, uint16_t len, const void* data,
        bool locate) noexcept {
  const bool tr = trace7(pib);
  if (tr) trace_put_entry(pib, dest, prio, locate, len, data);
  PutTrace pt;
  const uint32_t me = pib_address(pib);
  Queue* sq = find_queue(me);
  pt.sq = sq;
  if (sq) sq->st.sent.inc();

  int16_t dcomp = 0;
  int16_t dinst = 0;
  Queue* dq = find_queue(dest, &dcomp, &dinst);
  pt.dq = dq;
  int rc = check_put(pib, dq, dcomp, dinst, len, data);
  if (rc != MSG_OK) {
    if (sq) sq->st.put_error.inc();
    if (tr) trace_put_exit(pib, rc, pt);
    return rc;
  }

  // A full queue whose receiver neither waits nor takes messages refuses at
  // once; one whose receiver takes them refuses only when no room comes.
  PutEnd end = PutEnd::kFull;
  for (bool waited = false;;) {
    if (!dq->closed.load(std::memory_order_relaxed))
      end = deliver(dq, pib, me, prio, len, data, locate, pt);
    if (end != PutEnd::kFull || waited || !await_room(dq)) break;
    waited = true;
  }
  // What the end counts in the sender's statistics, and its trace.
  Counter* counter = nullptr;
  // A message handed over: its counter, trace operation and get result.
  const auto handed = [&](Counter Stats::*c, const char* op, int32_t gr) {
    counter = sq ? &(sq->st.*c) : nullptr;
    pt.op = op;
    pt.gr = gr;
  };
  switch (end) {
    case PutEnd::kMoved:
      handed(&Stats::put_move, "IM-MOV", MSG_OK);
      break;
    case PutEnd::kCut:
      handed(&Stats::put_trunc, "IM-MOV", MSG_TRUNCATE);
      break;
    case PutEnd::kLocated:
      handed(&Stats::put_locate, "IM_LOC", MSG_OK);
      break;
    case PutEnd::kLent:
      handed(&Stats::pmov_getl, "PMOVGLOC", MSG_OK);
      break;
    case PutEnd::kQueued:
      counter = sq ? &sq->st.put_queued : nullptr;
      pt.op = "Q'ED";
      break;
    case PutEnd::kFull:
      counter = sq ? &sq->st.put_oflow : nullptr;
      dq->st.queue_full.add();
      pt.op = "OFLOW";
      rc = MSG_QUE_OVERFLOW;
      break;
    case PutEnd::kNoStorage:
      rc = MSG_GET_STORAGE;
      break;
  }
  if (counter) counter->inc();
  if (tr) trace_put_exit(pib, rc, pt);
  return rc;
}

// ---- get ---------------------------------------------------------------------

struct GetArgs {
  bool locate = false;
  bool filter = false;
  uint32_t from = 0;
  void* buffer = nullptr;  // move mode
  uint16_t size = 0;
  void** address = nullptr;  // locate mode
  void** handle = nullptr;
  int32_t timeout = -1;
  uint32_t* sender = nullptr;
  uint16_t* length = nullptr;
  int32_t count = 0;
  CS_HANDLE* signals = nullptr;
  int32_t* index = nullptr;
};

// The arguments of a get that copies the message into `buffer`.
GetArgs moved(void* buffer, uint16_t size, int32_t timeout, uint32_t* sender, uint16_t* length) {
  GetArgs a;
  a.buffer = buffer;
  a.size = size;
  a.timeout = timeout;
  a.sender = sender;
  a.length = length;
  return a;
}

// The arguments of a get that hands out the message's block.
GetArgs located(int32_t timeout, void** address, uint16_t* length, uint32_t* sender,
                void** handle) {
  GetArgs a;
  a.locate = true;
  a.timeout = timeout;
  a.address = address;
  a.length = length;
  a.sender = sender;
  a.handle = handle;
  return a;
}

// A get that also ends when one of `count` signals is posted.
GetArgs with_signals(GetArgs a, int32_t count, CS_HANDLE* signals, int32_t* index) {
  a.count = count;
  a.signals = signals;
  a.index = index;
  return a;
}

void trace_get_entry(PIB* pib, const GetArgs& a) {
  Line l;
  l.s("MsgGet m=").c(a.locate ? 'L' : 'M').s(" t=").hex(static_cast<uint32_t>(a.timeout), 8);
  l.s(" o=").dec(static_cast<uint32_t>(a.count), 2);
  l.s(" l=").hex(a.locate ? MSG_MAX_LENGTH : a.size, 8);
  l.s(" a=").ptr(a.locate ? static_cast<const void*>(a.address) : a.buffer);
  l.s(" s=");
  if (a.filter)
    l.addr(a.from);
  else
    l.c('*');
  for (int32_t i = 0; i < a.count && a.signals != nullptr; ++i)
    l.s(" h").dec(static_cast<uint32_t>(i + 1), 1).c('=').ptr(a.signals[i]);
  ts_comp_tr(pib, TRT_MSG, 0, l.str(), 0);
}

// What the exit line of a get shows: the message is set by the steps that
// take one (results 0 and 911), the only ones whose line shows it.
struct GetTrace {
  const char* op = "ERROR";
  uint32_t sender;
  uint32_t len;
  const void* data;
};

void trace_get_exit(PIB* pib, int rc, const GetTrace& t, bool locate) {
  Line l;
  l.s("MsgGet rc=").dec(static_cast<uint32_t>(rc), 3).s(" op=").s(t.op);
  if (rc == MSG_OK || rc == MSG_TRUNCATE) {
    l.s(" s=").addr(t.sender).s(" id=").hex(pib->ulMsgId, 8).s(" l=").hex(t.len, 8);
    if (locate) l.s(" a=").ptr(t.data);
    l.words(t.data, t.len);
  }
  ts_comp_tr(pib, TRT_MSG, 1, l.str(), 0);
}

// Puts a message delivered together with a signal back at the head of the
// high-priority list. Caller holds the lock.
void requeue(Queue* q, PIB* pib, const GetArgs& a) {
  q->st.requeued.inc();
  Slot* slot = first_free(q);
  if (slot != nullptr) {
    q->free_slots = slot->next;
  } else {
    if (q->st.slot_add.get() < kMaxSlotAdd) {
      q->st.slot_add.inc();
      slot = static_cast<Slot*>(ts_calloc(pib, sizeof(Slot)));
    }
    if (slot == nullptr) {
      ts_loginterr(pib, 1, "TSMsgGet signal and message handler error (cnt=%d)",
                   q->st.slot_add.get());
      if (q->block != nullptr) put_block(q, pib, q->block, "TSMsgGet invalid data block type %d");
      return;
    }
  }
  void* blockp;
  int32_t btype;
  if (!a.locate) {
    btype = block_type_for(q->size);
    Block* b = get_block(q, pib, btype, "TSMsgPut");
    if (b == nullptr) {
      slot->next = q->free_slots;
      q->free_slots = slot;
      return;
    }
    if (q->size != 0) std::memcpy(b->data, a.buffer, q->size);
    blockp = b;
    slot->data = b->data;
  } else if (q->block != nullptr) {
    blockp = q->block;
    btype = q->block->type;
    slot->data = q->block->data;
  } else {
    blockp = *a.address;
    btype = kBlockOwn;
    slot->data = blockp;
  }
  slot->length = q->size;
  slot->block = blockp;
  slot->type = btype;
  slot->sender = q->source;
  slot->msgid = q->msgid;
  List& l = q->mine[0];
  slot->next = l.head;
  l.head = slot;
  if (l.tail == nullptr) l.tail = slot;
}

int timed_out(Queue* q, GetTrace& t) noexcept {
  q->st.timeout.inc();
  t.op = "TIMEOUT";
  return MSG_NO_MSG_FOUND;
}

int wait_failed(Queue* q, PIB* pib, CS_RC crc) {
  ts_loginterr(pib, 1, "TSMsgGet multiwait error %d", static_cast<int>(crc));
  q->st.get_errors.inc();
  return MSG_ERROR;
}

// A queued message the get may take.
struct Found {
  Slot* slot = nullptr;
  Slot* prev = nullptr;
  int list = 0;
};

// Searches the messages taken over: high, medium, low; oldest first in
// each. Owner only.
Found find_queued(const Queue* q, const GetArgs& a) noexcept {
  for (int li = 0; li < 3; ++li) {
    Slot* prev = nullptr;
    for (Slot* s = q->mine[li].head; s != nullptr; prev = s, s = s->next)
      if (!a.filter || s->sender == a.from) return {s, prev, li};
  }
  return {};
}

// Takes over the messages the puts queued, after those taken over before.
// Caller holds the lock.
void take_over(Queue* q) noexcept {
  if (q->pending.load(std::memory_order_relaxed) == 0) return;
  for (int li = 0; li < 3; ++li) {
    List& from = q->list[li];
    if (from.head == nullptr) continue;
    List& to = q->mine[li];
    if (to.tail != nullptr)
      to.tail->next = from.head;
    else
      to.head = from.head;
    to.tail = from.tail;
    from = {};
  }
  q->pending.store(0, std::memory_order_relaxed);
}

// Whether the get must take over queued messages first: it has none of its
// own to take, or they may come after one queued (of a higher priority, or
// from the sender it filters for). Owner only.
bool must_take_over(const Queue* q, const GetArgs& a) noexcept {
  const uint32_t p = q->pending.load(std::memory_order_acquire);
  if (p == 0) return false;
  if (a.filter) return true;
  for (int li = 0; li < 3; ++li)
    if (q->mine[li].head != nullptr) return (p & ((1u << li) - 1)) != 0;
  return true;
}

// Takes a message taken over: copies it out (giving its pool block back) or
// lends it out, and gives its slot back. Owner only.
int take_queued(Queue* q, PIB* pib, const GetArgs& a, const Found& f, GetTrace& t) {
  Slot* s = f.slot;
  // Fetch the slot the next get will most likely take, without waiting
  // for it: a put may be writing it.
  if (Slot* n = s->next) __builtin_prefetch(n);
  pib_set_msg_id(pib, s->msgid);
  if (a.sender) *a.sender = s->sender;
  int rc = MSG_OK;
  uint32_t len = s->length;
  bool with_block = false;  // the slot takes the message's pool block back
  if (a.locate) {
    if (a.length) *a.length = static_cast<uint16_t>(len);
    q->st.get_locate.inc();
    *a.address = s->data;
    if (s->type == kBlockOwn) {
      t.op = "MSG EX LOC";
    } else {
      if (a.handle) *a.handle = s->block;
      t.op = "MSG EX LQ";
    }
    t.data = *a.address;
  } else {
    t.op = "MSG EX MOV";
    if (len > a.size) {
      rc = MSG_TRUNCATE;
      len = a.size;
      q->st.truncate.inc();
    } else {
      q->st.get_move.inc();
    }
    if (a.length) *a.length = static_cast<uint16_t>(len);
    if (len != 0) std::memcpy(a.buffer, s->data, len);
    with_block = s->type != kBlockOwn && checked_block(pib, static_cast<Block*>(s->block),
                                                       "TSMsgGet invalid data block type %d");
    t.data = a.buffer;
  }
  t.sender = s->sender;
  t.len = len;
  List& l = q->mine[f.list];
  if (f.prev)
    f.prev->next = s->next;
  else
    l.head = s->next;
  if (l.tail == s) l.tail = f.prev;
  give_back_slot(q, s, with_block);
  return rc;
}

// A message often follows within moments (a reply, a stream): an empty get
// watches the queue briefly, so that it is queued and taken without the
// hand-over of a registered wait. Not while filtering: then a full queue
// must still deliver straight to the receiver. A queue whose watches keep
// coming to nothing stops watching, but for a try now and then. Caller
// holds the lock.
bool worth_watching(Queue* q, const GetArgs& a) noexcept {
  return !a.filter && a.count == 0 && a.timeout != 0 && has_free_slot(q) &&
         (q->poll_credit > 0 || (++q->poll_probe & (kPollProbe - 1)) == 0);
}

// Watches the empty queue with the lock released: spins a moment where a
// sender can run meanwhile, then lets a sender on this processor run.
void watch(Queue* q, QueueHold& hold) noexcept {
  hold.unlock();
  int i = vsbase::spinning_helps() ? 0 : kPollSpin;
  while (i < kPollSpin && q->pending.load(std::memory_order_acquire) == 0) {
    vsbase::futex::cpu_relax();
    ++i;
  }
  if (i == kPollSpin) {
    // Nothing yet: a sender sharing this processor may run first.
    sched_yield();
    if (q->pending.load(std::memory_order_acquire) != 0) i = 0;
  }
  q->poll_credit = i < kPollSpin ? kPollCredit : q->poll_credit > 0 ? q->poll_credit - 1 : 0;
  hold.lock();
}

// Registers the receiver's wait, so that a put hands its message over.
// Caller holds the lock.
CS_RC register_wait(Queue* q, const GetArgs& a) {
  if (a.locate) {
    q->target = a.address;
    q->size = MSG_MAX_LENGTH;
  } else {
    q->target = a.buffer;
    q->size = a.size;
  }
  q->result.store(kNotDelivered, std::memory_order_relaxed);
  q->source = a.filter ? a.from : 0;
  q->block = nullptr;
  const bool sys = a.count > 0;
  if (sys && q->sys_event == nullptr) {
    // The queue's event for waits together with other handles.
    CS_RC crc = cs_eventsem_create(&q->sys_event, "VS_GETWAITSEM", q->instance, CS_EVENT_RESET);
    if (crc != CS_RC_OK) {
      q->sys_event = nullptr;
      return crc;
    }
  }
  q->wait_sys = sys;
  if (sys)
    cs_eventsem_reset(q->sys_event);
  else
    q->event.begin_wait();
  q->wait_state.store(
      a.locate ? (a.filter ? kLocFrom : kLocAny) : (a.filter ? kMoveFrom : kMoveAny),
      std::memory_order_relaxed);
  settle(q);
  return CS_RC_OK;
}

// Takes the message handed over to the wait. Caller holds the lock or saw
// the event posted.
int take_delivery(Queue* q, PIB* pib, const GetArgs& a, GetTrace& t) {
  t.op = "MSG WAIT";
  t.len = q->size;
  t.sender = q->source;
  pib_set_msg_id(pib, q->msgid);
  if (a.length) *a.length = static_cast<uint16_t>(t.len);
  if (a.sender) *a.sender = t.sender;
  if (a.handle) *a.handle = q->block;
  t.data = a.locate ? *a.address : a.buffer;
  q->st.wait_recd.inc();
  return q->result.load(std::memory_order_relaxed);
}

bool handed_over(const Queue* q) noexcept {
  return q->result.load(std::memory_order_relaxed) != kNotDelivered;
}

// Ends a registered wait. Caller holds the lock.
void end_wait(Queue* q) noexcept {
  q->wait_state.store(kIdle, std::memory_order_relaxed);
  settle(q);
}

// After a wait that no signal ended: takes the message handed over, if
// any. Caller holds the lock.
int take_or_time_out(Queue* q, PIB* pib, const GetArgs& a, GetTrace& t) {
  const int rc = handed_over(q) ? take_delivery(q, pib, a, t) : timed_out(q, t);
  end_wait(q);
  return rc;
}

// After a wait that a signal or an error ended: a message handed over
// meanwhile is queued again ahead of the rest. Returns whether there was
// one. Caller holds the lock.
bool put_back(Queue* q, PIB* pib, const GetArgs& a) {
  const bool delivered = handed_over(q);
  if (delivered) requeue(q, pib, a);
  end_wait(q);
  return delivered;
}

// A wait on the queue alone.
int wait_alone(Queue* q, PIB* pib, const GetArgs& a, GetTrace& t) {
  // Posted: the put completed everything before it posted.
  if (q->event.wait(vsbase::Deadline::after_ms(a.timeout)) == 0) return take_delivery(q, pib, a, t);
  QueueHold hold(q->lock);
  return take_or_time_out(q, pib, a, t);
}

// A wait on the queue and the caller's handles.
int wait_with_signals(Queue* q, PIB* pib, const GetArgs& a, GetTrace& t) {
  CS_HANDLE h[1 + MSG_MAX_SIGNALS];
  h[0] = q->sys_event;
  for (int32_t i = 0; i < a.count; ++i) h[i + 1] = a.signals[i];
  int32_t idx = -1;
  const CS_RC crc = cs_sem_multiwait(static_cast<uint32_t>(a.count + 1), h, &idx, a.timeout);
  if (crc == CS_RC_OK && idx > 0) {
    if (a.index) *a.index = idx - 1;
    q->st.signal.inc();
    QueueHold hold(q->lock);
    t.op = put_back(q, pib, a) ? "SIG RE-Q" : "SIG WAIT";
    return MSG_GET_SIGNAL;
  }
  if (crc == CS_RC_OK) {
    if (a.index) *a.index = -1;
  } else if (crc != CS_RC_TIMEOUT) {
    const int rc = wait_failed(q, pib, crc);
    QueueHold hold(q->lock);
    put_back(q, pib, a);
    return rc;
  }
  QueueHold hold(q->lock);
  return take_or_time_out(q, pib, a, t);
}

// Nothing queued for the get: a wait for a message to be handed over,
// unless there is no time to wait. Caller holds the lock.
int await_delivery(Queue* q, PIB* pib, const GetArgs& a, GetTrace& t, QueueHold& hold) {
  if (a.timeout == 0 && a.count == 0) return timed_out(q, t);
  const CS_RC crc = register_wait(q, a);
  hold.unlock();
  if (crc != CS_RC_OK) return wait_failed(q, pib, crc);
  return a.count > 0 ? wait_with_signals(q, pib, a, t) : wait_alone(q, pib, a, t);
}

// The get's steps: a message taken over before, one queued, one that
// arrives while the queue is watched, or a wait for one to be handed over.
// The lock is taken only to take messages over or to wait.
int receive(Queue* q, PIB* pib, const GetArgs& a, GetTrace& t) noexcept {
  Found f;
  if (!must_take_over(q, a)) f = find_queued(q, a);
  if (f.slot == nullptr) {
    QueueHold hold(q->lock);
    take_over(q);
    f = find_queued(q, a);
    if (f.slot == nullptr && worth_watching(q, a)) {
      watch(q, hold);
      take_over(q);
      f = find_queued(q, a);
    }
    if (f.slot == nullptr) return await_delivery(q, pib, a, t, hold);
  }
  return take_queued(q, pib, a, f, t);
}

// Nothing a put or get calls throws; noexcept also spares the queue hold an
// unwinding path.
int get(PIB* pib, const GetArgs& a) noexcept {
  Queue* q = own_queue(pib);
  const bool tr = trace7(pib);
  if (q == nullptr) {
    ts_loginterr(pib, 1, "TSMsgGet by %d:%d without a queue", pib->sComp, pib->sInst);
    return MSG_INST;
  }
  q->st.get_tries.inc();
  if (tr) trace_get_entry(pib, a);
  if (a.handle) *a.handle = nullptr;
  GetTrace t;
  if ((!a.locate && a.buffer == nullptr && a.size != 0) || (a.locate && a.address == nullptr) ||
      a.count < 0 || a.count > MSG_MAX_SIGNALS || (a.count > 0 && a.signals == nullptr)) {
    ts_loginterr(pib, 1, "TSMsgGet by %d:%d with invalid arguments", pib->sComp, pib->sInst);
    if (tr) trace_get_exit(pib, MSG_NULL_PTR, t, a.locate);
    return MSG_NULL_PTR;
  }
  q->taking.store(true, std::memory_order_relaxed);
  const int rc = receive(q, pib, a, t);
  q->taking.store(false, std::memory_order_relaxed);
  if (tr) trace_get_exit(pib, rc, t, a.locate);
  return rc;
}

// ---- tables ------------------------------------------------------------------

Queue* make_queue(PIB* pib, uint32_t nslots) {
  const uint32_t inst = g_sem_instance.fetch_add(1, std::memory_order_relaxed);
  // Queue records are cache-line aligned; the host allocator is not.
  void* mem = ts_calloc(pib, sizeof(Queue) + alignof(Queue));
  if (mem == nullptr) return nullptr;
  const uintptr_t at =
      (reinterpret_cast<uintptr_t>(mem) + alignof(Queue) - 1) & ~(uintptr_t{alignof(Queue)} - 1);
  Queue* q = new (reinterpret_cast<void*>(at)) Queue;
  q->instance = inst;
  q->closed.store(true, std::memory_order_relaxed);
  Slot* last = nullptr;
  for (uint32_t i = 0; i < nslots; ++i) {
    Slot* s = static_cast<Slot*>(ts_calloc(pib, sizeof(Slot)));
    if (s == nullptr) return q;  // keep the slots made so far
    if (last != nullptr)
      last->next = s;
    else
      q->free_slots = s;
    last = s;
    ++q->slots;
    q->closed.store(false, std::memory_order_relaxed);
  }
  int made = 0;
  for (; made < 6; ++made) {
    Block* b = static_cast<Block*>(ts_malloc(pib, sizeof(Block)));
    if (b == nullptr) break;
    b->data = ts_malloc(pib, kBlockSize[1]);
    if (b->data == nullptr) {
      ts_free(pib, b);
      break;
    }
    b->type = 1;
    b->next = q->free_blocks[1];
    q->free_blocks[1] = b;
  }
  q->st.small_add.set(made);
  return q;
}

// Builds the table of one component; false when memory is short.
bool make_table(PIB* pib, int comp, int32_t count, uint32_t (*slots)(int comp, int32_t inst)) {
  auto* t = static_cast<QueueTable*>(
      ts_calloc(pib, offsetof(QueueTable, q) + sizeof(Queue*) * (count > 0 ? count : 1)));
  if (t == nullptr) return false;
  t->count = count;
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    t->q[i] = make_queue(pib, slots(comp, i));
    ok = t->q[i] != nullptr;
  }
  // The table stays, with the queues made so far.
  g_tables[comp].store(t, std::memory_order_release);
  return ok;
}

int32_t queue_count(int comp) {
  if (comp == COMP_TRD || comp == COMP_SS) return 1;
  return static_cast<int32_t>(ausCompInstances[comp]) + 8;
}

uint32_t slot_count(int comp, int32_t inst) {
  if (comp == COMP_SESSIONS || comp == COMP_CS || comp == COMP_TRD) return 8;
  if (comp == COMP_SS) return static_cast<uint32_t>(ausCompInstances[0]) * 8u;
  if (inst < static_cast<int32_t>(ausCompInstances[comp])) return comp == COMP_TDD ? 16 : 8;
  return usNumSessions;
}

}  // namespace
}  // namespace phmsgs

using namespace phmsgs;

extern "C" {

int TSMsgPut(uint32_t dest, PIB* pib, int16_t priority, uint16_t length, const void* data) {
  return put(dest, pib, priority, length, data, false);
}

int TSMsgPutLoc(uint32_t dest, PIB* pib, int16_t priority, uint16_t length, void* data, void*) {
  return put(dest, pib, priority, length, data, true);
}

int16_t TSMsgPutLocWait(void) { return 0; }

int TSMsgGet(PIB* pib, void* buffer, uint16_t size, int32_t timeout, uint32_t* sender,
             uint16_t* length) {
  return get(pib, moved(buffer, size, timeout, sender, length));
}

int TSMsgGetFrom(PIB* pib, uint32_t from, void* buffer, uint16_t size, int32_t timeout,
                 uint16_t* length) {
  GetArgs a = moved(buffer, size, timeout, nullptr, length);
  a.filter = true;
  a.from = from;
  return get(pib, a);
}

int TSMsgGetWithSignal(PIB* pib, void* buffer, uint16_t size, int32_t timeout, uint32_t* sender,
                       uint16_t* length, int32_t count, CS_HANDLE* signals, int32_t* index) {
  return get(pib,
             with_signals(moved(buffer, size, timeout, sender, length), count, signals, index));
}

int TSMsgGetLoc(PIB* pib, int32_t timeout, void** address, uint16_t* length, uint32_t* sender,
                void** handle) {
  return get(pib, located(timeout, address, length, sender, handle));
}

int TSMsgGetLocWithSignal(PIB* pib, int32_t timeout, void** address, uint16_t* length,
                          uint32_t* sender, void** handle, int32_t count, CS_HANDLE* signals,
                          int32_t* index) {
  return get(
      pib, with_signals(located(timeout, address, length, sender, handle), count, signals, index));
}

int16_t TSMsgGetLocDisp(PIB* pib, void** handle) {
  if (trace7(pib)) {
    Line l;
    l.s("MsgGetLocDisp a=").ptr(handle);
    if (handle != nullptr && *handle != nullptr) l.s(" h=").ptr(*handle);
    ts_comp_tr(pib, TRT_MSG, 0, l.str(), 0);
  }
  if (handle == nullptr || *handle == nullptr) return 0;
  Queue* q = own_queue(pib);
  if (q == nullptr) {
    ts_loginterr(pib, 1, "TSMsgGetLocDisp by %d:%d without a queue", pib->sComp, pib->sInst);
    return 0;
  }
  give_back_block(q, pib, static_cast<Block*>(*handle), "TSMsgGetLocDisp invalid data blk type %d");
  return 0;
}

void TSMsgShutdown(void) { g_stop.store(true, std::memory_order_relaxed); }

uint16_t TSMsgInitBSS(PIB* pib) {
  char lang[4] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 2);
  g_lang.store(lang[0] != 0 ? lang[0] : 'E', std::memory_order_relaxed);
  for (auto& t : g_tables) t.store(nullptr, std::memory_order_relaxed);
  for (int comp = COMP_SESSIONS; comp <= COMP_SS; ++comp) {
    if (!make_table(pib, comp, queue_count(comp), slot_count)) return MSG_GET_STORAGE;
  }
  return MSG_OK;
}

uint16_t TSMsgInitDSS(PIB* pib) {
  ts_comp_tr(pib, TRT_ENTRY, 0, "TSMsgInitDSS", 0);
  uint16_t rc = MSG_OK;
  for (int comp = COMP_IV; comp < TS_NUM_COMPS; ++comp) {
    if (!make_table(pib, comp, queue_count(comp), slot_count)) {
      rc = MSG_GET_STORAGE;
      break;
    }
  }
  ts_comp_tr(pib, TRT_ENTRY, 1, "TSMsgInitDSS", rc);
  return rc;
}

}  // extern "C"
