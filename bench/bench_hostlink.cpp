// The host access server's EHLLAPI path: one Copy Presentation Space to
// String of 1920 bytes through the service block, its two events and the
// emuhooks process (and its provider over the simulated host), beside a
// bare two-process ping-pong of SYSK events; and N clients opening N
// sessions of one group at once beside one client's open (claims must not
// take turns: the ratio stays near 1). OpenSession's second between
// rounds is kept, so an open takes about a second. The server runs in this
// process; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostlink_int.h"
#include "hostsim.h"
#include "recorder.h"

namespace {

constexpr int kSessions = 8;

// ---- the baseline: two processes posting SYSK events to each other ----------

void BM_event_pingpong(benchmark::State& st) {
  CS_HANDLE ping = nullptr, pong = nullptr;
  if (cs_eventsem_create(&ping, "HLB_PING", 0, CS_EVENT_RESET) != CS_RC_OK ||
      cs_eventsem_create(&pong, "HLB_PONG", 0, CS_EVENT_RESET) != CS_RC_OK) {
    st.SkipWithError("create failed");
    return;
  }
  auto* stop =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  stop->store(0);
  const pid_t child = fork();
  if (child == 0) {
    CS_HANDLE a = nullptr, b = nullptr;
    if (cs_eventsem_open(&a, "HLB_PING", 0) != CS_RC_OK ||
        cs_eventsem_open(&b, "HLB_PONG", 0) != CS_RC_OK)
      _exit(1);
    for (;;) {
      cs_eventsem_wait(a, -1);
      cs_eventsem_reset(a);
      if (stop->load() != 0) _exit(0);
      cs_eventsem_post(b);
    }
  }
  for (auto _ : st) {
    cs_eventsem_post(ping);
    cs_eventsem_wait(pong, -1);
    cs_eventsem_reset(pong);
  }
  stop->store(1);
  cs_eventsem_post(ping);
  waitpid(child, nullptr, 0);
  cs_eventsem_destroy(ping);
  cs_eventsem_destroy(pong);
  munmap(stop, sizeof(std::atomic<int>));
}

// ---- the server ------------------------------------------------------------

hostlink::Server& server() {
  static bool up = [] {
    hsim_serve();
    std::string cfg;
    for (int i = 0; i < kSessions; ++i) {
      const char letter = static_cast<char>('A' + i);
      hsim_terminal(letter, 'D', 24, 80);
      cfg += "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=B" + std::to_string(i) +
             " SESSION=" + letter + " GROUP=BENCH;\n";
    }
    FILE* f = std::fopen("HOSTLINK.cfg", "w");
    std::fputs(cfg.c_str(), f);
    std::fclose(f);
    return hostlink::init_server(hostlink::the_server(), "HOSTLINK.cfg", nullptr) == 0;
  }();
  static bool idle = [] {
    // Every service process waits for requests (the state lies unaligned in
    // the packed block: copied out, not loaded atomically).
    const auto status = [](const EHL_BLOCK* b) {
      int32_t s = 0;
      std::memcpy(&s, reinterpret_cast<const char*>(b) + offsetof(EHL_BLOCK, proc_status),
                  sizeof s);
      return s;
    };
    for (auto& ss : hostlink::the_server().sessions)
      while (status(ss->EhlBlock) != EHL_PROC_IDLE)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }();
  (void)up;
  (void)idle;
  return hostlink::the_server();
}

int16_t request(int32_t instance, int16_t function, const void* data, std::size_t n,
                int32_t* handle = nullptr) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + 4096, 0);
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  h->sFunc = function;
  h->usDataLen = static_cast<uint16_t>(n);
  h->usMaxReply = 4096;
  std::memcpy(rec.data() + GS_HDR_SIZE, data, n);
  hostlink::serve(server(), h, instance);
  int16_t result = 0;
  std::memcpy(&result, rec.data() + GS_HDR_SIZE + 4, 2);
  if (handle != nullptr) std::memcpy(handle, rec.data() + GS_HDR_SIZE, 4);
  return result;
}

int32_t open_one(int32_t instance) {
  HL_OPEN_REQ q{};
  std::snprintf(q.group, sizeof q.group, "BENCH");
  q.seconds = 30;
  int32_t handle = 0;
  return request(instance, HL_FN_OPEN, &q, sizeof q, &handle) == 0 ? handle : 0;
}

void close_one(int32_t instance, int32_t handle) {
  HL_HANDLE_REQ q{handle, 0};
  request(instance, HL_FN_CLOSE, &q, sizeof q);
}

void BM_ehl_copy_ps(benchmark::State& st) {
  hostlink::Server& s = server();
  const int32_t handle = open_one(0);
  if (handle == 0) {
    st.SkipWithError("open failed");
    return;
  }
  hostlink::Session& ss = *s.sessions[static_cast<std::size_t>(handle - 1)];
  char screen[1920];
  for (auto _ : st) {
    if (hostlink::ehl_get(s, ss, screen, 1, 1920) != 0) st.SkipWithError("copy failed");
    benchmark::DoNotOptimize(screen);
  }
  close_one(0, handle);
}

// n clients open one session each at the same moment; the time is the
// slowest client's.
void opens(benchmark::State& st, int n) {
  server();
  for (auto _ : st) {
    std::vector<std::thread> clients;
    std::vector<int32_t> handles(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i)
      clients.emplace_back(
          [i, &handles] { handles[static_cast<std::size_t>(i)] = open_one(i + 1); });
    for (auto& t : clients) t.join();
    st.PauseTiming();
    for (int i = 0; i < n; ++i) {
      if (handles[static_cast<std::size_t>(i)] == 0) st.SkipWithError("open failed");
      close_one(i + 1, handles[static_cast<std::size_t>(i)]);
    }
    st.ResumeTiming();
  }
}

void BM_open_one(benchmark::State& st) { opens(st, 1); }
void BM_open_many(benchmark::State& st) { opens(st, kSessions); }

BENCHMARK(BM_event_pingpong);
BENCHMARK(BM_ehl_copy_ps);
BENCHMARK(BM_open_one)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_many)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  const double ping = rec.ns("BM_event_pingpong"), copy = rec.ns("BM_ehl_copy_ps");
  const double one = rec.ns("BM_open_one"), many = rec.ns("BM_open_many");
  if (ping > 0 && copy > 0)
    std::printf("\nEHLLAPI copy of 1920 bytes / event ping-pong: %.2f (%.1f us vs %.1f us)\n",
                copy / ping, copy / 1000, ping / 1000);
  if (one > 0 && many > 0)
    std::printf("%d clients opening at once / one client: %.2f (%.0f ms vs %.0f ms)\n", kSessions,
                many / one, many, one);
  hostlink::term_server(hostlink::the_server());
  benchmark::Shutdown();
  return 0;
}
