// Outbound calls and calls extended to agents end to end through real
// processes on the simulated boards: the node VSNODE with the Telephony
// Server host, its control sub-server, ACUTRNK, AUXDEVS and DLGVOICE serves
// its trunk board to this process, which is the callers and, through the
// board's dial plan, the people the lines call, and is the application
// through the telephony client API.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "voxlib.h"

namespace calle2e_test {

namespace {

using linee2e::Audio;

constexpr int kTs = 1;  // line 0: port 0, timeslot 1
constexpr long kLine = ACUSIM_SLOT(0, kTs);
constexpr int kAgentPort = 1, kAgentTs = 1;  // the first extension instance's trunk
constexpr long kAgent = ACUSIM_SLOT(kAgentPort, kAgentTs);
constexpr int kExtensions = 2;
constexpr std::size_t kPromptLen = 6000;

const Audio& prompt() {
  static const Audio a = linee2e::pattern(kPromptLen, 7);
  return a;
}

// Eight lines with DLGVOICE and two agent-extension instances on port 1
// (channels 31 and 32 count from port 0's first timeslot); outbound calls
// go to analysis at once (no dial-tone wait).
void install() {
  linee2e::install_lines(lineconf::statements(8, true, kExtensions) + "TYPE=EXT\n  QUANTITY=" +
                             std::to_string(kExtensions) + " DLL=AUXDEVS DEV_NAME=31\n;\n",
                         lineconf::params({{"DTWP", "0"}}));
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

// Whether the far end of the trunk timeslot hears the whole prompt that
// the session plays now.
testing::AssertionResult hears_prompt(int16_t s, int port, int ts) {
  const int64_t from = acusim_bus_index();
  int32_t count = 0;
  const int16_t rc = VAplayF(s, "PROMPT.VOX", 0, VA_PLAYF_PCM8K, 1, &count);
  if (rc != 0 || count != static_cast<int32_t>(kPromptLen))
    return testing::AssertionFailure()
           << "VAplayF " << rc << ", srverr " << va_srverrF() << ", " << count << " played";
  if (!linee2e::contains(linee2e::heard(port, ts, from, kPromptLen + 4000), prompt()))
    return testing::AssertionFailure() << "the prompt was not heard whole";
  return testing::AssertionSuccess();
}

TEST(CallEndToEnd, OutboundCallsAndCallsExtendedToAgents) {
  // The prompts reach the far end whole however slow the machine is.
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1"});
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

  EXPECT_TRUE(hears_prompt(s, 0, kTs));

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

  // ---- calls extended to agents ----
  VA_XCONFIG config{};
  ASSERT_EQ(VAcallXconfig(s, &config), 0) << va_srverrF();
  EXPECT_EQ(config.num_ext, kExtensions);
  const ACUSIM_PLAN agent = plan({ringing, answered}, {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});
  ASSERT_EQ(acusim_plan("6000", &agent), 0);

  // A caller extended to an agent: the agent hears the application's
  // prompt; transferred, caller and agent hear each other until the agent
  // hangs up, which ends the transfer's watch with the agent's hang-up.
  {
    ASSERT_TRUE(linee2e::answer(s, kTs));
    ACUSIM_CALL caller{};
    ASSERT_EQ(acusim_call(kLine, &caller), 0);
    VA_XSTATUS st{};
    ASSERT_EQ(VAcallXinit(s, "6000", 40, 1, 0, &st), 0) << va_srverrF();
    EXPECT_EQ(st.contype.valid, 1);
    EXPECT_EQ(st.contype.value, 1);  // a person
    EXPECT_EQ(st.exttrunk.valid, 1);
    EXPECT_EQ(st.exttrunk.value, kAgentPort);
    EXPECT_EQ(st.extts.value, kAgentTs);
    ACUSIM_CALL to_agent{};
    ASSERT_EQ(acusim_call(kAgent, &to_agent), 0);
    EXPECT_TRUE(to_agent.outgoing);
    EXPECT_EQ(to_agent.state, ACUL_CS_CALL_CONNECTED);
    EXPECT_STREQ(to_agent.called, "6000");

    EXPECT_TRUE(hears_prompt(s, kAgentPort, kAgentTs));

    // (The transfer's answer waits for the agent's hang-up: nothing here
    // may leave before it.)
    auto transfer = std::async(std::launch::async, [s] {
      VA_XSTATUS t{};
      return VAcallXtran(s, &t);
    });
    EXPECT_TRUE(linee2e::hear_each_other(0, kTs, kAgentPort, kAgentTs));
    EXPECT_EQ(acusim_clear(kAgent, LC_NORMAL, 0), 0);
    EXPECT_EQ(transfer.get(), 12) << va_srverrF();
    ACUSIM_CALL gone{};
    EXPECT_EQ(acusim_call(to_agent.handle, &gone), -1);
    EXPECT_EQ(acusim_call(caller.handle, &gone), -1);  // the line let the caller go too
    EXPECT_EQ(VAhang(s), 0);
  }

  // The next caller: an agent who is busy leaves the caller with the
  // application; one who answers is brought in three-way, then released,
  // and the caller hears the application again.
  {
    ASSERT_TRUE(linee2e::answer(s, kTs));
    const ACUSIM_PLAN busy = plan({{ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 0}});
    ASSERT_EQ(acusim_plan("6001", &busy), 0);
    VA_XSTATUS st{};
    EXPECT_EQ(VAcallXinit(s, "6001", 40, 1, 0, &st), 6) << va_srverrF();
    EXPECT_EQ(st.contype.value, -1);

    ASSERT_EQ(VAcallXinit(s, "6000", 40, 1, 0, &st), 0) << va_srverrF();
    ACUSIM_CALL to_agent{};
    ASSERT_EQ(acusim_call(kAgent, &to_agent), 0);
    EXPECT_EQ(VAcallXref(s, &st), 0) << va_srverrF();
    EXPECT_TRUE(linee2e::hear_each_other(0, kTs, kAgentPort, kAgentTs));
    EXPECT_EQ(VAcallXrelease(s, &st), 0) << va_srverrF();
    ACUSIM_CALL gone{};
    EXPECT_EQ(acusim_call(to_agent.handle, &gone), -1);
    EXPECT_TRUE(hears_prompt(s, 0, kTs));
    EXPECT_EQ(VAhang(s), 0);
  }

  // A caller who hangs up during a transfer ends it with the caller's
  // hang-up, and the agent's call is cleared.
  {
    ASSERT_TRUE(linee2e::answer(s, kTs));
    VA_XSTATUS st{};
    ASSERT_EQ(VAcallXinit(s, "6000", 40, 1, 0, &st), 0) << va_srverrF();
    ACUSIM_CALL to_agent{};
    ASSERT_EQ(acusim_call(kAgent, &to_agent), 0);
    auto transfer = std::async(std::launch::async, [s] {
      VA_XSTATUS t{};
      return VAcallXtran(s, &t);
    });
    EXPECT_TRUE(linee2e::hear_each_other(0, kTs, kAgentPort, kAgentTs));
    EXPECT_EQ(acusim_clear(kLine, LC_NORMAL, 0), 0);
    EXPECT_EQ(transfer.get(), 2) << va_srverrF();
    ACUSIM_CALL gone{};
    EXPECT_EQ(acusim_call(to_agent.handle, &gone), -1);
    EXPECT_EQ(VAhang(s), 0);
  }

  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace

}  // namespace calle2e_test
