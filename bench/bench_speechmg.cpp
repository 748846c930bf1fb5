// The speech server's hand-over of one request (copy in, signal, answer,
// copy out) with 1, 10 and 100 sessions at once against echoing support
// processes (kqscript without a script), beside a two-process ping-pong of
// the same pollable events and 16 KB copies without the server; and the
// pollable event's round trip between two processes beside a SYSK event's.
// Each pair runs in the same process; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gsrec.h"
#include "kqslot.h"
#include "locsrv.h"
#include "modbind.h"
#include "recorder.h"
#include "sysk_pevent.h"
#include "sysk_sem.h"

namespace {

constexpr int kMaxSessions = 100;
constexpr uint16_t kBytes = 16384;

struct Entries {
  LS_INIT_FN init;
  LS_START_FN start;
  LS_SERVER_FN server;
  LS_TERM_FN term;
};
constexpr std::array kEntries{
    vs::entry<&Entries::init>("init"), vs::entry<&Entries::start>("start"),
    vs::entry<&Entries::server>("server"), vs::entry<&Entries::term>("term")};

// The speech server in this process with kMaxSessions echoing processes,
// started once.
struct Server {
  vs::Plugin<Entries> plugin{"SPEECHMG", kEntries};
  PATH_ENTRY entry{};
  uint8_t flags[10] = {};
  bool ok = false;
  Server() {
    std::memcpy(entry.name, "KQSERVER", 8);
    entry.buffer_size = kBytes + GS_HDR_SIZE;
    std::ofstream("VSKQ.CFG") << "TYPE=PROCESS EXE=kqscript;\n";
    ::mkdir("kqt", 0700);
    ::mkdir("kqt/cfg", 0700);
    std::ofstream("kqt/cfg/kqtdefaults") << "x\n";
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return;
    ::setenv("KQT_HOME", (std::string(cwd) + "/kqt").c_str(), 1);
    ::unsetenv("KQSCRIPT_DIR");
    ok = plugin && (*plugin).init(kMaxSessions, flags, nullptr, &entry) == 0 &&
         (*plugin).start(flags, &entry) == 0;
  }
  ~Server() {
    if (ok) (*plugin).term(flags, &entry);
  }
};

Server& server() {
  static Server s;
  return s;
}

void BM_handover(benchmark::State& st) {
  Server& s = server();
  if (!s.ok) {
    st.SkipWithError("server not started");
    return;
  }
  std::vector<uint8_t> rec(GS_HDR_SIZE + kBytes, 0x5a);
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  for (auto _ : st) {
    h->sFunc = 150;
    h->usDataLen = kBytes;
    h->usMaxReply = kBytes;
    (*s.plugin).server(h, st.thread_index(), s.flags, &s.entry);
    if (h->sFunc != 0 || h->usMaxReply != kBytes) st.SkipWithError("bad answer");
  }
  st.SetItemsProcessed(st.iterations());
}

// ---- the same without the server: one echo process per pair ---------------

struct Pair {
  uint8_t request[kBytes];
  uint8_t response[kBytes];
};

std::string pair_name(const char* what, int i) {
  return std::string("bench_") + what + std::to_string(i);
}

void echo_child(Pair* p, int i) {
  CS_PEVENT req = -1, ans = -1;
  if (cs_pevent_open(&req, pair_name("req", i).c_str()) != CS_RC_OK ||
      cs_pevent_open(&ans, pair_name("ans", i).c_str()) != CS_RC_OK)
    _exit(1);
  for (;;) {
    if (cs_pevent_wait(req, -1) != CS_RC_OK) _exit(0);
    std::memcpy(p->response, p->request, kBytes);
    cs_pevent_set(ans);
  }
}

struct Pairs {
  Pair* mem = nullptr;
  std::vector<CS_PEVENT> req, ans;
  std::vector<pid_t> kids;
  Pairs() {
    void* m = mmap(nullptr, sizeof(Pair) * kMaxSessions, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    mem = static_cast<Pair*>(m);
    for (int i = 0; i < kMaxSessions; ++i) {
      CS_PEVENT a = -1, b = -1;
      cs_pevent_create(&a, pair_name("req", i).c_str());
      cs_pevent_create(&b, pair_name("ans", i).c_str());
      req.push_back(a);
      ans.push_back(b);
      const pid_t pid = fork();
      if (pid == 0) echo_child(mem + i, i);
      kids.push_back(pid);
    }
  }
  ~Pairs() {
    for (pid_t k : kids) {
      kill(k, SIGKILL);
      waitpid(k, nullptr, 0);
    }
    for (int i = 0; i < static_cast<int>(req.size()); ++i) {
      cs_pevent_close(req[static_cast<size_t>(i)]);
      cs_pevent_close(ans[static_cast<size_t>(i)]);
    }
  }
};

Pairs& pairs() {
  static Pairs p;
  return p;
}

void BM_pingpong(benchmark::State& st) {
  Pairs& p = pairs();
  const auto i = static_cast<size_t>(st.thread_index());
  std::vector<uint8_t> in(kBytes, 0x5a), out(kBytes);
  for (auto _ : st) {
    std::memcpy(p.mem[i].request, in.data(), kBytes);
    cs_pevent_set(p.req[i]);
    cs_pevent_wait(p.ans[i], -1);
    std::memcpy(out.data(), p.mem[i].response, kBytes);
  }
  st.SetItemsProcessed(st.iterations());
}

// ---- event round trips between two processes ----------------------------------

void BM_round_trip_pevent(benchmark::State& st) {
  CS_PEVENT ping = -1, pong = -1;
  cs_pevent_create(&ping, "bench_ping");
  cs_pevent_create(&pong, "bench_pong");
  const pid_t kid = fork();
  if (kid == 0) {
    CS_PEVENT a = -1, b = -1;
    cs_pevent_open(&a, "bench_ping");
    cs_pevent_open(&b, "bench_pong");
    for (;;) {
      cs_pevent_wait(a, -1);
      cs_pevent_set(b);
    }
  }
  for (auto _ : st) {
    cs_pevent_set(ping);
    cs_pevent_wait(pong, -1);
  }
  kill(kid, SIGKILL);
  waitpid(kid, nullptr, 0);
  cs_pevent_close(ping);
  cs_pevent_close(pong);
}

void BM_round_trip_sysk_event(benchmark::State& st) {
  CS_HANDLE ping = nullptr, pong = nullptr;
  cs_eventsem_create(&ping, "BENCH_KQPING", 0, CS_EVENT_RESET);
  cs_eventsem_create(&pong, "BENCH_KQPONG", 0, CS_EVENT_RESET);
  const pid_t kid = fork();
  if (kid == 0) {
    CS_HANDLE a = nullptr, b = nullptr;
    cs_eventsem_open(&a, "BENCH_KQPING", 0);
    cs_eventsem_open(&b, "BENCH_KQPONG", 0);
    for (;;) {
      cs_eventsem_wait(a, -1);
      cs_eventsem_reset(a);
      cs_eventsem_post(b);
    }
  }
  for (auto _ : st) {
    cs_eventsem_post(ping);
    cs_eventsem_wait(pong, -1);
    cs_eventsem_reset(pong);
  }
  kill(kid, SIGKILL);
  waitpid(kid, nullptr, 0);
  cs_eventsem_close(ping);
  cs_eventsem_close(pong);
}

// One name per session count, so the recorder keeps each apart.
void register_all() {
  for (int n : {1, 10, 100}) {
    benchmark::RegisterBenchmark(("BM_handover_" + std::to_string(n)).c_str(), BM_handover)
        ->Threads(n)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_pingpong_" + std::to_string(n)).c_str(), BM_pingpong)
        ->Threads(n)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_round_trip_pevent", BM_round_trip_pevent)->UseRealTime();
  benchmark::RegisterBenchmark("BM_round_trip_sysk_event", BM_round_trip_sysk_event)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  // The start's settling sleep on the test clock; a directory of its own.
  ::setenv("VS_TEST_TIME_SCALE", "100", 1);
  char dir[] = "/tmp/bench_speechmg.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  register_all();
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\nratio server hand-over / ping-pong of the same events and copies:\n");
  for (int n : {1, 10, 100}) {
    // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
    // string for an overlapping copy (a false -Wrestrict).
    std::string suffix = "_";
    suffix += std::to_string(n);
    const double a = rec.ns("BM_handover" + suffix), b = rec.ns("BM_pingpong" + suffix);
    if (a > 0 && b > 0) std::printf("  %3d sessions %8.2f  (%.0f ns vs %.0f ns)\n", n, a / b, a, b);
  }
  const double p = rec.ns("BM_round_trip_pevent"), e = rec.ns("BM_round_trip_sysk_event");
  if (p > 0 && e > 0)
    std::printf("ratio pollable event / SYSK event round trip: %.2f  (%.0f ns vs %.0f ns)\n", p / e,
                p, e);
  benchmark::Shutdown();
  return 0;
}
