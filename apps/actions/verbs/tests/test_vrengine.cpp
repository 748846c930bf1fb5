// The VR dialog engine on a line of the scripted Telephony Server whose
// recogniser answers as a scripted caller: the judgement of a recognition,
// the problem counters on the engine's clock, a question and the
// confirmation of an uncertain answer, the collection's time limits, the
// error report and the magic that guards every operation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgids.h"
#include "vrtest.h"

namespace {
namespace vrengine_test {

using fakevr::Say;
using vrtest::asked;

struct ContextFree {
  void operator()(vr_context* c) const { vr_destroy(c); }
};
using Context = std::unique_ptr<vr_context, ContextFree>;

class VerbEngine : public vrtest::Line {
 protected:
  Context context() {
    Context c(vr_create(vcb->tel_session, 50, 20));
    vr_set_callback(c.get(), 7, vrtest::recording_callback);
    c->yes_no_vocab = 2;
    c->digits_vocab = 3;
    for (int i = 0; i < 10; ++i) c->labels[i][0] = static_cast<char>('0' + i);
    std::strcpy(c->yes_word, "Y");
    std::strcpy(c->no_word, "N");
    std::strcpy(c->stop_word, "T");
    std::strcpy(c->nomatch_word, "U");
    c->answer_time = 300;
    return c;
  }
};

Say heard(std::vector<std::pair<char, int16_t>> cands, int16_t threshold = 50,
          int16_t separation = 20) {
  Say s;
  s.cands = std::move(cands);
  s.threshold = threshold;
  s.separation = separation;
  s.shown = "said";
  return s;
}

TEST_F(VerbEngine, RecognitionJudgements) {
  const struct {
    const char* name;
    Say say;
    int32_t mode;
    int16_t judgement;
    uint32_t status;
    std::string best;
  } cases[] = {
      {"clear", heard({{'1', 10}, {'7', 40}}), 0, 3, 100, "1"},
      {"best equal to the threshold", heard({{'1', 50}, {'7', 90}}), 0, 3, 100, "1"},
      {"best above the threshold", heard({{'1', 51}, {'7', 90}}), 0, 4, 102, "1"},
      {"gap equal to the separation", heard({{'1', 10}, {'7', 30}}), 0, 3, 100, "1"},
      {"gap below the separation", heard({{'1', 10}, {'7', 29}}), 0, 4, 101, "1"},
      {"the no-match word scores well", heard({{'U', 1}, {'7', 90}}), 0, 5, 100, "U"},
      {"no match (1)", fakevr::rejected(9, "x"), 0, 5, 102, ""},
      {"no match (8)", fakevr::nomatch(), 0, 5, 102, ""},
      {"spoke too early (5)", fakevr::early(), 0, 7, 103, ""},
      {"too quiet (7)", fakevr::quiet(), 0, 8, 104, ""},
      {"nothing said", fakevr::silence(), 1, 6, 105, ""},
      {"hang-up collecting", fakevr::hang_up(), 0, 6, 105, ""},
      {"hang-up answering", fakevr::hang_up(), 1, 31, 108, ""},
      // Hostile answers: labels outside the context, negative scores out of
      // order, more candidates than a raw reply holds.
      {"labels not the context's", heard({{'#', 10}, {'\x7f', 40}, {'\0', 70}}), 0, 3, 100, "#"},
      {"negative, out of order", heard({{'1', -30000}, {'2', -32768}, {'3', 32767}}), 0, 4, 101,
       "1"},
      {"five candidates", heard({{'1', 1}, {'2', 30}, {'3', 40}, {'4', 50}, {'5', 60}}), 0, 3, 100,
       "1"},
  };
  Context c = context();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    caller({k.say});
    VR_RESULT r{};
    r.choice = 99;
    EXPECT_EQ(vr_recognise(c.get(), 3, k.mode, "U", 300, &r), k.judgement);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.choice, 0u);
    EXPECT_EQ(std::string(r.cand[0].label), k.best);
    EXPECT_LT(std::strlen(r.cand[2].label), 2u);
    EXPECT_EQ(caller_->unsaid(), 0u);
  }
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(VerbEngine, ListeningTimeToneFlagAndFailures) {
  Context c = context();
  caller({fakevr::silence(), fakevr::silence(), fakevr::silence(), fakevr::silence()});
  VR_RESULT r{};
  EXPECT_EQ(vr_recognise(c.get(), 0, 0, "U", 149, &r), 6);
  EXPECT_EQ(vr_recognise(c.get(), 0, 0, "U", 150, &r), 6);
  // The prompt player's beep request arms the tone for one recognition.
  ASSERT_EQ(VR_Prompt_Callback(static_cast<uint32_t>(vcb->tel_session), 0, nullptr, 2), 0);
  EXPECT_EQ(vr_recognise(c.get(), 0, 0, "U", 250, &r), 6);
  EXPECT_EQ(vr_recognise(c.get(), 0, 0, "U", 50, &r), 6);
  EXPECT_EQ(caller_->transcript(),
            "[1s] (silence) | [2s] (silence) | [3s beep] (silence) | [1s] (silence)");
  // No time: nothing is asked.
  EXPECT_EQ(vr_recognise(c.get(), 0, 0, "U", 0, &r), 6);
  EXPECT_EQ(r.status, 105u);
  EXPECT_EQ(caller_->beyond(), 0);

  // A failed request is the telephony failure's message, judgement 2.
  caller_.reset();
  ts_->respond(nullptr);
  script({fakets::attach(fakevr::kVR, 0, {fakets::device("disc")}),
          fakets::step(fakevr::kVR, 1, {fakevr::reco_cmd(1, 17, 3, 0, 3, nullptr)},
                       fakets::reply({fakets::ret(-6)})),
          fakets::detach(fakevr::kVR)});
  EXPECT_EQ(vr_recognise(c.get(), 3, 0, "U", 300, &r), 2);
  EXPECT_EQ(r.status, 107u);
  EXPECT_EQ(ts_->verify(), "");
  EXPECT_NE(stfix::logged(), "");

  // A rejection the recogniser names by another code.
  VA_RECORAW reply{};
  reply.reject = 9;
  EXPECT_EQ(vr_judge(17, &reply, 0, "U", &r), 2);
  EXPECT_EQ(r.status, 107u);
}

TEST_F(VerbEngine, ProblemsCountedOnTheClockAndExplainedOnce) {
  Context c = context();
  int64_t& now = vrtest::clock_ms();
  // Spoke too early: the first problem explains, the next only buzz.
  EXPECT_EQ(vr_problem(c.get(), 7), 10);
  EXPECT_EQ(asked(), "0/1 2/1");
  EXPECT_EQ(vr_problem(c.get(), 7), 9);
  EXPECT_EQ(asked(), "0/1");
  EXPECT_EQ(vr_problem(c.get(), 8), 9);  // explanations used up
  EXPECT_EQ(asked(), "");
  c->used_up = 0;
  EXPECT_EQ(vr_problem(c.get(), 8), 10);
  EXPECT_EQ(vr_problem(c.get(), 5), 10);
  EXPECT_EQ(asked(), "0/1 2/2 0/1 2/3");
  EXPECT_EQ(vr_problem(c.get(), 6), 1);
  c->quiet = 1;
  c->used_up = 0;
  EXPECT_EQ(vr_problem(c.get(), 5), 9);
  EXPECT_EQ(c->used_up, 1);
  asked();

  // Counted when 3 to 50 hundredths apart; the fifth within the window
  // is too many.
  Context d = context();
  const struct {
    int64_t step_ms;
    int16_t result;
    int32_t count;
  } steps[] = {
      {0, 10, 0},                                // the first: the stamp is set
      {100, 10, 1},                              // 10 hundredths later
      {20, 10, 1},                               // 2: too soon to count
      {480, 10, 2},                              // 50 hundredths since the stamp
      {300, 10, 3}, {300, 10, 4}, {300, 11, 5},  // the limit
      {510, 10, 0},                              // 51 hundredths: counted again from 0
  };
  for (const auto& s : steps) {
    now += s.step_ms;
    d->used_up = 0;
    d->tone_explained = 0;
    EXPECT_EQ(vr_problem(d.get(), 7), s.result) << s.step_ms;
    EXPECT_EQ(d->problem_count, s.count) << s.step_ms;
  }
  // A failed buzzer.
  vrtest::prompts().results = {3};
  d->problem_count = 0;
  EXPECT_EQ(vr_problem(d.get(), 8), 2);
  EXPECT_EQ(d->err_location, 27u);
  EXPECT_EQ(d->err_kind, 8u);
  EXPECT_EQ(d->err_detail, 3u);
}

TEST_F(VerbEngine, QuestionExplainsAnEarlyAnswerOnce) {
  Context c = context();
  caller({fakevr::early(), fakevr::early(), fakevr::word("Y")});
  char answer[VR_LABEL_LEN];
  EXPECT_EQ(vr_ask(c.get(), "7", 5, answer), 0);
  EXPECT_STREQ(answer, "Y");
  EXPECT_EQ(asked(), "2/5:7 0/2 0/1 2/1 2/5:7 0/2 0/1");
  EXPECT_EQ(caller_->transcript(), "[3s] (early) | [3s] (early) | [3s] Y");

  // No label and index -1: no prompt before listening.
  caller({fakevr::silence(), fakevr::hang_up(), fakevr::word("4"), fakevr::unsure("47")});
  EXPECT_EQ(vr_ask(c.get(), nullptr, -1, answer), 16);
  EXPECT_EQ(vr_ask(c.get(), nullptr, -1, answer), 13);
  EXPECT_EQ(vr_ask(c.get(), nullptr, -1, answer), 17);
  EXPECT_STREQ(answer, "4");
  EXPECT_EQ(vr_ask(c.get(), nullptr, -1, answer), 18);
  EXPECT_STREQ(answer, "4");
  EXPECT_EQ(asked(), "0/2 0/2 0/2 0/2");
}

TEST_F(VerbEngine, UncertainAnswerDecidedByTheSecond) {
  // The first answer (yes, stop, no) by the second one, certain and not.
  const std::string first = "YTN";
  const char* const certain[3][3] = {{"Y", "T", "N"}, {"T", "T", ""}, {"Y", "T", "N"}};
  const char* const uncertain[3][3] = {{"Y", "", ""}, {"T", "T", ""}, {"", "", "N"}};
  Context c = context();
  for (int w1 = 0; w1 < 3; ++w1) {
    for (int w2 = 0; w2 < 3; ++w2) {
      for (const bool sure : {true, false}) {
        SCOPED_TRACE(std::string(1, first[w1]) + " then " + first[w2] + (sure ? "" : "?"));
        const std::string second(1, first[w2]);
        caller({sure ? fakevr::word(second + "4") : fakevr::unsure(second + "4")});
        auto owned = std::make_unique<VR_RESULT>();
        VR_RESULT* r = owned.get();
        r->link.next = r->link.prev = &r->link;
        r->cand[0].label[0] = first[w1];
        char answer[VR_LABEL_LEN] = "old";
        const char* want = sure ? certain[w1][w2] : uncertain[w1][w2];
        EXPECT_EQ(vr_check_answer(c.get(), r, answer), want[0] != '\0' ? 0 : 15);
        EXPECT_STREQ(answer, want);
        // Kept (on the context's keep list) when the first answer stands.
        const bool kept = r->link.next != &r->link;
        EXPECT_EQ(kept, want[0] == first[w1]);
        if (kept) owned.release();  // the keep list frees it
        EXPECT_EQ(asked(), w1 == 1 ? "2/5 0/2" : "2/4 0/2");
      }
    }
  }
  // Another word as the second answer fails; problems listen again.
  VR_RESULT r{};
  r.cand[0].label[0] = 'Y';
  r.link.next = r.link.prev = &r.link;
  char answer[VR_LABEL_LEN];
  caller({fakevr::nomatch(), fakevr::quiet(), fakevr::word("5")});
  EXPECT_EQ(vr_check_answer(c.get(), &r, answer), 15);
  caller({fakevr::hang_up()});
  EXPECT_EQ(vr_check_answer(c.get(), &r, answer), 31);
  EXPECT_EQ(asked(), "2/4 0/2 2/4 0/2");
}

TEST_F(VerbEngine, CollectionTimeLimitsFollowTheGroups) {
  Context c = context();
  std::vector<Say> says;
  for (const char* w : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"})
    says.push_back(fakevr::word(w));
  caller(says);
  VR_LINK* list = nullptr;
  ASSERT_EQ(vr_open_list(c.get(), &list), 0);
  char ending[VR_LABEL_LEN] = {};
  int32_t n = 0;
  EXPECT_EQ(vr_collect(c.get(), -1, "3,3 4", list, &n, ending), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(caller_->transcript(),
            "[3s] 1 | [2s] 2 | [2s] 3 | [3s] 4 | [2s] 5 | [2s] 6 | [3s] 7 | [2s] 8 | [2s] 9 | "
            "[2s] 0");
  EXPECT_EQ(asked(), "2/-1 0/3 0/2 0/2 0/2 0/2 0/2 0/2 0/2 0/2 0/2 0/4");
  char words[VR_GROUPS + 1][VR_LABEL_LEN];
  ASSERT_EQ(vr_read_list(c.get(), &list, words, VR_GROUPS), 0);
  std::string said;
  for (int i = 0; words[i][0] != '\0'; ++i) said += words[i];
  EXPECT_EQ(said, "1234567890");
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(vr_read_list(c.get(), &list, words, VR_GROUPS), 2);
  EXPECT_EQ(c->err_location, 317u);
  EXPECT_EQ(c->err_kind, 13u);

  // Forty sizes: the record holds 32 groups.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += i == 0 ? "1" : ",1";
  int32_t sizes[VR_GROUPS] = {};
  EXPECT_EQ(vr_grouping(forty.c_str(), sizes), VR_GROUPS);
  EXPECT_EQ(vr_grouping("3, 3,4x ,,", sizes), 3);
  EXPECT_EQ((std::vector<int32_t>(sizes, sizes + 3)), (std::vector<int32_t>{3, 3, 4}));
  EXPECT_EQ(vr_grouping("", sizes), 0);
  // All 32 lists open: the next is refused.
  for (int i = 0; i < VR_LIST_SLOTS; ++i) ASSERT_EQ(vr_open_list(c.get(), &list), 0);
  EXPECT_EQ(vr_open_list(c.get(), &list), 2);
  EXPECT_EQ(c->err_kind, 11u);
}

TEST_F(VerbEngine, ConfirmedAlternativeIsChosenAndKept) {
  Context c = context();
  caller({fakevr::word("1"), fakevr::unsure("47"), fakevr::word("N"), fakevr::word("Y"),
          fakevr::word("Y")});
  VR_LINK* list = nullptr;
  ASSERT_EQ(vr_open_list(c.get(), &list), 0);
  char ending[VR_LABEL_LEN] = {};
  int32_t n = 0;
  ASSERT_EQ(vr_collect(c.get(), -1, "2", list, &n, ending), 0);
  const VR_RESULT* second = reinterpret_cast<const VR_RESULT*>(list->prev);
  EXPECT_EQ(second->choice, VR_NEEDS_CONFIRMING);
  asked();
  int32_t position = 0;
  EXPECT_EQ(vr_confirm(c.get(), "2", list, &position, ending, 0), 0);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(second->choice, 1u | VR_CONFIRMED);
  EXPECT_EQ(asked(), "2/27 2/2:1 2/4:4 0/2 2/5:7 0/2 2/3:7 2/28 0/2");
  char words[VR_GROUPS + 1][VR_LABEL_LEN];
  ASSERT_EQ(vr_read_list(c.get(), &list, words, VR_GROUPS), 0);
  EXPECT_STREQ(words[0], "1");
  EXPECT_STREQ(words[1], "7");
  EXPECT_STREQ(words[2], "");
  // The confirmed alternative stays on the keep list, alone.
  ASSERT_NE(c->keep.next, &c->keep);
  EXPECT_EQ(c->keep.next->next, &c->keep);
  EXPECT_EQ(reinterpret_cast<const VR_RESULT*>(c->keep.next)->choice, 1u | VR_CONFIRMED);
}

TEST_F(VerbEngine, ReportTurnsEngineResultsIntoActionResults) {
  Context c = context();
  const struct {
    int16_t result;
    uint32_t location, kind, detail;
    int16_t rc;
    const char* message;
    const char* text;
  } cases[] = {
      {1, 0, 0, 0, 15, "VSN3471", "Control block pointer not valid"},
      {2, 0, 8, 14, 14, "", ""},
      {2, 104, 8, 2003, 15, "VSN3143", ""},
      {2, 304, 1, 107, 15, "VSN3471", "MODULE=304, LIB=1, API=107"},
      {2, 0, 0, 0, 15, "VSN3471", "MODULE=0, LIB=0, API=0"},
      {11, 0, 0, 0, 14, "", ""},
      {5, 0, 0, 0, 15, "VSN3471", "Unknown RC=5"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    c->err_location = k.location;
    c->err_kind = k.kind;
    c->err_detail = k.detail;
    EXPECT_EQ(vr_report(c.get(), k.result), k.rc);
    const std::string log = stfix::logged();
    EXPECT_EQ(msgids::in(log), k.message);
    EXPECT_NE(log.find(k.text), std::string::npos) << log;
    EXPECT_EQ(c->err_kind, k.result == 2 ? 0u : k.kind);  // read and cleared
  }
  EXPECT_EQ(vr_report(nullptr, 2), 15);
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("Memory allocation error"), std::string::npos) << log;
}

TEST_F(VerbEngine, WrongMagicRefusesEveryOperation) {
  Context c = context();
  caller({});
  c->magic ^= 1;
  vr_context* bad = c.get();
  VR_RESULT r{};
  VR_LINK* list = nullptr;
  char text[VR_LABEL_LEN] = {};
  char words[2][VR_LABEL_LEN] = {};
  int32_t n = 0;
  for (vr_context* x : {bad, static_cast<vr_context*>(nullptr)}) {
    EXPECT_EQ(vr_set_callback(x, 1, nullptr), 1);
    EXPECT_EQ(vr_recognise(x, 1, 0, "U", 300, &r), 1);
    EXPECT_EQ(vr_problem(x, 7), 1);
    EXPECT_EQ(vr_wait_speech(x), 1);
    EXPECT_EQ(vr_ask(x, nullptr, 3, text), 1);
    EXPECT_EQ(vr_check_answer(x, &r, text), 1);
    EXPECT_EQ(vr_open_list(x, &list), 1);
    EXPECT_EQ(vr_collect(x, -1, "", list, &n, text), 1);
    EXPECT_EQ(vr_confirm(x, "", list, &n, text, 0), 1);
    EXPECT_EQ(vr_read_list(x, &list, words, 1), 1);
    EXPECT_EQ(vr_destroy(x), 1);
  }
  EXPECT_EQ(bad->err_kind, 0u);
  EXPECT_EQ(asked(), "");
  EXPECT_EQ(caller_->transcript(), "");
  c->magic ^= 1;
}

}  // namespace vrengine_test
}  // namespace
