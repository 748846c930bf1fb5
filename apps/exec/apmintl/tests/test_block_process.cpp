// The session block between real processes: the test acts as the session
// monitor (it creates the block and "QX_TMEC.SEM"), apm_exec as executors.
// On the sample installation the executor opens its line and waits for a
// call that simcaller rings through the simulated trunk board.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "acusim.h"
#include "apm.h"
#include "child.h"
#include "samplenode.h"
#include "stfix.h"
#include "sysk_guard.h"
#include "testenv.h"

namespace {
namespace block_process_test {

constexpr long kArmWait = 60000;  // ms

using stfix::Monitor;

vstest::Child executor() {
  return vstest::Child({vstest::bin("apm_exec")}, vstest::Options().env({"VS_MSG_PREFIX"}));
}

// Sends one command and reads its answer.
std::string ask(vstest::Child& c, const std::string& command) {
  c.send(command + "\n");
  return c.line();
}

TEST(SessionBlock, OneProcessWritesItsStatusUnderTheLockAndAnotherReadsIt) {
  Monitor m("SESS1");
  vstest::Child a = executor();
  ASSERT_EQ(ask(a, std::string("attach ") + m.name()), "attach 0");
  ASSERT_EQ(ask(a, "stat 3 Busy"), "stat 0");
  const SESSBLK* b = m.block();
  EXPECT_EQ(sessblk_get16(b, SESSBLK_STATUS_ATTR), 3);
  EXPECT_STREQ(b->status_text, "Busy");
  EXPECT_EQ(sessblk_get16(b, SESSBLK_EXEC_STATE), SESSBLK_EXEC_OWN_STATUS);
  EXPECT_GT(sessblk_get32(b, SESSBLK_CHANGED), 0);

  // A status word of the monitor and an attribute outside 0 to 7 change
  // nothing.
  EXPECT_EQ(ask(a, "stat 1 Waiting"), "stat 3");
  EXPECT_EQ(ask(a, "stat 8 Other"), "stat 2");
  EXPECT_STREQ(b->status_text, "Busy");
  EXPECT_EQ(sessblk_get16(b, SESSBLK_STATUS_ATTR), 3);
  EXPECT_EQ(ask(a, "stat 2 LongerThan7"), "stat 0");
  EXPECT_STREQ(b->status_text, "LongerT");
  EXPECT_EQ(ask(a, "exit"), "");
  EXPECT_EQ(a.wait().code, 0);
}

TEST(SessionBlock, AProcessKilledHoldingTheLockLeavesTheNextRequestOwningIt) {
  Monitor m("SESS2");
  vstest::Child holder = executor();
  ASSERT_EQ(ask(holder, std::string("attach ") + m.name()), "attach 0");
  ASSERT_EQ(ask(holder, "lock"), "locked 1");
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait().signal, SIGKILL);

  vstest::Child next = executor();
  ASSERT_EQ(ask(next, std::string("attach ") + m.name()), "attach 0");
  EXPECT_EQ(ask(next, "lock"), "locked 1");
  EXPECT_EQ(ask(next, "unlock"), "unlocked");
  // The status update waits without time-out: it gets the lock too.
  EXPECT_EQ(ask(next, "stat 0 Mine"), "stat 0");
  EXPECT_STREQ(m.block()->status_text, "Mine");
}

TEST(SessionBlock, ARingLineOfferedWhileAnotherProcessHoldsTheLockIsDropped) {
  Monitor m("SESS3");
  vstest::Child holder = executor();
  vstest::Child writer = executor();
  ASSERT_EQ(ask(holder, std::string("attach ") + m.name()), "attach 0");
  ASSERT_EQ(ask(writer, std::string("attach ") + m.name()), "attach 0");
  ASSERT_EQ(ask(writer, "ringwait 100"), "ringwait");
  ASSERT_EQ(ask(holder, "lock"), "locked 1");
  EXPECT_EQ(ask(writer, "log first line"), "logged");
  EXPECT_EQ(m.pos(), 0);
  EXPECT_EQ(m.line(0), "");

  ASSERT_EQ(ask(holder, "unlock"), "unlocked");
  EXPECT_EQ(ask(writer, "log second line"), "logged");
  EXPECT_EQ(m.pos(), 1);
  const std::regex line(R"(\d\d/\d\d \d\d:\d\d:\d\d\.\d\d {13}second line)");
  EXPECT_TRUE(std::regex_match(m.line(0), line)) << m.line(0);
  EXPECT_EQ(vstest::read_file("SESS3.LOG"), m.line(0) + "\n");
}

TEST(SessionBlock, TheWaitHookOnTheSampleInstallation) {
  // The line's wait for a call answers every 2 s (a wait of 2 s below ends
  // after one cycle, a stop request is seen at the end of one).
  samplenode::Node node([] { samplenode::call_wait_cycle(2); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  Monitor m("LINE1");
  vstest::Child x = executor();
  ASSERT_EQ(ask(x, std::string("attach ") + m.name()), "attach 0");
  ASSERT_EQ(ask(x, "open VSNODE 1"), "open 0 1") << node.output();

  // One ring line and one session log line in the log's format.
  ASSERT_EQ(ask(x, "log vms0108"), "logged");
  ASSERT_EQ(m.pos(), 1);
  const std::regex started(
      R"(\d\d/\d\d \d\d:\d\d:\d\d\.\d\d {13}Executor started under the session monitor)");
  EXPECT_TRUE(std::regex_match(m.line(0), started)) << m.line(0);
  EXPECT_EQ(vstest::read_file("LINE1.LOG"), m.line(0) + "\n");

  // No call within 2 seconds: 1 after the waiting cycle.
  EXPECT_EQ(ask(x, "wcal 1 2"), "wcal 1 ") << m.ring();

  // The monitor stops the session while the executor waits.
  ASSERT_EQ(acusim_connect(), 0);
  x.send("wcal 1 0\n");
  ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
  sessblk_post16(m.block(), SESSBLK_STOP_REQUEST, 1);
  EXPECT_EQ(x.line(), "wcal 18 ");
  sessblk_post16(m.block(), SESSBLK_STOP_REQUEST, 0);

  // A call rung on the line: 0 and its numbers.
  x.send("wcal 1 0\n");
  ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
  vstest::Child caller(
      {vstest::bin("simcaller"), "--ring", "5550101", "100", "--seconds", "2", "1"},
      vstest::Options().merge_stderr());
  EXPECT_EQ(x.line(), "wcal 0 5550101:100");
  EXPECT_EQ(caller.wait().code, 0) << caller.output();

  // A telephony failure: 15, and the messages of vmsmverr in the ring.
  ASSERT_EQ(ask(x, "close"), "closed 0");
  EXPECT_EQ(ask(x, "wcal 1 0"), "wcal 15 ");
  const int16_t pos = m.pos();
  ASSERT_GE(pos, 3);
  EXPECT_NE(m.line(pos - 2).find("Telephony request failed: received: "), std::string::npos)
      << m.line(pos - 2);
  EXPECT_NE(m.line(pos - 1).find("The action ended with an error"), std::string::npos)
      << m.line(pos - 1);
  EXPECT_EQ(ask(x, "exit"), "");
  EXPECT_EQ(x.wait().code, 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace block_process_test
}  // namespace
