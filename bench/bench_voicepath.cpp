// The voice path under load: real nodes (the sample installation with its
// lines shared out among VS_BENCH_NODES node processes, default 2, each in a
// directory and namespace of its own: DLGVOICE tells at most 500 voice
// instances of one process apart) run the Telephony Server host with
// DLGVOICE on the simulated voice board; this process is the applications,
// one thread and one session of the telephony client API each, session i on
// node i mod nodes. The nodes run on the processors VS_BENCH_CPUS names
// (default "0,1"), the applications on VS_BENCH_CLIENT_CPUS (default the
// same ones).
//   BM_EchoPlugin     a request to the first node's echo plug-in ECHO,
//                     answered with its own data (the baseline);
//   BM_VoiceRequest   the round trip of a voice request (VAclrD: client,
//                     node, host, DLGVOICE, board and back);
//   BM_VoicePath/N    N sessions at once, each playing a 1 s prompt file
//                     (VAplayF) and recording 1 s of its caller (VAwaitEvent,
//                     the board's record chunks handed to DLGVOICE) in turn,
//                     for VS_BENCH_SECONDS (default 10). Counters: the p99
//                     and largest lateness of the record chunks against the
//                     media time they were due (chunk_p99_ms, the largest
//                     p99 of the nodes; chunk_max_ms), the p99 of the time a
//                     play or record took beyond its second (play_p99_ms,
//                     rec_p99_ms, the whole request round trip included),
//                     the worst session's mean play overrun
//                     (session_play_ms), the requests done and failed, and
//                     the load average. Printed besides: the lateness by
//                     stage (the board's record chunks and every job of its
//                     pacing lanes, the voice sub-server's thread from a
//                     function's end to its return, the client's play
//                     overrun through node and host) and the play overrun
//                     per session (median and worst session).
// VS_BENCH_SESSIONS lists the loads (default "64,256,512,768,960"). The
// board's figures are read from each node by a copy of this program in the
// node's namespace ("--probe"), over the board's control socket. The
// pacing lanes run as any thread (VS_MEDIA_PRIORITY=realtime: at a
// real-time priority where the nodes may use it).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "freeport.h"
#include "gslib.h"
#include "phapi.h"
#include "recorder.h"
#include "voxsim.h"
#include "vsbase/path.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int g_nodes = 2;
int g_lines = 480;  // per node
double g_seconds = 10;
std::vector<int> g_loads = {64, 256, 512, 768, 960};
std::string g_cpus = "0,1";
std::string g_client_cpus;

std::vector<int> numbers(const char* text) {
  std::vector<int> v;
  std::stringstream s(text);
  std::string w;
  while (std::getline(s, w, ','))
    if (!w.empty()) v.push_back(std::atoi(w.c_str()));
  return v;
}

bool pin(const std::string& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : numbers(cpus.c_str())) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string node_name(int k) { return k == 0 ? "VSNODE" : "VSNODE" + std::to_string(k + 1); }
// Node k's port: one free when first asked for (a port derived from the
// process id could be a client connection's of another run).
int node_port(int k) {
  static std::mutex mu;
  static std::map<int, int> ports;
  std::lock_guard g(mu);
  auto [it, fresh] = ports.try_emplace(k, 0);
  if (fresh) it->second = vstest::free_port();
  return it->second;
}

// Node k's installation in directory `dir`: the sample's files for `lines`
// lines and sessions, its own name and port, a 1 s prompt.
bool install(const std::string& bin, const std::string& dir, int k, int lines) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const char* f : {"TMSDEF.CFG", "SYSDATA.SYS", "EMSG.MFL", "VPDEF.DTA"}) {
    fs::copy_file(bin + "/" + f, dir + "/" + f, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  const std::string n = std::to_string(lines), name = node_name(k);
  const std::regex node("VSNODE");
  std::ofstream(dir + "/VSGBL.CFG") << std::regex_replace(read(bin + "/VSGBL.CFG"), node, name);
  std::string ssgsi = std::regex_replace(read(bin + "/SSGSI.CFG"), node, name);
  // The voice path alone: none of the sample's servers of applications and data.
  ssgsi = std::regex_replace(
      ssgsi,
      std::regex("TYPE=SERV_LOC SERVER_NAME=(KQSERVER|HOSTLINK|SESMON|APPSTOR|DBSERV)[^;]*;\\n?"),
      "");
  ssgsi = std::regex_replace(ssgsi, std::regex("REQ_TCPIP QUANTITY=\\d+"),
                             "REQ_TCPIP QUANTITY=" + std::to_string(lines + 8));
  ssgsi = std::regex_replace(
      ssgsi, std::regex("EXTENDED_INTERFACE QUANTITY=8\\s+PARM=\"CFG=VSTS.CFG LINES=8\""),
      "EXTENDED_INTERFACE QUANTITY=" + n + " PARM=\"CFG=VSTS.CFG LINES=" + n + "\"");
  std::ofstream(dir + "/SSGSI.CFG") << ssgsi;
  std::string vsts = read(bin + "/VSTS.CFG");
  vsts = vsts.substr(0, vsts.find("TYPE=INF"));
  vsts += "TYPE=INF\n  TOTAL_NIF=" + n + " TOTAL_VP=" + n +
          " TOTAL_VR=0 TOTAL_TTS=0 TOTAL_FAX=0 TOTAL_TDD=0 TOTAL_ADS=0 TOTAL_IV=" + n +
          " TOTAL_ASY=" + n + " TOTAL_EXT=0 TOTAL_EC=0 TOTAL_STI=0 TOTAL_STO=0\n;\n";
  vsts += "TYPE=NIF\n  QUANTITY=" + n + " DLL=TSTLINE CHAN_START=1\n";
  for (int i = 1; i <= lines; ++i)
    vsts += "  PHONE_NO_" + std::to_string(i) + "=\"555 " + std::to_string(1000 + i) + "\"\n";
  vsts += ";\nTYPE=VP\n  QUANTITY=" + n + " DLL=DLGVOICE DEF_FILE=VPDEF.DTA CHAN_START=1\n;\n";
  vsts += "TYPE=IV\n  QUANTITY=" + n + " DLL=TSTIV CHAN_START=1\n;\n";
  vsts += "TYPE=ASY\n  QUANTITY=" + n + " DLL=TSTASY CHAN_START=1\n;\n";
  std::ofstream(dir + "/VSTS.CFG") << vsts;
  std::ofstream(dir + "/GSPORTS.CFG") << "vsi_" << name << " " << node_port(k) << " 127.0.0.1\n";
  std::string prompt(8000, '\0');
  for (std::size_t i = 0; i < prompt.size(); ++i)
    prompt[i] = static_cast<char>(0x20 + (i * 37) % 160);
  std::ofstream(dir + "/PROMPT.AL", std::ios::binary) << prompt;
  return true;
}

std::string g_bin, g_dir;
std::vector<pid_t> g_node_pids;

std::string node_ns(int k) {
  return "benchvp" + std::to_string(getpid()) + "n" + std::to_string(k);
}

// Runs this program as a probe in node k's namespace: its output.
std::string probe(int k, const std::vector<std::string>& args) {
  const std::string self = g_bin + "/bench_voicepath";
  std::string cmd = "VS_NAMESPACE=" + node_ns(k) + " '" + self + "' --probe";
  for (const auto& a : args) cmd += " " + a;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

// The probe's side: 0 when the node's board answered.
int run_probe(int argc, char** argv) {
  if (vsim_connect() != 0) return 2;
  const std::string what = argc > 2 ? argv[2] : "";
  if (what == "callers") {
    // Every caller says something, over and over.
    const int lines = argc > 3 ? std::atoi(argv[3]) : 0;
    std::vector<unsigned char> voice(8000);
    for (std::size_t i = 0; i < voice.size(); ++i)
      voice[i] = static_cast<unsigned char>(0x30 + (i * 11) % 90);
    for (int i = 0; i < lines; ++i) vsim_ts_bytes(100 + i, voice.data(), voice.size(), 1);
    return 0;
  }
  // Per stage: count, p50, p99 and largest lateness in us.
  for (int stage : {VSIM_STAGE_CALLBACKS, VSIM_STAGE_JOBS, VSIM_STAGE_RETURNS}) {
    VSIM_LATENESS l{};
    vsim_stage_lateness(stage, &l, what == "reset" ? 1 : 0);
    std::printf("%llu %llu %llu %llu\n", static_cast<unsigned long long>(l.callbacks),
                static_cast<unsigned long long>(l.p50_us),
                static_cast<unsigned long long>(l.p99_us),
                static_cast<unsigned long long>(l.max_us));
  }
  return 0;
}

// A session on line `line` of node k, the line off hook.
int16_t open_line(int k, int line, int16_t* session) {
  int16_t l = static_cast<int16_t>(line);
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  int16_t rc = VAopenE(session, "BENCH", node_name(k).c_str(), &l, number, GSLIB_ADAPTER_LOCAL, 60,
                       1, 0, &buffer, 0);
  if (rc == 0) rc = VAhook(*session, 1);
  return rc;
}

// ---- the baseline and the round trip ----

// GSLIB's own calls, not the GS client kit: the bare transport is the
// baseline measured.
void BM_EchoPlugin(benchmark::State& state) {
  int16_t s = 0;
  if (OpnSesGSE(GSLIB_ADAPTER_LOCAL, node_name(0).c_str(), "BENCH", 20, 1, 64, nullptr, 0, &s) !=
      0) {
    state.SkipWithError("no session to the node");
    return;
  }
  std::vector<uint8_t> req(16, 1), out(4096);
  uint16_t len = 0;
  int16_t server_rc = 0;
  SrqRrsGSP(s, "ECHO", GS_FN_BIND, nullptr, 0, out.data(), 0, &len, &server_rc, nullptr);
  for (auto _ : state)
    if (SrqRrsGSP(s, "ECHO", 1, req.data(), static_cast<uint16_t>(req.size()), out.data(),
                  static_cast<uint16_t>(out.size()), &len, &server_rc, nullptr) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  SrqRrsGSP(s, "ECHO", GS_FN_UNBIND, nullptr, 0, out.data(), 0, &len, &server_rc, nullptr);
  CloSesGS(s);
}

void BM_VoiceRequest(benchmark::State& state) {
  int16_t s = 0;
  if (open_line(0, 1, &s) != 0) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state)
    if (VAclrD(s) != 0) {
      state.SkipWithError("VAclrD failed");
      break;
    }
  VAclose(s);
}

// ---- the load ----

struct Lateness {
  std::mutex lock;
  std::vector<double> play_ms, rec_ms;
  std::vector<double> session_play_ms;  // each session's mean play overrun
  long done = 0, failed = 0;
};

double pct(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}
double p99(std::vector<double>& v) { return pct(v, 0.99); }

// One stage's lateness over the nodes: the counts added, the worst node's
// percentiles.
struct Stage {
  unsigned long long count = 0, p50_us = 0, p99_us = 0, max_us = 0;
  void add(const Stage& o) {
    count += o.count;
    p50_us = std::max(p50_us, o.p50_us);
    p99_us = std::max(p99_us, o.p99_us);
    max_us = std::max(max_us, o.max_us);
  }
};
enum { kChunks, kJobs, kReturns, kStages };

// The board's stages of every node, as their probes read them.
std::array<Stage, kStages> read_stages() {
  std::array<Stage, kStages> all{};
  for (int k = 0; k < g_nodes; ++k) {
    std::istringstream in(probe(k, {"read"}));
    for (Stage& st : all) {
      Stage one;
      if (!(in >> one.count >> one.p50_us >> one.p99_us >> one.max_us)) break;
      st.add(one);
    }
  }
  return all;
}

// Sessions being opened at once: a node's lobby refuses (324) the callers
// of one address beyond 64 waiting for a path, as against a flood, and
// the applications all come from this process's address.
std::counting_semaphore<> g_opening(32);

// Session i plays a second and records a second in turn until `stop`.
void run_session(int i, std::atomic<int>& opened, std::atomic<int>& refused,
                 const std::atomic<bool>& go, const std::atomic<bool>& stop, Lateness& late) {
  int16_t s = 0;
  g_opening.acquire();
  const int16_t open_rc = open_line(i % g_nodes, i / g_nodes + 1, &s);
  g_opening.release();
  if (const int16_t rc = open_rc; rc != 0) {
    if (refused.fetch_add(1) == 0)  // the first refusal says why
      std::fprintf(stderr, "session %d refused: %d (server %d, network %d, function %d)\n", i, rc,
                   va_srverrF(), va_neterrF(), va_funrespF());
    opened.fetch_add(1);
    return;
  }
  opened.fetch_add(1);
  while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<double> play, rec;
  long done = 0, failed = 0;
  while (!stop.load()) {
    int32_t count = 0;
    auto t = Clock::now();
    const int16_t rc = VAplayF(s, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count);
    auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (rc == 0)
      play.push_back(ms - 1000.0);
    else
      ++failed;
    uint32_t ev = 0;
    t = Clock::now();
    const int16_t wr = VAwaitEvent(s, 0, 1000, &ev);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (wr == 3)
      rec.push_back(ms - 1000.0);
    else
      ++failed;
    done += 2;
  }
  VAclose(s);
  double sum = 0;
  for (double p : play) sum += p;
  std::lock_guard<std::mutex> g(late.lock);
  late.play_ms.insert(late.play_ms.end(), play.begin(), play.end());
  late.rec_ms.insert(late.rec_ms.end(), rec.begin(), rec.end());
  if (!play.empty()) late.session_play_ms.push_back(sum / static_cast<double>(play.size()));
  late.done += done;
  late.failed += failed;
}

// Where the time goes, stage by stage from the board up to the client.
void print_stages(const std::array<Stage, kStages>& st, Lateness& late) {
  const auto ms = [](unsigned long long us) { return static_cast<double>(us) / 1000.0; };
  std::printf("stage board, record chunks: p50 %.2f ms p99 %.2f ms max %.2f ms (%llu)\n",
              ms(st[kChunks].p50_us), ms(st[kChunks].p99_us), ms(st[kChunks].max_us),
              st[kChunks].count);
  std::printf("stage board, every job of the lanes: p50 %.2f ms p99 %.2f ms max %.2f ms (%llu)\n",
              ms(st[kJobs].p50_us), ms(st[kJobs].p99_us), ms(st[kJobs].max_us), st[kJobs].count);
  std::printf(
      "stage voice sub-server, function end to its thread's return: p50 %.2f ms p99 %.2f ms "
      "max %.2f ms (%llu)\n",
      ms(st[kReturns].p50_us), ms(st[kReturns].p99_us), ms(st[kReturns].max_us),
      st[kReturns].count);
  std::printf(
      "stage client (through node and Telephony Server host), play beyond its second: p50 %.1f "
      "ms p99 %.1f ms max %.1f ms (%zu)\n",
      pct(late.play_ms, 0.5), p99(late.play_ms), pct(late.play_ms, 1.0), late.play_ms.size());
  std::printf("overrun of play per session (mean of its plays): median %.1f ms, worst %.1f ms\n",
              pct(late.session_play_ms, 0.5), pct(late.session_play_ms, 1.0));
}

void BM_VoicePath(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> opened{0}, refused{0};
    std::atomic<bool> go{false}, stop{false};
    Lateness late;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] { run_session(i, opened, refused, go, stop, late); });
    while (opened.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int k = 0; k < g_nodes; ++k) probe(k, {"reset"});
    go.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
    const std::array<Stage, kStages> st = read_stages();
    const Stage& chunks = st[kChunks];
    double load[1] = {0};
    getloadavg(load, 1);
    stop.store(true);
    for (auto& t : threads) t.join();
    state.counters["sessions"] = n - refused.load();
    state.counters["chunks"] = static_cast<double>(chunks.count);
    state.counters["chunk_p99_ms"] = static_cast<double>(chunks.p99_us) / 1000.0;
    state.counters["chunk_max_ms"] = static_cast<double>(chunks.max_us) / 1000.0;
    state.counters["play_p99_ms"] = p99(late.play_ms);
    state.counters["rec_p99_ms"] = p99(late.rec_ms);
    state.counters["session_play_ms"] = pct(late.session_play_ms, 1.0);
    state.counters["requests"] = static_cast<double>(late.done);
    state.counters["failed"] = static_cast<double>(late.failed);
    state.counters["load1"] = load[0];
    std::printf(
        "# %d sessions (%d refused): chunk p99 %.2f ms max %.2f ms (%llu chunks), "
        "play p99 +%.1f ms, record p99 +%.1f ms, %ld requests, %ld failed, load %.2f\n",
        n, refused.load(), chunks.p99_us / 1000.0, chunks.max_us / 1000.0, chunks.count,
        p99(late.play_ms), p99(late.rec_ms), late.done, late.failed, load[0]);
    print_stages(st, late);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_EchoPlugin)->UseRealTime();
BENCHMARK(BM_VoiceRequest)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_bin = vsbase::program_dir();
  if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) return run_probe(argc, argv);
  if (const char* e = std::getenv("VS_BENCH_SESSIONS")) g_loads = numbers(e);
  if (const char* e = std::getenv("VS_BENCH_SECONDS")) g_seconds = std::atof(e);
  if (const char* e = std::getenv("VS_BENCH_CPUS")) g_cpus = e;
  g_client_cpus = g_cpus;
  if (const char* e = std::getenv("VS_BENCH_CLIENT_CPUS")) g_client_cpus = e;
  if (const char* e = std::getenv("VS_BENCH_NODES")) g_nodes = std::max(1, std::atoi(e));
  const int most = *std::max_element(g_loads.begin(), g_loads.end());
  g_lines = (most + g_nodes - 1) / g_nodes;
  for (int n : g_loads)
    benchmark::RegisterBenchmark("BM_VoicePath", BM_VoicePath)
        ->Arg(n)
        ->Iterations(1)
        ->UseRealTime();
  if (!pin(g_cpus)) std::fprintf(stderr, "cannot run on processors %s\n", g_cpus.c_str());
  char dir[] = "/tmp/bench_voicepath.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  g_dir = dir;
  // The clients find every node's port here.
  {
    std::ofstream ports("GSPORTS.CFG");
    for (int k = 0; k < g_nodes; ++k)
      ports << "vsi_" << node_name(k) << " " << node_port(k) << " 127.0.0.1\n";
  }
  const std::string hubr = g_bin + "/hubr";
  for (int k = 0; k < g_nodes; ++k) {
    const std::string nd = g_dir + "/node" + std::to_string(k);
    if (!install(g_bin, nd, k, g_lines)) return 1;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "VS_NAMESPACE=", 13) != 0 &&
          std::strncmp(*e, "VS_VOXSIM_SERVE=", 16) != 0)
        env.emplace_back(*e);
    env.push_back("VS_NAMESPACE=" + node_ns(k));
    env.push_back("VS_VOXSIM_SERVE=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* args[] = {const_cast<char*>(hubr.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, nd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, (nd + "/node.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, hubr.c_str(), &fa, nullptr, args, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return 1;
    g_node_pids.push_back(pid);
  }
  if (g_client_cpus != g_cpus && !pin(g_client_cpus))
    std::fprintf(stderr, "cannot run on processors %s\n", g_client_cpus.c_str());
  setenv("VS_NAMESPACE", ("benchvp" + std::to_string(getpid())).c_str(), 1);
  // A node is up when a client reaches its Telephony Server.
  bool up = true;
  for (int k = 0; k < g_nodes && up; ++k) {
    up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
      int16_t s = 0;
      const int16_t rc = open_line(k, 1, &s);
      if (rc == 0) {
        VAclose(s);
        up = true;
      } else {
        if (i % 50 == 49)
          std::fprintf(stderr, "waiting for node %d: %d (%d %d %d)\n", k, rc, va_srverrF(),
                       va_neterrF(), va_funrespF());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (up) probe(k, {"callers", std::to_string(g_lines)});
  }
  int rc = 1;
  if (up) {
    benchmark::Initialize(&argc, argv);
    vsbench::Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    benchmark::Shutdown();
    const double echo = rec.ns("BM_EchoPlugin"), voice = rec.ns("BM_VoiceRequest");
    if (echo > 0 && voice > 0)
      std::printf("ratio voice request round trip / echo plug-in: %.2f (%.1f us / %.1f us)\n",
                  voice / echo, voice / 1000.0, echo / 1000.0);
    rc = 0;
  } else {
    std::fprintf(stderr, "a node did not come up (see %s/node*/node.out)\n", dir);
  }
  for (pid_t p : g_node_pids) kill(p, SIGTERM);
  for (pid_t p : g_node_pids) {
    int status = 0;
    waitpid(p, &status, 0);
  }
  if (rc == 0) std::filesystem::remove_all(g_dir);
  return rc;
}
