// The LU2 engine with 64 LUA sessions open at once, one reader each, over
// the simulated host: ENTER to the keyboard's unlock (PutKeys with its
// keyboard wait, the host answering each ENTER with a Write that restores
// the keyboard) on all 64 sessions at once, and a host write to the
// screen's refresh seen by WaitRefresh; beside the simulated host's bare
// RU round trip through the RUI stand-in (host sends, READ, WRITE back) in
// the same run. The engine's 100 ms sleep before each READ is kept, so the
// ratios are large by design. Also the CPU an idle session costs. The
// server runs in this process; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostlink_int.h"
#include "hostsim.h"
#include "hostsim3270.h"
#include "recorder.h"
#include "sysk_sem.h"

namespace {

constexpr int kSessions = 64;
using hsim3270::Bytes;
using hsim3270::Stream;

// Built by appending: g++ 12 at -O3 takes a prefix inserted before a
// string for an overlapping copy (a false -Wrestrict).
std::string lu_name(int i) {
  std::string name = "L";
  return name.append(std::to_string(i));
}

int16_t request(int32_t instance, int16_t function, const void* data, std::size_t n,
                int32_t* handle = nullptr) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + 4096, 0);
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  h->sFunc = function;
  h->usDataLen = static_cast<uint16_t>(n);
  h->usMaxReply = 4096;
  std::memcpy(rec.data() + GS_HDR_SIZE, data, n);
  hostlink::serve(hostlink::the_server(), h, instance);
  int16_t result = 0;
  std::memcpy(&result, rec.data() + GS_HDR_SIZE + 4, 2);
  if (handle != nullptr) std::memcpy(handle, rec.data() + GS_HDR_SIZE, 4);
  return result;
}

// Waits for the n-th RU the LU writes (the response to what the host sent).
bool answered(const std::string& lu, int n) { return hsim_lu_wait(lu.c_str(), n, -1, 60000) == 0; }

// Session i bound, in data traffic, showing a screen with an input field.
bool prepare(int i) {
  const std::string lu = lu_name(i);
  const Bytes bind = hsim3270::control(LUA_MT_BIND, hsim3270::bind_image());
  const Bytes sdt = hsim3270::control(LUA_MT_SDT, {0xA0});
  const Bytes screen =
      hsim3270::ru(LUA_FLOW_LU_NORM, LUA_MT_LU_DATA, hsim3270::kOic, hsim3270::kDr1,
                   hsim3270::kBbi | hsim3270::kEbi, Stream(hsim3270::kEW, 0x02).sf(0).ic().bytes());
  int n = 0;
  for (const Bytes* b : {&bind, &sdt, &screen}) {
    if (hsim_lu_send(lu.c_str(), b->data(), b->size()) != 0 || !answered(lu, ++n)) return false;
  }
  const Bytes menu = hsim3270::lu_data(Stream(hsim3270::kW, 0x02).sba(0).text("MENU").bytes(),
                                       hsim3270::kOic, hsim3270::kEbi);
  return hsim_lu_script(lu.c_str(), hsim3270::kAidEnter, menu.data(), menu.size(), -1) == 0;
}

// The handle client i + 1 holds.
std::vector<int32_t>& handles() {
  static std::vector<int32_t> h(kSessions, 0);
  return h;
}

// The server with 64 open sessions, one held by each client 1 to 64.
bool up() {
  static const bool ok = [] {
    if (hsim_lu_serve() != 0) return false;
    std::string cfg;
    for (int i = 0; i < kSessions; ++i) {
      hsim_lu(lu_name(i).c_str());
      cfg += "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=" + lu_name(i) + " GROUP=BENCH;\n";
    }
    FILE* f = std::fopen("HOSTLINK.cfg", "w");
    std::fputs(cfg.c_str(), f);
    std::fclose(f);
    if (hostlink::init_server(hostlink::the_server(), "HOSTLINK.cfg", nullptr) != 0) return false;
    std::vector<std::thread> clients;
    std::vector<int> ok(kSessions, 0);
    for (int i = 0; i < kSessions; ++i)
      clients.emplace_back([i, &ok] {
        HL_OPEN_REQ q{};
        std::snprintf(q.group, sizeof q.group, "BENCH");
        q.seconds = 60;
        int32_t& handle = handles()[static_cast<std::size_t>(i)];
        ok[static_cast<std::size_t>(i)] =
            request(i + 1, HL_FN_OPEN, &q, sizeof q, &handle) == 0 && prepare(handle - 1);
      });
    for (auto& t : clients) t.join();
    for (int v : ok)
      if (v == 0) return false;
    return true;
  }();
  return ok;
}

// ---- the baseline: the host's RU to the LU and one RU back ---------------------

void BM_bare_ru_round_trip(benchmark::State& st) {
  hsim_lu_serve();
  hsim_lu("BARE");
  LUA_VERB v{};
  auto verb = [&v](std::uint16_t op) {
    v = LUA_VERB{};
    v.verb_code = LUA_VERB_RUI;
    v.verb_length = LUA_VERB_LENGTH;
    v.opcode = op;
    std::memcpy(v.lu_name, "BARE    ", 8);
  };
  CS_HANDLE ev = nullptr;
  cs_eventsem_create(&ev, "LU2B_READ", 0, CS_EVENT_RESET);
  verb(LUA_OPCODE_RUI_INIT);
  hsim_rui(&v);
  if (v.prim_rc != 0) return st.SkipWithError("INIT failed");
  const Bytes ru = hsim3270::lu_data(Stream(hsim3270::kW, 0x02).text("PING").bytes());
  std::uint8_t buf[8192];
  int n = 0;
  for (auto _ : st) {
    hsim_lu_send("BARE", ru.data(), ru.size());
    verb(LUA_OPCODE_RUI_READ);
    v.flags1 = 0x0F;
    v.max_length = sizeof buf;
    v.data_ptr = buf;
    v.post_handle = ev;
    cs_eventsem_reset(ev);
    hsim_rui(&v);
    if ((__atomic_load_n(&v.flags2, __ATOMIC_ACQUIRE) & LUA_ASYNC) != 0) cs_eventsem_wait(ev, -1);
    verb(LUA_OPCODE_RUI_WRITE);
    v.flags1 = LUA_FLOW_LU_NORM;
    v.rh[0] = 0x83;
    hsim_rui(&v);
    hsim_lu_wait("BARE", ++n, -1, 60000);
  }
  verb(LUA_OPCODE_RUI_TERM);
  hsim_rui(&v);
  cs_eventsem_destroy(ev);
}

// ---- the engine ------------------------------------------------------------------

// ENTER on every session at once; the time is the slowest client's.
void BM_enter_to_unlock_64(benchmark::State& st) {
  if (!up()) return st.SkipWithError("the sessions did not open");
  for (auto _ : st) {
    std::vector<std::thread> clients;
    std::vector<int16_t> rc(kSessions, -1);
    for (int i = 0; i < kSessions; ++i)
      clients.emplace_back([i, &rc] {
        HL_PUTKEYS_REQ q{};
        q.handle = handles()[static_cast<std::size_t>(i)];
        q.key = 'E';
        q.seconds = 60;
        rc[static_cast<std::size_t>(i)] = request(i + 1, HL_FN_PUTKEYS, &q, sizeof q);
      });
    for (auto& t : clients) t.join();
    for (int16_t r : rc)
      if (r != 0) st.SkipWithError("a keyboard stayed locked");
  }
}

// A host write to one session until its client's WaitRefresh returns.
void BM_screen_update(benchmark::State& st) {
  if (!up()) return st.SkipWithError("the sessions did not open");
  const Bytes w = hsim3270::lu_data(Stream(hsim3270::kW, 0x02).sba(80).text("UPDATE").bytes());
  for (auto _ : st) {
    st.PauseTiming();
    const int32_t h = handles()[0];
    HL_REFRESH_REQ drain{h, 0, 0};  // a refresh left from earlier writes
    request(1, HL_FN_REFRESH, &drain, sizeof drain);
    st.ResumeTiming();
    HL_REFRESH_REQ q{h, 0, 60000};
    std::thread client([&q] { request(1, HL_FN_REFRESH, &q, sizeof q); });
    hsim_lu_send(lu_name(h - 1).c_str(), w.data(), w.size());
    client.join();
    if (q.result != 0) st.SkipWithError("no refresh");
  }
}

// The CPU time of the whole process while the 64 sessions wait, per
// session and second.
void BM_idle_session_cpu(benchmark::State& st) {
  if (!up()) return st.SkipWithError("the sessions did not open");
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  double used = 0;
  for (auto _ : st) {
    const double before = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    used += cpu() - before;
  }
  st.counters["cpu_us_per_session_s"] =
      used / 1000.0 / kSessions / (2.0 * static_cast<double>(st.iterations()));
}

BENCHMARK(BM_bare_ru_round_trip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_enter_to_unlock_64)->Iterations(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_screen_update)->Iterations(10)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_idle_session_cpu)->Iterations(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  const double bare = rec.ns("BM_bare_ru_round_trip"), enter = rec.ns("BM_enter_to_unlock_64"),
               update = rec.ns("BM_screen_update");
  if (bare > 0 && enter > 0)
    std::printf(
        "\nENTER to unlock, 64 sessions at once / bare RU round trip: %.0f (%.1f ms vs %.1f us)\n",
        enter / bare, enter / 1000, bare);
  if (bare > 0 && update > 0)
    std::printf("host write to refresh / bare RU round trip: %.0f (%.1f ms vs %.1f us)\n",
                update / bare, update / 1000, bare);
  hostlink::term_server(hostlink::the_server());
  benchmark::Shutdown();
  return 0;
}
