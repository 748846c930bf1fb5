// New-call and end-call signals through the message system: who hears of
// the call, in which order, and the wait for the voice instance's answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "in_child.h"
#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trnklib.h"
#include "tsdefs.h"
#include "tshost.h"
#include "voxsim.h"

namespace trnk_signals_test {

namespace {

constexpr uint16_t kSessions = 3;
constexpr int16_t kSession = 1;

std::vector<uint8_t> element(uint16_t type) {
  std::vector<uint8_t> b(6, 0);
  const uint16_t len = 2;
  std::memcpy(b.data(), &type, 2);
  std::memcpy(b.data() + 2, &len, 2);
  return b;
}

// The messages waiting in the block's queue, taken, as {sender, bytes}.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> drain(PIB* p) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  for (;;) {
    uint8_t buf[64];
    uint32_t from = 0;
    uint16_t len = 0;
    if (TSMsgGet(p, buf, sizeof buf, 0, &from, &len) != MSG_OK) return out;
    out.emplace_back(from, std::vector<uint8_t>(buf, buf + len));
  }
}

class Signals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static PIB* host = tshost::start(kSessions, 4);
    (void)host;
  }
  void SetUp() override {
    for (auto& r : rows_)
      for (auto& c : r) c = -1;
    SesSrvTbl = rows_;
    line_ = tshost::pib(COMP_NIF, 2, kSession);
    iv_ = tshost::pib(COMP_IV, 1, kSession);
    vp_ = tshost::pib(COMP_VP, 2, kSession);
    sto_ = tshost::pib(COMP_STO, 3, kSession);
    cs_ = tshost::pib(COMP_CS, kSession, kSession);
    for (PIB* p : {line_, iv_, vp_, sto_, cs_}) drain(p);
  }
  void TearDown() override {
    for (PIB* p : {line_, iv_, vp_, sto_, cs_}) drain(p);
    SesSrvTbl = nullptr;
  }
  void attach(PIB* p) { rows_[kSession][p->sComp] = p->sInst; }

  SESSRVROW rows_[kSessions];
  PIB *line_ = nullptr, *iv_ = nullptr, *vp_ = nullptr, *sto_ = nullptr, *cs_ = nullptr;
};

TEST_F(Signals, VoiceIsWaitedForBetweenTheLowerAndHigherComponents) {
  struct Case {
    void (*fn)(PIB*);
    uint16_t signal, voice;
  };
  for (const Case c : {Case{nu_signalnewcall, TSID_NEWCALL, VPID_NEWCALL},
                       Case{nu_signalendcall, TSID_ENDCALL, VPID_ENDCALL}}) {
    SCOPED_TRACE(c.signal);
    for (PIB* p : {line_, iv_, vp_, sto_, cs_}) attach(p);
    // The voice instance: when its message comes, components 1 and 4 have
    // theirs and 16 has nothing yet; it answers after another message.
    std::atomic<bool> in_order{false};
    std::thread voice([&] {
      uint8_t buf[64];
      uint32_t from = 0;
      uint16_t len = 0;
      ASSERT_EQ(TSMsgGet(vp_, buf, sizeof buf, -1, &from, &len), MSG_OK);
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), element(c.voice));
      EXPECT_EQ(from, MSG_ADDR(COMP_NIF, 2));
      const auto iv = drain(iv_);
      const auto cs = drain(cs_);
      in_order = iv.size() == 1 && iv[0].second == element(c.signal) && cs.size() == 1 &&
                 cs[0].second == element(c.signal) && drain(sto_).empty();
      const auto other = element(45000);
      EXPECT_EQ(TSMsgPut(from, vp_, MSG_PRIORITY_MED, 6, other.data()), MSG_OK);
      const auto rep = element(VPID_CALLMSGREP);
      EXPECT_EQ(TSMsgPut(from, vp_, MSG_PRIORITY_MED, 6, rep.data()), MSG_OK);
    });
    c.fn(line_);
    voice.join();
    EXPECT_TRUE(in_order);
    const auto sto = drain(sto_);
    ASSERT_EQ(sto.size(), 1u);
    EXPECT_EQ(sto[0].first, MSG_ADDR(COMP_NIF, 2));
    EXPECT_EQ(sto[0].second, element(c.signal));
    EXPECT_TRUE(drain(line_).empty());  // both answers taken
    EXPECT_TRUE(drain(vp_).empty());
  }
}

TEST_F(Signals, WithoutAVoiceInstanceNobodyIsWaitedFor) {
  attach(line_);
  attach(iv_);
  attach(sto_);
  nu_signalnewcall(line_);
  for (PIB* p : {iv_, sto_}) {
    const auto m = drain(p);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].second, element(TSID_NEWCALL));
  }
  EXPECT_TRUE(drain(line_).empty());  // the line signals not itself
  // A session outside the table signals nobody.
  line_->sSession = kSessions;
  nu_signalendcall(line_);
  EXPECT_TRUE(drain(iv_).empty());
  EXPECT_TRUE(drain(sto_).empty());
}

TEST_F(Signals, AVoiceInstanceThatNeverAnswersHoldsTheLineOnlyForTheBoundedWait) {
  attach(line_);
  attach(vp_);
  attach(sto_);
  // The wait is PHSUBR_RESPONSE_WAIT ms of the media clock, here run at
  // fifty times real time. In a copy of the process: setting the clock
  // starts the board's pacing threads, and a process copied from one that
  // runs them (the recorder cases' copies) has the pacer without them.
  vstest::in_child([&] {
    ASSERT_EQ(vsim_set_clock_scale(50), 0);
    nu_signalendcall(line_);
    ASSERT_EQ(vsim_set_clock_scale(1), 0);
    EXPECT_TRUE(tshost::logged("endcall ts_getresponsemsg from VP failed 912"));
    const auto sto = drain(sto_);
    ASSERT_EQ(sto.size(), 1u);
    EXPECT_EQ(sto[0].second, element(TSID_ENDCALL));
    const auto vp = drain(vp_);
    ASSERT_EQ(vp.size(), 1u);
    EXPECT_EQ(vp[0].second, element(VPID_ENDCALL));
  });
}

}  // namespace

}  // namespace trnk_signals_test
