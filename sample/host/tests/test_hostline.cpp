// Line 4 of the sample installation as its README has a person call it:
// the node on the whole sample installation runs HOST.trx under the
// session monitor, samplehost serves the host beside it as scripts/run.sh
// starts it, and the README's simulated caller presses its keys. The
// caller hears its keys back as the host's screen shows them; a second
// caller's shorter number shows nothing of the first's. Ctrl-C then stops
// the node quietly and leaves no name of the installation behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "readme.h"
#include "samplenode.h"
#include "shmnames.h"
#include "waves.h"

namespace {

// The README's call with `digits` in place of its keys, and what the
// caller must hear of them and must not.
struct Call {
  std::string digits;
  std::vector<const char*> heard;  // in this order
  const char* not_heard;
};

TEST(SampleHostLine, TheCallersKeysGoIntoTheHostScreenAndComeBackSpoken) {
  const auto readme = samplenode::readme_commands("## A host-screen application", "simcaller");
  ASSERT_EQ(readme.size(), 1u);
  const std::vector<std::string> expected{vstest::bin("simcaller"),
                                          "--ring",
                                          "5550101",
                                          "100",
                                          "4",
                                          "--keys-when",
                                          "quiet",
                                          "--digits",
                                          "472#",
                                          "--record",
                                          "host.wav"};
  ASSERT_EQ(readme[0], expected);

  vstest::Child host({vstest::bin("samplehost")}, vstest::Options().merge_stderr());
  // The executors waiting for the next call see the node's stop within 2 s.
  samplenode::Node node(
      [] { samplenode::call_wait_cycle(2); },
      {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1", "RXRUN_OPEN_PAUSE_MS=1"},
      samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  const Call calls[] = {{"472#", {"GREETING", "DIGIT4", "DIGIT7", "DIGIT2", "GOODBYE"}, "DIGIT9"},
                        // the field is cleared for each call: no 7 or 2 after the 9
                        {"9#", {"GREETING", "DIGIT9", "GOODBYE"}, "DIGIT7"}};
  for (const Call& c : calls) {
    SCOPED_TRACE(c.digits);
    ASSERT_EQ(acusim_wait_armed(0, 4, linee2e::kWait), 0) << node.output();
    std::vector<std::string> argv = readme[0];
    argv[8] = c.digits;
    vstest::Child caller(argv, vstest::Options().merge_stderr());
    EXPECT_EQ(caller.wait().code, 0) << caller.output();
    EXPECT_NE(caller.output().find("call answered, cleared by the system"), std::string::npos)
        << caller.output();
    const waves::Audio heard = waves::samples("host.wav");
    std::size_t at = 0;
    for (const char* key : c.heard) {
      at = waves::find(heard, waves::said(key), at);
      ASSERT_NE(at, std::string::npos) << key << "\n" << vstest::read_file("S4.LOG");
    }
    EXPECT_EQ(waves::find(heard, waves::said(c.not_heard)), std::string::npos);
  }
  acusim_disconnect();

  // Ctrl-C, as a terminal gives it to the node's process group, with line
  // 4's executor and the host access server running.
  EXPECT_EQ(node.stop(SIGINT), 16);
  EXPECT_EQ(samplenode::failure_after_stop(node.output()), "") << node.output();
  EXPECT_EQ(vstest::shm_names(), std::vector<std::string>{});
  host.kill(SIGTERM);
  EXPECT_EQ(host.wait().code, 0) << host.output();
}

}  // namespace
