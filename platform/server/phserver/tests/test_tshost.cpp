// The Telephony Server inside a real node: the sample installation's node
// VSNODE with "PHSERVER" (test sub-servers for lines, voice, voice
// functions and asynchronous play), clients through GSLIB in this process
// and in processes of their own, and the telephony client API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "msgtest.h"
#include "nmresp.h"
#include "nodap.h"
#include "phapi.h"
#include "phserver.h"
#include "samplenode.h"

namespace {

using namespace samplenode;

constexpr auto kWait = std::chrono::seconds(60);

// Waits until no device instance is attached anywhere (the table is asked
// again after each answer); the last count.
int wait_detached(Client& watcher) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  int n = 0;
  while ((n = watcher.attached()) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return n;
}

TEST(TsHost, BindAttachRequestUnbind) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  {
    Client c;
    ASSERT_EQ(c.open_rc(), 0);
    ASSERT_EQ(c.bind(), 0);
    // Attach the line: result 0 with the instance and its phone number.
    Reply r = c.attach(COMP_NIF);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ret.sFunRc, 0);
    const Bytes* rep = r.find(CSD_ATCHREP);
    ASSERT_NE(rep, nullptr);
    const Bytes* num = r.find(TSD_ATNIFNUM);
    ASSERT_NE(num, nullptr);
    EXPECT_EQ(std::string(num->begin(), num->end()).substr(0, 6), "555 01");
    // The voice component is not attached: the host's code.
    EXPECT_EQ(c.ask(COMP_VP, 5).rc, PHS_RC_NOT_ATTACHED);
    ASSERT_EQ(c.attach(COMP_VP).ret.sFunRc, 0);
    r = c.ask(COMP_VP, 5);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.usFunc, 5);
    Client watcher;
    EXPECT_EQ(watcher.attached(), 2);
    // Unbind detaches all.
    EXPECT_EQ(c.unbind(), 0);
    EXPECT_EQ(watcher.attached(), 0);
    EXPECT_EQ(c.ask(COMP_VP, 5).rc, PHS_RC_NOT_ATTACHED);
  }
  EXPECT_EQ(node.stop(), 16) << node.output();
}

TEST(TsHost, AKilledClientLeavesNothingAttached) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  vstest::Child client = vstest::Child::fork([] {
    Client c;
    if (c.open_rc() != 0 || c.bind() != 0) return 1;
    if (c.attach(COMP_NIF).ret.sFunRc != 0 || c.attach(COMP_VP).ret.sFunRc != 0) return 2;
    std::printf("attached\n");
    std::fflush(stdout);
    char buf[8];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  });
  ASSERT_TRUE(client.started());
  ASSERT_EQ(client.line(), "attached");
  Client watcher;
  EXPECT_EQ(watcher.attached(), 2);
  client.kill(SIGKILL);
  client.wait();
  EXPECT_EQ(wait_detached(watcher), 0);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

TEST(TsHost, TelephonyClientOpensAndCloses) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client watcher;
  int16_t session = 0, line = 0;
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  ASSERT_EQ(VAopenE(&session, "TSAPP", "VSNODE", &line, number, GSLIB_ADAPTER_LOCAL, 20, 1, 0,
                    &buffer, 0),
            0)
      << va_srverrF() << " " << va_neterrF() << " " << va_funrespF();
  EXPECT_GE(line, 1);
  EXPECT_LE(line, 8);
  EXPECT_EQ(std::string(number).substr(0, 6), "555 01");
  // Line, voice, voice functions and asynchronous play; no stream
  // components are configured.
  EXPECT_EQ(watcher.attached(), 4);
  EXPECT_EQ(VAclose(session), 0);
  EXPECT_EQ(watcher.attached(), 0);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

// The trace files in the current directory, by component ("TScc" of
// "TScciiii.OUT" and of the files rotated aside, "<stamp>.TScciiii.OUT"):
// their bytes, and the rotated files' names.
struct TraceFiles {
  std::map<std::string, uint64_t> bytes;
  std::set<std::string> rotated;
};
TraceFiles trace_files() {
  TraceFiles t;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
    const std::string n = e.path().filename().string();
    const size_t at = n.find("TS");
    if (!n.ends_with(".OUT") || at == std::string::npos || n.size() - at != 12) continue;
    const uint64_t size = e.file_size(ec);
    if (ec) continue;  // removed meanwhile
    t.bytes[n.substr(at, 4)] += size;
    if (at > 0) t.rotated.insert(n);
  }
  return t;
}

// A client switches tracing on for its own session and asks as fast as it
// can, until the node has removed a trace file it rotated aside: the trace
// files of each component take at most about "trace_total_max", and
// another client is served all the while.
TEST(TsHost, ASessionsOwnTraceStaysWithinTheTotalBound) {
  static constexpr uint64_t kBound = 200000;
  Node node([] {
    std::ofstream("VSGBL.CFG", std::ios::app) << "trace_total_max \"" << kBound << "\"\n";
  });
  ASSERT_TRUE(node.started()) << node.output();
  Client c;
  ASSERT_EQ(c.bind(), 0);
  ASSERT_EQ(c.attach(COMP_NIF).ret.sFunRc, 0);
  ASSERT_EQ(c.attach(COMP_VP).ret.sFunRc, 0);
  const CSD_SETTRACESW_DATA sw{
      TRSCOPE_SESSION, -1, 0, 0, {1, {'1', '1', '1', '1', '1', '1', '1', '1', '1'}}};
  ASSERT_EQ(c.ask(COMP_CS, CSF_SETTRACE, {{CSD_SETTRACESW, bytes_of(sw)}}).ret.sFunRc, 0);
  std::atomic<bool> pruned{false};
  std::atomic<int> failed{0};
  std::thread writer([&] {
    std::set<std::string> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!pruned.load() && std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 200; ++i) {
        if (c.ask(COMP_VP, 5).rc != 0) ++failed;
      }
      const TraceFiles t = trace_files();
      for (const std::string& r : seen)
        if (t.rotated.count(r) == 0) pruned = true;
      seen.insert(t.rotated.begin(), t.rotated.end());
    }
  });
  Client other;
  int served = 0;
  bool refused = false;
  while (!pruned.load() && served < 100000 && !refused) {
    refused = other.table().empty();
    served += refused ? 0 : 1;
  }
  writer.join();
  EXPECT_FALSE(refused) << "after " << served;
  EXPECT_TRUE(pruned.load()) << "no rotated trace file was removed";
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(served, 0);
  // A live file is rotated past a quarter of the bound, so that much (and
  // the buffer last written) comes on top.
  for (const auto& [component, bytes] : trace_files().bytes)
    EXPECT_LE(bytes, kBound + kBound / 4 + 16384) << component;
  EXPECT_EQ(c.unbind(), 0);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

// The sample's two-party script through the node's management path: a menu
// selection of PHSERVER's item 1 with the test command. Both parties write
// their output files in the node's directory; a script named with a path is
// refused; once the node has a write password, a session without it starts
// nothing.
TEST(TsHost, MessageTestThroughNodeManagement) {
  Node node([] {
    for (const char* f : {"mt010000.out", "mt010001.out", "PWSTORE.EXE"}) std::remove(f);
  });
  ASSERT_TRUE(node.started()) << node.output();
  const auto select = [](const char* password, const char* script, std::string* text) {
    int16_t h = 0;
    if (OpnSesNM(&h, "OPER", "VSNODE", password, 1, 64, 20) != 0) return -1;
    uint8_t selection[256] = {};
    MSGTEST_CMD cmd{};
    std::snprintf(cmd.szScript, sizeof cmd.szScript, "%s", script);
    cmd.ulDriver = MSG_ADDR(COMP_CS, 0);
    cmd.ulResponder = MSG_ADDR(COMP_CS, 1);
    cmd.ulFlags = MSGTEST_F_FILE;
    std::memcpy(selection, &cmd, sizeof cmd);
    void* resp = nullptr;
    const int32_t rc = MenuSelServRes(h, "VSNODE", "PHSERVER", 1, selection, &resp);
    if (rc == 0 && resp != nullptr && text != nullptr)
      *text = static_cast<const char*>(resp) + NMR_MSG_TEXT;
    CloSesNM(h);
    return static_cast<int>(rc);
  };
  std::string text;
  EXPECT_EQ(select(nullptr, "../TWOPARTY.SCR", &text), 0);
  EXPECT_EQ(text, "Message test ../TWOPARTY.SCR refused: -5, 40010");
  ASSERT_EQ(select(nullptr, "TWOPARTY.SCR", &text), 0);
  EXPECT_EQ(text, "Message test TWOPARTY.SCR started: driver 1:0, responder 1:1");
  const auto wait_file = [](const char* name) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    std::string got;
    while ((got = vstest::read_file(name)).find("Test complete") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return got;
  };
  for (const char* f : {"mt010000.out", "mt010001.out"}) {
    const std::string out = wait_file(f);
    EXPECT_NE(out.find("Test complete; number errors = 0"), std::string::npos) << f << "\n" << out;
  }
  {
    int16_t h = 0;
    ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
    ASSERT_EQ(AddWritePwd(h, "VSNODE", "SECRET1"), 0);
    CloSesNM(h);
  }
  std::remove("mt010000.out");
  EXPECT_EQ(select(nullptr, "TWOPARTY.SCR", nullptr), GS_RC_WRITE_PASSWORD);
  EXPECT_EQ(select("SECRET1", "TWOPARTY.SCR", &text), 0);
  EXPECT_EQ(text, "Message test TWOPARTY.SCR started: driver 1:0, responder 1:1");
  EXPECT_NE(wait_file("mt010000.out").find("Test complete; number errors = 0"), std::string::npos);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
