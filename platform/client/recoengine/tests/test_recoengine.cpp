// The engine stand-in's recognition of marked utterances and its
// synthesis, through the entry points, on a data root in the test's
// directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec.h"
#include "marker.h"
#include "recoengine.h"
#include "testenv.h"

namespace {

constexpr uint8_t kSil = 0xff;

std::string narrow(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += static_cast<char>(*s);
  return out;
}

std::string silence(int ms) {
  return std::string(static_cast<std::size_t>(ms) * 8, static_cast<char>(kSil));
}

// A-law bytes as a mu-law stream-out of the A-law bus carries them.
std::string alaw_to_mulaw(std::string s) {
  for (char& c : s)
    c = static_cast<char>(voxsim::law_encode(
        voxsim::kLawMu, voxsim::law_decode(voxsim::kLawA, static_cast<uint8_t>(c))));
  return s;
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = vstest::work_dir() + "/kqt";
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/cfg").c_str(), 0700);
    vstest::write_file(root + "/cfg/kqtdefaults", "defaults\n");
    vstest::write_file(root + "/cfg/kqtcontrol", "");
    vstest::write_file(root + "/menu.lst", "operator|OP\r\nsales\n");
    ::setenv("KQT_HOME", root.c_str(), 1);
    ASSERT_EQ(uniKqtInitialize(u"test", 1, 0, 0), 0);
  }
  void TearDown() override { kqtFinalize(); }

  // An ASR channel: initial silence 1000 ms, minimum silence 200 ms,
  // time-out 3000 ms.
  KQT_CHANNEL asr() {
    const KQT_CHANNEL ch = kqtTsmOpenChannel(KQT_CHANNEL_ASR, 0, 0);
    EXPECT_GE(ch, 0);
    EXPECT_EQ(kqtAudioConfigure(ch, KQT_AUDIO_INITIAL_SILENCE, 1000), 0);
    EXPECT_EQ(kqtAudioConfigure(ch, KQT_AUDIO_MIN_SILENCE, 200), 0);
    EXPECT_EQ(kqtTsmAsrConfigure(ch, KQT_ASR_COMPLETE_TIMEOUT, 3000), 0);
    return ch;
  }
  void start(KQT_CHANNEL ch) {
    const KqtAsrObject objs[] = {{16, 1, text, 19}, {3, 1, u"menu.lst", 8}, {1, 1, u"x", 1}};
    const KqtAsrRequest req{u"eng", 0, 3, 3, objs};
    ASSERT_EQ(uniKqtTsmAsrStart(ch, &req), 0);
  }
  std::vector<int> events(KQT_CHANNEL ch) {
    std::vector<int> out;
    const KqtAsrResult* r = nullptr;
    while (uniKqtTsmAsrGetResult(ch, &r) == 0) {
      out.push_back(r->event);
      last = *r;
    }
    return out;
  }
  std::string root;
  KqtAsrResult last{};
  const char16_t* text = u"yes please|{yes}\nno";
};

TEST_F(EngineFixture, MarkedUtteranceIsRecognisedWithWordsAndTimes) {
  const KQT_CHANNEL ch = asr();
  start(ch);
  const std::string lead = silence(300), utt = "<<yes please:87>>";
  EXPECT_EQ(kqtAudioWrite(ch, static_cast<int32_t>(lead.size()), lead.data(), 0),
            KQT_AUDIO_BUFFERED);
  EXPECT_EQ(kqtAudioWrite(ch, static_cast<int32_t>(utt.size()), utt.data(), 0),
            KQT_AUDIO_BEGIN_OF_SPEECH);
  const std::string tail = silence(250);
  EXPECT_EQ(kqtAudioWrite(ch, static_cast<int32_t>(tail.size()), tail.data(), 0),
            KQT_AUDIO_END_OF_SPEECH);
  EXPECT_EQ(kqtAudioWrite(ch, 4, tail.data(), 0), KQT_AUDIO_RECORD_DONE);
  EXPECT_EQ(events(ch), (std::vector<int>{104, 100, 101, 1}));
  ASSERT_EQ(last.phraseCount, 1);
  const KqtPhrase& p = last.phrases[0];
  EXPECT_EQ(narrow(p.spelling), "yes please");
  EXPECT_EQ(narrow(p.annotation), "{yes}");
  EXPECT_EQ(narrow(last.finalText), "yes please");
  EXPECT_EQ(p.score, 87.0);
  ASSERT_EQ(p.wordCount, 2);
  const int at = static_cast<int>(lead.size()) + 2;  // "yes" after "<<"
  EXPECT_EQ(narrow(p.words[0].spelling), "yes");
  EXPECT_EQ(p.words[0].startTime, at / 8);
  EXPECT_EQ(p.words[0].endTime, (at + 3) / 8);
  EXPECT_EQ(narrow(p.words[1].spelling), "please");
  EXPECT_EQ(p.words[1].startTime, (at + 4) / 8);
  EXPECT_EQ(p.words[1].endTime, (at + 10) / 8);
}

TEST_F(EngineFixture, UtterancesEndByTheirAudio) {
  struct Case {
    const char* name;
    std::string audio;
    bool end_of_data;
    std::vector<int> events;
    int phrases;
  };
  const std::string sp(8, '\x10');
  const Case cases[] = {
      {"file phrase", "<<operator>>" + silence(200), false, {104, 100, 101, 1}, 1},
      {"n-best",
       "<<no;yes please:50;maybe;sales;operator:3;no:2>>" + silence(200),
       false,
       {104, 100, 101, 1},
       5},
      {"unlisted", "<<maybe>>" + silence(200), false, {104, 100, 101, 4}, 0},
      {"no marker", sp + silence(200), false, {104, 100, 101, 4}, 0},
      {"bad score", "<<no:x>>" + silence(200), false, {104, 100, 101, 4}, 0},
      {"unclosed", "<<no" + silence(200), false, {104, 100, 101, 4}, 0},
      {"initial silence", silence(1000), false, {104, 2}, 0},
      {"never ends", std::string(3000 * 8, '\x10'), false, {104, 100, 5}, 0},
      {"time-out passed in the closing silence",
       "<<no>>" + std::string(2900 * 8, '\x10') + silence(200),
       false,
       {104, 100, 101, 1},
       1},
      {"end of data in speech", "<<no>>", true, {104, 100, 101, 1}, 1},
      {"end of data in silence", silence(10), true, {104, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KQT_CHANNEL ch = asr();
    start(ch);
    kqtAudioWrite(ch, static_cast<int32_t>(c.audio.size()), c.audio.data(), 0);
    if (c.end_of_data) {
      EXPECT_EQ(kqtAudioWrite(ch, -1, nullptr, 0), KQT_AUDIO_RECORD_DONE);
    }
    last = KqtAsrResult{};
    EXPECT_EQ(events(ch), c.events);
    EXPECT_EQ(last.phraseCount, c.phrases);
    kqtTsmCloseChannel(ch);
  }
}

// Silence is what the configured encoding decodes to near zero; on a
// mu-law stream a marker written as A-law bytes on the bus is still read.
TEST_F(EngineFixture, SilenceAndMarkerFollowTheStreamEncoding) {
  struct Case {
    const char* name;
    int encoding;  // -1: not configured
    std::string lead;
    bool lead_silent;
    std::string marker, tail;
  };
  // ms of audio alternating two codes
  const auto alt = [](char a, char b, int ms) {
    std::string s;
    for (int i = 0; i < ms * 8; ++i) s += i % 2 == 0 ? a : b;
    return s;
  };
  const std::string mark = "<<yes please:87>>", a_idle = alt('\xd5', '\xd5', 250);
  const std::string bus = alaw_to_mulaw(std::string(2, '\xd5'));
  const Case cases[] = {
      {"A-law idle codes", KQT_ENCODING_ALAW, alt('\xd5', '\x55', 300), true, mark, a_idle},
      {"mu-law near zero", KQT_ENCODING_MULAW, alt('\xff', '\x7e', 300), true, mark,
       alt('\xfd', '\x7d', 250)},
      {"bus through mu-law", KQT_ENCODING_MULAW, alt(bus[0], bus[1], 300), true,
       alaw_to_mulaw(mark), alt(bus[0], bus[1], 250)},
      {"A-law code of 24", KQT_ENCODING_ALAW, alt('\xd4', '\xd5', 100), false, mark, a_idle},
      {"raw: the value only", -1, alt('\xfe', '\xff', 100), false, mark, silence(250)},
      {"mu-law idle in A-law", KQT_ENCODING_ALAW, silence(300), false, mark, a_idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KQT_CHANNEL ch = asr();
    if (c.encoding >= 0) {
      ASSERT_EQ(kqtAudioConfigure(ch, KQT_AUDIO_ENCODING, static_cast<uint32_t>(c.encoding)), 0);
    }
    start(ch);
    EXPECT_EQ(kqtAudioWrite(ch, static_cast<int32_t>(c.lead.size()), c.lead.data(), 0),
              c.lead_silent ? KQT_AUDIO_BUFFERED : KQT_AUDIO_BEGIN_OF_SPEECH);
    const std::string rest = c.marker + c.tail;
    EXPECT_EQ(kqtAudioWrite(ch, static_cast<int32_t>(rest.size()), rest.data(), 0),
              KQT_AUDIO_END_OF_SPEECH);
    last = KqtAsrResult{};
    EXPECT_EQ(events(ch), (std::vector<int>{104, 100, 101, 1}));
    ASSERT_EQ(last.phraseCount, 1);
    EXPECT_EQ(narrow(last.phrases[0].spelling), "yes please");
    EXPECT_EQ(last.phrases[0].score, 87.0);
    const int at = static_cast<int>(c.lead.size()) + 2;
    EXPECT_EQ(last.phrases[0].words[0].startTime, at / 8);
    kqtTsmCloseChannel(ch);
  }
}

TEST_F(EngineFixture, StopEndsRecognitionAndWritesNeedARunningOne) {
  const KQT_CHANNEL ch = asr();
  EXPECT_EQ(kqtAudioWrite(ch, 1, "x", 0), -1);
  start(ch);
  EXPECT_EQ(kqtAudioWrite(ch, 2, "ab", 1), KQT_AUDIO_BEGIN_OF_SPEECH);
  EXPECT_EQ(kqtTsmStopChannel(ch, 0), 0);
  EXPECT_EQ(kqtAudioWrite(ch, 2, "ab", 0), KQT_AUDIO_RECORD_DONE);
  EXPECT_EQ(kqtTsmStopChannel(ch, 0), 0);  // once ended, no second stop event
  EXPECT_EQ(events(ch), (std::vector<int>{104, 100, 7}));
  vstest::write_file(root + "/cfg/kqtcontrol", "fail kqtAudioWrite\nerror uniKqtTsmAsrStart 6\n");
  start(ch);
  EXPECT_EQ(kqtAudioWrite(ch, 2, "ab", 0), -2);
  EXPECT_EQ(events(ch), (std::vector<int>{-1}));
  EXPECT_EQ(last.error, 6);
}

// A held result: the end of speech comes at once, the result only when
// the control file holds it no longer or a stop posts it.
TEST_F(EngineFixture, HeldResultComesOnReleaseOrStop) {
  struct Case {
    const char* name;
    bool stop;
  };
  const Case cases[] = {{"control file rewritten", false}, {"stop", true}};
  const KQT_CHANNEL ch = asr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vstest::write_file(root + "/cfg/kqtcontrol", "hold\n");
    ::unlink((root + "/kqtheld.log").c_str());
    start(ch);
    const std::string audio = "<<yes please>>" + silence(250);
    EXPECT_EQ(kqtAudioWrite(ch, static_cast<int32_t>(audio.size()), audio.data(), 0),
              KQT_AUDIO_END_OF_SPEECH);
    EXPECT_EQ(events(ch), (std::vector<int>{104, 100, 101}));
    EXPECT_EQ(vstest::read_file(root + "/kqtheld.log"), "held ch=1\n");
    if (c.stop)
      EXPECT_EQ(kqtTsmStopChannel(ch, 0), 0);
    else
      vstest::write_file(root + "/cfg/kqtcontrol", "");
    pollfd pfd{ch, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 60000), 1);
    EXPECT_EQ(events(ch), (std::vector<int>{1}));
    EXPECT_EQ(narrow(last.finalText), "yes please");
  }
}

// The frames of a synthesis and the bytes each text unit gives.
TEST_F(EngineFixture, SynthesisDeliversTheTextsAudioInFrames) {
  const KQT_CHANNEL ch = kqtTsmOpenChannel(KQT_CHANNEL_TTS, 0, 0);
  ASSERT_EQ(kqtTsmTtsConfigure(ch, KQT_TTS_FRAME_SIZE, 32), 0);
  std::string expected;
  for (char16_t u : std::u16string(u"hello"))
    for (int k = 0; k < KQT_TTS_UNIT_BYTES; ++k) expected += static_cast<char>(kqtTtsByte(u, k));
  const KqtTtsRequest req{u"eng", u"hello", 5, 0, 0, 0, 0};
  ASSERT_EQ(uniKqtTsmTtsStart(ch, &req), 0);
  std::string heard;
  std::vector<int> evs;
  const KqtTtsResult* r = nullptr;
  while (uniKqtTsmTtsGetResult(ch, &r) == 0) {
    evs.push_back(r->event);
    heard.append(reinterpret_cast<const char*>(r->data), static_cast<std::size_t>(r->dataLength));
  }
  EXPECT_EQ(evs, (std::vector<int>{105, 105, 8}));
  EXPECT_EQ(heard, expected);

  ASSERT_EQ(uniKqtTsmTtsStart(ch, &req), 0);
  ASSERT_EQ(uniKqtTsmTtsGetResult(ch, &r), 0);
  EXPECT_EQ(kqtTsmStopChannel(ch, 0), 0);
  ASSERT_EQ(uniKqtTsmTtsGetResult(ch, &r), 0);
  EXPECT_EQ(r->event, KQT_EVENT_STOPPED);
  EXPECT_NE(uniKqtTsmTtsGetResult(ch, &r), 0);

  const KqtTtsRequest empty{u"eng", u"", 0, 0, 0, 0, 0}, connect{u"eng", nullptr, 0, 0, 1, 0, 0};
  for (const auto& [rq, event] : {std::pair{&empty, 8}, std::pair{&connect, 6}}) {
    ASSERT_EQ(uniKqtTsmTtsStart(ch, rq), 0);
    ASSERT_EQ(uniKqtTsmTtsGetResult(ch, &r), 0);
    EXPECT_EQ(r->event, event);
    EXPECT_EQ(r->dataLength, 0);
  }
}

TEST(Marker, ReadsChoicesAndRefusesMalformedOnes) {
  struct Case {
    std::string in;
    std::vector<std::pair<std::string, int>> out;  // empty: none
  };
  const Case cases[] = {
      {"\x10\x11<<yes please>>", {{"yes please", 100}}},
      {"<<a:0;b:9999;c:12345>>", {}},
      {"<<a:0;b:9999>><<c>>", {{"a", 0}, {"b", 9999}}},
      {"<<a;;b>>", {}},
      {"<<a:>>", {}},
      {"<<>>", {}},
      {"<<a<b>>", {}},
      {"<<a\x80>>", {}},
      {"<a>>", {}},
      {"<<a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto m = kqt::read_marker(c.in);
    ASSERT_EQ(m.has_value(), !c.out.empty());
    if (!m) continue;
    ASSERT_EQ(m->size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ((*m)[i].phrase, c.out[i].first);
      EXPECT_EQ((*m)[i].score, c.out[i].second);
      EXPECT_EQ(c.in.substr((*m)[i].offset, c.out[i].first.size()), c.out[i].first);
    }
  }
}

// Printable bytes written as A-law cross a mu-law stream-out and are read
// back, all but seven.
TEST(Marker, MuLawStreamReadsTheBusesALawMarker) {
  std::string lost;
  for (int b = 0x20; b <= 0x7e; ++b) {
    const char c = static_cast<char>(b);
    if (c == '<' || c == '>' || c == ';' || c == ':') continue;
    const std::string in = std::string("<<a") + c + ">>";
    const auto m = kqt::read_coded_marker(alaw_to_mulaw(in), KQT_ENCODING_MULAW);
    if (!m || m->size() != 1 || (*m)[0].phrase != in.substr(2, 2)) {
      lost += c;
      continue;
    }
    EXPECT_EQ((*m)[0].offset, 2u);
  }
  EXPECT_EQ(lost, "HJLNjxz");
  // Only a mu-law stream is read back; the bytes as written come first.
  EXPECT_FALSE(kqt::read_coded_marker(alaw_to_mulaw("<<yes>>"), KQT_ENCODING_ALAW));
  EXPECT_FALSE(kqt::read_coded_marker(alaw_to_mulaw("<<yes>>"), KQT_ENCODING_RAW));
  const auto plain = kqt::read_coded_marker("<<yes>>", KQT_ENCODING_MULAW);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].phrase, "yes");
}

}  // namespace
