// The software TDD modem's receive side on the simulated boards: N
// sessions, each with a line (the test line responder), a DLGVOICE voice
// instance and a TTYSOFT instance, receive TDD text that loops on their
// trunks, 10 s of audio each at 50 times real time, through the record path
// (4,096-byte buffers) into the TDD instances, which demodulate them.
// Beside it, in the same run, the same channels record the same audio for a
// requester of the benchmark that only frees the buffers. The time counted
// is the process's CPU time, so the ratio is what demodulation adds to the
// record path.
//
// The demodulator alone (ttysoft_core) on 4,096-byte buffers beside a copy
// of the same buffers gives the channels one core demodulates in real
// time.
//
// Counters: chan_s (channel seconds of audio per iteration), chars (TDD
// characters decoded). The summary prints the ratios and the channels per
// core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codec.h"
#include "lctl.h"
#include "modbind.h"
#include "nametbl.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "recorder.h"
#include "tagsrv.h"
#include "tddmsgs.h"
#include "trckit.h"
#include "tsboot.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "ttycore.h"
#include "ttysofti.h"
#include "voxsim.h"
#include "vpmsgs.h"
#include "vsbase/path.h"

namespace {

constexpr int kMax = 64;
constexpr double kScale = 50;
constexpr int32_t kTenths = 100;  // 10 s of audio a channel
constexpr int kTrunkBase = 100;   // the test line responder's trunk timeslots

using vsbench::attach;
using vsbench::Bytes;
using vsbench::bytes;
using vsbench::element;
using vsbench::failed;
using vsbench::request;
using vsbench::write_file;

double cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct LineEntries {
  int (*call)(int16_t line);
};
constexpr std::array kLineEntries{vs::entry<&LineEntries::call>("TSTLINE_Call")};

PIB g_init{};
PIB g_req{};  // the requester of both runs
bool g_up = false;
int16_t g_vp[kMax], g_tdd[kMax];
Bytes g_signal;  // "HELLO 123 " in the bus law, looped on every trunk

Bytes tdd_audio(const TTY_TXVOX& tx, const std::string& text) {
  ttysoft::Coder coder;
  std::vector<uint8_t> codes;
  for (char c : text) coder.put(static_cast<uint8_t>(c), codes);
  Bytes a;
  for (uint8_t c : codes) a.insert(a.end(), tx.apbChar[c], tx.apbChar[c] + tx.usCharLen);
  return a;
}

bool start_server() {
  if (g_up) return true;
  namespace fs = std::filesystem;
  const std::string bin = vsbase::program_dir();
  std::error_code ec;
  // The host's files in a directory of their own.
  fs::create_directories("bench_ttysoft.run", ec);
  fs::current_path("bench_ttysoft.run", ec);
  if (ec) return failed("work directory");
  fs::copy_file(bin + "/EMSG.MFL", "EMSG.MFL", fs::copy_options::overwrite_existing, ec);
  if (ec) return failed("EMSG.MFL");
  if (!vsbench::def_file(bin, "VPDEF", vsbench::kVpDef) ||
      !vsbench::def_file(
          bin, "TDDDEF",
          "PARM_ID=SPED VALUE=45.45 ;\nPARM_ID=INVC VALUE=42 ;\nPARM_ID=ETHI VALUE=60000 ;\n"
          "PARM_ID=ETLO VALUE=30000 ;\nPARM_ID=TXDB VALUE=-12 ;\n"))
    return failed("scramble");
  const std::string n = std::to_string(kMax);
  write_file("BENCH.CFG",
             "TYPE=INF\n  TOTAL_NIF=" + n + " TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0 TOTAL_TDD=" + n +
                 "\n;\nTYPE=NIF\n  QUANTITY=" + n + " DLL=TSTLINE\n;\nTYPE=VP\n  QUANTITY=" + n +
                 " DLL=DLGVOICE DEF_FILE=VPDEF.DTA\n;\nTYPE=TDD\n  QUANTITY=" + n +
                 " DLL=TTYSOFT DEF_FILE=TDDDEF.DTA\n;\n");
  if (vsim_set_boards(kMax / 4 + 4) != 0) return failed("boards");
  if (!vsbench::boot_host(g_init, kMax, "BENCH.CFG")) return failed("initialise");
  static vs::Plugin<LineEntries> lines("TSTLINE", kLineEntries);
  if (!lines) return failed("TSTLINE");
  TTY_TXVOX tx{};
  if (init_txvox(nullptr, &tx, 1400, 1800, 45.45f, -12) != 0) return failed("waveforms");
  g_signal = tdd_audio(tx, "HELLO 123 ");
  free_txvox(&tx);
  for (uint8_t& b : g_signal)
    b = voxsim::law_encode(vsim_bus_law(), voxsim::law_decode(voxsim::kLawMu, b));
  for (int16_t s = 0; s < kMax; ++s) {
    const int16_t line = attach(s, COMP_NIF);
    g_vp[s] = attach(s, COMP_VP);
    g_tdd[s] = attach(s, COMP_TDD);
    if (line < 0 || g_vp[s] < 0 || g_tdd[s] < 0 || lines->call(line) != 0) return failed("attach");
    if (vsim_ts_bytes(kTrunkBase + line, g_signal.data(), g_signal.size(), 1) != 0)
      return failed("signal");
  }
  if (vsim_set_clock_scale(kScale) != 0) return failed("clock");
  g_req.sSession = -1;
  g_req.sComp = COMP_IV;
  g_req.sInst = static_cast<int16_t>(ausCompInstances[COMP_IV] + 2);
  g_up = true;
  return true;
}

// N requests out, N replies back; recorded buffers that reach the
// requester are freed. The characters decoded.
long run(int n, bool demodulate) {
  VPD_RECORDCMD_DATA rec{};
  rec.lMaxTime = kTenths;
  rec.usRate = VP_RATE_8K;
  rec.usEncoding = VP_ENC_PCM;
  VPREQ_RECBUFCTRL_DATA ctl{};
  ctl.sSizeCode = VP_RECBUF_4K;
  ctl.sStreamed = 1;
  const TDDD_RECEIVECMD_HDR rx{kTenths, 0, 0, 0};
  const Bytes vpq =
      request(VPF_RECORDVOICE, {{VPD_RECORDCMD, bytes(rec)}, {VPREQ_RECBUFCTRL, bytes(ctl)}});
  const Bytes tddq = request(TDDF_RECEIVE, {{TDDD_RECEIVECMD, bytes(rx)}});
  for (int s = 0; s < n; ++s) {
    const Bytes& q = demodulate ? tddq : vpq;
    const uint32_t to = demodulate ? MSG_ADDR(COMP_TDD, g_tdd[s]) : MSG_ADDR(COMP_VP, g_vp[s]);
    TSMsgPut(to, &g_req, MSG_PRIORITY_MED, static_cast<uint16_t>(q.size()), q.data());
  }
  long chars = 0;
  Bytes m(8192);
  for (int replies = 0; replies < n;) {
    uint32_t from = 0;
    uint16_t len = 0;
    if (TSMsgGet(&g_req, m.data(), static_cast<uint16_t>(m.size()), 60000, &from, &len) != MSG_OK)
      break;
    uint16_t type = 0;
    std::memcpy(&type, m.data(), 2);
    if (type == IVID_RECDATA) {
      void* buf = nullptr;
      std::memcpy(&buf, m.data() + 4, sizeof buf);
      ts_free(nullptr, buf);
    } else if (type == TSD_RET) {
      ++replies;
      chars += static_cast<long>(element(Bytes(m.begin(), m.begin() + len), TDDD_RXDATA).size());
    }
  }
  return chars;
}

std::map<std::pair<bool, int>, double> g_cpu;  // (demodulated, channels): CPU s per iteration

void record_path(benchmark::State& state, bool demodulate) {
  if (!start_server()) {
    state.SkipWithError("start-up");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  long chars = 0;
  double total = 0;
  for (auto _ : state) {
    const double before = cpu_s();
    chars = run(n, demodulate);
    const double used = cpu_s() - before;
    total += used;
    state.SetIterationTime(used);
  }
  g_cpu[{demodulate, n}] = total / static_cast<double>(state.iterations());
  state.counters["chan_s"] = n * kTenths / 10.0;
  state.counters["chars"] = static_cast<double>(chars);
}

void BM_RecordOnly(benchmark::State& state) { record_path(state, false); }
void BM_RecordDemodulated(benchmark::State& state) { record_path(state, true); }

// The demodulator alone on 10 s of TDD audio in 4,096-byte buffers, beside
// a copy of the same buffers.
Bytes core_audio() {
  TTY_TXVOX tx{};
  init_txvox(nullptr, &tx, 1400, 1800, 45.45f, -12);
  Bytes a;
  while (a.size() < 80000) {
    const Bytes t = tdd_audio(tx, "HELLO 123 ");
    a.insert(a.end(), t.begin(), t.end());
  }
  a.resize(80000);
  free_txvox(&tx);
  return a;
}

void BM_CoreCopy(benchmark::State& state) {
  const Bytes a = core_audio();
  Bytes out(4096);
  for (auto _ : state) {
    for (size_t at = 0; at < a.size(); at += out.size()) {
      std::memcpy(out.data(), a.data() + at, std::min(out.size(), a.size() - at));
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

void BM_CoreDemodulate(benchmark::State& state) {
  const Bytes a = core_audio();
  TTY_RXVOX rx{};
  init_rxvox(nullptr, &rx, 1400, 1800, 45.45f);
  rx.lEnergyHigh = 60000;
  rx.lEnergyLow = 30000;
  ttysoft::Demod d(rx);
  long chars = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < a.size(); at += 4096)
      d.feed(a.data() + at, std::min<size_t>(4096, a.size() - at), [&](uint8_t) {
        ++chars;
        return true;
      });
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
  state.counters["chars"] = static_cast<double>(chars) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_RecordOnly)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_RecordDemodulated)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CoreCopy);
BENCHMARK(BM_CoreDemodulate);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  for (int n : {8, 32, 64}) {
    const double base = g_cpu[{false, n}] * 1e9;
    const double demod = g_cpu[{true, n}] * 1e9;
    if (base > 0 && demod > 0) {
      // CPU seconds per channel second of audio, and what demodulation adds.
      const double audio_s = n * kTenths / 10.0;
      const double added = (demod - base) / 1e9 / audio_s;
      std::printf(
          "record path, %d channels: CPU %.6f s per channel second without demodulation, %.6f "
          "with; ratio %.2f; demodulation adds %.6f s (%.0f channels per core)\n",
          n, base / 1e9 / audio_s, demod / 1e9 / audio_s, demod / base, added,
          added > 0 ? 1.0 / added : 0.0);
    }
  }
  const double copy = rec.ns("BM_CoreCopy");
  const double core = rec.ns("BM_CoreDemodulate");
  if (copy > 0 && core > 0)
    std::printf(
        "demodulator alone: %.0f channels in real time per core (10 s of audio in %.1f us; "
        "ratio to copying the buffers %.1f)\n",
        10.0 / (core / 1e9), core / 1e3, core / copy);
  benchmark::Shutdown();
  return 0;
}
