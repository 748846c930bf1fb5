// Outbound calls end to end through real processes on the simulated
// boards: the node VSNODE with the Telephony Server host, its control
// sub-server, ACUTRNK and DLGVOICE serves its trunk board to this process,
// which scripts the far end through the board's dial plan and is the
// application through the telephony client API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "voxlib.h"

namespace {

using linee2e::Audio;

constexpr int kTs = 1;  // line 0: port 0, timeslot 1
constexpr long kLine = ACUSIM_SLOT(0, kTs);
constexpr std::size_t kPromptLen = 6000;

const Audio& prompt() {
  static const Audio a = linee2e::pattern(kPromptLen, 7);
  return a;
}

// Eight lines with DLGVOICE; outbound calls go to analysis at once (no
// dial-tone wait).
void install() {
  linee2e::install_lines(lineconf::statements(8, true), lineconf::params({{"DTWP", "0"}}));
  vstest::write_file("PROMPT.VOX", std::string(prompt().begin(), prompt().end()));
}

ACUSIM_PLAN plan(std::initializer_list<ACUSIM_STEP> steps, VSIM_CPA cpa = {}) {
  ACUSIM_PLAN p{};
  for (const ACUSIM_STEP& s : steps) p.steps[p.nsteps++] = s;
  p.cpa = cpa;
  return p;
}

// The bus timeslot the trunk timeslot transmits, -1 none.
int trunk_input(int ts) {
  int mode = 0, in_stream = 0, in_ts = 0, pattern = 0;
  if (acusim_output(call_port_2_swdrvr(0), call_port_2_stream(0), ts, &mode, &in_stream, &in_ts,
                    &pattern) != 0 ||
      mode != ACU_SW_CONNECT)
    return -1;
  return in_ts;
}

TEST(CallEndToEnd, OutboundCallsReachTheApplication) {
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1"});
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "CALLAPP"), 0) << va_srverrF() << " " << va_neterrF();

  // A person answers: the call is connected to the line's voice channel,
  // and a prompt reaches the far end byte for byte.
  const ACUSIM_STEP ringing{ACUL_CS_OUTGOING_RINGING, 0, 100};
  const ACUSIM_STEP answered{ACUL_CS_CALL_CONNECTED, 0, 400};
  const ACUSIM_PLAN person = plan({ringing, answered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});
  ASSERT_EQ(acusim_plan("5550100", &person), 0);
  ASSERT_EQ(VAcall(s, "5550100"), 0) << va_srverrF();
  EXPECT_EQ(va_apierrF(), 1);
  ACUSIM_CALL call{};
  ASSERT_EQ(acusim_call(kLine, &call), 0);
  EXPECT_TRUE(call.outgoing);
  EXPECT_EQ(call.state, ACUL_CS_CALL_CONNECTED);
  EXPECT_STREQ(call.called, "5550100");
  EXPECT_STREQ(call.calling, "4711");
  EXPECT_NE(trunk_input(kTs), -1);

  const int64_t from = acusim_bus_index();
  int32_t count = 0;
  ASSERT_EQ(VAplayF(s, "PROMPT.VOX", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
  EXPECT_EQ(count, static_cast<int32_t>(kPromptLen));
  EXPECT_TRUE(linee2e::contains(linee2e::heard(0, kTs, from, kPromptLen + 8000), prompt()));

  EXPECT_EQ(VAhang(s), 0);
  ACUSIM_CALL gone{};
  EXPECT_EQ(acusim_call(call.handle, &gone), -1);  // cleared and released

  // Calls that reach no one: the outcome reaches the application, and the
  // trunk is not given the voice channel.
  struct Case {
    const char* number;
    ACUSIM_PLAN plan;
    int16_t result;
  };
  const Case cases[] = {
      {"5550101", plan({{ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 0}}), 6},
      {"5550102", plan({ringing, answered}, {CR_CNCT, CON_PAMD, 450, 0, 0, 0, 500}), 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ASSERT_EQ(acusim_plan(c.number, &c.plan), 0);
    EXPECT_EQ(VAcall(s, c.number), c.result) << va_srverrF();
    EXPECT_EQ(trunk_input(kTs), -1);
    EXPECT_EQ(VAhang(s), 0) << va_srverrF();
  }

  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
