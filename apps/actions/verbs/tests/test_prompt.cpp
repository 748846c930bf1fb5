// Play_Module through the real telephony client API against the scripted
// Telephony Server: the requests a composition makes, the result of every
// play answer, the repeat state, a full play list, the language processor
// stand-in and modules that cannot be read; and a module read from a VLM
// database of a DBIFC store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "fakets.h"
#include "online.h"
#include "phapi.h"
#include "stfix.h"
#include "tsreq.h"
#include "verbs.h"
#include "vlmfix.h"

namespace {
namespace prompt_test {

using actrun::Arg;
using actrun::run;
using tsreq::Step;

class Prompts : public online::OnLine {};

using vlmfix::condition;
using vlmfix::text;
using vlmfix::voice;

TEST_F(Prompts, TheCompositionMakesOneRequestPerRunOfAKind) {
  using namespace tsreq;
  struct Case {
    const char* name;
    std::string elements;
    std::vector<Step> answers;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"voice voice text: one voice play of two, one text play",
       voice("GREETING") + voice("INTRO") + text("NOTE"),
       {check(), check(), check(), play(), attach(kTTS), play(), detach(kTTS)},
       "4/9 GREETING | 4/9 INTRO | 4/9 NOTE | 4/5 GREETING INTRO | 1/1 | 4/5 NOTE | 1/2"},
      {"voice string voice",
       voice("ONE") + vlmfix::string("hello there") + voice("TWO"),
       {check(), check(), play(), attach(kTTS), say(), detach(kTTS), play()},
       "4/9 ONE | 4/9 TWO | 4/5 ONE | 1/1 | 8/1 'hello there' | 1/2 | 4/5 TWO"},
      {"a false condition leaves out the next element only",
       condition(1, "1", "2") + voice("SKIPPED") + voice("KEPT") + condition(7, "ab", "AB") +
           voice("ALSO"),
       {check(), check(), play()},
       "4/9 KEPT | 4/9 ALSO | 4/5 KEPT ALSO"},
      {"a numeric condition of a text is false",
       condition(5, "x", "1") + voice("SKIPPED") + voice("LAST"),
       {check(), play()},
       "4/9 LAST | 4/5 LAST"},
      {"the number 42 through the language processor",
       voice("HELLO") + vlmfix::number("42"),
       {check(), check(), check(), play()},
       "4/9 HELLO | 4/9 DIGIT4 | 4/9 DIGIT2 | 4/5 HELLO DIGIT4 DIGIT2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module(c.elements);
    script(c.answers);
    EXPECT_EQ(prompt(), 0);
    EXPECT_EQ(told(), c.told);
  }
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3044"), std::string::npos) << log;
}

TEST_F(Prompts, EveryPlayAnswerHasItsResult) {
  using namespace tsreq;
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<Step> answers;
    int16_t result;
    std::optional<std::string> last_voice_resp = std::nullopt;
    std::optional<std::string> resp_term_char = std::nullopt;
    const char* message = nullptr;
  };
  const std::vector<Case> cases = {
      {"played", {}, {play(2)}, 0},
      {"a tone ends it", {}, {play(3)}, 1},
      {"a tone in a prompt tones do not end", {{'C', "Y"}}, {play(3)}, 1},
      {"tones do not end it, none came", {{'C', "y"}}, {play(2), count(0)}, 0},
      {"the caller hung up", {}, {play(4)}, 14},
      {"code 20", {}, {play(13)}, 3},
      {"code 26", {}, {play(19)}, 9},
      {"a termination word",
       {{'C', "N"}, {'C', "3"}},
       {attach(kVR), play(14, 'g'), detach(kVR)},
       4,
       "g",
       "g"},
      {"another reply",
       {{'C', "N"}, {'C', "-1"}},
       {attach(kVR), play(14, 'x'), detach(kVR)},
       2,
       "x",
       ""},
      {"the reply T",
       {{'C', "N"}, {'C', "2"}},
       {attach(kVR), play(14, 'T'), detach(kVR)},
       2,
       "T",
       "T"},
      {"busy while listening",
       {{'C', "N"}, {'C', "2"}},
       {attach(kVR), play_refused(34), detach(kVR)},
       5},
      {"busy", {}, {play_refused(34)}, 6, std::nullopt, std::nullopt, "VSN0614"},
      {"another failure", {}, {play_refused(37)}, 15, std::nullopt, std::nullopt, "VSN0634"},
  };
  // The segment's place is remembered after the first look-up.
  module(voice("GREETING"));
  script({check(), play()});
  ASSERT_EQ(prompt(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vmsvdvar("last_voice_resp", 'G');
    vmsvdvar("resp_term_char", 'G');
    script(c.answers);
    EXPECT_EQ(prompt(c.args), c.result);
    EXPECT_EQ(var("last_voice_resp"), c.last_voice_resp);
    EXPECT_EQ(var("resp_term_char"), c.resp_term_char);
    const std::string log = stfix::logged();
    if (c.message != nullptr) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
  EXPECT_EQ(ts_->requests(), from_ + cases.back().answers.size());
}

TEST_F(Prompts, ATextStringAnswersLikeAPlay) {
  using namespace tsreq;
  module(vlmfix::string("hello"));
  const std::vector<std::pair<Step, int16_t>> cases = {
      {say(53), 0}, {say(52), 1}, {say(54), 14}, {say_refused(11), 15}};
  for (const auto& [answer, result] : cases) {
    script({attach(kTTS), answer, detach(kTTS)});
    EXPECT_EQ(prompt(), result);
  }
}

TEST_F(Prompts, ATimedOutInputCountsARepetition) {
  using namespace tsreq;
  stfix::Store store;
  store.table("REP", std::vector<stfix::Step>{{10, "/01", {}, {}}, {20, "/01", {}, {}}});
  ASSERT_EQ(vmsfopen(&vcb->state_session, stfix::kNode), 0);
  ASSERT_EQ(vmsmload("REP"), 0);
  module(voice("ASK"), 2, 7);
  script({check(), play()});
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(var("last_repeat"), "0");
  EXPECT_EQ(var("timeout_value"), "7");
  EXPECT_EQ(var("timeout_flag"), "0");
  script({tones(0, "")});
  EXPECT_EQ(run(Get_a_Tone, {}), 12);
  EXPECT_EQ(var("timeout_flag"), "1");
  // The same step again: the last repetition.
  script({play()});
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(var("last_repeat"), "1");
  script({tones(0, "")});
  EXPECT_EQ(run(Get_a_Tone, {}), 13);
  // After the next call the prompt starts afresh.
  vcb->debug = 1;
  EXPECT_EQ(run(Wait_for_Call, {}), 0);
  vcb->debug = 0;
  script({play()});
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(var("last_repeat"), "0");
  EXPECT_EQ(var("timeout_flag"), "0");
  vmsmdelt();
}

TEST_F(Prompts, ThePlayListHoldsTheFirst128Pieces) {
  using namespace tsreq;
  std::string elements;
  std::vector<Step> answers;
  std::string played = "4/5";
  for (int i = 0; i < 130; ++i) {
    const std::string name = "S" + std::to_string(i);
    elements += voice(name);
    if (i < 128) {
      answers.push_back(check());
      played += " " + name;
    }
  }
  answers.push_back(play());
  module(elements);
  script(answers);
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(verbs_test_play_list_size(), 129);
  const std::string all = told();
  EXPECT_EQ(all.substr(all.rfind(" | ") + 3), played);
  const std::string log = stfix::logged();
  EXPECT_EQ(log.find("VSN3046"), log.rfind("VSN3046")) << log;
  EXPECT_NE(log.find("S128 "), std::string::npos) << log;
}

TEST_F(Prompts, FaultsOfTheModuleDropPiecesOrEndTheAction) {
  using namespace tsreq;
  // The language processor answers 12: nothing for that piece.
  setenv("VSLNGUS_RC", "12", 1);
  module(vlmfix::number("42") + voice("AFTER"));
  script({check(), play()});
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(told(), "4/9 AFTER | 4/5 AFTER");
  std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN3012"), std::string::npos) << log;
  EXPECT_NE(log.find("42"), std::string::npos) << log;
  unsetenv("VSLNGUS_RC");

  // Missing values, a segment nowhere, unknown codes, bad names.
  module(vlmfix::number("nosuch", 'V') + voice("GONE") + vlmfix::piece(40, "x") +
         voice("SIXTEENCHARSLONG") + voice("HERE"));
  script({check(1), check(), play()});
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(told(), "4/9 GONE | 4/9 HERE | 4/5 HERE");
  log = stfix::logged();
  for (const char* m : {"VSN3042", "VSN3137", "VSN3041", "VSN3291"})
    EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
  EXPECT_NE(log.find("VLM(PROMPT) Seg(GONE)"), std::string::npos) << log;

  // A module that cannot be read plays nothing.
  vcb->vlm_override = nullptr;
  script({});
  EXPECT_EQ(prompt(), 0);
  EXPECT_EQ(told(), "");
  EXPECT_NE(stfix::logged().find("VSN3040"), std::string::npos);
}

TEST_F(Prompts, ArgumentFaultsGiveFifteen) {
  script({});
  struct Case {
    std::vector<Arg> args;
    const char* message;
  };
  for (const Case& c :
       {Case{{}, "VSN3037"}, Case{{{'V', "nosuch"}}, "VSN3039"}, Case{{{'C', ""}}, "VSN3938"},
        Case{{{'C', std::string(16, 'm')}}, "VSN3938"},
        Case{{{'C', "PROMPT"}, {'C', "N"}, {'C', "-2"}}, "VSN3139"}}) {
    EXPECT_EQ(run(Play_Module, c.args), 15);
    const std::string log = stfix::logged();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
  EXPECT_EQ(told(), "");
}

TEST_F(Prompts, AModuleIsReadFromItsVoiceLogicDatabase) {
  using namespace tsreq;
  stfix::Store store;
  vlmfix::write(store.session(), "SYSTM_US.VLM", "WELCOME", 3, 4,
                vlmfix::record(voice("GREETING") + vlmfix::number("7")));
  create_put_var("sys_logic_srvr", stfix::kNode, 4);
  script({check(), check(), play()});
  EXPECT_EQ(run(Play_Module, {{'C', "WELCOME"}}), 0);
  EXPECT_EQ(told(), "4/9 GREETING | 4/9 DIGIT7 | 4/5 GREETING DIGIT7");
  EXPECT_EQ(var("timeout_value"), "4");
  EXPECT_EQ(appl_->rec().logic_repeat, 3);
}

}  // namespace prompt_test
}  // namespace
