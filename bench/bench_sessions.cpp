// Sessions per processor: N simulated callers (simcaller, one process for
// up to VS_BENCH_CALLER_LINES lines, default 120, each line's calls one
// after another; 0: a process a call) ring N lines of the sample installation's node
// through the far end of its simulated trunk board. Each call is answered,
// hears the greeting and the number 42 (two voice segments and the
// language processor's two digits), presses four digits and "#", has its
// record looked up in CALLERS.DAT and is hung up on.
//   BM_Executor/N  N voxrunr sessions started by SESMON run the state table
//                  of those steps (the demonstration's actions);
//   BM_Direct/N    the baseline: N threads of this process make the same
//                  telephony requests through the client API and the same
//                  look-up through DBIFC, without an executor.
// Each load runs a fresh node; calls are counted for VS_BENCH_SECONDS
// (default 30) once every caller has finished one. Counters: calls,
// calls_s_cpu (calls per second per processor of this process's
// affinity), busy_pct (the share of those processors' time busy),
// late_p99_ms and late_max_ms (the lateness of the trunk board's switch
// frames, what the callers hear, against the media time they were due),
// failed (calls not answered or not cleared by the system), node_cpu_ms
// and caller_cpu_ms (processor time per call of the node's processes and of
// the simulated callers), rss_kb and pss_kb (the node's resident and
// proportional memory per line at the end of the count), answer_p50_ms and
// answer_p99_ms (from a ring to the line's answer, as the callers of many
// lines see it: the call's set-up), wakes_20ms (the node's processes'
// voluntary switches per 20 ms of a call's audio: per second per line
// over 50). Printed at the
// end: per load the ratio executor / direct of calls per second and of
// calls per second per busy processor (what the processors would carry if
// they were busy all the time), and the largest N of each whose lateness
// p99 stays under 10 ms with no failed call.
//
// load1 is the load average at the end of the count.
// Run: taskset -c 4-7 bench_sessions with VS_BENCH_CPUS=6,7 (the node and
// its executors; default the processors of this process) and
// VS_BENCH_CLIENT_CPUS=4,5 (the simulated callers and the direct client;
// default the node's); busy_pct is of the node's processors.
// VS_BENCH_SESSIONS lists the loads (default "8,16,30,45,60"); the node's
// simulated trunk board has a card of two E1 ports for every 60 lines.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acusim.h"
#include "appwrite.h"
#include "child.h"
#include "dbifc.h"
#include "phapi.h"
#include "recorder.h"
#include "samplenode.h"
#include "testenv.h"

namespace {

using Clock = std::chrono::steady_clock;

double g_seconds = 30;
int g_caller_lines = 120;  // lines a simcaller process serves (0: a process a call)
std::vector<int> g_loads = {8, 16, 30, 45, 60};
constexpr int kCardLines = 60;  // a trunk card's two E1 ports' timeslots
constexpr int kMostLines = 960;
constexpr char kKeys[] = "1234";

std::vector<int> numbers(const char* text) {
  std::vector<int> v;
  std::stringstream s(text);
  for (std::string w; std::getline(s, w, ',');)
    if (!w.empty()) v.push_back(std::atoi(w.c_str()));
  return v;
}

cpu_set_t g_node_cpus, g_client_cpus;  // set in main

// The processors a list such as "6,7" names; `fallback` when it names none.
cpu_set_t cpu_list(const char* text, const cpu_set_t& fallback) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (text != nullptr)
    for (int c : numbers(text))
      if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &set);
  return CPU_COUNT(&set) > 0 ? set : fallback;
}

// Runs the calling thread, and the processes it starts, on `set`.
void pin(const cpu_set_t& set) { sched_setaffinity(0, sizeof set, &set); }

cpu_set_t affinity() { return g_node_cpus; }

int processors() {
  const cpu_set_t set = affinity();
  return CPU_COUNT(&set);
}

// Busy and total ticks of this process's processors (/proc/stat).
struct Ticks {
  long long busy = 0, total = 0;
};
Ticks ticks() {
  const cpu_set_t set = affinity();
  std::istringstream in(vstest::read_file("/proc/stat"));
  Ticks t;
  for (std::string line; std::getline(in, line);) {
    int cpu = -1;
    if (std::sscanf(line.c_str(), "cpu%d", &cpu) != 1 || cpu < 0 || !CPU_ISSET(cpu, &set)) continue;
    std::istringstream fields(line.substr(line.find(' ')));
    long long v = 0;
    for (int i = 0; fields >> v; ++i) {
      if (i < 8) t.total += v;                     // user .. steal
      if (i < 8 && i != 3 && i != 4) t.busy += v;  // not idle, not iowait
    }
  }
  return t;
}

std::string line_number(int line) { return std::to_string(5550100 + line); }

// The trunk port and timeslot of line `line`: 30 lines an E1 port,
// timeslots 1-15 and 17-31.
std::pair<int, int> trunk_slot(int line) {
  const int k = (line - 1) % 30 + 1;
  return {(line - 1) / 30, k < 16 ? k : k + 1};
}

// ---- the node's processes -----------------------------------------------------------

// The node's process and its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = vstest::read_file(e.path().string() + "/stat");
    const auto close = stat.rfind(')');
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) != 1)
      continue;
    children[ppid].push_back(std::atoi(name.c_str()));
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  return tree;
}

// Processor time of the processes (user and system, their reaped children
// included), seconds.
double cpu_seconds(const std::vector<pid_t>& pids) {
  double ticks = 0;
  for (pid_t p : pids) {
    const std::string stat = vstest::read_file("/proc/" + std::to_string(p) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream f(stat.substr(close + 2));
    std::string field;
    for (int i = 3; f >> field; ++i)
      if (i >= 14 && i <= 17) ticks += std::atof(field.c_str());  // utime stime cutime cstime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Voluntary switches of the processes' threads, by thread id.
std::map<pid_t, long> switches(const std::vector<pid_t>& pids) {
  std::map<pid_t, long> by_thread;
  for (pid_t p : pids) {
    const std::string dir = "/proc/" + std::to_string(p) + "/task";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::istringstream in(vstest::read_file(e.path().string() + "/status"));
      for (std::string line; std::getline(in, line);) {
        long v = 0;
        if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &v) == 1)
          by_thread[std::atoi(e.path().filename().c_str())] = v;
      }
    }
  }
  return by_thread;
}

// The switches from `before` to `after` (threads that ended between them
// are not counted).
long switches_between(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
  long n = 0;
  for (const auto& [tid, v] : after) {
    auto it = before.find(tid);
    n += it == before.end() ? v : v - it->second;
  }
  return n;
}

// Resident and proportional memory of the processes, kB.
std::pair<long, long> memory_kb(const std::vector<pid_t>& pids) {
  long rss = 0, pss = 0;
  for (pid_t p : pids) {
    std::istringstream in(vstest::read_file("/proc/" + std::to_string(p) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
      long v = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld", &v) == 1) rss += v;
      if (std::sscanf(line.c_str(), "Pss: %ld", &v) == 1) pss += v;
    }
  }
  return {rss, pss};
}

double children_cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Calls a second per processor if the processors were busy all the time.
double per_busy_processor(double calls_s, double busy) {
  return busy > 0 ? calls_s / (busy * processors()) : 0;
}

// ---- the installation --------------------------------------------------------------

// The sample's Telephony Server and paths for `lines` lines (its lines,
// voice channels and sub-servers of eight each; past 30 lines the
// extensions give the second port's timeslots to lines).
void scale(int lines) {
  const std::string n = std::to_string(lines);
  std::string vsts = vstest::read_file("VSTS.CFG");
  if (lines > 30) {
    vsts = std::regex_replace(vsts, std::regex(R"(TOTAL_EXT=\d+)"), "TOTAL_EXT=0");
    vsts = std::regex_replace(vsts, std::regex(R"(TYPE=EXT\n[^;]*;\n)"), "");
  }
  vsts = std::regex_replace(vsts, std::regex(R"((TOTAL_(NIF|VP|TDD|IV|ASY|EC|STI|STO)=)8\b)"),
                            "${1}" + n);
  vsts = std::regex_replace(vsts, std::regex(R"(QUANTITY=8 DLL=)"), "QUANTITY=" + n + " DLL=");
  std::string phones;
  for (int i = 9; i <= lines; ++i)  // a line each: a configuration line has a bounded length
    phones += "\n  PHONE_NO_" + std::to_string(i) + "=\"" + line_number(i) + "\"";
  vsts = std::regex_replace(vsts, std::regex(R"((PHONE_NO_8="\d+"))"), "$1" + phones);
  vstest::write_file("VSTS.CFG", vsts);
  std::string ssgsi = vstest::read_file("SSGSI.CFG");
  ssgsi = std::regex_replace(ssgsi, std::regex(R"(REQ_TCPIP QUANTITY=\d+)"),
                             "REQ_TCPIP QUANTITY=" + std::to_string(lines + 8));
  ssgsi = std::regex_replace(ssgsi, std::regex(R"(QUANTITY=8(\s+PARM="CFG=VSTS.CFG) LINES=8)"),
                             "QUANTITY=" + n + "$1 LINES=" + n);
  vstest::write_file("SSGSI.CFG", ssgsi);
}

// The caller's record in CALLERS.DAT and the state table BENCH of the
// demonstration's actions: answer, the greeting, the keys, the look-up,
// the hang-up.
bool write_application() {
  int16_t h = 0;
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  if (OpnSesDAE(&h, "BENCH", "VSNODE", 1, 0, 0, 1, 64, data, 0) != 0) return false;
  const std::vector<appwrite::Step> steps = {
      {1, "/01", {}, {{0, 2}}},
      {2, "/02", {{'C', "WELCOME"}, {'C', "Y"}}, {}},
      {3, "/03", {}, {}},
      {4,
       "/05",
       {{'C', "VSNODE"}, {'C', "CALLERS.DAT"}, {'V', "last_dtmf_data"}, {'C', "readback"}},
       {}},
      {5, "/09", {}, {{0, 1}, {1, 1}, {15, 1}}},
  };
  int16_t rc = appwrite::table(h, "BENCH", steps);
  if (rc == 0) rc = PutRecDA(h, "CALLERS.DAT", kKeys, 4, DBIFC_PUT_REPLACE, 4, kKeys);
  ClsFilDA(h, "CALLERS.DAT");
  CloSesDA(h);
  return rc == 0;
}

// SESMON running voxrunr on lines 1 to `lines`.
void write_monitor(int lines) {
  std::string cfg = vstest::read_file("SSGSI.CFG");
  cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=SESMON[^\n]*)\n\*)"),
                           "$1\n");
  vstest::write_file("SSGSI.CFG", cfg);
  std::string ses = "TYPE=EXECUTOR_PROGRAM PATH=\"" + vstest::bin("voxrunr") + "\";\n";
  for (int i = 1; i <= lines; ++i) {
    const std::string n = std::to_string(i);
    ses += "TYPE=EXECUTOR_START NAME=S" + n + " STARTUP_FILE=L" + n + ".CTL;\n";
    vstest::write_file("L" + n + ".CTL",
                       "initial_appl \"BENCH\"\nstate_server \"VSNODE\"\n"
                       "voice_line \"" +
                           n +
                           "\"\nvoice_server \"VSNODE\"\n"
                           "sys_segmt_srvr \"VSNODE\"\nsys_logic_srvr \"VSNODE\"\n");
  }
  vstest::write_file("SESMON.CFG", ses);
}

// ---- the callers --------------------------------------------------------------------

struct Tally {
  std::atomic<int> warm{0};  // callers that finished their first call
  std::atomic<bool> counting{false}, stop{false};
  std::atomic<long> calls{0}, failed{0};
  std::mutex mu;
  std::string first_failure;       // printed at the end of the load
  std::vector<pid_t> caller_pids;  // the callers of many lines
  std::vector<double> answer_ms;   // rings answered while counting, ring to answer

  void answered(double ms) {
    std::lock_guard g(mu);
    answer_ms.push_back(ms);
  }

  double callers_cpu() {
    std::lock_guard g(mu);
    return cpu_seconds(caller_pids);
  }

  void fail(const std::string& how) {
    failed.fetch_add(1);
    std::lock_guard g(mu);
    if (first_failure.empty()) first_failure = how;
  }
};

constexpr char kCleared[] = "call answered, cleared by the system";

// One caller on `line`: calls until stopped; a call counts once it ends
// while counting.
void caller(int line, Tally& t) {
  pin(g_client_cpus);
  bool first = true;
  while (!t.stop.load()) {
    vstest::Child c({vstest::bin("simcaller"), "--ring", "5550000", line_number(line),
                     "--at-answer", "--digits", std::string(kKeys) + "#", "--after", "200",
                     "--seconds", "60", std::to_string(line)},
                    vstest::Options().merge_stderr());
    const bool ok = c.wait().code == 0 && c.output().find(kCleared) != std::string::npos;
    if (t.counting.load() && !t.stop.load()) {
      if (ok)
        t.calls.fetch_add(1);
      else
        t.fail(c.output());
    }
    if (first) t.warm.fetch_add(1);
    first = false;
  }
}

// The callers of `count` lines from `first` on in one simcaller, each
// line calling again once its call has ended, until stopped. A call counts
// once it ends while counting ("line <n>: call ..." says how); a line is
// warm once its first call has ended.
void callers(int first, int count, Tally& t) {
  pin(g_client_cpus);
  vstest::Child c({vstest::bin("simcaller"), "--ring", "5550000", line_number(first), "--at-answer",
                   "--digits", std::string(kKeys) + "#", "--after", "200", "--seconds", "60",
                   "--lines", std::to_string(count), "--again", "--stdin", std::to_string(first)},
                  vstest::Options().merge_stderr());
  {
    std::lock_guard g(t.mu);
    t.caller_pids.push_back(c.pid());
  }
  std::vector<bool> ended(static_cast<std::size_t>(count), false);
  std::vector<Clock::time_point> rung(static_cast<std::size_t>(count));
  std::thread stopper([&] {
    while (!t.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.close_stdin();  // the callers hang up and end
  });
  for (std::string l; !(l = c.line(std::chrono::hours(24))).empty();) {
    int line = 0, at = 0;
    if (std::sscanf(l.c_str(), "line %d: %n", &line, &at) != 1 || line < first ||
        line >= first + count)
      continue;
    const std::size_t i = static_cast<std::size_t>(line - first);
    if (l.compare(static_cast<std::size_t>(at), 5, "ready") == 0) rung[i] = Clock::now();
    if (l.compare(static_cast<std::size_t>(at), 8, "answered") == 0 && t.counting.load())
      t.answered(std::chrono::duration<double, std::milli>(Clock::now() - rung[i]).count());
    if (l.compare(static_cast<std::size_t>(at), 5, "call ") != 0) continue;
    if (t.counting.load() && !t.stop.load()) {
      // What simcaller exits 0 for: the line cleared the call once the keys
      // were pressed.
      if (l.compare(static_cast<std::size_t>(at), sizeof kCleared - 1, kCleared) == 0 &&
          l.find("before the caller had pressed") == std::string::npos)
        t.calls.fetch_add(1);
      else
        t.fail(l);
    }
    if (!ended[i]) t.warm.fetch_add(1);
    ended[i] = true;
  }
  stopper.join();
  c.wait();
}

// ---- the direct client ---------------------------------------------------------------

// One line's application through the client API until the node ends.
void direct(int line, const Tally& t) {
  pin(g_client_cpus);
  int16_t s = 0, l = static_cast<int16_t>(line);
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  if (VAopenE(&s, "BENCH", "VSNODE", &l, number, GSLIB_ADAPTER_LOCAL, 60, 1, 0, &buffer, 0) != 0)
    return;
  int16_t h = 0;
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  OpnSesDAE(&h, "BENCHD", "VSNODE", 1, 0, 0, 1, 64, data, 0);
  while (!t.stop.load()) {
    char numbers[VA_NUMBERS_SIZE] = {};
    if (VAwaitC(s, 1, numbers) != 0) break;
    VAinitFL(s);
    for (const char* key : {"GREETING", "DIGIT4", "DIGIT2"})
      VAaddFL(s, "VSNODE", "SYSTM_US.SEG", key);
    VAplayV(s, 0);
    char tones[32] = {}, types[32] = {};
    VAgetQX(s, 30, "#", 10, tones, types);
    char rec[64] = {};
    int16_t length = 0;
    GetRecDA(h, "CALLERS.DAT", "==", tones, static_cast<int>(strnlen(tones, sizeof tones)),
             DBIFC_LOCK_NONE, sizeof rec, &length, rec);
    VAhang(s);
  }
  CloSesDA(h);
  VAclose(s);
}

// ---- one load -----------------------------------------------------------------------

struct Figures {
  double calls_s = 0, p99_ms = 0;
  double busy = 0;  // share of the processors' time busy
  long failed = 0;
};
std::map<std::string, std::map<int, Figures>> g_figures;

// A node in a fresh directory, N callers against the executors or the
// direct client, counted for the run's seconds.
void run(benchmark::State& state, bool executor) {
  const int n = static_cast<int>(state.range(0));
  const std::string kind = executor ? "executor" : "direct";
  const std::string home = std::filesystem::current_path().string();
  const std::string dir = home + "/" + kind + std::to_string(n);
  for (auto _ : state) {
    std::filesystem::create_directories(dir);
    if (chdir(dir.c_str()) != 0) {
      state.SkipWithError("no directory");
      break;
    }
    bool written = true;
    {
      samplenode::Node node(
          [&] {
            scale(n);
            written = write_application();
            if (executor) write_monitor(n);
          },
          {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1", "VOXRUNR_OPEN_PAUSE_MS=1",
           "VS_ACUSIM_CARDS=" + std::to_string((n + kCardLines - 1) / kCardLines)},
          samplenode::Config::sample);
      if (!written || !node.started() || acusim_connect() != 0) {
        state.SkipWithError(("the node did not start: " + node.output()).c_str());
        node.stop();
        break;
      }
      Tally t;
      std::vector<std::thread> apps, callers;
      if (!executor)
        for (int i = 1; i <= n; ++i) apps.emplace_back([i, &t] { direct(i, t); });
      for (int i = 1; i <= n; ++i)
        if (acusim_wait_armed(trunk_slot(i).first, trunk_slot(i).second, 120000) != 0)
          t.stop = true;
      if (g_caller_lines > 0)
        for (int i = 1; i <= n; i += g_caller_lines)
          callers.emplace_back(
              [i, n, &t] { ::callers(i, std::min(g_caller_lines, n - i + 1), t); });
      else
        for (int i = 1; i <= n; ++i) callers.emplace_back([i, &t] { caller(i, t); });
      while (t.warm.load() < n && !t.stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      acusim_lateness(nullptr, 1);
      t.counting = true;
      const auto start = Clock::now();
      const Ticks before = ticks();
      const double node_before = cpu_seconds(process_tree(node.pid()));
      const std::map<pid_t, long> switched = switches(process_tree(node.pid()));
      const double callers_before = children_cpu_seconds() + t.callers_cpu();
      std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
      VSIM_LATENESS late{};
      acusim_lateness(&late, 0);
      double load[1] = {0};
      getloadavg(load, 1);
      const Ticks after = ticks();
      const std::vector<pid_t> tree = process_tree(node.pid());
      const double node_cpu = cpu_seconds(tree) - node_before;
      const long wakes = switches_between(switched, switches(tree));
      const auto [rss, pss] = memory_kb(tree);
      // The callers reaped in the count (those running at its start and its
      // end about even out).
      const double callers_cpu = children_cpu_seconds() + t.callers_cpu() - callers_before;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      t.stop = true;
      for (auto& c : callers) c.join();
      acusim_disconnect();
      node.stop();
      for (auto& a : apps) a.join();
      if (!t.first_failure.empty())
        std::fprintf(stderr, "%s %d: a failed call: %s\n", kind.c_str(), n,
                     t.first_failure.c_str());
      Figures& f = g_figures[kind][n];
      f.calls_s = static_cast<double>(t.calls.load()) / seconds;
      f.p99_ms = static_cast<double>(late.p99_us) / 1000.0;
      f.failed = t.failed.load();
      const long long total = after.total - before.total;
      f.busy = total > 0 ? static_cast<double>(after.busy - before.busy) / total : 0;
      state.counters["calls"] = static_cast<double>(t.calls.load());
      state.counters["calls_s_cpu"] = f.calls_s / processors();
      state.counters["late_p99_ms"] = f.p99_ms;
      state.counters["late_max_ms"] = static_cast<double>(late.max_us) / 1000.0;
      state.counters["failed"] = static_cast<double>(f.failed);
      state.counters["busy_pct"] = 100 * f.busy;
      const double calls = std::max<double>(1, static_cast<double>(t.calls.load()));
      state.counters["node_cpu_ms"] = 1000 * node_cpu / calls;
      state.counters["caller_cpu_ms"] = 1000 * callers_cpu / calls;
      state.counters["rss_kb"] = static_cast<double>(rss) / n;
      state.counters["pss_kb"] = static_cast<double>(pss) / n;
      state.counters["load1"] = load[0];
      state.counters["wakes_20ms"] = static_cast<double>(wakes) / seconds / n / 50;
      {
        std::lock_guard g(t.mu);
        std::sort(t.answer_ms.begin(), t.answer_ms.end());
        auto pct = [&](double q) {
          return t.answer_ms.empty()
                     ? 0.0
                     : t.answer_ms[static_cast<std::size_t>(q * (t.answer_ms.size() - 1))];
        };
        state.counters["answer_p50_ms"] = pct(0.5);
        state.counters["answer_p99_ms"] = pct(0.99);
      }
    }
    if (chdir(home.c_str()) != 0) break;
  }
}

void BM_Executor(benchmark::State& s) { run(s, true); }
void BM_Direct(benchmark::State& s) { run(s, false); }

// The largest load of `kind` held: lateness p99 under 10 ms, no call lost.
int largest_held(const std::string& kind) {
  int best = 0;
  for (const auto& [n, f] : g_figures[kind])
    if (f.p99_ms < 10.0 && f.failed == 0 && f.calls_s > 0) best = std::max(best, n);
  return best;
}

void summary() {
  const int cpus = processors();
  for (const auto& [n, e] : g_figures["executor"]) {
    const Figures& d = g_figures["direct"][n];
    std::printf(
        "%d sessions: calls/s per processor executor %.3f, direct %.3f; ratio executor / direct "
        "%.2f; processors busy executor %.0f%%, direct %.0f%%; calls/s per busy processor "
        "executor %.2f, direct %.2f; lateness p99 executor %.2f ms, direct %.2f ms\n",
        n, e.calls_s / cpus, d.calls_s / cpus, d.calls_s > 0 ? e.calls_s / d.calls_s : 0.0,
        100 * e.busy, 100 * d.busy, per_busy_processor(e.calls_s, e.busy),
        per_busy_processor(d.calls_s, d.busy), e.p99_ms, d.p99_ms);
  }
  const int top = g_loads.empty() ? 0 : *std::max_element(g_loads.begin(), g_loads.end());
  const Figures& e = g_figures["executor"][top];
  const Figures& d = g_figures["direct"][top];
  std::printf("executor calls/s per processor at the largest load: %.3f\n", e.calls_s / cpus);
  std::printf("ratio executor / direct client, calls/s at the largest load: %.2f\n",
              d.calls_s > 0 ? e.calls_s / d.calls_s : 0.0);
  std::printf("executor calls/s per busy processor at the largest load: %.2f\n",
              per_busy_processor(e.calls_s, e.busy));
  std::printf(
      "ratio executor / direct client, calls/s per busy processor at the largest load: %.2f\n",
      per_busy_processor(d.calls_s, d.busy) > 0
          ? per_busy_processor(e.calls_s, e.busy) / per_busy_processor(d.calls_s, d.busy)
          : 0.0);
  std::printf("largest N with callers' audio lateness p99 under 10 ms, executor: %d\n",
              largest_held("executor"));
  std::printf("largest N with callers' audio lateness p99 under 10 ms, direct: %d\n",
              largest_held("direct"));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* e = std::getenv("VS_BENCH_SESSIONS")) g_loads = numbers(e);
  for (int& n : g_loads) n = std::clamp(n, 1, kMostLines);
  if (const char* e = std::getenv("VS_BENCH_SECONDS")) g_seconds = std::atof(e);
  if (const char* e = std::getenv("VS_BENCH_CALLER_LINES"))
    g_caller_lines = std::clamp(std::atoi(e), 0, ACUSIM_MAX_LOOKS);
  cpu_set_t own;
  CPU_ZERO(&own);
  if (sched_getaffinity(0, sizeof own, &own) != 0) CPU_SET(0, &own);
  g_node_cpus = cpu_list(std::getenv("VS_BENCH_CPUS"), own);
  g_client_cpus = cpu_list(std::getenv("VS_BENCH_CLIENT_CPUS"), g_node_cpus);
  pin(g_node_cpus);  // the node and its executors start from this thread
  ::setenv("VS_NAMESPACE", ("bses" + std::to_string(getpid())).c_str(), 1);
  ::setenv("VS_BIN", vstest::bin_dir().c_str(), 1);
  for (int n : g_loads) {
    benchmark::RegisterBenchmark("BM_Executor", BM_Executor)->Arg(n)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Direct", BM_Direct)->Arg(n)->Iterations(1)->UseRealTime();
  }
  if (!vstest::enter_work_dir("/tmp/bench_sessions.XXXXXX")) return 1;
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  summary();
  if (chdir("/") == 0) std::filesystem::remove_all(vstest::work_dir());
  return 0;
}
