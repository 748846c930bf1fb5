// The call extension actions against the scripted Telephony Server: the
// extension answers per action, the status items copied, the arguments
// refused before any request, Set_Timeout and Wait_for_Hang.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "msgids.h"
#include "online.h"

namespace {
namespace callext_test {

using fakets::B;
using fakets::el;
using fakets::ret;
using online::Arg;
using online::run;

constexpr int16_t kNIF = 5;

// The extension request for 2001: screening, final state (0 either, 2
// transfer, 1 referral) and the pairs the connection types ask for.
fakets::Element xinit(uint16_t screen, uint16_t final_state, uint16_t valid) {
  return el(240, B().u16(100).u16(0).u16(screen).u16(final_state).u16(valid).u16(4).text("2001"));
}
// The answer: funrc, and for 0 the call result and its second word; the
// line-2 trunk item (7, timeslot 9) always valid.
fakets::Answer answer(int16_t funrc, uint16_t callres = 1, uint16_t second = 1) {
  std::vector<fakets::Element> r{ret(funrc)};
  if (funrc == 0) r.push_back(el(241, B().u16(callres).u16(second)));
  r.push_back(el(244, B().u16(0).u16(7).u16(9).zeros(4)));
  return fakets::reply(r);
}
fakets::Step done(int function, int16_t funrc = 0) {
  return fakets::step(kNIF, function, {}, fakets::reply({ret(funrc)}));
}

class Extension : public online::OnLine {
 protected:
  void SetUp() override {
    online::OnLine::SetUp();
    create_put_var("ext_num_of_lines", "untouched", 4);
  }
  void expect_verified() { EXPECT_EQ(ts_->verify(), ""); }
};

TEST_F(Extension, AnswersGiveTheResultsOfEachAction) {
  const std::vector<Arg> init = {{'C', "2001"}, {'C', "either"}, {'C', "answer+fax"}};
  const std::vector<Arg> init_fax = {{'C', "2001"}, {'V', "nosuch"}, {'C', "FAX"}};
  const std::vector<Arg> transfer = {{'C', "2001"}, {'C', "DIALED"}, {'C', "ANSWER&FAX"}};
  const std::vector<Arg> referral = {{'C', "2001"}, {'C', "answer fax"}};
  const fakets::Element xi = xinit(40, 0, 13), xi_fax = xinit(40, 0, 9);
  const fakets::Element xt = xinit(20, 2, 13), xr = xinit(40, 1, 13);
  const struct {
    const char* name;
    ACTION_FN action;
    std::vector<Arg> args;
    std::vector<fakets::Step> steps;
    int16_t rc;
    std::optional<std::string> type;  // ext_connect_type afterwards
  } cases[] = {
      {"init: a person",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(0))},
       0,
       "PERSON"},
      {"init: an answering machine accepted",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(0, 6, 4))},
       0,
       "ANSWER"},
      {"init: an answering machine not accepted",
       Call_Extend_Init,
       init_fax,
       {fakets::step(kNIF, 11, {xi_fax}, answer(0, 6, 4))},
       5,
       std::nullopt},
      {"init: an operator not accepted",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(0, 6, 2))},
       4,
       std::nullopt},
      {"init: busy",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(0, 2))},
       1,
       std::nullopt},
      {"init: hang-up",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(80))},
       14,
       std::nullopt},
      {"init: detail 14",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(84))},
       8,
       std::nullopt},
      {"init: detail 29",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(82))},
       9,
       std::nullopt},
      {"init: detail 30",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(85))},
       10,
       std::nullopt},
      {"init: detail 31",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(86))},
       11,
       std::nullopt},
      {"init: detail 32",
       Call_Extend_Init,
       init,
       {fakets::step(kNIF, 11, {xi}, answer(87))},
       15,
       std::nullopt},
      {"transfer: done",
       Call_Transfer,
       transfer,
       {fakets::step(kNIF, 11, {xt}, answer(0, 6, 4)), done(12)},
       0,
       "NONE"},
      {"transfer: detail 31",
       Call_Transfer,
       transfer,
       {fakets::step(kNIF, 11, {xt}, answer(86))},
       15,
       std::nullopt},
      {"transfer: detail 32",
       Call_Transfer,
       transfer,
       {fakets::step(kNIF, 11, {xt}, answer(87))},
       11,
       std::nullopt},
      {"transfer: the transfer fails",
       Call_Transfer,
       transfer,
       {fakets::step(kNIF, 11, {xt}, answer(0)), done(12, 81)},
       15,
       "PERSON"},
      {"referral: done",
       Call_Referral,
       referral,
       {fakets::step(kNIF, 11, {xr}, answer(0, 1, 8)), done(13)},
       0,
       "FAX"},
      {"referral: detail 29 of the referral",
       Call_Referral,
       referral,
       {fakets::step(kNIF, 11, {xr}, answer(0)), done(13, 82)},
       9,
       "PERSON"},
      {"referral: detail 31",
       Call_Referral,
       referral,
       {fakets::step(kNIF, 11, {xr}, answer(86))},
       11,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vmsvdvar("ext_connect_type", 'G');
    vmsvdvar("ext_line2_trunk", 'G');
    script(c.steps);
    EXPECT_EQ(run(c.action, c.args), c.rc);
    expect_verified();
    EXPECT_EQ(apmfix::value('G', "ext_connect_type"), c.type);
    // Valid items are copied when connected; the invalid ones stay.
    // (The completions' answers here carry no trunk item.)
    const bool connected = c.rc == 0 && c.action == Call_Extend_Init;
    EXPECT_EQ(apmfix::value('G', "ext_line2_trunk"),
              connected ? std::optional<std::string>("7") : std::nullopt);
    EXPECT_EQ(apmfix::value('G', "ext_num_of_lines"), "untouched");
    stfix::logged();
  }
}

TEST_F(Extension, ArgumentFaultsSendNothing) {
  const std::string w51 = "ANSWER" + std::string(45, ' ');
  const struct {
    ACTION_FN action;
    std::vector<Arg> args;
    const char* messages;
  } cases[] = {
      {Call_Extend_Init, {{'C', ""}, {'C', "EITHER"}, {'C', "ANSWER"}}, "VSN3262"},
      {Call_Extend_Init, {{'C', ""}, {'C', "SIDEWAYS"}, {'C', "BEEP"}}, "VSN3262 VSN3266 VSN3263"},
      {Call_Extend_Init,
       {{'C', "1"}, {'C', "EITHER"}, {'C', "answer&fax+operator+fax"}},
       "VSN3266"},
      {Call_Extend_Init, {{'C', "1"}, {'C', "EITHER"}, {'C', w51}}, "VSN3266"},
      {Call_Extend_Init, {{'C', "1"}, {'C', "EITHER"}, {'C', ""}}, "VSN3266"},
      {Call_Transfer, {{'C', "1"}, {'C', "SOME"}}, "VSN3264"},
      {Call_Transfer, {{'C', "1"}, {'V', "nosuch"}}, "VSN3265"},
      {Call_Referral, {{'V', "nosuch"}}, "VSN3262"},
  };
  const std::size_t before = ts_->requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    EXPECT_EQ(run(c.action, c.args), 15);
    EXPECT_EQ(msgids::logged(), c.messages);
  }
  appl_soft_stop = 1;
  EXPECT_EQ(run(Call_Transfer, {{'C', "2001"}}), 12);
  appl_soft_stop = 0;
  EXPECT_EQ(ts_->requests(), before);
}

TEST_F(Extension, CompletionReleaseAndConfiguration) {
  const struct {
    ACTION_FN action;
    int function;
    int16_t funrc;
    int16_t rc;
  } cases[] = {
      {Call_Extend_Tran, 12, 0, 0}, {Call_Extend_Tran, 12, 81, 13}, {Call_Extend_Tran, 12, 82, 2},
      {Call_Extend_Ref, 13, 83, 1}, {Call_Extend_Ref, 13, 80, 14},  {Call_Agent_Rel, 14, 81, 15},
      {Call_Agent_Rel, 14, 83, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function * 100 + c.funrc);
    script({done(c.function, c.funrc)});
    EXPECT_EQ(run(c.action, {}), c.rc);
    expect_verified();
  }
  stfix::logged();

  // The configuration: two lines, the minimum screening at byte 12.
  script({fakets::step(
      kNIF, 10, {},
      fakets::reply(
          {ret(0), el(231, B().u16(2).u16(1).u16(1).u16(3).u16(1).u16(0).u16(20).zeros(44))}))});
  EXPECT_EQ(run(Call_Extend_Cfg, {}), 0);
  EXPECT_EQ(apmfix::value('G', "e_num_ext_lines"), "2");
  EXPECT_EQ(apmfix::value('G', "e_tran_switch_at"), "3");
  EXPECT_EQ(apmfix::value('G', "e_min_tran_scrn"), "DIALED");
  EXPECT_EQ(apmfix::value('G', "e_r_canhear_c"), "0");
  script({fakets::step(kNIF, 10, {}, fakets::reply({ret(84)}))});
  EXPECT_EQ(run(Call_Extend_Cfg, {}), 2);
}

TEST_F(Extension, SetTimeoutAndWaitForHang) {
  const struct {
    const char* value;
    int16_t rc;
    int16_t timeout;
  } cases[] = {{"0", 0, 0}, {"12", 0, 12}, {"abc", 1, 12}, {"-5", 1, 12}, {"00", 1, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(run(Set_Timeout, {{'C', c.value}}), c.rc);
    EXPECT_EQ(vmsqueryVLMtimeout(), c.timeout);
  }
  EXPECT_EQ(apmfix::value('L', "timeout_value"), "12");
  EXPECT_EQ(msgids::logged(), "");
  EXPECT_EQ(run(Set_Timeout, {{'C', ""}}), 1);
  EXPECT_EQ(msgids::logged(), "VSN3267");

  // Wait_for_Hang waits the prompt time-out; both parties gone resets the
  // ext_ variables.
  const auto hang = [](int16_t funrc, uint16_t code) {
    std::vector<fakets::Element> r{ret(funrc)};
    if (funrc == 0) r.push_back(el(221, B().u16(code)));
    return fakets::step(kNIF, 9, {el(220, B().u16(1).u16(1).u32(120))}, fakets::reply(r));
  };
  const struct {
    fakets::Step step;
    int16_t rc;
  } waits[] = {{hang(0, 1), 14}, {hang(0, 18), 13}, {hang(71, 0), 1}, {hang(0, 31), 0}};
  for (const auto& w : waits) {
    script({w.step});
    EXPECT_EQ(run(Wait_for_Hang, {}), w.rc);
    expect_verified();
  }
  EXPECT_EQ(apmfix::value('G', "ext_connect_type"), "NONE");
  EXPECT_EQ(apmfix::value('G', "ext_num_of_lines"), "0");
  EXPECT_EQ(apmfix::value('G', "ext_monagent_hup"), "1");
}

}  // namespace callext_test
}  // namespace
