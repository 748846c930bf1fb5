// Outbound calls: the far end's dial plan through call_openout, and the
// call analysis of the voice channel that hears the call through the bus.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "acutest.h"

namespace {

using acutest::Block;
using acutest::cause_call;
using acutest::event;
using acutest::openout;
using acutest::sw;

constexpr long kNifTs = 256;  // the bus timeslot the trunk's received audio is nailed to

class Outbound : public acutest::Board {
 protected:
  Outbound() : acutest::Board(50.0) {}
  void SetUp() override {
    acutest::Board::SetUp();
    ch_ = dx_open("dxxxB1C1", 0);
    ASSERT_GT(ch_, 0);
    long ts = kNifTs;
    SC_TSINFO info{1, &ts};
    ASSERT_EQ(dx_listen(ch_, &info), 0);
    ASSERT_EQ(sw(0, ACU_BUS_STREAM, kNifTs, ACU_SW_CONNECT, 16, 1), 0);
    dx_clrcap(&cap_);
  }
  int ch_ = -1;
  DX_CAP cap_{};
};

ACUSIM_PLAN steps(std::initializer_list<ACUSIM_STEP> s) {
  ACUSIM_PLAN p{};
  for (const ACUSIM_STEP& x : s) p.steps[p.nsteps++] = x;
  return p;
}

TEST_F(Outbound, DialPlanAndCallAnalysisTable) {
  struct Row {
    const char* number;
    ACUSIM_PLAN plan;
    bool planned;
    int openout;
    long final_state;
    int cause;
    long cpterm, conntype, ansrsize, cperror, dtnfail, crtnid;
    long min_ms;  // media time the analysis takes at least
  };
  ACUSIM_PLAN pamd = steps({{ACUL_CS_OUTGOING_RINGING, 0, 100}, {ACUL_CS_CALL_CONNECTED, 0, 600}});
  pamd.cpa = VSIM_CPA{CR_CNCT, CON_PAMD, 450, 0, 0, 0, 700};
  pamd.measure = VSIM_CPA_MEASURE{40, 12, 450, 425, 0, 0, 30, 0, 0, 5};
  ACUSIM_PLAN fax = steps({{ACUL_CS_CALL_CONNECTED, 0, 200}});
  fax.cpa = VSIM_CPA{CR_FAXTONE, 0, 0, 0, 0, TID_FAX1, 500};
  ACUSIM_PLAN cept = steps({{ACUL_CS_CALL_CONNECTED, 0, 100}});
  cept.cpa = VSIM_CPA{CR_CEPT, 0, 0, 0, 0, 0, 300};
  ACUSIM_PLAN nodial = steps({});
  nodial.cpa = VSIM_CPA{CR_NODIALTONE, 0, 0, 0, 'L', TID_DIAL_LCL, 100};
  ACUSIM_PLAN error = steps({{ACUL_CS_OUTGOING_RINGING, 0, 50}});
  error.cpa = VSIM_CPA{CR_ERROR, 0, 0, CR_TMOUTON, 0, 0, 200};
  ACUSIM_PLAN busy =
      steps({{ACUL_CS_OUTGOING_RINGING, 0, 100}, {ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 300}});
  ACUSIM_PLAN tsbusy{};
  tsbusy.result = ERR_TSBUSY;
  const Row rows[] = {
      {"100", steps({{ACUL_CS_OUTGOING_RINGING, 0, 100}, {ACUL_CS_CALL_CONNECTED, 0, 400}}), true,
       0, ACUL_CS_CALL_CONNECTED, 0, CR_CNCT, CON_CAD, 0, 0, 0, 0, 400},
      {"101", busy, true, 0, ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, CR_BUSY, 0, 0, 0, 0, 0,
       300},
      {"102",
       steps({{ACUL_CS_OUTGOING_RINGING, 0, 100}, {ACUL_CS_REMOTE_DISCONNECT, LC_NO_ANSWER, 5000}}),
       true, 0, ACUL_CS_REMOTE_DISCONNECT, LC_NO_ANSWER, CR_NOANS, 0, 0, 0, 0, 0, 5000},
      {"103", steps({{ACUL_CS_REMOTE_DISCONNECT, LC_OUT_OF_ORDER, 200}}), true, 0,
       ACUL_CS_REMOTE_DISCONNECT, LC_OUT_OF_ORDER, CR_NORB, 0, 0, 0, 0, 0, 200},
      {"104", tsbusy, true, ERR_TSBUSY, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"105", pamd, true, 0, ACUL_CS_CALL_CONNECTED, 0, CR_CNCT, CON_PAMD, 450, 0, 0, 0, 700},
      {"106", fax, true, 0, ACUL_CS_CALL_CONNECTED, 0, CR_FAXTONE, 0, 0, 0, 0, TID_FAX1, 500},
      {"107", cept, true, 0, ACUL_CS_CALL_CONNECTED, 0, CR_CEPT, 0, 0, 0, 0, 0, 300},
      {"108", nodial, true, 0, ACUL_CS_WAIT_FOR_OUTGOING, 0, CR_NODIALTONE, 0, 0, 0, 'L',
       TID_DIAL_LCL, 100},
      {"109", error, true, 0, ACUL_CS_OUTGOING_RINGING, 0, CR_ERROR, 0, 0, CR_TMOUTON, 0, 0, 200},
      // Ringing without an answer: CR_NOANS after the DX_CAP's no-answer time.
      {"110", steps({{ACUL_CS_OUTGOING_RINGING, 0, 100}}), true, 0, ACUL_CS_OUTGOING_RINGING, 0,
       CR_NOANS, 0, 0, 0, 0, 0, 3000},
      // No plan: connected at once.
      {"555", ACUSIM_PLAN{}, false, 0, ACUL_CS_CALL_CONNECTED, 0, CR_CNCT, CON_CAD, 0, 0, 0, 0, 0},
  };
  cap_.ca_noanswer = 300;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    if (row.planned) {
      ASSERT_EQ(acusim_plan(row.number, &row.plan), 0);
    }
    int r = 0;
    const std::int64_t t0 = acusim_now_ms();
    const int h = openout(0, 1, row.number, "4000", &r);
    EXPECT_EQ(r, row.openout);
    if (row.openout != 0) {
      EXPECT_EQ(h, row.openout);
      continue;
    }
    ASSERT_GT(h, 0);
    EXPECT_EQ(call_handle_2_io(h), ACU_IO_OUT);
    ASSERT_EQ(dx_dial(ch_, "", &cap_, DX_CALLP), 0);
    EXPECT_GE(acusim_now_ms() - t0, row.min_ms);
    EXPECT_EQ(ATDX_CPTERM(ch_), row.cpterm);
    if (row.cpterm == CR_CNCT) {
      EXPECT_EQ(ATDX_CONNTYPE(ch_), row.conntype);
    }
    EXPECT_EQ(ATDX_ANSRSIZ(ch_), row.ansrsize);
    EXPECT_EQ(ATDX_CPERROR(ch_), row.cperror);
    EXPECT_EQ(ATDX_DTNFAIL(ch_), row.dtnfail);
    EXPECT_EQ(ATDX_CRTNID(ch_), row.crtnid);
    if (row.plan.measure.frqhz != 0) {
      EXPECT_EQ(ATDX_LONGLOW(ch_), row.plan.measure.longlow);
      EXPECT_EQ(ATDX_SHORTLOW(ch_), row.plan.measure.shortlow);
      EXPECT_EQ(ATDX_SIZEHI(ch_), row.plan.measure.sizehi);
      EXPECT_EQ(ATDX_FRQHZ(ch_), row.plan.measure.frqhz);
      EXPECT_EQ(ATDX_FRQDUR(ch_), row.plan.measure.frqdur);
      EXPECT_EQ(ATDX_FRQOUT(ch_), row.plan.measure.frqout);
    }
    // The network's side ends as the plan says.
    long s = event(h, 0);
    for (int i = 0; i < 10 && s != row.final_state; ++i) s = event(h, 60000);
    EXPECT_EQ(s, row.final_state);
    int cause = -1;
    ASSERT_EQ(cause_call(call_getcause, h, 0, &cause), 0);
    EXPECT_EQ(cause, row.cause);
    Block d(ACU_DETAILS_SIZE);
    d.put(ACU_DETAILS_HANDLE, h);
    ASSERT_EQ(call_details(d.p()), 0);
    EXPECT_EQ(d.get(ACU_DETAILS_CALLTYPE), ACU_CALL_OUT);
    EXPECT_EQ(d.str(ACU_DETAILS_DEST, ACU_ADDR_LEN), row.number);
    EXPECT_EQ(d.str(ACU_DETAILS_ORIG, ACU_ADDR_LEN), "4000");
    ASSERT_EQ(cause_call(call_disconnect, h), 0);
    ASSERT_EQ(cause_call(call_release, h), 0);
  }
  // "*" stands for every number without its own plan.
  ACUSIM_PLAN any = steps({{ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_UNOBTAINABLE, 0}});
  ASSERT_EQ(acusim_plan("*", &any), 0);
  const int h = openout(0, 1, "999");
  EXPECT_EQ(acutest::event_until(h, ACUL_CS_REMOTE_DISCONNECT), ACUL_CS_REMOTE_DISCONNECT);
  ASSERT_EQ(cause_call(call_release, h), 0);
  ASSERT_EQ(acusim_plan("*", nullptr), 0);
  EXPECT_EQ(acusim_plan("", &any), -1);
}

TEST_F(Outbound, AnalysisIsStoppedAndAChannelScriptComesFirst) {
  ACUSIM_PLAN slow = steps({{ACUL_CS_OUTGOING_RINGING, 0, 100}});
  slow.cpa = VSIM_CPA{CR_CNCT, CON_CAD, 0, 0, 0, 0, 600000};
  ASSERT_EQ(acusim_plan("200", &slow), 0);
  int h = openout(0, 1, "200");
  ASSERT_GT(h, 0);
  std::thread stopper([this] {
    EXPECT_EQ(vsim_wait_state(ch_, CS_CALL, 20000), 0);
    EXPECT_EQ(dx_stopch(ch_, EV_ASYNC), 0);
  });
  ASSERT_EQ(dx_dial(ch_, "", &cap_, DX_CALLP), 0);
  stopper.join();
  EXPECT_EQ(ATDX_CPTERM(ch_), CR_STOPD);
  EXPECT_EQ(ATDX_STATE(ch_), CS_IDLE);
  // A result set on the channel comes before the far end's.
  VSIM_CPA busy{CR_BUSY, 0, 0, 0, 0, TID_BUSY1, 100};
  ASSERT_EQ(vsim_cpa_push(ch_, &busy), 0);
  ASSERT_EQ(dx_dial(ch_, "", &cap_, DX_CALLP), 0);
  EXPECT_EQ(ATDX_CPTERM(ch_), CR_BUSY);
  ASSERT_EQ(cause_call(call_release, h), 0);
  // A channel that hears no trunk call: connected at once.
  ASSERT_EQ(sw(0, ACU_BUS_STREAM, kNifTs, ACU_SW_DISABLE, 0, 0), 0);
  h = openout(0, 1, "200");
  ASSERT_EQ(dx_dial(ch_, "", &cap_, DX_CALLP), 0);
  EXPECT_EQ(ATDX_CPTERM(ch_), CR_CNCT);
  EXPECT_EQ(ATDX_CONNTYPE(ch_), CON_CAD);
}

}  // namespace
