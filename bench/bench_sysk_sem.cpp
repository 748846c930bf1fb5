// SYSK events and mutexes beside the raw operations they are built on:
//   mutex_uncontended      request + release   vs pthread lock + unlock (robust, shared, recursive)
//   mutex_cross_process    the same while another process takes the mutex in a loop
//   event_wake_cross_proc  post-to-wake round trip between two processes vs a futex ping-pong
// Each pair runs in the same process, five times, the repetitions of both
// sides in turns; the ratios of the median times are printed at the end.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recorder.h"
#include "sysk.h"

namespace {

// Memory shared with forked children.
template <typename T>
T* shared_block() {
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return new (p) T();
}

void init_robust(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

void fwait(std::atomic<uint32_t>* w, uint32_t v) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT, v, nullptr, nullptr, 0);
}
void fwake(std::atomic<uint32_t>* w) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

struct Shared {
  pthread_mutex_t mtx;
  std::atomic<uint32_t> stop{0};
  std::atomic<uint32_t> ping{0};
  std::atomic<uint32_t> pong{0};
};

pid_t fork_child(void (*body)(Shared*), Shared* s) {
  pid_t pid = fork();
  if (pid == 0) {
    body(s);
    _exit(0);
  }
  return pid;
}

void end_child(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// ---- mutexes ---------------------------------------------------------------

void BM_mutex_uncontended_raw(benchmark::State& st) {
  Shared* s = shared_block<Shared>();
  init_robust(&s->mtx);
  for (auto _ : st) {
    pthread_mutex_lock(&s->mtx);
    pthread_mutex_unlock(&s->mtx);
  }
  munmap(s, sizeof *s);
}

void BM_mutex_uncontended_sysk(benchmark::State& st) {
  CS_HANDLE m = nullptr;
  if (cs_mutexsem_create(&m, "BENCH_MU", 0, CS_MUTEX_FREE) != CS_RC_OK) {
    st.SkipWithError("create failed");
    return;
  }
  for (auto _ : st) {
    cs_mutexsem_request(m, -1);
    cs_mutexsem_release(m);
  }
  cs_mutexsem_close(m);
}

void hammer_raw(Shared* s) {
  while (s->stop.load() == 0) {
    pthread_mutex_lock(&s->mtx);
    pthread_mutex_unlock(&s->mtx);
  }
}

void BM_mutex_cross_process_raw(benchmark::State& st) {
  Shared* s = shared_block<Shared>();
  init_robust(&s->mtx);
  pid_t child = fork_child(hammer_raw, s);
  for (auto _ : st) {
    pthread_mutex_lock(&s->mtx);
    pthread_mutex_unlock(&s->mtx);
  }
  s->stop = 1;
  end_child(child);
  munmap(s, sizeof *s);
}

void hammer_sysk(Shared* s) {
  CS_HANDLE m = nullptr;
  if (cs_mutexsem_open(&m, "BENCH_MX", 0) != CS_RC_OK) return;
  while (s->stop.load() == 0) {
    cs_mutexsem_request(m, -1);
    cs_mutexsem_release(m);
  }
}

void BM_mutex_cross_process_sysk(benchmark::State& st) {
  Shared* s = shared_block<Shared>();
  CS_HANDLE m = nullptr;
  if (cs_mutexsem_create(&m, "BENCH_MX", 0, CS_MUTEX_FREE) != CS_RC_OK) {
    st.SkipWithError("create failed");
    return;
  }
  pid_t child = fork_child(hammer_sysk, s);
  for (auto _ : st) {
    cs_mutexsem_request(m, -1);
    cs_mutexsem_release(m);
  }
  s->stop = 1;
  end_child(child);
  cs_mutexsem_close(m);
  munmap(s, sizeof *s);
}

// ---- event post to wake --------------------------------------------------

void echo_raw(Shared* s) {
  for (;;) {
    while (s->ping.load() == 0) fwait(&s->ping, 0);
    s->ping = 0;
    if (s->stop.load() != 0) return;
    s->pong = 1;
    fwake(&s->pong);
  }
}

void BM_event_wake_cross_proc_raw(benchmark::State& st) {
  Shared* s = shared_block<Shared>();
  pid_t child = fork_child(echo_raw, s);
  for (auto _ : st) {
    s->ping = 1;
    fwake(&s->ping);
    while (s->pong.load() == 0) fwait(&s->pong, 0);
    s->pong = 0;
  }
  s->stop = 1;
  s->ping = 1;
  fwake(&s->ping);
  end_child(child);
  munmap(s, sizeof *s);
}

void echo_sysk(Shared* s) {
  CS_HANDLE ping = nullptr, pong = nullptr;
  if (cs_eventsem_open(&ping, "BENCH_PING", 0) != CS_RC_OK) return;
  if (cs_eventsem_open(&pong, "BENCH_PONG", 0) != CS_RC_OK) return;
  for (;;) {
    cs_eventsem_wait(ping, -1);
    cs_eventsem_reset(ping);
    if (s->stop.load() != 0) return;
    cs_eventsem_post(pong);
  }
}

void BM_event_wake_cross_proc_sysk(benchmark::State& st) {
  Shared* s = shared_block<Shared>();
  CS_HANDLE ping = nullptr, pong = nullptr;
  if (cs_eventsem_create(&ping, "BENCH_PING", 0, CS_EVENT_RESET) != CS_RC_OK ||
      cs_eventsem_create(&pong, "BENCH_PONG", 0, CS_EVENT_RESET) != CS_RC_OK) {
    st.SkipWithError("create failed");
    return;
  }
  pid_t child = fork_child(echo_sysk, s);
  for (auto _ : st) {
    cs_eventsem_post(ping);
    cs_eventsem_wait(pong, -1);
    cs_eventsem_reset(pong);
  }
  s->stop = 1;
  cs_eventsem_post(ping);
  end_child(child);
  cs_eventsem_close(ping);
  cs_eventsem_close(pong);
  munmap(s, sizeof *s);
}

BENCHMARK(BM_mutex_uncontended_raw)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_mutex_uncontended_sysk)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_mutex_cross_process_raw)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_mutex_cross_process_sysk)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_event_wake_cross_proc_raw)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_event_wake_cross_proc_sysk)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  vsbench::initialize_interleaved(argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  std::printf("\nratio sysk / raw (median time per operation):\n");
  for (const char* base :
       {"BM_mutex_uncontended", "BM_mutex_cross_process", "BM_event_wake_cross_proc"}) {
    const double raw = rec.ns(std::string(base) + "_raw");
    const double sysk = rec.ns(std::string(base) + "_sysk");
    if (raw > 0 && sysk > 0)
      std::printf("  %-28s %8.2f  (%.1f ns vs %.1f ns)\n", base + 3, sysk / raw, sysk, raw);
  }
  benchmark::Shutdown();
  return 0;
}
