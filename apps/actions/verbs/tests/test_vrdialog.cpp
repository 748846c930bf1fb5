// The spoken prompting dialogs run by a scripted caller: VR_Get_String and
// VR_Get_Yes_No through the real telephony client API and Play_Module with
// the system's "$$vr_" modules of a voice logic database; the prompts the
// caller hears and when it is listened to, the results and variables, the
// give-up through the prompt's repeat state, the arguments and the attach.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "msgids.h"
#include "vrtest.h"

namespace {
namespace vrdialog_test {

using fakevr::Say;
using fakevr::silence;
using fakevr::unsure;
using fakevr::word;
using online::Arg;
using online::run;

std::vector<Say> words(const std::string& said) {
  std::vector<Say> out;
  for (const char c : said) out.push_back(word(std::string(1, c)));
  return out;
}
std::vector<Say> operator+(std::vector<Say> a, const std::vector<Say>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Dialogs : public vrtest::Line {
 protected:
  void SetUp() override {
    vrtest::Line::SetUp();
    vr_set_clock(nullptr);  // the dialogs' own clock: each answer comes at once
    store_.emplace();
    const auto digit = vlmfix::piece(13, "$$vr_digit", 'V');
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"$$vr_play_seg", vlmfix::piece(13, "$$vr_segment", 'V')},
        {"$$vr_say_digit", digit},
        {"$$vr_did_say", vlmfix::voice("did_say") + digit},
        {"$$vr_is_next", vlmfix::voice("is_next") + digit},
        {"$$vr_is_it", vlmfix::voice("is_it") + digit},
        {"$$vr_is_first", vlmfix::voice("is_first") + digit},
        {"$$vr_play_dcf11", vlmfix::voice("dcf11") + digit},
        {"$$vr_play_dcf12", vlmfix::voice("dcf12") + digit},
        {"$$vr_play_dcf21", vlmfix::voice("dcf21") + digit},
        {"$$vr_play_dcf22", vlmfix::voice("dcf22") + digit},
    };
    for (const auto& [name, elements] : modules)
      vlmfix::write(store_->session(), "SYSTM_US.VLM", name, 2, 6, vlmfix::record(elements));
    create_put_var("sys_logic_srvr", stfix::kNode, 4);
    APPLREC& a = appl_->rec();
    a.prompt_step = 10;
    a.repeat_count = 1;
    a.logic_repeat = 3;
    a.logic_timeout = 7;
    vmsvpvar("timeout_value", "7");
    vmsvpvar("last_repeat", "0");
  }
  void TearDown() override {
    store_.reset();
    vrtest::Line::TearDown();
  }
  static int16_t get_string(int min, int max) {
    return run(VR_Get_String,
               {{'C', std::to_string(min)}, {'C', std::to_string(max)}, {'C', "3"}, {'C', "2"}});
  }
  static std::optional<std::string> global(const char* name) { return apmfix::value('G', name); }
  std::optional<stfix::Store> store_;
};

TEST_F(Dialogs, StringsCollectedAndConfirmed) {
  const struct {
    const char* name;
    int min, max;
    std::vector<Say> says;
    int16_t rc;
    std::string said, term_char, heard;
  } cases[] = {
      {"fixed length 4", 4, 4, words("1234Y"), 0, "1234", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 2 | [2s beep] 3 | [2s beep] 4 | vr_asc_pair | "
       "vr_repetition | 1 | 2 | 3 | 4 | vr_correct | [3s beep] Y"},
      {"free length, silence after three", 2, 5,
       words("123") + std::vector<Say>{silence()} + words("Y"), 0, "123", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 2 | [2s beep] 3 | [2s beep] (silence) | vr_asc_pair | "
       "dcf12 3 | vr_repetition | 1 | 2 | 3 | vr_correct | [3s beep] Y"},
      {"the stop word, confirmed", 4, 4, words("1TYN"), 3, "1", "T",
       "vr_desc_pair | [3s] 1 | [2s beep] T | vr_buzzer | vr_was_stop | [3s beep] Y | "
       "vr_say_number | [3s beep] N"},
      {"another word ends it", 4, 4, words("1G"), 3, "1", "G",
       "vr_desc_pair | [3s] 1 | [2s beep] G"},
      {"four questions, then read back plain", 4, 4,
       std::vector<Say>{unsure("12"), unsure("23"), unsure("34"), unsure("45")} + words("YYYYY"), 0,
       "1234", "",
       "vr_desc_pair | [3s] 1? | [2s beep] 2? | [2s beep] 3? | [2s beep] 4? | vr_asc_pair | "
       "vr_repetition | is_first 1 | [3s beep] Y | 1 | is_next 2 | [3s beep] Y | 2 | is_next 3 | "
       "[3s beep] Y | 3 | is_next 4 | [3s beep] Y | 4 | vr_repetition | 1 | 2 | 3 | 4 | "
       "vr_correct | [3s beep] Y"},
      {"the alternative confirmed", 2, 2, std::vector<Say>{word("1"), unsure("47")} + words("NYY"),
       0, "17", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 4? | vr_asc_pair | vr_repetition | 1 | is_next 4 | "
       "[3s beep] N | is_it 7 | [3s beep] Y | 7 | vr_correct | [3s beep] Y"},
      {"silence to a question: the wait, the start over", 2, 2,
       std::vector<Say>{word("1"), unsure("47"), silence()} + words("5YY"), 0, "14", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 4? | vr_asc_pair | vr_repetition | 1 | is_next 4 | "
       "[3s beep] (silence) | vr_hello | [3s] 5 | vr_start_over | vr_wait_tone | vr_repetition | "
       "1 | is_next 4 | [3s beep] Y | 4 | vr_correct | [3s beep] Y"},
      {"the stop word to a question: from the beginning", 2, 2,
       std::vector<Say>{word("1"), unsure("47")} + words("TYYY"), 0, "14", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 4? | vr_asc_pair | vr_repetition | 1 | is_next 4 | "
       "[3s beep] T | vr_beginning | [3s beep] Y | vr_repetition | 1 | is_next 4 | [3s beep] Y | "
       "4 | vr_correct | [3s beep] Y"},
      {"too few", 3, 5, words("12") + std::vector<Say>{silence()}, 1, "12", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 2 | [2s beep] (silence) | vr_asc_pair | dcf12 2"},
      {"hang-up at the final question", 2, 2, words("12") + std::vector<Say>{fakevr::hang_up()}, 14,
       "12", "",
       "vr_desc_pair | [3s] 1 | [2s beep] 2 | vr_asc_pair | vr_repetition | 1 | 2 | vr_correct | "
       "[3s beep] (hang-up)"},
      {"hang-up collecting", 2, 5, std::vector<Say>{silence(), silence()}, 14, "", "",
       "vr_desc_pair | [3s] (silence) | vr_hello | [3s] (silence)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakevr::Caller& who = caller(c.says);
    EXPECT_EQ(get_string(c.min, c.max), c.rc);
    EXPECT_EQ(who.transcript(), c.heard);
    EXPECT_EQ(who.unsaid(), 0u);
    EXPECT_EQ(global("last_voice_resp"), c.said);
    EXPECT_EQ(global("resp_term_char"), c.term_char);
    EXPECT_EQ(global("entry_fail_flag"), "0");
    EXPECT_EQ(who.attaches(), 2);  // the query's and the action's
    EXPECT_EQ(who.detaches(), 2);
    EXPECT_EQ(var("$$vr_digit"), std::nullopt);
  }
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Dialogs, GivingUpRepeatsThePromptWhileItMay) {
  // Three buzzes for one word restart the entry with the help cleared;
  // the third restart gives up.
  const std::vector<Say> quiet3 = {fakevr::quiet(), fakevr::quiet(), fakevr::quiet()};
  const std::string buzzes =
      "vr_desc_pair | [3s] (quiet) | vr_buzzer | vr_repeat_digit | [2s beep] (quiet) | vr_buzzer | "
      "vr_repeat_digit | [2s beep] (quiet) | vr_buzzer";
  const struct {
    int32_t repeat_count;
    int16_t rc;
  } repeats[] = {{1, 12}, {3, 13}};
  for (const auto& r : repeats) {
    SCOPED_TRACE(r.repeat_count);
    appl_->rec().repeat_count = r.repeat_count;
    appl_->rec().timeout_flag = 0;
    fakevr::Caller& who = caller(quiet3 + quiet3 + quiet3);
    EXPECT_EQ(get_string(4, 4), r.rc);
    EXPECT_EQ(who.transcript(), buzzes +
                                    " | vr_confusion | vr_hear_buzz | vr_buzzer | vr_pause | "
                                    "vr_repeat | vr_once_again | " +
                                    buzzes +
                                    " | vr_try | vr_this_time | vr_louder | vr_with_pause | "
                                    "vr_once_again | " +
                                    buzzes);
    EXPECT_EQ(global("entry_fail_flag"), "1");
    // The prompt's repeat state as it was, its time-out flag set.
    EXPECT_EQ(appl_->rec().prompt_step, 10);
    EXPECT_EQ(appl_->rec().logic_repeat, 3);
    EXPECT_EQ(appl_->rec().repeat_count, r.repeat_count);
    EXPECT_EQ(appl_->rec().timeout_flag, 1);
    EXPECT_EQ(var("timeout_value"), "7");
  }
  // No to the final question gives up too.
  appl_->rec().repeat_count = 1;
  fakevr::Caller& who = caller(words("12N"));
  EXPECT_EQ(get_string(2, 2), 12);
  EXPECT_EQ(who.plays().back(), "vr_correct");
  EXPECT_EQ(global("entry_fail_flag"), "1");
  EXPECT_EQ(global("last_voice_resp"), "12");
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Dialogs, YesNoQuestion) {
  const struct {
    const char* name;
    bool no_beep;
    Say say;
    int16_t rc;
    std::string answer, timeout_flag, heard;
  } cases[] = {
      {"yes", false, word("Y"), 0, "Y", "0", "[7s beep] Y"},
      {"no, without the beep", true, word("N"), 1, "N", "0", "[7s] N"},
      {"the stop word", false, word("T"), 2, "T", "0", "[7s beep] T"},
      {"another word", false, word("5"), 2, "5", "0", "[7s beep] 5"},
      {"no answer in time", false, silence(), 12, "", "1", "[7s beep] (silence)"},
      {"hang-up", false, fakevr::hang_up(), 14, "", "0", "[7s beep] (hang-up)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_put_var("evr_no_beep", c.no_beep ? "YES" : "no", 4);
    create_put_var("timeout_flag", "0", 4);
    appl_->rec().timeout_flag = 0;
    fakevr::Caller& who = caller({c.say});
    EXPECT_EQ(run(VR_Get_Yes_No, {{'C', "2"}}), c.rc);
    EXPECT_EQ(who.transcript(), c.heard);
    EXPECT_EQ(global("last_voice_resp"), c.answer);
    EXPECT_EQ(global("timeout_flag"), c.timeout_flag);
    EXPECT_EQ(appl_->rec().timeout_flag, c.timeout_flag == "1" ? 1 : 0);
  }
  // Without a logic time-out the answer time is 3 seconds.
  appl_->rec().logic_timeout = 0;
  fakevr::Caller& who = caller({word("Y")});
  EXPECT_EQ(run(VR_Get_Yes_No, {{'C', "2"}}), 0);
  EXPECT_EQ(who.transcript(), "[3s beep] Y");
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Dialogs, ArgumentsAndTheRecogniser) {
  const std::size_t before = ts_->requests();
  const struct {
    ACTION_FN action;
    std::vector<Arg> args;
    int16_t rc;
    const char* messages;
  } faults[] = {
      {VR_Get_String, {{'C', "1"}, {'C', "2"}, {'C', "3"}}, 6, "VSN3272"},
      {VR_Get_String, {{'C', ""}, {'C', "2"}, {'V', "nosuch"}, {'C', "2"}}, 6, "VSN3472 VSN3472"},
      {VR_Get_String, {{'C', "0"}, {'C', "33"}, {'C', "3"}, {'C', "2"}}, 6, "VSN3473 VSN3473"},
      {VR_Get_String, {{'C', "5"}, {'C', "4"}, {'C', "3"}, {'C', "2"}}, 6, "VSN3474"},
      {VR_Get_Yes_No, {}, 4, "VSN3272"},
      {VR_Get_Yes_No, {{'C', "2"}, {'C', "2"}}, 4, "VSN3272"},
      {VR_Get_Yes_No, {{'C', ""}}, 4, "VSN3472"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.messages);
    EXPECT_EQ(run(f.action, f.args), f.rc);
    EXPECT_EQ(msgids::logged(), f.messages);
  }
  EXPECT_EQ(ts_->requests(), before);

  // Vocabularies beyond the recogniser's four: refused after the query,
  // before the action attaches.
  fakevr::Caller& who = caller({});
  EXPECT_EQ(run(VR_Get_Yes_No, {{'C', "5"}}), 4);
  EXPECT_EQ(msgids::logged(), "VSN3475");
  EXPECT_EQ(run(VR_Get_String, {{'C', "1"}, {'C', "2"}, {'C', "5"}, {'C', "0"}}), 6);
  EXPECT_EQ(msgids::logged(), "VSN3475 VSN3475");
  EXPECT_EQ(who.attaches(), 2);  // the two queries'
  EXPECT_EQ(who.transcript(), "");

  // Attached by the application: not detached by the action.
  fakevr::Caller& attached = caller({word("Y")});
  ASSERT_EQ(VAattach(vcb->tel_session, 2, "disc"), 0);
  EXPECT_EQ(run(VR_Get_Yes_No, {{'C', "2"}}), 0);
  EXPECT_EQ(attached.attaches(), 1);
  EXPECT_EQ(attached.detaches(), 0);
  ASSERT_EQ(VAdetach(vcb->tel_session, 2), 0);

  // No recogniser free.
  fakevr::Caller& busy = caller({}, {}, fakevr::Attach::kNoneFree);
  EXPECT_EQ(run(VR_Get_String, {{'C', "1"}, {'C', "2"}, {'C', "3"}, {'C', "2"}}), 5);
  EXPECT_EQ(run(VR_Get_Yes_No, {{'C', "2"}}), 5);
  EXPECT_EQ(busy.transcript(), "");
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Dialogs, PromptPlayerTable) {
  const struct {
    int32_t kind;
    const char* label;
    int32_t index;
    int16_t rc;
    const char* played;
  } cases[] = {
      {0, nullptr, 1, 0, "vr_buzzer"},
      {0, nullptr, 2, 0, ""},
      {0, nullptr, 3, 0, "vr_desc_pair"},
      {0, nullptr, 4, 0, "vr_asc_pair"},
      {0, nullptr, 5, 1001, ""},
      {1, nullptr, 0, 0, "vr_repeat_digit"},
      {1, nullptr, 1, 1001, ""},
      {2, nullptr, -1, 0, ""},
      {2, nullptr, 0, 0, "vr_hello"},
      {2, nullptr, 32, 0, "vr_buzz_means"},
      {2, nullptr, 33, 1001, ""},
      {2, "__DCF1__", 0, 0, "dcf11 1"},
      {2, "__DCF1__", 2, 0, "dcf12 3"},
      {2, "__DCF2__", 0, 0, "dcf21 1"},
      {2, "__DCF2__", 4, 0, "dcf22 5"},
      {2, "a", 0, 0, "a"},
      {2, "7", 1, 0, "did_say 7"},
      {2, "7", 6, 0, "is_first 7"},
      {2, "7", 7, 1001, ""},
      {2, "$$vr_is_it", -2, 0, "is_it 7"},
      {3, nullptr, 0, 1000, ""},
  };
  const auto session = static_cast<uint32_t>(vcb->tel_session);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.index));
    fakevr::Caller& who = caller({});
    EXPECT_EQ(VR_Prompt_Callback(session, c.kind, c.label, c.index), c.rc);
    EXPECT_EQ(who.transcript(), c.played);
  }
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Dialogs, BrokenRecogniserAnswersEndInAnError) {
  using fakets::B;
  using fakets::el;
  // A reply naming two candidates but holding one; a refused recognition.
  const fakets::Answer broken = fakets::reply(
      {fakets::ret(0), el(101, B().u16(1).u16(0).u16(0).u16(0).u16(2).u8('1').u8(0).i16(1)),
       fakevr::info_rep(4, 20, 50)});
  const fakets::Answer refused = fakets::reply({fakets::ret(-6)});
  for (const fakets::Answer& a : {broken, refused}) {
    fakevr::Caller& who = caller({fakevr::answered(a, "(broken)")});
    EXPECT_EQ(get_string(4, 4), 15);
    EXPECT_EQ(who.transcript(), "vr_desc_pair | [3s] (broken)");
    const std::string log = stfix::logged();
    EXPECT_NE(log.find("VSN3471"), std::string::npos) << log;
    EXPECT_NE(log.find("MODULE=304, LIB=1, API=107"), std::string::npos) << log;
    EXPECT_EQ(who.detaches(), 2);
  }
}

}  // namespace vrdialog_test
}  // namespace
