// The speech natives against the real speech server: the sample
// installation's node with "KQSERVER" running the support process recohost
// on the engine stand-in, a JVM answering simcaller's ring on line 1
// through the telephony natives and speaking a text through the speech
// natives. The caller hears the stand-in's speech of the text.
#include <gtest/gtest.h>

#include <string>

#include "acusim.h"
#include "child.h"
#include "javakit.h"
#include "samplenode.h"
#include "speechinstall.h"
#include "testenv.h"
#include "ttsaudio.h"

namespace {

constexpr long kWait = 120000;  // ms

TEST(SpjniCall, TextIsSpokenToTheSimulatedCaller) {
  samplenode::Node node(
      [] {
        samplenode::speech_install(1, "recohost")();
        vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
      },
      {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
       "KQT_HOME=" + vstest::work_dir() + "/kqt"},
      samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  vstest::Child jvm(vstest::java_command("spjni_cases.jar", "spjnitest.Cases", {"speak"}),
                    vstest::java_options(vstest::Options().env({"KQ_NODE=VSNODE"})));
  ASSERT_EQ(acusim_wait_armed(0, 1, kWait), 0) << jvm.output();
  vstest::Child caller({vstest::bin("simcaller"), "--ring", "5550101", "100", "--record",
                        "heard.wav", "--seconds", "60", "1"},
                       vstest::Options().merge_stderr());
  vstest::JavaRun r;
  r.out = jvm.output(std::chrono::milliseconds(kWait));
  r.exit = jvm.wait();
  if (r.out.find("JAVA CASES: 1 passed, 0 failed") != std::string::npos) {
    r.passed = 1;
    r.failed = 0;
  }
  EXPECT_TRUE(r.ok()) << r.out << vstest::read_file("kqt/kqtcalls.log");
  EXPECT_EQ(caller.wait().code, 0) << caller.output();
  acusim_disconnect();
  const std::string calls = vstest::read_file("kqt/kqtcalls.log");
  EXPECT_NE(calls.find("text=hello caller"), std::string::npos) << calls;
  const std::string file = vstest::read_file("heard.wav");
  EXPECT_NE(waves::find(waves::samples("heard.wav"),
                        waves::tts_audio("hello caller", waves::law_of(file))),
            std::string::npos);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
