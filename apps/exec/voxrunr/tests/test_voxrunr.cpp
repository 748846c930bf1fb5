// The state-table executor as a real process under a session block that
// the test creates as the session monitor does: the interpreter through
// scripted results of the test action module, its start-up failures, and
// a call answered on the sample installation's simulated trunk board.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "samplenode.h"
#include "simcall.h"
#include "stfix.h"
#include "vsbase/deadline.h"

namespace {

using stfix::Step;

// Waits until `done` holds, looking again every few milliseconds.
bool eventually(const std::function<bool()>& done, int64_t ms = 60000) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(ms);
  while (!done()) {
    if (end.expired()) return false;
    cs_thread_sleep(5);
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text, char first = 0) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string l = text.substr(at, end - at);
    if (first == 0 || (!l.empty() && l[0] == first)) out.push_back(l);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// A session "LINE1" with its startup file, the action tables (system
// actions /01 to /20 of the test module, /05 its release, /08
// Wait_for_Call, /09 its wait for the hang-up) and the application APP.
class Session {
 public:
  explicit Session(const std::vector<std::pair<std::string, std::string>>& startup,
                   const std::vector<Step>& steps, const char* name = "LINE1")
      : monitor_(name, std::string(name) + ".SU") {
    if (!std::filesystem::exists("SYSDATA.SYS"))
      std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS");
    auto actions = stfix::system_actions(20);
    actions[4] = stfix::action("/05", "Release", "TESTACT", "Test_Release");
    actions[5] = stfix::action("/06", "Save", "TESTACT", "Test_Save");
    actions[7] = stfix::action("/08", "Wait_for_Call", "VERBS", "Wait_for_Call");
    actions[8] = stfix::action("/09", "Hangup", "TESTACT", "Test_Hangup");
    store_.actions("SYSACT.TBe", actions);
    store_.table("APP", steps);
    auto lines = startup;
    lines.insert(lines.begin(), {{"initial_appl", "app"}, {"state_server", stfix::kNode}});
    stfix::startup(std::string(name) + ".SU", lines);
    sessblk_put16(monitor_.block(), SESSBLK_TRACE, 1);
  }
  vstest::Child start() {
    return vstest::Child({vstest::bin("voxrunr"), "SESSION_MONITOR", monitor_.name()},
                         vstest::Options().env({"VS_MSG_PREFIX=Y", "VOXRUNR_OPEN_PAUSE_MS=1"}));
  }
  stfix::Monitor& monitor() { return monitor_; }
  static std::string calls() { return vstest::read_file("TESTACT.LOG"); }
  static std::string trace() { return vstest::read_file("LINE1.out"); }

 private:
  stfix::Store store_;
  stfix::Monitor monitor_;
};

constexpr char kNoLine[] = "-1";

// ---- The interpreter ----------------------------------------------------

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::pair<std::string, std::string>> startup;
  std::string calls;    // TESTACT.LOG
  const char* message;  // in the ring, or null
  int starts;           // S lines of the trace
  int ends;             // E lines
};

std::vector<Case> interpreter_cases() {
  const Step script{1, "/01", {{'V', "script"}}, {{0, 2}}};
  const Step stop{2, "/01", {{'C', "17"}}, {}};
  return {
      {"18 three times runs the step four times, one S and one E line",
       {script, stop},
       {{"script", "18 18 18 0"}},
       "APP 1 Test_Script 1 [18 18 18 0]\nAPP 1 Test_Script 1 [18 18 0]\n"
       "APP 1 Test_Script 1 [18 0]\nAPP 1 Test_Script 1 [0]\nAPP 2 Test_Script 1 [17]\n",
       nullptr,
       2,
       2},
      {"-2 at the last step goes to the first",
       {{1, "/01", {{'V', "script"}}, {}}, {2, "/01", {{'C', "0"}}, {}}},
       {{"script", "0 17"}},
       "APP 1 Test_Script 1 [0 17]\nAPP 2 Test_Script 1 [0]\nAPP 1 Test_Script 1 [17]\n",
       nullptr,
       3,
       3},
      {"-1 returns to the saved step",
       {{1, "/06", {{'C', "3"}}, {}},
        {2, "/01", {{'C', "4"}}, {{4, -1}}},
        {3, "/01", {{'C', "17"}}, {}}},
       {},
       "APP 1 Test_Save 1 [3]\nAPP 2 Test_Script 1 [4]\nAPP 3 Test_Script 1 [17]\n",
       nullptr,
       3,
       3},
      {"-1 to a saved step that is not in the table",
       {{1, "/06", {{'C', "9"}}, {}}, {2, "/01", {{'C', "4"}}, {{4, -1}}}},
       {},
       "APP 1 Test_Save 1 [9]\nAPP 2 Test_Script 1 [4]\n",
       "VSN3931",
       2,
       2},
      {"-1 without a saved step",
       {{1, "/01", {{'C', "3"}}, {{3, -1}}}},
       {},
       "APP 1 Test_Script 1 [3]\n",
       "VSN3930",
       1,
       1},
      {"-3 marks the result as an error",
       {{1, "/01", {{'C', "3"}}, {{3, -3}}}},
       {},
       "APP 1 Test_Script 1 [3]\n",
       "VSN3142",
       1,
       1},
      {"an edge to a missing step",
       {{1, "/01", {{'C', "3"}}, {{3, 99}}}},
       {},
       "APP 1 Test_Script 1 [3]\n",
       "VSN3932",
       1,
       1},
      {"15 goes to the step handle_acterr names",
       {{1, "/01", {{'C', "15"}}, {}},
        {2, "/01", {{'C', "17"}}, {}},
        {3, "/01", {{'C', "17"}, {'V', "previous_rc"}, {'V', "previous_step"}}, {}}},
       {{"handle_acterr", "3"}},
       "APP 1 Test_Script 1 [15]\nAPP 3 Test_Script 3 [17] [15] [3]\n",
       nullptr,
       2,
       2},
      {"15 without handle_acterr",
       {{1, "/01", {{'C', "15"}}, {}}},
       {},
       "APP 1 Test_Script 1 [15]\n",
       "VSN3034",
       1,
       1},
      {"16 runs the current step again with its hooks",
       {{1, "/01", {{'V', "script"}}, {}}},
       {{"script", "16 17"}},
       "APP 1 Test_Script 1 [16 17]\nAPP 1 Test_Script 1 [17]\n",
       nullptr,
       2,
       1},
      {"19 is outside the results",
       {{1, "/01", {{'C', "19"}}, {}}},
       {},
       "APP 1 Test_Script 1 [19]\n",
       "VSN3035",
       1,
       1},
      {"an action that releases the last application",
       {{1, "/05", {}, {}}},
       {},
       "APP 1 Test_Release 0\n",
       "VSN3929",
       1,
       0},
      {"a step of an action not in the table", {{1, "/33", {}, {}}}, {}, "", "VSN3109", 0, 0},
      {"without a line the telephone number is None",
       {{1, "/01", {{'C', "17"}, {'V', "telephone_number"}, {'V', "voice_line"}}, {}}},
       {},
       "APP 1 Test_Script 3 [17] [None] [-1]\n",
       nullptr,
       1,
       1},
  };
}

TEST(Interpreter, ScriptedResultsTakeTheirEdges) {
  for (const Case& c : interpreter_cases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("TESTACT.LOG");
    auto startup = c.startup;
    startup.push_back({"voice_line", kNoLine});
    Session s(startup, c.steps);
    vstest::Child x = s.start();
    EXPECT_EQ(x.wait().code, 0) << x.output();
    const stfix::Monitor& m = s.monitor();
    EXPECT_EQ(s.calls(), c.calls);
    if (c.message != nullptr) {
      EXPECT_NE(m.ring().find(c.message), std::string::npos) << m.ring();
    }
    EXPECT_EQ(lines_of(s.trace(), 'S').size(), static_cast<std::size_t>(c.starts)) << s.trace();
    EXPECT_EQ(lines_of(s.trace(), 'E').size(), static_cast<std::size_t>(c.ends)) << s.trace();
    EXPECT_EQ(m.status(), SESSBLK_STOPPED);
  }
}

TEST(Interpreter, TraceLinesCarryTheApplicationStepActionAndResult) {
  Session s({{"voice_line", kNoLine}}, {{7, "/01", {{'C', "17"}}, {}}});
  vstest::Child x = s.start();
  ASSERT_EQ(x.wait().code, 0);
  const auto starts = lines_of(s.trace(), 'S');
  const auto ends = lines_of(s.trace(), 'E');
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(starts[0].substr(14), "APP   0007 Action1         ");
  EXPECT_EQ(ends[0].substr(14, 32), "APP   0007 Action1          RC17");
  EXPECT_EQ(std::filesystem::status("LINE1.out").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Startup, FailuresEndTheProcessWithZeroAndTheirMessage) {
  struct Failure {
    const char* name;
    std::vector<std::pair<std::string, std::string>> startup;
    const char* message;
  };
  const std::vector<Failure> cases = {
      {"no voice_line", {}, "VSN3023"},
      {"no voice_server", {{"voice_line", "1"}}, "VSN3024"},
      {"initial_appl longer than 5", {{"initial_appl", "TOOLONG"}}, "VSN3022"},
      {"an application that is not there",
       {{"initial_appl", "NONE"}, {"voice_line", "-1"}},
       "VSN3928"},
      // Ten tries, then the telephony messages.
      {"a line that never opens", {{"voice_line", "1"}, {"voice_server", "NOSUCHND"}}, "VSN3004"},
  };
  for (const Failure& f : cases) {
    SCOPED_TRACE(f.name);
    Session s(f.startup, {{1, "/01", {{'C', "17"}}, {}}});
    vstest::Child x = s.start();
    EXPECT_EQ(x.wait().code, 0) << x.output();
    EXPECT_NE(s.monitor().ring().find(f.message), std::string::npos) << s.monitor().ring();
    EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
    EXPECT_EQ(s.calls(), "");
  }
}

TEST(Startup, AnActionOfTheApplicationThatCannotBeBoundEndsTheStart) {
  Session s({{"voice_line", kNoLine}}, {{1, "/01", {{'C', "17"}}, {}}, {2, "/20", {}, {}}});
  stfix::Store more;
  more.actions("SYSACT.TBe", {stfix::action("/20", "Gone", "NOSUCHMD", "Gone")});
  vstest::Child x = s.start();
  EXPECT_EQ(x.wait().code, 0);
  EXPECT_NE(s.monitor().ring().find("VSN3260"), std::string::npos) << s.monitor().ring();
  EXPECT_EQ(s.calls(), "");
}

TEST(Startup, SeveralExecutorsLoadOneApplicationAtOnce) {
  std::vector<std::unique_ptr<Session>> sessions;
  for (const char* name : {"S1", "S2", "S3", "S4", "S5"})
    sessions.push_back(std::make_unique<Session>(
        std::vector<std::pair<std::string, std::string>>{{"voice_line", kNoLine}},
        std::vector<Step>{{1, "/01", {{'C', "17"}, {'V', "application_name"}}, {}}}, name));
  std::vector<vstest::Child> runs;
  for (auto& s : sessions) runs.push_back(s->start());
  for (vstest::Child& x : runs) EXPECT_EQ(x.wait().code, 0) << x.output();
  const auto calls = lines_of(Session::calls());
  EXPECT_EQ(calls.size(), sessions.size()) << Session::calls();
  for (const std::string& l : calls) EXPECT_EQ(l, "APP 1 Test_Script 2 [17] [APP]");
  for (auto& s : sessions) EXPECT_EQ(s->monitor().ring().find("VSN3928"), std::string::npos);
}

// ---- A call on the sample installation ------------------------------------

TEST(Call, AnsweredClosedStoppedAndBroken) {
  // A stop request reaches the executor waiting for a call when the line's
  // wait cycle ends: 2 s.
  samplenode::Node node([] { samplenode::call_wait_cycle(2); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  Session s({{"voice_line", "1"}, {"voice_server", "VSNODE"}, {"cs_record", "Y"}},
            {{1, "/08", {}, {{0, 2}}},
             {2, "/09", {}, {{14, 3}}},
             {3, "/01", {{'C', "0"}, {'V', "ANI_DNIS_data"}, {'V', "cs_termtype"}}, {{0, 1}}}});
  const SESSBLK* b = s.monitor().block();
  vstest::Child x = s.start();
  ASSERT_TRUE(eventually([&] {
    return s.monitor().status() == SESSBLK_RUNNING && s.monitor().exec_state() == 2;
  })) << s.monitor().ring();
  ASSERT_NO_FATAL_FAILURE(samplenode::ring_line1());
  // Back at Wait_for_Call after the hang-up.
  ASSERT_TRUE(eventually([&] { return Session::calls().find("APP 3") != std::string::npos; }))
      << s.monitor().ring();
  ASSERT_TRUE(eventually([&] { return s.monitor().exec_state() == 2; }));
  const std::string calls = Session::calls();
  EXPECT_NE(calls.find("APP 3 Test_Script 3 [0] [5550101:100] [C]"), std::string::npos) << calls;
  EXPECT_EQ(std::string(b->calls), "      1");
  EXPECT_STREQ(b->application, "APP");
  EXPECT_STREQ(b->voice_server, "VSNODE");

  // A stop request ends the run before the next step.
  sessblk_post16(s.monitor().block(), SESSBLK_STOP_REQUEST, 1);
  EXPECT_EQ(x.wait().code, 0);
  EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
  EXPECT_EQ(s.monitor().saved_step(), 1);
  const auto trace = Session::trace();
  EXPECT_EQ(lines_of(trace, 'S').size(), 4u) << trace;
  EXPECT_EQ(lines_of(trace, 'E').size(), 3u) << trace;

  // A break ends it with exit 16 and no saved step.
  sessblk_post16(s.monitor().block(), SESSBLK_STOP_REQUEST, 0);
  sessblk_post16(s.monitor().block(), SESSBLK_STATUS, SESSBLK_STARTING);
  vstest::Child again = s.start();
  ASSERT_TRUE(eventually(
      [&] { return s.monitor().status() == SESSBLK_RUNNING && s.monitor().exec_state() == 2; }));
  again.kill(SIGINT);
  EXPECT_EQ(again.wait().code, 16);
  EXPECT_EQ(s.monitor().saved_step(), -1);
  EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
  EXPECT_NE(s.monitor().ring().find("VSN3276"), std::string::npos) << s.monitor().ring();
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
