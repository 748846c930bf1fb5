// A call end to end on the sample installation (recocall.h): simcaller
// says marked utterances that are recognised at once or in begin mode,
// and hears a synthesis.
#include "recocall.h"

using namespace recocall;

namespace {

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
