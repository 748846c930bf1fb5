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
#include "phglobal.h"
#include "phmsgs.h"
#include "recorder.h"
#include "tagsrv.h"
#include "tsboot.h"
#include "tsdefs.h"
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

// The figures of a burst rung from `first`: false when a call was not
// answered (time 0).
bool answered(const std::vector<std::int64_t>& rung, const std::vector<std::int64_t>& at,
              std::int64_t first, Figures* f) {
  std::vector<std::int64_t> took;
  std::int64_t last = first;
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] == 0) return false;
    took.push_back(at[i] - rung[i]);
    last = std::max(last, at[i]);
  }
  *f = figures(took, last - first);
  return true;
}

Figures g_direct, g_lines;

void report(benchmark::State& state, const Figures& f) {
  state.counters["answers_per_s"] = f.per_s;
  state.counters["p50_ms"] = f.p50_ms;
  state.counters["p99_ms"] = f.p99_ms;
}

// ---- the server ---------------------------------------------------------------

PIB g_init{};
bool g_up = false;
double g_startup_s = 0;

bool start_server() {
  static bool tried = false;
  if (g_up || tried) return g_up;
  tried = true;
  if (vsim_set_boards(300) != 0 || acusim_set_cards(kCards, 5, S_ETS300) != 0) return false;
  const std::string bin = vsbase::program_dir();
  std::error_code ec;
  std::filesystem::copy_file(bin + "/EMSG.MFL", "EMSG.MFL",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || !vsbench::def_file(bin, "LINEDEF", lineconf::params({{"ANID", "5"}}))) return false;
  vsbench::write_file(
      "BENCH.CFG",
      "TYPE=INF\n  TOTAL_NIF=960 TOTAL_VP=0 TOTAL_IV=0 TOTAL_ASY=0 TOTAL_VR=0 TOTAL_TTS=0 "
      "TOTAL_EC=0 TOTAL_STI=0 TOTAL_STO=0\n;\n"
      "TYPE=NIF\n  QUANTITY=960 DLL=ACUTRNK DEF_FILE=LINEDEF.DTA\n;\n");
  const std::int64_t t0 = mono_ns();
  if (!vsbench::boot_host(g_init, kLines, "BENCH.CFG")) {
    std::fprintf(stderr, "initialise failed\n");
    return false;
  }
  // Started once every line waits for a call.
  for (int i = 0; i < kLines; ++i)
    if (acusim_wait_armed(i / 30, e1_slot(i % 30), 60000) != 0) {
      std::fprintf(stderr, "line %d does not wait for a call\n", i);
      return false;
    }
  g_startup_s = static_cast<double>(mono_ns() - t0) / 1e9;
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

// A request of `function` with one command element to line `line` from
// `app`, and its reply's result (-1000 when none came).
int16_t ask(PIB* app, int line, uint16_t function, uint16_t type, const void* cmd, uint16_t len) {
  HTLDS h = nullptr;
  TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE);
  TLDS_Append(nullptr, h, TSD_REQ, 2, &function);
  TLDS_Append(nullptr, h, type, len, cmd);
  uint16_t n = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, h, &n, &buf);
  const int rc = TSMsgPut(MSG_ADDR(COMP_NIF, line), app, MSG_PRIORITY_MED, n, buf);
  TLDS_Free(nullptr, buf);
  if (rc != MSG_OK) return -1000;
  unsigned char m[512];
  uint16_t got = 0;
  if (TSMsgGetFrom(app, MSG_ADDR(COMP_NIF, line), m, sizeof m, 120000, &got) != MSG_OK)
    return -1000;
  TSD_RET_DATA ret{};
  if (got < 4 + sizeof ret) return -1000;
  std::memcpy(&ret, m + 4, sizeof ret);
  return ret.sFunRc;
}

// Every line waits for a call, asked by an application thread of its own
// (one session queue each); all 960 ring at once.
void BM_AnswerThroughLines(benchmark::State& state) {
  if (!start_server()) {
    state.SkipWithError("start-up failed");
    return;
  }
  static std::vector<PIB> apps(kLines);
  Figures f;
  for (auto _ : state) {
    std::vector<std::int64_t> rung(kLines), answered_at(kLines, 0);
    std::atomic<int> waiting{0};
    std::vector<std::thread> threads;
    threads.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      threads.emplace_back([i, &answered_at, &waiting] {
        PIB* app = &apps[static_cast<size_t>(i)];
        app->sSession = -1;
        app->sComp = COMP_SESSIONS;
        app->sInst = static_cast<int16_t>(i);
        // On hook after the last round, then wait for a call (mode 2: no
        // time limit, one ring).
        const int16_t on = 2;
        if (ask(app, i, 8, 200, &on, 2) != 0) return;
        if (acusim_wait_armed(i / 30, e1_slot(i % 30), 60000) != 0) return;
        waiting.fetch_add(1);
        const unsigned char cmd[8] = {2, 0, 0, 0, 0, 0, 1, 0};
        if (ask(app, i, 5, 160, cmd, sizeof cmd) == 0) answered_at[i] = mono_ns();
      });
    }
    while (waiting.load() < kLines) std::this_thread::yield();
    const ACUSIM_NUMBERS n = numbers();
    const std::int64_t first = mono_ns();
    for (int i = 0; i < kLines; ++i) {
      rung[i] = mono_ns();
      acusim_ring(i / 30, e1_slot(i % 30), &n, 0);
    }
    for (auto& t : threads) t.join();
    if (!answered(rung, answered_at, first, &f)) {
      state.SkipWithError("not every call was answered");
      return;
    }
  }
  g_lines = f;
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
    if (!answered(rung, answered_at, first, &f)) {
      state.SkipWithError("not every call was answered");
      return;
    }
  }
  g_direct = f;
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
  if (g_startup_s > 0) std::printf("start-up of %d lines: %.2f s\n", kLines, g_startup_s);
  if (g_direct.per_s > 0 && g_lines.per_s > 0)
    std::printf(
        "burst of %d calls: %.0f answers/s through the lines, %.2fx the direct drive; "
        "p99 ring to answer %.1f ms, %.2fx\n",
        kLines, g_lines.per_s, g_lines.per_s / g_direct.per_s, g_lines.p99_ms,
        g_lines.p99_ms / g_direct.p99_ms);
  return 0;
}
