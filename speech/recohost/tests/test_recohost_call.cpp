// A call end to end through real processes on the sample installation:
// the node's line, voice and stream sub-servers on the simulated boards,
// the speech server "KQSERVER" running recohost on the engine stand-in,
// simcaller ringing line 1 and saying a WAVE file with a marked utterance,
// and this process as the application: it answers through the telephony
// client API, recognises what the caller says and speaks to the caller
// through the speech client API.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "codec.h"
#include "gslib.h"
#include "linee2e.h"
#include "phapi.h"
#include "recoengine.h"
#include "samplenode.h"
#include "spapi.h"
#include "speechinstall.h"
#include "wave.h"

namespace {

constexpr long kArmWait = 120000;  // ms
constexpr std::uint8_t kBusSilence = 0xD5;
constexpr char kMarker[] = "<<yes please:87>>";

// The caller's WAVE: 6 s of silence (the lead covers the set-up of the
// recognition after the answer), then each marker as A-law bytes followed
// by 6 s of silence (the next recognition is set up in it).
void write_utterances(const std::vector<std::string>& markers) {
  std::vector<std::uint8_t> audio(6 * 8000, kBusSilence);
  for (const std::string& m : markers) {
    audio.insert(audio.end(), m.begin(), m.end());
    audio.insert(audio.end(), 6 * 8000, kBusSilence);
  }
  const std::vector<std::uint8_t> file = voxsim::g711_wave(voxsim::kLawA, 8000, audio);
  vstest::write_file("say.wav", std::string(file.begin(), file.end()));
}

void install() {
  samplenode::speech_install(1, "recohost")();
  vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
  vstest::write_file("kqt/greet.lst", "yes please|YES\nno thanks|NO\n");
  vstest::write_file("greet.kqc", "TYPE=CONTEXT NAME=greet FILE=greet.lst INITIALSILENCE=300;\n");
  for (const char* f : {"heard.wav", "say.wav"}) std::filesystem::remove(f);
}

// The bytes of a WAVE file simcaller wrote.
std::string wave_data(const std::string& path) {
  const std::string wav = vstest::read_file(path);
  voxsim::WaveInfo info;
  if (voxsim::parse_wave(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size(), &info) !=
      voxsim::WaveError::ok)
    return {};
  return wav.substr(info.data_offset, info.data_size);
}

// The stand-in's speech of the text (its mu-law stream) in the bus's law.
std::string tts_audio(const std::string& text, int bus_law) {
  std::string a;
  for (char c : text)
    for (int k = 0; k < KQT_TTS_UNIT_BYTES; ++k)
      a += static_cast<char>(voxsim::law_encode(
          bus_law, voxsim::law_decode(voxsim::kLawMu, kqtTtsByte(static_cast<uint16_t>(c), k))));
  return a;
}

// The recording's bytes (mu-law) back in A-law, as they were on the bus.
std::string as_alaw(const std::string& mulaw) {
  std::string out;
  for (char c : mulaw)
    out += static_cast<char>(voxsim::law_encode(
        voxsim::kLawA, voxsim::law_decode(voxsim::kLawMu, static_cast<std::uint8_t>(c))));
  return out;
}

// The speech client's traces and the support process's logs.
std::string traces() {
  std::string all = vstest::read_file("kqt/kqtcalls.log") + vstest::read_file("KQERR000.LOG");
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("KQAP", 0) == 0) all += vstest::read_file(e.path());
  return all;
}

// The node, the caller on line 1 and this process's telephony session
// that answered it, with a speech session whose profile lists the phrase.
class RecoCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KQAPI_TRACE", "yes", 1);
    node_ = std::make_unique<samplenode::Node>(
        install,
        std::vector<std::string>{"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                                 "KQT_HOME=" + vstest::work_dir() + "/kqt"},
        samplenode::Config::sample);
    ASSERT_TRUE(node_->started()) << node_->output();
    ASSERT_EQ(acusim_connect(), 0);
    ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
    ASSERT_EQ(linee2e::open_line(&line_, "RECOAPP", 1, 60), 0) << va_srverrF();
    write_utterances(utterances());
    caller_ = std::make_unique<vstest::Child>(
        std::vector<std::string>{vstest::bin("simcaller"), "--ring", "5550101", "100",
                                 "--at-answer", "--say", "say.wav", "--record", "heard.wav",
                                 "--seconds", "60", "1"},
        vstest::Options().merge_stderr());
    char numbers[VA_NUMBERS_SIZE] = {};
    ASSERT_EQ(VAwaitC(line_, 1, numbers), 0) << va_srverrF();
    ASSERT_EQ(KQopen(&h_, "eng1", 0, "greet", "RECOAPP", line_, "SPCLIENT", "VSNODE",
                     GSLIB_ADAPTER_LOCAL, 40, 1, 64, nullptr, 0),
              0);
  }
  // The call ends from this side; the caller heard it to the end.
  void TearDown() override {
    if (h_ >= 0) {
      EXPECT_EQ(KQclose(h_), 0);
    }
    if (caller_) {
      EXPECT_EQ(VAhang(line_), 0);
      EXPECT_EQ(caller_->wait().code, 0) << caller_->output();
      EXPECT_EQ(VAclose(line_), 0);
    }
    acusim_disconnect();
    if (node_ && node_->started()) {
      EXPECT_EQ(node_->stop(), 16) << node_->output();
      // The speech server's stop ended the support process.
      EXPECT_NE(vstest::read_file("KQERR000.LOG").find("reason stop event"), std::string::npos)
          << vstest::read_file("KQERR000.LOG");
    }
  }
  // What the caller says, in order.
  virtual std::vector<std::string> utterances() const { return {kMarker}; }
  std::unique_ptr<samplenode::Node> node_;
  std::unique_ptr<vstest::Child> caller_;
  int16_t line_ = 0, h_ = -1;
  char contexts_[KQ_CONTEXT_NAME] = "greet";
};

// Recognised at once: the phrase and its annotation; then a synthesis the
// caller hears byte for byte as the stand-in's audio.
TEST_F(RecoCall, RecogniseAtOnceThenSpeak) {
  std::vector<char> results(3 * 2 * KQ_RESULT_TEXT);
  ASSERT_EQ(KQrecognizeE(h_, -1, 1, contexts_, 30, KQ_RECO_RECORD, 3, results.data()), 0)
      << traces();
  EXPECT_STREQ(results.data(), "yes please");
  EXPECT_STREQ(results.data() + KQ_RESULT_TEXT, "YES");
  EXPECT_STREQ(results.data() + 2 * KQ_RESULT_TEXT, "");  // one match

  int32_t tts = 0;
  ASSERT_EQ(KQattachTTS(h_, "eng1", "", 1, &tts), 0);
  EXPECT_EQ(KQsayTTS(h_, tts, "hello", 0), 0) << traces();
  // The hang-up waits until the trunk has carried the speech's last frame.
  unsigned char after[160];
  ASSERT_EQ(acusim_tx_read(0, 1, acusim_bus_index(), after, sizeof after, kArmWait), 160);
  EXPECT_EQ(KQfreeTTS(h_, tts), 0);
  EXPECT_EQ(KQclose(h_), 0);
  h_ = -1;
  EXPECT_EQ(VAhang(line_), 0);
  EXPECT_EQ(caller_->wait().code, 0) << caller_->output();
  EXPECT_EQ(VAclose(line_), 0);
  caller_.reset();

  // The recording holds what the caller said, the marker included.
  std::string recording;
  for (const auto& e : std::filesystem::directory_iterator("SRVOICE"))
    recording = vstest::read_file(e.path());
  EXPECT_NE(as_alaw(recording).find(kMarker), std::string::npos);
  const std::string file = vstest::read_file("heard.wav");
  ASSERT_GT(file.size(), 44u);
  const int law = file[20] == 6 ? voxsim::kLawA : voxsim::kLawMu;  // the format tag
  EXPECT_NE(wave_data("heard.wav").find(tts_audio("hello", law)), std::string::npos);
}

// The words of the first match of the cached result.
std::string first_words(int16_t h) {
  char words[KQ_RESULT_TEXT] = {};
  if (KQnextMatch(h) != KQ_RC_LAST_MATCH) return "(no single match)";
  if (KQgetWords(h, nullptr, words, sizeof words) != 0) return "(no words)";
  return words;
}

// Begin mode: the caller's audio flows while the application waits for
// an event (the voice function records it into the stream); the
// recognition's end stops the wait, and the result is there.
void begin_wait_result(int16_t h, int16_t line, char* contexts, const char* words) {
  ASSERT_EQ(KQrecoBegin(h, -1, 1, contexts, 0, 3, 3, nullptr), 0) << traces();
  uint32_t events = 0;
  EXPECT_EQ(VAwaitEvent(line, VA_WAIT_STREAMSTOP, 30000, &events), 24) << traces();
  EXPECT_EQ(events & VA_EVENT_STREAMSTOP, VA_EVENT_STREAMSTOP);
  int32_t matches = 0;
  ASSERT_EQ(KQgetResult(h, 30000, &matches, nullptr), 0) << traces();
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(first_words(h), words);
  EXPECT_EQ(KQrecoEnd(h), 0);
}

TEST_F(RecoCall, BeginWaitEventThenGetResult) {
  begin_wait_result(h_, line_, contexts_, "yes please");
}

class RecoCallTwice : public RecoCall {
 protected:
  std::vector<std::string> utterances() const override { return {kMarker, "<<no thanks:80>>"}; }
};

// Two recognitions in one call, each on its own utterance: the second
// (in begin mode) gets a new stream after the first's has ended.
TEST_F(RecoCallTwice, SecondRecognitionHearsTheCaller) {
  std::vector<char> results(3 * 2 * KQ_RESULT_TEXT);
  ASSERT_EQ(KQrecognizeE(h_, -1, 1, contexts_, 30, 0, 3, results.data()), 0) << traces();
  EXPECT_STREQ(results.data(), "yes please");
  begin_wait_result(h_, line_, contexts_, "no thanks");
}

}  // namespace
