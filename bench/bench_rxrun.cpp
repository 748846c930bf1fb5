// The REXX executor beside the interpreter it runs on, each pair in the
// same run:
//   rxrun_noop      a program of 1000 calls of RXrun with a no-op action of
//                   the test action module, under the executor's exits, vs
//   extfn_noop      the same loop calling a registered external function
//                   that does nothing, without exits
//   program_start   a program that returns at once, under the exits (the
//                   initialisation exit's variables and application record,
//                   the termination exit), vs
//   empty_start     RexxStart of the same program without exits
// The ratios are printed at the end (time per call, per program); every
// time is in microseconds.
#define INCL_RXFUNC
#include <benchmark/benchmark.h>
#include <rexxsaa.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apm.h"
#include "dbifc.h"
#include "recorder.h"
#include "rxrun.h"

namespace {

constexpr char kNode[] = "BENCHSRV";
constexpr int kCalls = 1000;

void write(const char* path, const std::string& text) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) std::abort();
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

APIRET APIENTRY noop_fn(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  result->strptr[0] = '0';
  result->strlength = 1;
  return 0;
}

// A store in a directory of its own with the action table, the startup
// file; the block in REXX mode and the executor's registrations.
void prepare() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench_rxrun." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  write("DBNODES.CFG", std::string(kNode) + " " + dir.string() + "\n");
  write("BENCH.SU",
        std::string("initial_appl \"loop\"\nstate_server \"") + kNode + "\"\nvoice_line \"-1\"\n");
  int16_t h = 0;
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  if (OpnSesDAE(&h, "BENCH", kNode, 1, 0, 0, 1, 64, data, 0) != 0) std::abort();
  ACTREC r{};
  std::strcpy(r.name, "Noop");
  std::strcpy(r.type, "SYSTEM");
  std::strcpy(r.key, "/01");
  std::strcpy(r.module, "TESTACT");
  std::strcpy(r.entry, "Test_Noop");
  CreateDA(h, "SYSACT.TBE", ACT_KEY_LEN, ACT_RECORD_SIZE, 0);
  if (PutRecDA(h, "SYSACT.TBE", "/01", 3, DBIFC_PUT_REPLACE, sizeof r, &r) != 0) std::abort();
  CloSesDA(h);
  VCB* v = vmsmgetvcb();
  v->mode |= VCB_MODE_REXX;
  vmsvcpol(&v->globals);
  std::snprintf(v->client, sizeof v->client, "BENCH");
  rxrun::State& s = rxrun::state();
  s.startup = "BENCH.SU";
  s.initial = "loop";
  s.suffix = "BENCH";
  s.files.set_startup(s.startup);
  if (!rxrun::LoadActTab()) std::abort();
  rxrun::register_all();
  if (RexxRegisterFunctionExe("NOOPFN", noop_fn) != RXFUNC_OK) std::abort();
}

std::vector<char> text(const std::string& s) { return {s.begin(), s.end()}; }

void run(benchmark::State& st, const std::string& source, bool exits, int items) {
  const std::vector<char> program = text(source);
  for (auto _ : st) {
    std::string result;
    long rc = 0;
    if (exits) {
      rc = rxrun::start_program("loop.trx", program, &result);
    } else {
      RXSTRING instore[2] = {};
      MAKERXSTRING(instore[0], const_cast<char*>(program.data()), program.size());
      RXSTRING out = {};
      SHORT prc = 0;
      rc = RexxStart(0, nullptr, "loop.trx", instore, "CMD", RXSUBROUTINE, nullptr, &prc, &out);
      if (out.strptr != nullptr) RexxFreeMemory(out.strptr);
      if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
    }
    if (rc != 0) st.SkipWithError("the program failed");
  }
  st.SetItemsProcessed(st.iterations() * items);
}

const std::string kLoop = "do i = 1 to " + std::to_string(kCalls);

void BM_rxrun_noop(benchmark::State& st) {
  run(st, kLoop + "; call RXrun Noop; end\n", true, kCalls);
}
void BM_extfn_noop(benchmark::State& st) {
  run(st, kLoop + "; call NOOPFN 0; end\n", false, kCalls);
}
void BM_program_start(benchmark::State& st) { run(st, "return\n", true, 1); }
void BM_empty_start(benchmark::State& st) { run(st, "return\n", false, 1); }

}  // namespace

int main(int argc, char** argv) {
  prepare();
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } pairs[] = {{"BM_rxrun_noop", BM_rxrun_noop},
               {"BM_extfn_noop", BM_extfn_noop},
               {"BM_program_start", BM_program_start},
               {"BM_empty_start", BM_empty_start}};
  for (const auto& p : pairs)
    benchmark::RegisterBenchmark(p.name, p.fn)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  const double call = rec.ns("BM_rxrun_noop");
  const double fn = rec.ns("BM_extfn_noop");
  const double start = rec.ns("BM_program_start");
  const double empty = rec.ns("BM_empty_start");
  if (call > 0 && fn > 0)
    std::printf("RXrun of a no-op action / a no-op external function: %.2f (%.0f calls/s)\n",
                call / fn, kCalls * 1e6 / call);
  if (start > 0 && empty > 0)
    std::printf("program start under the exits / RexxStart without them: %.2f\n", start / empty);
  benchmark::Shutdown();
  return 0;
}
