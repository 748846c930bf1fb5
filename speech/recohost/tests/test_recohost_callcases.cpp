// Calls on the sample installation (recocall.h) in which the test speaks
// for the caller: each utterance goes onto the trunk once the recognition's
// stream reaches the engine. The utterance recordings of a call (byte for
// byte, their numbers, the slot's counters); speaking to the caller (a text
// file, names outside the installation, the caller hanging up during a
// synthesis).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "kqslot.h"
#include "recocall.h"
#include "sysk_guard.h"
#include "vsbase/deadline.h"

using namespace recocall;

namespace {

constexpr int kLookWait = 60000;              // ms for a state of the call to come
constexpr std::size_t kMinSilence = 700 * 8;  // the engine's default, in bytes
// The engine's start of a recognition (the attachment's start engages it).
constexpr char kRecoStart[] = "uniKqtTsmAsrStart ch=1 engine=eng1 newCall=0";

// Times `what` occurs in the engine stand-in's call log.
std::size_t logged(const std::string& what) {
  const std::string log = vstest::read_file("kqt/kqtcalls.log");
  std::size_t n = 0;
  for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

// Waits until `done` holds, looking again every few milliseconds.
template <typename F>
bool until(F done) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(kLookWait);
  while (!done()) {
    if (end.expired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The speech slot of session 0, as the support process keeps it.
class Slot {
 public:
  Slot() { EXPECT_EQ(cs_shmem_attach_plain(mem_.out(), kq::kSlotMemory), CS_RC_OK); }
  std::int32_t operator[](std::uint32_t offset) const {
    return mem_.get() == nullptr ? -1 : kq::get_i32(mem_.as<std::uint8_t>(), offset);
  }

 private:
  vstest::ShmGuard mem_;
};

// The caller says nothing of its own: the test feeds each utterance.
class CallerFed : public RecoCall {
 protected:
  std::vector<std::string> utterances() const override { return {}; }

  // Recognition `n` of the call (from 1), recorded, runs while the caller
  // says `audio` once the stream reaches the engine: KQrecognizeE's answer.
  int recognise(std::size_t n, const waves::Audio& audio) {
    auto reco = std::async(std::launch::async, [this] {
      return KQrecognizeE(h_, -1, 1, contexts_, 30, KQ_RECO_RECORD, 3, results_.data());
    });
    const bool fed = until(
        [n] { return logged(kRecoStart) >= n && logged("kqtAudioWrite") > writes_before(n); });
    EXPECT_TRUE(fed) << traces();
    if (fed) say(audio);
    return reco.get();
  }
  // The caller's audio onto the trunk, a little ahead of the bus.
  static void say(const waves::Audio& audio) {
    ASSERT_GE(acusim_rx_feed(0, 1, acusim_bus_index() + 800, audio.data(), audio.size()), 0);
  }
  // The engine's audio writes logged before recognition n started.
  static std::size_t writes_before(std::size_t n) {
    const std::string log = vstest::read_file("kqt/kqtcalls.log");
    std::size_t at = 0;
    for (std::size_t k = 0; k < n; ++k) {
      at = log.find(kRecoStart, k == 0 ? 0 : at + 1);
      if (at == std::string::npos) return SIZE_MAX;
    }
    std::size_t writes = 0;
    for (std::size_t w = log.find("kqtAudioWrite"); w < at; w = log.find("kqtAudioWrite", w + 1))
      ++writes;
    return writes;
  }
  std::string phrase() const { return results_.data(); }
  std::string annotation() const { return results_.data() + KQ_RESULT_TEXT; }

  std::vector<char> results_ = std::vector<char>(3 * 2 * KQ_RESULT_TEXT);
};

// Every recording number but 99999 is taken beforehand (empty files). The
// first recognition records into 99999: every block fed, so the caller's
// audio (in the stream's mu-law) from where the feeding began to the block
// in which the minimum silence after the marker was heard. The next wraps
// to 0; once every number is taken the recognition runs without a file.
// The slot counts the recognitions, their results and their times.
TEST_F(CallerFed, RecordingsOfACall) {
  ASSERT_EQ(::mkdir("SRVOICE", 0700), 0);
  for (int n = 1; n < 99999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "SRVOICE/000%05d.PCM", n);
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  const waves::Audio said = utterance(kMarker, 2000, 2 * kMinSilence);
  ASSERT_EQ(recognise(1, said), 0) << traces();
  EXPECT_EQ(phrase(), "yes please");
  EXPECT_EQ(annotation(), "YES");

  const std::string recording = vstest::read_file("SRVOICE/00099999.PCM");
  const std::string marker = relaw(kMarker, voxsim::kLawA, voxsim::kLawMu);
  const char quiet =
      relaw(std::string(1, static_cast<char>(kBusSilence)), voxsim::kLawA, voxsim::kLawMu)[0];
  const std::size_t at = recording.find(marker);
  ASSERT_NE(at, std::string::npos) << recording.size();
  const std::size_t after = recording.size() - at - marker.size();
  EXPECT_EQ(recording, std::string(at, quiet) + marker + std::string(after, quiet));
  EXPECT_GE(after, kMinSilence);
  EXPECT_LT(after, kMinSilence + 8000);  // within the block that ended it
  struct stat st {};
  ASSERT_EQ(::stat("SRVOICE/00099999.PCM", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the caller's speech, owner-only
  {
    Slot slot;
    for (const auto& [name, offset] : std::vector<std::pair<const char*, std::uint32_t>>{
             {"recognitions", kq::slot::num_reco},
             {"results", kq::slot::result_reco},
             {"timed recognitions", kq::slot::reco_time_n},
             {"timed waits for speech", kq::slot::before_speech_n},
             {"timed utterances", kq::slot::utterance_n}})
      EXPECT_EQ(slot[offset], 1) << name;
    for (std::uint32_t none : {kq::slot::reject_reco, kq::slot::initsil_reco, kq::slot::failed_reco,
                               kq::slot::stopped_reco})
      EXPECT_EQ(slot[none], 0) << none;
    // The whole recognition lasted at least its wait for speech.
    EXPECT_GE(slot[kq::slot::reco_time], slot[kq::slot::before_speech]);
  }

  for (std::size_t n = 2; n <= 3; ++n) {
    ASSERT_EQ(recognise(n, said), 0) << n << traces();
    EXPECT_EQ(phrase(), "yes please") << n;
  }
  EXPECT_GT(vstest::read_file("SRVOICE/00000000.PCM").size(), kMinSilence);
  std::size_t files = 0, recorded = 0;
  for (const auto& e : std::filesystem::directory_iterator("SRVOICE")) {
    ++files;
    recorded += e.file_size() > 0 ? 1 : 0;
  }
  EXPECT_EQ(files, 100000u);
  EXPECT_EQ(recorded, 2u);
  Slot slot;
  EXPECT_EQ(slot[kq::slot::num_reco], 3);
  EXPECT_EQ(slot[kq::slot::result_reco], 3);
  EXPECT_EQ(slot[kq::slot::utterance_n], 3);
}

// Begin mode with a recording, Get Results with wait 0: while the caller's
// audio still flows it answers at once that the recognition runs (result
// 11); after the end of speech (the recognition's stop ended the
// application's event wait) it answers the result, kept or awaited (up to
// 4,000 ms once the stream has stopped), with the recording's name.
TEST_F(CallerFed, GetResultsWithoutWait) {
  ASSERT_EQ(KQrecoBegin(h_, -1, 1, contexts_, KQ_RECO_RECORD, 3, 3, nullptr), 0) << traces();
  int32_t matches = 0;
  char recording[KQ_RECORDING_NAME] = {};
  EXPECT_EQ(KQgetResult(h_, 0, &matches, recording), KQ_RC_RECO_ACTIVE) << traces();
  // The caller's audio flows while the application waits for an event.
  auto waited = std::async(std::launch::async, [this] {
    uint32_t events = 0;
    const int16_t rc = VAwaitEvent(line_, VA_WAIT_STREAMSTOP, 30000, &events);
    return rc == 24 && (events & VA_EVENT_STREAMSTOP) != 0;
  });
  EXPECT_TRUE(until([] { return logged("kqtAudioWrite") > writes_before(1); })) << traces();
  say(utterance(kMarker, 2000, 2 * kMinSilence));
  EXPECT_TRUE(waited.get()) << traces();
  ASSERT_EQ(KQgetResult(h_, 0, &matches, recording), 0) << traces();
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(first_words(h_), "yes please");
  EXPECT_STREQ(recording, "00000001.PCM");
  EXPECT_EQ(KQrecoEnd(h_), 0);
  EXPECT_NE(
      vstest::read_file("SRVOICE/00000001.PCM").find(relaw(kMarker, voxsim::kLawA, voxsim::kLawMu)),
      std::string::npos);
}

// A text file of the installation's text-to-speech directory is heard by
// the caller as the stand-in's speech of its text; a name that leaves it is
// answered as a file that cannot be opened and nothing of its file is
// spoken. Then the caller hangs up while a long text is being spoken: the
// play ends without the rest, the engine is stopped, and the session
// serves on.
TEST_F(CallerFed, SpeakingToTheCaller) {
  // The files to speak are in the installation's "TTS" directory.
  ASSERT_EQ(::mkdir("TTS", 0700), 0);
  vstest::write_file("TTS/welcome.txt", "good day");
  vstest::write_file("secret.txt", "secret");
  ASSERT_EQ(::mkdir("TTS/sub", 0700), 0);
  int32_t tts = 0;
  ASSERT_EQ(KQattachTTS(h_, "eng1", "", 1, &tts), 0);
  const std::string absolute = vstest::work_dir() + "/secret.txt";
  // Result 12 (the file cannot be opened) is the client's 4.
  // "secret.txt" is beside "TTS", not in it.
  for (const std::string& name :
       {std::string("nosuch.txt"), std::string("secret.txt"), std::string("sub/../secret.txt"),
        absolute, std::string("/etc/passwd")})
    EXPECT_EQ(KQsayTTSFile(h_, tts, name.c_str(), 0, nullptr, 0, 0), 4) << name;
  EXPECT_EQ(KQsayTTSFile(h_, tts, "welcome.txt", 0, nullptr, 0, 0), 0) << traces();
  EXPECT_EQ(logged("kqtTsmStopChannel"), 0u);

  std::string text;
  while (text.size() < 6000) text += "the quick brown fox ";
  auto spoken = std::async(std::launch::async, [&] { return KQsayTTS(h_, tts, text.c_str(), 0); });
  // The caller hangs up once it hears the speech of the text begin.
  const waves::Audio begin = waves::tts_audio(text.substr(0, 8), voxsim::kLawA);
  waves::Audio line;
  std::int64_t at = acusim_bus_index();
  const bool heard = until([&] {
    unsigned char piece[800];
    const int n = acusim_tx_read(0, 1, at, piece, sizeof piece, kLookWait);
    if (n <= 0) return false;
    line.insert(line.end(), piece, piece + n);
    at += n;
    return waves::find(line, begin) != std::string::npos;
  });
  EXPECT_TRUE(heard) << traces();
  caller_->kill(SIGTERM);
  EXPECT_EQ(caller_->wait().code, 0) << caller_->output();
  EXPECT_EQ(spoken.get(), KQ_RC_PLAY_HANGUP) << traces();

  Slot slot;
  EXPECT_EQ(slot[kq::slot::status] & kq::kTtsActive, 0);
  EXPECT_EQ(slot[kq::slot::tts_num_synth], 2);
  EXPECT_LT(static_cast<std::size_t>(slot[kq::slot::tts_vceplayed]),
            (std::strlen("good day") + text.size()) * KQT_TTS_UNIT_BYTES);
  EXPECT_EQ(logged("kqtTsmStopChannel"), 1u) << traces();
  // The session serves on: the connection is freed and another attached.
  EXPECT_EQ(KQfreeTTS(h_, tts), 0);
  EXPECT_EQ(KQattachTTS(h_, "eng1", "", 1, &tts), 0);
  EXPECT_EQ(KQfreeTTS(h_, tts), 0);
  EXPECT_EQ(VAhang(line_), 0);
  EXPECT_EQ(VAclose(line_), 0);
  caller_.reset();

  const waves::Audio caller_heard = waves::samples("heard.wav");
  const int law = waves::law_of(vstest::read_file("heard.wav"));
  EXPECT_NE(waves::find(caller_heard, waves::tts_audio("good day", law)), std::string::npos);
  EXPECT_EQ(waves::find(caller_heard, waves::tts_audio("secret", law)), std::string::npos);
  // The node's log names each refused file with its error (13: refused),
  // the name cut to the 60 bytes of a message insert (the absolute one is
  // as long as the test's directory makes it).
  for (const std::string& name :
       {std::string("sub/../secret.txt"), absolute, std::string("/etc/passwd")})
    EXPECT_TRUE(until([&] {
      return vstest::read_file("NODEMSG.LOG")
                 .find("VSN5402 The file to synthesise " + name.substr(0, 60) +
                       " cannot be opened: error 13") != std::string::npos;
    })) << name;
}

}  // namespace
