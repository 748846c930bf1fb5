// The text telephone actions against the scripted Telephony Server: the
// receive answers and what they store, the arguments, a stored segment and
// a text string sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "msgids.h"
#include "online.h"

namespace {
namespace tdd_test {

using fakets::B;
using fakets::el;
using fakets::ret;
using online::Arg;
using online::run;

constexpr int16_t kTDD = 9;

// A receive the server must see (tenths of seconds, most characters, the
// terminating characters), answered with the text and the ending code.
std::vector<fakets::Step> rx(int32_t tenths, int16_t most, const std::string& term,
                             const std::string& text, uint16_t ending) {
  const fakets::Element cmd =
      el(120, B().i32(tenths).i16(most).u16(1).u16(static_cast<uint16_t>(term.size())).text(term));
  return {fakets::attach(kTDD, 0),
          fakets::step(kTDD, 2, {cmd},
                       fakets::reply({ret(0), el(122, B().text(text)), el(121, B().u16(ending))})),
          fakets::detach(kTDD)};
}

class Tdd : public online::OnLine {};

TEST_F(Tdd, ReceiveAnswersStoreTheTextAndGiveTheirResults) {
  const struct {
    uint16_t ending;  // the server's code: 62 tone, 64 hang-up, 65, 66, 67 a terminator
    int16_t rc;
    std::optional<std::string> stored;
    std::optional<std::string> term_char;
  } cases[] = {
      {65, 0, "HELLO GA#", std::nullopt},   {62, 3, "HELLO GA#", std::nullopt},
      {66, 1, "HELLO GA#", std::nullopt},   {67, 2, "HELLO GA#", "#"},
      {64, 14, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    vmsvdvar("got", 'G');
    vmsvdvar("tdd_term_char", 'G');
    script(rx(300, 40, "#*", "HELLO GA#", c.ending));
    EXPECT_EQ(run(Receive_TDD, {{'V', "got"}, {'C', "30"}, {'C', "40"}, {'C', "#*"}}), c.rc);
    EXPECT_EQ(ts_->verify(), "");
    EXPECT_EQ(apmfix::value('G', "got"), c.stored);
    EXPECT_EQ(apmfix::value('G', "tdd_term_char"), c.term_char);
  }
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Tdd, ReceiveArgumentsAndWhereTheTextGoes) {
  // Ten seconds by default, no terminators; an existing local variable
  // receives the text.
  vmsvcvar("got", 'L');
  script(rx(100, 5, "", "HI", 65));
  EXPECT_EQ(run(Receive_TDD, {{'V', "got"}, {'V', "nosuch"}, {'C', "5"}}), 0);
  EXPECT_EQ(ts_->verify(), "");
  EXPECT_EQ(apmfix::value('L', "got"), "HI");
  EXPECT_EQ(apmfix::value('G', "got"), std::nullopt);

  // Most characters beyond a variable's size are capped.
  script(rx(20, 4096, "", "HI", 65));
  EXPECT_EQ(run(Receive_TDD, {{'V', "got"}, {'C', "2"}, {'C', "30000"}}), 0);
  EXPECT_EQ(ts_->verify(), "");

  // Zero seconds go to the server, which refuses them.
  const std::size_t before = ts_->requests();
  EXPECT_EQ(run(Receive_TDD, {{'V', "got"}, {'C', "0"}, {'C', "5"}}), 15);
  EXPECT_EQ(ts_->requests(), before);
  stfix::logged();

  const struct {
    std::vector<Arg> args;
    const char* message;
  } faults[] = {
      {{}, "VSN3151"},
      {{{'V', ""}, {'C', "1"}, {'C', "5"}}, "VSN3151"},
      {{{'V', "got"}, {'C', "-1"}, {'C', "5"}}, "VSN3152"},
      {{{'V', "got"}, {'C', "1"}}, "VSN3153"},
      {{{'V', "got"}, {'C', "1"}, {'C', "0"}}, "VSN3153"},
      {{{'V', "got"}, {'C', "1"}, {'V', "nosuch"}}, "VSN3153"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.message);
    EXPECT_EQ(run(Receive_TDD, f.args), 4);
    EXPECT_EQ(msgids::logged(), f.message);
  }
  EXPECT_EQ(ts_->requests(), before);
}

TEST_F(Tdd, SendSegmentAndString) {
  const std::vector<Arg> at = {{'C', "SYS"}, {'C', "TDDFILE"}, {'C', "HELLO"}};
  script({tsreq::check(), fakets::attach(kTDD, 0), tsreq::play(2), fakets::detach(kTDD)});
  EXPECT_EQ(run(Send_TDD, at), 0);
  EXPECT_EQ(told(), "4/9 HELLO | 1/1 | 4/5 HELLO | 1/2");
  script({tsreq::check(), fakets::attach(kTDD, 0), tsreq::play(4), fakets::detach(kTDD)});
  EXPECT_EQ(run(Send_TDD, at), 14);
  script({tsreq::check(1)});
  EXPECT_EQ(run(Send_TDD, at), 2);
  EXPECT_EQ(msgids::logged(), "VSN3238");

  const std::size_t before = ts_->requests();
  const struct {
    std::vector<Arg> args;
    const char* message;
  } faults[] = {
      {{{'C', "SYS"}, {'C', "TDDFILE"}, {'C', std::string(16, 'K')}}, "VSN3290"},
      {{{'C', "SYS"}, {'C', "TDDFILE"}, {'C', ""}}, "VSN3290"},
      {{{'C', "SYS"}, {'C', "TDDFILE"}}, "VSN3155"},
      {{{'C', "SYS"}, {'C', "THIRTEENCHARS"}, {'C', "K"}}, "VSN3155"},
      {{{'C', std::string(17, 'S')}, {'C', "F"}, {'C', "K"}}, "VSN3155"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.message);
    EXPECT_EQ(run(Send_TDD, f.args), 2);
    EXPECT_EQ(msgids::logged(), f.message);
  }
  EXPECT_EQ(run(Send_TDD_String, {{'V', "nosuch"}}), 2);
  EXPECT_EQ(msgids::logged(), "VSN3154");
  EXPECT_EQ(ts_->requests(), before);

  const auto tx = [](uint16_t ending) {
    return std::vector<fakets::Step>{
        fakets::attach(kTDD, 0),
        fakets::step(kTDD, 1,
                     {el(100, B().u32(0).u32(0).u16(0x8000).u16(1)), el(101, B().text("HELLO GA"))},
                     fakets::reply({ret(0), el(102, B().u16(ending))})),
        fakets::detach(kTDD)};
  };
  const struct {
    uint16_t ending;
    int16_t rc;
  } sends[] = {{63, 0}, {62, 1}, {64, 14}};
  for (const auto& s : sends) {
    script(tx(s.ending));
    EXPECT_EQ(run(Send_TDD_String, {{'C', "HELLO GA"}}), s.rc);
    EXPECT_EQ(told(), "1/1 | 9/1 'HELLO GA' | 1/2");
  }
  EXPECT_EQ(msgids::logged(), "");
}

}  // namespace tdd_test
}  // namespace
