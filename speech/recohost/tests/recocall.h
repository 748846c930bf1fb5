// A call through real processes on the sample installation: the node's
// line, voice and stream sub-servers on the simulated boards, the speech
// server "KQSERVER" running recohost on the engine stand-in, simcaller
// ringing line 1 (and saying a WAVE file with a marked utterance), and the
// test process as the application: it answers through the telephony client
// API and recognises and speaks through the speech client API.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "gslib.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "spapi.h"
#include "speechinstall.h"
#include "ttsaudio.h"
#include "waves.h"

namespace recocall {

constexpr long kArmWait = 120000;  // ms
constexpr std::uint8_t kBusSilence = 0xD5;
constexpr char kMarker[] = "<<yes please:87>>";

// An utterance of `marker` as A-law bytes between runs of silence.
inline waves::Audio utterance(const std::string& marker, std::size_t lead, std::size_t tail) {
  waves::Audio a(lead, kBusSilence);
  a.insert(a.end(), marker.begin(), marker.end());
  a.insert(a.end(), tail, kBusSilence);
  return a;
}

// What the speech engine logs as a recognition begins to take audio: the
// caller says its next utterance once it has logged that once more.
constexpr char kListening[] = "kqtAudioConfigure ch=1 param=9 value=2";

// The caller's WAVE files, one per marker ("say1.wav", ...): 2 s of
// silence (the recognition's stream starts in it), the marker as A-law
// bytes, and 2 s of silence that end the utterance. Returns their names.
inline std::vector<std::string> write_utterances(const std::vector<std::string>& markers) {
  std::vector<std::string> files;
  for (const std::string& m : markers) {
    files.push_back("say" + std::to_string(files.size() + 1) + ".wav");
    waves::write_alaw(files.back(), utterance(m, 2 * 8000, 2 * 8000));
  }
  return files;
}

// The silence a caller that speaks once it hears a prompt says before its
// first marker.
constexpr std::size_t kLead = 8000;

// The caller's one WAVE file for a caller that speaks once it hears a
// prompt: kLead of silence, then each marker followed by 6 s of silence.
inline std::string write_prompted(const std::vector<std::string>& markers) {
  waves::Audio audio(kLead, kBusSilence);
  for (const std::string& m : markers) {
    const waves::Audio u = utterance(m, 0, 6 * 8000);
    audio.insert(audio.end(), u.begin(), u.end());
  }
  waves::write_alaw("say.wav", audio);
  return "say.wav";
}

inline void install() {
  samplenode::speech_install(1, "recohost")();
  vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
  vstest::write_file("kqt/greet.lst", "yes please|YES\nno thanks|NO\n");
  vstest::write_file("greet.kqc", "TYPE=CONTEXT NAME=greet FILE=greet.lst INITIALSILENCE=300;\n");
  std::filesystem::remove("heard.wav");
}

// Bytes of one law turned into another, as the stream's conversion does.
inline std::string relaw(const std::string& in, int from, int to) {
  std::string out;
  for (char c : in)
    out += static_cast<char>(
        voxsim::law_encode(to, voxsim::law_decode(from, static_cast<std::uint8_t>(c))));
  return out;
}

// The recording's bytes (mu-law) back in A-law, as they were on the bus.
inline std::string as_alaw(const std::string& mulaw) {
  return relaw(mulaw, voxsim::kLawMu, voxsim::kLawA);
}

// The words of the first match of the cached result.
inline std::string first_words(int16_t h) {
  char words[KQ_RESULT_TEXT] = {};
  if (KQnextMatch(h) != KQ_RC_LAST_MATCH) return "(no single match)";
  if (KQgetWords(h, nullptr, words, sizeof words) != 0) return "(no words)";
  return words;
}

// The sample of simcaller's recording at which its audio began, from its
// output's "end <bytes> <from>" line; -1 without one.
inline std::int64_t said_from(const std::string& output) {
  std::istringstream lines(output);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream words(l);
    std::string end;
    std::size_t bytes = 0;
    std::int64_t from = -1;
    if (words >> end >> bytes >> from && end == "end") return from;
  }
  return -1;
}

// The speech engine's log of its calls.
inline std::string kqt_log() { return vstest::work_dir() + "/kqt/kqtcalls.log"; }

// The speech client's traces and the support process's logs.
inline std::string traces() {
  std::string all = vstest::read_file("kqt/kqtcalls.log") + vstest::read_file("KQERR000.LOG");
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("KQAP", 0) == 0) all += vstest::read_file(e.path());
  return all;
}

// The node, the caller on line 1 and this process's telephony session
// that answered it, with a speech session whose profile lists the phrase.
class RecoCall : public ::testing::Test {
 protected:
  // What the caller says, in order (nothing: simcaller says nothing).
  virtual std::vector<std::string> utterances() const { return {kMarker}; }
  // Whether the caller speaks once it hears the line (a prompt) in place
  // of once the recognition takes audio.
  virtual bool when_prompted() const { return false; }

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
    std::vector<std::string> argv{vstest::bin("simcaller"), "--ring", "5550101", "100"};
    if (when_prompted()) {
      argv.insert(argv.end(), {"--say-when-heard", "--say", write_prompted(utterances())});
    } else {
      argv.insert(argv.end(), {"--say-when", kqt_log(), kListening});
      for (const std::string& f : write_utterances(utterances()))
        argv.insert(argv.end(), {"--say", f});
    }
    for (const char* a : {"--record", "heard.wav", "--seconds", "60", "1"}) argv.push_back(a);
    caller_ = std::make_unique<vstest::Child>(argv, vstest::Options().merge_stderr());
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
    if (caller_) hang_up();
    acusim_disconnect();
    if (node_ && node_->started()) {
      EXPECT_EQ(node_->stop(), 16) << node_->output();
      // The speech server's stop ended the support process.
      EXPECT_NE(vstest::read_file("KQERR000.LOG").find("reason stop event"), std::string::npos)
          << vstest::read_file("KQERR000.LOG");
    }
  }
  // Returns once the trunk has carried what the line played up to now.
  static void carried() {
    unsigned char after[160];
    ASSERT_EQ(acusim_tx_read(0, 1, acusim_bus_index(), after, sizeof after, kArmWait), 160);
  }
  // This side hangs up; the caller wrote what it heard. Its exit and
  // output stay in "simcaller.out" (the work folder is kept on a failure)
  // and in said_.
  void hang_up() {
    EXPECT_EQ(VAhang(line_), 0);
    const vstest::Exit e = caller_->wait();
    said_ = "simcaller exit " + std::to_string(e.status()) + "\n" + caller_->output();
    vstest::write_file("simcaller.out", said_);
    EXPECT_EQ(e.code, 0) << said_;
    EXPECT_EQ(VAclose(line_), 0);
    caller_.reset();
  }
  std::unique_ptr<samplenode::Node> node_;
  std::unique_ptr<vstest::Child> caller_;
  std::string said_;
  int16_t line_ = 0, h_ = -1;
  char contexts_[KQ_CONTEXT_NAME] = "greet";
};

}  // namespace recocall
