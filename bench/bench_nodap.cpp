// NODAP: a 100-row UI table built with the server-side builders, sealed,
// moved and accepted and every text read back, beside the same texts
// formatted into a plain buffer; and a bind / request / unbind round trip
// through GSLIB and the request engine (with its token) against a node
// answering on loopback TCP, beside a raw TCP echo of the same bytes. Prints both ratios.
//
// Run: bench_nodap [benchmark options]. It works in a fresh directory under
// /tmp and a named-object namespace of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gskit.h"
#include "gslib.h"
#include "nodap.h"
#include "nodap_int.h"
#include "rawtcp.h"
#include "recorder.h"

namespace {

constexpr int kRows = 100;
constexpr int16_t kServerDetail = -4303;
constexpr uint16_t kRequestLen = 289;

// ---- UI table ------------------------------------------------------------

void BM_PlainTable(benchmark::State& state) {
  std::vector<char> out(NMR_AREA_SIZE);
  std::size_t total = 0;
  for (auto _ : state) {
    char* p = out.data();
    for (int i = 0; i < kRows; ++i) {
      char num[32];
      p += std::snprintf(p, 32, "row %d", i) + 1;
      ShowULongWithSep(num, static_cast<uint32_t>(i) * 1000u, ',', 8);
      std::memcpy(p, num, std::strlen(num) + 1);
      p += std::strlen(num) + 1;
      p += std::snprintf(p, 32, "%04X", i) + 1;
    }
    total += static_cast<std::size_t>(p - out.data());
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(total);
}

void BM_UITableRoundTrip(benchmark::State& state) {
  std::vector<uint8_t> built(NMR_AREA_SIZE), received(NODAP_MAX_REPLY);
  std::size_t total = 0;
  for (auto _ : state) {
    std::memset(built.data(), 0, NMR_HDR_SIZE);
    uint8_t* r = built.data();
    if (PutUIBegin(r, kRows, 1044280000) != 0) {
      state.SkipWithError("PutUIBegin failed");
      break;
    }
    for (int i = 0; i < kRows; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "row %d", i);
      if (PutUIRow(r, i, NMR_COL_TEXT, name, 8, i * 1000, NMR_COL_HEX4, i, NMR_COL_END) != 0) {
        state.SkipWithError("PutUIRow failed");
        break;
      }
    }
    int32_t len = 0;
    if (PrepStrResp(r, &len) != 0) {
      state.SkipWithError("PrepStrResp failed");
      break;
    }
    std::memcpy(received.data(), r, static_cast<std::size_t>(len));
    uint8_t* q = received.data();
    if (AcceptStrRespLen(q, len, nullptr) != 0) {
      state.SkipWithError("AcceptStrResp failed");
      break;
    }
    for (int i = 0; i < kRows; ++i)
      for (int c = 0; c < 3; ++c)
        total +=
            std::strlen(nmr_text(q, NMR_UI_ROW0 + NMR_UI_ROW_SIZE * i + NMR_ROW_TEXT0 + 4 * c));
  }
  benchmark::DoNotOptimize(total);
}

// ---- Bind / request / unbind ---------------------------------------------

std::string pw_state_answer();
void serve(int listener, bool node);
int listen_loopback(sockaddr_in* a);

std::string pw_state_answer() {
  std::string d(56, '\0');
  const int32_t state = 15, level = 210;
  std::memcpy(&d[40], &level, 4);
  std::memcpy(&d[44], &state, 4);
  std::memcpy(&d[48], "BENCH   ", 8);
  return d;
}

void BM_GslibRoundTrip(benchmark::State& state) {
  sockaddr_in a{};
  const int listener = listen_loopback(&a);
  if (listener < 0) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::thread server(serve, listener, true);
  {
    std::ofstream f(GSLIB_PORT_FILE, std::ios::trunc);
    f << "vsi_BENCH " << ntohs(a.sin_port) << " 127.0.0.1\n";
  }
  int16_t h = 0;
  if (OpnSesNM(&h, "OPER", "BENCH", "secret1", 1, 64, 20) != 0 ||
      nodap::session_buffer(h) == nullptr) {
    state.SkipWithError("cannot open the session");
    return;
  }
  const int16_t gs = nodap::slot(h)->server_session;
  std::vector<uint8_t> data(kRequestLen, 'q');
  for (auto _ : state) {
    uint16_t rlen = 0;
    if (gskit::bind(gs, "SERVER", GS_FN_BIND) != 0) {
      state.SkipWithError("bind failed");
      break;
    }
    auto* rec = static_cast<uint8_t*>(nodap::session_buffer(h));
    std::memcpy(rec + GS_OFF_DATA, data.data(), data.size());
    if (nodap::SrqRrsGSInt(h, rec, "BENCH", kServerDetail, kRequestLen, 0, &rlen) != 0) {
      state.SkipWithError("request failed");
      break;
    }
    if (gskit::bind(gs, "SERVER", GS_FN_UNBIND) != 0) {
      state.SkipWithError("unbind failed");
      break;
    }
  }
  CloSesNM(h);
  server.join();
  ::close(listener);
}

using vsbench::recv_all;
using vsbench::send_all;

// Reads records (16-byte header, then the data length it names) from one
// connection. As an echo it sends every record back as it came; as a node
// it answers like the node: binds and unbinds with reply code 0 and no
// data, the password-state query with its 56 bytes, anything else with its
// data echoed. Each answer goes out in one write.
void serve(int listener, bool node) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> buf(NODAP_BUFFER_SIZE);
  const std::string pw = pw_state_answer();
  for (;;) {
    if (!recv_all(fd, buf.data(), GS_HDR_SIZE)) break;
    GS_HDR hdr;
    std::memcpy(&hdr, buf.data(), sizeof hdr);
    if (!recv_all(fd, buf.data() + GS_HDR_SIZE, hdr.usDataLen)) break;
    std::size_t len = hdr.usDataLen;
    if (node) {
      if (hdr.sFunc == -1 || hdr.sFunc == -2) len = 0;
      if (hdr.sFunc == -262) {
        len = pw.size();
        std::memcpy(buf.data() + GS_HDR_SIZE, pw.data(), len);
      }
      hdr.sFunc = 0;
      hdr.usMaxReply = static_cast<uint16_t>(len);
      std::memcpy(buf.data(), &hdr, sizeof hdr);
    }
    if (!send_all(fd, buf.data(), GS_HDR_SIZE + len)) break;
  }
  ::close(fd);
}

int listen_loopback(sockaddr_in* a) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof *a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(a), sizeof *a) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(a), &alen) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  return listener;
}

void BM_RawTcpEcho(benchmark::State& state) {
  sockaddr_in a{};
  const int listener = listen_loopback(&a);
  if (listener < 0) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::thread server(serve, listener, false);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot connect");
    ::close(fd);
    ::close(listener);
    server.join();
    return;
  }
  // The same three records: bind, request with token, unbind.
  auto record = [](int16_t function, uint16_t len) {
    std::vector<uint8_t> r(GS_HDR_SIZE + len, 'q');
    GS_HDR hdr{};
    std::memcpy(hdr.achServer, "SERVER  ", 8);
    hdr.sFunc = function;
    hdr.usDataLen = len;
    hdr.usMaxReply = NODAP_MAX_REPLY;
    std::memcpy(r.data(), &hdr, sizeof hdr);
    return r;
  };
  const std::vector<std::vector<uint8_t>> records = {
      record(-1, 0), record(kServerDetail, kRequestLen + 9), record(-2, 0)};
  std::vector<uint8_t> back(NODAP_BUFFER_SIZE);
  for (auto _ : state) {
    for (const auto& r : records) {
      if (!send_all(fd, r.data(), r.size()) || !recv_all(fd, back.data(), r.size())) {
        state.SkipWithError("echo failed");
        break;
      }
    }
  }
  ::close(fd);
  server.join();
  ::close(listener);
}

BENCHMARK(BM_PlainTable);
BENCHMARK(BM_UITableRoundTrip);
BENCHMARK(BM_RawTcpEcho);
BENCHMARK(BM_GslibRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_nodap.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  setenv("VS_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  const double plain = rec.ns("BM_PlainTable"), table = rec.ns("BM_UITableRoundTrip");
  const double echo = rec.ns("BM_RawTcpEcho"), gslib = rec.ns("BM_GslibRoundTrip");
  if (plain > 0 && table > 0)
    std::printf("ratio UI table build and accept / plain formatting: %.2f\n", table / plain);
  if (echo > 0 && gslib > 0)
    std::printf("ratio bind/request/unbind through GSLIB and the engine / raw TCP echo: %.2f\n",
                gslib / echo);
  return 0;
}
