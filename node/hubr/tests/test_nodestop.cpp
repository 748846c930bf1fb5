// Stop, restart, suspend and reboot requests through NODAP against a real
// node: the answer comes first, then the exit code a supervisor relies on
// and the resume file it looks at; a node started at once after the answer
// waits for the stopping one's end; the suspend and resume times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "hubrfix.h"
#include "mgmtint.h"
#include "nmresp.h"
#include "nodap.h"
#include "testenv.h"

namespace {

struct Case {
  const char* name;
  int32_t (*call)(int16_t, const char*);
  int exit_code;
  bool resume_file;  // "RESUMEN.TIM" left for the suspended-node responder
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NodeStop : public ::testing::TestWithParam<Case> {};

TEST_P(NodeStop, AnswersThenEndsWithItsExitCode) {
  const Case& c = GetParam();
  ::unlink("PWSTORE.EXE");
  ::unlink("RESUMEN.TIM");
  hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n");
  ASSERT_TRUE(node.started()) << node.output();
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "NODE1", nullptr, 1, 64, 20), 0);
  EXPECT_EQ(c.call(h, "NODE1"), 0);
  CloSesNM(h);
  EXPECT_EQ(node.child().wait().code, c.exit_code) << node.rest();
  EXPECT_EQ(::access("RESUMEN.TIM", F_OK) == 0, c.resume_file);
  if (c.resume_file) {
    EXPECT_EQ(vstest::read_file("RESUMEN.TIM"), "2037 12 31 23 59\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, NodeStop,
                         ::testing::Values(Case{"stop", StopNode, 16, false},
                                           Case{"restart", RestartNode, 0, false},
                                           Case{"suspend", SuspendNode, 0, true},
                                           // The installation does not allow the machine to
                                           // restart: the node ends as after a restart.
                                           Case{"reboot", ReBootMachine, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client answered before the node goes may start the next node of the
// installation at once: while the last one is in its stop (its server's
// `term` held there), the next says so and waits for its end, then
// starts; round after round.
TEST(NodeStopAndStart, TheNextNodeStartsOnceTheStoppingOneHasEnded) {
  ::unlink("PWSTORE.EXE");
  ::unlink("TERM.WAIT");
  const char* paths =
      "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n"
      "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO EXTENDED_INTERFACE QUANTITY=1;\n";
  auto node = std::make_unique<hubrfix::Node>("NODE1", paths);
  ASSERT_TRUE(node->started()) << node->output();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    vstest::write_file("TERM.WAIT", "");
    int16_t h = 0;
    ASSERT_EQ(OpnSesNM(&h, "OPER", "NODE1", nullptr, 1, 64, 20), 0);
    EXPECT_EQ(StopNode(h, "NODE1"), 0);
    CloSesNM(h);
    auto next = std::make_unique<hubrfix::Node>("NODE1", paths);
    ASSERT_TRUE(next->wait_for("A node of this installation is stopping")) << next->output();
    ::unlink("TERM.WAIT");
    ASSERT_TRUE(next->started()) << next->output();
    EXPECT_EQ(node->child().wait().code, 16) << node->rest();
    node = std::move(next);
  }
}

TEST(SuspendResumeTimes, SetQueriedAndKeptInTheResumeFile) {
  ::unlink("PWSTORE.EXE");
  ::unlink("SUSPENDN.TIM");
  hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n");
  ASSERT_TRUE(node.started()) << node.output();
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "NODE1", nullptr, 1, 64, 20), 0);
  void* r = nullptr;
  // Neither time: two zero records.
  ASSERT_EQ(QuerySuspendResume(h, "NODE1", &r), 0);
  const NM_TIMEDATE zero{};
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(r) + NMR_SR_SUSPEND, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(r) + NMR_SR_RESUME, &zero, sizeof zero), 0);
  NM_TIMEDATE times[2] = {};
  TimeDate_I(2031, 3, 5, 14, 7, 0, &times[0], 2);
  TimeDate_I(2031, 3, 6, 8, 30, 0, &times[1], 2);
  ASSERT_EQ(SetSuspendResume(h, "NODE1", times), 0);
  EXPECT_EQ(vstest::read_file("RESUMEN.TIM"), "2031 03 06 08 30\r\n");
  ASSERT_EQ(QuerySuspendResume(h, "NODE1", &r), 0);
  NM_TIMEDATE s{}, e{};
  std::memcpy(&s, static_cast<uint8_t*>(r) + NMR_SR_SUSPEND, sizeof s);
  std::memcpy(&e, static_cast<uint8_t*>(r) + NMR_SR_RESUME, sizeof e);
  EXPECT_EQ(s.sYear, 2031);
  EXPECT_EQ(s.sMonth, 3);
  EXPECT_EQ(s.sDay, 5);
  EXPECT_EQ(s.sHour, 14);
  EXPECT_EQ(s.sMinute, 7);
  EXPECT_EQ(e.sDay, 6);
  EXPECT_EQ(e.sMinute, 30);
  // The suspend time is pending in the node information.
  ASSERT_EQ(QueryNodesInfo(h, &r), 0);
  EXPECT_NE(nmr_get32(r, NMR_NI_ENTRY0 + NMR_NE_PENDING), 0);
  // Neither time again: the pending time goes and so does the file.
  const NM_TIMEDATE none[2] = {};
  ASSERT_EQ(SetSuspendResume(h, "NODE1", none), 0);
  EXPECT_NE(::access("RESUMEN.TIM", F_OK), 0);
  ASSERT_EQ(QueryNodesInfo(h, &r), 0);
  EXPECT_EQ(nmr_get32(r, NMR_NI_ENTRY0 + NMR_NE_PENDING), 0);
  // A suspend keeps a resume time that is already set.
  ASSERT_EQ(SetSuspendResume(h, "NODE1", times), 0);
  EXPECT_EQ(SuspendNode(h, "NODE1"), 0);
  CloSesNM(h);
  EXPECT_EQ(node.child().wait().code, 0);
  EXPECT_EQ(vstest::read_file("RESUMEN.TIM"), "2031 03 06 08 30\r\n");
  const std::string out = node.rest();
  EXPECT_NE(out.find("The node suspends at March 5 2031 14:07"), std::string::npos) << out;
  EXPECT_NE(out.find("The node has no suspend time"), std::string::npos) << out;
  EXPECT_NE(out.find("Node suspend requested by operator OPER"), std::string::npos) << out;
  ::unlink("RESUMEN.TIM");
}

TEST(SuspendResumeTimes, TheSuspendTimeEndsTheNode) {
  ::unlink("PWSTORE.EXE");
  ::unlink("RESUMEN.TIM");
  hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n");
  ASSERT_TRUE(node.started()) << node.output();
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "NODE1", nullptr, 1, 64, 20), 0);
  // The suspend time is this minute: the restart thread's next cycle ends
  // the node as suspended, its resume time in the resume file.
  const time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  NM_TIMEDATE times[2] = {};
  TimeDate_I(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, 0, &times[0], 2);
  TimeDate_I(2036, 1, 2, 3, 4, 0, &times[1], 2);
  ASSERT_EQ(SetSuspendResume(h, "NODE1", times), 0);
  CloSesNM(h);
  EXPECT_EQ(node.child().wait().code, 0) << node.rest();
  EXPECT_EQ(vstest::read_file("RESUMEN.TIM"), "2036 01 02 03 04\r\n");
  ::unlink("RESUMEN.TIM");
}

// One line of a time file: five fields of fixed width, 16 characters.
TEST(TimeFileLine, FieldsAndRefusals) {
  struct Case {
    const char* line;
    int32_t rc;
    int32_t t[5];
  };
  const Case cases[] = {
      {"2003 03 05 14 07\r\n", 0, {2003, 3, 5, 14, 7}},
      {"2003 03 05 14 07", 0, {2003, 3, 5, 14, 7}},
      {"2037 12 31 23 59\n", 0, {2037, 12, 31, 23, 59}},
      {"2003 3 5 14 7\n", 833, {}},
      {"2003 03 05 14 077\n", 833, {}},
      {"2003-03-05 14 07\n", 833, {}},
      {"2003 03 05 1a 07\n", 833, {}},
      {"", 833, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int32_t t[5] = {};
    EXPECT_EQ(hubr::mgmt::parse_time_line(c.line, std::strlen(c.line), t), c.rc);
    if (c.rc == 0) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i], c.t[i]) << i;
    }
  }
}

}  // namespace
