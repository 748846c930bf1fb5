// The speech client API example as the README runs it: `greeter` waits on
// line 8 of the sample node, the README's simulated caller rings it, and
// the caller hears the text spoken by the engine stand-in.
#include <gtest/gtest.h>

#include <string>

#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "readme.h"
#include "samplenode.h"
#include "testenv.h"
#include "ttsaudio.h"
#include "waves.h"

namespace {

TEST(Greeter, SpeaksItsTextToTheCallerOnLineEight) {
  const char kHeading[] = "## Text-to-speech from a client";
  const auto greeters = samplenode::readme_commands(kHeading, "greeter");
  const auto callers = samplenode::readme_commands(kHeading, "simcaller");
  ASSERT_EQ(greeters.size(), 1u);
  ASSERT_EQ(callers.size(), 1u);
  samplenode::Node node({}, {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"},
                        samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  vstest::Child greeter(greeters[0], vstest::Options().merge_stderr());
  ASSERT_EQ(greeter.line(), "waiting for a call on line 8") << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, 8, linee2e::kWait), 0);
  vstest::Child caller(callers[0], vstest::Options().merge_stderr());
  EXPECT_EQ(greeter.line(), "call from 5550101:100");
  EXPECT_EQ(greeter.line(), "text-to-speech attached");
  EXPECT_EQ(greeter.line(), "said: Hello from the speech client.");
  EXPECT_EQ(greeter.line(), "hung up");
  EXPECT_EQ(greeter.wait().code, 0) << greeter.output();
  const int code = caller.wait().code;
  const std::string said = caller.output();
  EXPECT_EQ(code, 0) << said;
  EXPECT_NE(said.find("call answered, cleared by the system"), std::string::npos) << said;
  acusim_disconnect();

  const waves::Audio heard = waves::samples("heard.wav");
  const int law = waves::law_of(vstest::read_file("heard.wav"));
  EXPECT_NE(waves::find(heard, waves::tts_audio("Hello from the speech client.", law)),
            std::string::npos);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
