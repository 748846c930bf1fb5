// The cost the Telephony Server host adds to a request: a real node (the
// sample installation, started here in a directory of its own) serves one
// GSLIB client in two ways in the same run:
//   BM_EchoPlugin  a request to the node's echo plug-in ECHO, answered with
//                  its own data (the baseline);
//   BM_TsHost      the same size of request to PHSERVER for the session's
//                  voice instance (a test sub-server), passed on as a
//                  message, answered by the instance with TSD_RET and sent
//                  back behind the TS header.
// The ratio is TsHost / EchoPlugin.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gslib.h"
#include "gsrec.h"
#include "lctl.h"
#include "phmsgs.h"
#include "recorder.h"
#include "tagsrv.h"
#include "treepaths.h"
#include "tsdefs.h"
#include "vsbase/path.h"

extern char** environ;

namespace {

constexpr uint16_t kFunction = 5;

// The request to the voice instance: TS header and {TSD_REQ 5}.
std::vector<uint8_t> ts_request() {
  std::vector<uint8_t> r(8 + 64);
  const int16_t ts[4] = {-1, 0, 0, 0};
  std::memcpy(r.data(), ts, 8);
  HTLDS h = nullptr;
  TLDS_Open(nullptr, &h, 64, r.data() + 8, TLDS_WRITE);
  TLDS_Append(nullptr, h, TSD_REQ, 2, &kFunction);
  uint16_t len = 0;
  TLDS_Close(nullptr, h, &len, nullptr);
  r.resize(8 + len);
  return r;
}

std::vector<uint8_t> attach_request(int16_t device) {
  std::vector<uint8_t> r(8 + 64);
  const int16_t ts[4] = {-1, 0, 0, 0};
  std::memcpy(r.data(), ts, 8);
  HTLDS h = nullptr;
  TLDS_Open(nullptr, &h, 64, r.data() + 8, TLDS_WRITE);
  const uint16_t fn = CSF_ATTACH;
  TLDS_Append(nullptr, h, TSD_REQ, 2, &fn);
  const CSD_ATCHCMD_DATA cmd{device, 1, 1, 1};
  TLDS_Append(nullptr, h, CSD_ATCHCMD, sizeof cmd, &cmd);
  uint16_t len = 0;
  TLDS_Close(nullptr, h, &len, nullptr);
  r.resize(8 + len);
  return r;
}

// GSLIB's own calls, not the GS client kit: the bare transport is the
// baseline measured.
int16_t open_session() {
  int16_t s = 0;
  for (int i = 0; i < 200; ++i) {
    if (OpnSesGSE(GSLIB_ADAPTER_LOCAL, "VSNODE", "BENCH", 20, 1, 64, nullptr, 0, &s) == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int16_t call(int16_t s, const char* server, int16_t function, const std::vector<uint8_t>& req,
             std::vector<uint8_t>& out) {
  uint16_t len = 0;
  int16_t server_rc = 0;
  return SrqRrsGSP(s, server, function, req.data(), static_cast<uint16_t>(req.size()), out.data(),
                   static_cast<uint16_t>(out.size()), &len, &server_rc, nullptr);
}

void run(benchmark::State& state, const char* server, int16_t function) {
  const int16_t s = open_session();
  if (s == 0) {
    state.SkipWithError("no session to the node");
    return;
  }
  std::vector<uint8_t> out(4096);
  const std::vector<uint8_t> none;
  bool ok = call(s, server, GS_FN_BIND, none, out) == 0;
  if (ok && function == COMP_VP)
    ok = call(s, server, COMP_CS, attach_request(COMP_NIF), out) == 0 &&
         call(s, server, COMP_CS, attach_request(COMP_VP), out) == 0;
  const std::vector<uint8_t> req = ts_request();
  if (!ok) state.SkipWithError("bind or attach failed");
  for (auto _ : state) {
    if (!ok) break;
    if (call(s, server, function, req, out) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  call(s, server, GS_FN_UNBIND, none, out);
  CloSesGS(s);
}

void BM_EchoPlugin(benchmark::State& state) { run(state, "ECHO", 1); }
void BM_TsHost(benchmark::State& state) { run(state, "PHSERVER", COMP_VP); }

BENCHMARK(BM_EchoPlugin)->UseRealTime();
BENCHMARK(BM_TsHost)->UseRealTime();

// The sample installation in the current directory with the test
// stand-ins' Telephony Server, with a free port.
bool install(const std::string& bin) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* f :
       {"SSGSI.CFG", "TMSDEF.CFG", "SYSDATA.SYS", "EMSG.MFL", "VPDEF.DTA", "ECDEF.DTA"}) {
    fs::copy_file(bin + "/" + f, f, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  for (const char* f : {"VSTS.CFG", "VSGBL.CFG"}) {
    fs::copy_file(fs::path(vstest::source_path(VS_STANDIN_FIXTURE)) / f, f,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  // A port above the usual ephemeral range's start, different per run.
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  std::ofstream("GSPORTS.CFG") << "vsi_VSNODE " << port << " 127.0.0.1\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = vsbase::program_dir();
  char dir[] = "/tmp/bench_tshost.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || !install(bin)) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  const std::string hubr = bin + "/hubr";
  char* args[] = {const_cast<char*>(hubr.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "node.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t node = 0;
  if (posix_spawn(&node, hubr.c_str(), &fa, nullptr, args, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&fa);

  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  kill(node, SIGTERM);
  int status = 0;
  waitpid(node, &status, 0);
  std::filesystem::remove_all(dir);
  const double echo = rec.ns("BM_EchoPlugin"), host = rec.ns("BM_TsHost");
  if (echo > 0 && host > 0)
    std::printf("ratio request through node and Telephony Server host / echo plug-in: %.2f\n",
                host / echo);
  return 0;
}
