// tallyord on a file of 10^6 statistics lines beside `LC_ALL=C sort` of the
// same file, with tallyord's comparisons and merge passes as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recorder.h"

extern char** environ;

namespace {

constexpr int kLines = 1000000;
std::string g_tallyord;

// Runs argv (a PATH search when `search`) with its output in "out.txt" and
// its error output in "err.txt"; true when it exited 0.
bool run(std::vector<std::string> args, bool search, char** env) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = search ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env)
                        : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Statistics-like lines: a 25-character prefix, then a random key.
void write_input() {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> ch('0', 'z');
  std::ofstream out("in.txt", std::ios::binary);
  for (int i = 0; i < kLines; ++i) {
    std::string line = "2026-12-15 14:00:00 NODE1 ";
    for (int c = 0; c < 30; ++c) line += static_cast<char>(ch(rng));
    out << line << '\n';
  }
}

unsigned long counter(const std::string& err, const std::string& name) {
  const auto at = err.find(name + "=");
  return at == std::string::npos ? 0
                                 : std::strtoul(err.c_str() + at + name.size() + 1, nullptr, 10);
}

void BM_Tallyord(benchmark::State& state) {
  for (auto _ : state) {
    if (!run({g_tallyord, "in.txt"}, false, environ)) state.SkipWithError("tallyord failed");
  }
  std::ifstream in("err.txt");
  const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  state.counters["comparisons"] = static_cast<double>(counter(err, "Comparisons"));
  state.counters["passes"] = static_cast<double>(counter(err, "Reads")) / kLines - 2;
}
BENCHMARK(BM_Tallyord)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SortC(benchmark::State& state) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("LC_", 0) != 0 && std::string(*e).rfind("LANG=", 0) != 0) {
      env_text.emplace_back(*e);
    }
  }
  env_text.emplace_back("LC_ALL=C");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  for (auto _ : state) {
    if (!run({"sort", "-k1.26", "in.txt"}, true, env.data())) state.SkipWithError("sort failed");
  }
}
BENCHMARK(BM_SortC)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  g_tallyord = std::filesystem::canonical("/proc/self/exe").parent_path() / "tallyord";
  char dir[] = "/tmp/bench_tallyord.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  write_input();

  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);

  const double ours = rec.ns("BM_Tallyord"), base = rec.ns("BM_SortC");
  if (ours > 0 && base > 0) std::printf("ratio tallyord / LC_ALL=C sort: %.2f\n", ours / base);
  return 0;
}
