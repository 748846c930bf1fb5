// The state-table executor beside what it is built on, each pair in the
// same run:
//   steps_trace_off/on  a table of 100 no-op steps of the test action
//                       module and a stop, run by the interpreter (the
//                       trace off, and on into a file), vs the same no-op
//                       action called through a table of function pointers
//   load_1000           loading and releasing an application of 1000 steps
//                       from the DBIFC store (vmsmload, vmsmdelt) vs reading
//                       its header record and 34 blocks directly
// The ratios are printed at the end (time per step, per load).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apm.h"
#include "dbifc.h"
#include "recorder.h"
#include "sttab.h"
#include "voxexec.h"

namespace {

constexpr char kNode[] = "BENCHSRV";
constexpr int kNoopSteps = 100;
constexpr int kBigSteps = 1000;

STEP step(int16_t number, const char* key, const char* result) {
  STEP s{};
  s.number = number;
  std::memcpy(s.key, key, strnlen(key, ACT_KEY_LEN));
  for (int16_t& e : s.edge) e = ST_EDGE_NEXT;
  s.parm[0].type = 'C';
  std::memcpy(s.parm[0].value, result, strnlen(result, ST_VALUE_LEN - 1));
  return s;
}

ACTREC action(const char* key, const char* entry) {
  ACTREC r{};
  std::strcpy(r.key, key);
  std::strcpy(r.name, entry);
  std::strcpy(r.module, "TESTACT");
  std::strcpy(r.entry, entry);
  return r;
}

void put(int16_t h, const std::string& file, const std::string& key, const void* data, int length,
         int size) {
  CreateDA(h, file.c_str(), ACT_KEY_LEN, size, 0);
  if (PutRecDA(h, file.c_str(), key.c_str(), static_cast<int>(key.size()), DBIFC_PUT_REPLACE,
               length, data) != 0)
    std::abort();
}

void put_table(int16_t h, const std::string& appl, const std::vector<STEP>& steps) {
  const STHDREC hdr{};
  put(h, appl + ".st", ST_HEADER_KEY, &hdr, sizeof hdr, ST_BLOCK_SIZE);
  for (std::size_t n = 0, b = 0; n <= steps.size(); n += ST_STEPS_PER_BLOCK, ++b) {
    const std::size_t take = std::min<std::size_t>(ST_STEPS_PER_BLOCK, steps.size() - n);
    put(h, appl + ".st", std::to_string(b), steps.data() + n, static_cast<int>(take * sizeof(STEP)),
        ST_BLOCK_SIZE);
    if (take < ST_STEPS_PER_BLOCK) break;
  }
}

// A store in a directory of its own, the action tables, the two tables.
void prepare() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench_voxrunr." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::FILE* f = std::fopen("DBNODES.CFG", "w");
  std::fprintf(f, "%s %s\n", kNode, dir.c_str());
  std::fclose(f);
  VCB* v = vmsmgetvcb();
  v->language = 'e';
  vmsvcpol(&v->globals);
  if (vmsfopen(&v->state_session, kNode) != 0) std::abort();
  const ACTREC acts[] = {action("/01", "Test_Noop"), action("/02", "Test_Script")};
  for (const ACTREC& a : acts)
    put(v->state_session, "SYSACT.TBe", a.key, &a, sizeof a, ACT_RECORD_SIZE);
  std::vector<STEP> noop;
  for (int i = 1; i <= kNoopSteps; ++i) noop.push_back(step(static_cast<int16_t>(i), "/01", ""));
  noop.push_back(step(kNoopSteps + 1, "/02", "17"));
  put_table(v->state_session, "NOOP", noop);
  std::vector<STEP> big;
  for (int i = 1; i <= kBigSteps; ++i) big.push_back(step(static_cast<int16_t>(i), "/01", ""));
  put_table(v->state_session, "BIG", big);
  create_put_var("state_server", kNode, 4);
  if (LoadActTabs() != 0) std::abort();
  ACTFAILS* fails = nullptr;
  ActionDllAddress(v->actions, &fails);
  FreeActionFailures(fails);
}

void run_steps(benchmark::State& st, bool trace) {
  if (vmsmload("NOOP") != 0) std::abort();
  appl_trace = trace ? 2 : 0;
  vmstrace = trace ? std::fopen("NOOP.out", "w") : nullptr;
  for (auto _ : st) {
    vcb->appl->current_step = 0;
    vox_run("NOOP", nullptr);
  }
  st.SetItemsProcessed(st.iterations() * (kNoopSteps + 1));
  if (vmstrace != nullptr) std::fclose(vmstrace);
  vmstrace = nullptr;
  appl_trace = 0;
  while (vcb->appl != nullptr) vmsmdelt();
}

void BM_steps_trace_off(benchmark::State& st) { run_steps(st, false); }
void BM_steps_trace_on(benchmark::State& st) { run_steps(st, true); }

// The same action through a table of entry pointers, one call per step.
void BM_steps_pointer(benchmark::State& st) {
  ACTION_FN table[ACT_SLOTS] = {};
  int32_t at = -1;
  table[0] = apm_action_of(vcb->actions, "/01", &at);
  char value[ST_VALUE_LEN] = "";
  char* args[ST_PARMS] = {value};
  for (auto _ : st) {
    for (int i = 0; i <= kNoopSteps; ++i) benchmark::DoNotOptimize(table[0](1, "C", args));
  }
  st.SetItemsProcessed(st.iterations() * (kNoopSteps + 1));
}

void BM_load_1000_apm(benchmark::State& st) {
  for (auto _ : st) {
    if (vmsmload("BIG") != 0) std::abort();
    vmsmdelt();
  }
}

void BM_load_1000_direct(benchmark::State& st) {
  std::vector<unsigned char> block(ST_BLOCK_SIZE);
  for (auto _ : st) {
    int16_t length = 0;
    STHDREC hdr{};
    GetRecDA(vcb->state_session, "BIG.st", "==", ST_HEADER_KEY, 3, 0, sizeof hdr, &length, &hdr);
    for (int b = 0;; ++b) {
      const std::string key = std::to_string(b);
      if (GetRecDA(vcb->state_session, "BIG.st", "==", key.c_str(), static_cast<int>(key.size()), 0,
                   ST_BLOCK_SIZE, &length, block.data()) != 0 ||
          length < ST_BLOCK_SIZE)
        break;
    }
  }
}

BENCHMARK(BM_steps_trace_off);
BENCHMARK(BM_steps_trace_on);
BENCHMARK(BM_steps_pointer);
BENCHMARK(BM_load_1000_apm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_1000_direct)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  prepare();
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  const double pointer = rec.ns("BM_steps_pointer");
  std::printf("\nratio executor / baseline:\n");
  for (const char* n : {"BM_steps_trace_off", "BM_steps_trace_on"}) {
    const double t = rec.ns(n);
    if (pointer > 0)
      std::printf("  %-20s %8.2f  (%.1f ns vs %.1f ns per step)\n", n + 3, t / pointer,
                  t / (kNoopSteps + 1), pointer / (kNoopSteps + 1));
  }
  const double apm = rec.ns("BM_load_1000_apm");
  const double direct = rec.ns("BM_load_1000_direct");
  if (direct > 0)
    std::printf("  %-20s %8.2f  (%.3f ms vs %.3f ms per load)\n", "load_1000", apm / direct, apm,
                direct);
  benchmark::Shutdown();
  return 0;
}
