// The fingerprint check over large stamped program files beside a plain
// buffered read of the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "recorder.h"

namespace {

constexpr int kFiles = 4;
constexpr std::size_t kFileBytes = 32u << 20;

std::string file_name(int i) { return "PROG" + std::to_string(i) + ".EXE"; }

bool make_files() {
  std::mt19937 rng(7);
  std::vector<char> data(kFileBytes);
  for (auto& c : data) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(file_name(i), std::ios::binary).write(data.data(), data.size());
    if (fp_stamp(file_name(i).c_str(), "VSX0301B20261215") != 0) return false;
  }
  return true;
}

void BM_FingerprintCheck(benchmark::State& state) {
  char text[FP_TEXT_LEN + 1];
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      if (fp_read(file_name(i).c_str(), nullptr, text) != FP_OK)
        state.SkipWithError("check failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileBytes);
}
BENCHMARK(BM_FingerprintCheck)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (int i = 0; i < kFiles; ++i) {
      std::FILE* f = std::fopen(file_name(i).c_str(), "rb");
      if (f == nullptr) continue;
      while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), f)) sum += n;
      std::fclose(f);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileBytes);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_fingerprint.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || !make_files()) return 1;

  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);

  const double check = rec.ns("BM_FingerprintCheck"), plain = rec.ns("BM_PlainRead");
  if (check > 0 && plain > 0)
    std::printf("ratio fingerprint check / plain read: %.2f\n", check / plain);
  return 0;
}
