// The segment actions, the tone actions and call control through the real
// telephony client API against the scripted Telephony Server: argument
// faults, where a segment was not found, the answers of each request, the
// recording format, a full voice database, tone collection and its
// time-out rule, call outcomes and hanging up.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "online.h"

namespace {
namespace segtone_test {

using actrun::Arg;
using actrun::run;
using tsreq::Step;

class VerbSegments : public online::OnLine {
 protected:
  static std::vector<Arg> at(std::string key = "HELLO", std::string server = "SYS",
                             std::string file = "VOICE.DB") {
    return {{'C', server}, {'C', file}, {'C', key}};
  }
  static std::vector<Arg> with(std::vector<Arg> a, const Arg& last) {
    a.push_back(last);
    return a;
  }
};

struct Case {
  const char* name;
  ACTION_FN action;
  std::vector<Arg> args;
  std::vector<Step> answers;
  int16_t result;
  std::string told;
  const char* message = nullptr;  // in the log
};

void run_cases(online::OnLine& line, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.script(c.answers);
    EXPECT_EQ(run(c.action, c.args), c.result);
    EXPECT_EQ(line.told(), c.told);
    const std::string log = stfix::logged();
    if (c.message != nullptr) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
}

TEST_F(VerbSegments, ArgumentsAndLocationsGiveTheResultsOfEachAction) {
  using namespace tsreq;
  const std::string k17(17, 'k');
  const std::vector<Case> cases = {
      {"Play_Text: two arguments", Play_Text, {{'C', "SYS"}, {'C', "F"}}, {}, 3, "", "VSN3080"},
      {"Play_Text: a server of 17", Play_Text, at("K", k17), {}, 3, "", "argument 1 "},
      {"Play_Text: no server", Play_Text, at(), {check(3)}, 3, "4/9 HELLO", "VSN3236"},
      {"Play_Text: no file", Play_Text, at(), {check(2)}, 3, "4/9 HELLO", "VSN3237"},
      {"Play_Text: no segment", Play_Text, at(), {check(1)}, 3, "4/9 HELLO", "VSN3238"},
      {"Play_Text: played",
       Play_Text,
       at(),
       {check(), attach(kTTS), play(), detach(kTTS)},
       0,
       "4/9 HELLO | 1/1 | 4/5 HELLO | 1/2"},
      {"Play_Text: busy",
       Play_Text,
       at(),
       {check(), attach(kTTS), play_refused(34), detach(kTTS)},
       2,
       "4/9 HELLO | 1/1 | 4/5 HELLO | 1/2"},
      {"Play_Voice: five arguments",
       Play_Voice,
       with(with(at(), {'C', "1"}), {'C', "1"}),
       {},
       15,
       "",
       "VSN3081"},
      {"Play_Voice: a vocabulary below -1",
       Play_Voice,
       with(at(), {'C', "-2"}),
       {},
       15,
       "",
       "VSN3140"},
      {"Play_Voice: a key of 16", Play_Voice, at(std::string(16, 'k')), {}, 15, "", "argument 3 "},
      {"Play_Voice: no server", Play_Voice, at(), {check(3)}, 2, "4/9 HELLO", "VSN3236"},
      {"Play_Voice: no segment", Play_Voice, at(), {check(1)}, 2, "4/9 HELLO", "VSN3238"},
      {"Play_Voice: played", Play_Voice, at(), {check(), play()}, 0, "4/9 HELLO | 4/5 HELLO"},
      {"Play_Voice: code 20", Play_Voice, at(), {check(), play(13)}, 4, "4/9 HELLO | 4/5 HELLO"},
      {"Play_Voice: a termination word",
       Play_Voice,
       with(at(), {'C', "1"}),
       {check(), attach(kVR), play(14, 'G'), detach(kVR)},
       6,
       "4/9 HELLO | 1/1 | 4/5 HELLO | 1/2"},
      {"Play_Voice: busy while listening",
       Play_Voice,
       with(at(), {'C', "-1"}),
       {check(), attach(kVR), play_refused(34), detach(kVR)},
       5,
       "4/9 HELLO | 1/1 | 4/5 HELLO | 1/2"},
      {"Delete_Voice: two arguments", Delete_Voice, {{'C', "SYS"}}, {}, 15, "", "VSN3083"},
      {"Delete_Voice: no file", Delete_Voice, at(), {check(2)}, 1, "4/9 HELLO", "VSN3237"},
      {"Delete_Voice: nothing to delete", Delete_Voice, at(), {check(1)}, 0, "4/9 HELLO"},
      {"Delete_Voice: deleted",
       Delete_Voice,
       at(),
       {check(), deleted()},
       0,
       "4/9 HELLO | 4/7 HELLO"},
      {"Play_Text_String: no argument", Play_Text_String, {}, {}, 15, "", "VSN3087"},
      {"Play_Text_String: no value", Play_Text_String, {{'V', "nosuch"}}, {}, 0, ""},
      {"Play_Text_String: said",
       Play_Text_String,
       {{'C', "good bye"}},
       {attach(kTTS), say(), detach(kTTS)},
       0,
       "1/1 | 8/1 'good bye' | 1/2"},
  };
  run_cases(*this, cases);
}

TEST_F(VerbSegments, AReplyOtherThanATerminationWordGivesThree) {
  using namespace tsreq;
  for (const char reply : {'t', 'x'}) {
    vmsvdvar("resp_term_char", 'G');
    script({check(), attach(kVR), play(14, reply), detach(kVR)});
    EXPECT_EQ(run(Play_Voice, with(at(), {'C', "2"})), 3);
    EXPECT_EQ(var("last_voice_resp"), std::string(1, reply));
    EXPECT_EQ(var("resp_term_char"), reply == 't' ? "t" : "");
  }
}

class Recording : public VerbSegments {
 protected:
  void SetUp() override {
    VerbSegments::SetUp();
    CreateDA(store_.session(), "VOICE.DB", 19, 4096, 0);
    CreateDA(store_.session(), "USERS.DB", 8, 64, 0);
    vmsvcvar("recording_time", 'G');
  }
  static std::vector<Arg> here(const std::string& seconds, const std::string& file = "VOICE.DB") {
    return with(at("NEWSEG", stfix::kNode, file), {'C', seconds});
  }
  stfix::Store store_;
};

TEST_F(Recording, ArgumentsExistingSegmentsAndOtherFiles) {
  using namespace tsreq;
  const std::vector<Case> cases = {
      {"three arguments", Record_Voice, at(), {}, 15, "", "VSN3082"},
      {"30s", Record_Voice, here("30s"), {}, 15, "", "argument 4 "},
      {"not a voice database", Record_Voice, here("5", "USERS.DB"), {}, 3, "", "VSN3145"},
      {"a file that is not there", Record_Voice, here("5", "NONE.DB"), {}, 3, "", "VSN0207"},
      {"an existing key records nothing", Record_Voice, here("5"), {check()}, 2, "4/9 NEWSEG"},
      {"recorded",
       Record_Voice,
       here("5"),
       {check(1), record(3, 34)},
       0,
       "4/9 NEWSEG | 4/6 NEWSEG@1"},
      {"an empty longest time",
       Record_Voice,
       here(""),
       {check(1), record(5, 0)},
       1,
       "4/9 NEWSEG | 4/6 NEWSEG@1"},
      {"the caller hung up",
       Record_Voice,
       here("9"),
       {check(1), record(4, 12)},
       14,
       "4/9 NEWSEG | 4/6 NEWSEG@1"},
  };
  run_cases(*this, {cases.begin(), cases.begin() + 5});
  script(cases[5].answers);
  EXPECT_EQ(run(Record_Voice, cases[5].args), 0);
  EXPECT_EQ(told(), cases[5].told);
  EXPECT_EQ(var("recording_time"), "3");
  run_cases(*this, {cases.begin() + 6, cases.end()});
  EXPECT_EQ(var("recording_time"), "1");
}

TEST_F(Recording, TheFormatComesFromRecordingFormat) {
  using namespace tsreq;
  struct Format {
    std::optional<std::string> value;
    int code;
    bool message;
  };
  const std::vector<Format> formats = {
      {"24", 11, false},       {"32", 12, false},  {"48mu", 15, false}, {"48A", 13, false},
      {"64Mu", 16, false},     {"64a", 14, false}, {"48", 17, false},   {"64", 18, false},
      {"conf", 1, false},      {"", 1, false},     {"xyz", 1, true},    {"configuredx", 1, true},
      {std::nullopt, 1, false}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.value.value_or("(none)"));
    vmsvdvar("recording_format", 'G');
    if (f.value) create_put_var("recording_format", f.value->c_str(), 4);
    script({check(1), record(3, 10)});
    EXPECT_EQ(run(Record_Voice, here("5")), 0);
    EXPECT_EQ(told(), "4/9 NEWSEG | 4/6 NEWSEG@" + std::to_string(f.code));
    EXPECT_EQ(stfix::logged().find("VSN3018") != std::string::npos, f.message);
  }
}

TEST_F(Recording, AFullDatabasePlaysNoSpaceThenFails) {
  using namespace tsreq;
  module(vlmfix::voice("NOSPACE"));
  script({check(1), record(15), check(), play()});
  EXPECT_EQ(run(Record_Voice, here("5")), 15);
  EXPECT_EQ(told(), "4/9 NEWSEG | 4/6 NEWSEG@1 | 4/9 NOSPACE | 4/5 NOSPACE");
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("VSN0620"), std::string::npos) << log;
}

// ---- Tones ------------------------------------------------------------------

class VerbTones : public online::OnLine {
 protected:
  void SetUp() override {
    OnLine::SetUp();
    for (const char* v :
         {"last_dtmf_data", "dtmf_term_char", "dtmf_escape_char", "last_dtmf_tone", "tone_type"})
      vmsvcvar(v, 'G');
    appl_->rec().logic_repeat = 3;
    appl_->rec().repeat_count = 1;
  }
};

TEST_F(VerbTones, GetToneStringCollectsByItsArguments) {
  using namespace tsreq;
  struct Row {
    const char* name;
    std::vector<Arg> args;
    std::vector<Step> answers;
    int16_t result;
    std::string told, data, term, escape;
  };
  const std::vector<Row> rows = {
      {"no arguments", {}, {tones(2, "123#")}, 0, "6/7 max=30 tenths=100 stop='#'", "123", "#", ""},
      {"4 and 4",
       {{'C', "4"}, {'C', "4"}},
       {tones(1, "1234")},
       0,
       "6/7 max=4 tenths=100 stop=''",
       "1234",
       "",
       ""},
      {"an escape",
       {{'C', "1"}, {'C', "8"}, {'C', "#"}, {'C', "*"}},
       {tones(2, "12*")},
       3,
       "6/7 max=30 tenths=100 stop='#*'",
       "12",
       "",
       "*"},
      {"fewer than the minimum",
       {{'C', "3"}},
       {tones(2, "1#")},
       1,
       "6/7 max=30 tenths=100 stop='#'",
       "1",
       "#",
       ""},
      {"more than the maximum",
       {{'C', "1"}, {'C', "3"}},
       {tones(2, "12345#")},
       2,
       "6/7 max=30 tenths=100 stop='#'",
       "12345",
       "#",
       ""},
      {"a minimum of 0", {{'C', "0"}}, {}, 15, "", "", "", ""},
      {"a minimum above the maximum", {{'C', "5"}, {'C', "3"}}, {}, 15, "", "", "", ""},
      {"the caller hung up",
       {},
       {tones(0x10, "1")},
       14,
       "6/7 max=30 tenths=100 stop='#'",
       "1",
       "",
       ""},
      {"a refused request",
       {},
       {tones_refused(-5)},
       15,
       "6/7 max=30 tenths=100 stop='#'",
       "",
       "",
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    script(r.answers);
    EXPECT_EQ(run(Get_Tone_String, r.args), r.result);
    EXPECT_EQ(told(), r.told);
    EXPECT_EQ(var("last_dtmf_data"), r.data);
    EXPECT_EQ(var("dtmf_term_char"), r.term);
    EXPECT_EQ(var("dtmf_escape_char"), r.escape);
    if (!r.answers.empty() && r.result != 15) {
      EXPECT_EQ(var("tone_type"), "T");
    }
  }
  EXPECT_NE(stfix::logged().find("VSN3076"), std::string::npos);
}

TEST_F(VerbTones, TimeOutsCountAgainstThePromptsRepetitions) {
  using namespace tsreq;
  vmsvcvar("timeout_flag", 'G');
  appl_->rec().logic_timeout = 4;
  script({tones(0, "12")});
  EXPECT_EQ(run(Get_Tone_String, {}), 12);
  EXPECT_EQ(told(), "6/7 max=30 tenths=40 stop='#'");
  EXPECT_EQ(var("last_dtmf_data"), "12");
  EXPECT_EQ(var("timeout_flag"), "1");
  EXPECT_EQ(appl_->rec().timeout_flag, 1);
  appl_->rec().repeat_count = 3;
  script({tones(0, "")});
  EXPECT_EQ(run(Get_a_Tone, {}), 13);
  EXPECT_EQ(told(), "6/7 max=1 tenths=40 stop=''");
}

TEST_F(VerbTones, GetAToneGivesTheKeysPosition) {
  using namespace tsreq;
  for (const auto& [key, result] :
       std::vector<std::pair<std::string, int16_t>>{{"0", 0}, {"7", 7}, {"*", 10}, {"#", 11}}) {
    script({tones(1, key)});
    EXPECT_EQ(run(Get_a_Tone, {}), result);
    EXPECT_EQ(var("last_dtmf_tone"), key);
    EXPECT_EQ(var("tone_type"), "T");
  }
  script({tones(0x10, "")});
  EXPECT_EQ(run(Get_a_Tone, {}), 14);
}

TEST_F(VerbTones, PutAndClearTones) {
  using namespace tsreq;
  const std::vector<Case> cases = {
      {"no argument", Put_Tone_String, {}, {}, 15, "", "VSN3008"},
      {"an empty value", Put_Tone_String, {{'C', ""}}, {}, 15, "", "VSN3009"},
      {"sent", Put_Tone_String, {{'C', "12*"}}, {put_tones()}, 0, "6/6 'd12*'"},
      {"cleared", Clear_Tones, {}, {clear_tones()}, 0, "6/5"},
      {"a refused clear", Clear_Tones, {}, {answer(kVP, 5, {ret(-6)})}, 15, "6/5"},
  };
  run_cases(*this, cases);
}

// ---- Calls --------------------------------------------------------------------

TEST_F(VerbTones, PlaceACallGivesTheOutcomes) {
  using namespace tsreq;
  struct Row {
    Step answer;
    int16_t result;
  };
  const std::vector<Row> rows = {{call(4), 1}, {call(5), 2}, {call(6), 3},
                                 {call(3), 4}, {call(2), 5}, {answer(kNIF, 4, {ret(44)}), 6},
                                 {call(8), 8}};
  for (const Row& r : rows) {
    script({r.answer});
    EXPECT_EQ(run(Place_a_Call, {{'C', "5550199"}}), r.result);
    EXPECT_NE(vcb->call_direction, VCB_CALL_OUT);
  }
  create_put_var("cs_record", "Y", 4);
  script({call(1)});
  EXPECT_EQ(run(Place_a_Call, {{'C', "5550199"}}), 0);
  EXPECT_EQ(told(), "5/4 'd5550199'");
  EXPECT_EQ(vcb->call_direction, VCB_CALL_OUT);
  EXPECT_EQ(var("cs_calltype"), "O");
  EXPECT_EQ(var("cs_number"), "5550199");
  EXPECT_EQ(var("ext_num_of_lines"), "1");
  EXPECT_EQ(var("ext_canhear_a"), "1");
  EXPECT_EQ(var("ext_line2_ts"), "0");
  EXPECT_EQ(appl_->rec().prompt_step, -1);

  // Hanging up with the hook state: the statistics close as the
  // application's, the extension variables go back.
  script({state(), state()});
  EXPECT_EQ(run(Hang_up_Phone, {{'C', "y"}}), 0);
  EXPECT_EQ(told(), "5/8 | 5/8");
  EXPECT_EQ(var("cs_termtype"), "A");
  EXPECT_NE(var("cs_duration"), "");
  EXPECT_EQ(var("ext_num_of_lines"), "0");
  EXPECT_EQ(var("ext_canhear_a"), "0");
  EXPECT_EQ(vcb->call_direction, VCB_CALL_NONE);
  script({state(-6)});
  EXPECT_EQ(run(Hang_up_Phone, {}), 15);
}

TEST_F(VerbTones, PlaceACallFaultsAndASoftStopDialNothing) {
  const std::vector<Case> cases = {
      {"no argument", Place_a_Call, {}, {}, 15, "", "VSN3006"},
      {"an empty number", Place_a_Call, {{'C', ""}}, {}, 15, "", "VSN3007"},
  };
  run_cases(*this, cases);
  appl_soft_stop = 1;
  script({});
  EXPECT_EQ(run(Place_a_Call, {{'C', "5550199"}}), 7);
  EXPECT_EQ(told(), "");
  appl_soft_stop = 0;
}

}  // namespace segtone_test
}  // namespace
