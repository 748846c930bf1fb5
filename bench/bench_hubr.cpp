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
#include "recorder.h"

namespace {

constexpr uint16_t kRequestLen = 256;
constexpr int kClients = 64;

uint16_t g_node_port = 0;
uint16_t g_echo_port = 0;

bool send_all(int fd, const uint8_t* p, std::size_t n) {
  while (n != 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool recv_all(int fd, uint8_t* p, std::size_t n) {
  while (n != 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

int listen_loopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The raw echo: one thread per connection reads each record (the header,
// then the data length it names) and sends it back in one write, as the
// reply of a server that echoes.
void echo_connection(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> buf(GS_HDR_SIZE + 65535);
  for (;;) {
    if (!recv_all(fd, buf.data(), GS_HDR_SIZE)) break;
    GS_HDR h;
    std::memcpy(&h, buf.data(), sizeof h);
    if (!recv_all(fd, buf.data() + GS_HDR_SIZE, h.usDataLen)) break;
    const uint16_t len = h.sFunc < 0 ? 0 : h.usDataLen;
    h.sFunc = 0;
    h.usMaxReply = len;
    std::memcpy(buf.data(), &h, sizeof h);
    if (!send_all(fd, buf.data(), GS_HDR_SIZE + len)) break;
  }
  ::close(fd);
}

void echo_server(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::thread(echo_connection, fd).detach();
  }
}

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
  // The node listens once its requester paths run.
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_to(g_node_port);
    if (fd >= 0) {
      ::close(fd);
      return pid;
    }
    usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  char dir[] = "/tmp/bench_hubr.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  // The raw echo runs in a process of its own, as the node does.
  const int listener = listen_loopback(&g_echo_port);
  if (listener < 0) return 1;
  const pid_t echo = ::fork();
  if (echo == 0) {
    echo_server(listener);
    std::_Exit(0);
  }
  ::close(listener);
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
