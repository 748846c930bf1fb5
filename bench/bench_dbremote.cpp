// Remote database sessions: a 4 KB record read through a session on
// another node (a real `hubr` with the database server DBSERV on its own
// data directory), beside the same read on a local session, and beside a
// raw loopback TCP round trip of a 4 KB GS record to an echo server.
// Prints the ratios remote / local and remote / raw round trip.
//
// Run: bench_dbremote [benchmark options]. It works in a fresh directory
// under /tmp, the node in a subdirectory and a named-object namespace of
// its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbifc.h"
#include "program.h"
#include "rawtcp.h"
#include "recorder.h"

namespace {

using namespace vsbench;
namespace fs = std::filesystem;

constexpr int kRecord = 4096;
uint16_t g_node_port = 0, g_echo_port = 0;
int16_t g_local = 0, g_remote = 0;

void read_4k(benchmark::State& state, int16_t h) {
  std::vector<char> buf(kRecord);
  for (auto _ : state) {
    int16_t len = 0;
    if (GetRecDA(h, "SEG.DB", "==", "S001", 4, 0, kRecord, &len, buf.data()) != 0 ||
        len != kRecord) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
}

void BM_LocalRead4K(benchmark::State& s) { read_4k(s, g_local); }
void BM_RemoteRead4K(benchmark::State& s) { read_4k(s, g_remote); }

void BM_RawRoundTrip4K(benchmark::State& state) {
  const int fd = connect_to(g_echo_port);
  std::vector<uint8_t> r(GS_HDR_SIZE + kRecord, 'q'), back(GS_HDR_SIZE + kRecord);
  GS_HDR h{};
  h.sFunc = 1;
  h.usDataLen = kRecord;
  h.usMaxReply = kRecord;
  std::memcpy(r.data(), &h, sizeof h);
  for (auto _ : state) {
    if (fd < 0 || !send_all(fd, r.data(), r.size()) || !recv_all(fd, back.data(), back.size())) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  if (fd >= 0) ::close(fd);
}

BENCHMARK(BM_LocalRead4K)->UseRealTime();
BENCHMARK(BM_RemoteRead4K)->UseRealTime();
BENCHMARK(BM_RawRoundTrip4K)->UseRealTime();

// The node owning the database, in "node" with its data in "node/DATA".
pid_t start_node(const std::string& bin) {
  fs::create_directories("node/DATA");
  std::ofstream("node/SSGSI.CFG")
      << "TYPE=GS_NODE NODE_NAME=DBNODE RESTART_CYCLE_SECONDS=30;\n"
      << "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
      << "TYPE=SERV_LOC SERVER_NAME=DBSERV PROGRAM=DBSERV EXTENDED_INTERFACE QUANTITY=4;\n";
  std::ofstream("node/VSGBL.CFG") << "zoz_name \"DBNODE\"\ndb_path \"DATA\"\n";
  std::ofstream("node/TMSDEF.CFG") << "* no logs\n";
  const int probe = listen_loopback(&g_node_port);
  ::close(probe);
  for (const char* f : {"node/GSPORTS.CFG", "GSPORTS.CFG"})
    std::ofstream(f) << "vsi_DBNODE " << g_node_port << " 127.0.0.1\n";
  fs::copy_file(bin + "/EMSG.MFL", "node/EMSG.MFL");
  if (::chdir("node") != 0) return -1;
  const pid_t pid = spawn_with_output(bin + "/hubr", "hubr.out");
  if (::chdir("..") != 0 || pid < 0) return -1;
  if (wait_listening(g_node_port)) return pid;
  ::kill(pid, SIGKILL);
  return -1;
}

// The same file and record on both sessions.
bool prepare() {
  fs::create_directories("local");
  std::ofstream(DBIFC_NODE_FILE) << "DBNODE\nLOCAL " << fs::absolute("local").string() << "\n";
  if (OpnSesDAE(&g_local, "B", "LOCAL", 1, 0, 0, 0, 0, nullptr, 0) != 0 ||
      OpnSesDAE(&g_remote, "B", "DBNODE", 1, 0, 0, 0, 0, nullptr, 0) != 0)
    return false;
  const std::vector<char> data(kRecord, 'v');
  for (int16_t h : {g_local, g_remote})
    if (CreateDA(h, "SEG.DB", 19, kRecord, 0) != 0 ||
        PutRecDA(h, "SEG.DB", "S001", 4, DBIFC_PUT_ADD, kRecord, data.data()) != 0)
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
  char dir[] = "/tmp/bench_dbremote.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  const pid_t echo = start_echo_process(&g_echo_port);
  if (echo < 0) return 1;
  const pid_t node = start_node(bin);
  if (node < 0 || !prepare()) {
    std::fprintf(stderr, "the node did not start or serve (see %s/node/hubr.out)\n", dir);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  CloSesDA(g_remote);
  CloSesDA(g_local);
  ::kill(node, SIGTERM);
  ::kill(echo, SIGKILL);
  int status = 0;
  ::waitpid(node, &status, 0);
  ::waitpid(echo, &status, 0);
  fs::remove_all(dir);
  const double remote = rec.ns("BM_RemoteRead4K"), local = rec.ns("BM_LocalRead4K"),
               raw = rec.ns("BM_RawRoundTrip4K");
  if (remote > 0 && local > 0)
    std::printf("ratio 4 KB read, remote / local: %.2f\n", remote / local);
  if (remote > 0 && raw > 0)
    std::printf("ratio 4 KB read, remote / raw TCP round trip: %.2f\n", remote / raw);
  return 0;
}
