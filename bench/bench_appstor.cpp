// The application data server APPSTOR in a real `hubr`: segment properties
// and 12 KB recording pieces read by 1 and by 16 GS clients at once; a
// listing of 10,000 segments paged to its end and a 4 MB recording
// uploaded and downloaded, beside the same DBIFC calls made directly in
// this process; and the lock table's lock and release with 10,000 entries
// held beside 10. Prints the ratios.
//
// Run: bench_appstor [benchmark options] (scripts/bench.sh bench_appstor).
// It starts the node in a fresh directory under /tmp, in a named-object
// namespace of its own, from the directory of this program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbifc.h"
#include "freeport.h"
#include "locktab.h"
#include "program.h"
#include "recorder.h"
#include "vadcli.h"

namespace {

constexpr int kClients = 16;
constexpr int kListed = 10000;
constexpr std::size_t kBig = 4096000;
const VADObjKey kRead = vadreq::obj("APPL", "EN", "READ");
const VADObjKey kBigSeg = vadreq::obj("APPL", "EN", "BIG");
const VADDbKey kListDb = vadreq::db("LIST", "EN");
const VADSEGProperties kProps = vadreq::seg_props("bench", 8000, 1, 8);

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 4096);
  return s;
}

// ---- Through the node ------------------------------------------------------

// A bound client of this thread.
vadcli::Client& client() {
  thread_local std::unique_ptr<vadcli::Client> c;
  if (!c) {
    c = std::make_unique<vadcli::Client>("BENCH");
    c->bind();
  }
  return *c;
}

void read_properties_and_piece(benchmark::State& state) {
  vadcli::Client& c = client();
  const std::string props = vadreq::with_i32(kRead, 0), piece = vadreq::with_i32(kRead, 0);
  for (auto _ : state) {
    if (c.rc(VAD_RQ_QUERY_SEG_PROPS, props) != 0 || c.rc(VAD_RQ_QUERY_SEG_REC, piece) != 0)
      state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
void BM_NodeRead1(benchmark::State& state) { read_properties_and_piece(state); }
void BM_NodeRead16(benchmark::State& state) { read_properties_and_piece(state); }
BENCHMARK(BM_NodeRead1)->UseRealTime();
// With threads the time is per iteration of all clients together.
BENCHMARK(BM_NodeRead16)->Threads(kClients)->UseRealTime();

// A code the server answers 864 at once: what the node and the clients
// alone allow.
void refused(benchmark::State& state) {
  vadcli::Client& c = client();
  const std::string data = vadreq::with_i32(kRead, 0);
  for (auto _ : state)
    if (c.call(VAD_RQ_UNUSED, data).func != 864) state.SkipWithError("not refused");
  state.SetItemsProcessed(state.iterations());
}
void BM_NodeRefused1(benchmark::State& state) { refused(state); }
void BM_NodeRefused16(benchmark::State& state) { refused(state); }
BENCHMARK(BM_NodeRefused1)->UseRealTime();
BENCHMARK(BM_NodeRefused16)->Threads(kClients)->UseRealTime();

void BM_NodeList10000(benchmark::State& state) {
  vadcli::Client& c = client();
  for (auto _ : state) {
    int32_t seen = 0, total = 1;
    while (seen < total) {
      const vadreq::Reply r = c.call(VAD_RQ_QUERY_SEG_INFO, vadreq::with_i32(kListDb, seen));
      total = r.at<int32_t>(offsetof(VADRpNames, total));
      const int32_t n = r.at<int32_t>(offsetof(VADRpNames, count));
      if (r.rc() != 0 || n <= 0) {
        state.SkipWithError("listing failed");
        break;
      }
      seen += n;
    }
    if (seen != kListed) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(BM_NodeList10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeUpload4MB(benchmark::State& state) {
  vadcli::Client& c = client();
  const std::vector<std::string> pieces = vadreq::pieces(kBigSeg, kProps, pattern(kBig));
  for (auto _ : state)
    for (const std::string& p : pieces)
      if (c.rc(VAD_RQ_SET_SEG_REC, p) != 0) state.SkipWithError("upload failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_NodeUpload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeDownload4MB(benchmark::State& state) {
  vadcli::Client& c = client();
  for (auto _ : state) {
    std::size_t got = 0;
    for (int32_t index = 0; index != -1;) {
      const vadreq::Reply r = c.call(VAD_RQ_QUERY_SEG_REC, vadreq::with_i32(kBigSeg, index));
      if (r.rc() != 0) {
        state.SkipWithError("download failed");
        break;
      }
      got += r.recording().size();
      index = r.at<int32_t>(offsetof(VADRpRec, next));
    }
    if (got != kBig) state.SkipWithError("download incomplete");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_NodeDownload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The same DBIFC calls made directly ------------------------------------

int16_t g_db = 0;
constexpr const char* kBaseFile = "BASE_EN.seg";

std::string hkey(const std::string& name) {
  std::string k = name;
  k.resize(19, ' ');
  return k;
}
std::string rkey(const std::string& name, int n) {
  std::string k = name;
  k.resize(16, ' ');
  char d[8];
  std::snprintf(d, sizeof d, "%03d", n);
  return k + d;
}

struct Header {
  std::array<uint8_t, 256> one{};
  std::array<uint8_t, 2080> two{};
};

void BM_DbifcList10000(benchmark::State& state) {
  for (auto _ : state) {
    char key[20] = {};
    key[0] = DBIFC_HDR_MARK;
    key[1] = 'T';
    std::memset(key + 2, ' ', 17);
    int n = 0;
    while (GetKeyND(g_db, kBaseFile, ">", key, 19) == 0 && key[0] == DBIFC_HDR_MARK) ++n;
    if (n != kListed) state.SkipWithError("walk incomplete");
  }
}
BENCHMARK(BM_DbifcList10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DbifcUpload4MB(benchmark::State& state) {
  const std::string data = pattern(kBig);
  Header h;
  for (auto _ : state) {
    for (std::size_t at = 0; at < kBig; at += VAD_PIECE_MAX) {
      const int first = static_cast<int>(at / VAD_REC_SIZE);
      GetDBHdrDA(g_db, kBaseFile, hkey("BIG").c_str(), 84, 0, h.one.data(), 256, h.two.data(),
                 2080);
      AddUpdDBHdrDA(g_db, kBaseFile, hkey("BIG").c_str(), 84, 0x10, h.one.data(), h.two.data(),
                    2080);
      for (int r = 0; r < 3 && at + static_cast<std::size_t>(r) * VAD_REC_SIZE < kBig; ++r) {
        const std::size_t off = at + static_cast<std::size_t>(r) * VAD_REC_SIZE;
        const int len = static_cast<int>(std::min<std::size_t>(VAD_REC_SIZE, kBig - off));
        if (PutRecDA(g_db, kBaseFile, rkey("BIG", first + r).c_str(), 19, 2, len,
                     data.data() + off) != 0)
          state.SkipWithError("write failed");
      }
      AddUpdDBHdrDA(g_db, kBaseFile, hkey("BIG").c_str(), 84, 0x4000001F, h.one.data(),
                    h.two.data(), 2080);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_DbifcUpload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DbifcDownload4MB(benchmark::State& state) {
  Header h;
  std::vector<char> buf(VAD_PIECE_MAX);
  for (auto _ : state) {
    for (int first = 0; first < VAD_MAX_RECORDS; first += 3) {
      GetDBHdrDA(g_db, kBaseFile, hkey("BIG").c_str(), 84, 0, h.one.data(), 256, h.two.data(),
                 2080);
      for (int r = first; r < first + 3 && r < VAD_MAX_RECORDS; ++r) {
        int16_t len = 0;
        if (GetRecDA(g_db, kBaseFile, "==", rkey("BIG", r).c_str(), 19, 0, VAD_REC_SIZE, &len,
                     buf.data() + (r - first) * VAD_REC_SIZE) != 0)
          state.SkipWithError("read failed");
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_DbifcDownload4MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The lock table ----------------------------------------------------------

int g_paths[2];
const appstor::Trace kNoTrace(nullptr, nullptr);

void lock_and_release(benchmark::State& state, int held) {
  appstor::LockTable t;
  if (t.open("BENCH_LOCK_TABLE") != CS_RC_OK) {
    state.SkipWithError("no mutex");
    return;
  }
  const appstor::Owner holder{&g_paths[0], 0}, asker{&g_paths[1], 1};
  for (int i = 0; i < held; ++i)
    t.get("DB" + std::to_string(i % 100) + "_EN.seg", "SEG" + std::to_string(i), 2, false, holder,
          kNoTrace);
  for (auto _ : state) {
    if (t.get("DB7_EN.seg", "MINE", 2, false, asker, kNoTrace) != 0 ||
        t.check("DB7_EN.seg", "MINE", 2, asker, kNoTrace) != 0 ||
        t.release("DB7_EN.seg", "MINE", asker, kNoTrace) != 0)
      state.SkipWithError("lock failed");
  }
}
void BM_Lock10(benchmark::State& state) { lock_and_release(state, 10); }
void BM_Lock10000(benchmark::State& state) { lock_and_release(state, 10000); }
BENCHMARK(BM_Lock10);
BENCHMARK(BM_Lock10000);

// ---- Set-up ------------------------------------------------------------------

pid_t start_node(const std::string& bin) {
  const uint16_t port = vstest::free_port();
  std::ofstream("SSGSI.CFG") << "TYPE=GS_NODE NODE_NAME=BENCH RESTART_CYCLE_SECONDS=30;\n"
                             << "TYPE=REQ_TCPIP QUANTITY=" << kClients + 4 << " MAXIMUM=16368;\n"
                             << "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                                "EXTENDED_INTERFACE QUANTITY="
                             << kClients + 4 << ";\n";
  std::ofstream("VSGBL.CFG") << "zoz_name \"BENCH\"\ndb_path \"DATA\"\n";
  std::ofstream("TMSDEF.CFG") << "* no logs\n";
  std::ofstream("GSPORTS.CFG") << "vsi_BENCH " << port << " 127.0.0.1\n";
  std::filesystem::create_directories("DATA");
  std::filesystem::copy_file(bin + "/EMSG.MFL", "EMSG.MFL");
  const pid_t pid = vsbench::spawn_with_output(bin + "/hubr", "hubr.out");
  if (pid < 0) return -1;
  // The node answers once its paths run.
  for (int i = 0; i < 1000; ++i) {
    vadcli::Client c("BENCH");
    if (c.open_rc() == 0 && c.bind() == 0) return pid;
    usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return -1;
}

// 10,000 segment headers in a database, written directly.
bool fill_listing(const char* file) {
  if (CreateDA(g_db, file, 19, VAD_REC_SIZE, 32) != 0) return false;
  Header h;
  for (int i = 0; i < kListed; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%05d", i);
    if (AddUpdDBHdrDA(g_db, file, hkey(name).c_str(), 84, 0x4000001F, h.one.data(), h.two.data(),
                      2080) != 0)
      return false;
  }
  return ClsFilDA(g_db, file) == 0;
}

// The node's databases: READ with a 12 KB recording, BIG empty, and the
// listing; the direct calls' database with BIG.
bool prepare() {
  if (OpnFPSDA(&g_db, "BENCH", 1, nullptr, nullptr) != 0 || !fill_listing("LIST_EN.seg") ||
      !fill_listing(kBaseFile))
    return false;
  vadcli::Client& c = client();
  const VADDbKey db = vadreq::db("APPL", "EN");
  c.rc(VAD_RQ_QUERY_SEGDB_PROPS, vadreq::with_i32(db, 2));
  bool ok = c.rc(VAD_RQ_CREATE_SEGDB, vadreq::raw(db)) == 0;
  for (const VADObjKey& k : {kRead, kBigSeg}) {
    c.rc(VAD_RQ_QUERY_SEG_PROPS, vadreq::with_i32(k, 2));
    ok = ok && c.rc(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(k, kProps)) == 0;
  }
  ok = ok && c.rc(VAD_RQ_SET_SEG_REC, vadreq::piece(kRead, kProps, 0, pattern(VAD_PIECE_MAX))) == 0;
  ok = ok && c.rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg", "READ")) == 0;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  char dir[] = "/tmp/bench_appstor.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  const pid_t node = start_node(bin);
  if (node < 0 || !prepare()) {
    std::fprintf(stderr, "the node did not start or serve (see %s/hubr.out)\n", dir);
    if (node > 0) ::kill(node, SIGKILL);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  CloSesDA(g_db);
  ::kill(node, SIGTERM);
  int status = 0;
  ::waitpid(node, &status, 0);
  std::filesystem::remove_all(dir);

  auto ratio = [&](const char* what, const std::string& a_run, const std::string& b_run) {
    const double a = rec.ns(a_run), b = rec.ns(b_run);
    if (a > 0 && b > 0) std::printf("ratio %s: %.2f\n", what, a / b);
  };
  // Threads share one iteration time: 1 client's time over 16 clients' is
  // how many times the requests per second grow.
  ratio("requests per second, 16 clients / 1 client", "BM_NodeRead1", "BM_NodeRead16");
  ratio("refused requests per second, 16 clients / 1 client", "BM_NodeRefused1",
        "BM_NodeRefused16");
  ratio("listing of 10,000 segments, node / direct DBIFC", "BM_NodeList10000", "BM_DbifcList10000");
  ratio("4 MB upload, node / direct DBIFC", "BM_NodeUpload4MB", "BM_DbifcUpload4MB");
  ratio("4 MB download, node / direct DBIFC", "BM_NodeDownload4MB", "BM_DbifcDownload4MB");
  ratio("lock, check and release, 10,000 entries / 10", "BM_Lock10000", "BM_Lock10");
  return 0;
}
