// Trace lines of the speech support process written by three threads under
// the trace's one lock (UTF-16 lines, buffers of 8,000 bytes, the file
// archived every 1,400,000 bytes), beside the same lines written by three
// threads with a plain write() each. Prints the ratio trace / plain write.
//
// Run: bench_recotrace [benchmark options]. It works in a fresh directory
// under /tmp.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recohost.h"
#include "recorder.h"

namespace {

const std::string kText(100, 'x');  // a typical trace line's text

rh::Trace* g_trace = nullptr;
int g_plain = -1;
std::atomic<std::uint64_t> g_plain_pos{0};

void BM_PlainWrite(benchmark::State& state) {
  // The formatted line as the trace writes it: time stamp, indent, text.
  const std::u16string line = rh::utf8_to_u16("12-15 13:30:07.123 " + kText + "\r\n");
  const auto bytes = line.size() * 2;
  for (auto _ : state) {
    // Bounded like the trace file: it wraps at the archive size.
    const std::uint64_t at = g_plain_pos.fetch_add(bytes) % rh::Trace::kArchiveAt;
    if (::pwrite(g_plain, line.data(), bytes, static_cast<off_t>(at)) !=
        static_cast<ssize_t>(bytes)) {
      state.SkipWithError("write failed");
      break;
    }
  }
}

void BM_TraceLine(benchmark::State& state) {
  for (auto _ : state) g_trace->line(4, rh::kNone, kText);
}

BENCHMARK(BM_PlainWrite)->Threads(3)->UseRealTime();
BENCHMARK(BM_TraceLine)->Threads(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_recotrace.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  g_plain = ::open("PLAIN.OUT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  rh::Trace trace;
  const char on[10] = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  trace.init(1, on);
  g_trace = &trace;

  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  trace.stop();
  ::close(g_plain);
  std::filesystem::remove_all(dir);
  const double plain = rec.ns("BM_PlainWrite"), traced = rec.ns("BM_TraceLine");
  if (plain > 0 && traced > 0)
    std::printf("ratio trace line (three threads, one lock) / plain write: %.2f\n", traced / plain);
  return 0;
}
