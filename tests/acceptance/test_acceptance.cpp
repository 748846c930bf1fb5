// The sample installation as a user runs it from the README: the node
// VSNODE on the whole sample installation, serving both boards' far ends;
// the example client waiting on line 8 and simcaller ringing it as the
// README's commands have them: caller 5550101 dialling 100, pressing "12#"
// once the greeting has played, then talking. The client answers,
// plays the greeting from the voice database, collects "12", records the
// caller and hangs up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "codec.h"
#include "linee2e.h"
#include "readme.h"
#include "samplenode.h"
#include "testenv.h"
#include "voicesegs.h"
#include "wave.h"
#include "waves.h"

namespace {

using linee2e::Audio;

// A WAVE file's coding and audio.
struct Wave {
  voxsim::Format fmt = voxsim::Format::lin16;
  Audio data;
};

Wave read_wave(const std::string& path) {
  const std::string file = vstest::read_file(path);
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  voxsim::WaveInfo info;
  Wave w;
  if (voxsim::parse_wave(b, file.size(), &info) != voxsim::WaveError::ok) return w;
  w.fmt = info.coding.fmt;
  w.data.assign(b + info.data_offset, b + info.data_offset + info.data_size);
  return w;
}

int law_of(voxsim::Format f) { return f == voxsim::Format::alaw ? voxsim::kLawA : voxsim::kLawMu; }

// G.711 bytes of one law as the other law carries them.
Audio recode(const Audio& in, int from, int to) {
  Audio out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
    out[i] = voxsim::law_encode(to, voxsim::law_decode(from, in[i]));
  return out;
}

TEST(Acceptance, TheExampleClientAnswersARungCallPlaysCollectsRecordsAndHangsUp) {
  const auto clients = samplenode::readme_commands("## The example client", "sampleclient");
  const auto callers = samplenode::readme_commands("## The example client", "simcaller");
  ASSERT_EQ(clients.size(), 1u);
  ASSERT_EQ(callers.size(), 1u);
  const std::vector<std::string> ring{"--ring",      "5550101",  "100",      "8",
                                      "--keys-when", "quiet",    "--digits", "12#",
                                      "--say",       "talk.wav", "--record", "heard.wav"};
  ASSERT_EQ(std::vector<std::string>(callers[0].begin() + 1, callers[0].end()), ring);
  samplenode::Node node({}, {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"},
                        samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();

  vstest::Child client(clients[0]);
  ASSERT_TRUE(client.started()) << client.error();
  ASSERT_EQ(client.line(), "waiting for a call on line 8") << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, 8, linee2e::kWait), 0);

  // Once the greeting has played and the line been quiet the caller
  // presses its keys, then talks for twelve seconds: A-law bytes that carry
  // through unchanged.
  const Audio talk = linee2e::pattern(8000 * 12, 7);
  waves::write_alaw("talk.wav", talk);
  vstest::Child caller(callers[0], vstest::Options().merge_stderr());
  EXPECT_EQ(caller.line(), "ready");
  EXPECT_EQ(caller.line(), "answered");

  EXPECT_EQ(client.line(), "call from 5550101:100");
  EXPECT_EQ(client.line(), "played GREETING");
  EXPECT_EQ(client.line(), "digits 12");
  const std::string recorded = client.line();
  EXPECT_EQ(recorded.rfind("recorded MESSAGE: ", 0), 0u) << recorded;
  EXPECT_EQ(client.line(), "hung up");
  EXPECT_EQ(client.wait().code, 0);

  // The client records 3 s of the caller's twelve.
  EXPECT_EQ(caller.line(),
            "call answered, cleared by the system before the caller had said all its talk");
  EXPECT_EQ(caller.line().rfind("end ", 0), 0u);
  EXPECT_EQ(caller.wait().code, 0);

  // The caller heard the greeting as the voice database holds it, carried
  // in the bus's law.
  const Wave heard = read_wave("heard.wav");
  const Wave prompt = read_wave(vstest::bin("prompts/GREETING.WAV"));
  const Audio greeting = voicesegs::stored("PROMPTS", "GREETING");
  ASSERT_GT(greeting.size(), 4000u);
  EXPECT_EQ(greeting, prompt.data);
  EXPECT_TRUE(
      linee2e::contains(heard.data, recode(greeting, law_of(prompt.fmt), law_of(heard.fmt))));

  // The application's recording holds the caller's talk, after the path's
  // first moments of silence.
  const Audio message = voicesegs::stored("PROMPTS", "MESSAGE");
  const auto voice =
      std::find_if(message.begin(), message.end(), [](unsigned char b) { return b != 0xD5; });
  ASSERT_GT(message.end() - voice, 16000) << message.size();
  EXPECT_TRUE(linee2e::contains(talk, Audio(voice, message.end())));

  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
