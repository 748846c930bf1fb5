// Line 5 of the sample installation as its README has a person call it:
// the node on the whole sample installation, the Java application started
// by javaline.sh as scripts/run.sh starts it (the JVM of JAVA_HOME), and
// the README's simulated caller. The caller hears the greeting, its keys
// said back and goodbye, and the application prints the keys; a second
// call on the same session shows the line answers again. Ctrl-C then
// stops the node quietly with the application's session open and leaves
// no name of the installation behind; the application waits for the node.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "javakit.h"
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

// Reads the application's lines up to one that holds `text`.
bool printed(vstest::Child& app, const std::string& text, std::string* seen) {
  for (std::string l = app.line(); !l.empty(); l = app.line()) {
    *seen += l + "\n";
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SampleJavaLine, AJavaApplicationSaysTheCallersKeysBack) {
  const auto readme = samplenode::readme_commands("## A Java application", "simcaller");
  ASSERT_EQ(readme.size(), 1u);
  const std::vector<std::string> expected{vstest::bin("simcaller"),
                                          "--ring",
                                          "5550101",
                                          "100",
                                          "5",
                                          "--keys-when",
                                          "quiet",
                                          "--digits",
                                          "31#",
                                          "--record",
                                          "java.wav"};
  ASSERT_EQ(readme[0], expected);

  // The executors waiting for the next call see the node's stop within 2 s.
  samplenode::Node node([] { samplenode::call_wait_cycle(2); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                         "VOXRUNR_OPEN_PAUSE_MS=1", "RXRUN_OPEN_PAUSE_MS=1"},
                        samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  vstest::Child app({vstest::bin("javaline.sh"), "5"},
                    vstest::java_options(vstest::Options().env({"JAVA_HOME=" VS_JAVA_HOME})));
  std::string lines;
  ASSERT_TRUE(printed(app, "line 5: waiting for a call", &lines)) << lines;
  ASSERT_EQ(acusim_connect(), 0);
  const Call calls[] = {{"31#", {"GREETING", "DIGIT3", "DIGIT1", "GOODBYE"}, "DIGIT7"},
                        {"7#", {"GREETING", "DIGIT7", "GOODBYE"}, "DIGIT3"}};
  for (const Call& c : calls) {
    SCOPED_TRACE(c.digits);
    ASSERT_EQ(acusim_wait_armed(0, 5, linee2e::kWait), 0) << lines;
    std::vector<std::string> argv = readme[0];
    argv[8] = c.digits;
    vstest::Child caller(argv, vstest::Options().merge_stderr());
    EXPECT_EQ(caller.wait().code, 0) << caller.output();
    EXPECT_NE(caller.output().find("call answered, cleared by the system"), std::string::npos)
        << caller.output();
    EXPECT_TRUE(printed(app, "line 5: keys " + c.digits, &lines)) << lines;
    EXPECT_TRUE(printed(app, "line 5: hung up", &lines)) << lines;
    const waves::Audio heard = waves::samples("java.wav");
    std::size_t at = 0;
    for (const char* key : c.heard) {
      at = waves::find(heard, waves::said(key), at);
      ASSERT_NE(at, std::string::npos) << key;
    }
    EXPECT_EQ(waves::find(heard, waves::said(c.not_heard)), std::string::npos);
  }
  EXPECT_NE(lines.find("line 5: call from 5550101:100"), std::string::npos) << lines;
  acusim_disconnect();

  // Ctrl-C, as a terminal gives it to the node's process group, with the
  // application's session open and waiting for the next call.
  EXPECT_EQ(node.stop(SIGINT), 16);
  EXPECT_EQ(samplenode::failure_after_stop(node.output()), "") << node.output();
  EXPECT_TRUE(printed(app, "line 5: waiting for node VSNODE", &lines)) << lines;
  app.kill(SIGTERM);
  app.wait();
  EXPECT_EQ(vstest::shm_names(), std::vector<std::string>{});
}

}  // namespace
