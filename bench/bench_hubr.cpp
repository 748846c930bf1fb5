// The node process: a bind / request / unbind round trip and a stream of
// requests on a bound session to the example echo plug-in ECHOSRV through
// a real `hubr`, beside a loopback TCP echo server (a process of its own,
// one thread per connection) that sends the same records back, with the
// same client code on both sides; one client, then 64 clients at once.
// Prints the ratios node / raw echo.
//
// Run: bench_hubr [benchmark options] (scripts/bench.sh bench_hubr). It
// starts the node in a fresh directory under /tmp, in a named-object
// namespace of its own, from the directory of this program.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gsrec.h"
#include "program.h"
#include "rawtcp.h"
#include "recorder.h"

namespace {

using namespace vsbench;

constexpr uint16_t kRequestLen = 256;
constexpr int kClients = 64;

uint16_t g_node_port = 0;
uint16_t g_echo_port = 0;

std::vector<uint8_t> record(int16_t function, uint16_t length) {
  std::vector<uint8_t> r(GS_HDR_SIZE + length, 'q');
  GS_HDR h{};
  std::memcpy(h.achServer, "ECHO    ", GS_NAME_LEN);
  h.sFunc = function;
  h.usDataLen = length;
  h.usMaxReply = 4000;
  std::memcpy(r.data(), &h, sizeof h);
  return r;
}

// One client connection of a benchmark thread.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(connect_to(port)), back_(GS_HDR_SIZE + 65535) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Sends the record and reads its reply; false on any failure or a
  // reply code other than 0.
  bool exchange(const std::vector<uint8_t>& r) {
    if (!send_all(fd_, r.data(), r.size()) || !recv_all(fd_, back_.data(), GS_HDR_SIZE))
      return false;
    GS_HDR h;
    std::memcpy(&h, back_.data(), sizeof h);
    return h.sFunc == 0 && recv_all(fd_, back_.data() + GS_HDR_SIZE, h.usMaxReply);
  }

 private:
  int fd_;
  std::vector<uint8_t> back_;
};

const std::vector<uint8_t> kBind = record(GS_FN_BIND, 0);
const std::vector<uint8_t> kRequest = record(1, kRequestLen);
const std::vector<uint8_t> kUnbind = record(GS_FN_UNBIND, 0);

void round_trip(benchmark::State& state, uint16_t port) {
  Client c(port);
  if (!c.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  for (auto _ : state) {
    if (!c.exchange(kBind) || !c.exchange(kRequest) || !c.exchange(kUnbind)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
}

void stream(benchmark::State& state, uint16_t port) {
  Client c(port);
  if (!c.ok() || !c.exchange(kBind)) {
    state.SkipWithError("cannot connect and bind");
    return;
  }
  for (auto _ : state) {
    if (!c.exchange(kRequest)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  c.exchange(kUnbind);
}

void BM_RawEchoRoundTrip(benchmark::State& s) { round_trip(s, g_echo_port); }
void BM_NodeRoundTrip(benchmark::State& s) { round_trip(s, g_node_port); }
void BM_RawEchoStream(benchmark::State& s) { stream(s, g_echo_port); }
void BM_NodeStream(benchmark::State& s) { stream(s, g_node_port); }
void BM_RawEchoStream64(benchmark::State& s) { stream(s, g_echo_port); }
void BM_NodeStream64(benchmark::State& s) { stream(s, g_node_port); }

BENCHMARK(BM_RawEchoRoundTrip)->UseRealTime();
BENCHMARK(BM_NodeRoundTrip)->UseRealTime();
BENCHMARK(BM_RawEchoStream)->UseRealTime();
BENCHMARK(BM_NodeStream)->UseRealTime();
// With threads the time is per request of all clients together.
BENCHMARK(BM_RawEchoStream64)->Threads(kClients)->UseRealTime();
BENCHMARK(BM_NodeStream64)->Threads(kClients)->UseRealTime();

// The node on an installation of its own: requester paths and echo
// instances for every client.
pid_t start_node(const std::string& bin) {
  {
    std::ofstream("SSGSI.CFG")
        << "TYPE=GS_NODE NODE_NAME=BENCH RESTART_CYCLE_SECONDS=30;\n"
        << "TYPE=REQ_TCPIP QUANTITY=" << kClients + 4 << " MAXIMUM=4080;\n"
        << "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=ECHOSRV EXTENDED_INTERFACE QUANTITY="
        << kClients + 4 << ";\n";
    std::ofstream("VSGBL.CFG") << "zoz_name \"BENCH\"\n";
    std::ofstream("TMSDEF.CFG") << "* no logs\n";
    uint16_t port = 0;
    const int probe = listen_loopback(&port);
    ::close(probe);
    g_node_port = port;
    std::ofstream("GSPORTS.CFG") << "vsi_BENCH " << port << " 127.0.0.1\n";
    std::filesystem::copy_file(bin + "/EMSG.MFL", "EMSG.MFL");
  }
  const pid_t pid = vsbench::spawn_with_output(bin + "/hubr", "hubr.out");
  if (pid < 0) return -1;
  if (wait_listening(g_node_port)) return pid;
  ::kill(pid, SIGKILL);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  char dir[] = "/tmp/bench_hubr.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  const pid_t echo = start_echo_process(&g_echo_port);
  if (echo < 0) return 1;
  const pid_t node = start_node(bin);
  if (node < 0) {
    std::fprintf(stderr, "the node did not start (see %s/hubr.out)\n", dir);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  ::kill(node, SIGTERM);
  ::kill(echo, SIGKILL);
  int status = 0;
  ::waitpid(node, &status, 0);
  ::waitpid(echo, &status, 0);
  std::filesystem::remove_all(dir);

  auto ratio = [&](const char* what, const std::string& node_run, const std::string& raw_run) {
    const double a = rec.ns(node_run), b = rec.ns(raw_run);
    if (a > 0 && b > 0) std::printf("ratio %s, node / raw echo: %.2f\n", what, a / b);
  };
  ratio("bind/request/unbind round trip", "BM_NodeRoundTrip", "BM_RawEchoRoundTrip");
  ratio("request on a bound session, 1 client", "BM_NodeStream", "BM_RawEchoStream");
  ratio("request on a bound session, 64 clients", "BM_NodeStream64", "BM_RawEchoStream64");
  const double one = rec.ns("BM_NodeStream"), many = rec.ns("BM_NodeStream64");
  if (one > 0 && many > 0)
    std::printf("node requests per second, 64 clients / 1 client: %.2f\n", one / many);
  return 0;
}
