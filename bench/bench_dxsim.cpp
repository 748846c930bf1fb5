// VOXLIB's pacing under load: N channels at once, half playing and half
// recording what the players put on the bus, all through user-I/O
// callbacks of 1 KB at 8 kHz (a callback every 128 ms per channel), their
// starts spread over one period. Each callback's lateness against the time
// it was due (the channel's start plus its blocks so far) is measured in
// the callback. Beside it the baseline: one thread per channel sleeping to
// the same due times (clock_nanosleep) and doing the same copy.
//
// Run pinned to two cores: taskset -c 0,1 scripts/bench.sh bench_dxsim
// Counters: p50_ms, p99_ms, max_ms (lateness), callbacks, cpu_pct (the
// process's processor time over the run, 200 for two full cores);
// lib_p99_ms is the library's own account. The summary names the largest N whose p99
// lateness stays under 10 ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "voxlib.h"
#include "voxsim.h"

namespace {

constexpr unsigned kXfer = 1024;
constexpr std::int64_t kPeriod = kXfer * 1000000000LL / 8000;  // 128 ms
constexpr std::int64_t kRunNs = 6000000000LL;
constexpr int kMaxChannels = 6144;

std::int64_t mono_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Lateness histogram, 10 us buckets up to 100 ms.
class Histogram {
 public:
  void reset() {
    for (auto& b : b_) b.store(0, std::memory_order_relaxed);
    max_.store(0);
  }
  void add(std::int64_t ns) {
    const std::int64_t us = std::max<std::int64_t>(0, ns / 1000);
    b_[std::min<std::int64_t>(us / 10, kBuckets - 1)].fetch_add(1, std::memory_order_relaxed);
    std::int64_t m = max_.load(std::memory_order_relaxed);
    while (us > m && !max_.compare_exchange_weak(m, us, std::memory_order_relaxed)) {
    }
  }
  std::uint64_t count() const {
    std::uint64_t n = 0;
    for (const auto& b : b_) n += b.load(std::memory_order_relaxed);
    return n;
  }
  double quantile_ms(double q) const {
    const std::uint64_t n = count();
    if (n == 0) return 0;
    const auto want = static_cast<std::uint64_t>(q * static_cast<double>(n - 1)) + 1;
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += b_[i].load(std::memory_order_relaxed);
      if (seen >= want) return std::min((i + 1) * 0.01, max_ms());
    }
    return max_ms();
  }
  double max_ms() const { return static_cast<double>(max_.load()) / 1000.0; }

 private:
  static constexpr int kBuckets = 10000;
  std::array<std::atomic<std::uint64_t>, kBuckets> b_{};
  std::atomic<std::int64_t> max_{0};
};

Histogram g_hist;
std::atomic<bool> g_measuring{false};
char g_pattern[kXfer];

struct Chan {
  int dev = -1;
  long ts = -1;
  std::int64_t start = 0;
  std::atomic<long> k{0};
};
std::array<Chan, kMaxChannels> g_chans;

int play_read(int fd, char* buf, unsigned n) {
  Chan& c = g_chans[fd];
  const long k = c.k.fetch_add(1, std::memory_order_relaxed);
  if (g_measuring.load(std::memory_order_relaxed))
    g_hist.add(vsim_now_ns() - (c.start + k * kPeriod));
  std::memcpy(buf, g_pattern, n);
  return static_cast<int>(n);
}

std::atomic<std::uint64_t> g_sink{0};
int rec_write(int fd, char* buf, unsigned n) {
  Chan& c = g_chans[fd];
  const long k = c.k.fetch_add(1, std::memory_order_relaxed);
  if (g_measuring.load(std::memory_order_relaxed))
    g_hist.add(vsim_now_ns() - (c.start + (k + 1) * kPeriod));
  std::uint64_t sum = 0;
  for (unsigned i = 0; i < n; i += 64) sum += static_cast<unsigned char>(buf[i]);
  g_sink.fetch_add(sum, std::memory_order_relaxed);
  return static_cast<int>(n);
}

bool g_opened = false;

bool open_channels() {
  if (g_opened) return true;
  vsim_reset();
  if (vsim_set_boards(kMaxChannels / 4) != 0) return false;
  for (int i = 0; i < kMaxChannels; ++i) {
    const std::string name = "dxxxB" + std::to_string(i / 4 + 1) + "C" + std::to_string(i % 4 + 1);
    g_chans[i].dev = dx_open(name.c_str(), 0);
    if (g_chans[i].dev < 0 || dx_setchxfercnt(g_chans[i].dev, DX_XFER_1K) != 0) return false;
    g_chans[i].ts = vsim_xmit_ts(i / 4 + 1, i % 4 + 1);
  }
  DX_UIO uio{play_read, rec_write, nullptr};
  for (std::size_t i = 0; i < sizeof g_pattern; ++i) g_pattern[i] = static_cast<char>(i * 13);
  g_opened = dx_setuio(uio) == 0;
  return g_opened;
}

// Processor time of the whole process so far (all threads), ns.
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

// N channels through the library: channel 2i plays, 2i + 1 records it.
void BM_Voxlib(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!open_channels() || n > kMaxChannels) {
    state.SkipWithError("set-up failed");
    return;
  }
  VSIM_LATENESS lib{};
  double cpu_pct = 0;
  for (auto _ : state) {
    g_hist.reset();
    vsim_lateness(nullptr, 1);
    for (int i = 0; i < n; ++i) g_chans[i].k = 0;
    for (int i = 1; i < n; i += 2) {
      SC_TSINFO info{1, &g_chans[i - 1].ts};
      dx_listen(g_chans[i].dev, &info);
    }
    const std::int64_t base = mono_now() + 50000000;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n));
    g_measuring = true;
    const std::int64_t cpu0 = cpu_ns(), wall0 = mono_now();
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([i, n, base] {
        Chan& c = g_chans[i];
        sleep_until(base + (i / 2) * kPeriod / std::max(1, n / 2));
        DX_IOTT io{};
        io.io_type = IO_UIO | IO_EOT;
        io.io_fhandle = i;
        io.io_length = -1;
        c.start = vsim_now_ns();
        if (i % 2 == 0)
          dx_play(c.dev, &io, nullptr, PM_SR8 | MD_PCM | PM_ALAW);
        else
          dx_rec(c.dev, &io, nullptr, PM_SR8 | MD_PCM | PM_ALAW);
      });
    }
    sleep_until(base + kRunNs);
    g_measuring = false;
    cpu_pct =
        100.0 * static_cast<double>(cpu_ns() - cpu0) / static_cast<double>(mono_now() - wall0);
    vsim_lateness(&lib, 1);
    for (int i = 0; i < n; ++i) dx_stopch(g_chans[i].dev, EV_ASYNC);
    for (auto& t : threads) t.join();
  }
  state.counters["p50_ms"] = g_hist.quantile_ms(0.50);
  state.counters["p99_ms"] = g_hist.quantile_ms(0.99);
  state.counters["max_ms"] = g_hist.max_ms();
  state.counters["callbacks"] = static_cast<double>(g_hist.count());
  state.counters["lib_p99_ms"] = static_cast<double>(lib.p99_us) / 1000.0;
  state.counters["cpu_pct"] = cpu_pct;
}

// The baseline: a thread per channel sleeping to each due time.
void BM_ThreadPerChannel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double cpu_pct = 0;
  for (auto _ : state) {
    g_hist.reset();
    const std::int64_t base = mono_now() + 50000000;
    const std::int64_t end = base + kRunNs;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n));
    const std::int64_t cpu0 = cpu_ns(), wall0 = mono_now();
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([i, n, base, end] {
        char buf[kXfer] = {};  // the readers' buffer is never written
        const std::int64_t start = base + (i / 2) * kPeriod / std::max(1, n / 2);
        for (long k = 0;; ++k) {
          const std::int64_t due = start + k * kPeriod;
          if (due >= end) break;
          sleep_until(due);
          g_hist.add(mono_now() - due);
          if (i % 2 == 0) {
            std::memcpy(buf, g_pattern, kXfer);
          } else {
            std::uint64_t sum = 0;
            for (unsigned j = 0; j < kXfer; j += 64) sum += static_cast<unsigned char>(buf[j]);
            g_sink.fetch_add(sum, std::memory_order_relaxed);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    cpu_pct =
        100.0 * static_cast<double>(cpu_ns() - cpu0) / static_cast<double>(mono_now() - wall0);
  }
  state.counters["p50_ms"] = g_hist.quantile_ms(0.50);
  state.counters["p99_ms"] = g_hist.quantile_ms(0.99);
  state.counters["max_ms"] = g_hist.max_ms();
  state.counters["callbacks"] = static_cast<double>(g_hist.count());
  state.counters["cpu_pct"] = cpu_pct;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {240, 480, 960, 1920, 3840, 6144}) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ThreadPerChannel)->Apply(sizes);
BENCHMARK(BM_Voxlib)->Apply(sizes);

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("p99_ms");
      if (it != r.counters.end() && !r.error_occurred)
        p99_[r.run_name.function_name][std::stoi(r.run_name.args)] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void summary() const {
    for (const auto& [name, by_n] : p99_) {
      int best = 0;  // every N up to it kept under 10 ms
      for (const auto& [n, p99] : by_n) {
        if (p99 >= 10.0) break;
        best = n;
      }
      std::printf("%s: largest N with p99 lateness under 10 ms: %d\n", name.c_str(), best);
    }
    auto a = p99_.find("BM_Voxlib"), b = p99_.find("BM_ThreadPerChannel");
    if (a != p99_.end() && b != p99_.end())
      for (const auto& [n, p99] : a->second)
        if (auto it = b->second.find(n); it != b->second.end() && it->second > 0)
          std::printf("ratio p99 BM_Voxlib / BM_ThreadPerChannel at N=%d: %.2f\n", n,
                      p99 / it->second);
  }

 private:
  std::map<std::string, std::map<int, double>> p99_;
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
