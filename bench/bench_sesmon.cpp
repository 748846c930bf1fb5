// The session monitor starting 200 sessions until every executor reports
// running, and its passes over them (a stop of all until every session is
// cleaned), with state-table executors (voxrunr without a line on a table
// of a test action that sleeps) beside 200 copies of the least executor
// (sesmin: attach, report running, end at the stop) in the same run; the
// ratios and the memory of an idle executor are printed at the end.
//
// Run: bench_sesmon [benchmark options] (scripts/bench.sh bench_sesmon), in
// a fresh directory; the monitor runs in this process through the plug-in
// binder, its waits sped up a thousandfold.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apm.h"
#include "locsrv.h"
#include "lsentries.h"
#include "modbind.h"
#include "nmresp.h"
#include "recorder.h"
#include "stfix.h"

namespace {

constexpr int kSessions = 200;

// The state table of the voxrunr sessions and their startup file.
void write_store() {
  stfix::Store store;
  auto actions = stfix::system_actions(20);
  actions[0] = stfix::action("/01", "Sleep", "TESTACT", "Test_Sleep");
  store.actions("SYSACT.TBe", actions);
  store.table("APP", {{1, "/01", {{'C', "1000"}}, {{0, 1}}}});
  stfix::startup("VOX.SU",
                 {{"initial_appl", "app"}, {"state_server", stfix::kNode}, {"voice_line", "-1"}});
}

struct Monitor {
  vs::Plugin<lsentries::Entries> plugin{"SESMON", lsentries::kEntries};
  PATH_ENTRY entry{};
  uint8_t flags[10] = {};
  std::vector<SESSBLK*> blocks;
  std::vector<std::string> names;

  Monitor(const std::string& program, const char* startup) {
    std::memcpy(entry.name, "SESMON  ", 8);
    std::ofstream cfg("SESMON.CFG");
    cfg << "TYPE=EXECUTOR_PROGRAM PATH=\"" << program << "\";\n";
    for (int i = 0; i < kSessions; ++i)
      cfg << "TYPE=EXECUTOR_START NAME=B" << i << " STARTUP_FILE=" << startup << ";\n";
  }
  bool init() {
    if (!plugin || (*plugin).init(1, flags, nullptr, &entry) != 0) return false;
    blocks.clear();
    for (int n = 0; n < 4000 && static_cast<int>(blocks.size()) < kSessions; ++n) {
      void* p = nullptr;
      const std::string name = "QX" + std::to_string(n) + ".MEC";
      if (cs_shmem_attach(&p, name.c_str(), 0) == CS_RC_OK)
        blocks.push_back(static_cast<SESSBLK*>(p));
    }
    return static_cast<int>(blocks.size()) == kSessions;
  }
  bool all(int16_t status) const {
    for (const SESSBLK* b : blocks)
      if (sessblk_poll16(b, SESSBLK_STATUS) != status ||
          (status == 0 && sessblk_get32(b, SESSBLK_PID) != 0))
        return false;
    return true;
  }
  void wait_all(int16_t status) const {
    while (!all(status)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void term() {
    for (SESSBLK* b : blocks) cs_shmem_detach(b);
    blocks.clear();
    (*plugin).term(flags, &entry);
  }
};

long g_idle_kb = 0;

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = 0;
  while (in >> key)
    if (key == "VmRSS:" && in >> kb) return kb;
  return 0;
}

// One run: init, start until all run (timed), then a stop of all until all
// are cleaned (timed apart), then term.
void run(benchmark::State& state, const std::string& program, const char* startup, bool passes,
         bool measure) {
  for (auto _ : state) {
    state.PauseTiming();
    Monitor m(program, startup);
    if (!m.init()) {
      state.SkipWithError("init failed");
      break;
    }
    if (!passes) state.ResumeTiming();
    (*m.plugin).start(m.flags, &m.entry);
    m.wait_all(SESSBLK_RUNNING);
    if (!passes) state.PauseTiming();
    if (measure) g_idle_kb = rss_kb(static_cast<pid_t>(sessblk_get32(m.blocks[0], SESSBLK_PID)));
    MANAGE_REQ r{};
    r.function = -4305;
    r.item = 3;
    r.first = 1;
    std::memset(r.select, 1, kSessions);
    std::vector<uint8_t> resp(NMR_AREA_SIZE * 4);
    if (passes) state.ResumeTiming();
    (*m.plugin).Manage(&r, resp.data(), m.flags, &m.entry);
    m.wait_all(SESSBLK_STOPPED);
    if (passes) state.PauseTiming();
    m.term();
    state.ResumeTiming();
  }
}

void BM_StartVoxrunr(benchmark::State& s) {
  run(s, vstest::bin_dir() + "/voxrunr", "VOX.SU", false, true);
}
void BM_StartLeast(benchmark::State& s) {
  run(s, vstest::bin_dir() + "/sesmin", "VOX.SU", false, false);
}
void BM_PassesVoxrunr(benchmark::State& s) {
  run(s, vstest::bin_dir() + "/voxrunr", "VOX.SU", true, false);
}
void BM_PassesLeast(benchmark::State& s) {
  run(s, vstest::bin_dir() + "/sesmin", "VOX.SU", true, false);
}
BENCHMARK(BM_StartVoxrunr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StartLeast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PassesVoxrunr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PassesLeast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("VS_TEST_TIME_SCALE", "1000", 1);
  ::setenv("SESMON_DELAY", "0", 1);
  ::setenv("VOXRUNR_OPEN_PAUSE_MS", "1", 1);
  const std::string dir = vstest::bin_dir();
  std::filesystem::copy_file(dir + "/EMSG.MFL", "EMSG.MFL",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(dir + "/SYSDATA.SYS", "SYSDATA.SYS",
                             std::filesystem::copy_options::overwrite_existing);
  write_store();
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  const double start_v = rec.ns("BM_StartVoxrunr"), start_l = rec.ns("BM_StartLeast");
  const double pass_v = rec.ns("BM_PassesVoxrunr"), pass_l = rec.ns("BM_PassesLeast");
  if (start_l > 0)
    std::printf("start of 200 sessions to running, voxrunr / least executor: %.2f\n",
                start_v / start_l);
  if (pass_l > 0)
    std::printf("stop of 200 sessions through the passes, voxrunr / least executor: %.2f\n",
                pass_v / pass_l);
  std::printf("memory of an idle voxrunr: %ld KiB resident\n", g_idle_kb);
  return 0;
}
