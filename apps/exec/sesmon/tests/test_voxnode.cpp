// Two state-table executor sessions under the session monitor in a real
// node: the sample installation with its Telephony Server on the simulated
// boards, "SESMON" beside it, voxrunr on lines 1 and 2 running a fixture
// state table (wait for a call, wait for the hang-up, again). Both report
// running after holding together; a call rung on line 1 is counted in the
// calls column of the session page; the node's stop by Ctrl-C ends both
// executors and leaves no name of the installation behind in /dev/shm.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <regex>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "nodap.h"
#include "samplenode.h"
#include "sesplug.h"
#include "shmnames.h"
#include "simcall.h"
#include "stfix.h"
#include "uirow.h"
#include "vsbase/fd.h"
#include "vsbase/names.h"

namespace {
namespace voxnode_test {

using sesplug::eventually;
using stfix::Step;

// The node's SESMON statement and two voxrunr sessions; the state table,
// the action table and the startup files in the state server's store.
void install() {
  std::string cfg = vstest::read_file("SSGSI.CFG");
  cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=SESMON[^\n]*)\n\*)"),
                           "$1\n");
  vstest::write_file("SSGSI.CFG", cfg);
  vstest::write_file("SESMON.CFG", "TYPE=EXECUTOR_PROGRAM PATH=\"" + vstest::bin("voxrunr") +
                                       "\";\nTYPE=EXECUTOR_START NAME=S1 STARTUP_FILE=S1.SU;\n"
                                       "TYPE=EXECUTOR_START NAME=S2 STARTUP_FILE=S2.SU;\n");
  stfix::Store store;
  auto actions = stfix::system_actions(20);
  actions[7] = stfix::action("/08", "Wait_for_Call", "VERBS", "Wait_for_Call");
  actions[8] = stfix::action("/09", "Hangup", "TESTACT", "Test_Hangup");
  store.actions("SYSACT.TBe", actions);
  store.table(
      "APP",
      {{1, "/08", {}, {{0, 2}}}, {2, "/09", {}, {{14, 3}}}, {3, "/01", {{'C', "0"}}, {{0, 1}}}});
  for (const char* line : {"1", "2"})
    stfix::startup(std::string("S") + line + ".SU", {{"initial_appl", "app"},
                                                     {"state_server", stfix::kNode},
                                                     {"voice_line", line},
                                                     {"voice_server", "VSNODE"}});
}

// The names of the namespace that no process holds (left behind); those
// the test holds itself (its blocks, its state store) are alive.
std::vector<std::string> dead_names() {
  std::vector<std::string> dead;
  for (const std::string& name : vstest::shm_names()) {
    const std::string path = "/dev/shm/vs." + vsbase::install_namespace() + "." + name;
    const vsbase::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) dead.push_back(name);
  }
  return dead;
}

TEST(SesmonVoxrunr, TwoSessionsTakeACallOnLineOne) {
  samplenode::Node node(install,
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                         "VS_TEST_TIME_SCALE=100", "VOXRUNR_OPEN_PAUSE_MS=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  SESSBLK* s1 = nullptr;
  SESSBLK* s2 = nullptr;
  ASSERT_TRUE(eventually([&] {
    if (s1 == nullptr) s1 = sesplug::find_block("S1");
    if (s2 == nullptr) s2 = sesplug::find_block("S2");
    return s1 != nullptr && s2 != nullptr;
  }));
  // Both wait for a call once neither holds.
  ASSERT_TRUE(eventually([&] {
    return sessblk_get16(s1, SESSBLK_EXEC_STATE) == 2 && sessblk_get16(s2, SESSBLK_EXEC_STATE) == 2;
  })) << sesplug::ring_of(s1).size();
  EXPECT_EQ(sessblk_poll16(s1, SESSBLK_SYNC_HOLD), 0);
  EXPECT_EQ(sessblk_poll16(s2, SESSBLK_STATUS), SESSBLK_RUNNING);

  ASSERT_NO_FATAL_FAILURE(samplenode::ring_line1());
  acusim_disconnect();

  // The calls column of the session page counts it.
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
  void* r = nullptr;
  ASSERT_TRUE(eventually([&] {
    return QueryServerDetail(h, "VSNODE", "SESMON", 1, &r) == 0 &&
           uirow::ui_row(r, 0).text[4] == "      1";
  }));
  const uirow::UiRow row = uirow::ui_row(r, 0);
  EXPECT_EQ(row.text[2], "APP");
  EXPECT_EQ(row.text[3], "  1");
  EXPECT_EQ(uirow::ui_row(r, 1).text[3], "  2");
  CloSesNM(h);
  const auto pid1 = static_cast<pid_t>(sessblk_get32(s1, SESSBLK_PID));
  cs_shmem_detach(s1);
  cs_shmem_detach(s2);
  // Ctrl-C, as a terminal gives it to the node's process group: the stop
  // ends the executors, and no name of the installation is left.
  node.child().kill(SIGINT);
  EXPECT_EQ(node.child().wait().code, 16);
  EXPECT_TRUE(sesplug::gone(pid1));
  EXPECT_EQ(dead_names(), std::vector<std::string>{});
}

}  // namespace voxnode_test
}  // namespace
