// The REXX executor as a real process under a session block: RXrun and the
// exits seen through the test action module's log, the session's ring and
// the application trace.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "rxfix.h"

namespace {
namespace rxrun_test {

using rxfix::Session;

std::size_t count_lines(const std::string& text, char first) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == first) ++n;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

struct Case {
  const char* name;
  std::string program;
  rxfix::Lines startup;
  std::string calls;              // TESTACT.LOG
  std::vector<std::string> said;  // SAY lines in the ring
  const char* message;            // in the ring when the call fails, or null
  int steps = -1;                 // S and E lines of the application trace, -1 not counted
};

std::vector<Case> rxrun_cases() {
  return {
      {"arguments arrive as written, results come back as numbers",
       "say RXrun(Action1, 7, 'a b', '') + 1\n",
       {},
       "abc 0 Test_Script 3 [7] [a b] []\n",
       {"8"},
       nullptr},
      {"an empty first argument is slot 0",
       "say RXrun(, 3)\n",
       {},
       "abc 0 Test_Script 1 [3]\n",
       {"3"},
       nullptr},
      {"a slot that is not a number", "say RXrun('abc')\n", {}, "", {}, "VSN4019"},
      {"a slot followed by letters", "say RXrun('12x')\n", {}, "", {}, "VSN4019"},
      {"the slot of Link_to_Appl", "say RXrun(Link_to_Appl, 1)\n", {}, "", {}, "VSN4019"},
      {"a slot past the table", "say RXrun(499)\n", {}, "", {}, "VSN4019"},
      {"no argument", "say RXrun()\n", {}, "", {}, "VSN4000"},
      {"too few action arguments", "say RXrun(Two, 1)\n", {}, "", {}, "VSN4000"},
      {"too many action arguments", "say RXrun(Save, 1, 2)\n", {}, "", {}, "VSN4000"},
      {"18 twice runs the action three times",
       "x = '18 18 4'; say RXrun(ScriptV, 'x') x\n",
       {},
       "abc 0 Test_Script 1 [18 18 4]\nabc 0 Test_Script 1 [18 4]\nabc 0 Test_Script 1 [4]\n",
       {"4 "},
       nullptr,
       1},
      {"15 comes back when handle_acterr is 1",
       "handle_acterr = 1; say RXrun(Action1, 15)\n",
       {},
       "abc 0 Test_Script 1 [15]\n",
       {"15"},
       nullptr},
      {"15 with handle_acterr 01 is an error",
       "handle_acterr = '01'; say RXrun(Action1, 15)\n",
       {},
       "abc 0 Test_Script 1 [15]\n",
       {},
       "VSN3034"},
      {"15 without handle_acterr is an error",
       "say RXrun(Action1, 15)\n",
       {},
       "abc 0 Test_Script 1 [15]\n",
       {},
       "VSN3034"},
      {"Play_Module of another module forgets the saved step",
       "call RXrun Save, 5; say RXrun(Play_Module, 'm1')\n"
       "call RXrun Save, 5; say RXrun(Play_Module, 'M1')\n"
       "say RXrun(Play_Module, 'm2')\n",
       {},
       "abc 0 Test_Save 1 [5]\nabc 0 Test_Saved 1 [m1]\nabc 0 Test_Save 1 [5]\n"
       "abc 0 Test_Saved 1 [M1]\nabc 0 Test_Saved 1 [m2]\n",
       {"-1", "5", "-1"},
       nullptr},
      {"variables set by actions reach the program and the reverse",
       "n = '6 7'; call RXrun ScriptV, 'n'; say n\n",
       {},
       "abc 0 Test_Script 1 [6 7]\n",
       {"7"},
       nullptr},
      {"a terminal read under the monitor is an error",
       "pull x\nsay 'read'\n",
       {},
       "",
       {},
       "VSN4007"},
      {"SAY lines in pieces of at most 55 characters",
       "say copies('x', 120); say copies('a', 40) copies('b', 19); say copies('c', 55)\n",
       {},
       "",
       {std::string(55, 'x'), std::string(55, 'x'), std::string(40, 'a'), std::string(19, 'b'),
        std::string(55, 'c')},
       nullptr},
      {"the initialisation exit's variables",
       "say RXRUN_HUP RXRUN_SYSERR RXRUN_ENV Action1 Noop application_name\n"
       "say voice_line telephone_number startup_file greeting\n",
       {{"greeting", "hello"}},
       "",
       {"14 15 MONITOR 0 6 abc", "-1 None LINE1.SU hello"},
       nullptr},
  };
}

TEST(RXrun, CallsActionsFromTheProgram) {
  for (const Case& c : rxrun_cases()) {
    SCOPED_TRACE(c.name);
    Session s(c.program, c.startup);
    vstest::Child x = s.start();
    EXPECT_EQ(x.wait().code, 0) << x.output();
    const std::string ring = s.monitor().ring();
    EXPECT_EQ(Session::calls(), c.calls) << ring;
    if (c.message == nullptr) {
      EXPECT_EQ(rxfix::said(ring), c.said) << ring;
    } else {  // the call fails in the program
      EXPECT_NE(ring.find(c.message), std::string::npos) << ring;
      EXPECT_NE(ring.find("Error "), std::string::npos) << ring;
    }
    EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
    if (c.steps >= 0) {
      const std::string trace = vstest::read_file("LINE1.out");
      EXPECT_EQ(count_lines(trace, 'S'), static_cast<std::size_t>(c.steps)) << trace;
      EXPECT_EQ(count_lines(trace, 'E'), static_cast<std::size_t>(c.steps)) << trace;
    }
  }
}

constexpr char kCalls[] = "say RXrun(Action1, 1) RXrun(ScriptV, 'n') n\n";

TEST(Program, TheTokenisedProgramRunsAsTheSource) {
  for (int32_t mode : {0, 3}) {
    Session s("", {});
    ASSERT_TRUE(rxtok::write("abc.tbt", std::string("n = '2 5'\n") + kCalls, mode));
    vstest::Child x = s.start();
    EXPECT_EQ(x.wait().code, 0) << x.output();
    EXPECT_EQ(rxfix::said(s.monitor().ring()), std::vector<std::string>{"1 2 5"})
        << s.monitor().ring();
  }
}

TEST(Program, NestedProgramsHaveTheirOwnRecords) {
  vstest::write_file("sub.trx", "call RXrun Action1, 's'\n");
  vstest::write_file("other.rex",
                     "signal on syntax\ncall RXrun Action1, 'o'\nreturn\n"
                     "syntax: say 'refused'\n");
  Session s(
      "call RXrun Action1, 'a'\ncall 'sub.trx'\ncall 'other.rex'\ncall 'sub.trx'\n"
      "call RXrun Action1, 'b'\n");
  vstest::Child x = s.start();
  EXPECT_EQ(x.wait().code, 0) << x.output();
  const std::string ring = s.monitor().ring();
  EXPECT_EQ(Session::calls(),
            "abc 0 Test_Script 1 [a]\nsub 0 Test_Script 1 [s]\nsub 0 Test_Script 1 [s]\n"
            "abc 0 Test_Script 1 [b]\n")
      << ring;
  EXPECT_NE(ring.find("VSN4021"), std::string::npos) << ring;
  EXPECT_EQ(rxfix::said(ring), std::vector<std::string>{"refused"}) << ring;
  EXPECT_NE(ring.find("VSN4009"), std::string::npos) << ring;
}

TEST(Program, AStopOrABreakEndsItWithSavedStepMinus1) {
  for (const bool brk : {false, true}) {
    SCOPED_TRACE(brk ? "SIGINT" : "stop request");
    Session s("do forever; call RXrun Noop; end\n");
    vstest::Child x = s.start();
    ASSERT_TRUE(rxfix::eventually([&] { return s.monitor().status() == SESSBLK_RUNNING; }))
        << s.monitor().ring();
    if (brk)
      x.kill(SIGINT);
    else
      sessblk_post16(s.monitor().block(), SESSBLK_STOP_REQUEST, 1);
    EXPECT_EQ(x.wait().code, brk ? 16 : 0);
    const std::string ring = s.monitor().ring();
    EXPECT_EQ(ring.find("VSN4025") != std::string::npos, !brk) << ring;  // no message on a break
    EXPECT_EQ(s.monitor().saved_step(), -1);
    EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
  }
}

TEST(Startup, FailuresEndWithTheirMessage) {
  const struct {
    const char* name;
    std::string initial;
    const char* global;  // VSGBL.CFG
    const char* message;
  } cases[] = {
      {"initial_appl of six characters", "abcdef", nullptr, "VSN3022"},
      {"no program", "xyz", nullptr, "VSN4004"},
      {"no zoz_name", "abc", "screen_lang \"E\"\n", "VSN4002"},
      {"no system action table of the language", "abc", "zoz_name \"RXT\"\nscreen_lang \"F\"\n",
       "VSN4017"},
      {"a damaged tokenised program", "abc", nullptr, "VSN4023"},
      {"no startup file", "abc", nullptr, "VSN4010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s("say 'ran'\n", {}, "LINE1", c.initial);
    if (c.global != nullptr) vstest::write_file("VSGBL.CFG", c.global);
    if (std::string(c.message) == "VSN4023") {
      rxtok::Record bad;
      bad.type = 3;
      bad.length = 600;
      const auto bytes = rxtok::file({bad});
      vstest::write_file("abc.tbt", std::string(bytes.begin(), bytes.end()));
    }
    if (std::string(c.message) == "VSN4010") std::filesystem::remove("LINE1.SU");
    vstest::Child x = s.start();
    EXPECT_EQ(x.wait().code, 0) << x.output();
    const std::string ring = s.monitor().ring();
    EXPECT_NE(ring.find(c.message), std::string::npos) << ring;
    EXPECT_TRUE(rxfix::said(ring).empty()) << ring;
    EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
  }
}

TEST(Startup, TheScreenLanguageNamesTheActionTables) {
  Session s("say RXrun(Action1, 3)\n");
  vstest::write_file("VSGBL.CFG", "zoz_name \"RXT\"\nscreen_lang \"en\"\n");
  vstest::Child x = s.start();
  EXPECT_EQ(x.wait().code, 0) << x.output();
  EXPECT_EQ(rxfix::said(s.monitor().ring()), std::vector<std::string>{"3"}) << s.monitor().ring();
}

TEST(StandAlone, LogFileSuffixAndTraceFromTheCommandLine) {
  Session s(
      "say RXRUN_ENV RXrun(Action1, 4)\nsignal on syntax\ncall RXrun 'abc'\nsyntax: return\n");
  std::filesystem::remove("run.log");
  std::filesystem::remove("SESS01.out");
  vstest::Child x(
      {vstest::bin("rx-run"), "LINE1.SU", "x", "y", "SESS01", "0", "1", "-l", "run.log"},
      vstest::Options().env({"VS_MSG_PREFIX=Y"}));
  EXPECT_EQ(x.wait().code, 0) << x.output();
  EXPECT_NE(x.output().find("COMMAND 4"), std::string::npos) << x.output();
  const std::string log = vstest::read_file("run.log");
  EXPECT_NE(log.find("VSN4019"), std::string::npos) << log;
  EXPECT_EQ(log.find("VSN4009"), std::string::npos) << log;  // monitor mode only
  EXPECT_EQ(count_lines(vstest::read_file("SESS01.out"), 'S'), 1u);

  std::filesystem::remove("LINE1.SU");
  vstest::Child gone({vstest::bin("rx-run"), "LINE1.SU", "-l", "run.log"},
                     vstest::Options().env({"VS_MSG_PREFIX=Y"}));
  EXPECT_EQ(gone.wait().code, 1);
  EXPECT_NE(vstest::read_file("run.log").find("VSN4010"), std::string::npos);
}

}  // namespace rxrun_test
}  // namespace
