// The line sub-server on the simulated boards at real time: the start-up of
// 960 lines (ACUTRNK on 32 E1 ports of kind-5 cards, each line's voice
// channel opened, routed and set up one after another), then a burst of
// 960 calls rung at once on those lines, each answered through a wait-for-
// call request. Beside it, in the same run, the same ring, details wait,
// accept, connect and pause driven straight on the board's calls by as many
// threads, one per timeslot of 32 further ports.
//
// Run pinned to two cores: taskset -c 0,1 scripts/bench.sh bench_acutrnk
// Counters: startup_s; answers_per_s (calls over the time from the first
// ring to the last answer), p50_ms and p99_ms (ring to answer); the summary
// gives the ratios to the direct drive.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "lctl.h"
#include "lineconf.h"
#include "nametbl.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "recorder.h"
#include "tagsrv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "voxsim.h"
#include "vsbase/path.h"

namespace {

constexpr int kLines = 960;           // 32 E1 ports of 30 lines
constexpr int kCards = 16;            // kind 5: 64 ports, the upper 32 for the direct drive
constexpr int kDirectPort = 32;       // first port of the direct drive
constexpr uint32_t kPauseMs = 1000;   // the line's pause after an answer
constexpr int32_t kDetailsWait = 50;  // the line's inter-digit wait (ANID 5)

std::int64_t mono_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int e1_slot(int k) { return k < 15 ? k + 1 : k + 2; }

ACUSIM_NUMBERS numbers() {
  ACUSIM_NUMBERS n{};
  std::snprintf(n.calling, sizeof n.calling, "4000");
  std::snprintf(n.called, sizeof n.called, "2345");
  return n;
}

struct Figures {
  double per_s = 0, p50_ms = 0, p99_ms = 0;
};

// Per-call ring-to-answer times (ns) and the span from the first ring to
// the last answer.
Figures figures(std::vector<std::int64_t> took, std::int64_t span) {
  Figures f;
  if (took.empty() || span <= 0) return f;
  std::sort(took.begin(), took.end());
  f.per_s = static_cast<double>(took.size()) * 1e9 / static_cast<double>(span);
  f.p50_ms = static_cast<double>(took[took.size() / 2]) / 1e6;
  f.p99_ms = static_cast<double>(took[took.size() * 99 / 100]) / 1e6;
  return f;
}

void report(benchmark::State& state, const Figures& f) {
  state.counters["answers_per_s"] = f.per_s;
  state.counters["p50_ms"] = f.p50_ms;
  state.counters["p99_ms"] = f.p99_ms;
}

// ---- the server ---------------------------------------------------------------

PIB g_init{};
PIB g_app{};  // the application's block: requests to every line
bool g_up = false;
double g_startup_s = 0;

bool start_server() {
  if (g_up) return true;
  if (vsim_set_boards(300) != 0 || acusim_set_cards(kCards, 5, S_ETS300) != 0) return false;
  const std::string bin = vsbase::program_dir();
  std::error_code ec;
  std::filesystem::copy_file(bin + "/EMSG.MFL", "EMSG.MFL",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || !lineconf::scramble_with(bin + "/scramble",
                                     lineconf::params("PARM_ID=ANID VALUE=5 ;\n"), "LINEDEF.DTA"))
    return false;
  vstest::write_file("BENCH.CFG",
                     "TYPE=INF\n  TOTAL_NIF=960 TOTAL_VP=0 TOTAL_IV=0 TOTAL_ASY=0\n;\n"
                     "TYPE=NIF\n  QUANTITY=960 DLL=ACUTRNK DEF_FILE=LINEDEF.DTA\n;\n");
  usNumSessions = kLines;
  usInstalledLines = kLines;
  usInstalledNIFs = kLines;
  std::snprintf(pszCfgFile, sizeof pszCfgFile, "BENCH.CFG");
  std::snprintf(pszTSName, sizeof pszTSName, "BENCHTS");
  std::snprintf(pszMsgLang, sizeof pszMsgLang, "E");
  g_init.sSession = -1;
  g_init.sComp = COMP_SESSIONS;
  g_init.sInst = kLines;
  tr_trace_init(&g_init);
  const std::int64_t t0 = mono_ns();
  if (initialise(&g_init) != 0) return false;
  int16_t n = 0;
  NT_Size(nullptr, hntDLL, &n);
  for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
    void* d = nullptr;
    if (NT_GetData(nullptr, hntDLL, i, nullptr, &d) == 0) {
      auto* r = static_cast<TS_DLLREC*>(d);
      if (r->pfnStart != nullptr) r->pfnStart(&g_init);
    }
  }
  // Started once every line waits for a call.
  for (int i = 0; i < kLines; ++i)
    if (acusim_wait_armed(i / 30, e1_slot(i % 30), 60000) != 0) return false;
  g_startup_s = static_cast<double>(mono_ns() - t0) / 1e9;
  g_app.sSession = -1;
  g_app.sComp = COMP_SESSIONS;
  g_app.sInst = 0;  // session 0's queue: no control instance talks to it here
  g_up = true;
  return true;
}

void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) {
    if (!start_server()) {
      state.SkipWithError("start-up failed");
      return;
    }
  }
  state.counters["startup_s"] = g_startup_s;
}

// Every line waits for a call; all 960 ring at once.
void BM_AnswerThroughLines(benchmark::State& state) {
  if (!start_server()) {
    state.SkipWithError("start-up failed");
    return;
  }
  Figures f;
  for (auto _ : state) {
    // Back on hook from the last round, then the requests.
    for (int i = 0; i < kLines; ++i) {
      const uint16_t fn = 8;
      const int16_t on = 2;
      HTLDS h = nullptr;
      TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE);
      TLDS_Append(nullptr, h, TSD_REQ, 2, &fn);
      TLDS_Append(nullptr, h, 200, 2, &on);
      uint16_t len = 0;
      void* buf = nullptr;
      TLDS_Close(nullptr, h, &len, &buf);
      TSMsgPut(MSG_ADDR(COMP_NIF, i), &g_app, MSG_PRIORITY_MED, len, buf);
      TLDS_Free(nullptr, buf);
    }
    for (int i = 0; i < kLines; ++i) {
      std::vector<unsigned char> m(512);
      uint16_t len = 0;
      uint32_t from = 0;
      TSMsgGet(&g_app, m.data(), static_cast<uint16_t>(m.size()), -1, &from, &len);
    }
    for (int i = 0; i < kLines; ++i) acusim_wait_armed(i / 30, e1_slot(i % 30), 60000);
    for (int i = 0; i < kLines; ++i) {
      const uint16_t fn = 5;
      const unsigned char cmd[8] = {2, 0, 0, 0, 0, 0, 1, 0};  // mode 2 (no limit), one ring
      HTLDS h = nullptr;
      TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE);
      TLDS_Append(nullptr, h, TSD_REQ, 2, &fn);
      TLDS_Append(nullptr, h, 160, 8, cmd);
      uint16_t len = 0;
      void* buf = nullptr;
      TLDS_Close(nullptr, h, &len, &buf);
      TSMsgPut(MSG_ADDR(COMP_NIF, i), &g_app, MSG_PRIORITY_MED, len, buf);
      TLDS_Free(nullptr, buf);
    }
    std::vector<std::int64_t> rung(kLines), took(kLines);
    const ACUSIM_NUMBERS n = numbers();
    const std::int64_t first = mono_ns();
    for (int i = 0; i < kLines; ++i) {
      rung[i] = mono_ns();
      acusim_ring(i / 30, e1_slot(i % 30), &n, 0);
    }
    std::int64_t last = first;
    int answered = 0;
    for (int i = 0; i < kLines; ++i) {
      std::vector<unsigned char> m(512);
      uint16_t len = 0;
      uint32_t from = 0;
      if (TSMsgGet(&g_app, m.data(), static_cast<uint16_t>(m.size()), 120000, &from, &len) !=
          MSG_OK)
        break;
      last = mono_ns();
      const int line = MSG_ADDR_INST(from);
      TSD_RET_DATA ret{};
      if (len >= 4 + sizeof ret) std::memcpy(&ret, m.data() + 4, sizeof ret);
      if (line >= 0 && line < kLines && ret.sFunRc == 0) {
        took[answered++] = last - rung[line];
      }
    }
    if (answered != kLines) {
      state.SkipWithError("not every call was answered");
      return;
    }
    f = figures(took, last - first);
  }
  report(state, f);
}

// The baseline: one thread per timeslot of the upper 32 ports drives its
// own call: open for a call, wait for the ring, read the numbers (the
// same wait), accept, wait for connected, pause, clear.
void BM_AnswerDirect(benchmark::State& state) {
  if (!start_server()) {
    state.SkipWithError("start-up failed");
    return;
  }
  Figures f;
  for (auto _ : state) {
    std::vector<std::int64_t> rung(kLines), answered_at(kLines, 0);
    std::atomic<int> armed{0};
    std::vector<std::thread> threads;
    threads.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      threads.emplace_back([i, &answered_at, &armed] {
        const int port = kDirectPort + i / 30, ts = e1_slot(i % 30);
        unsigned char open[ACU_OPENIN_SIZE] = {};
        acu_put32(open, ACU_OPENIN_NET, port);
        acu_put32(open, ACU_OPENIN_TS, ts);
        acu_put32(open, ACU_OPENIN_CNF, ACU_CNF_EVENTS);
        if (call_openin(open) != 0) return;
        const int handle = acu_get32(open, ACU_OPENIN_HANDLE);
        armed.fetch_add(1);
        auto event = [handle](int32_t timeout) {
          unsigned char ev[ACU_EVENT_SIZE] = {};
          acu_put32(ev, ACU_EVENT_HANDLE, handle);
          acu_put32(ev, ACU_EVENT_TIMEOUT, timeout);
          return call_event(ev) == 0 ? acu_get32(ev, ACU_EVENT_STATE) : -1;
        };
        int32_t st = event(0);
        while (st == ACUL_CS_WAIT_FOR_INCOMING) st = event(-1);
        for (int32_t wait : {500, kDetailsWait}) {
          unsigned char det[ACU_DETAILS_SIZE] = {};
          acu_put32(det, ACU_DETAILS_HANDLE, handle);
          acu_put32(det, ACU_DETAILS_TIMEOUT, wait);
          call_details(det);
        }
        call_accept(handle);
        st = event(0);
        while (st == ACUL_CS_INCOMING_CALL_DET) st = event(10000);
        vsim_sleep_ms(kPauseMs);
        answered_at[i] = mono_ns();
        unsigned char c[ACU_CAUSE_SIZE] = {};
        acu_put32(c, ACU_CAUSE_HANDLE, handle);
        call_disconnect(c);
        call_release(c);
      });
    }
    while (armed.load() < kLines) std::this_thread::yield();
    const ACUSIM_NUMBERS n = numbers();
    const std::int64_t first = mono_ns();
    for (int i = 0; i < kLines; ++i) {
      rung[i] = mono_ns();
      acusim_ring(kDirectPort + i / 30, e1_slot(i % 30), &n, 0);
    }
    for (auto& t : threads) t.join();
    std::vector<std::int64_t> took;
    std::int64_t last = first;
    for (int i = 0; i < kLines; ++i) {
      if (answered_at[i] == 0) continue;
      took.push_back(answered_at[i] - rung[i]);
      last = std::max(last, answered_at[i]);
    }
    if (static_cast<int>(took.size()) != kLines) {
      state.SkipWithError("not every call was answered");
      return;
    }
    f = figures(took, last - first);
  }
  report(state, f);
}

BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnswerDirect)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnswerThroughLines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_acutrnk.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  const double direct = rec.ns("BM_AnswerDirect"), lines = rec.ns("BM_AnswerThroughLines");
  if (direct > 0 && lines > 0)
    std::printf("burst of %d calls through the lines takes %.2fx the direct drive\n", kLines,
                lines / direct);
  return 0;
}
