// The recognition stream thread on a real stream-out session: a Telephony
// Server host with EMITS in this process, the test as the recording voice
// function writing the caller's blocks and as the speech server of the
// support process recohost, whose stream thread feeds its engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "recofix.h"
#include "serverside.h"
#include "strtest.h"

namespace {

using recofix::Begin;
using recofix::begin_rec;
using recofix::conid_rec;
using recofix::connect_rec;
using recofix::define_rec;
using recofix::synth_rec;
using recofix::tts_audio;
using recofix::ttsconnect_rec;
using strtest::Server;

constexpr std::size_t kBlock = 2048;
constexpr std::uint8_t kSilence = 0xD5;  // of the A-law streams, as the engine is told

// One host for the whole run: a host stopped and booted again in one
// process is not what the product does.
std::unique_ptr<Server> g_server;
int16_t g_sto = -1;
int16_t g_sti = -1;

// A flag of the stream-out instance's status (set by its own thread).
int sto_flag(int32_t TS_STO_STATUS::*flag) {
  return ts_get32(&(gbl_sto_data[strtest::kSession].*flag));
}

class StreamFixture : public serverside::ServerSide {
 protected:
  static void SetUpTestSuite() {
    boothost::settle();
    g_server = std::make_unique<Server>();
    ASSERT_TRUE(g_server->ok()) << g_server->rc();
    g_sto = g_server->attach(COMP_STO);
    g_sti = g_server->attach(COMP_STI);
  }
  static void TearDownTestSuite() { g_server.reset(); }

  void SetUp() override {
    serverside::ServerSide::SetUp();
    if (HasFatalFailure()) return;
    vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
    start({"000", "N", "NNNN"});
    ASSERT_EQ(ask(100, serverside::init_record("APPX")), 0);
    ASSERT_EQ(ask(112, connect_rec("eng", 1, "")), 0);
    ASSERT_EQ(ask(119, define_rec(0, "a", "yes please|yes")), 0);
  }
  // The process ends at its end event with its usual code (a race found
  // by the sanitizer would change it).
  void TearDown() override {
    ASSERT_EQ(cs_pevent_set(end_), CS_RC_OK);
    EXPECT_EQ(proc_->wait().code, 99);
    proc_.reset();
    serverside::ServerSide::TearDown();
  }

  // A recognition in begin mode 2 on a new stream-out session, the stream
  // started: the fake recorder's write entry.
  VP_STREAMIO_FN begin(int record = 0, const std::string& params = "") {
    Server& sv = *g_server;
    const boothost::Bytes ticket = sv.init(COMP_STO, g_sto);
    Begin b({"a"}, 2, 0, "COMPLETE_TIMEOUT=50 " + params);  // speech may run 5 s
    b.ticket.assign(ticket.begin(), ticket.end());
    b.record = record;
    EXPECT_EQ(ask(116, begin_rec(0, b)), 0);
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(sv.send(COMP_STO, g_sto, STO_FUNC_START, {{STRD_STARTCMD, Server::start_cmd(60000)}}),
              MSG_OK);
    EXPECT_EQ(sv.reply(COMP_STO, g_sto).ret.sFunRc, 0);  // the thread has asked: ready
    const STOID_INFOREP_DATA info = sv.info<STOID_INFOREP_DATA>(COMP_STO, g_sto);
    EXPECT_TRUE(Server::until([&] { return sv.sto_state() == STREAM_STREAMING; }));
    return info.pfnWrite;
  }
  // The caller's audio as the recorder writes it, block by block.
  void say(VP_STREAMIO_FN write, const std::string& audio) {
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
      std::string b = audio.substr(at, kBlock);
      ASSERT_EQ(write(g_sto, b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
      fed_ += b;
    }
  }
  // Get Results waiting up to a minute: the result.
  int results() {
    std::vector<std::uint8_t> get(4);
    kq::put_i32(get.data(), 0, strtest::kWait);
    EXPECT_EQ(ask(118, get), 0);
    return result();
  }
  std::string errors() { return vstest::read_file("KQERR000.LOG"); }

  // A synthesis on a new stream-in session, the stream started: the fake
  // player's read entry.
  VP_STREAMIO_FN synthesise(int code, const std::vector<std::uint8_t>& rec) {
    Server& sv = *g_server;
    EXPECT_EQ(ask(static_cast<std::int16_t>(code), rec), 0);
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(sv.send(COMP_STI, g_sti, STO_FUNC_START, {{STRD_STARTCMD, Server::start_cmd(60000)}}),
              MSG_OK);
    EXPECT_EQ(sv.reply(COMP_STI, g_sti).ret.sFunRc, 0);  // the play thread has asked: ready
    return sv.info<STIID_INFOREP_DATA>(COMP_STI, g_sti).pfnRead;
  }
  // What the player reads, block by block as they come, until the end of
  // data (or, with `limit`, once that much is read).
  std::string hear(VP_STREAMIO_FN read, std::size_t limit = SIZE_MAX) {
    strtest::Block blk(true, g_sti);
    std::string heard;
    while (heard.size() < limit) {
      const bool come = Server::until(
          [&] { return strblk::ld(blk->lActive) > 0 || strblk::ld(blk.in()->lEod) == 1; });
      if (!come || strblk::ld(blk->lActive) == 0) break;
      char buf[kBlock];
      const int n = read(g_sti, buf, kBlock);
      heard.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    return heard;
  }
  bool eod() {
    strtest::Block blk(true, g_sti);
    return strblk::ld(blk.in()->lEod) == 1;
  }
  std::vector<std::uint8_t> sti_ticket() {
    const boothost::Bytes t = g_server->init(COMP_STI, g_sti, 1);
    return std::vector<std::uint8_t>(t.begin(), t.end());
  }
  // End Synthesis: its result; the stream-in session is closed. The
  // instance marks the session inactive, then resets the block under its
  // mutex (the block length back to none before the end-of-data word): the
  // close is over once both are seen and the mutex is free.
  int end_synthesis(int conid) {
    EXPECT_EQ(ask(133, conid_rec(conid)), 0);
    const int r = result();
    strtest::Block blk(true, g_sti);
    EXPECT_TRUE(Server::until([&] {
      return g_server->sti_state() == STREAM_INACTIVE && strblk::ld(blk->lBlockLength) == 0;
    }));
    CS_HANDLE mutex = nullptr;
    EXPECT_EQ(cs_mutexsem_open(&mutex, STR_IN_MUTEX, static_cast<uint32_t>(g_sti)), CS_RC_OK);
    EXPECT_EQ(cs_mutexsem_request(mutex, strtest::kWait), CS_RC_OK);
    cs_mutexsem_release(mutex);
    cs_mutexsem_close(mutex);
    return r;
  }

  std::string fed_;
};

std::string silence(std::size_t n) { return std::string(n, static_cast<char>(kSilence)); }

// An utterance: the marker inside speech bytes.
std::string utterance(const std::string& marker, std::size_t n) {
  std::string u = "xx" + marker;
  u.resize(n, 'x');
  return u;
}

// Silence, the utterance of "yes please", silence: recognised with its
// words at the utterance's position; the recording holds the blocks fed;
// the stream-out side heard the caller's voice and the stop; End
// Recognition releases the stream once the thread has left it.
TEST_F(StreamFixture, UtteranceRecognisedRecordedAndReleased) {
  const VP_STREAMIO_FN write = begin(1);
  ASSERT_NE(write, nullptr);
  say(write, silence(2 * kBlock) + utterance("<<yes please:77>>", kBlock) + silence(3 * kBlock));
  ASSERT_EQ(results(), 6) << errors() << vstest::read_file("kqt/kqtcalls.log");
  EXPECT_TRUE(Server::until([] { return sto_flag(&TS_STO_STATUS::voice_event) == 1; }));
  EXPECT_TRUE(Server::until([] { return sto_flag(&TS_STO_STATUS::stop_event) == 1; }));
  const auto& l = kq::kResultsAnswer;
  const std::uint8_t* out = slot_ + kq::slot::response;
  EXPECT_EQ(kq::get_i32(out, l.off("hypotheses")), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(out + l.off("words") + 4), "yes please");
  EXPECT_STREQ(reinterpret_cast<const char*>(out + l.off("annotation") + 4), "yes");
  EXPECT_EQ(kq::get_i32(out, l.off("score")), 77);
  const int first = static_cast<int>(2 * kBlock + 4);  // "xx<<" before the phrase
  EXPECT_EQ(kq::get_i32(out, l.off("start")), first / 8);
  EXPECT_EQ(kq::get_i32(out, l.off("end")), (first + 10) / 8);
  const std::string name(reinterpret_cast<const char*>(out + l.off("recording")));
  EXPECT_EQ(name, "00000001.PCM");

  EXPECT_EQ(ask(117, conid_rec(0)), 0);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::status) & kq::kRecoActive, 0);
  EXPECT_EQ(vstest::read_file("SRVOICE/" + name), fed_);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::result_reco), 1);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::utterance + 4), 1);
  // The engine was told the stream is A-law.
  EXPECT_NE(vstest::read_file("kqt/kqtcalls.log").find("kqtAudioConfigure ch=1 param=9 value=1"),
            std::string::npos);
  EXPECT_EQ(errors().find("RECOSTREAMCOMP"), std::string::npos) << errors();
  ASSERT_TRUE(Server::until([] { return g_server->sto_state() == STREAM_INACTIVE; }));
}

// The stream's end (a get answering 1404) tells the engine end of data and
// sends no stop; a gap of more than 1.5 s after a block stops the stream
// with a stream error.
TEST_F(StreamFixture, StreamEndAndGapEndTheFeeding) {
  struct Case {
    const char* name;
    bool recend;  // the recorder ends the stream
    std::string audio;
    int result;
    int stops;  // stop messages of the thread
    bool error;
  };
  const Case cases[] = {
      {"end of data, silent", true, silence(kBlock), 10, 0, false},
      {"gap after the utterance", false, silence(kBlock) + utterance("<<yes please>>", kBlock), 6,
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VP_STREAMIO_FN write = begin();
    ASSERT_NE(write, nullptr);
    say(write, c.audio);
    if (c.recend) g_server->tell(COMP_STO, g_sto, STOID_RECEND);
    EXPECT_EQ(results(), c.result);
    if (c.stops == 1) {
      EXPECT_TRUE(Server::until([] { return sto_flag(&TS_STO_STATUS::stop_event) == 1; }));
    } else {
      EXPECT_EQ(sto_flag(&TS_STO_STATUS::stop_event), 0);
    }
    EXPECT_EQ(errors().find("RECO STREAM THREAD - Stream err pos=8305") != std::string::npos,
              c.error)
        << errors();
    EXPECT_EQ(ask(117, conid_rec(0)), 0);
    ASSERT_TRUE(Server::until([] { return g_server->sto_state() == STREAM_INACTIVE; }));
  }
}

// The result of what the caller says: silence past the initial silence,
// a phrase the grammar lacks, a score at and below REJECT_THRESHOLD.
TEST_F(StreamFixture, ResultsOfWhatTheCallerSays) {
  struct Case {
    const char* name;
    std::string audio, params;
    int result;
  };
  const Case cases[] = {
      {"silent caller", silence(16 * kBlock), "", 10},  // 4 s end in the 16th block
      {"unlisted phrase", utterance("<<no thanks>>", kBlock) + silence(3 * kBlock), "", 9},
      {"score at the threshold", utterance("<<yes please:60>>", kBlock) + silence(3 * kBlock),
       "REJECT_THRESHOLD=60", 6},
      {"score below it", utterance("<<yes please:59>>", kBlock) + silence(3 * kBlock),
       "REJECT_THRESHOLD=60", 9},
      {"malformed marker", utterance("<<yes please:x>>", kBlock) + silence(3 * kBlock), "", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VP_STREAMIO_FN write = begin(0, c.params);
    ASSERT_NE(write, nullptr);
    // The recorder writes no faster than the thread takes the blocks.
    strtest::Block blk(false, g_sto);
    for (std::size_t at = 0; at < c.audio.size(); at += 4 * kBlock) {
      ASSERT_TRUE(Server::until([&] { return strblk::ld(blk->lActive) < 8; }));
      say(write, c.audio.substr(at, 4 * kBlock));
    }
    EXPECT_EQ(results(), c.result) << errors();
    EXPECT_EQ(ask(117, conid_rec(0)), 0);
    ASSERT_TRUE(Server::until([] { return g_server->sto_state() == STREAM_INACTIVE; }));
  }
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::initsil_reco), 1);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::reject_reco), 3);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::result_reco), 1);
}

// A running recognition: Get Results with wait 0 while audio still flows
// answers 11 at its deadline; End Recognition answers only once the engine
// has reported its stop (the begin of speech before it answers nothing).
TEST_F(StreamFixture, EndAndGetResultsOfARunningRecognition) {
  const VP_STREAMIO_FN write = begin();
  ASSERT_NE(write, nullptr);
  say(write, silence(kBlock) + utterance("<<yes", kBlock));
  EXPECT_TRUE(Server::until([] { return sto_flag(&TS_STO_STATUS::voice_event) == 1; }));
  std::vector<std::uint8_t> get(4);
  EXPECT_EQ(ask(118, get), 0);
  EXPECT_EQ(result(), 11);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::status) & kq::kRecoActive, kq::kRecoActive);
  EXPECT_EQ(ask(117, conid_rec(0)), 0);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::stopped_reco), 1);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::status) & kq::kRecoActive, 0);
  EXPECT_NE(vstest::read_file("kqt/kqtcalls.log").find("kqtTsmStopChannel ch=1"),
            std::string::npos);
  ASSERT_TRUE(Server::until([] { return g_server->sto_state() == STREAM_INACTIVE; }));
  EXPECT_EQ(ask(117, conid_rec(0)), 0);
  EXPECT_EQ(result(), 5);  // none active
}

// Get Results with wait 0 once the end of speech has stopped the stream,
// the engine holding the result back: it waits 4,000 ms for the result.
// One released meanwhile is answered; one never released answers 11, no
// earlier, and End Recognition's stop then has the engine post it.
TEST_F(StreamFixture, GetResultsAfterTheEndOfSpeechWaitsForTheResult) {
  struct Case {
    const char* name;
    bool release;
    int result;
  };
  const Case cases[] = {{"released during the wait", true, 6}, {"never released", false, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vstest::write_file("kqt/cfg/kqtcontrol", "log\nhold\n");
    ::unlink("kqt/kqtheld.log");
    const VP_STREAMIO_FN write = begin();
    ASSERT_NE(write, nullptr);
    say(write, silence(kBlock) + utterance("<<yes please:77>>", kBlock) + silence(3 * kBlock));
    // The session thread has taken the end of speech, which stops the
    // stream, before it takes the request.
    ASSERT_TRUE(
        Server::until([] { return vstest::read_file("kqt/kqtheld.log") == "held ch=1\n"; }));
    const auto asked = std::chrono::steady_clock::now();
    put(118, std::vector<std::uint8_t>(4));
    if (c.release) {
      ASSERT_TRUE(Server::until([&] { return kq::get_i32(slot_, kq::slot::cmdprocessed) == 1; }));
      vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
    }
    ASSERT_EQ(answered(), 0);
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(result(), c.result) << errors();
    const std::uint8_t* out = slot_ + kq::slot::response;
    if (c.release) {
      EXPECT_STREQ(reinterpret_cast<const char*>(out + kq::kResultsAnswer.off("words") + 4),
                   "yes please");
      EXPECT_EQ(kq::get_i32(out, kq::kResultsAnswer.off("score")), 77);
    } else {
      EXPECT_GE(waited, std::chrono::milliseconds(3999));  // the deadline counts whole ms
    }
    EXPECT_EQ(ask(117, conid_rec(0)), 0);
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(kq::get_i32(slot_, kq::slot::status) & kq::kRecoActive, 0);
    ASSERT_TRUE(Server::until([] { return g_server->sto_state() == STREAM_INACTIVE; }));
  }
}

// A session closed while the thread waits for the first block: the close
// waits until the thread has left the stream (a slice), then closes it.
TEST_F(StreamFixture, SessionClosedDuringTheFirstGet) {
  const VP_STREAMIO_FN write = begin();
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(ask(113, {}), 0);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::status) & kq::kRecoActive, 0);
  EXPECT_EQ(errors().find("RECOSTREAMCOMP"), std::string::npos) << errors();
  ASSERT_TRUE(Server::until([] { return g_server->sto_state() == STREAM_INACTIVE; }));
}

// Text and files spoken into the call: the player hears exactly the
// stand-in's audio of the text (a prefix given with the request only for
// that synthesis, a file marked FF FE read as UTF-16 whatever the code
// page, a file of 100,000 bytes), then the end of data; no audio at all
// ends with a one-byte end of data.
TEST_F(StreamFixture, SynthesisHeardByTheCaller) {
  ASSERT_EQ(ask(130, ttsconnect_rec("tts", 1)), 0);
  const int conid = kq::get_i32(slot_ + kq::slot::response, 4);
  ASSERT_EQ(::mkdir(rh::kTtsDir, 0700), 0);
  vstest::write_file(std::string(rh::kTtsDir) + "/hello.txt", "hello file");
  vstest::write_file(std::string(rh::kTtsDir) + "/wide.txt", std::string("\xFF\xFEh\0i\0", 6));
  vstest::write_file(std::string(rh::kTtsDir) + "/long.txt", std::string(100000, 'z'));
  struct Case {
    const char* name;
    int code;
    std::string text, attributes;
    std::string heard;
  };
  const Case cases[] = {
      {"text", 132, "hello", "", tts_audio(u"hello")},
      {"prefix of the request", 132, "hello", "PREFIX=ab", tts_audio(u"abhello")},
      {"the connection's own prefix", 132, "hi", "", tts_audio(u"hi")},
      {"file", 134, "hello.txt", "", tts_audio(u"hello file")},
      {"UTF-16 file", 134, "wide.txt", "CODE_PAGE=850", tts_audio(u"hi")},
      {"100,000 bytes", 134, "long.txt", "", tts_audio(std::u16string(100000, u'z'))},
      {"no audio", 132, "", "", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VP_STREAMIO_FN read =
        synthesise(c.code, synth_rec(conid, c.text, c.attributes, c.code == 134, sti_ticket()));
    ASSERT_NE(read, nullptr);
    const std::string heard = hear(read);
    EXPECT_EQ(heard.size(), c.heard.size());
    EXPECT_TRUE(heard == c.heard);
    EXPECT_TRUE(eod());
    EXPECT_EQ(end_synthesis(conid), 0) << errors();
    EXPECT_EQ(kq::get_i32(slot_, kq::slot::status) & kq::kTtsActive, 0);
  }
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::tts_num_synth), 7);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::tts_vceplayed),
            static_cast<std::int32_t>((5 + 7 + 2 + 10 + 2 + 100000) * KQT_TTS_UNIT_BYTES));
}

// The caller hangs up during a synthesis: the player stops the stream;
// no end of data is put, and End Synthesis answers once the engine has
// reported its stop. The text is longer than the stream's 16 blocks and
// the 4 read, so the stop always comes before the synthesis's end; the
// stop itself marks the block end of data until the close resets it.
TEST_F(StreamFixture, SynthesisStoppedByTheCaller) {
  ASSERT_EQ(ask(130, ttsconnect_rec("tts", 1)), 0);
  const int conid = kq::get_i32(slot_ + kq::slot::response, 4);
  const VP_STREAMIO_FN read =
      synthesise(132, synth_rec(conid, std::string(5000, 'y'), "", false, sti_ticket()));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(hear(read, 4 * kBlock), tts_audio(std::u16string(4 * kBlock / 16, u'y')));
  EXPECT_FALSE(eod());
  g_server->tell(COMP_STI, g_sti, STIID_PLAYEND);
  EXPECT_EQ(end_synthesis(conid), 0) << errors();
  EXPECT_FALSE(eod());
  EXPECT_NE(vstest::read_file("kqt/kqtcalls.log").find("kqtTsmStopChannel ch=2"),
            std::string::npos);
}

}  // namespace
