// The session monitor in a real node: the sample installation with its
// "SESMON" statement beside the Telephony Server, sessions run by the test
// executor (sesfake), time sped up a hundredfold. The start of both
// sessions together, management through NODAP (the session page, stop,
// quiesce, start, trace, log reset, log view, and a read-only operator's
// stop refused by the node), an executor killed from outside with its
// restarts, and the node's stop, which leaves no block, mutex or event.
#include <dirent.h>
#include <signal.h>

#include <regex>

#include "alarmlib.h"
#include "nodap.h"
#include "samplenode.h"
#include "sesplug.h"
#include "shmnames.h"
#include "uirow.h"
#include "vsbase/names.h"

namespace {
namespace node_test {

using sesplug::eventually;
using sesplug::lines;
using uirow::ui_row;

// The sample's SESMON statement made live and its two sessions run by the
// test executor (the sample's S2 names a program of its own).
void sesmon_install() {
  std::string cfg = vstest::read_file("SSGSI.CFG");
  cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=SESMON[^\n]*)\n\*)"),
                           "$1\n");
  vstest::write_file("SSGSI.CFG", cfg);
  vstest::write_file("SESMON.CFG", vstest::read_file(samplenode::staged("SESMON.CFG")));
  std::string ses = vstest::read_file("SESMON.CFG");
  ses = std::regex_replace(ses, std::regex("PATH=voxrunr"), "PATH=\"" + sesplug::fake() + "\"");
  ses = std::regex_replace(ses, std::regex(" PROGRAM=rx-run"), "");
  // The sessions of lines 1 and 2 alone.
  ses = std::regex_replace(ses, std::regex("TYPE=EXECUTOR_START NAME=S[3-9][^\n]*\n"), "");
  vstest::write_file("SESMON.CFG", ses);
}

// The node's named objects of the monitor left in /dev/shm.
int monitor_names() {
  int n = 0;
  for (const std::string& name : vstest::shm_names())
    n += name.find("QX") != std::string::npos || name.find("SMONTHRD") != std::string::npos;
  return n;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::string audit() {
  std::string a = vstest::read_file("NODEAUD.LOG");
  std::erase(a, '\r');
  return a;
}

// Attached blocks of the node's sessions.
struct Blocks {
  SESSBLK* s1 = nullptr;
  SESSBLK* s2 = nullptr;
  ~Blocks() {
    for (SESSBLK* b : {s1, s2})
      if (b != nullptr) cs_shmem_detach(b);
  }
  bool find() {
    return eventually([&] {
      if (s1 == nullptr) s1 = sesplug::find_block("S1");
      if (s2 == nullptr) s2 = sesplug::find_block("S2");
      return s1 != nullptr && s2 != nullptr;
    });
  }
};

int16_t status(const SESSBLK* b) { return sessblk_poll16(b, SESSBLK_STATUS); }

int16_t open_nm(const char* password) {
  int16_t h = 0;
  EXPECT_EQ(OpnSesNM(&h, "OPER", "VSNODE", password, 1, 64, 20), 0);
  return h;
}

TEST(SesmonNode, SessionsRunAndAreManagedThroughTheNode) {
  samplenode::Node node(
      [] {
        sesmon_install();
        vstest::write_file("S2.wait", "");
      },
      {"VS_TEST_TIME_SCALE=100"});
  ASSERT_TRUE(node.started()) << node.output();
  Blocks b;
  ASSERT_TRUE(b.find());
  // Both run after holding together: S1 holds while S2 is starting.
  ASSERT_TRUE(eventually([&] { return status(b.s1) == 1; }));
  EXPECT_EQ(sessblk_poll16(b.s1, SESSBLK_SYNC_HOLD), 1);
  EXPECT_EQ(status(b.s2), 2);
  ::unlink("S2.wait");
  ASSERT_TRUE(eventually([&] { return status(b.s1) == 1 && status(b.s2) == 1; }));
  ASSERT_TRUE(eventually([&] {
    return sessblk_poll16(b.s1, SESSBLK_SYNC_HOLD) == 0 &&
           sessblk_poll16(b.s2, SESSBLK_SYNC_HOLD) == 0;
  }));
  EXPECT_TRUE(eventually([] { return !lines("S1.hold").empty(); }));

  // The session page.
  int16_t h = open_nm(nullptr);
  void* r = nullptr;
  ASSERT_EQ(QueryServerDetail(h, "VSNODE", "SESMON", 1, &r), 0);
  ASSERT_EQ(nmr_get32(r, NMR_UI_ROWS), 2);
  EXPECT_EQ(ui_row(r, 0).text[0], "S1");
  EXPECT_EQ(ui_row(r, 0).text[1], "Active");
  EXPECT_EQ(ui_row(r, 0).key, 3012);
  EXPECT_EQ(ui_row(r, 1).text[7], "LINE2.CTL");
  // Passwords: the write one for the operator, a read-only one.
  ASSERT_EQ(AddWritePwd(h, "VSNODE", "SECRET1"), 0);
  ASSERT_EQ(ChangeOperPwd(h, "VSNODE", "SECRET1"), 0);
  ASSERT_EQ(AddReadPwd(h, "VSNODE", "READPW"), 0);
  CloSesNM(h);

  uint8_t sel[256] = {1};
  // A read-only operator's stop is refused by the node: nothing stops.
  h = open_nm("READPW");
  EXPECT_NE(KillServerResourceE(h, "VSNODE", "SESMON", sel, 1), 0);
  CloSesNM(h);
  EXPECT_EQ(sessblk_poll16(b.s1, SESSBLK_STOP_REQUEST), 0);
  EXPECT_EQ(count(audit(), "SMON_SESSION_S1_STOP\n"), 0);

  h = open_nm("SECRET1");
  // Stop S1: its line, the executor ends, the session shows stopped.
  ASSERT_EQ(KillServerResourceE(h, "VSNODE", "SESMON", sel, 1), 0);
  EXPECT_EQ(count(audit(), "OPER             SMON_SESSION_S1_STOP\n"), 1) << audit();
  ASSERT_TRUE(
      eventually([&] { return status(b.s1) == 0 && sessblk_get32(b.s1, SESSBLK_PID) == 0; }));
  ASSERT_EQ(QueryServerDetail(h, "VSNODE", "SESMON", 1, &r), 0);
  EXPECT_EQ(ui_row(r, 0).text[1], "Stopped");
  // Start it again.
  ASSERT_EQ(StartServerResourceE(h, "VSNODE", "SESMON", sel, 1), 0);
  ASSERT_TRUE(eventually([&] { return status(b.s1) == 1; }));
  EXPECT_EQ(count(vstest::read_file("S1.starts"), "start"), 2);
  // Trace on, a log reset, the log view.
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "SESMON", 7, sel, &r, 1), 0);
  EXPECT_EQ(sessblk_poll16(b.s1, SESSBLK_TRACE), 1);
  EXPECT_EQ(count(audit(), "SMON_SESSION_S1_START_TRACE\n"), 1);
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "SESMON", 1, sel, &r, 1), 0);
  ASSERT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_LIST);
  ASSERT_EQ(nmr_get32(r, NMR_LI_LINES), 1);  // the stop line
  EXPECT_NE(std::string(nmr_text(r, NMR_LI_LINE0)).find("Session stopped by request"),
            std::string::npos);
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "SESMON", 8, sel, &r, 1), 0);
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "SESMON", 1, sel, &r, 1), 0);
  ASSERT_EQ(nmr_get32(r, NMR_LI_LINES), 1);
  EXPECT_NE(std::string(nmr_text(r, NMR_LI_LINE0)).find("Session log reset"), std::string::npos);
  EXPECT_STREQ(nmr_text(r, NMR_LI_TITLE), "Log of session S1");
  // Quiesce S2: it ends after its call (the test executor at once).
  uint8_t sel2[256] = {0, 1};
  ASSERT_EQ(QuiesceServerResourceE(h, "VSNODE", "SESMON", sel2, 1), 0);
  ASSERT_TRUE(
      eventually([&] { return status(b.s2) == 0 && sessblk_get32(b.s2, SESSBLK_PID) == 0; }));
  EXPECT_EQ(count(audit(), "SMON_SESSION_S2_QUIESCE\n"), 1);
  CloSesNM(h);

  // The node's stop ends the executors and leaves no named object.
  const auto pid = static_cast<pid_t>(sessblk_get32(b.s1, SESSBLK_PID));
  ASSERT_NE(pid, 0);
  for (SESSBLK** p : {&b.s1, &b.s2}) {
    cs_shmem_detach(*p);
    *p = nullptr;
  }
  EXPECT_EQ(node.stop(), 16);
  EXPECT_TRUE(sesplug::gone(pid));
  EXPECT_EQ(monitor_names(), 0);
}

TEST(SesmonNode, AnExecutorKilledFromOutsideIsRestartedWithinItsLimit) {
  samplenode::Node node(sesmon_install, {"VS_TEST_TIME_SCALE=100"});
  ASSERT_TRUE(node.started()) << node.output();
  Blocks b;
  ASSERT_TRUE(b.find());
  // RESTARTS=3: two restarts, then only the end line and the alert.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(eventually([&] {
      return status(b.s1) == 1 && count(vstest::read_file("S1.starts"), "start") == round;
    }));
    ASSERT_EQ(::kill(static_cast<pid_t>(sessblk_get32(b.s1, SESSBLK_PID)), SIGKILL), 0);
    ASSERT_TRUE(eventually(
        [&] { return count(vstest::read_file(ALARMLIB_LOG), "Session S1 has ended") == round; }));
  }
  EXPECT_EQ(status(b.s1), 0);
  EXPECT_EQ(count(vstest::read_file("S1.starts"), "start"), 3);
  int ended = 0;
  for (const std::string& l : sesplug::ring_of(b.s1)) ended += count(l, "Session ended");
  EXPECT_EQ(ended, 3);
  EXPECT_NE(vstest::read_file("NODEMSG.LOG").find("Session S1: executor ended"), std::string::npos);
  EXPECT_EQ(status(b.s2), 1);
}

}  // namespace node_test
}  // namespace
