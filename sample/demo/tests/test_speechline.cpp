// The sample installation's speech line as its README has a person call
// it: the node on the whole sample installation runs SPEAK.trx on line 3
// under the session monitor, through the speech server and its engine
// stand-in. The caller says what the README's saywave command made while
// the line greets and asks; it hears the greeting's synthesis, the
// question cut short by its speech, what was recognised spoken back and
// goodbye, and the session log names the phrase. Ctrl-C then stops the
// node with the session running, without a line that reads as a failure
// and without leaving a name in /dev/shm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "readme.h"
#include "samplenode.h"
#include "shmnames.h"
#include "ttsaudio.h"
#include "waves.h"

namespace {

constexpr char kSection[] = "## The speech line";

// The lines of `text` that read as a failure.
std::string failure_lines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    for (const char* word : {"fail", "error", "unexpected", "out of memory"})
      if (line.find(word) != std::string::npos) {
        out += line + "\n";
        break;
      }
    at = end + 1;
  }
  return out;
}

TEST(SpeechLine, TheCallerIsGreetedCutsTheQuestionShortAndHearsWhatItSaid) {
  const auto said = samplenode::readme_commands(kSection, "saywave");
  const auto rings = samplenode::readme_commands(kSection, "simcaller");
  ASSERT_EQ(said.size(), 1u);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(rings[0].begin() + 1, rings[0].end()),
            (std::vector<std::string>{"--ring", "5550101", "100", "3", "--say-when-heard", "--say",
                                      "yes.wav", "--record", "heard.wav"}));
  ASSERT_EQ(vstest::run(said[0]).exit.code, 0);

  samplenode::Node node(
      [] {
        std::filesystem::remove("S3.LOG");
        samplenode::call_wait_cycle(2);
      },
      {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1", "VOXRUNR_OPEN_PAUSE_MS=1",
       "RXRUN_OPEN_PAUSE_MS=1"},
      samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, 3, linee2e::kWait), 0);
  vstest::Child caller(rings[0], vstest::Options().merge_stderr());
  EXPECT_EQ(caller.wait().code, 0) << caller.output();
  EXPECT_NE(caller.output().find("call answered, cleared by the system"), std::string::npos)
      << caller.output();
  acusim_disconnect();

  // In this order: the greeting, the question's start and not its end (the
  // caller's speech stopped it), the phrase spoken back, goodbye.
  const waves::Audio heard = waves::samples("heard.wav");
  const int law = waves::law_of(vstest::read_file("heard.wav"));
  const waves::Audio question = waves::said("QUESTION");
  ASSERT_GT(question.size(), 3u * 8000);
  const waves::Audio start(question.begin(), question.begin() + 8000 / 4);
  const waves::Audio end(question.end() - 8000, question.end());
  std::size_t at = 0;
  const struct {
    const char* what;
    waves::Audio audio;
  } parts[] = {{"greeting", waves::tts_audio("Welcome to the speech line.", law)},
               {"question", start},
               {"phrase", waves::tts_audio("You said yes please.", law)},
               {"goodbye", waves::said("GOODBYE")}};
  for (const auto& p : parts) {
    at = waves::find(heard, p.audio, at);
    ASSERT_NE(at, std::string::npos) << p.what;
  }
  EXPECT_EQ(waves::find(heard, end), std::string::npos);
  const std::string log = vstest::read_file("S3.LOG");
  EXPECT_NE(log.find("Line 3 recognised: yes please"), std::string::npos) << log;
  EXPECT_EQ(failure_lines(log), "") << log;

  // Ctrl-C with every session running.
  EXPECT_EQ(node.stop(SIGINT), 16);
  const std::string out = node.output();
  EXPECT_EQ(failure_lines(out), "") << out;
  const std::string stopped = vstest::read_file("S3.LOG").substr(log.size());
  EXPECT_EQ(failure_lines(stopped), "") << stopped;
  EXPECT_TRUE(vstest::shm_names().empty());
}

}  // namespace
