// The application manager beside what it is built on, each pair in the
// same run:
//   var_get, var_put     a variable of a pool of 200 or 2000 (vmsvgvar,
//                        vmsvpvar) vs std::map of the same names and values
//   block_by_50          50 processes at once, each updating its status
//                        (vmsSetApplSessStat) and appending a ring line
//                        (apm_ring_append under "QX_TMEC.SEM"), vs the same
//                        count of bare robust process-shared mutex lock and
//                        unlock pairs
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apm.h"
#include "recorder.h"

namespace {

constexpr int kProcesses = 50;
constexpr int kRounds = 200;  // status updates and ring lines per process

std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) {
    char name[VAR_NAME_MAX + 1];
    std::snprintf(name, sizeof name, "variable_%05d", i * 7919 % 100000);
    v.push_back(name);
  }
  return v;
}

// A global pool of n variables with short values.
std::vector<std::string> fill_pool(int n) {
  vmsmgetvcb();
  vmsvdpol(&vcb->globals);
  const std::vector<std::string> v = names(n);
  for (const std::string& s : v) create_put_var(s.c_str(), "value of a variable", 4);
  return v;
}

void BM_var_get_pool(benchmark::State& st, int count) {
  const std::vector<std::string> v = fill_pool(count);
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(vmsvgvar(v[i].c_str()));
    if (++i == v.size()) i = 0;
  }
}

// A map of the same names and values as the pool.
std::map<std::string, std::string> fill_map(const std::vector<std::string>& v) {
  std::map<std::string, std::string> m;
  for (const std::string& s : v) m[s] = "value of a variable";
  return m;
}

void BM_var_get_map(benchmark::State& st, int count) {
  const std::vector<std::string> v = names(count);
  std::map<std::string, std::string> m = fill_map(v);
  std::size_t i = 0;
  for (auto _ : st) {
    auto it = m.find(v[i].c_str());
    benchmark::DoNotOptimize(it->second.c_str());
    if (++i == v.size()) i = 0;
  }
}

void BM_var_put_pool(benchmark::State& st, int count) {
  const std::vector<std::string> v = fill_pool(count);
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(vmsvpvar(v[i].c_str(), (i & 1) != 0 ? "odd value" : "even value"));
    if (++i == v.size()) i = 0;
  }
}

void BM_var_put_map(benchmark::State& st, int count) {
  const std::vector<std::string> v = names(count);
  std::map<std::string, std::string> m = fill_map(v);
  std::size_t i = 0;
  for (auto _ : st) {
    auto it = m.find(v[i].c_str());
    if (it != m.end()) it->second = (i & 1) != 0 ? "odd value" : "even value";
    benchmark::DoNotOptimize(it);
    if (++i == v.size()) i = 0;
  }
}

// ---- 50 processes -----------------------------------------------------------

struct Shared {
  pthread_mutex_t mtx;
  std::atomic<int> ready{0};
  std::atomic<int> go{0};
};

Shared* shared_block() {
  void* p =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  auto* s = new (p) Shared();
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mtx, &a);
  pthread_mutexattr_destroy(&a);
  return s;
}

// Starts the processes, lets them go together and waits for them all: the
// seconds from the go to the last end.
double run_all(Shared* s, void (*body)(Shared*, const char*), const char* block) {
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      s->ready.fetch_add(1);
      while (s->go.load() == 0) {
      }
      body(s, block);
      _exit(0);
    }
    pids.push_back(pid);
  }
  while (s->ready.load() < kProcesses) {
  }
  const auto start = std::chrono::steady_clock::now();
  s->go.store(1);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bare_locks(Shared* s, const char*) {
  for (int i = 0; i < 2 * kRounds; ++i) {
    if (pthread_mutex_lock(&s->mtx) == EOWNERDEAD) pthread_mutex_consistent(&s->mtx);
    pthread_mutex_unlock(&s->mtx);
  }
}

void status_and_ring(Shared*, const char* block) {
  if (apm_block_attach(block) != CS_RC_OK) _exit(1);
  char line[64];
  for (int i = 0; i < kRounds; ++i) {
    vmsSetApplSessStat(static_cast<int16_t>(i % 8), "Busy");
    std::snprintf(line, sizeof line, "process %d line %d", static_cast<int>(getpid()), i);
    if (apm_block_lock(APM_RING_WAIT_MS)) {
      apm_ring_append(ptmec, line);
      apm_block_unlock();
    }
  }
  apm_block_detach();
}

void BM_block_by_50_raw(benchmark::State& st) {
  Shared* s = shared_block();
  for (auto _ : st) {
    s->ready = 0;
    s->go = 0;
    st.SetIterationTime(run_all(s, bare_locks, ""));
  }
  munmap(s, sizeof *s);
}

void BM_block_by_50_apm(benchmark::State& st) {
  Shared* s = shared_block();
  CS_HANDLE mutex = nullptr;
  SESSBLK* b = nullptr;
  char name[SESSBLK_BLOCK_NAME_LEN] = {};
  if (cs_mutexsem_create(&mutex, SESSBLK_MUTEX, 0, CS_MUTEX_FREE) != CS_RC_OK ||
      apm_block_create(&b, name) != CS_RC_OK) {
    st.SkipWithError("no session block");
    return;
  }
  std::strcpy(b->session_name, "BENCH");
  sessblk_put32(b, SESSBLK_LOG_MAX, -1);
  vmsmgetvcb();  // the children's blocks are copies of a fresh one
  for (auto _ : st) {
    s->ready = 0;
    s->go = 0;
    std::filesystem::remove("BENCH.LOG");
    st.SetIterationTime(run_all(s, status_and_ring, name));
  }
  std::filesystem::remove("BENCH.LOG");
  cs_shmem_destroy(b);
  cs_mutexsem_close(mutex);
  munmap(s, sizeof *s);
}

BENCHMARK(BM_block_by_50_raw)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_block_by_50_apm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // One name per pool size, so the recorder keeps each.
  for (int count : {200, 2000}) {
    // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
    // string for an overlapping copy (a false -Wrestrict).
    std::string n = "/";
    n += std::to_string(count);
    benchmark::RegisterBenchmark(("BM_var_get_pool" + n).c_str(), BM_var_get_pool, count);
    benchmark::RegisterBenchmark(("BM_var_get_map" + n).c_str(), BM_var_get_map, count);
    benchmark::RegisterBenchmark(("BM_var_put_pool" + n).c_str(), BM_var_put_pool, count);
    benchmark::RegisterBenchmark(("BM_var_put_map" + n).c_str(), BM_var_put_map, count);
  }
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\nratio application manager / baseline (time per operation):\n");
  for (const char* n : {"var_get/200", "var_get/2000", "var_put/200", "var_put/2000"}) {
    const std::string base(n);
    const std::string fn = base.substr(0, base.find('/'));
    const std::string arg = base.substr(base.find('/'));
    const double pool = rec.ns("BM_" + fn + "_pool" + arg);
    const double map = rec.ns("BM_" + fn + "_map" + arg);
    if (map > 0) std::printf("  %-14s %8.2f  (%.1f ns vs %.1f ns)\n", n, pool / map, pool, map);
  }
  const double raw = rec.ns("BM_block_by_50_raw");
  const double apm = rec.ns("BM_block_by_50_apm");
  if (raw > 0)
    std::printf("  %-14s %8.2f  (%.1f ms vs %.1f ms per run of %d x %d)\n", "block_by_50",
                apm / raw, apm, raw, kProcesses, kRounds);
  benchmark::Shutdown();
  return 0;
}
