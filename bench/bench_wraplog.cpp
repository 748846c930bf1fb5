// A wrap-log line append (PutWrapSess) while a second process appends to
// its own wrap log, beside a plain write() of the same line to a file.
// Prints the ratio wrap-log append / plain write.
//
// Run: bench_wraplog [benchmark options]. It works in a fresh directory
// under /tmp and a named-object namespace of its own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "recorder.h"
#include "wraplog.h"

extern char** environ;

namespace {

const std::string kLine(120, 'x');  // a typical node message line

void BM_PlainWrite(benchmark::State& state) {
  const int fd = ::open("PLAIN.LOG", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot create PLAIN.LOG");
    return;
  }
  const std::string line = kLine + "\r\n";
  size_t written = 0;
  for (auto _ : state) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("write failed");
      break;
    }
    written += line.size();
    if (written >= (1u << 20)) {  // keep the file at the wrap log's size
      ::lseek(fd, 0, SEEK_SET);
      written = 0;
    }
  }
  ::close(fd);
}

void BM_WrapLogPut(benchmark::State& state) {
  int32_t h = -1;
  if (OpnWrapSess(&h, WRAP_TYPE_SHORT, 1 << 20, "BENCHA.LOG") != 0) {
    state.SkipWithError("cannot open BENCHA.LOG");
    return;
  }
  for (auto _ : state) {
    if (PutWrapSess(h, kLine.c_str()) != 0) {
      state.SkipWithError("PutWrapSess failed");
      break;
    }
  }
  ClsWrapSess(h);
}

BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_WrapLogPut);

// The second writing process: appends to its own wrap log until stopped.
int writer() {
  int32_t h = -1;
  if (OpnWrapSess(&h, WRAP_TYPE_SHORT, 1 << 20, "BENCHB.LOG") != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;)
    if (PutWrapSess(h, kLine.c_str()) != 0) return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--writer") == 0) return writer();

  char dir[] = "/tmp/bench_wraplog.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);

  // Start the second writer and wait until it writes.
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  char* child_argv[] = {self, const_cast<char*>("--writer"), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, self, &fa, nullptr, child_argv, environ) != 0) return 1;
  close(out[1]);
  char ready[8] = {};
  if (read(out[0], ready, sizeof ready - 1) <= 0) {
    std::fprintf(stderr, "second writer did not start\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);

  const double plain = rec.ns("BM_PlainWrite"), wrap = rec.ns("BM_WrapLogPut");
  if (plain > 0 && wrap > 0)
    std::printf("ratio wrap-log append (second process writing) / plain write: %.2f\n",
                wrap / plain);
  return 0;
}
