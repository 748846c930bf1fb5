// Stream-out through shared memory: a Telephony Server host in this
// process (the initialiser with EMITS, a player that calls the write
// callback) and a client process on AUDFLOW (bench_streams_client).
//   BM_RawPingPong  a 2,048-byte block handed to another process through
//                   shared memory and a futex, and its answer (the baseline);
//   BM_StreamBlock  one block through the write callback to the client's
//                   get, and the client's completion back to the instance.
// The ratio is StreamBlock / RawPingPong. Then N streams at 8 kB/s each
// (a 2,048-byte block every 250 ms): the latency from the callback's post
// to the client's get (p50, p99) and the CPU per block of both processes;
// "held" when p99 stays under 10 ms. N from the arguments after "--",
// else 60 240 480 960 1440. Then 100 and 240 streams whose blocks the
// client also writes into recognitions of the speech engine stand-in,
// beside the same streams alone (ratios), and 100 syntheses of the
// stand-in put into stream-in sessions (RECDS) that a player reads at
// 8 kB/s: start latency and bytes per second per channel. Run it on two
// cores: taskset -c 0,1.
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lctl.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "recorder.h"
#include "streamblk.h"
#include "sysk_sem.h"
#include "tagsrv.h"
#include "tsboot.h"
#include "tsdefs.h"
#include "vpmsgs.h"
#include "vsbase/path.h"

extern char** environ;

namespace {

constexpr int kMaxStreams = 1440;
constexpr int kMaxSynths = 240;
constexpr int64_t kPeriodNs = 250'000'000;  // 2,048 bytes at 8 kB/s

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec +
         u.ru_stime.tv_usec;
}

std::string hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// ---- the host ----------------------------------------------------------------------

PIB g_init, g_req, g_player;
VP_STREAMIO_FN g_write = nullptr;
std::vector<STREAM_HDR*> g_blocks;

int put(uint32_t to, PIB* from, uint16_t type, const void* data, uint16_t len) {
  uint8_t msg[64] = {};
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &len, 2);
  std::memcpy(msg + 4, data, len);
  return TSMsgPut(to, from, MSG_PRIORITY_MED, static_cast<uint16_t>(4 + len), msg);
}

// A request to stream-out instance i; the reply's TSD_RET result and, for
// init, the ticket.
int16_t request(int i, uint16_t function, uint16_t type, const void* el, uint16_t len,
                std::vector<uint8_t>* ticket = nullptr, int16_t comp = COMP_STO) {
  HTLDS h = nullptr;
  uint8_t q[128];
  TLDS_Open(nullptr, &h, sizeof q, q, TLDS_WRITE);
  TLDS_Append(nullptr, h, TSD_REQ, 2, &function);
  if (el != nullptr) TLDS_Append(nullptr, h, type, len, el);
  uint16_t qlen = 0;
  TLDS_Close(nullptr, h, &qlen, nullptr);
  if (TSMsgPut(MSG_ADDR(comp, i), &g_req, MSG_PRIORITY_MED, qlen, q) != MSG_OK) return -99;
  uint8_t r[512];
  uint16_t rlen = 0;
  if (TSMsgGetFrom(&g_req, MSG_ADDR(comp, i), r, sizeof r, 30000, &rlen) != MSG_OK) return -98;
  TLDS_Open(nullptr, &h, rlen, r, TLDS_READ);
  uint16_t t = 0, elen = 0;
  void* p = nullptr;
  TSD_RET_DATA ret{};
  if (TLDS_Find(nullptr, h, TSD_RET, TLDS_FIRST, &t, &elen, &p) == TLDS_OK)
    std::memcpy(&ret, p, sizeof ret);
  if (ticket != nullptr &&
      TLDS_Find(nullptr, h, STRD_INITREP, TLDS_FIRST, &t, &elen, &p) == TLDS_OK)
    ticket->assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + elen);
  TLDS_Close(nullptr, h, nullptr, nullptr);
  return ret.sFunRc;
}

bool boot() {
  std::snprintf(pszZOZNode, sizeof pszZOZNode, "NODE1");
  std::snprintf(pszZOZNetwork, sizeof pszZOZNetwork, "NET1");
  std::ofstream("STRBENCH.CFG") << "TYPE=INF\n  TOTAL_NIF=0 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0 "
                                << "TOTAL_STO=" << kMaxStreams << " TOTAL_STI=" << kMaxSynths
                                << "\n;\nTYPE=STO\n  QUANTITY=" << kMaxStreams << " DLL=EMITS\n;\n"
                                << "TYPE=STI\n  QUANTITY=" << kMaxSynths << " DLL=RECDS\n;\n";
  if (!vsbench::boot_host(g_init, kMaxStreams, "STRBENCH.CFG")) return false;
  std::memset(&g_req, 0, sizeof g_req);
  g_req.sSession = 0;
  g_req.sComp = COMP_SESSIONS;
  std::memset(&g_player, 0, sizeof g_player);
  g_player.sSession = -1;
  g_player.sComp = COMP_IV;
  // The player's stop entries: nothing to stop.
  auto* row = static_cast<TS_STOPREQ*>(ts_calloc(nullptr, sizeof(TS_STOPREQ) * 2));
  row[0] = TS_STOPREQ{[](PIB*, int16_t) -> uint16_t { return 0; },
                      [](PIB*, int16_t) -> uint16_t { return 0; }, nullptr};
  __atomic_store_n(&pszFuncTable[COMP_IV], row, __ATOMIC_RELEASE);
  // Every instance serves session i.
  for (int i = 0; i < kMaxStreams; ++i) {
    const int16_t sig[2] = {static_cast<int16_t>(i), 1};
    if (put(MSG_ADDR(COMP_STO, i), &g_req, TSID_ATTACH, sig, sizeof sig) != MSG_OK) return false;
    void* b = nullptr;
    if (cs_shmem_attach(&b, STR_OUT_BLOCK, static_cast<uint32_t>(i)) != CS_RC_OK) return false;
    g_blocks.push_back(static_cast<STREAM_HDR*>(b));
  }
  for (int i = 0; i < kMaxSynths; ++i) {
    const int16_t sig[2] = {static_cast<int16_t>(i), 1};
    if (put(MSG_ADDR(COMP_STI, i), &g_req, TSID_ATTACH, sig, sizeof sig) != MSG_OK) return false;
  }
  return true;
}

// The player asks instance i of `comp` for the stream's parameters: the
// reply's data.
template <typename Rep>
bool player_info(int16_t comp, int i, uint16_t type, const void* q, uint16_t qlen, Rep* out) {
  if (put(MSG_ADDR(comp, i), &g_player, type, q, qlen) != MSG_OK) return false;
  uint8_t r[64];
  uint16_t len = 0;
  if (TSMsgGetFrom(&g_player, MSG_ADDR(comp, i), r, sizeof r, 30000, &len) != MSG_OK) return false;
  std::memcpy(out, r + 4, sizeof *out);
  return true;
}

// Init and start of streams 0..n-1 (the start is answered at once, the
// client not yet ready) and their tickets; the player asks for the
// callback.
bool init_streams(int n, std::vector<std::vector<uint8_t>>& tickets) {
  tickets.assign(n, {});
  for (int i = 0; i < n; ++i) {
    const STREAM_INITCMD c{STR_FLAG_LOCAL, 8000, 8, 1, 0};
    if (request(i, STO_FUNC_INIT, STRD_INITCMD, &c, STO_INITCMD_LEN, &tickets[i]) != 0)
      return false;
    const STREAM_STARTCMD s{0};
    if (request(i, STO_FUNC_START, STRD_STARTCMD, &s, sizeof s) != 4) return false;
    const uint32_t q[2] = {MSG_ADDR(COMP_IV, 0), MSG_ADDR(COMP_IV, 0)};
    STOID_INFOREP_DATA info{};
    if (!player_info(COMP_STO, i, STOID_INFOREQ, q, sizeof q, &info)) return false;
    g_write = info.pfnWrite;
  }
  return true;
}

void stop_streams(int n) {
  for (int i = 0; i < n; ++i) request(i, STO_FUNC_STOP, 0, nullptr, 0);
}

// ---- the client process --------------------------------------------------------------

class Client {
 public:
  explicit Client(const std::string& bin, const char* mode = nullptr) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string prog = bin + "/bench_streams_client";
    char* args[] = {const_cast<char*>(prog.c_str()), const_cast<char*>(mode), nullptr};
    posix_spawn(&pid_, prog.c_str(), &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Client() {
    if (to_ != nullptr) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_ != nullptr) std::fclose(from_);
    int st = 0;
    if (pid_ > 0) waitpid(pid_, &st, 0);
  }
  std::string ask(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, from_) == nullptr) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string line() {
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, from_) == nullptr) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

std::string g_bin;

// Waits until every one of the first n blocks has no client.
void wait_closed(int n) {
  for (int i = 0; i < n; ++i)
    while (strblk::ldu(g_blocks[i]->ulClientPid) != 0) std::this_thread::yield();
}

// ---- baseline: a raw shared-memory futex ping-pong ------------------------------------

struct Shared {
  alignas(64) std::atomic<uint32_t> seq;
  alignas(64) std::atomic<uint32_t> ack;
  uint8_t data[STO_BLOCK_LEN];
};

void fwait(std::atomic<uint32_t>* w, uint32_t v) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT, v, nullptr, nullptr, 0);
}
void fwake(std::atomic<uint32_t>* w) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

void BM_RawPingPong(benchmark::State& state) {
  auto* sh = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (sh) Shared{};
  const pid_t child = fork();
  if (child == 0) {
    uint8_t copy[STO_BLOCK_LEN];
    for (uint32_t seen = 0;;) {
      uint32_t s;
      while ((s = sh->seq.load()) == seen) fwait(&sh->seq, seen);
      if (s == 0xFFFFFFFFu) _exit(0);
      std::memcpy(copy, sh->data, sizeof copy);
      seen = s;
      sh->ack.store(s + copy[0] * 0);
      fwake(&sh->ack);
    }
  }
  uint32_t n = 0;
  const auto round_trip = [&] {
    sh->data[0] = static_cast<uint8_t>(n);
    std::memset(sh->data + 1, static_cast<int>(n), STO_BLOCK_LEN - 1);
    sh->seq.store(++n);
    fwake(&sh->seq);
    uint32_t a;
    while ((a = sh->ack.load()) != n) fwait(&sh->ack, a);
  };
  // The child's first answer comes once it runs (a fork of this large
  // process takes a while): not part of a block's cost.
  round_trip();
  for (auto _ : state) round_trip();
  sh->seq.store(0xFFFFFFFFu);
  fwake(&sh->seq);
  waitpid(child, nullptr, 0);
  munmap(sh, sizeof(Shared));
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

void BM_StreamBlock(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> tickets;
  if (!init_streams(1, tickets)) {
    state.SkipWithError("stream set-up failed");
    return;
  }
  {
    Client c(g_bin);
    if (c.ask("open " + hex(tickets[0].data(), tickets[0].size())).rfind("ok", 0) != 0) {
      state.SkipWithError("client open failed");
      return;
    }
    c.ask("go");
    std::vector<char> buf(STO_BLOCK_LEN, 7);
    STREAM_HDR* h = g_blocks[0];
    // The client is ready once its first get has told the instance.
    while (strblk::ld(h->lMsgCount) != 0 || strblk::ldu(h->ulClientPid) == 0)
      std::this_thread::yield();
    for (auto _ : state) {
      const int64_t t = now_ns();
      std::memcpy(buf.data(), &t, sizeof t);
      g_write(0, buf.data(), STO_BLOCK_LEN);
      // Back when the instance has freed the block the client completed.
      while (strblk::ld(h->lActive) != 0) std::this_thread::yield();
    }
    stop_streams(1);
    c.ask("stop");
    c.line();
  }
  wait_closed(1);
}
BENCHMARK(BM_StreamBlock)->UseRealTime();

// Calls `each` for streams 0..n-1 in turn, each once every 250 ms (8 kB/s
// in 2,048-byte blocks), spread over the period, while `run` holds.
void paced(int n, const std::atomic<bool>& run, const std::function<void(int)>& each) {
  const int64_t t0 = now_ns();
  for (int64_t k = 0; run; ++k) {
    for (int i = 0; i < n && run; ++i) {
      const int64_t at = t0 + k * kPeriodNs + kPeriodNs * i / n;
      timespec ts{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      each(i);
    }
  }
}

// Client processes in `mode` with the streams of the tickets open (a
// client process holds at most 256 handles).
bool open_clients(const std::vector<std::vector<uint8_t>>& tickets, const char* mode,
                  std::vector<std::unique_ptr<Client>>& clients) {
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    if (i % 256 == 0) clients.push_back(std::make_unique<Client>(g_bin, mode));
    if (clients.back()->ask("open " + hex(tickets[i].data(), tickets[i].size())).rfind("ok", 0) !=
        0) {
      std::printf("open %zu failed\n", i);
      return false;
    }
  }
  return true;
}

// ---- N streams at 8 kB/s ------------------------------------------------------------------

struct Load {
  long blocks = 0;
  long p50_us = 0, p99_us = 0, max_us = 0;
  double cpu_us_per_block = 0;
  int dropped = 0;
};

Load run_load(int n, int seconds, bool reco = false) {
  Load out;
  std::vector<std::vector<uint8_t>> tickets;
  if (!init_streams(n, tickets)) {
    std::printf("set-up of %d streams failed\n", n);
    return out;
  }
  std::vector<std::unique_ptr<Client>> clients;
  if (!open_clients(tickets, reco ? "reco" : nullptr, clients)) return out;
  for (auto& c : clients) c->ask("go");
  for (int i = 0; i < n; ++i)
    while (strblk::ld(g_blocks[i]->lMsgCount) != 0) std::this_thread::yield();
  std::atomic<bool> run{true};
  std::atomic<int> dropped{0};
  std::vector<char> buf(STO_BLOCK_LEN, 3);
  std::thread player([&] {
    paced(n, run, [&](int i) {
      const int64_t t = now_ns();
      std::memcpy(buf.data(), &t, sizeof t);
      const int active = strblk::ld(g_blocks[i]->lActive);
      g_write(i, buf.data(), STO_BLOCK_LEN);
      if (active >= STREAM_BLOCKS) ++dropped;
    });
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t cpu0 = cpu_us();
  for (auto& c : clients) c->ask("measure");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const int64_t host_cpu = cpu_us() - cpu0;
  for (auto& c : clients) c->ask("stop");
  run = false;
  player.join();
  stop_streams(n);
  long client_cpu = 0;
  for (auto& c : clients) {
    const std::string r = c->line();
    long blocks = 0, p50 = 0, p99 = 0, mx = 0, cpu = 0;
    std::sscanf(r.c_str(), "blocks %ld p50 %ld p99 %ld max %ld cpu_us %ld", &blocks, &p50, &p99,
                &mx, &cpu);
    // The clients' figures combined: the worst percentile of any of them.
    out.blocks += blocks;
    out.p50_us = std::max(out.p50_us, p50);
    out.p99_us = std::max(out.p99_us, p99);
    out.max_us = std::max(out.max_us, mx);
    client_cpu += cpu;
  }
  if (out.blocks > 0)
    out.cpu_us_per_block =
        static_cast<double>(host_cpu + client_cpu) / static_cast<double>(out.blocks);
  out.dropped = dropped;
  return out;
}

// ---- N syntheses into stream-in sessions read at 8 kB/s ------------------------------------

struct Synths {
  long synths = 0, start_p50_us = 0, start_p99_us = 0;
  double bytes_per_s = 0;  // per channel
};

// Init of stream-in sessions 0..n-1: their tickets.
bool init_synths(int n, std::vector<std::vector<uint8_t>>& tickets) {
  tickets.assign(n, {});
  for (int i = 0; i < n; ++i) {
    const STREAM_INITCMD c{STR_FLAG_LOCAL, 8000, 8, 1, 1};
    if (request(i, STO_FUNC_INIT, STRD_INITCMD, &c, STI_INITCMD_LEN, &tickets[i], COMP_STI) != 0)
      return false;
  }
  return true;
}

// The starts, answered once each client is ready (it then hears ready),
// and the player's read callback.
bool start_synths(int n, VP_STREAMIO_FN* read) {
  for (int i = 0; i < n; ++i) {
    const STREAM_STARTCMD s{30000};
    if (request(i, STO_FUNC_START, STRD_STARTCMD, &s, sizeof s, nullptr, COMP_STI) != 0)
      return false;
    const uint32_t q = MSG_ADDR(COMP_IV, 0);
    STIID_INFOREP_DATA info{};
    if (!player_info(COMP_STI, i, STIID_INFOREQ, &q, sizeof q, &info)) return false;
    *read = info.pfnRead;
  }
  return true;
}

Synths run_synths(int n, int seconds) {
  Synths out;
  std::vector<std::vector<uint8_t>> tickets;
  VP_STREAMIO_FN read = nullptr;
  if (!init_synths(n, tickets)) {
    std::printf("set-up of %d stream-in sessions failed\n", n);
    return out;
  }
  std::vector<std::unique_ptr<Client>> clients;
  if (!open_clients(tickets, "tts", clients)) return out;
  for (auto& c : clients) c->ask("go");
  if (!start_synths(n, &read) || read == nullptr) {
    std::printf("start of %d stream-in sessions failed\n", n);
    return out;
  }
  std::atomic<bool> run{true};
  std::vector<char> buf(2048);
  std::thread player([&] { paced(n, run, [&](int i) { read(i, buf.data(), 2048); }); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto& c : clients) c->ask("measure");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (auto& c : clients) c->ask("stop");
  run = false;
  player.join();
  for (int i = 0; i < n; ++i) request(i, STO_FUNC_STOP, 0, nullptr, 0, nullptr, COMP_STI);
  long bytes = 0;
  for (auto& c : clients) {
    long synths = 0, p50 = 0, p99 = 0, b = 0;
    std::sscanf(c->line().c_str(), "synths %ld start_p50 %ld start_p99 %ld bytes %ld", &synths,
                &p50, &p99, &b);
    out.synths += synths;
    out.start_p50_us = std::max(out.start_p50_us, p50);
    out.start_p99_us = std::max(out.start_p99_us, p99);
    bytes += b;
  }
  out.bytes_per_s = static_cast<double>(bytes) / seconds / n;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  g_bin = vsbase::program_dir();
  char dir[] = "/tmp/bench_streams.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  std::filesystem::copy_file(g_bin + "/EMSG.MFL", "EMSG.MFL");
  // The speech engine stand-in's data root for the recognitions.
  std::filesystem::create_directories("kqt/cfg");
  std::ofstream("kqt/cfg/kqtdefaults") << "bench\n";
  setenv("KQT_HOME", (std::filesystem::current_path() / "kqt").c_str(), 1);
  setenv("VS_NAMESPACE", ("bstr" + std::to_string(getpid())).c_str(), 1);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--") {
      for (int k = i + 1; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
      argc = i;
      break;
    }
  if (counts.empty()) counts = {60, 240, 480, 960, 1440};
  if (!boot()) {
    std::printf("host did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  const double raw = rec.ns("BM_RawPingPong"), stream = rec.ns("BM_StreamBlock");
  if (raw > 0 && stream > 0)
    std::printf("ratio block through the stream / raw shared-memory futex ping-pong: %.2f\n",
                stream / raw);
  int held = 0;
  long p99_960 = -1;
  for (int n : counts) {
    if (n > kMaxStreams) n = kMaxStreams;
    const Load l = run_load(n, 5);
    const bool ok = l.blocks > 0 && l.p99_us < 10000 && l.dropped == 0;
    std::printf(
        "%5d streams at 8 kB/s: %ld blocks, latency p50 %ld us p99 %ld us max %ld us, "
        "CPU %.1f us per block, %d dropped%s\n",
        n, l.blocks, l.p50_us, l.p99_us, l.max_us, l.cpu_us_per_block, l.dropped,
        ok ? "" : "  (not held)");
    std::fflush(stdout);
    if (ok && n > held) held = n;
    if (n == 960) p99_960 = l.p99_us;
    wait_closed(n);
  }
  std::printf("streams held (p99 under 10 ms, none dropped): %d\n", held);
  if (p99_960 >= 0) std::printf("p99 of 960 streams at 8 kB/s (ms): %.1f\n", p99_960 / 1000.0);
  // Recognitions: each block also written into a recognition of the
  // speech engine stand-in before its completion, beside the streams alone
  // at the same count in this run.
  for (int n : {100, 240}) {
    const Load plain = run_load(n, 5);
    wait_closed(n);
    const Load reco = run_load(n, 5, true);
    wait_closed(n);
    std::printf(
        "%5d recognitions at 8 kB/s: %ld blocks, latency p50 %ld us p99 %ld us, CPU %.1f us "
        "per block (get, engine write, completion); ratio to get and completion alone: CPU "
        "%.2f, p99 %.2f\n",
        n, reco.blocks, reco.p50_us, reco.p99_us, reco.cpu_us_per_block,
        plain.cpu_us_per_block > 0 ? reco.cpu_us_per_block / plain.cpu_us_per_block : 0.0,
        plain.p99_us > 0 ? static_cast<double>(reco.p99_us) / static_cast<double>(plain.p99_us)
                         : 0.0);
    std::fflush(stdout);
  }
  // Syntheses: the time from a synthesis's start to its first block put,
  // and the bytes put per channel second with the player reading 8 kB/s.
  for (int n : {100}) {
    const Synths t = run_synths(n, 5);
    std::printf(
        "%5d syntheses into streams read at 8 kB/s: %ld started, start latency p50 %ld us p99 "
        "%ld us, %.0f bytes per second per channel\n",
        n, t.synths, t.start_p50_us, t.start_p99_us, t.bytes_per_s);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
