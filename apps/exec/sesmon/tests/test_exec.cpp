// Executor control with the test executor (sesfake) and time sped up a
// hundredfold: the synchronised start, a stop the executor ignores, a
// program that does not exist, the restart rule, an executor killed from
// outside, the descriptors an executor inherits, and the start delay.
#include <signal.h>
#include <sys/socket.h>

#include "alarmlib.h"
#include "sesplug.h"
#include "vsreg.h"

namespace {
namespace exec_test {

using sesplug::config;
using sesplug::eventually;
using sesplug::lines;
using sesplug::Plug;

constexpr int32_t kMenu = -4305, kStop = 3;

int count(const std::vector<std::string>& v, const std::string& part) {
  int n = 0;
  for (const std::string& s : v) n += s.find(part) != std::string::npos ? 1 : 0;
  return n;
}

bool running(Plug& p, const std::string& s) {
  return p.get16(s, SESSBLK_STATUS) == SESSBLK_RUNNING;
}
bool ended(Plug& p, const std::string& s) {
  return p.get16(s, SESSBLK_STATUS) == SESSBLK_STOPPED && p.get32(s, SESSBLK_PID) == 0;
}

TEST(SesmonExec, SessionsHoldTogetherUntilNoneIsStarting) {
  {
    // One session never holds.
    Plug p;
    ASSERT_EQ(p.init(config({"NAME=ONE"})), 0);
    ASSERT_EQ(p.start(), 0);
    ASSERT_TRUE(eventually([&] { return running(p, "ONE"); }));
    EXPECT_EQ(p.get16("ONE", SESSBLK_SYNC_HOLD), 0);
    EXPECT_EQ(p.term(), 0);
    EXPECT_TRUE(lines("ONE.hold").empty());
  }
  // Two: the first holds while the second is still starting.
  vstest::write_file("S2.wait", "");
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1", "NAME=S2"})), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return running(p, "S1"); }));
  EXPECT_EQ(p.get16("S1", SESSBLK_SYNC_HOLD), 1);
  EXPECT_EQ(p.get16("S2", SESSBLK_STATUS), SESSBLK_STARTING);
  EXPECT_EQ(p.get16("S2", SESSBLK_SYNC_HOLD), 1);
  ::unlink("S2.wait");
  ASSERT_TRUE(eventually([&] {
    return running(p, "S2") && p.get16("S1", SESSBLK_SYNC_HOLD) == 0 &&
           p.get16("S2", SESSBLK_SYNC_HOLD) == 0;
  }));
  ASSERT_TRUE(eventually([&] { return !lines("S1.hold").empty(); }));
  EXPECT_EQ(p.term(), 0);
}

TEST(SesmonExec, AnExecutorIgnoringTheStopIsKilledInTurnsSixAndNine) {
  vstest::write_file("S1.act", "ignore\n");
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1", "NAME=S2"})), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return running(p, "S1") && running(p, "S2"); }));
  ASSERT_TRUE(eventually([&] { return p.get16("S1", SESSBLK_SYNC_HOLD) == 0; }));
  ASSERT_EQ(p.manage(kMenu, 1, kStop, {1}), 0);
  EXPECT_EQ(p.get16("S1", SESSBLK_STOP_REQUEST), 1);
  // The runaway check after a minute: the break in turn 6 is ignored, the
  // kill of turn 9 ends it, the stop check finds it gone.
  ASSERT_TRUE(eventually([&] { return ended(p, "S1") && !p.ring("S1").empty(); }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines("S1.brk"), std::vector<std::string>{"break"});
  EXPECT_EQ(count(lines("S1.starts"), "start"), 1);
  EXPECT_NE(out.find("Session S1: waiting for the executor to end"), std::string::npos) << out;
  EXPECT_EQ(out.find("Session S1: waiting for the executor to end"),
            out.rfind("Session S1: waiting for the executor to end"));
  const auto ring = p.ring("S1");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_NE(ring[0].find("             Session stopped by request"), std::string::npos) << ring[0];
  // The other session runs on.
  EXPECT_TRUE(running(p, "S2"));
  EXPECT_EQ(p.term(), 0);
}

TEST(SesmonExec, AProgramThatDoesNotExist) {
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"}, "nosuch")), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return sessblk_get16(p.block("S1"), SESSBLK_END_REASON) < 0; }));
  ASSERT_TRUE(eventually([&] { return !p.ring("S1").empty(); }));
  const std::string out = testing::internal::GetCapturedStdout();
  const int code = -sessblk_get16(p.block("S1"), SESSBLK_END_REASON);
  EXPECT_EQ(p.get16("S1", SESSBLK_STATUS), SESSBLK_STOPPED);
  EXPECT_EQ(p.get32("S1", SESSBLK_PID), 0);
  EXPECT_NE(out.find("Session S1: the executor cannot be started, code " + std::to_string(code)),
            std::string::npos)
      << out;
  const auto ring = p.ring("S1");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_NE(
      ring[0].find("             Executor nosuch cannot be started, code " + std::to_string(code)),
      std::string::npos)
      << ring[0];
}

TEST(SesmonExec, RestartsFollowTheLimit) {
  // RESTARTS=3: an application that ends by itself is restarted twice;
  // after its third end only the end line and the alert follow. One that
  // ends on a stop request is not restarted.
  vstest::write_file("S1.act", "end\n");
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1 RESTARTS=3", "NAME=S2 RESTARTS=3"})), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return count(p.ring("S1"), "Session ended") == 3; }));
  EXPECT_TRUE(ended(p, "S1"));
  EXPECT_EQ(count(lines("S1.starts"), "start"), 3);
  // The count is raised after the end line and its alert.
  EXPECT_TRUE(eventually([&] { return sessblk_get16(p.block("S1"), SESSBLK_RESTART_COUNT) == 3; }));
  // The alert follows the end line.
  EXPECT_TRUE(eventually(
      [&] { return count(lines(ALARMLIB_LOG), "|B000|1001|3100|Session S1 has ended") == 3; }));

  ASSERT_TRUE(eventually([&] { return running(p, "S2"); }));
  ASSERT_EQ(p.manage(kMenu, 1, kStop, {2}), 0);
  ASSERT_TRUE(eventually([&] { return ended(p, "S2") && !p.ring("S2").empty(); }));
  const auto ring = p.ring("S2");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_NE(ring[0].find("      (0007) Session stopped by request"), std::string::npos) << ring[0];
  EXPECT_EQ(count(lines("S2.starts"), "start"), 1);
  EXPECT_EQ(count(lines(ALARMLIB_LOG), "Session S2"), 0);
}

TEST(SesmonExec, AnExecutorKilledFromOutsideIsFoundAndRestarted) {
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1 RESTARTS=2"})), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return running(p, "S1"); }));
  const auto pid = static_cast<pid_t>(p.get32("S1", SESSBLK_PID));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return count(lines("S1.starts"), "start") == 2; }));
  ASSERT_TRUE(eventually([&] { return running(p, "S1"); }));
  EXPECT_NE(static_cast<pid_t>(p.get32("S1", SESSBLK_PID)), pid);
  EXPECT_EQ(count(p.ring("S1"), "Session ended"), 1);
  EXPECT_EQ(count(lines(ALARMLIB_LOG), "|B000|1001|3100|Session S1 has ended"), 1);
  // At the limit: the end line and the alert, no start.
  ASSERT_EQ(::kill(static_cast<pid_t>(p.get32("S1", SESSBLK_PID)), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return count(p.ring("S1"), "Session ended") == 2; }));
  EXPECT_TRUE(ended(p, "S1"));
  EXPECT_EQ(count(lines("S1.starts"), "start"), 2);
  EXPECT_TRUE(eventually(
      [&] { return count(lines(ALARMLIB_LOG), "|B000|1001|3100|Session S1 has ended") == 2; }));
}

TEST(SesmonExec, ExecutorsInheritNoDescriptors) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);  // inheritable
  ASSERT_GE(sock, 0);
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"})), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return running(p, "S1"); }));
  const std::string fds = vstest::read_file(std::string(p.block("S1")->block_name) + ".fds");
  EXPECT_EQ(fds, "");
  ::close(sock);
}

TEST(SesmonExec, TheStartDelay) {
  vstest::write_file("cpu500", "cpu MHz : 250.0\ncpu MHz : 250.0\n");
  vstest::write_file("cpu601", "cpu MHz : 300.0\ncpu MHz : 301.0\n");
  std::vector<std::string> many;
  for (int i = 0; i < 61; ++i) many.push_back("NAME=S" + std::to_string(i));
  const std::vector<std::string> sixty(many.begin(), many.begin() + 60);
  const struct {
    const char* name;
    const char* env;  // SESMON_DELAY
    const char* cpuinfo;
    const std::vector<std::string>* sessions;
    const char* message;  // null: none
  } cases[] = {
      {"set", "25", "cpu500", &sixty, "Sessions start 25 ms apart, as SESMON_DELAY sets"},
      {"set to 0", "0", "cpu500", &many, nullptr},
      {"61 sessions, 500 MHz", nullptr, "cpu500", &many, "Sessions start 75 ms apart"},
      {"61 sessions, 601 MHz", nullptr, "cpu601", &many, nullptr},
      {"61 sessions, nothing readable", nullptr, "missing", &many, "Sessions start 150 ms apart"},
      {"60 sessions", nullptr, "missing", &sixty, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env != nullptr)
      ::setenv("SESMON_DELAY", c.env, 1);
    else
      ::unsetenv("SESMON_DELAY");
    vsreg_test_set_cpu(c.cpuinfo, 2);
    Plug p;
    testing::internal::CaptureStdout();
    ASSERT_EQ(p.init(config(*c.sessions, "nosuch")), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.message != nullptr)
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("ms apart"), std::string::npos) << out;
  }
  ::unsetenv("SESMON_DELAY");
  vsreg_test_set_cpu(nullptr, -1);
}

}  // namespace exec_test
}  // namespace

namespace {
namespace exec_test {

TEST(SesmonExec, ADumpBreaksTheExecutorsOnlyForAnExceptionOrABreak) {
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"})), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([&] { return running(p, "S1"); }));
  const auto pid = static_cast<pid_t>(p.get32("S1", SESSBLK_PID));
  EXPECT_EQ((*p).dump(nullptr, LS_DUMP_SNAPSHOT), 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(running(p, "S1"));
  // The break ends the executor; the stop check finds it gone.
  EXPECT_EQ((*p).dump(nullptr, LS_DUMP_BREAK), 0);
  ASSERT_TRUE(eventually([&] { return ended(p, "S1") && !p.ring("S1").empty(); }));
  EXPECT_NE(p.ring("S1")[0].find("Session ended"), std::string::npos);
}

}  // namespace exec_test
}  // namespace
