// The ADSI actions against the scripted Telephony Server through the real
// telephony client API: characters decoded from tone pairs, scripts found
// in the application's, the common or the system script database (and
// remembered as missing), parameters fitted to their fields, the play's
// answers, and the ADSI component detached on every path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adsiwrds.h"
#include "msgids.h"
#include "online.h"

namespace {
namespace adsi_test {

using fakets::B;
using fakets::el;
using fakets::ret;
using online::Arg;
using online::run;

constexpr int16_t kADS = 10;

// A tone read answered with the tones (reason 1: all arrived; 0 time-out,
// 0x10 hang-up).
fakets::Step tones(const std::string& t, uint16_t reason = 1) { return tsreq::tones(reason, t); }

class Adsi : public online::OnLine {
 protected:
  void SetUp() override {
    online::OnLine::SetUp();
    store_.emplace();
    for (const char* v : {"ADSI_script_srvr", "ADSI_cmn_srvr", "sys_logic_srvr"})
      create_put_var(v, stfix::kNode, 4);
    create_put_var("ADSI_cmn_appl", "CMN", 4);
  }
  void TearDown() override {
    store_.reset();
    online::OnLine::TearDown();
  }
  // The steps of a Send_ADSI that reaches the play: our attach, the
  // play's own attach (already attached), the play, our detach.
  static std::vector<fakets::Step> play(uint16_t reason = 2) {
    return {fakets::attach(kADS, 1), fakets::attach(kADS, 1, {}, "", true), tsreq::play(reason),
            fakets::detach(kADS)};
  }
  // The play request: its segment's file and key, its function, its mode
  // and parameters ("APP_US.ADS/MENU f=BAL m=51 [12 ][X]").
  std::string played() const {
    const auto seen = ts_->seen();
    for (std::size_t i = seen.size(); i-- > from_;) {
      if (seen[i].component != 4 || seen[i].function != 5) continue;
      std::string segment, rest;
      for (const fakets::Element& e : seen[i].elements) {
        const std::string d(e.data.begin(), e.data.end());
        const auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        if (e.type == 122) segment = trim(d.substr(16, 12)) + "/" + trim(d.substr(28, 16));
        if (e.type == 165) rest += " f=" + d;
        if (e.type == 904) rest += " m=" + std::to_string(e.data[0] | e.data[1] << 8);
        if (e.type == 901) rest += " [" + d.substr(4) + "]";
      }
      return segment + rest;
    }
    return "";
  }
  // Every scripted answer was asked for, and no more.
  void answered(std::size_t steps) const { EXPECT_EQ(ts_->requests() - from_, steps); }
  std::optional<stfix::Store> store_;
};

TEST_F(Adsi, GetAdsiDecodesTonePairs) {
  vmsvcvar("ADSI_term_char", 'G');
  const struct {
    std::vector<fakets::Step> reads;
    std::vector<Arg> args;
    int16_t rc;
    std::optional<std::string> text;
    std::optional<std::string> term;
  } cases[] = {
      // "4","1" is 0x14; "*1","3" is 0x3A; the most characters end it.
      {{tones("41"), tones("*1"), tones("3")},
       {{'V', "got"}, {'C', "5"}, {'C', "2"}},
       1,
       "\x14:",
       std::nullopt},
      // A '#' (0x23) among the terminators.
      {{tones("14"), tones("32")},
       {{'V', "got"}, {'C', "5"}, {'C', "9"}, {'C', "#*"}},
       2,
       "A#",
       "#"},
      // An invalid pair: the text so far; "0","0" is no character.
      {{tones("14"), tones("*7"), tones("1")},
       {{'V', "got"}, {'C', "5"}, {'C', "9"}},
       3,
       "A",
       std::nullopt},
      {{tones("00")}, {{'V', "got"}, {'C', "5"}, {'C', "9"}}, 3, std::nullopt, std::nullopt},
      // Two stars: four tones in three reads.
      {{tones("*1"), tones("*"), tones("2")},
       {{'V', "got"}, {'C', "0"}, {'C', "1"}},
       1,
       "\xBA",
       std::nullopt},
      // The time-out ends the input, the text kept.
      {{tones("14"), tones("", 0)}, {{'V', "got"}, {'C', "5"}, {'C', "9"}}, 0, "A", std::nullopt},
      // Hang-up: nothing stored.
      {{tones("14"), tones("", 0x10)},
       {{'V', "got"}, {'C', "5"}, {'C', "9"}},
       14,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    vmsvdvar("got", 'G');
    vmsvpvar("ADSI_term_char", "");
    script(c.reads);
    EXPECT_EQ(run(Get_ADSI, c.args), c.rc);
    answered(c.reads.size());
    EXPECT_EQ(apmfix::value('G', "got"), c.text);
    EXPECT_EQ(var("ADSI_term_char"), c.term.value_or(""));
  }
  // An empty text empties an existing variable and creates none.
  script({tones("", 0)});
  EXPECT_EQ(run(Get_ADSI, {{'V', "got"}, {'C', "5"}, {'C', "9"}}), 0);
  EXPECT_EQ(apmfix::value('G', "got"), std::nullopt);
  vmsvcvar("got", 'L');
  vmsvpvar("got", "old");
  script({tones("", 0)});
  EXPECT_EQ(run(Get_ADSI, {{'V', "got"}, {'C', "5"}, {'C', "9"}}), 0);
  EXPECT_EQ(apmfix::value('L', "got"), "");
  EXPECT_EQ(msgids::logged(), "");

  // Every argument fault is logged before the result 4.
  const std::size_t before = ts_->requests();
  const struct {
    std::vector<Arg> args;
    const char* logged;
  } faults[] = {
      {{}, "VSN3484 VSN3483 VSN3486"},
      {{{'V', "got"}}, "VSN3484 VSN3486"},
      {{{'V', ""}, {'C', "40000"}, {'C', "0"}}, "VSN3483 VSN3485 VSN3486"},
      {{{'V', "got"}, {'C', "-1"}, {'C', "3"}}, "VSN3485"},
  };
  for (const auto& f : faults) {
    EXPECT_EQ(run(Get_ADSI, f.args), 4);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  EXPECT_EQ(ts_->requests(), before);
}

TEST_F(Adsi, ScriptsAreFoundInTheirDatabasesAndRememberedAsMissing) {
  store_->adsi("APP_US.ADS", "OTHER", "FDM|1\n");
  store_->adsi("cmn_us.ads", "MENU", "FDM|1\nBAL|1|C|12|0|4|2|V|who|0|3|1\n");
  store_->adsi("systm_US.ADS", "SYS", "FDM|1\n");
  create_put_var("who", "Jonathan", 4);
  script(play());
  EXPECT_EQ(run(Send_ADSI, {{'C', "MENU"}, {'C', "BAL"}, {'C', "v"}}), 0);
  answered(4);
  EXPECT_EQ(played(), "CMN_US.ADS/MENU f=BAL m=51 [  12] [Jon]");

  // Now in the application's file too: the cache still sends it to the
  // common file until a server name changes.
  store_->adsi("APP_US.ADS", "MENU", "FDM|1|C|APP|0|0|0\n");
  script(play());
  EXPECT_EQ(run(Send_ADSI, {{'C', "MENU"}, {'C', ""}, {'C', "d"}}), 0);
  EXPECT_EQ(played(), "CMN_US.ADS/MENU m=50");
  create_put_var("ADSI_cmn_srvr", "", 4);
  script(play());
  EXPECT_EQ(run(Send_ADSI, {{'C', "MENU"}, {'C', ""}, {'C', "d"}}), 0);
  EXPECT_EQ(played(), "APP_US.ADS/MENU m=50 [APP]");

  // The system database; a script nowhere is not found, also from the cache.
  script(play());
  EXPECT_EQ(run(Send_ADSI, {{'C', "SYS"}, {'C', ""}, {'C', "V"}}), 0);
  EXPECT_EQ(played(), "systm_US.ADS/SYS m=51");
  EXPECT_EQ(msgids::logged(), "");
  for (int round = 0; round < 2; ++round) {
    script({fakets::attach(kADS, 1), fakets::detach(kADS)});
    EXPECT_EQ(run(Send_ADSI, {{'C', "NOWHERE"}, {'C', ""}, {'C', "V"}}), 4);
    answered(2);
    EXPECT_EQ(msgids::logged(), "VSN3478");
  }
}

TEST_F(Adsi, FunctionsParametersAndPlayAnswers) {
  store_->adsi("APP_US.ADS", "S",
               "FDM|1\nOFF|0\nNOVAR|1|V|nosuch|0|0|0\nNUM|1|C|12a|1|6|0\nPAD|1|C|ab|0|5|1\n");
  script(play());
  EXPECT_EQ(run(Send_ADSI, {{'C', "S"}, {'C', "PAD"}, {'C', "V"}}), 0);
  EXPECT_EQ(played(), "APP_US.ADS/S f=PAD m=51 [ab   ]");
  // A value the formatter refuses goes on as it stands.
  script(play());
  EXPECT_EQ(run(Send_ADSI, {{'C', "S"}, {'C', "NUM"}, {'C', "V"}}), 0);
  EXPECT_EQ(played(), "APP_US.ADS/S f=NUM m=51 [12a   ]");
  EXPECT_EQ(msgids::logged(), "VSN3495");

  const struct {
    const char* function;
    std::vector<fakets::Step> steps;
    int16_t rc;
    const char* logged;
  } cases[] = {
      {"MISSING", {fakets::attach(kADS, 1), fakets::detach(kADS)}, 4, "VSN3479"},
      {"OFF", {fakets::attach(kADS, 1), fakets::detach(kADS)}, 4, "VSN3490"},
      {"NOVAR", {fakets::attach(kADS, 1), fakets::detach(kADS)}, 4, "VSN3493 VSN3477"},
      {"FDM", play(4), 14, ""},
      {"FDM", play(16), 1, "VSN3482"},
      {"FDM", play(18), 2, "VSN3481"},
      {"FDM", play(17), 4, "VSN3491"},
      {"FDM",
       {fakets::attach(kADS, 1), fakets::attach_refused(kADS, 14), fakets::detach(kADS)},
       3,
       "VSN3480"},
      {"FDM", play(19), 15, "VSN0649"},
      // Already attached: no detach at the end.
      {"FDM",
       {fakets::attach(kADS, 1, {}, "", true), fakets::attach(kADS, 1, {}, "", true),
        tsreq::play(2)},
       0,
       ""},
      {"FDM", {fakets::attach_refused(kADS, 14)}, 3, ""},
      {"FDM", {fakets::attach_refused(kADS, 3)}, 15, "VSN0601"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    script(c.steps);
    EXPECT_EQ(run(Send_ADSI, {{'C', "S"}, {'C', c.function}, {'C', "V"}}), c.rc);
    answered(c.steps.size());
    const std::string ids = msgids::logged();
    EXPECT_EQ(ids.substr(0, std::string(c.logged).size()), c.logged);
  }
  // The formatter out of memory.
  ADSIWrdsTestFail(ADSIWRDS_RC_MEMORY);
  script({fakets::attach(kADS, 1), fakets::detach(kADS)});
  EXPECT_EQ(run(Send_ADSI, {{'C', "S"}, {'C', "PAD"}, {'C', "V"}}), 15);
  answered(2);
  EXPECT_EQ(msgids::logged(), "VSN3495 VSN3494");
  // A parameter list that does not read: the next places are tried.
  script({fakets::attach(kADS, 1), fakets::detach(kADS)});
  store_->adsi("APP_US.ADS", "S", "FDM|1|Q|x|0|0|0\n");
  EXPECT_EQ(run(Send_ADSI, {{'C', "S"}, {'C', ""}, {'C', "V"}}), 4);
  answered(2);
  EXPECT_EQ(msgids::logged(), "VSN3478");

  // Argument faults reach no server.
  const std::size_t before = ts_->requests();
  const struct {
    std::vector<Arg> args;
    const char* logged;
  } faults[] = {
      {{{'C', "S"}, {'C', "FDM"}, {'C', "X"}}, "VSN3489"},
      {{{'C', "S"}, {'C', "FDM"}}, "VSN3489"},
      {{{'C', ""}, {'V', "nosuch"}, {'C', "V"}}, "VSN3487 VSN3488"},
      {{{'V', "nosuch"}, {'C', ""}, {'C', "D"}}, "VSN3487"},
  };
  for (const auto& f : faults) {
    EXPECT_EQ(run(Send_ADSI, f.args), 4);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  EXPECT_EQ(ts_->requests(), before);
}

}  // namespace adsi_test
}  // namespace
