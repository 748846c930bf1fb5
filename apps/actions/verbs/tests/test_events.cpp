// Wait_for_Event against the scripted Telephony Server, and Send_Alert
// through the alert library's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "alarmlib.h"
#include "online.h"
#include "testenv.h"

namespace {
namespace events_test {

using fakets::B;
using fakets::el;
using fakets::ret;
using online::Arg;
using online::run;

// The wait the server must see, answered with `funrc` and the server's
// event bits (0x1 a tone, 0x2 a hang-up, 0x4 the other class).
fakets::Step wait(uint32_t mask, int32_t timeout, int16_t funrc = 0, uint32_t bits = 0x8) {
  std::vector<fakets::Element> r{ret(funrc)};
  if (funrc == 0) r.push_back(el(221, B().u32(bits)));
  return fakets::step(6, 10, {el(220, B().u32(mask).i32(timeout))}, fakets::reply(r));
}

class VerbWaitEvent : public online::OnLine {};

TEST_F(VerbWaitEvent, WordsAndTimeOutsMakeTheMask) {
  const struct {
    const char* words;
    const char* timeout;
    uint32_t mask;
    int32_t sent;
  } cases[] = {
      {"TONE", "30", 2, 30}, {"tone,reco", "30", 6, 30},
      {"OUTEND", "7", 4, 7}, {" +Tone\t,, outend +TONE ", "2147483647", 6, 2147483647},
      {"", "30", 0, 30},     {"  ,+", "30", 0, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    script({wait(c.mask, c.sent)});
    EXPECT_EQ(run(Wait_for_Event, {{'C', c.words}, {'C', c.timeout}}), 0);
    EXPECT_EQ(ts_->verify(), "");
  }
  // A variable without value names no event.
  script({wait(0, 5)});
  EXPECT_EQ(run(Wait_for_Event, {{'V', "nosuch"}, {'C', "5"}}), 0);
  EXPECT_EQ(ts_->verify(), "");
}

TEST_F(VerbWaitEvent, ArgumentFaultsGiveNineAndSendNothing) {
  const std::vector<std::vector<Arg>> cases = {
      {{'C', "TONE"}},
      {{'C', "TONE RECO BEEP"}, {'C', "30"}},
      {{'C', "BEEP"}, {'C', "30"}},
      {{'C', "TONE"}, {'C', "+30"}},
      {{'C', "TONE"}, {'C', " 30"}},
      {{'C', "TONE"}, {'C', ""}},
      {{'C', "TONE"}, {'V', "nosuch"}},
      {{'C', "TONE"}, {'C', "2147483648"}},
      {{'C', "TONE"}, {'C', "99999999999999999999"}},
  };
  const std::size_t before = ts_->requests();
  for (const std::vector<Arg>& args : cases) EXPECT_EQ(run(Wait_for_Event, args), 9);
  EXPECT_EQ(ts_->requests(), before);
  EXPECT_EQ(stfix::logged(), "");
}

TEST_F(VerbWaitEvent, AnswersGiveTheResults) {
  const struct {
    const char* name;
    fakets::Step answer;
    int16_t rc;
  } cases[] = {
      {"time-out", wait(6, 30, 0, 0x8), 0},
      {"a tone", wait(6, 30, 0, 0x1), 1},
      {"the other class", wait(6, 30, 0, 0x4), 2},
      {"a tone and the other class", wait(6, 30, 0, 0x5), 1},
      {"a hang-up and a tone", wait(6, 30, 0, 0x3), 14},
      {"no event", wait(6, 30, 0, 0x0), 15},
      {"stopped", wait(6, 30, 0, 0x10), 15},
      {"refused", wait(6, 30, 34), 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({c.answer});
    EXPECT_EQ(run(Wait_for_Event, {{'C', "TONE,RECO"}, {'C', "30"}}), c.rc);
    EXPECT_EQ(ts_->verify(), "");
  }
  EXPECT_EQ(stfix::logged(), "");
}

class Alert : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    appl_.emplace("APP");
    vstest::write_file("VSGBL.CFG", "screen_lang \"E\"\nzoz_name \"NODENAME9\"\n");
    std::filesystem::remove(ALARMLIB_LOG);
  }
  void TearDown() override {
    alarmlib_test_set_answer(0);
    appl_.reset();
    apmfix::Apm::TearDown();
  }
  std::optional<apmfix::Appl> appl_;
};

TEST_F(Alert, TheAlertCarriesNamesCutToEight) {
  create_put_var("application_name", "APPLICATION", 4);
  EXPECT_EQ(run(Send_Alert, {{'C', "ALERT123"}, {'C', "disk full"}}), 0);
  const std::string line = vstest::read_file(ALARMLIB_LOG);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(.*\|NODENAME\|APPLICAT\|ALERT123\|B000\|1000\|)"
                                                R"(0000\|[^|]*alert: disk full\n)")))
      << line;
  vmsvdvar("application_name", 'G');
  EXPECT_EQ(run(Send_Alert, {{'C', "A"}, {'C', "x"}}), 0);
  EXPECT_NE(vstest::read_file(ALARMLIB_LOG).find("|NODENAME||A|"), std::string::npos);

  alarmlib_test_set_answer(8);
  EXPECT_EQ(run(Send_Alert, {{'C', "A"}, {'C', "x"}}), 1);
  alarmlib_test_set_answer(-1);
  EXPECT_EQ(run(Send_Alert, {{'C', "A"}, {'C', "x"}}), 2);
  EXPECT_EQ(stfix::logged().find("VSN"), std::string::npos);
}

TEST_F(Alert, ArgumentFaultsRaiseNoAlert) {
  const std::vector<std::vector<Arg>> cases = {
      {{'C', "NINECHARS"}, {'C', "text"}},
      {{'C', ""}, {'C', "text"}},
      {{'C', "ID"}, {'C', ""}},
      {{'C', "ID"}, {'V', "nosuch"}},
      {{'C', "ID"}},
      {{'C', "ID"}, {'C', "text"}, {'C', "more"}},
  };
  for (const std::vector<Arg>& args : cases) {
    EXPECT_EQ(run(Send_Alert, args), 2);
    EXPECT_NE(stfix::logged().find("VSN3272"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(ALARMLIB_LOG));
}

}  // namespace events_test
}  // namespace
