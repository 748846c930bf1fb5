// The application data client library through a real `hubr`: a 4 MB
// recording uploaded and downloaded with APSCL (334 requests each way to
// APPSTOR), beside the node's echo plug-in carrying the same pieces in the
// same run (uploads: each piece sent, four bytes back; downloads: a short
// request and each piece back, which the echo can only send back as it
// came, so its baseline carries the piece both ways), and 334 pieces
// appended to a file and flushed one by one, what one flush a request
// costs on this disk at the least. Prints the ratios;
// with --benchmark_repetitions the runs of each take turns.
//
// Run: bench_apscl [benchmark options] (scripts/bench.sh bench_apscl).
// It starts the node in a fresh directory under /tmp, in a named-object
// namespace of its own, from the directory of this program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apscl.h"
#include "freeport.h"
#include "gslib.h"
#include "program.h"
#include "recorder.h"
#include "vadreq.h"

namespace {

constexpr std::size_t kBig = VAD_MAX_RECORDING;
constexpr std::size_t kPieces = (kBig + VAD_PIECE_MAX - 1) / VAD_PIECE_MAX;  // 334
const VADSEGProperties kProps = vadreq::seg_props("bench", 8000, 1, 8);

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 4096);
  return s;
}

int16_t g_vad = 0;   // an APSCL session
int16_t g_echo = 0;  // a GS session for the echo plug-in
std::string g_data;  // the recording
std::vector<VADSEGRecording> g_chunks;

void BM_ApsclUpload4MB(benchmark::State& state) {
  for (auto _ : state)
    if (VADSetSEGRecording(g_vad, "APPL", "EN", "BIG", g_chunks.data(), &kProps) != 0)
      state.SkipWithError("upload failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_ApsclUpload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApsclDownload4MB(benchmark::State& state) {
  std::vector<char> back(kBig);
  for (auto _ : state)
    if (VADQuerySEGRecording(g_vad, "APPL", "EN", "BIG", back.data(),
                             static_cast<int32_t>(back.size())) != 0)
      state.SkipWithError("download failed");
  if (std::memcmp(back.data(), g_data.data(), kBig) != 0) state.SkipWithError("not equal");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_ApsclDownload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pieces as the upload requests carry them.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p =
      vadreq::pieces(vadreq::obj("APPL", "EN", "BIG"), kProps, g_data);
  return p;
}

// GSLIB's own calls, not the GS client kit: the bare transport to the echo
// plug-in is the baseline measured.
int16_t echo(const std::string& data, std::vector<char>& reply, uint16_t room) {
  uint16_t len = 0;
  return SrqRrsGSP(g_echo, "ECHO", 1, data.data(), static_cast<uint16_t>(data.size()), reply.data(),
                   room, &len, nullptr, nullptr);
}

void BM_EchoUpload4MB(benchmark::State& state) {
  std::vector<char> reply(VAD_MAX_REPLY);
  for (auto _ : state)
    for (const std::string& p : pieces())
      if (echo(p, reply, 4) != 0) state.SkipWithError("echo failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_EchoUpload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EchoDownload4MB(benchmark::State& state) {
  std::vector<char> reply(VAD_MAX_REPLY);
  for (auto _ : state)
    for (const std::string& p : pieces())
      if (echo(p.substr(sizeof(VADRqSEGPiece) - sizeof(VADRpRec)), reply, VAD_MAX_REPLY) != 0)
        state.SkipWithError("echo failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_EchoDownload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least an upload whose answers follow their writes' flush can cost on
// this disk: a piece appended to a file in the data directory and flushed,
// once a request (one flush a commit, where APPSTOR's commit takes five).
void BM_FlushUpload4MB(benchmark::State& state) {
  const std::string piece(VAD_PIECE_MAX, 'p');
  for (auto _ : state) {
    const int fd = ::open("DATA/flush.bench", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    for (std::size_t i = 0; i < kPieces; ++i)
      if (::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(i * piece.size())) !=
              static_cast<ssize_t>(piece.size()) ||
          ::fdatasync(fd) != 0)
        state.SkipWithError("write failed");
    ::close(fd);
    ::unlink("DATA/flush.bench");
  }
}
BENCHMARK(BM_FlushUpload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Set-up ------------------------------------------------------------------

pid_t start_node(const std::string& bin) {
  const uint16_t port = vstest::free_port();
  std::ofstream("SSGSI.CFG") << "TYPE=GS_NODE NODE_NAME=BENCH RESTART_CYCLE_SECONDS=30;\n"
                             << "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
                             << "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                                "EXTENDED_INTERFACE QUANTITY=2;\n"
                             << "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=ECHOSRV "
                                "EXTENDED_INTERFACE QUANTITY=2;\n";
  std::ofstream("VSGBL.CFG") << "zoz_name \"BENCH\"\ndb_path \"DATA\"\n";
  std::ofstream("TMSDEF.CFG") << "* no logs\n";
  std::ofstream("GSPORTS.CFG") << "vsi_BENCH " << port << " 127.0.0.1\n";
  std::filesystem::create_directories("DATA");
  std::filesystem::copy_file(bin + "/EMSG.MFL", "EMSG.MFL");
  const pid_t pid = vsbench::spawn_with_output(bin + "/hubr", "hubr.out");
  if (pid < 0) return -1;
  // The node answers once its paths run.
  for (int i = 0; i < 1000; ++i) {
    if (OpnSesVAD(&g_vad, "BENCH") == 0) return pid;
    usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return -1;
}

// The segment BIG under the client's lock, and the echo's session.
bool prepare() {
  g_data = pattern(kBig);
  for (std::size_t at = 0; at < kBig; at += 100000)
    g_chunks.push_back({nullptr, nullptr,
                        static_cast<int32_t>(std::min<std::size_t>(100000, kBig - at)),
                        g_data.data() + at});
  for (std::size_t i = 0; i + 1 < g_chunks.size(); ++i) g_chunks[i].next = &g_chunks[i + 1];
  VADReply r = nullptr;
  VADQuerySEGDBProperties(g_vad, "APPL", "EN", 2, &r);
  if (VADCreateSEGDB(g_vad, "APPL", "EN") != 0) return false;
  VADQuerySEGProperties(g_vad, "APPL", "EN", "BIG", 2, &r);
  if (VADCreateSEGProperties(g_vad, "APPL", "EN", "BIG", &kProps) != 0) return false;
  if (VADSetSEGRecording(g_vad, "APPL", "EN", "BIG", g_chunks.data(), &kProps) != 0) return false;
  if (pieces().size() != kPieces) return false;
  if (OpnSesGSE(GSLIB_ADAPTER_LOCAL, "BENCH", "ECHOBENCH", 60, 1, 64, nullptr, 0, &g_echo) != 0)
    return false;
  uint16_t len = 0;
  return SrqRrsGSP(g_echo, "ECHO", -1, nullptr, 0, nullptr, 0, &len, nullptr, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  char dir[] = "/tmp/bench_apscl.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  const pid_t node = start_node(bin);
  if (node < 0 || !prepare()) {
    std::fprintf(stderr, "the node did not start or serve (see %s/hubr.out)\n", dir);
    if (node > 0) ::kill(node, SIGKILL);
    return 1;
  }
  vsbench::initialize_interleaved(argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  CloSesVAD(g_vad);
  CloSesGS(g_echo);
  ::kill(node, SIGTERM);
  int status = 0;
  ::waitpid(node, &status, 0);
  std::filesystem::remove_all(dir);

  auto ratio = [&](const char* what, const std::string& a_run, const std::string& b_run) {
    const double a = rec.ns(a_run), b = rec.ns(b_run);
    if (a > 0 && b > 0) std::printf("ratio %s: %.2f\n", what, a / b);
  };
  ratio("4 MB upload, APSCL to APPSTOR / echo plug-in", "BM_ApsclUpload4MB", "BM_EchoUpload4MB");
  ratio("4 MB download, APSCL from APPSTOR / echo plug-in", "BM_ApsclDownload4MB",
        "BM_EchoDownload4MB");
  ratio("334 pieces each appended and flushed / echo plug-in (the least a flushed answer costs)",
        "BM_FlushUpload4MB", "BM_EchoUpload4MB");
  return 0;
}
