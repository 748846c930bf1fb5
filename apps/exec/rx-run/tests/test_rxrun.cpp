// The REXX executor as a real process under a session block: RXrun and the
// exits seen through the test action module's log, the session's ring and
// the application trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxfix.h"

namespace {

using rxfix::Session;

[[maybe_unused]] std::size_t count_lines(const std::string& text, char first) {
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
       nullptr},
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
      EXPECT_NE(ring.find("Error 40 running"), std::string::npos) << ring;
    }
    EXPECT_EQ(s.monitor().status(), SESSBLK_STOPPED);
  }
}

}  // namespace
