// Spoken input through the real telephony client API against the scripted
// Telephony Server: Get_Voice_Resp's words, terminating and escape words,
// endings and argument faults; Get_Voice_Cont's candidates, endings and
// argument faults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakevr.h"
#include "msgids.h"
#include "online.h"

namespace {
namespace voiceresp_test {

using fakets::ret;
using online::Arg;
using online::run;

std::vector<fakets::Step> around(fakets::Step request, const char* requirement) {
  return {fakets::attach(fakevr::kVR, 0, {fakets::device(requirement)}), std::move(request),
          fakets::detach(fakevr::kVR)};
}

fakets::Answer answer(int16_t funrc, std::vector<fakets::Element> more = {}) {
  std::vector<fakets::Element> all{ret(funrc)};
  all.insert(all.end(), more.begin(), more.end());
  return fakets::reply(all);
}

// A word recognition the server must see, answered.
std::vector<fakets::Step> words(int16_t most, int16_t vocab, uint16_t tone, const char* term,
                                fakets::Answer a) {
  return around(fakets::step(fakevr::kVR, 1, {fakevr::reco_cmd(most, 1, vocab, tone, 10, term)},
                             std::move(a)),
                "disc");
}

class VoiceResp : public online::OnLine {
 protected:
  void SetUp() override {
    online::OnLine::SetUp();
    appl_->rec().logic_repeat = 2;  // a time-out may still repeat the prompt
  }
  static std::optional<std::string> global(const char* name) { return apmfix::value('G', name); }
};

TEST_F(VoiceResp, WordsTerminatorsAndEscapes) {
  const std::vector<Arg> free_length = {{'C', "2"}, {'C', "4"}, {'C', "3"}};
  const std::vector<Arg> with_escape = {{'C', "1"}, {'C', "4"}, {'C', "3"}, {'C', "x"}};
  const std::vector<Arg> fixed = {{'C', "3"}, {'C', "3"}, {'C', "3"}};
  const struct {
    const char* name;
    std::vector<Arg> args;
    int16_t most;
    const char* term;
    fakets::Answer reply;
    int16_t rc;
    std::string said, term_char, escape_char;
  } cases[] = {
      {"enough words", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(1, "123")}), 0, "123",
       "", ""},
      {"too many", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(1, "12345")}), 2, "12345",
       "", ""},
      {"G ends", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(2, "12G")}), 3, "12", "G",
       ""},
      {"T ends, too few", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(2, "1T")}), 1, "1",
       "T", ""},
      {"T ends", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(2, "12T")}), 0, "12", "T",
       ""},
      {"escape sent and matched in capitals", with_escape, 30, "TXSGU",
       answer(0, {fakevr::words_rep(2, "4X")}), 5, "4", "X", "X"},
      {"fixed length: no T, three asked", fixed, 3, "SGU", answer(0, {fakevr::words_rep(1, "123")}),
       0, "123", "", ""},
      {"more words than asked are cut", fixed, 3, "SGU", answer(0, {fakevr::words_rep(1, "12345")}),
       0, "123", "", ""},
      {"time-out", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(3, "1")}), 12, "1", "",
       ""},
      {"hang-up", free_length, 30, "TSGU", answer(0, {fakevr::words_rep(5, "12")}), 14, "12", "",
       ""},
      {"no recogniser free", free_length, 30, "TSGU", answer(-1), 4, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_put_var("last_voice_resp", "", 4);
    script(words(c.most, 3, 3, c.term, c.reply));
    EXPECT_EQ(run(Get_Voice_Resp, c.args), c.rc);
    EXPECT_EQ(ts_->verify(), "");
    EXPECT_EQ(global("last_voice_resp"), c.said);
    EXPECT_EQ(global("resp_term_char"), c.term_char);
    EXPECT_EQ(global("resp_escape_char"), c.escape_char);
  }
  EXPECT_EQ(msgids::logged(), "");
  EXPECT_EQ(appl_->rec().timeout_flag, 1);  // set by the time-out
}

TEST_F(VoiceResp, NoBeepServerFailureAndArgumentFaults) {
  create_put_var("evr_no_beep", "YES", 4);
  script(words(30, 3, 0, "TSGU", answer(0, {fakevr::words_rep(1, "1")})));
  EXPECT_EQ(run(Get_Voice_Resp, {{'C', ""}, {'C', ""}, {'C', "3"}}), 0);  // defaults 1 and 8
  script(words(30, 3, 0, "TSGU", answer(-6)));
  EXPECT_EQ(run(Get_Voice_Resp, {{'C', "1"}, {'C', "8"}, {'C', "3"}}), 15);
  EXPECT_EQ(ts_->verify(), "");
  EXPECT_NE(stfix::logged(), "");

  const std::size_t before = ts_->requests();
  const struct {
    std::vector<Arg> args;
    int16_t rc;
    const char* message;
  } faults[] = {
      {{{'C', "1"}, {'C', "8"}}, 15, "VSN3475"},
      {{{'C', "1"}, {'C', "8"}, {'C', "0"}}, 15, "VSN3475"},
      {{{'C', "0"}, {'C', "8"}, {'C', "3"}}, 15, "VSN3077"},
      {{{'C', "5"}, {'C', "4"}, {'C', "3"}}, 15, "VSN3077"},
      {{{'C', "1"}, {'C', "8"}, {'C', "3"}, {'C', std::string(256, 'e')}}, 4, ""},
      // T, 61 escapes and SGU: 65 terminators.
      {{{'C', "1"}, {'C', "8"}, {'C', "3"}, {'C', std::string(61, 'e')}}, 4, ""},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.message);
    EXPECT_EQ(run(Get_Voice_Resp, f.args), f.rc);
    EXPECT_EQ(msgids::logged(), f.message);
  }
  EXPECT_EQ(ts_->requests(), before);
}

// A continuous recognition the server must see, answered.
std::vector<fakets::Step> cont(int16_t min, int16_t max, int16_t vocab, uint16_t tone,
                               fakets::Answer a) {
  return around(
      fakets::step(fakevr::kVR, 3, {fakevr::cont_cmd(min, max, vocab, tone, 10, 2)}, std::move(a)),
      "cont");
}

TEST_F(VoiceResp, ContinuousCandidatesAndEndings) {
  using fakevr::cont_rep;
  using fakevr::str;
  const struct {
    const char* name;
    fakets::Answer reply;
    int16_t rc;
    std::string first, second;
  } cases[] = {
      {"two", answer(0, {cont_rep(51, 2), str(11, "1234"), str(12, "1284")}), 0, "1234", "1284"},
      {"one", answer(0, {cont_rep(51, 1), str(11, "1234")}), 0, "1234", ""},
      {"none", answer(0, {cont_rep(52, 0)}), 1, "", ""},
      {"server reason 3", answer(0, {cont_rep(3, 0)}), 4, "", ""},
      {"time-out", answer(0, {cont_rep(6, 0)}), 12, "", ""},
      {"hang-up", answer(0, {cont_rep(5, 0)}), 14, "", ""},
      {"no recogniser free", answer(-1), 3, "", ""},
      {"refused", answer(-5), 3, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_put_var("last_cont_resp1", "old", 4);
    create_put_var("last_cont_resp2", "old", 4);
    script(cont(2, 5, 4, 1, c.reply));
    EXPECT_EQ(run(Get_Voice_Cont, {{'C', "2"}, {'C', "5"}, {'C', "4"}}), c.rc);
    EXPECT_EQ(ts_->verify(), "");
    EXPECT_EQ(global("last_cont_resp1"), c.first);
    EXPECT_EQ(global("last_cont_resp2"), c.second);
  }
  script(cont(1, 23, 1, 0, answer(0, {cont_rep(51, 1), str(1, "7")})));
  EXPECT_EQ(run(Get_Voice_Cont, {{'C', "1"}, {'C', "23"}, {'C', "1"}, {'C', "n"}}), 0);
  EXPECT_EQ(ts_->verify(), "");
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(VoiceResp, ContinuousArgumentFaults) {
  script({});
  const struct {
    std::vector<Arg> args;
    const char* messages;
    const char* insert;
  } faults[] = {
      {{{'C', "1"}, {'C', "2"}}, "VSN3272", ""},
      {{{'C', ""}, {'V', "nosuch"}, {'C', "1"}}, "VSN3472 VSN3472", "Argument 2"},
      {{{'C', "24"}, {'C', "24"}, {'C', "1"}}, "VSN3157", "Minimum words"},
      {{{'C', "1"}, {'C', "0"}, {'C', "1"}}, "VSN3157", "Maximum words"},
      {{{'C', "3"}, {'C', "2"}, {'C', "1"}}, "VSN3474", ""},
      {{{'C', "1"}, {'C', "2"}, {'C', "0"}}, "VSN3475", "VR subvocabulary"},
      {{{'C', "1"}, {'C', "2"}, {'C', "1"}, {'C', "X"}}, "VSN3144", ""},
      {{{'C', "1"}, {'C', "2"}, {'C', "1"}, {'C', ""}}, "VSN3144", ""},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.messages);
    EXPECT_EQ(run(Get_Voice_Cont, f.args), 2);
    const std::string log = stfix::logged();
    EXPECT_EQ(msgids::in(log), f.messages);
    EXPECT_NE(log.find(f.insert), std::string::npos) << log;
  }
  EXPECT_EQ(told(), "");
}

}  // namespace voiceresp_test
}  // namespace
