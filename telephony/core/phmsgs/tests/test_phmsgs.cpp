// Message system: puts and gets between instance threads of one host.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>

#include "tshost.h"

namespace phmsgs_test {

using namespace tshost;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kSessions = 2;
constexpr uint16_t kLines = 3;

uint32_t addr(int comp, int inst) { return MSG_ADDR(comp, inst); }

class MsgSys : public ::testing::Test {
 protected:
  void SetUp() override { host = start(kSessions, kLines); }
  PIB* host = nullptr;
};

// ---- addressing and limits ---------------------------------------------------

TEST_F(MsgSys, QueueCountsFollowTheConfiguredInstances) {
  PIB* me = pib(COMP_CS, 0);
  const char m[] = "x";
  struct Case {
    int comp, inst, rc;
  } cases[] = {
      {COMP_SESSIONS, kSessions + 1 + 7, MSG_OK},
      {COMP_SESSIONS, kSessions + 1 + 8, MSG_INST},
      {COMP_CS, kSessions + 7, MSG_OK},
      {COMP_CS, kSessions + 8, MSG_INST},
      {COMP_TRD, 0, MSG_OK},
      {COMP_TRD, 1, MSG_INST},
      {COMP_SS, 0, MSG_OK},
      {COMP_SS, 1, MSG_INST},
      {COMP_NIF, kLines + 7, MSG_OK},
      {COMP_NIF, kLines + 8, MSG_INST},
      {COMP_STO, kLines + 7, MSG_OK},
      {COMP_STO, kLines + 8, MSG_INST},
      {COMP_NIF, -1, MSG_INST},
      {17, 0, MSG_COMP},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TSMsgPut(addr(c.comp, c.inst), me, MSG_PRIORITY_MED, 1, m), c.rc)
        << c.comp << ":" << c.inst;
  }
  EXPECT_TRUE(logged("TSMsgPut from 1:0 to invalid instance 5:11"));
  EXPECT_TRUE(logged("TSMsgPut from 1:0 to invalid instance 5:-1"));
  // Every refused put is a PUT-ERROR of the sender.
  EXPECT_EQ(stats(COMP_CS, 0, false)[PUT_ERROR], 8);
  EXPECT_EQ(stats(COMP_CS, 0, false)[SENT], 14);

  // Slot counts: 8, 16 for TDD, the sessions count for the further queues,
  // sessions x 8 for SS.
  EXPECT_EQ(status(COMP_NIF, 0)[4], "8");
  EXPECT_EQ(status(COMP_TDD, 0)[4], "16");
  EXPECT_EQ(status(COMP_TDD, kLines)[4], std::to_string(kSessions));
  EXPECT_EQ(status(COMP_SS, 0)[4], std::to_string((kSessions + 1) * 8 - 1));  // one queued above
  EXPECT_EQ(status(COMP_CS, kSessions + 7)[4], "7");
}

TEST_F(MsgSys, LengthLimitsAndBlockClasses) {
  PIB* a = pib(COMP_VP, 0);
  PIB* b = pib(COMP_VP, 1);
  std::vector<char> big(32769, 'q');
  EXPECT_EQ(TSMsgPut(addr(COMP_VP, 1), a, 50, 32769, big.data()), MSG_TOO_LONG);
  EXPECT_TRUE(logged("TSMsgPut from 6:0 invalid length 32769"));
  for (uint16_t len : {512, 513, 4097, 32768})
    EXPECT_EQ(TSMsgPut(addr(COMP_VP, 1), a, 50, len, big.data()), 0);
  // 512 takes a pooled small block; 513 a new medium, 4097 and 32768 new large.
  auto w = status(COMP_VP, 1);
  EXPECT_EQ(w[8], "5");
  auto r = stats(COMP_VP, 1, true);
  EXPECT_EQ(r[SMALL_ADD], 6);
  EXPECT_EQ(r[MED_ADD], 1);
  EXPECT_EQ(r[LARGE_ADD], 2);
  std::vector<char> buf(32768);
  for (uint16_t len : {512, 513, 4097, 32768}) {
    uint16_t got = 0;
    uint32_t from = 0;
    ASSERT_EQ(TSMsgGet(b, buf.data(), 32768, 0, &from, &got), 0);
    EXPECT_EQ(got, len);
    EXPECT_EQ(from, addr(COMP_VP, 0));
  }
  // The blocks went back to the receiving queue's pools and are reused.
  w = status(COMP_VP, 1);
  EXPECT_EQ(w[8], "6");
  EXPECT_EQ(w[9], "1");
  EXPECT_EQ(w[10], "2");
  EXPECT_EQ(TSMsgPut(addr(COMP_VP, 1), a, 50, 4097, big.data()), 0);
  EXPECT_EQ(stats(COMP_VP, 1, true)[LARGE_ADD], 2);
}

TEST_F(MsgSys, ZeroLengthMessages) {
  PIB* a = pib(COMP_NIF, 0);
  PIB* b = pib(COMP_NIF, 1);
  EXPECT_EQ(TSMsgPut(addr(COMP_NIF, 1), a, 50, 0, nullptr), 0);
  char buf[4];
  uint16_t len = 99;
  uint32_t from = 0;
  EXPECT_EQ(TSMsgGet(b, buf, sizeof buf, 0, &from, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(from, addr(COMP_NIF, 0));

  // Directly delivered to a waiting receiver as well.
  auto got = std::async(std::launch::async, [&] {
    uint16_t l = 99;
    int rc = TSMsgGet(b, buf, sizeof buf, -1, nullptr, &l);
    return std::make_pair(rc, l);
  });
  ASSERT_TRUE(await_state(COMP_NIF, 1, "MOV*"));
  EXPECT_EQ(TSMsgPut(addr(COMP_NIF, 1), a, 50, 0, buf), 0);
  EXPECT_EQ(got.get(), std::make_pair(0, static_cast<uint16_t>(0)));
  EXPECT_EQ(stats(COMP_NIF, 0, false)[PUT_MOVE], 1);
}

// ---- order ---------------------------------------------------------------------

// Steps of a put of (priority, id) or a get (priority 0) expecting id (0:
// nothing queued). A message queued after the receiver took earlier ones
// still comes first when its priority is higher, and never overtakes one of
// its own priority.
TEST_F(MsgSys, PriorityOrderAndFifoWithinPriority) {
  PIB* a = pib(COMP_IV, 0);
  PIB* b = pib(COMP_IV, 1);
  struct Step {
    int16_t prio;
    uint32_t id;
  };
  const std::vector<Step> cases[] = {
      // All put, then all taken.
      {{10, 1},
       {10, 2},
       {50, 3},
       {20, 4},
       {100, 5},
       {50, 6},
       {100, 7},
       {0, 5},
       {0, 7},
       {0, 3},
       {0, 4},
       {0, 6},
       {0, 1},
       {0, 2},
       {0, 0}},
      // Puts and gets interleaved.
      {{10, 1}, {10, 2}, {0, 1}, {50, 3},  {0, 3},  {100, 4}, {10, 5}, {0, 4},
       {50, 6}, {50, 7}, {0, 6}, {100, 8}, {0, 8},  {0, 7},   {20, 9}, {0, 9},
       {0, 2},  {0, 5},  {0, 0}, {50, 10}, {0, 10}, {0, 0}},
  };
  for (const auto& steps : cases) {
    for (size_t n = 0; n < steps.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "case " << &steps - cases << " step " << n);
      const Step& s = steps[n];
      if (s.prio != 0) {
        a->ulMsgId = s.id;
        ASSERT_EQ(TSMsgPut(addr(COMP_IV, 1), a, s.prio, 4, &s.id), 0);
        continue;
      }
      uint32_t v = 0;
      uint16_t len = 0;
      ASSERT_EQ(TSMsgGet(b, &v, sizeof v, 0, nullptr, &len), s.id != 0 ? 0 : MSG_NO_MSG_FOUND);
      EXPECT_EQ(v, s.id);
      if (s.id == 0) continue;
      const uint32_t id = b->ulMsgId;
      EXPECT_EQ(id, v);  // the get copies the message id into the receiver's PIB
    }
  }
}

// A full queue takes a put again as soon as a get has freed a slot, and
// every slot and pool block is back once the queue is empty: later rounds
// allocate nothing (the first takes two small blocks beyond the pool's six).
TEST_F(MsgSys, SlotsAndBlocksComeBackToAFullQueue) {
  PIB* r = pib(COMP_NIF, 1);
  PIB* s = pib(COMP_VP, 2);
  std::vector<char> big(5000, 'b');
  uint32_t v = 0;
  uint16_t len = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(TSMsgPut(pib_address(r), s, 50, 4, &i), 0);
    EXPECT_EQ(TSMsgPut(pib_address(r), s, 50, 4, &v), MSG_QUE_OVERFLOW);
    ASSERT_EQ(TSMsgGet(r, &v, sizeof v, 0, nullptr, &len), 0);
    EXPECT_EQ(status(COMP_NIF, 1)[4], "1");
    ASSERT_EQ(TSMsgPut(pib_address(r), s, 50, 5000, big.data()), 0);
    EXPECT_EQ(TSMsgPut(pib_address(r), s, 50, 4, &v), MSG_QUE_OVERFLOW);
    std::vector<char> buf(5000);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(TSMsgGet(r, buf.data(), 5000, 0, nullptr, &len), 0);
    EXPECT_EQ(len, 5000);
    EXPECT_EQ(TSMsgGet(r, buf.data(), 5000, 0, nullptr, &len), MSG_NO_MSG_FOUND);
    const auto w = status(COMP_NIF, 1);
    EXPECT_EQ(w[4], "8");
    EXPECT_EQ(w[8], "8");
    EXPECT_EQ(w[10], "1");
  }
  const auto st = stats(COMP_NIF, 1, true);
  EXPECT_EQ(st[SMALL_ADD], 8);
  EXPECT_EQ(st[LARGE_ADD], 1);
}

TEST_F(MsgSys, GetFromTakesOnlyTheNamedSender) {
  PIB* r = pib(COMP_CS, 1);
  PIB* x = pib(COMP_NIF, 2);
  PIB* y = pib(COMP_VP, 2);
  auto put = [&](PIB* p, int16_t prio, uint32_t v) {
    ASSERT_EQ(TSMsgPut(pib_address(r), p, prio, 4, &v), 0);
  };
  put(y, 50, 1);
  put(x, 10, 2);
  put(y, 100, 3);
  put(x, 50, 4);
  put(x, 50, 5);
  uint32_t v = 0;
  uint16_t len = 0;
  // Oldest message of x at the highest priority present.
  ASSERT_EQ(TSMsgGetFrom(r, pib_address(x), &v, 4, 0, &len), 0);
  EXPECT_EQ(v, 4u);
  ASSERT_EQ(TSMsgGetFrom(r, pib_address(x), &v, 4, 0, &len), 0);
  EXPECT_EQ(v, 5u);
  // Others stay queued in their order.
  uint32_t from = 0;
  std::vector<uint32_t> rest;
  while (TSMsgGet(r, &v, 4, 0, &from, &len) == 0) rest.push_back(v);
  EXPECT_EQ(rest, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(TSMsgGetFrom(r, pib_address(x), &v, 4, 0, &len), MSG_NO_MSG_FOUND);
}

// ---- truncation, time-outs, overflow ------------------------------------------

TEST_F(MsgSys, TruncationQueuedAndDirect) {
  PIB* a = pib(COMP_EC, 0);
  PIB* b = pib(COMP_EC, 1);
  const char msg[] = "0123456789";
  ASSERT_EQ(TSMsgPut(pib_address(b), a, 50, 10, msg), 0);
  char buf[16] = {};
  uint16_t len = 0;
  EXPECT_EQ(TSMsgGet(b, buf, 4, 0, nullptr, &len), MSG_TRUNCATE);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::string(buf), "0123");

  std::memset(buf, 0, sizeof buf);
  auto got = std::async(std::launch::async, [&] {
    uint16_t l = 0;
    int rc = TSMsgGet(b, buf, 6, -1, nullptr, &l);
    return std::make_pair(rc, l);
  });
  ASSERT_TRUE(await_state(COMP_EC, 1, "MOV*"));
  auto w = status(COMP_EC, 1);
  EXPECT_EQ(w[3], "950");
  // The sender gets 0; the receiver 911 and exactly its buffer's size.
  EXPECT_EQ(TSMsgPut(pib_address(b), a, 50, 10, msg), 0);
  EXPECT_EQ(got.get(), std::make_pair(MSG_TRUNCATE, static_cast<uint16_t>(6)));
  EXPECT_EQ(std::string(buf), "012345");
  EXPECT_EQ(stats(COMP_EC, 0, false)[PUT_TRUNC], 1);
  EXPECT_EQ(stats(COMP_EC, 1, true)[TRUNCATE], 1);
  EXPECT_EQ(stats(COMP_EC, 1, true)[WAIT_RECD], 1);
}

TEST_F(MsgSys, TimeOuts) {
  PIB* b = pib(COMP_TTS, 0);
  char buf[8];
  uint16_t len = 77;
  uint32_t from = 77;
  EXPECT_EQ(TSMsgGet(b, buf, sizeof buf, 0, &from, &len), MSG_NO_MSG_FOUND);
  EXPECT_EQ(status(COMP_TTS, 0)[1], "----");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(TSMsgGet(b, buf, sizeof buf, 60, &from, &len), MSG_NO_MSG_FOUND);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 55ms);
  // A time-out writes no outputs.
  EXPECT_EQ(len, 77);
  EXPECT_EQ(from, 77u);
  void* data = nullptr;
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(TSMsgGetLoc(b, 20, &data, &len, &from, &handle), MSG_NO_MSG_FOUND);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(status(COMP_TTS, 0)[1], "----");
  EXPECT_EQ(stats(COMP_TTS, 0, true)[TIMEOUT], 3);
}

TEST_F(MsgSys, OverflowAndDirectDeliveryFromTheAwaitedSender) {
  PIB* r = pib(COMP_NIF, 0);
  PIB* other = pib(COMP_VP, 0);
  PIB* awaited = pib(COMP_CS, 0);
  const uint32_t v = 1;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(TSMsgPut(pib_address(r), other, 50, 4, &v), 0);
  EXPECT_EQ(TSMsgPut(pib_address(r), other, 50, 4, &v), MSG_QUE_OVERFLOW);
  EXPECT_EQ(stats(COMP_VP, 0, false)[PUT_OFLOW], 1);
  EXPECT_EQ(stats(COMP_NIF, 0, true)[QUEUE_FULL], 1);

  // The queue is full; a receiver waiting for one sender still gets that
  // sender's message directly, moved or located.
  for (bool located : {false, true}) {
    uint32_t got = 0;
    auto f = std::async(std::launch::async, [&] {
      uint16_t l = 0;
      return TSMsgGetFrom(r, pib_address(awaited), &got, 4, -1, &l);
    });
    ASSERT_TRUE(await_state(COMP_NIF, 0, "MOVs"));
    EXPECT_EQ(status(COMP_NIF, 0)[2], "1:000");  // " 1:000"
    // A message of another sender is refused: no slot.
    EXPECT_EQ(TSMsgPut(pib_address(r), other, 50, 4, &v), MSG_QUE_OVERFLOW);
    uint32_t w = located ? 42 : 41;
    int rc = located ? TSMsgPutLoc(pib_address(r), awaited, 100, 4, &w, nullptr)
                     : TSMsgPut(pib_address(r), awaited, 100, 4, &w);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(f.get(), 0);
    EXPECT_EQ(got, w);
  }
}

// ---- locate mode -------------------------------------------------------------------

TEST_F(MsgSys, LocatedPutsAndPoolBlocks) {
  PIB* a = pib(COMP_STI, 0);
  PIB* b = pib(COMP_STI, 1);
  static char own[100] = "the sender's own data";
  ASSERT_EQ(TSMsgPutLoc(pib_address(b), a, 50, sizeof own, own, nullptr), 0);
  void* data = nullptr;
  void* handle = reinterpret_cast<void*>(1);
  uint16_t len = 0;
  uint32_t from = 0;
  ASSERT_EQ(TSMsgGetLoc(b, 0, &data, &len, &from, &handle), 0);
  EXPECT_EQ(data, own);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(len, sizeof own);
  EXPECT_EQ(TSMsgGetLocDisp(b, &handle), 0);
  EXPECT_EQ(TSMsgGetLocDisp(b, nullptr), 0);

  // A moved message received in locate mode lends out a pool block until
  // it is given back.
  const char msg[] = "moved";
  ASSERT_EQ(TSMsgPut(pib_address(b), a, 50, sizeof msg, msg), 0);
  EXPECT_EQ(status(COMP_STI, 1)[8], "5");
  ASSERT_EQ(TSMsgGetLoc(b, 0, &data, &len, &from, &handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(static_cast<char*>(data), "moved");
  EXPECT_EQ(status(COMP_STI, 1)[8], "5");
  EXPECT_EQ(TSMsgGetLocDisp(b, &handle), 0);
  EXPECT_NE(handle, nullptr);  // not cleared
  EXPECT_EQ(status(COMP_STI, 1)[8], "6");

  // Waiting in locate mode: a located put hands over the pointer, a moved
  // put the block it was copied into.
  for (bool located : {true, false}) {
    auto f = std::async(std::launch::async, [&] {
      void* d = nullptr;
      void* h = nullptr;
      uint16_t l = 0;
      uint32_t s = 0;
      int rc = TSMsgGetLoc(b, -1, &d, &l, &s, &h);
      std::string got(static_cast<char*>(d), l);
      if (h != nullptr) TSMsgGetLocDisp(b, &h);
      return std::make_tuple(rc, got, d == own, h != nullptr);
    });
    ASSERT_TRUE(await_state(COMP_STI, 1, "LOC*"));
    int rc = located ? TSMsgPutLoc(pib_address(b), a, 50, 5, own, nullptr)
                     : TSMsgPut(pib_address(b), a, 50, 5, own);
    EXPECT_EQ(rc, 0);
    auto [grc, got, same, block] = f.get();
    EXPECT_EQ(grc, 0);
    EXPECT_EQ(got, "the s");
    EXPECT_EQ(same, located);
    EXPECT_EQ(block, !located);
  }
  EXPECT_EQ(stats(COMP_STI, 0, false)[PUT_LOCATE], 1);
  EXPECT_EQ(stats(COMP_STI, 0, false)[PMOV_GETL], 1);

  // A located message received in move mode is copied.
  ASSERT_EQ(TSMsgPutLoc(pib_address(b), a, 50, 5, own, nullptr), 0);
  char buf[8] = {};
  EXPECT_EQ(TSMsgGet(b, buf, sizeof buf, 0, &from, &len), 0);
  EXPECT_EQ(std::string(buf, len), "the s");
}

// ---- signals -------------------------------------------------------------------------

struct Events {
  CS_HANDLE h[3] = {};
  explicit Events(PIB* p) {
    for (auto& e : h) EXPECT_EQ(ts_eventsem_create(p, &e, 1, "test signal"), 0);
  }
  ~Events() {
    for (auto& e : h) cs_eventsem_close(e);
  }
};

TEST_F(MsgSys, SignalsEndAWait) {
  PIB* a = pib(COMP_ASY, 0);
  PIB* b = pib(COMP_ASY, 1);
  Events ev(b);
  char buf[8];
  uint16_t len = 0;
  uint32_t from = 0;
  int32_t index = 99;

  // Already signalled: returns at once, even with time-out 0.
  cs_eventsem_post(ev.h[2]);
  EXPECT_EQ(TSMsgGetWithSignal(b, buf, 8, 0, &from, &len, 3, ev.h, &index), MSG_GET_SIGNAL);
  EXPECT_EQ(index, 2);
  cs_eventsem_reset(ev.h[2]);

  auto f = std::async(std::launch::async, [&] {
    int32_t i = 99;
    int rc = TSMsgGetWithSignal(b, buf, 8, -1, &from, &len, 2, ev.h, &i);
    return std::make_pair(rc, i);
  });
  ASSERT_TRUE(await_state(COMP_ASY, 1, "MOV*"));
  cs_eventsem_post(ev.h[1]);
  EXPECT_EQ(f.get(), std::make_pair(MSG_GET_SIGNAL, 1));
  cs_eventsem_reset(ev.h[1]);

  // A message ends the wait: index -1.
  auto g = std::async(std::launch::async, [&] {
    int32_t i = 99;
    void* d = nullptr;
    void* h = nullptr;
    int rc = TSMsgGetLocWithSignal(b, -1, &d, &len, &from, &h, 3, ev.h, &i);
    if (h) TSMsgGetLocDisp(b, &h);
    return std::make_pair(rc, i);
  });
  ASSERT_TRUE(await_state(COMP_ASY, 1, "LOC*"));
  ASSERT_EQ(TSMsgPut(pib_address(b), a, 50, 3, "abc"), 0);
  EXPECT_EQ(g.get(), std::make_pair(0, -1));

  // Time-out with signals: 912, index untouched.
  index = 99;
  EXPECT_EQ(TSMsgGetWithSignal(b, buf, 8, 20, &from, &len, 1, ev.h, &index), MSG_NO_MSG_FOUND);
  EXPECT_EQ(index, 99);
  EXPECT_EQ(stats(COMP_ASY, 1, true)[SIGNAL], 2);
}

// The allocation of a pool block happens while the put holds the receiver's
// queue: posting the signal from there makes the signal and the message end
// the same wait.
// It then waits until the receiver has counted the signal, so that the
// delivery follows while the receiver is on its way back to the queue.
std::atomic<CS_HANDLE> g_signal_on_alloc{nullptr};
int signal_on_alloc(PIB*, size_t size) {
  if (size == 32768) {
    if (CS_HANDLE h = g_signal_on_alloc.exchange(nullptr)) {
      cs_eventsem_post(h);
      for (int i = 0; i < 20000 && stats(COMP_FAX, 1, true)[SIGNAL] == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return 0;
}

TEST_F(MsgSys, SignalAndMessageTogetherRequeueTheMessageFirst) {
  PIB* a = pib(COMP_FAX, 0);
  PIB* c = pib(COMP_FAX, 2);
  PIB* b = pib(COMP_FAX, 1);
  Events ev(b);
  std::vector<char> big(5000, 'L');
  auto f = std::async(std::launch::async, [&] {
    int32_t i = 99;
    void* d = nullptr;
    void* h = nullptr;
    uint16_t l = 0;
    uint32_t s = 0;
    int rc = TSMsgGetLocWithSignal(b, -1, &d, &l, &s, &h, 2, ev.h, &i);
    return std::make_tuple(rc, i, h);
  });
  ASSERT_TRUE(await_state(COMP_FAX, 1, "LOC*"));
  g_signal_on_alloc = ev.h[1];
  phmem_set_fail_hook(signal_on_alloc);
  a->ulMsgId = 777;
  ASSERT_EQ(TSMsgPut(pib_address(b), a, MSG_PRIORITY_LOW, 5000, big.data()), 0);
  phmem_set_fail_hook(nullptr);
  auto [rc, index, handle] = f.get();
  EXPECT_EQ(rc, MSG_GET_SIGNAL);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(stats(COMP_FAX, 1, true)[REQUEUED], 1);

  // A later high-priority message comes after the requeued one.
  ASSERT_EQ(TSMsgPut(pib_address(b), c, MSG_PRIORITY_HIGH, 2, "hi"), 0);
  void* d = nullptr;
  void* h = nullptr;
  uint16_t l = 0;
  uint32_t s = 0;
  ASSERT_EQ(TSMsgGetLoc(b, 0, &d, &l, &s, &h), 0);
  EXPECT_EQ(l, 5000);
  EXPECT_EQ(s, pib_address(a));
  const uint32_t id = b->ulMsgId;
  EXPECT_EQ(id, 777u);
  EXPECT_EQ(std::string(static_cast<char*>(d), l), std::string(5000, 'L'));
  EXPECT_EQ(TSMsgGetLocDisp(b, &h), 0);
  char buf[4];
  ASSERT_EQ(TSMsgGet(b, buf, 4, 0, &s, &l), 0);
  EXPECT_EQ(s, pib_address(c));
}

TEST_F(MsgSys, SignalRacingAMoveDeliveryLosesNothing) {
  // Whichever way each round goes (message first, signal first, or both
  // ending one wait), the message is received intact exactly once.
  PIB* a = pib(COMP_TDD, 0);
  PIB* b = pib(COMP_TDD, 1);
  Events ev(b);
  for (uint32_t round = 0; round < 200; ++round) {
    std::atomic<bool> waiting{false};
    auto f = std::async(std::launch::async, [&] {
      uint32_t v = 0;
      uint16_t l = 0;
      uint32_t s = 0;
      int32_t i = 99;
      waiting = true;
      int rc = TSMsgGetWithSignal(b, &v, 4, -1, &s, &l, 1, ev.h, &i);
      return std::make_tuple(rc, v, i);
    });
    while (!waiting) std::this_thread::yield();
    cs_eventsem_post(ev.h[0]);
    ASSERT_EQ(TSMsgPut(pib_address(b), a, MSG_PRIORITY_LOW, 4, &round), 0);
    auto [rc, v, i] = f.get();
    cs_eventsem_reset(ev.h[0]);
    if (rc == MSG_GET_SIGNAL) {
      EXPECT_EQ(i, 0);
      uint32_t w = 0;
      uint16_t l = 0;
      ASSERT_EQ(TSMsgGet(b, &w, 4, 0, nullptr, &l), 0) << round;
      EXPECT_EQ(w, round);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(v, round);
    }
    uint32_t w = 0;
    uint16_t l = 0;
    EXPECT_EQ(TSMsgGet(b, &w, 4, 0, nullptr, &l), MSG_NO_MSG_FOUND);
  }
}

// ---- memory shortage ---------------------------------------------------------------

int fail_all(PIB*, size_t) { return 1; }

std::atomic<int> g_allow{0};
int fail_after_allowance(PIB*, size_t) { return g_allow.fetch_sub(1) <= 0; }

TEST_F(MsgSys, BlockAllocationFailureQueuesNothing) {
  PIB* a = pib(COMP_EXT, 0);
  PIB* b = pib(COMP_EXT, 1);
  std::vector<char> m(600, 'm');
  phmem_set_fail_hook(fail_all);
  EXPECT_EQ(TSMsgPut(pib_address(b), a, 50, 600, m.data()), MSG_GET_STORAGE);
  g_allow = 1;
  phmem_set_fail_hook(fail_after_allowance);
  EXPECT_EQ(TSMsgPut(pib_address(b), a, 50, 600, m.data()), MSG_GET_STORAGE);
  // Small blocks come from the pool: no allocation needed.
  EXPECT_EQ(TSMsgPut(pib_address(b), a, 50, 10, m.data()), 0);
  phmem_set_fail_hook(nullptr);
  EXPECT_TRUE(logged("TSMsgPut from 11:0 unable to malloc msg block"));
  EXPECT_TRUE(logged("TSMsgPut from 11:0 unable to malloc medium block"));
  auto w = status(COMP_EXT, 1);
  EXPECT_EQ(w[4], "7");  // one slot used, by the small message
  char buf[16];
  uint16_t l = 0;
  EXPECT_EQ(TSMsgGet(b, buf, sizeof buf, 0, nullptr, &l), 0);
  EXPECT_EQ(l, 10);
  EXPECT_EQ(TSMsgGet(b, buf, sizeof buf, 0, nullptr, &l), MSG_NO_MSG_FOUND);
}

TEST(MsgSysInit, TableAllocationFailureGives901) {
  usNumSessions = 1;
  for (auto& c : ausCompInstances) c = 1;
  PIB* host = pib(COMP_SESSIONS, 0);
  phmem_set_fail_hook(fail_all);
  EXPECT_EQ(TSMsgInitBSS(host), MSG_GET_STORAGE);
  EXPECT_EQ(TSMsgInitDSS(host), MSG_GET_STORAGE);
  phmem_set_fail_hook(nullptr);
  // No table: every put is refused as out of range.
  EXPECT_EQ(TSMsgPut(MSG_ADDR(COMP_CS, 0), host, 50, 1, "x"), MSG_INST);
  char b[2];
  EXPECT_EQ(TSMsgGet(host, b, 2, 0, nullptr, nullptr), MSG_INST);
}

// ---- a host with instance threads -----------------------------------------------------

// Every instance thread of components 4..16 (one per line) answers each
// request from its control instance with the same data and priority 50,
// receiving through a different get variant per component. No get has a
// time limit: on a loaded machine the clients may start long after the
// servers, and a server whose wait ran out would quit, leaving the clients'
// requests unanswered.
TEST_F(MsgSys, InstanceThreadsExchangeRequestsAndReplies) {
  constexpr int kRounds = 300;
  std::vector<std::thread> servers;
  std::atomic<int> errors{0};
  for (int comp = COMP_IV; comp <= COMP_STO; ++comp) {
    for (int inst = 0; inst < kLines && inst < ausCompInstances[comp]; ++inst) {
      PIB* me = pib(static_cast<int16_t>(comp), static_cast<int16_t>(inst));
      servers.emplace_back([me, &errors] {
        std::vector<char> buf(8192);
        for (;;) {
          uint32_t from = 0;
          uint16_t len = 0;
          void* data = buf.data();
          void* handle = nullptr;
          int rc;
          int32_t i = 0;
          switch (me->sComp % 4) {
            case 0:
              rc = TSMsgGet(me, buf.data(), 8192, -1, &from, &len);
              break;
            case 1:
              rc = TSMsgGetLoc(me, -1, &data, &len, &from, &handle);
              break;
            case 2:
              rc = TSMsgGetLocWithSignal(me, -1, &data, &len, &from, &handle, 0, nullptr, &i);
              break;
            default:
              rc = TSMsgGetWithSignal(me, buf.data(), 8192, -1, &from, &len, 0, nullptr, &i);
          }
          if (rc != 0) {
            ++errors;
            return;
          }
          if (len != 0 && TSMsgPut(from, me, MSG_PRIORITY_MED, len, data) != 0) ++errors;
          TSMsgGetLocDisp(me, &handle);
          if (len == 0) break;  // stop
        }
      });
    }
  }
  // Clients: one control instance per session, each talking to every server.
  static constexpr int16_t kPrios[3] = {MSG_PRIORITY_HIGH, MSG_PRIORITY_MED, MSG_PRIORITY_LOW};
  std::vector<std::thread> clients;
  for (int s = 0; s < kSessions; ++s) {
    clients.emplace_back([s, &errors] {
      PIB* me = pib(COMP_CS, static_cast<int16_t>(s), static_cast<int16_t>(s));
      std::vector<char> out(8192), in(8192);
      for (int r = 0; r < kRounds; ++r) {
        for (int comp = COMP_IV; comp <= COMP_STO; ++comp) {
          const int inst = r % kLines;
          if (inst >= ausCompInstances[comp]) continue;
          const uint16_t len = static_cast<uint16_t>(1 + (r * 37 + comp * 101) % 6000);
          for (uint16_t i = 0; i < len; ++i) out[i] = static_cast<char>(r + i + s);
          me->ulMsgId = static_cast<uint32_t>(r * 100 + comp);
          const uint32_t to = MSG_ADDR(comp, inst);
          // Requests alternate move and located puts (the data stays
          // untouched until the reply is in) and go round the three
          // priorities.
          const int16_t prio = kPrios[r % 3];
          const int prc = (r & 1) ? TSMsgPutLoc(to, me, prio, len, out.data(), nullptr)
                                  : TSMsgPut(to, me, prio, len, out.data());
          if (prc != 0) ++errors;
          uint16_t got = 0;
          if (TSMsgGetFrom(me, to, in.data(), 8192, -1, &got) != 0 || got != len ||
              std::memcmp(in.data(), out.data(), len) != 0 ||
              me->ulMsgId != static_cast<uint32_t>(r * 100 + comp))
            ++errors;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int comp = COMP_IV; comp <= COMP_STO; ++comp)
    for (int inst = 0; inst < kLines && inst < ausCompInstances[comp]; ++inst)
      EXPECT_EQ(TSMsgPut(MSG_ADDR(comp, inst), host, MSG_PRIORITY_LOW, 0, nullptr), 0);
  for (auto& t : servers) t.join();
  EXPECT_EQ(errors.load(), 0);
}

// Many senders to one receiver: nothing lost, per-sender order kept, queue
// overflow reported to the sender, who retries.
TEST_F(MsgSys, ManySendersOneReceiver) {
  constexpr int kSenders = 6;
  constexpr uint32_t kEach = 3000;
  PIB* r = pib(COMP_NIF, 2);
  std::vector<std::thread> senders;
  std::atomic<long> overflows{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, r, &overflows] {
      PIB* me = pib(COMP_VR, static_cast<int16_t>(s));
      for (uint32_t i = 0; i < kEach; ++i) {
        uint32_t m[2] = {static_cast<uint32_t>(s), i};
        int rc;
        while ((rc = TSMsgPut(pib_address(r), me, 50, 8, m)) == MSG_QUE_OVERFLOW) {
          ++overflows;
          std::this_thread::yield();
        }
        if (rc != 0) ADD_FAILURE() << rc;
      }
    });
  }
  std::map<uint32_t, uint32_t> next;
  for (uint32_t n = 0; n < kSenders * kEach; ++n) {
    uint32_t m[2];
    uint16_t l = 0;
    uint32_t from = 0;
    ASSERT_EQ(TSMsgGet(r, m, sizeof m, 20000, &from, &l), 0);
    ASSERT_EQ(l, 8);
    ASSERT_EQ(MSG_ADDR_COMP(from), COMP_VR);
    EXPECT_EQ(m[1], next[m[0]]++) << "sender " << m[0];
  }
  for (auto& t : senders) t.join();
  const auto st = stats(COMP_NIF, 2, true);
  EXPECT_EQ(st[QUEUE_FULL], overflows.load());
}

// One sender floods a queue of eight slots while its receiver takes every
// message, for each block class: a put that finds the queue full waits for
// the room the receiver makes or is refused and tried again. Nothing is
// lost or reordered, no more pool blocks are made than the slots can hold,
// and every slot and block is back once the queue is empty.
TEST_F(MsgSys, OneSenderFloodsAQueueItsReceiverEmpties) {
  constexpr uint32_t kCount = 20000;
  struct Case {
    int16_t inst;
    uint16_t len;
    int added;  // statistics column of the block class
    int shown;  // status column of its free blocks
  };
  const Case cases[] = {{0, 8, SMALL_ADD, 8}, {1, 600, MED_ADD, 9}, {2, 5000, LARGE_ADD, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    PIB* r = pib(COMP_NIF, c.inst);
    PIB* s = pib(COMP_VP, c.inst);
    long refused = 0;
    std::thread sender([&] {
      std::vector<uint32_t> m(c.len / sizeof(uint32_t));
      for (uint32_t i = 0; i < kCount; ++i) {
        m[0] = i;
        int rc;
        while ((rc = TSMsgPut(pib_address(r), s, 50, c.len, m.data())) == MSG_QUE_OVERFLOW) {
          ++refused;
          std::this_thread::yield();
        }
        if (rc != 0) ADD_FAILURE() << rc;
      }
    });
    std::vector<uint32_t> m(c.len / sizeof(uint32_t));
    for (uint32_t i = 0; i < kCount; ++i) {
      uint16_t l = 0;
      ASSERT_EQ(TSMsgGet(r, m.data(), c.len, 20000, nullptr, &l), 0);
      ASSERT_EQ(l, c.len);
      ASSERT_EQ(m[0], i);
    }
    sender.join();
    const auto sent = stats(COMP_VP, c.inst, false);
    EXPECT_EQ(sent[PUT_QUEUED] + sent[PUT_MOVE], kCount);
    EXPECT_EQ(sent[PUT_OFLOW], refused);
    const auto got = stats(COMP_NIF, c.inst, true);
    EXPECT_EQ(got[QUEUE_FULL], refused);
    EXPECT_LE(got[c.added], 8);
    const auto w = status(COMP_NIF, c.inst);
    EXPECT_EQ(w[4], "8");
    EXPECT_EQ(w[c.shown], std::to_string(got[c.added]));
  }
}

}  // namespace

namespace {

// ---- the host libraries the message system relies on ---------------------------------

TEST(HostLibs, SemaphoresMemoryAndLog) {
  PIB* p = pib(COMP_VP, 4);
  // One name may be created many times: each create is an object of its own.
  CS_HANDLE e1 = nullptr, e2 = nullptr, m1 = nullptr;
  ASSERT_EQ(ts_eventsem_create(p, &e1, 1, "UIO setting"), 0);
  ASSERT_EQ(ts_eventsem_create(p, &e2, 1, "UIO setting"), 0);
  ASSERT_EQ(ts_mutexsem_create(p, &m1, 2, "attachment table"), 0);
  EXPECT_EQ(cs_eventsem_post(e1), CS_RC_OK);
  EXPECT_EQ(cs_eventsem_wait(e2, 0), CS_RC_TIMEOUT);
  EXPECT_EQ(cs_eventsem_wait(e1, 0), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_request(m1, 0), CS_RC_OK);
  EXPECT_EQ(cs_mutexsem_release(m1), CS_RC_OK);
  for (CS_HANDLE h : {e1, e2}) cs_eventsem_close(h);
  cs_mutexsem_close(m1);

  auto* z = static_cast<unsigned char*>(ts_calloc(p, 100));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(std::count(z, z + 100, 0), 100);
  z = static_cast<unsigned char*>(ts_realloc(p, z, 200));
  ASSERT_NE(z, nullptr);
  ts_free(p, z);
  phmem_set_fail_hook(fail_all);
  EXPECT_EQ(ts_malloc(p, 8), nullptr);
  EXPECT_EQ(ts_calloc(p, 8), nullptr);
  phmem_set_fail_hook(nullptr);

  ts_loginterr(p, 1, "value %d text %s", 42, "here");
  ts_loginterr(p, 0, "a warning");
  const std::string log = read_file("TSINTERR.LOG");
  EXPECT_NE(log.find("[06:004] ERROR value 42 text here\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[06:004] WARNING a warning\n"), std::string::npos) << log;
  EXPECT_STREQ(ts_servtype(p, COMP_NIF, 0), "NIF");
  EXPECT_STREQ(ts_servtype(p, 40, 0), "UNKNOWN");

  p->ulMsgId = 0x1234;
  char* out = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&out, &len);
  ts_printpib(p, f);
  ts_printpib(nullptr, f);
  std::fclose(f);
  const std::string s(out, len);
  std::free(out);
  EXPECT_NE(s.find("comp 6, inst 4, msg id 00001234"), std::string::npos) << s;
  EXPECT_NE(s.find("PIB addr (nil)\n"), std::string::npos) << s;
}

}  // namespace

}  // namespace phmsgs_test
