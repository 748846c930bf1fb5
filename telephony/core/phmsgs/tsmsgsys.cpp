// Operator messages of the Telephony Server and the message-system dump.
#include <cstring>
#include <thread>

#include "msgcat.h"
#include "nmlog.h"
#include "phglobal.h"
#include "queue.h"

namespace phmsgs {
extern std::atomic<char> g_lang;
}

using namespace phmsgs;

namespace {

int count_chain(const Slot* s, int limit) {
  int n = 0;
  for (; s != nullptr && n < limit; s = s->next) ++n;
  return n;
}

// Blocks of `type` in a chain of blocks.
int count_blocks(const Block* b, int type, int limit) {
  int n = 0;
  for (int k = 0; b != nullptr && k < limit; b = b->next, ++k) n += b->type == type;
  return n;
}

// Blocks of `type` that slots given back carry.
int count_carried(const Slot* s, int type, int limit) {
  int n = 0;
  for (int k = 0; s != nullptr && k < limit; s = s->next, ++k) n += s->type == type;
  return n;
}

// What the dump shows of a queue: its free slots and blocks, wherever they
// wait (free lists or given back by the receiver),
// and its messages, queued or taken over by the receiver.
struct Shown {
  int free = 0;
  int msgs[3] = {};
  int blocks[4] = {};
  const Slot* first_free = nullptr;
  const Slot* first[3] = {};
};

Shown show(const Queue& q, int lim) {
  constexpr int kBlockLimit = 1 << 20;
  Shown v;
  const Slot* fs = q.free_slots;
  const Slot* rs = q.returned_slots.peek();
  v.free = count_chain(fs, lim) + count_chain(rs, lim);
  v.first_free = fs != nullptr ? fs : rs;
  for (int i = 0; i < 3; ++i) {
    v.msgs[i] = count_chain(q.mine[i].head, lim) + count_chain(q.list[i].head, lim);
    v.first[i] = q.mine[i].head != nullptr ? q.mine[i].head : q.list[i].head;
  }
  for (int t = 1; t <= 3; ++t)
    v.blocks[t] = count_blocks(q.free_blocks[t], t, kBlockLimit) +
                  count_blocks(q.returned_blocks.peek(), t, kBlockLimit) +
                  count_carried(rs, t, lim);
  return v;
}

const char* state_text(int32_t ws) {
  switch (ws) {
    case kIdle:
      return "----";
    case kMoveAny:
      return "MOV*";
    case kMoveFrom:
      return "MOVs";
    case kLocAny:
      return "LOC*";
    case kLocFrom:
      return "LOCs";
    default:
      return "INV ";
  }
}

template <typename F>
void each_queue(F f) {
  for (int c = 0; c < TS_NUM_COMPS; ++c) {
    QueueTable* t = g_tables[c].load(std::memory_order_acquire);
    if (t == nullptr) continue;
    for (int32_t i = 0; i < t->count; ++i) {
      Queue* q = t->q[i];
      if (q == nullptr) continue;
      // Locks are held for moments; a queue whose lock stays held
      // (a stuck owner) is read as it stands.
      bool locked = q->lock.try_lock();
      for (int k = 0; !locked && k < 1000; ++k) {
        std::this_thread::yield();
        locked = q->lock.try_lock();
      }
      f(c, i, *q);
      if (locked) q->lock.unlock();
    }
  }
}

}  // namespace

extern "C" {

int TSMsgSystem(int16_t msgno, PIB*, int16_t kind, const char* text, const void* value) {
  if (kind != TSMSG_KIND_2 && kind != TSMSG_KIND_8 && kind != TSMSG_KIND_16) return MSG_SEVERITY;
  const char lang[2] = {g_lang.load(std::memory_order_relaxed), 0};
  const bool prefix = bShowMsgPrefix != 0;
  if (msgno > 0) {
    int32_t rc = rur_com_msg(1, msgno, MSG_TO_HANDLE + (prefix ? MSG_PREFIX : 0), nullptr, text,
                             value, lang);
    char buf[172] = {};
    rur_com_msg(0, msgno, MSG_TO_BUFFER + (prefix ? MSG_PREFIX : 0), buf, text, value, lang);
    rur_msg_file(buf, static_cast<int32_t>(std::strlen(buf)));
    return rc > 0 ? MSG_OK : rc;
  }
  const char* t = text != nullptr ? text : "";
  rur_msg_file(t, static_cast<int32_t>(std::strlen(t)));
  // Type 10 takes the caller's text from the buffer argument.
  int32_t rc = rur_com_msg(1, 0, MSG_OWN_TO_HANDLE, const_cast<char*>(t), nullptr, nullptr, lang);
  return rc > 0 ? MSG_OK : rc;
}

int TSMsgDump(FILE* f) {
  if (f == nullptr) return -1;
  int rc = std::fprintf(f, "\nMessage System Dump - base pointer %p\n",
                        static_cast<void*>(g_tables[0].load(std::memory_order_acquire)));
  for (int c = 0; c < TS_NUM_COMPS; ++c) {
    QueueTable* t = g_tables[c].load(std::memory_order_acquire);
    rc = std::fprintf(f, "Component %d - %d instances\n", c, t != nullptr ? t->count : 0);
  }
  rc = std::fprintf(f, "\nMessage Queue Status -\n");
  rc = std::fprintf(f,
                    "\n  INST STAT SOURCE RES FREE P1M P2M P3M SMF MDF LGF   Q ADDR 1ST FREE   P1 "
                    "MSG   P2 MSG   P3 MSG\n");
  each_queue([&](int c, int32_t i, const Queue& q) {
    // Walks bounded by what the queue can hold: the lists are read
    // while their owners may change them.
    const Shown v = show(q, static_cast<int>(q.slots) + kMaxSlotAdd + 1);
    rc = std::fprintf(f, "%2d:%03d %s %2d:%03d %3d %4d %3d %3d %3d %3d %3d %3d %p %p %p %p %p\n", c,
                      static_cast<int>(i), state_text(q.wait_state.load(std::memory_order_relaxed)),
                      MSG_ADDR_COMP(q.source), MSG_ADDR_INST(q.source),
                      static_cast<int>(q.result.load(std::memory_order_relaxed)), v.free, v.msgs[0],
                      v.msgs[1], v.msgs[2], v.blocks[1], v.blocks[2], v.blocks[3],
                      static_cast<const void*>(&q), static_cast<const void*>(v.first_free),
                      static_cast<const void*>(v.first[0]), static_cast<const void*>(v.first[1]),
                      static_cast<const void*>(v.first[2]));
  });
  rc = std::fprintf(f, "\nMessage Queue Statistics for Send Message -\n");
  rc = std::fprintf(f,
                    "  INST       SENT  PUT-TRUNC   PUT-MOVE PUT-LOCATE PUT-QUEUED  PMOV-GETL "
                    "PUT-O'FLOW  PUT-ERROR\n");
  each_queue([&](int c, int32_t i, const Queue& q) {
    const Stats& s = q.st;
    rc = std::fprintf(f, "%2d:%03d %10d %10d %10d %10d %10d %10d %10d %10d\n", c,
                      static_cast<int>(i), s.sent.get(), s.put_trunc.get(), s.put_move.get(),
                      s.put_locate.get(), s.put_queued.get(), s.pmov_getl.get(), s.put_oflow.get(),
                      s.put_error.get());
  });
  rc = std::fprintf(f, "\nMessage Queue Statistics for Receive Message -\n");
  rc = std::fprintf(
      f,
      "  INST  GET-TRIES GET-LOCATE   GET-MOVE   TRUNCATE  WAIT-RECD    TIMEOUT   REQUEUED     "
      "SIGNAL  QUEUE-FULL SMALL-ADD    MED-ADD  LARGE-ADD SLOT-ADD\n");
  each_queue([&](int c, int32_t i, const Queue& q) {
    const Stats& s = q.st;
    rc = std::fprintf(f,
                      "%2d:%03d %10d %10d %10d %10d %10d %10d %10d %10d %10d %10d %10d %10d %8d\n",
                      c, static_cast<int>(i), s.get_tries.get(), s.get_locate.get(),
                      s.get_move.get(), s.truncate.get(), s.wait_recd.get(), s.timeout.get(),
                      s.requeued.get(), s.signal.get(), s.queue_full.get(), s.small_add.get(),
                      s.med_add.get(), s.large_add.get(), s.slot_add.get());
  });
  rc = std::fprintf(f, "\nEnd of message system dump.\n\n");
  return rc;
}

}  // extern "C"
