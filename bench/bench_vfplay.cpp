// The play engine's pace hand-off at real time on the simulated boards: N
// sessions, each with a line (the test line responder), a DLGVOICE voice
// instance on its channel and a VFUNC instance, play a 200,000-byte voice
// segment of the voice database at once: all started together (burst),
// and with their starts spread over one chunk's play time. VFUNC hands the voice sub-server
// 61,440-byte chunks, each on a pace response, reading the next 15 records after each. Beside it,
// in the same run, the voice sub-server is fed by one requester thread of the benchmark whose
// chunks are already in memory.
//
// The hand-off is the time from the voice sub-server's pace response
// (IVID_PLAYRESP put) to the next chunk (IVID_PLAYCONT put), seen by a
// TSMsgPut interposed in this program for every sender alike. A play whose
// voice answer has reason 31 ran out of data (an underrun).
//
// Run pinned to two cores: taskset -c 0,1 scripts/bench.sh bench_vfplay
// Counters: p50_ms, p99_ms, max_ms (hand-off), handoffs, underruns (reason
// 31), ended (plays ended with end of data), cb_p99_ms (the boards'
// callback lateness). The summary names the largest N held without an
// underrun and the ratio of the p99 hand-offs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dbifc.h"
#include "lctl.h"
#include "modbind.h"
#include "nametbl.h"
#include "phboot.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "recorder.h"
#include "segstore.h"
#include "tagsrv.h"
#include "trckit.h"
#include "tsboot.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "voxsim.h"
#include "vpmsgs.h"
#include "vsbase/path.h"

namespace {

constexpr int kMax = 500;  // DLGVOICE tells 500 instances apart
constexpr int32_t kSegLen = 200000;
constexpr int32_t kChunk = 61440;
constexpr std::int64_t kChunkNs = 7680000000LL;  // 61,440 bytes at 8,000 a second
constexpr uint16_t kIvPlay = 5, kIvdPlayCmd = 160, kIvdSegment = 122, kIvdTones = 121;

std::int64_t mono_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Hand-off histogram, 10 us buckets up to 10 s.
class Histogram {
 public:
  void reset() {
    std::lock_guard g(m_);
    b_.assign(kBuckets, 0);
    max_ = 0;
  }
  void add(std::int64_t ns) {
    const std::int64_t us = std::max<std::int64_t>(0, ns / 1000);
    std::lock_guard g(m_);
    if (b_.empty()) b_.assign(kBuckets, 0);
    ++b_[static_cast<std::size_t>(std::min<std::int64_t>(us / 10, kBuckets - 1))];
    max_ = std::max(max_, us);
  }
  std::uint64_t count() {
    std::lock_guard g(m_);
    std::uint64_t n = 0;
    for (auto v : b_) n += v;
    return n;
  }
  double quantile_ms(double q) {
    const std::uint64_t n = count();
    std::lock_guard g(m_);
    if (n == 0) return 0;
    const auto want = static_cast<std::uint64_t>(q * static_cast<double>(n - 1)) + 1;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < b_.size(); ++i) {
      seen += b_[i];
      if (seen >= want) return std::min(static_cast<double>(i + 1) * 0.01, max_ / 1000.0);
    }
    return max_ / 1000.0;
  }
  double max_ms() {
    std::lock_guard g(m_);
    return static_cast<double>(max_) / 1000.0;
  }

 private:
  static constexpr int kBuckets = 1000000;
  std::mutex m_;
  std::vector<std::uint64_t> b_;
  std::int64_t max_ = 0;
};

// What the interposed TSMsgPut sees.
struct Watch {
  std::array<std::atomic<std::int64_t>, kMax> pace_at{};  // by voice instance
  Histogram handoff;
  std::atomic<int> underruns{0}, ended{0};
  void reset() {
    for (auto& p : pace_at) p = 0;
    handoff.reset();
    underruns = 0;
    ended = 0;
  }
};
Watch& watch() {
  static Watch* w = new Watch;
  return *w;
}

void observe(uint32_t dest, const PIB* pib, uint16_t len, const void* data) {
  if (pib == nullptr || len < 4) return;
  uint16_t type = 0;
  std::memcpy(&type, data, 2);
  const int from_comp = pib->sComp;
  if (type == IVID_PLAYRESP && from_comp == COMP_VP && pib->sInst < kMax) {
    watch().pace_at[static_cast<std::size_t>(pib->sInst)] = mono_ns();
  } else if (type == IVID_PLAYCONT && MSG_ADDR_COMP(dest) == COMP_VP) {
    const auto vp = static_cast<std::size_t>(MSG_ADDR_INST(dest));
    if (vp < kMax) {
      const std::int64_t t = watch().pace_at[vp].exchange(0);
      if (t != 0) watch().handoff.add(mono_ns() - t);
    }
  } else if (type == TSD_RET && from_comp == COMP_VP) {
    HTLDS h = nullptr;
    if (TLDS_Open(nullptr, &h, len, const_cast<void*>(data), TLDS_READ) != TLDS_OK) return;
    uint16_t t = 0, l = 0;
    void* p = nullptr;
    if (TLDS_Find(nullptr, h, VPD_PLAYREP, TLDS_FIRST, &t, &l, &p) == TLDS_OK && l >= 2) {
      int16_t reason = 0;
      std::memcpy(&reason, p, 2);
      if (reason == VP_REASON_DATAFAIL) ++watch().underruns;
      if (reason == VP_REASON_EOD) ++watch().ended;
    }
    TLDS_Close(nullptr, h, nullptr, nullptr);
  }
}

}  // namespace

// Every sender's puts pass here (this program exports it ahead of PHMSGS).
extern "C" __attribute__((visibility("default"))) int TSMsgPut(uint32_t dest, PIB* pib,
                                                               int16_t priority, uint16_t length,
                                                               const void* data) {
  using Fn = int (*)(uint32_t, PIB*, int16_t, uint16_t, const void*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "TSMsgPut"));
  observe(dest, pib, length, data);
  return real(dest, pib, priority, length, data);
}

namespace {

using vsbench::attach;
using vsbench::bytes;
using vsbench::failed;
using vsbench::request;
using vsbench::write_file;

struct LineEntries {
  int (*call)(int16_t line);
  int (*chan)(int16_t line);
};
constexpr std::array kLineEntries{vs::entry<&LineEntries::call>("TSTLINE_Call"),
                                  vs::entry<&LineEntries::chan>("TSTLINE_Chan")};

PIB g_init{};
PIB g_app{};  // the client of the VFUNC plays
PIB g_req{};  // the in-memory requester
bool g_up = false;
int16_t g_vp[kMax], g_iv[kMax];
std::vector<uint8_t> g_data;  // the segment, for the in-memory requester

bool start_server() {
  if (g_up) return true;
  namespace fs = std::filesystem;
  const std::string bin = vsbase::program_dir();
  std::error_code ec;
  fs::copy_file(bin + "/EMSG.MFL", "EMSG.MFL", fs::copy_options::overwrite_existing, ec);
  if (ec) return failed("EMSG.MFL");
  if (!vsbench::def_file(bin, "VPDEF", vsbench::kVpDef)) return failed("scramble");
  // The voice database with the segment.
  fs::remove_all("data");
  fs::create_directories("data");
  write_file("VSGBL.CFG", "db_path \"data\"\n");
  {
    vfunc::Diag diag;
    vfunc::VfCache cache(4, 0, diag);
    vfunc::SegStore store(cache, diag);
    store.set_node("", "");
    store.size_local(1);
    if (store.open_local(0, nullptr) != 0) return failed("database session");
    vfunc::DbSess* own = store.local_entry(0);
    if (CreateDA(static_cast<int16_t>(own->handle), "VOICE.DB", 19, 4096, 0) != 0)
      return failed("database");
    g_data.resize(kSegLen);
    for (std::size_t i = 0; i < g_data.size(); ++i) g_data[i] = static_cast<uint8_t>(i * 7);
    std::vector<unsigned char> props(vfunc::kVoiceProps, 0);
    const int32_t v[4] = {0, 2, 8000, 8};
    std::memcpy(props.data(), v, sizeof v);
    for (int32_t at = 0; at < kSegLen; at += kChunk) {
      const int32_t n = std::min(kChunk, kSegLen - at);
      vfunc::SegDesc d;
      std::memset(&d, ' ', sizeof d);
      std::memcpy(d.db, "VOICE.DB", 8);
      std::memcpy(d.key, "LONG", 4);
      d.type = 3;
      d.encoding = 1;
      if (store.store_seg(own, d, g_data.data() + at, n, at, at + n == kSegLen, 1, 0, nullptr,
                          props.data()) != 0)
        return failed("segment");
    }
    CloSesDA(static_cast<int16_t>(own->handle));
  }
  const std::string n = std::to_string(kMax);
  write_file("BENCH.CFG", "TYPE=INF\n  TOTAL_NIF=" + n +
                              " TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0\n;\n"
                              "TYPE=NIF\n  QUANTITY=" +
                              n +
                              " DLL=TSTLINE\n;\n"
                              "TYPE=VP\n  QUANTITY=" +
                              n +
                              " DLL=DLGVOICE DEF_FILE=VPDEF.DTA\n;\n"
                              "TYPE=IV\n  QUANTITY=" +
                              n + " DLL=VFUNC\n;\n");
  if (vsim_set_boards(kMax / 4 + 4) != 0) return failed("boards");
  if (!vsbench::boot_host(g_init, kMax, "BENCH.CFG")) return failed("initialise");
  static vs::Plugin<LineEntries> lines("TSTLINE", kLineEntries);
  if (!lines) return failed("TSTLINE");
  for (int16_t s = 0; s < kMax; ++s) {
    const int16_t line = attach(s, COMP_NIF);
    g_vp[s] = attach(s, COMP_VP);
    g_iv[s] = attach(s, COMP_IV);
    if (line < 0 || g_vp[s] < 0 || g_iv[s] < 0 || lines->call(line) != 0) return failed("attach");
  }
  // Spare queues of the voice function component: beyond its instances
  // and manager.
  g_app.sSession = -1;
  g_app.sComp = COMP_IV;
  g_app.sInst = static_cast<int16_t>(ausCompInstances[COMP_IV] + 2);
  g_req.sSession = -1;
  g_req.sComp = COMP_IV;
  g_req.sInst = static_cast<int16_t>(ausCompInstances[COMP_IV] + 3);
  g_up = true;
  return true;
}

struct Figures {
  double p99 = 0;
  int underruns = 0, ended = 0;
};
std::map<std::tuple<int, bool, int>, Figures> g_figures;  // (burst, through VFUNC, plays)

void counters(benchmark::State& state, std::int64_t ns, bool vfunc) {
  Watch& w = watch();
  g_figures[{static_cast<int>(state.range(1)), vfunc, static_cast<int>(state.range(0))}] =
      Figures{w.handoff.quantile_ms(0.99), w.underruns.load(), w.ended.load()};
  VSIM_LATENESS l{};
  vsim_lateness(&l, 1);
  state.counters["p50_ms"] = w.handoff.quantile_ms(0.50);
  state.counters["p99_ms"] = w.handoff.quantile_ms(0.99);
  state.counters["max_ms"] = w.handoff.max_ms();
  state.counters["handoffs"] = static_cast<double>(w.handoff.count());
  state.counters["underruns"] = w.underruns.load();
  state.counters["ended"] = w.ended.load();
  state.counters["cb_p99_ms"] = static_cast<double>(l.p99_us) / 1000.0;
  state.SetIterationTime(static_cast<double>(ns) / 1e9);
}

// Starts spread over one chunk's play time (play i at i * period / n), or
// all at once (burst).
template <typename F>
void spread(int n, bool burst, F start) {
  const std::int64_t t0 = mono_ns();
  for (int i = 0; i < n; ++i) {
    const std::int64_t due = burst ? t0 : t0 + kChunkNs * i / n;
    const std::int64_t now = mono_ns();
    if (due > now) {
      timespec t{static_cast<time_t>((due - now) / 1000000000LL),
                 static_cast<long>((due - now) % 1000000000LL)};
      nanosleep(&t, nullptr);
    }
    start(i);
  }
}

// One iteration's n plays, from a clean hand-off watch and lateness:
// send(i) for each at its start time on a thread of its own, receive()
// here. The time they took.
template <typename S, typename R>
std::int64_t plays(int n, bool burst, S send, R receive) {
  watch().reset();
  vsim_lateness(nullptr, 1);
  const std::int64_t t0 = mono_ns();
  std::thread starter([&] { spread(n, burst, send); });
  receive();
  starter.join();
  return mono_ns() - t0;
}

void BM_PlaysThroughVfunc(benchmark::State& state) {
  if (!start_server()) {
    state.SkipWithError("start-up failed");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  std::int64_t took = 0;
  for (auto _ : state) {
    int ok = 0;
    took = plays(
        n, state.range(1) != 0,
        [&](int i) {
          const int16_t cmd[5] = {-1, 2, 1, 0, 0};
          std::vector<uint8_t> pc(10);
          std::memcpy(pc.data(), cmd, 10);
          uint16_t tones[17] = {3};
          vfunc::SegDesc d;
          std::memset(&d, ' ', sizeof d);
          std::memcpy(d.db, "VOICE.DB", 8);
          std::memcpy(d.key, "LONG", 4);
          d.type = 3;
          d.encoding = 1;
          const auto q = request(
              kIvPlay, {{kIvdPlayCmd, pc}, {kIvdTones, bytes(tones)}, {kIvdSegment, bytes(d)}});
          TSMsgPut(MSG_ADDR(COMP_IV, g_iv[i]), &g_app, MSG_PRIORITY_MED,
                   static_cast<uint16_t>(q.size()), q.data());
        },
        [&] {
          for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> buf(4096);
            uint16_t len = 0;
            uint32_t from = 0;
            if (TSMsgGet(&g_app, buf.data(), static_cast<uint16_t>(buf.size()), 120000, &from,
                         &len) != MSG_OK)
              break;
            TSD_RET_DATA ret{};
            std::memcpy(&ret, buf.data() + 4, sizeof ret);
            if (ret.sFunRc == 0) ++ok;
          }
        });
    state.counters["answered_ok"] = ok;
  }
  counters(state, took, true);
}

// The in-memory requester's side: the next chunk on each pace response,
// until every play has answered.
void answer_paces(int n, std::vector<int32_t>& sent) {
  std::vector<int16_t> of_vp(kMax, -1);
  for (int i = 0; i < n; ++i) of_vp[static_cast<std::size_t>(g_vp[i])] = static_cast<int16_t>(i);
  int done = 0;
  while (done < n) {
    std::vector<uint8_t> buf(4096);
    uint16_t len = 0;
    uint32_t from = 0;
    if (TSMsgGet(&g_req, buf.data(), static_cast<uint16_t>(buf.size()), 120000, &from, &len) !=
        MSG_OK)
      break;
    uint16_t type = 0;
    std::memcpy(&type, buf.data(), 2);
    const int16_t vp = static_cast<int16_t>(MSG_ADDR_INST(from));
    if (type == IVID_PLAYRESP && vp >= 0 && vp < kMax && of_vp[static_cast<std::size_t>(vp)] >= 0) {
      int32_t& at = sent[static_cast<std::size_t>(vp)];
      at = at == 0 ? kChunk : at;
      const int32_t left = kSegLen - at;
      const int32_t len2 = std::min(kChunk, left);
      const IVID_PLAYCONT_DATA c{g_data.data() + at, static_cast<uint32_t>(len2),
                                 static_cast<uint16_t>(len2 == left ? VP_CONT_LAST : VP_CONT_PACE)};
      at += len2;
      std::vector<uint8_t> m(4 + sizeof c);
      const uint16_t hdr[2] = {IVID_PLAYCONT, sizeof c};
      std::memcpy(m.data(), hdr, 4);
      std::memcpy(m.data() + 4, &c, sizeof c);
      TSMsgPut(from, &g_req, MSG_PRIORITY_MED, static_cast<uint16_t>(m.size()), m.data());
    } else if (type == TSD_RET) {
      ++done;
    }
  }
}

// The same plays fed from memory by one requester thread.
void BM_PlaysFromMemory(benchmark::State& state) {
  if (!start_server()) {
    state.SkipWithError("start-up failed");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  std::int64_t took = 0;
  for (auto _ : state) {
    std::vector<int32_t> sent(kMax, 0);
    took = plays(
        n, state.range(1) != 0,
        [&](int i) {
          VPD_PLAYCMD_DATA c{};
          c.pvChunk = g_data.data();
          c.ulChunkLen = kChunk;
          c.usChunkCtl = VP_CHUNK_PACE;
          c.usPlayFlags = VP_PLAY_IVF;
          c.usRate = VP_RATE_8K;
          c.usEncoding = VP_ENC_PCM;
          c.usLaw = VP_LAW_MULAW;
          const auto q = request(VPF_PLAYVOICE, {{VPD_PLAYCMD, bytes(c)}});
          TSMsgPut(MSG_ADDR(COMP_VP, g_vp[i]), &g_req, MSG_PRIORITY_MED,
                   static_cast<uint16_t>(q.size()), q.data());
        },
        [&] { answer_paces(n, sent); });
  }
  counters(state, took, false);
}

const std::vector<int64_t> kPlays{100, 250, 500};

}  // namespace

BENCHMARK(BM_PlaysFromMemory)
    ->ArgsProduct({kPlays, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PlaysThroughVfunc)
    ->ArgsProduct({kPlays, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_vfplay.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  int held = 0;
  for (const auto& [key, f] : g_figures) {
    const auto [burst, through, plays] = key;
    if (!through) continue;
    const auto base = g_figures.find({burst, false, plays});
    std::printf(
        "plays %d %s: p99 hand-off %.3f ms through VFUNC, %.3f ms from memory (ratio %.2f); "
        "underruns %d, ended %d of %d\n",
        plays, burst ? "started at once" : "starts spread", f.p99,
        base != g_figures.end() ? base->second.p99 : 0.0,
        base != g_figures.end() && base->second.p99 > 0 ? f.p99 / base->second.p99 : 0.0,
        f.underruns, f.ended, plays);
    if (burst && f.underruns == 0 && f.ended == plays) held = std::max(held, plays);
  }
  std::printf(
      "plays started at once and held without an underrun: %d (of at most %d voice "
      "instances)\n",
      held, kMax);
  return 0;
}
