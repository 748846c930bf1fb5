// The REXX executor under the session monitor in a real node: the sample
// installation with its Telephony Server on the simulated boards, "SESMON"
// running rx-run on line 1 with the program ABC, a caller rung by
// simcaller; the program waits for the call with RXrun of Wait_for_Call,
// calls test actions and says what it got; an operator stop ends it.
#include <regex>

#include "acusim.h"
#include "child.h"
#include "nodap.h"
#include "rxfix.h"
#include "rxpreload.h"
#include "samplenode.h"
#include "simcall.h"
#include "stfix.h"

namespace {
namespace rxnode_test {

using rxfix::eventually;

// One call, then short pauses until the session stops.
constexpr char kProgram[] =
    "say 'call' RXrun(Wait_for_Call)\n"
    "n = '3 4'; say 'script' RXrun(ScriptV, 'n') n\n"
    "say copies('y', 30) copies('z', 30)\n"
    "say 'hangup' RXrun(Hangup)\n"
    "do forever; call RXrun Pause, 20; end\n";

void install(const std::string& preload) {
  std::string cfg = vstest::read_file("SSGSI.CFG");
  cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=SESMON[^\n]*)\n\*)"),
                           "$1\n");
  vstest::write_file("SSGSI.CFG", cfg);
  vstest::write_file("SESMON.CFG", "TYPE=EXECUTOR_PROGRAM PATH=\"" + vstest::bin("rx-run") +
                                       "\";\nTYPE=EXECUTOR_START NAME=S1 STARTUP_FILE=S1.SU;\n" +
                                       preload);
  stfix::Store store;
  auto actions = rxfix::actions();
  actions.push_back(stfix::action("/08", "Wait_for_Call", "VERBS", "Wait_for_Call"));
  actions.back().optional = 4;
  actions.push_back(rxfix::act("/09", "Hangup", "Test_Hangup"));
  actions.push_back(rxfix::act("/10", "Pause", "Test_Sleep"));
  store.actions("SYSACT.TBE", actions);
  stfix::startup("S1.SU", {{"initial_appl", "ABC"},
                           {"state_server", stfix::kNode},
                           {"voice_line", "1"},
                           {"voice_server", "VSNODE"}});
  std::filesystem::remove("TESTACT.LOG");
}

// The session's block once the monitor made it.
SESSBLK* block_of(const char* session) {
  SESSBLK* b = nullptr;
  EXPECT_TRUE(eventually([&] {
    for (int n = 0; n < 64 && b == nullptr; ++n) {
      void* p = nullptr;
      const std::string name = "QX" + std::to_string(n) + ".MEC";
      if (cs_shmem_attach(&p, name.c_str(), 0) != CS_RC_OK) continue;
      b = static_cast<SESSBLK*>(p);
      if (std::string(b->session_name) != session) {
        cs_shmem_detach(p);
        b = nullptr;
      }
    }
    return b != nullptr;
  }));
  return b;
}

std::string ring(const SESSBLK* b) {
  int32_t order[SESSBLK_LOG_LINES];
  std::string all;
  for (int32_t i = 0, n = apm_ring_order(b, order); i < n; ++i)
    all += std::string(b->log_ring[order[i]]) + "\n";
  return all;
}

// Rings line 1 once the program waits for a call; the caller hangs up
// after two seconds. The call is over when this run of the program said
// its hang-up (the ring still holds the runs before a restart).
void call(SESSBLK* b) {
  ASSERT_TRUE(eventually([&] { return sessblk_get16(b, SESSBLK_EXEC_STATE) == 2; })) << ring(b);
  ASSERT_NO_FATAL_FAILURE(samplenode::ring_line1());
  acusim_disconnect();
  ASSERT_TRUE(eventually([&] {
    const std::string all = ring(b);
    const std::size_t run = all.rfind("RX-RUN: application abc started");
    return run != std::string::npos && all.find("hangup 14", run) != std::string::npos;
  })) << ring(b);
}

// What one call shows in the ring, the log file and the actions' log.
void expect_one_call(SESSBLK* b) {
  const std::vector<std::string> said = rxfix::said(ring(b));
  const std::vector<std::string> want = {"call 0", "script 3 4", std::string(30, 'y'),
                                         std::string(30, 'z'), "hangup 14"};
  ASSERT_GE(said.size(), want.size()) << ring(b);
  EXPECT_EQ(std::vector<std::string>(said.end() - 5, said.end()), want) << ring(b);
  EXPECT_NE(vstest::read_file("S1.LOG").find(std::string(30, 'z')), std::string::npos);
  EXPECT_NE(vstest::read_file("TESTACT.LOG").find("abc 0 Test_Script 1 [3 4]\n"),
            std::string::npos);
}

// The operator's stop (or start) of session S1 through the node.
void operate(bool starting) {
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
  uint8_t sel[256] = {1};
  ASSERT_EQ(starting ? StartServerResourceE(h, "VSNODE", "SESMON", sel, 1)
                     : KillServerResourceE(h, "VSNODE", "SESMON", sel, 1),
            0);
  CloSesNM(h);
}

void stop(SESSBLK* b) {
  ASSERT_NO_FATAL_FAILURE(operate(false));
  ASSERT_TRUE(eventually([&] {
    return sessblk_poll16(b, SESSBLK_STATUS) == 0 && sessblk_get32(b, SESSBLK_PID) == 0;
  }));
  EXPECT_NE(ring(b).find("RX-RUN: the session monitor stopped the application"), std::string::npos)
      << ring(b);
  EXPECT_EQ(sessblk_get16(b, SESSBLK_SAVED_STEP), -1);
}

void start(SESSBLK* b) {
  ASSERT_NO_FATAL_FAILURE(operate(true));
  ASSERT_TRUE(eventually([&] { return sessblk_get32(b, SESSBLK_PID) != 0; }));
}

// The stopped session started again takes a call and is stopped.
void restart_with_a_call(SESSBLK* b) {
  std::filesystem::remove("TESTACT.LOG");
  ASSERT_NO_FATAL_FAILURE(start(b));
  ASSERT_NO_FATAL_FAILURE(call(b));
  expect_one_call(b);
  stop(b);
}

const std::vector<std::string> kEnv = {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                                       "VS_TEST_TIME_SCALE=10", "VS_MSG_PREFIX=Y"};

TEST(RxNode, TheSourceAndTheTokenisedProgramTakeACall) {
  samplenode::Node node(
      [] {
        install("");
        vstest::write_file("ABC.trx", kProgram);
      },
      kEnv, samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  SESSBLK* b = block_of("S1");
  ASSERT_NE(b, nullptr);
  call(b);
  expect_one_call(b);
  stop(b);

  // The tokenised program of the same source, started again.
  std::filesystem::remove("ABC.trx");
  ASSERT_TRUE(rxtok::write("ABC.tbt", kProgram, 2));
  restart_with_a_call(b);
  cs_shmem_detach(b);
  EXPECT_EQ(node.stop(), 16);
}

TEST(RxNode, ThePreloadedProgramRunsWithoutItsFiles) {
  const std::string preloaded = std::string(RX_PRELOAD_DIR) + "/ABC.trx";
  samplenode::Node node(
      [] {
        install("TYPE=PRELOAD APPL=abc PROGRAM_TYPE=RX-RUN_PROGRAM;\n");
        ASSERT_TRUE(rxtok::write("ABC.tbt", kProgram, 3));
      },
      kEnv, samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  SESSBLK* b = block_of("S1");
  ASSERT_NE(b, nullptr);
  call(b);  // the thread preloads before it starts the sessions
  EXPECT_EQ(vstest::read_file(preloaded), std::string("/**/\r\n") + kProgram);
  stop(b);
  std::filesystem::remove("ABC.tbt");
  restart_with_a_call(b);
  cs_shmem_detach(b);
  EXPECT_EQ(node.stop(), 16);
  EXPECT_FALSE(std::filesystem::exists(preloaded));  // released with the thread
}

}  // namespace rxnode_test
}  // namespace
