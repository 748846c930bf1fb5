// Message system throughput and wake-up latency beside a plain queue.
//
// Both sides carry the same 64-byte messages between threads of one
// process: the message system (TSMsgPut / TSMsgGet between instance
// queues) and a baseline of a std::mutex, two condition variables and a
// bounded std::deque of the same capacity. A sender whose put finds the
// queue full (902) sleeps a moment and tries again, as the baseline's
// producer sleeps until there is room. Measured:
//   - one sender to one receiver (throughput per message),
//   - four senders to one receiver,
//   - put-to-wake latency: a ping-pong between two threads that each block
//     until the other's message arrives (time per round trip).
// Each runs five times, the repetitions of both sides in turns; prints, for
// each, the ratio of the median times baseline / message system (above 1
// means the message system is faster).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phglobal.h"
#include "phmsgs.h"
#include "recorder.h"

namespace {

constexpr uint16_t kMsgLen = 64;
constexpr uint16_t kSessions = 127;  // the SS queue then holds 1024 messages
constexpr size_t kCapacity = 1024;
constexpr int kSenders = 4;

std::deque<PIB> g_pibs;

PIB* make_pib(int16_t comp, int16_t inst) {
  PIB& p = g_pibs.emplace_back();
  std::memset(&p, 0, sizeof p);
  p.sComp = comp;
  p.sInst = inst;
  p.sSession = -1;
  return &p;
}

// ---- baseline ---------------------------------------------------------------------

class CvQueue {
 public:
  void put(const void* data, size_t len) {
    std::unique_lock<std::mutex> l(m_);
    not_full_.wait(l, [&] { return q_.size() < kCapacity; });
    q_.emplace_back(static_cast<const char*>(data), static_cast<const char*>(data) + len);
    l.unlock();
    not_empty_.notify_one();
  }
  size_t get(void* buf, size_t size) {
    std::unique_lock<std::mutex> l(m_);
    not_empty_.wait(l, [&] { return !q_.empty(); });
    std::vector<char> v = std::move(q_.front());
    q_.pop_front();
    l.unlock();
    not_full_.notify_one();
    const size_t n = v.size() < size ? v.size() : size;
    std::memcpy(buf, v.data(), n);
    return n;
  }

 private:
  std::mutex m_;
  std::condition_variable not_empty_, not_full_;
  std::deque<std::vector<char>> q_;
};

// ---- message system -----------------------------------------------------------------

PIB* g_recv = nullptr;       // SS 0: the receiver of the throughput runs
PIB* g_send[kSenders] = {};  // VP 0..3
PIB* g_ping = nullptr;       // VR 0
PIB* g_pong = nullptr;       // VR 1

void ms_send(PIB* me, uint32_t to, int64_t n) {
  char msg[kMsgLen] = {};
  for (int64_t i = 0; i < n; ++i) {
    std::memcpy(msg, &i, sizeof i);
    while (TSMsgPut(to, me, MSG_PRIORITY_MED, kMsgLen, msg) == MSG_QUE_OVERFLOW)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

int64_t share(int64_t total, int k, int of) { return total / of + (k < total % of ? 1 : 0); }

void BM_MsgSys_OneToOne(benchmark::State& state) {
  std::thread t(ms_send, g_send[0], pib_address(g_recv), state.max_iterations);
  char buf[kMsgLen];
  for (auto _ : state) {
    uint16_t len = 0;
    uint32_t from = 0;
    if (TSMsgGet(g_recv, buf, sizeof buf, -1, &from, &len) != 0) state.SkipWithError("get failed");
  }
  t.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_CvQueue_OneToOne(benchmark::State& state) {
  CvQueue q;
  std::thread t([&q, n = state.max_iterations] {
    char msg[kMsgLen] = {};
    for (int64_t i = 0; i < n; ++i) {
      std::memcpy(msg, &i, sizeof i);
      q.put(msg, kMsgLen);
    }
  });
  char buf[kMsgLen];
  for (auto _ : state) benchmark::DoNotOptimize(q.get(buf, sizeof buf));
  t.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_MsgSys_ManyToOne(benchmark::State& state) {
  std::vector<std::thread> th;
  for (int k = 0; k < kSenders; ++k)
    th.emplace_back(ms_send, g_send[k], pib_address(g_recv),
                    share(state.max_iterations, k, kSenders));
  char buf[kMsgLen];
  for (auto _ : state) {
    uint16_t len = 0;
    uint32_t from = 0;
    if (TSMsgGet(g_recv, buf, sizeof buf, -1, &from, &len) != 0) state.SkipWithError("get failed");
  }
  for (auto& t : th) t.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_CvQueue_ManyToOne(benchmark::State& state) {
  CvQueue q;
  std::vector<std::thread> th;
  for (int k = 0; k < kSenders; ++k)
    th.emplace_back([&q, n = share(state.max_iterations, k, kSenders)] {
      char msg[kMsgLen] = {};
      for (int64_t i = 0; i < n; ++i) {
        std::memcpy(msg, &i, sizeof i);
        q.put(msg, kMsgLen);
      }
    });
  char buf[kMsgLen];
  for (auto _ : state) benchmark::DoNotOptimize(q.get(buf, sizeof buf));
  for (auto& t : th) t.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_MsgSys_PingPong(benchmark::State& state) {
  std::thread pong([n = state.max_iterations] {
    char buf[kMsgLen];
    for (int64_t i = 0; i < n; ++i) {
      uint16_t len = 0;
      uint32_t from = 0;
      if (TSMsgGet(g_pong, buf, sizeof buf, -1, &from, &len) != 0) return;
      TSMsgPut(from, g_pong, MSG_PRIORITY_MED, len, buf);
    }
  });
  char msg[kMsgLen] = {};
  char buf[kMsgLen];
  for (auto _ : state) {
    TSMsgPut(pib_address(g_pong), g_ping, MSG_PRIORITY_MED, kMsgLen, msg);
    uint16_t len = 0;
    uint32_t from = 0;
    if (TSMsgGet(g_ping, buf, sizeof buf, -1, &from, &len) != 0) state.SkipWithError("get failed");
  }
  pong.join();
}

void BM_CvQueue_PingPong(benchmark::State& state) {
  CvQueue a, b;
  std::thread pong([&, n = state.max_iterations] {
    char buf[kMsgLen];
    for (int64_t i = 0; i < n; ++i) {
      size_t len = b.get(buf, sizeof buf);
      a.put(buf, len);
    }
  });
  char msg[kMsgLen] = {};
  char buf[kMsgLen];
  for (auto _ : state) {
    b.put(msg, kMsgLen);
    benchmark::DoNotOptimize(a.get(buf, sizeof buf));
  }
  pong.join();
}

BENCHMARK(BM_CvQueue_OneToOne)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MsgSys_OneToOne)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CvQueue_ManyToOne)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MsgSys_ManyToOne)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CvQueue_PingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MsgSys_PingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  usNumSessions = kSessions;
  usInstalledLines = kSenders;
  for (auto& c : ausCompInstances) c = kSenders;
  ausCompInstances[COMP_SESSIONS] = kSessions + 1;
  ausCompInstances[COMP_CS] = kSessions;
  ausCompInstances[COMP_TRD] = 1;
  ausCompInstances[COMP_SS] = 1;
  PIB* host = make_pib(COMP_SESSIONS, 0);
  if (TSMsgInitBSS(host) != 0 || TSMsgInitDSS(host) != 0) {
    std::fprintf(stderr, "message system initialisation failed\n");
    return 1;
  }
  g_recv = make_pib(COMP_SS, 0);
  for (int k = 0; k < kSenders; ++k) g_send[k] = make_pib(COMP_VP, static_cast<int16_t>(k));
  g_ping = make_pib(COMP_VR, 0);
  g_pong = make_pib(COMP_VR, 1);

  vsbench::initialize_interleaved(argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  for (const char* what : {"OneToOne", "ManyToOne", "PingPong"}) {
    const double base = rec.ns(std::string("BM_CvQueue_") + what);
    const double ours = rec.ns(std::string("BM_MsgSys_") + what);
    if (base > 0 && ours > 0)
      std::printf("ratio mutex+condvar queue / message system, %s: %.2f\n", what, base / ours);
  }
  return 0;
}
