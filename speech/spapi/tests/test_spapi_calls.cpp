// The speech client API against a scripted "KQSERVER" on the fake node and
// a scripted Telephony Server, through the real PHAPI and GSLIB: the
// mappings of answers, the sessions' rare paths, the echo canceller, and
// the recognition and speaking calls with the telephony steps they make.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gslib.h"
#include "gsseam.h"
#include "kqtrace.h"
#include "session.h"
#include "spcall.h"
#include "testenv.h"

namespace {

using namespace spcall;

std::string trace_lines() { return vstest::read_file(spapi::trace_file_name(::getpid())); }

// ---- Mappings through a real exchange ------------------------------------

// Server codes, a reply cut short and result codes, through Load Context
// Profile (114) and Define Context (119); 3 closes the session.
TEST_F(SpeechCalls, AnswersMapToResults) {
  struct Row {
    std::int16_t code;
    kqfake::Answer answer;
    std::int16_t api;
    bool closed;
  };
  const Row rows[] = {
      {114, kqfake::refused(2), 199, false},   {114, kqfake::refused(3), 198, true},
      {114, kqfake::refused(4), 6, false},     {114, kqfake::refused(5), 13, false},
      {114, kqfake::refused(6), 14, false},    {114, kqfake::refused(7), 199, false},
      {114, kqfake::refused(1), 199, false},   {114, kqfake::refused(9), 199, false},
      {114, kqfake::refused(310), 310, false}, {114, kqfake::result(0, 3), 199, false},
      {114, kqfake::result(0), 0, false},      {114, kqfake::result(14), 5, false},
      {119, kqfake::result(14), 20, false},    {114, kqfake::result(12), 4, false},
      {119, kqfake::result(98), 199, false},   {119, kqfake::result(3), 21, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.code << " " << r.answer.code << "/" << r.answer.data.size());
    ASSERT_EQ(open_speech(), 0);
    kq_.answer(r.code, r.answer);
    const std::int16_t api = r.code == 114 ? KQloadE(h_, 3, "PROFILE")
                                           : KQdefineContext(h_, 3, "CTX", "lst", "a b", 5, "");
    EXPECT_EQ(api, r.api);
    EXPECT_EQ(KQunlinkCT(h_), r.closed ? 7 : 0);
    if (!r.closed) {
      EXPECT_EQ(KQclose(h_), 0);
    }
    kq_.answer(r.code, kqfake::result(0));
  }
}

// ---- Sessions -------------------------------------------------------------

// A GS client whose session numbers a test chooses: the real session
// underneath, the number reported and the numbers closed.
struct Numbered {
  static inline std::int16_t number = 0, real = -1;
  static inline std::uint32_t size = 0;
  static inline std::vector<std::int16_t> closed;
  static std::int16_t open(std::int32_t adapter, const char* node, const char* client,
                           std::int32_t timeout, std::int32_t count, std::int32_t type,
                           void** buffer, std::uint32_t length, std::int16_t* session) {
    size = length;
    const std::int16_t rc =
        gsseam::own().open(adapter, node, client, timeout, count, type, buffer, length, &real);
    *session = number != 0 ? number : real;
    return rc;
  }
  static std::int16_t close(std::int16_t session) {
    closed.push_back(session);
    return gsseam::own().close(real);
  }
};

TEST_F(SpeechCalls, SessionNumbersPastTheTablesAreRefusedAndClosed) {
  static const GSLIB_CALLS t{Numbered::open, nullptr, nullptr, Numbered::close};
  gslib_seam_set(&t);
  for (std::int16_t n : {std::int16_t{2049}, std::int16_t{4000}, std::int16_t{-3}}) {
    SCOPED_TRACE(n);
    Numbered::number = n;
    Numbered::closed.clear();
    EXPECT_EQ(open_speech(), 199);
    EXPECT_EQ(h_, -1);
    EXPECT_EQ(Numbered::closed, std::vector<std::int16_t>{n});
  }
  EXPECT_TRUE(kq_.codes().empty());  // never bound
  // GSLIB's own number works; a buffer length of 10 asks for 16384.
  Numbered::number = 0;
  Numbered::closed.clear();
  void* buffer = nullptr;
  ASSERT_EQ(KQopen(&h_, nullptr, 0, nullptr, "APP", -1, "CLIENT", kq_.node().c_str(), 0, 20, 1, 64,
                   &buffer, 10),
            0);
  EXPECT_EQ(Numbered::size, 16384u);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(KQtrace(h_, 0, 0, 0, ""), 0);
  EXPECT_EQ(KQclose(h_), 0);
  EXPECT_EQ(Numbered::closed, std::vector<std::int16_t>{Numbered::real});
  gslib_seam_set(nullptr);
}

// The default recognition connection of an open with an engine; a refused
// connect closes the session again.
TEST_F(SpeechCalls, OpenWithAnEngineAttachesTheDefaultConnection) {
  ASSERT_EQ(open_speech(0, "ENGINE route=r1"), 0);
  const auto& l = kq::kConnectRecoReq;
  const Bytes expected = record(l, [&](kq::RecordWriter& w) {
    w.text(l["engine"], std::string_view("ENGINE"));
    w.i32(l["default"], 1);
    w.i32(l["has_profile"], 1);
    w.text(l["profile"], std::string_view("PROFILE"));
    w.i32(l["flags"], 0x1000001);
    w.i32(l["mode"], 1);
  });
  ASSERT_EQ(sent(112), 1u);
  EXPECT_EQ(kq_.received(112)[0], expected);
  EXPECT_EQ(KQclose(h_), 0);
  // Engine refused (3, mapped 21, is 2 for the attach); a bad engine text.
  kq_.answer(112, kqfake::connected(3, 0));
  EXPECT_EQ(open_speech(0, "ENGINE"), 2);
  EXPECT_EQ(h_, -1);
  EXPECT_EQ(open_speech(0, "ENGINE other"), 6);
  EXPECT_EQ(sent(112), 2u);
  const std::vector<std::int16_t> codes = kq_.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), -1), 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), -2), 3);
}

// Ownership of the echo canceller: attached by this session (detached by
// unlink and close), by another owner (21: never detached), none free
// (14: 3 and the open fails), a failed open after the link.
TEST_F(SpeechCalls, EchoCancellerOwnership) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    kqfake::Answer init;
    std::int16_t open, unlink;
  };
  const std::vector<Row> rows = {
      {"ours", {fakets::attach(kEC, 1), fakets::detach(kEC), out_end()}, kqfake::result(0), 0, 0},
      {"another owner", {fakets::attach(kEC, 1, {}, "", true), out_end()}, kqfake::result(0), 0, 0},
      {"none free", {fakets::attach_refused(kEC, 11), out_end()}, kqfake::result(0), 3, 7},
      {"open fails after the link",
       {fakets::attach(kEC, 1), fakets::detach(kEC), out_end()},
       kqfake::result(1),
       199,
       7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tel_ = std::make_unique<Tel>(r.steps);
    ASSERT_EQ(tel_->rc, 0);
    kq_.answer(100, r.init);
    EXPECT_EQ(open_speech(1), r.open);
    if (r.open == 0) {
      EXPECT_EQ(KQlinkCT(h_), 0);  // attached already: nothing sent
      EXPECT_EQ(KQunlinkCT(h_), r.unlink);
      EXPECT_EQ(KQunlinkCT(h_), 0);
    }
    EXPECT_EQ(close(), "");
  }
}

TEST_F(SpeechCalls, CloseEndsTheAudioStreamOnce) {
  open({out_end()});
  EXPECT_EQ(KQclose(h_), 0);
  EXPECT_EQ(KQclose(h_), 7);
  h_ = -1;
  EXPECT_EQ(close(), "");
}

// ---- Recognition ----------------------------------------------------------

std::string contexts(int n) {
  std::string c(static_cast<std::size_t>(n) * KQ_CONTEXT_NAME, '\0');
  for (int i = 0; i < n; ++i) std::snprintf(&c[i * KQ_CONTEXT_NAME], KQ_CONTEXT_NAME, "ctx%d", i);
  return c;
}

// Refused arguments answer 6 with nothing sent and no stream set up; each
// refusal is traced; an active recognition answers 14 first.
TEST_F(SpeechCalls, BeginArgumentsRefusedBeforeAnythingIsSent) {
  const std::string ctx = contexts(11);
  const std::string p999(999, 'p'), p1000(1000, 'p'), a60(60, 'a'), a61(61, 'a');
  struct Row {
    const char* name;
    std::int32_t count, flags, max;
    const char *params, *app;
    std::int16_t api;
  };
  const Row rows[] = {
      {"beep, cut-through, 11 contexts", 11, 3, 1, nullptr, nullptr, 6},
      {"beep and barge-in", 1, 9, 1, nullptr, nullptr, 6},
      {"no context", 0, 0, 1, nullptr, nullptr, 6},
      {"4 matches", 1, 0, 4, nullptr, nullptr, 6},
      {"0 matches", 1, 0, 0, nullptr, nullptr, 6},
      {"1000 parameters", 1, 0, 1, p1000.c_str(), nullptr, 6},
      {"61 application information", 1, 0, 1, nullptr, a61.c_str(), 6},
      {"cut-through without echo canceller", 1, 2, 1, nullptr, nullptr, 3},
      {"barge-in without echo canceller", 1, 8, 1, nullptr, nullptr, 3},
  };
  open({out_init(4, ticket(38)), out_start(), out_end(), out_end(), out_end()});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(KQrecoBeginE(h_, 1, r.count, ctx.c_str(), r.flags, r.max, 7, r.params, 1, r.app),
              r.api);
  }
  EXPECT_EQ(sent(116), 0u);
  const std::string lines = trace_lines();
  for (const char* t : {"KQrecoBegin - cannot have beep and cutthru together",
                        "KQrecoBegin - invalid number of contexts"})
    EXPECT_NE(lines.find(t), std::string::npos) << t;
  // The longest texts are sent; then an active recognition answers 14.
  ASSERT_EQ(KQrecoBeginE(h_, 1, 10, ctx.c_str(), 0, 3, 7, p999.c_str(), 2, a60.c_str()), 0);
  const auto& l = kq::kBeginRecoReq;
  const Bytes begun = kq_.received(116)[0];
  kq::RecordReader rec(begun.data(), l.size);
  EXPECT_EQ(rec.text(l["params"]), p999);
  EXPECT_EQ(rec.text(l["app_info"]), a60);
  EXPECT_EQ(rec.text(l["contexts"], 9), "ctx9");
  EXPECT_EQ(KQrecoBeginE(h_, 1, 11, ctx.c_str(), 3, 1, 7, nullptr, 1, nullptr), 14);
  EXPECT_EQ(sent(116), 1u);
  EXPECT_EQ(KQrecoEnd(h_), 0);
  EXPECT_EQ(KQrecoEnd(h_), 19);
  EXPECT_EQ(close(), "");
}

// The stream's flags per recognition flags and the record built with its
// ticket; the echo canceller is attached for cut-through and barge-in.
TEST_F(SpeechCalls, BeginSetsTheStreamUpAndSendsItsTicket) {
  struct Row {
    std::int32_t flags;
    std::uint32_t stream_flags;
    std::int32_t bargein, record;
  };
  const Row rows[] = {{0, 4, 0, 0}, {1, 6, 0, 0}, {2, 5, 1, 0}, {8, 5, 2, 0}, {4 | 8, 5, 2, 1}};
  const std::string ctx = contexts(2);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flags);
    const Bytes t = ticket(r.flags == 0 ? 80 : 42);
    open({fakets::attach(kEC, 1), out_init(r.stream_flags, t), out_start(), out_end(),
          fakets::detach(kEC), out_end()},
         1);
    ASSERT_EQ(KQrecoBeginE(h_, 5, 2, ctx.c_str(), r.flags, 2, 7, "x=1", 3, "APPINFO"), 0);
    const auto& l = kq::kBeginRecoReq;
    const Bytes expected = record(l, [&](kq::RecordWriter& w) {
      w.i32(l["connection"], 5);
      w.text(l["contexts"], std::string_view("ctx0"), 0);
      w.text(l["contexts"], std::string_view("ctx1"), 1);
      w.i32(l["max_matches"], 2);
      w.i32(l["bargein"], r.bargein);
      w.bytes(l["stream"], t.data(), static_cast<std::uint32_t>(t.size()));
      w.text(l["app_info"], std::string_view("APPINFO"));
      w.i32(l["record"], r.record);
      w.text(l["params"], std::string_view("x=1"));
      w.i32(l["begin_mode"], 3);
    });
    EXPECT_EQ(kq_.received(116).back(), expected);
    EXPECT_EQ(KQrecoEnd(h_), 0);
    EXPECT_EQ(kq::get_i32(kq_.received(117).back().data(), 0), 5);
    EXPECT_EQ(close(), "");
  }
}

// A begin whose stream cannot be used leaves no stream and no recognition:
// a ticket past 80 bytes (nothing sent), a refused begin, a stream that
// does not start (End Recognition sent).
TEST_F(SpeechCalls, FailedBeginLeavesNothingBehind) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    kqfake::Answer begin;
    std::int16_t api;
    std::size_t begins, ends;
  };
  const std::vector<Row> rows = {
      {"ticket of 81", {out_init(4, ticket(81)), out_end()}, kqfake::result(0), 199, 0, 0},
      {"begin refused", {out_init(4, ticket(38)), out_end()}, kqfake::result(7), 11, 1, 0},
      {"begin of a busy engine",
       {out_init(4, ticket(38)), out_end()},
       kqfake::refused(6),
       14,
       1,
       0},
      {"stream does not start",
       {out_init(4, ticket(38)), out_start(3), out_end()},
       kqfake::result(0),
       199,
       1,
       1},
  };
  const std::string ctx = contexts(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kq_.answer(116, r.begin);
    const std::size_t begins = sent(116), ends = sent(117);
    std::vector<Step> steps = r.steps;
    steps.push_back(out_end());  // the close
    open(steps);
    EXPECT_EQ(KQrecoBegin(h_, 1, 1, ctx.c_str(), 0, 1, 7, nullptr), r.api);
    EXPECT_EQ(sent(116) - begins, r.begins);
    EXPECT_EQ(sent(117) - ends, r.ends);
    EXPECT_EQ(KQgetResult(h_, 0, nullptr, nullptr), 19);
    EXPECT_EQ(close(), "");
  }
}

const std::vector<Phrase> kPhrases = {{"one two", "ann1", "voc1", 90},
                                      {"three", "ann2", "voc2", 80},
                                      {"four", "ann3", "voc3", 70},
                                      {"five", "", "", 60},
                                      {"six", "", "", 50}};

TEST_F(SpeechCalls, GetResultCachesTheMatchesAndTheGettersWalkThem) {
  const std::string ctx = contexts(1);
  open({out_init(4, ticket(38)), out_start(), out_end(), out_end()});
  std::int32_t n = -1;
  char file[KQ_RECORDING_NAME] = "x";
  EXPECT_EQ(KQgetResult(h_, 0, &n, file), 19);  // no recognition
  ASSERT_EQ(KQrecoBegin(h_, 1, 1, ctx.c_str(), 0, 3, 7, nullptr), 0);
  EXPECT_EQ(KQgetResult(h_, 300001, &n, file), 6);
  EXPECT_EQ(KQgetResult(h_, -1, &n, file), 6);
  EXPECT_EQ(sent(118), 0u);
  EXPECT_EQ(KQnextMatch(h_), 17);  // nothing cached
  kq_.answer(118, results(6, 1, {kPhrases.begin(), kPhrases.begin() + 3}, "rec001.wav"));
  EXPECT_EQ(KQgetResult(h_, 300000, &n, file), 1);  // confirmation asked
  EXPECT_EQ(kq::get_i32(kq_.received(118)[0].data(), 0), 300000);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(file, "rec001.wav");
  char buf[16];
  std::int32_t len = -1;
  EXPECT_EQ(KQgetWords(h_, &len, buf, sizeof buf), 17);  // before the first KQnextMatch
  EXPECT_EQ(len, 0);
  struct Step {
    std::int16_t next;
    const char* words;
    std::int32_t score;
  };
  const Step walk[] = {{0, "one two", 90}, {0, "three", 80}, {15, "four", 70}};
  for (const Step& s : walk) {
    EXPECT_EQ(KQnextMatch(h_), s.next);
    EXPECT_EQ(KQgetWords(h_, &len, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, s.words);
    EXPECT_EQ(len, static_cast<std::int32_t>(std::strlen(s.words)));
    std::int32_t score = 0;
    EXPECT_EQ(KQgetScore(h_, &score), 0);
    EXPECT_EQ(score, s.score);
  }
  // A buffer of exactly the text's length: cut, no terminator.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(KQgetVocab(h_, &len, buf, 4), 18);
  EXPECT_EQ(std::string(buf, 5), "voc3Z");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(KQgetAnnot(h_, &len, buf, 5), 0);
  EXPECT_STREQ(buf, "ann3");
  std::int32_t t = 0;
  EXPECT_EQ(KQgetEndTime(h_, &t), 0);
  EXPECT_EQ(t, 25);
  EXPECT_EQ(KQgetSoundslike(h_, &len, buf, 4), 0);
  EXPECT_STREQ(buf, "not");
  EXPECT_EQ(len, 0);
  EXPECT_EQ(KQnextMatch(h_), 16);
  EXPECT_EQ(KQgetWords(h_, &len, buf, sizeof buf), 17);  // past the last
  EXPECT_EQ(KQgetStartTime(h_, &t), 17);
  EXPECT_EQ(KQrecoEnd(h_), 0);
  EXPECT_EQ(KQnextMatch(h_), 19);
  EXPECT_EQ(KQgetScore(h_, &t), 19);
  EXPECT_EQ(close(), "");
}

// More phrases than asked: the cache holds what the begin asked for; a
// reply cut short reads nothing.
TEST_F(SpeechCalls, MorePhrasesThanAskedAreNotCached) {
  const std::string ctx = contexts(1);
  open({out_init(4, ticket(38)), out_start(), out_end()});
  ASSERT_EQ(KQrecoBegin(h_, 1, 1, ctx.c_str(), 0, 2, 7, nullptr), 0);
  kqfake::Answer cut = results(6, 0, kPhrases, "r");
  cut.data.pop_back();
  kq_.answer(118, cut);
  std::int32_t n = -1;
  EXPECT_EQ(KQgetResult(h_, 0, &n, nullptr), 199);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(KQnextMatch(h_), 17);
  kq_.answer(118, results(6, 0, kPhrases, "r"));
  EXPECT_EQ(KQgetResult(h_, 0, &n, nullptr), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(KQnextMatch(h_), 0);
  EXPECT_EQ(KQnextMatch(h_), 15);
  EXPECT_EQ(KQnextMatch(h_), 16);
  EXPECT_EQ(close(), "");
}

// The synchronous recognition: the wait's outcomes, the matches written
// into the caller's buffer (no more than asked), the end in every case.
TEST_F(SpeechCalls, RecognizeWaitsForTheStreamAndWritesTheMatches) {
  struct Row {
    const char* name;
    std::uint32_t wait_bits;
    std::int16_t api;
  };
  const Row rows[] = {
      {"stream stop", 4, 0}, {"hang-up", 2, 12}, {"time-out", 8, 9}, {"none", 0, 199}};
  const std::string ctx = contexts(1);
  kq_.answer(118, results(6, 0, kPhrases, "r"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    open({out_init(4, ticket(38)), out_start(), wait_event(7000, r.wait_bits), out_end(), out_end(),
          out_end()});
    const std::size_t gets = sent(118);
    std::vector<char> res(3 * 2 * KQ_RESULT_TEXT, 'Q');
    EXPECT_EQ(KQrecognize(h_, 1, ctx.c_str(), 7, 0, 2, res.data()), r.api);
    EXPECT_EQ(sent(118) - gets, r.api == 0 ? 1u : 0u);
    EXPECT_STREQ(&res[0], r.api == 0 ? "one two" : "");
    EXPECT_STREQ(&res[KQ_RESULT_TEXT], r.api == 0 ? "ann1" : "");
    EXPECT_STREQ(&res[2 * KQ_RESULT_TEXT], r.api == 0 ? "three" : "");
    EXPECT_EQ(res[4 * KQ_RESULT_TEXT], 'Q');  // a third entry was not asked for
    EXPECT_EQ(KQrecoEnd(h_), 19);             // ended
    EXPECT_EQ(close(), "");
  }
  // Cut-through is refused before anything is sent.
  open({out_end()});
  std::vector<char> res(2 * KQ_RESULT_TEXT, 'Q');
  EXPECT_EQ(KQrecognizeE(h_, -1, 1, ctx.c_str(), 7, KQ_RECO_CUTTHRU, 1, res.data()), 6);
  EXPECT_EQ(KQrecognizeE(h_, -1, 1, ctx.c_str(), 301, 0, 1, res.data()), 6);
  EXPECT_EQ(res[0], '\0');
  EXPECT_EQ(close(), "");
}

// The engine text's words: one route (any case) is traced, not sent.
TEST_F(SpeechCalls, EngineTextsOfAttach) {
  const std::string e79 = "E " + std::string(77, ' '), e80(80, 'E'), n31(31, 'N'),
                    r31 = "ENG route=" + std::string(31, 'r');
  struct Row {
    const char* engine;
    std::int16_t api;
    const char* sent_engine;
  };
  const Row rows[] = {{"ENG route=a route=b", 6, nullptr},
                      {"ENG other", 6, nullptr},
                      {"ENG ROUTE=x", 0, "ENG"},
                      {"\tENG  route=abc ", 0, "ENG"},
                      {"", 6, nullptr},
                      {nullptr, 6, nullptr},
                      {e80.c_str(), 6, nullptr},
                      {n31.c_str(), 6, nullptr},
                      {r31.c_str(), 6, nullptr},
                      {e79.c_str(), 0, "E"}};
  ASSERT_EQ(open_speech(), 0);
  kq_.answer(112, kqfake::connected(0, 42));
  const auto& l = kq::kConnectRecoReq;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.engine != nullptr ? r.engine : "(null)");
    const std::size_t before = sent(112);
    std::int32_t conn = 0;
    EXPECT_EQ(KQattachRecoE(h_, r.engine, "", "REF", 0, 9, 2, "attr", &conn), r.api);
    EXPECT_EQ(conn, r.api == 0 ? 42 : -999);
    ASSERT_EQ(sent(112) - before, r.api == 0 ? 1u : 0u);
    if (r.api != 0) continue;
    const Bytes connect = kq_.received(112).back();
    kq::RecordReader rec(connect.data(), l.size);
    EXPECT_EQ(rec.text(l["engine"]), r.sent_engine);
    EXPECT_EQ(rec.i32(l["has_profile"]), 0);
    EXPECT_EQ(rec.text(l["reference"]), "REF");
  }
  EXPECT_NE(trace_lines().find("  engine ENG route x"), std::string::npos);
  EXPECT_EQ(KQattachRecoUni(h_, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), 199);
  EXPECT_EQ(KQclose(h_), 0);
}

// ---- Text-to-speech -------------------------------------------------------

// Play results, a refused synthesis (no End Synthesis), a stream that
// does not start after the synthesis (End Synthesis still sent).
TEST_F(SpeechCalls, SpeakPlaysAndEndsTheSynthesis) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    kqfake::Answer synth;
    std::int16_t api;
    std::size_t ends;
  };
  const Bytes t = ticket(42);
  const auto played = [&](std::uint8_t bits) {
    return std::vector<Step>{in_init(t), in_start(), play_in(1, bits), in_end()};
  };
  const std::vector<Row> rows = {
      {"played", played(0), kqfake::result(0), 0, 1},
      {"tone", played(1), kqfake::result(0), 31, 1},
      {"hang-up", played(2), kqfake::result(0), 33, 1},
      {"stopped by the stream", played(4), kqfake::result(0), 32, 1},
      {"stopped", played(8), kqfake::result(0), 199, 1},
      {"refused synthesis", {in_init(t), in_end()}, kqfake::result(2), 6, 0},
      {"synthesis of a dead process",
       {in_init(t), out_end(), in_end()},
       kqfake::refused(3),
       198,
       0},
      {"stream does not start", {in_init(t), in_start(2), in_end()}, kqfake::result(0), 199, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kq_.answer(132, r.synth);
    const std::size_t ends = sent(133);
    std::vector<Step> steps = r.steps;
    if (r.api != 198) steps.push_back(out_end());  // the close
    open(steps);
    EXPECT_EQ(KQsayTTSE(h_, 4, "hello there", 1, "voice=a", 0, 0), r.api);
    EXPECT_EQ(sent(133) - ends, r.ends);
    if (r.api == 198) h_ = -1;
    EXPECT_EQ(close(), "");
  }
  const auto& l = kq::kSynthTextReq;
  EXPECT_EQ(kq_.received(132)[0], record(l, [&](kq::RecordWriter& w) {
              w.i32(l["connection"], 4);
              w.bytes(l["stream"], t.data(), static_cast<std::uint32_t>(t.size()));
              w.i32(l["length"], 11);
              w.text(l["text"], std::string_view("hello there"));
              w.text(l["attributes"], std::string_view("voice=a"));
            }));
  EXPECT_EQ(kq::get_i32(kq_.received(133)[0].data(), 0), 4);
}

TEST_F(SpeechCalls, SpeakArgumentsRefusedBeforeAnythingIsSent) {
  const std::string t7001(7001, 't'), a501(501, 'a'), f151(151, 'f');
  open({out_end()});
  EXPECT_EQ(KQsayTTSE(h_, 1, t7001.c_str(), 0, nullptr, 0, 0), 6);
  EXPECT_EQ(KQsayTTSE(h_, 1, "", 0, nullptr, 0, 0), 6);
  EXPECT_EQ(KQsayTTS(h_, 1, nullptr, 0), 6);
  EXPECT_EQ(KQsayTTSE(h_, 1, "x", 0, a501.c_str(), 0, 0), 6);
  EXPECT_EQ(KQsayTTSFile(h_, 1, f151.c_str(), 0, nullptr, 0, 0), 6);
  EXPECT_EQ(KQsayTTSFile(h_, 1, nullptr, 0, nullptr, 0, 0), 6);
  EXPECT_EQ(KQTTSConfig(h_, 1, ""), 6);
  EXPECT_EQ(KQTTSConfig(h_, 1, a501.c_str()), 6);
  for (std::int16_t code : {132, 133, 134, 135}) EXPECT_EQ(sent(code), 0u) << code;
  EXPECT_NE(trace_lines().find("  invalid text len"), std::string::npos);
  EXPECT_EQ(close(), "");
}

// ---- Understanding --------------------------------------------------------

TEST_F(SpeechCalls, UnderstandingRequests) {
  ASSERT_EQ(open_speech(), 0);
  kq_.answer(140, kqfake::refused(2));  // the support process does not serve it
  std::int32_t conn = 0;
  EXPECT_EQ(KQattachNLU(h_, "NLU route=R1", "REF", 1, &conn), 199);
  EXPECT_EQ(conn, -999);
  struct Row {
    kqfake::Answer answer;
    std::int16_t api;
    std::int32_t conn;
  };
  const Row rows[] = {{kqfake::connected(0, 8), 0, 8},
                      {kqfake::connected(4, 8), 2, -999},
                      {kqfake::connected(16, 8), 13, -999},
                      {kqfake::connected(5, 8), 199, -999},
                      {kqfake::result(0), 199, -999}};
  for (const Row& r : rows) {
    kq_.answer(140, r.answer);
    EXPECT_EQ(KQattachNLU(h_, "NLU", nullptr, 0, &conn), r.api);
    EXPECT_EQ(conn, r.conn);
  }
  const auto& l = kq::kConnectNluReq;
  EXPECT_EQ(kq_.received(140)[0], record(l, [&](kq::RecordWriter& w) {
              w.text(l["engine"], std::string_view("NLU"));
              w.text(l["route"], std::string_view("R1"));
              w.i32(l["default"], 1);
              w.text(l["reference"], std::string_view("REF"));
            }));
  // A command: the next action and parameters come back.
  const auto& a = kq::kNluAnswer;
  kqfake::Answer answer;
  answer.data = record(a, [&](kq::RecordWriter& w) {
    w.text(a["action"], std::string_view("ASK"));
    w.text(a["text"], std::string_view("04CITY0005Paris"));
  });
  kq_.answer(142, answer);
  char action[KQ_NLU_ACTION], params[KQ_NLU_PARAMS];
  EXPECT_EQ(KQdoNLU(h_, 8, "START", "", action, params), 0);
  EXPECT_STREQ(action, "ASK");
  EXPECT_STREQ(params, "04CITY0005Paris");
  kq_.answer(142, kqfake::result(17, a.size));
  EXPECT_EQ(KQdoNLU(h_, 8, "START", "", action, params), 6);
  const std::string long_action(16, 'a');
  EXPECT_EQ(KQdoNLU(h_, 8, long_action.c_str(), "", action, params), 6);
  EXPECT_EQ(KQdoNLU(h_, 8, "START", nullptr, action, params), 6);
  EXPECT_EQ(KQdoNLU(h_, 8, "START", "", nullptr, params), 6);
  EXPECT_EQ(sent(142), 2u);
  EXPECT_EQ(KQfreeNLU(h_, 8), 0);
  EXPECT_EQ(KQclose(h_), 0);
}

}  // namespace
