// The trunk board's switch matrix under load: N trunk timeslots connected
// both ways to the bus at 8 kHz (each trunk's received audio onto its bus
// timeslot, and each trunk transmitting the bus timeslot of the next), so
// that the matrix moves 2N 10 ms frames every 10 ms. Each frame's lateness
// against the media time it was due is the matrix's own account. Beside it
// the voice board's own bus delivery of the same audio: N channels playing
// onto their timeslots and N channels recording them, through 1 KB
// user-I/O callbacks (lateness of each callback).
//
// Run pinned to two cores: taskset -c 0,1 scripts/bench.sh bench_acusim
// Counters: p50_ms, p99_ms, max_ms (lateness), frames, cpu_pct (the
// process's processor time over the run, 200 for two full cores). The
// summary names the largest N whose p99 lateness stays under 10 ms (while
// every smaller N did) and the ratios of the two at each N.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "recorder.h"
#include "voxlib.h"
#include "voxsim.h"

namespace {

constexpr std::int64_t kRunNs = 6000000000LL;
constexpr int kPortsPerCard = 4;  // card kind 5
constexpr int kSlotsPerPort = 30;
constexpr int kMaxLines = 3072;        // 6144 voice channels for the baseline
constexpr int kMaxMatrixLines = 4800;  // 40 cards of 4 E1 ports
constexpr long kFirstBusTs = 256;

std::int64_t mono_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::int64_t cpu_ns() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ns = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL;
  };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

void sleep_until(std::int64_t t) {
  timespec ts{static_cast<time_t>(t / 1000000000LL), static_cast<long>(t % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// E1 timeslot of the k-th usable slot of a port (1-15, 17-31).
int e1_slot(int k) { return k < 15 ? k + 1 : k + 2; }

bool set_output(int drv, int ost, int ots, int mode, int ist, int its) {
  unsigned char b[ACU_SWOUT_SIZE] = {};
  acu_put32(b, ACU_SWOUT_OSTREAM, ost);
  acu_put32(b, ACU_SWOUT_OTS, ots);
  acu_put32(b, ACU_SWOUT_MODE, mode);
  acu_put32(b, ACU_SWOUT_ISTREAM, ist);
  acu_put32(b, ACU_SWOUT_ITS, its);
  return sw_set_output(drv, b) == 0;
}

std::vector<unsigned char> g_audio(8000);

// N lines through the matrix.
void BM_Matrix(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int cards = (n + kPortsPerCard * kSlotsPerPort - 1) / (kPortsPerCard * kSlotsPerPort);
  if (acusim_set_cards(cards, 5, S_ETS300) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (std::size_t i = 0; i < g_audio.size(); ++i)
    g_audio[i] = static_cast<unsigned char>(0x80 + (i * 7) % 100);
  VSIM_LATENESS late{};
  double cpu_pct = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const int port = i / kSlotsPerPort, ts = e1_slot(i % kSlotsPerPort);
      const int drv = call_port_2_swdrvr(port), stream = call_port_2_stream(port);
      acusim_rx_bytes(port, ts, g_audio.data(), g_audio.size(), 1);
      if (!set_output(drv, ACU_BUS_STREAM, kFirstBusTs + i, ACU_SW_CONNECT, stream, ts) ||
          !set_output(drv, stream, ts, ACU_SW_CONNECT, ACU_BUS_STREAM, kFirstBusTs + (i + 1) % n)) {
        state.SkipWithError("output refused");
        return;
      }
    }
    sleep_until(mono_now() + 200000000);  // settle
    acusim_lateness(nullptr, 1);
    const std::int64_t cpu0 = cpu_ns(), wall0 = mono_now();
    sleep_until(wall0 + kRunNs);
    cpu_pct =
        100.0 * static_cast<double>(cpu_ns() - cpu0) / static_cast<double>(mono_now() - wall0);
    acusim_lateness(&late, 1);
    for (int c = 0; c < cards; ++c) sw_reset_switch(c);
  }
  state.counters["p50_ms"] = static_cast<double>(late.p50_us) / 1000.0;
  state.counters["p99_ms"] = static_cast<double>(late.p99_us) / 1000.0;
  state.counters["max_ms"] = static_cast<double>(late.max_us) / 1000.0;
  state.counters["frames"] = static_cast<double>(late.callbacks);
  state.counters["cpu_pct"] = cpu_pct;
}

// The voice board's own delivery: channel 2i plays onto its timeslot,
// 2i + 1 records it.
struct Chan {
  int dev = -1;
  long ts = -1;
};
std::vector<Chan> g_chans;
char g_block[1024];

int play_read(int, char* buf, unsigned n) {
  std::memcpy(buf, g_block, std::min<unsigned>(n, sizeof g_block));
  return static_cast<int>(n);
}
std::atomic<std::uint64_t> g_sink{0};
int rec_write(int, char* buf, unsigned n) {
  g_sink.fetch_add(static_cast<unsigned char>(buf[0]), std::memory_order_relaxed);
  return static_cast<int>(n);
}

bool open_channels() {
  if (!g_chans.empty()) return true;
  if (vsim_set_boards(2 * kMaxLines / 4) != 0) return false;
  g_chans.resize(2 * kMaxLines);
  for (int i = 0; i < 2 * kMaxLines; ++i) {
    const std::string name = "dxxxB" + std::to_string(i / 4 + 1) + "C" + std::to_string(i % 4 + 1);
    g_chans[i].dev = dx_open(name.c_str(), 0);
    if (g_chans[i].dev < 0 || dx_setchxfercnt(g_chans[i].dev, DX_XFER_1K) != 0) return false;
    g_chans[i].ts = vsim_xmit_ts(i / 4 + 1, i % 4 + 1);
  }
  DX_UIO uio{play_read, rec_write, nullptr};
  return dx_setuio(uio) == 0;
}

void BM_VoiceBus(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!open_channels()) {
    state.SkipWithError("set-up failed");
    return;
  }
  VSIM_LATENESS late{};
  double cpu_pct = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      SC_TSINFO info{1, &g_chans[2 * i].ts};
      dx_listen(g_chans[2 * i + 1].dev, &info);
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(2 * n));
    const std::int64_t base = mono_now() + 100000000;
    for (int i = 0; i < 2 * n; ++i) {
      threads.emplace_back([i, n, base] {
        sleep_until(base + (i / 2) * 128000000LL / std::max(1, n));
        DX_IOTT io{};
        io.io_type = IO_UIO | IO_EOT;
        io.io_fhandle = i;
        io.io_length = -1;
        if (i % 2 == 0)
          dx_play(g_chans[i].dev, &io, nullptr, PM_SR8 | MD_PCM | PM_ALAW);
        else
          dx_rec(g_chans[i].dev, &io, nullptr, PM_SR8 | MD_PCM | PM_ALAW);
      });
    }
    sleep_until(base + 300000000);
    vsim_lateness(nullptr, 1);
    const std::int64_t cpu0 = cpu_ns(), wall0 = mono_now();
    sleep_until(wall0 + kRunNs);
    cpu_pct =
        100.0 * static_cast<double>(cpu_ns() - cpu0) / static_cast<double>(mono_now() - wall0);
    vsim_lateness(&late, 1);
    for (int i = 0; i < 2 * n; ++i) dx_stopch(g_chans[i].dev, EV_ASYNC);
    for (auto& t : threads) t.join();
  }
  state.counters["p50_ms"] = static_cast<double>(late.p50_us) / 1000.0;
  state.counters["p99_ms"] = static_cast<double>(late.p99_us) / 1000.0;
  state.counters["max_ms"] = static_cast<double>(late.max_us) / 1000.0;
  state.counters["frames"] = static_cast<double>(late.callbacks);
  state.counters["cpu_pct"] = cpu_pct;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {240, 480, 960, 1920, kMaxLines}) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void matrix_sizes(benchmark::internal::Benchmark* b) {
  sizes(b);
  b->Arg(kMaxMatrixLines);
}

BENCHMARK(BM_VoiceBus)->Apply(sizes);
BENCHMARK(BM_Matrix)->Apply(matrix_sizes);

// The shared recorder, keeping each run's lateness and processor time too.
class Recorder : public vsbench::Recorder {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      auto p99 = r.counters.find("p99_ms");
      auto cpu = r.counters.find("cpu_pct");
      if (p99 == r.counters.end() || cpu == r.counters.end()) continue;
      const int n = std::stoi(r.run_name.args);
      p99_[r.run_name.function_name][n] = p99->second.value;
      cpu_[r.run_name.function_name][n] = cpu->second.value;
    }
    vsbench::Recorder::ReportRuns(runs);
  }
  void summary() const {
    for (const auto& [name, by_n] : p99_) {
      int best = 0;
      for (const auto& [n, p99] : by_n) {
        if (p99 >= 10.0) break;
        best = n;
      }
      std::printf("%s: largest N with p99 lateness under 10 ms: %d\n", name.c_str(), best);
    }
    auto m = p99_.find("BM_Matrix"), v = p99_.find("BM_VoiceBus");
    if (m == p99_.end() || v == p99_.end()) return;
    for (const auto& [n, p99] : m->second) {
      auto it = v->second.find(n);
      if (it == v->second.end()) continue;
      const double cm = cpu_.at("BM_Matrix").at(n), cv = cpu_.at("BM_VoiceBus").at(n);
      std::printf(
          "N=%d: p99 BM_Matrix / BM_VoiceBus %.2f / %.2f ms, cpu %.0f%% / %.0f%% (ratio %.2f)\n", n,
          p99, it->second, cm, cv, cv > 0 ? cm / cv : 0.0);
    }
  }

 private:
  std::map<std::string, std::map<int, double>> p99_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  rec.summary();
  return 0;
}
