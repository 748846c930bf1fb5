// The board's DTMF and tone detection per channel second of audio, beside a
// plain Goertzel loop over the same audio: the bus's A-law decoded to
// linear, then the eight DTMF frequencies over blocks of 102 samples, no
// checks. The audio is 10 s alternating between digits (50 ms on, 50 ms
// off) and noise at -20 dBm0, both loud enough to be analysed in full.
//
// Counters: s_per_chan_s (seconds of processor time per channel second). The summary prints each
// detector's cost per channel second, its ratio to the plain loop and the channels one core hears
// in real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "codec.h"
#include "dtmf.h"
#include "recorder.h"

namespace {

constexpr int kSeconds = 10;

const std::vector<std::uint8_t>& audio() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::int16_t> a;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, voxsim::dbm0_amplitude(-20) / std::sqrt(2.0));
    for (int s = 0; s < kSeconds; ++s) {
      if (s % 2 == 0) {
        voxsim::append_dtmf(a, "0123456789", 50, 50);
      } else {
        for (int i = 0; i < voxsim::kToneRate; ++i)
          a.push_back(static_cast<std::int16_t>(std::lround(noise(rng))));
      }
    }
    std::vector<std::uint8_t> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = voxsim::law_encode(voxsim::kLawA, a[i]);
    return out;
  }();
  return bytes;
}

// Decodes the bus audio in 10 ms frames, as a listener reads it.
template <typename Fn>
void frames(const std::vector<std::uint8_t>& bus, Fn&& fn) {
  std::int16_t lin[80];
  for (std::size_t i = 0; i + 80 <= bus.size(); i += 80) {
    for (int k = 0; k < 80; ++k) lin[k] = voxsim::law_decode(voxsim::kLawA, bus[i + k]);
    fn(lin, 80);
  }
}

void per_channel_second(benchmark::State& state) {
  state.counters["s_per_chan_s"] = benchmark::Counter(
      kSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainGoertzel(benchmark::State& state) {
  static const double freqs[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
  for (auto _ : state) {
    float block[voxsim::kToneBlock];
    int fill = 0;
    double sum = 0;
    frames(audio(), [&](const std::int16_t* s, int n) {
      for (int i = 0; i < n; ++i) {
        block[fill++] = s[i];
        if (fill < voxsim::kToneBlock) continue;
        fill = 0;
        for (double f : freqs) sum += voxsim::goertzel_power(block, voxsim::kToneBlock, f);
      }
    });
    benchmark::DoNotOptimize(sum);
  }
  per_channel_second(state);
}
BENCHMARK(BM_PlainGoertzel);

void BM_DtmfDetector(benchmark::State& state) {
  std::size_t digits = 0;
  for (auto _ : state) {
    voxsim::DtmfDetector d;
    std::vector<voxsim::ToneEvent> ev;
    frames(audio(), [&](const std::int16_t* s, int n) { d.feed(s, n, ev); });
    digits = ev.size();
  }
  state.counters["digits"] = static_cast<double>(digits);
  per_channel_second(state);
}
BENCHMARK(BM_DtmfDetector);

// With the three defined tones of a line (dial tone, busy, a 1 kHz tone).
void BM_DtmfAndTones(benchmark::State& state) {
  const std::vector<voxsim::ToneSpec> specs = {
      {1, 350, 20, 440, 20}, {2, 480, 30, 620, 30, true, 50, 10, 50, 10, 3}, {3, 1000, 30}};
  for (auto _ : state) {
    voxsim::DtmfDetector d;
    voxsim::ToneDetector t;
    t.set_specs(specs);
    std::vector<voxsim::ToneEvent> ev;
    frames(audio(), [&](const std::int16_t* s, int n) {
      d.feed(s, n, ev);
      t.feed(s, n, ev);
    });
    benchmark::DoNotOptimize(ev.data());
  }
  per_channel_second(state);
}
BENCHMARK(BM_DtmfAndTones);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  const double plain = rec.ns("BM_PlainGoertzel") / kSeconds;
  for (const char* name : {"BM_DtmfDetector", "BM_DtmfAndTones"}) {
    const double ns = rec.ns(name) / kSeconds;
    if (plain > 0 && ns > 0)
      std::printf(
          "%s: %.0f ns per channel second (plain Goertzel loop %.0f; ratio %.2f); %.0f channels "
          "in real time per core\n",
          name, ns, plain, ns / plain, 1e9 / ns);
  }
  benchmark::Shutdown();
  return 0;
}
