// A call end to end on the sample installation (recocall.h): simcaller
// says marked utterances that are recognised at once or in begin mode,
// and hears a synthesis.
#include <algorithm>

#include "recocall.h"

using namespace recocall;

namespace {

constexpr std::uint8_t kPromptByte = 0x2A;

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
  carried();
  EXPECT_EQ(KQfreeTTS(h_, tts), 0);
  EXPECT_EQ(KQclose(h_), 0);
  h_ = -1;
  hang_up();

  // The recording holds what the caller said, the marker included.
  std::string recording;
  for (const auto& e : std::filesystem::directory_iterator("SRVOICE"))
    recording = vstest::read_file(e.path());
  EXPECT_NE(as_alaw(recording).find(kMarker), std::string::npos);
  const std::string file = vstest::read_file("heard.wav");
  ASSERT_GT(file.size(), 44u);
  EXPECT_NE(
      waves::find(waves::samples("heard.wav"), waves::tts_audio("hello", waves::law_of(file))),
      std::string::npos);
}

// Begin mode: the caller's audio flows while the application waits for
// an event (the voice function records it into the stream); the
// recognition's end stops the wait. Get Result's answer; with `recording`
// the recognition records and its file name lands there.
int16_t recognise_begun(int16_t h, int16_t line, char* contexts, const char* params,
                        std::string* recording = nullptr) {
  const int32_t flags = recording != nullptr ? KQ_RECO_RECORD : 0;
  const int16_t begun = KQrecoBeginE(h, -1, 1, contexts, flags, 3, 3, params, 1, nullptr);
  EXPECT_EQ(begun, 0) << traces();
  if (begun != 0) return begun;
  uint32_t events = 0;
  EXPECT_EQ(VAwaitEvent(line, VA_WAIT_STREAMSTOP, 30000, &events), 24) << traces();
  EXPECT_EQ(events & VA_EVENT_STREAMSTOP, VA_EVENT_STREAMSTOP);
  int32_t matches = 0;
  char file[KQ_RECORDING_NAME] = {};
  const int16_t got = KQgetResult(h, 30000, &matches, file);
  if (recording != nullptr) *recording = file;
  return got;
}

// A begun recognition of the phrase, its one match, its end.
void begin_wait_result(int16_t h, int16_t line, char* contexts, const char* words) {
  ASSERT_EQ(recognise_begun(h, line, contexts, nullptr), 0) << traces();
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

class RecoCallCases : public RecoCall {
 protected:
  std::vector<std::string> utterances() const override {
    return {"<<maybe later>>", "<<yes please:60>>", "<<yes please:59>>"};
  }
};

// What the caller says decides a begun recognition's result, one after the
// other in the call: a phrase the grammar lacks, a score at and below
// REJECT_THRESHOLD, and silence past the initial silence (2 s). Every
// answer names the recognition's own recording, which holds what decided
// it: the marker, or the 2 s of silence (a recognition that got no audio
// also answers 10, after its stream's wait).
TEST_F(RecoCallCases, ResultsOfWhatTheCallerSays) {
  const struct {
    const char* name;
    const char* params;
    int16_t result;
    const char* marker;  // in the recording; none: silence only
  } cases[] = {
      {"unlisted phrase", nullptr, 12, "<<maybe later>>"},
      {"score at the threshold", "INITIALSILENCE=300 REJECT_THRESHOLD=60", 0, "<<yes please:60>>"},
      {"score below it", "INITIALSILENCE=300 REJECT_THRESHOLD=60", 12, "<<yes please:59>>"},
      {"silent caller", "INITIALSILENCE=20", 10, nullptr},
  };
  std::string before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    EXPECT_EQ(recognise_begun(h_, line_, contexts_, c.params, &file), c.result) << traces();
    if (c.result == 0) {
      EXPECT_EQ(first_words(h_), "yes please");
    }
    EXPECT_EQ(KQrecoEnd(h_), 0);
    EXPECT_NE(file, before);
    before = file;
    if (file.empty()) continue;
    const std::string recorded = as_alaw(vstest::read_file("SRVOICE/" + file));
    if (c.marker != nullptr) {
      EXPECT_NE(recorded.find(c.marker), std::string::npos) << file;
    } else {
      EXPECT_GE(recorded.size(), 2u * 8000) << file;
    }
  }
}

// A prompt plays while the caller speaks (once it hears the prompt), the
// echo canceller recording the caller meanwhile; the recognition (begun
// with `flags` and `params`) ends 5 s of silence after the speech
// (MINSILENCE) with the phrase. The play ends stopped by the stream-out.
class PromptCall : public RecoCall {
 protected:
  bool when_prompted() const override { return true; }
  // Where the caller's record of what it heard has the prompt's last byte,
  // counted from the marker it said: what the caller heard and said share
  // its clock.
  std::int64_t prompt_heard_after_speech(int32_t flags, const char* params) {
    constexpr int32_t kPrompt = 20 * 8000;
    vstest::write_file("PROMPT.AL", std::string(kPrompt, static_cast<char>(kPromptByte)));
    EXPECT_EQ(KQlinkCT(h_), 0) << traces();
    const int16_t begun = KQrecoBeginE(h_, -1, 1, contexts_, flags, 3, 3, params, 1, nullptr);
    EXPECT_EQ(begun, 0) << traces();
    if (begun != 0) return 0;
    int32_t played = 0;
    EXPECT_EQ(VAplayF(line_, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &played), 26) << va_srverrF();
    EXPECT_GT(played, 0);
    EXPECT_LT(played, kPrompt);
    int32_t matches = 0;
    EXPECT_EQ(KQgetResult(h_, 30000, &matches, nullptr), 0) << traces();
    EXPECT_EQ(first_words(h_), "yes please");
    EXPECT_EQ(KQrecoEnd(h_), 0);
    EXPECT_EQ(KQclose(h_), 0);
    h_ = -1;
    hang_up();
    const std::int64_t from = said_from(said_);
    EXPECT_GE(from, 0) << said_;
    const waves::Audio heard = waves::samples("heard.wav");
    const auto end = std::find(heard.rbegin(), heard.rend(), kPromptByte);
    const std::int64_t last = end == heard.rend() ? 0 : heard.rend() - end - 1;
    return last - (from + static_cast<std::int64_t>(kLead));
  }
};

// Cut-through: the begin of speech stops the prompt, well before the
// recognition's end.
TEST_F(PromptCall, CallersSpeechStopsThePrompt) {
  const std::int64_t after =
      prompt_heard_after_speech(KQ_RECO_CUTTHRU, "CT_INITIALSILENCE=300 MINSILENCE=50");
  EXPECT_GT(after, 0);
  EXPECT_LT(after, 3 * 8000);
}

// Engine barge-in: the prompt plays on through the speech and stops at the
// recognition's end.
TEST_F(PromptCall, RecognitionsEndStopsThePrompt) {
  const std::int64_t after =
      prompt_heard_after_speech(KQ_RECO_BARGEIN, "INITIAL_TIMEOUT=300 MINSILENCE=50");
  EXPECT_GT(after, 5 * 8000);
  EXPECT_LT(after, 8 * 8000);
}

}  // namespace
