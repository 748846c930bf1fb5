// The speech engine actions through the real speech client API against a
// scripted "KQSERVER" (kqfake.h) and, where a recognition or a speech
// needs the call's audio, a scripted Telephony Server (kqsteps.h): the
// session's lifecycle, the preconditions, the option and flag lists, and
// every action's mapping of the API's answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "fakets.h"
#include "kqfake.h"
#include "kqslot.h"
#include "kqsteps.h"
#include "msgids.h"
#include "phapi.h"
#include "stfix.h"
#include "testenv.h"
#include "verbs.h"

namespace {
namespace speech_test {

using actrun::Arg;
using actrun::run;
using kqsteps::Step;

std::optional<std::string> var(const char* name) { return apmfix::value('G', name); }

// A telephony session on the scripted Telephony Server with `steps`
// between its open and its close.
struct Line {
  explicit Line(std::vector<Step> steps) : ts(fakets::open_steps(3, 2, "5551234")) {
    ts.expect(std::move(steps));
    ts.expect(fakets::close_steps());
    int16_t line = 3;
    rc = VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 0);
  }
  std::string done() {
    if (s > 0) VAclose(s);
    s = -1;
    return ts.verify();
  }
  ~Line() { done(); }
  fakets::Server ts;
  int16_t s = -1;
  int16_t rc = -99;
};

class Speech : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    vstest::write_file("VSGBL.CFG", "zoz_name         \"NODE7\"\n");
    stfix::log_to_file();
    appl_.emplace("APP");
    std::snprintf(vcb->client, sizeof vcb->client, "%s", "NODE7VOX01");
    std::snprintf(vcb->voice_server, sizeof vcb->voice_server, "%s", kq_.node().c_str());
  }
  void TearDown() override {
    // The module's speech state outlives the test: free every connection.
    for (ACTION_FN f : {KQ_TTS_Free, KQ_NLU_Free, KQ_Free}) run(f, {});
    line_.reset();
    appl_.reset();
    apmfix::Apm::TearDown();
  }
  // The call's telephony session with `steps`; the speech session's
  // close ends its outbound stream.
  void call(std::vector<Step> steps) {
    steps.push_back(kqsteps::out_end());
    line_ = std::make_unique<Line>(std::move(steps));
    ASSERT_EQ(line_->rc, 0);
    vcb->tel_session = line_->s;
  }
  std::size_t sent(int16_t code) const { return kq_.received(code).size(); }
  std::size_t binds() const {
    std::size_t n = 0;
    for (int16_t c : kq_.codes()) n += c == -1 ? 1 : 0;
    return n;
  }
  void assign() {
    ASSERT_EQ(run(KQ_Assign, {{'C', "ENGINE1"}}), 0);
    stfix::logged();
  }

  kqfake::Server kq_;
  std::unique_ptr<Line> line_;
  std::optional<apmfix::Appl> appl_;
};

const std::vector<Arg> kDefine = {{'C', "ctx"}, {'C', "grammar"}, {'C', "<yes> = yes;"}};

// The session is opened by the first assignment, shared, and closed by
// the last free; a second assignment is answered 1 with no request.
TEST_F(Speech, AssignAndFreeShareOneSession) {
  ASSERT_EQ(run(KQ_Assign, {{'C', "ENGINE1"}, {'C', "no"}, {'C', "PROF1"}}), 0);
  ASSERT_EQ(sent(kq::kInitSession), 1u);
  const kqfake::Bytes first = kq_.received(kq::kInitSession)[0];
  kq::RecordReader init(first.data(), kq::kInitSessionReq.size);
  EXPECT_EQ(init.text(kq::kInitSessionReq["applic"]), "VOX01");  // without the node name
  const auto& l = kq::kConnectRecoReq;
  const kqfake::Bytes connect = kq_.received(kq::kConnectReco)[0];
  kq::RecordReader reco(connect.data(), l.size);
  EXPECT_EQ(reco.text(l["engine"]), "ENGINE1");
  EXPECT_EQ(reco.text(l["profile"]), "PROF1");
  EXPECT_EQ(reco.i32(l["default"]), 1);
  EXPECT_EQ(reco.i32(l["flags"]), 1);
  EXPECT_EQ(reco.i32(l["mode"]), 1);

  const std::size_t requests = kq_.codes().size();
  EXPECT_EQ(run(KQ_Assign, {{'C', "OTHER"}}), 1);
  EXPECT_EQ(kq_.codes().size(), requests);

  ASSERT_EQ(run(KQ_TTS_Assign, {{'C', "VOICE1"}}), 0);
  EXPECT_EQ(binds(), 1u);
  EXPECT_EQ(run(KQ_TTS_Free, {}), 0);  // frees text-to-speech only
  EXPECT_EQ(sent(kq::kDisconnectTts), 1u);
  EXPECT_EQ(run(KQ_Define, kDefine), 0);
  EXPECT_EQ(run(KQ_TTS_Free, {}), 8);
  EXPECT_EQ(msgids::logged(), "VSN3172");

  const std::size_t before_free = kq_.codes().size();
  EXPECT_EQ(run(KQ_Free, {}), 0);  // the last connection: the session closes
  EXPECT_EQ(sent(kq::kDisconnectReco), 0u);
  EXPECT_EQ(kq_.codes().back(), -2);
  EXPECT_EQ(kq_.codes().size(), before_free + 1);
  EXPECT_EQ(run(KQ_Define, kDefine), 8);
  EXPECT_EQ(var("KQ_Error_Reason"), "1");

  ASSERT_EQ(run(KQ_Assign, {{'C', "ENGINE1"}}), 0);  // opens anew
  EXPECT_EQ(binds(), 2u);
  EXPECT_EQ(msgids::logged(), "VSN3171");
}

// A session the speech client closed under the action (the support process
// died): the action fails, the next one finds the handle closed, and
// KQ_Free still clears the session although its close fails.
TEST_F(Speech, FreeClearsTheSessionWhenTheCloseFails) {
  assign();
  kq_.answer(kq::kDefineContext, kqfake::refused(3));
  EXPECT_EQ(run(KQ_Define, kDefine), 10);
  EXPECT_EQ(msgids::logged(), "VSN3170");
  create_put_var("KQ_Error_Reason", "0", 4);
  EXPECT_EQ(run(KQ_Load, {{'C', "PROF"}}), 8);  // the API's 7
  EXPECT_EQ(var("KQ_Error_Reason"), "1");
  EXPECT_EQ(msgids::logged(), "VSN3171");
  EXPECT_EQ(run(KQ_Free, {}), 10);
  EXPECT_EQ(msgids::logged(), "VSN3170");
  EXPECT_EQ(run(KQ_Free, {}), 8);  // the flag is clear
  EXPECT_EQ(run(KQ_Assign, {{'C', "ENGINE1"}}), 0);
  EXPECT_EQ(binds(), 2u);
}

// Without the connection: 8 and the connection's message; the count is
// looked at only afterwards. The understanding texts need no session.
TEST_F(Speech, PreconditionsComeBeforeTheArgumentCount) {
  struct Row {
    const char* name;
    ACTION_FN action;
    const char* id;
    bool reason;
  };
  const Row rows[] = {
      {"KQ_Define", KQ_Define, "VSN3171", true},
      {"KQ_Reco_Config", KQ_Reco_Config, "VSN3171", true},
      {"KQ_Load", KQ_Load, "VSN3171", true},
      {"KQ_Load_Direct", KQ_Load_Direct, "VSN3171", true},
      {"KQ_Unload", KQ_Unload, "VSN3171", true},
      {"KQ_Reco_Begin", KQ_Reco_Begin, "VSN3171", true},
      {"KQ_Get_Result", KQ_Get_Result, "VSN3171", true},
      {"KQ_Next_Match", KQ_Next_Match, "VSN3171", true},
      {"KQ_Reco_End", KQ_Reco_End, "VSN3171", true},
      {"KQ_Recognize", KQ_Recognize, "VSN3171", false},
      {"KQ_Free", KQ_Free, "VSN3171", false},
      {"KQ_TTS_Speak", KQ_TTS_Speak, "VSN3172", true},
      {"KQ_TTS_File", KQ_TTS_File, "VSN3172", true},
      {"KQ_TTS_Config", KQ_TTS_Config, "VSN3172", true},
      {"KQ_TTS_Free", KQ_TTS_Free, "VSN3172", false},
      {"KQ_NLU_Command", KQ_NLU_Command, "VSN3173", false},
      {"KQ_NLU_Free", KQ_NLU_Free, "VSN3173", false},
  };
  // A session with text-to-speech only: the recognition actions still fail.
  ASSERT_EQ(run(KQ_TTS_Assign, {{'C', "VOICE1"}}), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.action == KQ_TTS_Free) continue;  // it would close the session
    if (std::strcmp(r.id, "VSN3172") == 0) continue;
    create_put_var("KQ_Error_Reason", "0", 4);
    EXPECT_EQ(run(r.action, {}), 8);
    EXPECT_EQ(msgids::logged(), r.id);
    EXPECT_EQ(var("KQ_Error_Reason"), r.reason ? "1" : "0");
  }
  EXPECT_EQ(run(KQ_TTS_Free, {}), 0);
  const std::size_t requests = kq_.codes().size();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    create_put_var("KQ_Error_Reason", "0", 4);
    EXPECT_EQ(run(r.action, {{'C', "x"}}), 8);
    EXPECT_EQ(msgids::logged(), r.id);
    EXPECT_EQ(var("KQ_Error_Reason"), r.reason ? "1" : "0");
  }
  EXPECT_EQ(kq_.codes().size(), requests);

  assign();
  EXPECT_EQ(run(KQ_Define, {{'C', "ctx"}, {'C', "grammar"}}), 9);
  EXPECT_EQ(msgids::logged(), "VSN3165");
  EXPECT_EQ(run(KQ_Define, {{'C', "ctx"}, {'C', ""}, {'C', "data"}}), 9);
  EXPECT_EQ(msgids::logged(), "VSN3166");
  EXPECT_EQ(run(KQ_NLU_SetValue, {{'C', "A:1:x:"}, {'C', "CITY"}, {'C', "Paris"}, {'C', "t"}}), 0);
  EXPECT_EQ(var("t"), "A:1:x:CITY:5:Paris:");
  create_put_var("text", "01A0001x04CITY0005Paris", 4);
  EXPECT_EQ(run(KQ_NLU_GetValue, {{'V', "text"}, {'C', "CITY"}, {'C', "city"}}), 0);
  EXPECT_EQ(var("city"), "Paris");
  EXPECT_EQ(run(KQ_NLU_GetValue, {{'V', "text"}, {'C', "ZIP"}, {'C', "zip"}}), 1);
  EXPECT_EQ(var("zip"), std::nullopt);
  for (const char* target : {"", "R23456789012345678"}) {
    EXPECT_EQ(run(KQ_NLU_GetValue, {{'V', "text"}, {'C', "CITY"}, {'C', target}}), 9);
    EXPECT_EQ(run(KQ_NLU_SetValue, {{'C', ""}, {'C', "A"}, {'C', "1"}, {'C', target}}), 9);
  }
  EXPECT_EQ(run(KQ_NLU_SetValue, {{'C', ""}, {'C', ""}, {'C', "1"}, {'C', "r"}}), 9);
  EXPECT_EQ(msgids::logged(), "VSN3166 VSN3166 VSN3166 VSN3166 VSN3166");
}

// The option lists of the assigning actions: refused words and pairs
// before any request; allocation and mode as the attach sends them.
TEST_F(Speech, AssignOptionsGiveAllocationAndMode) {
  struct Row {
    ACTION_FN action;
    std::vector<Arg> args;
    int16_t result;
    const char* insert;  // of "vms0176"
    int32_t flags = 0, mode = 0;
  };
  const std::vector<Row> rows = {
      {KQ_Assign, {{'C', "E"}, {'C', ""}, {'C', ""}, {'C', "wait,immed"}}, 9, "WAIT + IMMED"},
      {KQ_Assign,
       {{'C', "E"}, {'C', ""}, {'C', ""}, {'C', "reco utter"}},
       9,
       "CALL - RECO - UTTER"},
      {KQ_Assign, {{'C', "E"}, {'C', ""}, {'C', ""}, {'C', "call+Bogus wait"}}, 9, "Bogus"},
      {KQ_Assign, {{'C', "E"}, {'C', ""}, {'C', ""}, {'C', "Reco\tIMMED"}}, 0, nullptr, 2, 2},
      {KQ_Assign, {{'C', "E"}, {'C', ""}, {'C', ""}, {'C', "utter, wait"}}, 0, nullptr, 4, 1},
      {KQ_Assign, {{'C', "E"}}, 0, nullptr, 1, 1},
      {KQ_TTS_Assign, {{'C', "V"}, {'C', "call,utter"}}, 9, "CALL - UTTER"},
      {KQ_TTS_Assign, {{'C', "V"}, {'C', "reco"}}, 9, "reco"},
      {KQ_TTS_Assign, {{'C', "V"}, {'C', "IMMED wait"}}, 9, "WAIT + IMMED"},
      {KQ_TTS_Assign, {{'C', "V"}, {'C', "utter immed"}}, 0, nullptr, 4, 2},
      {KQ_TTS_Assign, {{'C', "V"}}, 0, nullptr, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.back().second);
    const std::size_t requests = kq_.codes().size();
    EXPECT_EQ(run(r.action, r.args), r.result);
    const std::string log = stfix::logged();
    if (r.result != 0) {
      EXPECT_EQ(msgids::in(log), "VSN3176");
      EXPECT_NE(log.find(r.insert), std::string::npos) << log;
      EXPECT_EQ(kq_.codes().size(), requests);
      continue;
    }
    const bool tts = r.action == KQ_TTS_Assign;
    const auto check = [&](const auto& l, int16_t code) {
      const kqfake::Bytes b = kq_.received(code).back();
      kq::RecordReader rec(b.data(), static_cast<uint32_t>(b.size()));
      EXPECT_EQ(rec.i32(l["flags"]), r.flags);
      EXPECT_EQ(rec.i32(l["mode"]), r.mode);
    };
    if (tts)
      check(kq::kConnectTtsReq, kq::kConnectTts);
    else
      check(kq::kConnectRecoReq, kq::kConnectReco);
    run(tts ? KQ_TTS_Free : KQ_Free, {});
  }
  // Missing engine and count.
  EXPECT_EQ(run(KQ_Assign, {}), 9);
  EXPECT_EQ(run(KQ_Assign, {{'C', ""}}), 9);
  EXPECT_EQ(run(KQ_TTS_Assign, {{'V', "no_such_variable"}}), 9);
  EXPECT_EQ(msgids::logged(), "VSN3165 VSN3166 VSN3166");
  EXPECT_EQ(binds(), 5u);
}

// The attach's answers; a failed attach closes the session it opened and
// leaves one that was open before.
TEST_F(Speech, AttachAnswersAndTheSessionsTheyLeave) {
  struct Row {
    ACTION_FN action;
    int16_t code;
    kqfake::Answer answer;
    int16_t result;
    const char* ids;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {KQ_Assign, kq::kConnectReco, kqfake::connected(4, 0), 2, "", "2"},
      {KQ_Assign, kq::kConnectReco, kqfake::connected(12, 0), 5, "VSN3168", "0"},
      {KQ_Assign, kq::kConnectReco, kqfake::connected(13, 0), 4, "VSN3167", "0"},
      {KQ_Assign, kq::kConnectReco, kqfake::connected(2, 0), 9, "VSN3178", "0"},
      {KQ_Assign, kq::kConnectReco, kqfake::connected(3, 0), 2, "VSN3183", "3"},
      {KQ_Assign, kq::kConnectReco, kqfake::connected(99, 0), 10, "VSN3170", "0"},
      {KQ_TTS_Assign, kq::kConnectTts, kqfake::connected(4, 0), 2, "", "2"},
      {KQ_TTS_Assign, kq::kConnectTts, kqfake::connected(2, 0), 9, "VSN3178", "0"},
      {KQ_TTS_Assign, kq::kConnectTts, kqfake::connected(3, 0), 2, "VSN3183", "3"},
      {KQ_TTS_Assign, kq::kConnectTts, kqfake::connected(99, 0), 10, "VSN3170", "0"},
      {KQ_NLU_Assign, kq::kConnectNlu, kqfake::connected(4, 0), 2, "", "0"},
      {KQ_NLU_Assign, kq::kConnectNlu, kqfake::connected(99, 0), 10, "VSN3170", "0"},
  };
  for (bool open_before : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::to_string(r.code) + " answer " + std::to_string(r.result) +
                   (open_before ? " open before" : ""));
      const bool other_is_tts = r.action == KQ_Assign;
      if (open_before) {
        ASSERT_EQ(run(other_is_tts ? KQ_TTS_Assign : KQ_Assign, {{'C', "E"}}), 0);
      }
      stfix::logged();
      create_put_var("KQ_Error_Reason", "0", 4);
      kq_.answer(r.code, r.answer);
      const std::size_t unbinds_before = kq_.codes().size();
      EXPECT_EQ(run(r.action, {{'C', "ENG"}}), r.result);
      kq_.answer(r.code, kqfake::connected(0, 1));
      EXPECT_EQ(msgids::logged(), r.ids);
      EXPECT_EQ(var("KQ_Error_Reason"), r.reason);
      EXPECT_EQ(kq_.codes().back() == -2, !open_before);  // closed only when opened here
      EXPECT_GT(kq_.codes().size(), unbinds_before);
      // The other connection still works, or nothing is open.
      EXPECT_EQ(run(other_is_tts ? KQ_TTS_Config : KQ_Load, {{'C', "x"}}), open_before ? 0 : 8);
      stfix::logged();
      if (open_before) {
        EXPECT_EQ(run(other_is_tts ? KQ_TTS_Free : KQ_Free, {}), 0);
      }
    }
  }
}

// The common mapping, through KQ_Define; its own difference (5 as 6).
TEST_F(Speech, CommonMappingOfTheApiAnswers) {
  struct Row {
    int32_t code;  // the reply's result code
    int16_t api;   // what the client API makes of it
    int16_t result;
    const char* id;
    const char* reason;
  };
  const Row rows[] = {
      {0, 0, 0, "", "0"},
      {4, 2, 8, "", "2"},
      {2, 6, 9, "VSN3178", "0"},
      {13, 5, 9, "VSN3178", "0"},
      {3, 21, 8, "VSN3184", "3"},
      {5, 19, 10, "VSN3170", "0"},
      {99, 199, 10, "VSN3170", "0"},
  };
  assign();
  vmsvcvar("Reco_Weight", 'G');
  vmsvpvar("Reco_Weight", "+42abc");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.api);
    create_put_var("KQ_Error_Reason", "0", 4);
    kq_.answer(kq::kDefineContext, kqfake::result(r.code));
    EXPECT_EQ(run(KQ_Define, kDefine), r.result);
    EXPECT_EQ(msgids::logged(), r.id);
    EXPECT_EQ(var("KQ_Error_Reason"), r.reason);
  }
  const auto& l = kq::kDefineContextReq;
  const kqfake::Bytes b = kq_.received(kq::kDefineContext).back();
  kq::RecordReader rec(b.data(), l.size);
  EXPECT_EQ(rec.i32(l["weight"]), 42);
  EXPECT_EQ(rec.text(l["name"]), "ctx");
  vmsvdvar("Reco_Weight", 'G');
  kq_.answer(kq::kDefineContext, kqfake::result(0));
  ASSERT_EQ(run(KQ_Define, kDefine), 0);
  const kqfake::Bytes last = kq_.received(kq::kDefineContext).back();
  kq::RecordReader again(last.data(), l.size);
  EXPECT_EQ(again.i32(l["weight"]), 100);
}

// The context actions' own differences.
TEST_F(Speech, ContextActionsMapTheirOwnAnswers) {
  struct Row {
    ACTION_FN action;
    const char* name;
    int16_t code;
    int32_t reply;
    int16_t result;
    const char* id;
  };
  const Row rows[] = {
      {KQ_Load, "KQ_Load", kq::kLoadProfile, 12, 2, "VSN3168"},
      {KQ_Load, "KQ_Load", kq::kLoadProfile, 13, 1, "VSN3167"},
      {KQ_Load, "KQ_Load", kq::kLoadProfile, 2, 9, "VSN3166"},
      {KQ_Load, "KQ_Load", kq::kLoadProfile, 4, 8, ""},
      {KQ_Load_Direct, "KQ_Load_Direct", kq::kDefineContext, 12, 2, "VSN3168"},
      {KQ_Load_Direct, "KQ_Load_Direct", kq::kDefineContext, 13, 1, "VSN3167"},
      {KQ_Unload, "KQ_Unload", kq::kUnloadContext, 2, 9, "VSN3166"},
      {KQ_Unload, "KQ_Unload", kq::kUnloadContext, 1, 7, "VSN3175"},
      {KQ_Unload, "KQ_Unload", kq::kUnloadContext, 0, 0, ""},
      {KQ_Reco_Config, "KQ_Reco_Config", kq::kConfigureReco, 3, 8, "VSN3184"},
  };
  assign();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.reply));
    kq_.answer(r.code, kqfake::result(r.reply));
    EXPECT_EQ(run(r.action, {{'C', "name1"}, {'C', "data1"}}), r.result);
    const std::string log = stfix::logged();
    EXPECT_EQ(msgids::in(log), r.id);
    if (r.result == 1 || r.result == 2) {
      EXPECT_NE(log.find("name1"), std::string::npos) << log;
    }
  }
}

using kqsteps::Phrase;
const std::vector<Phrase> kPhrases = {{"one two", "ann1", "voc1", 90},
                                      {"three", "ann2", "voc2", 80}};

// A begun recognition: the stream set up, then ended by KQ_Reco_End.
std::vector<Step> recognition() {
  return {kqsteps::out_init(4, kqsteps::ticket(38)), kqsteps::out_start(), kqsteps::out_end()};
}

// KQ_Reco_Begin's lists are refused before any request; what it sends.
TEST_F(Speech, RecoBeginFlagsOptionsAndContexts) {
  call(recognition());
  assign();
  std::string eleven, long_name(31, 'c');
  for (int i = 0; i < 11; ++i) eleven += "c" + std::to_string(i) + (i % 2 != 0 ? "," : " ");
  struct Row {
    std::vector<Arg> args;
    const char* id;
  };
  const std::vector<Row> rows = {
      {{{'C', "ctx"}, {'C', "MATCH:0"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', "match:12"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', "WORDS bogus"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', ""}, {'C', "wait,immed"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', ""}, {'C', "beep ct"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', ""}, {'C', "BEEP+bargein_reco_complete"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', ""}, {'C', "later"}}, "VSN3176"},
      {{{'C', "ctx"}, {'C', "MATCH:5"}}, "VSN3178"},  // the client API allows 3
      {{{'C', eleven}}, "VSN3180"},
      {{{'C', "ctx " + long_name}}, "VSN3166"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.back().second);
    EXPECT_EQ(run(KQ_Reco_Begin, r.args), 9);
    EXPECT_EQ(msgids::logged(), r.id);
  }
  EXPECT_EQ(sent(kq::kBeginReco), 0u);

  create_put_var("KQApplicPos", "  pos 7 ", 4);
  ASSERT_EQ(run(KQ_Reco_Begin,
                {{'C', "ctx1, ctx2"}, {'C', "score match:2"}, {'C', " immed "}, {'C', "p=1"}}),
            0);
  const auto& l = kq::kBeginRecoReq;
  const kqfake::Bytes b = kq_.received(kq::kBeginReco).at(0);
  kq::RecordReader rec(b.data(), l.size);
  EXPECT_EQ(rec.text(l["contexts"], 0), "ctx1");
  EXPECT_EQ(rec.text(l["contexts"], 1), "ctx2");
  EXPECT_EQ(rec.text(l["contexts"], 2), "");
  EXPECT_EQ(rec.i32(l["max_matches"]), 2);
  EXPECT_EQ(rec.i32(l["begin_mode"]), 2);
  EXPECT_EQ(rec.i32(l["bargein"]), 0);
  EXPECT_EQ(rec.text(l["params"]), "p=1");
  EXPECT_EQ(rec.text(l["app_info"]), "pos 7");
  EXPECT_EQ(run(KQ_Reco_Begin, {{'C', "ctx1"}}), 1);  // one is active
  EXPECT_EQ(run(KQ_Reco_End, {}), 0);
  EXPECT_EQ(run(KQ_Reco_End, {}), 5);
  EXPECT_EQ(msgids::logged(), "");
  // Barge-in to completion needs the echo canceller the session lacks.
  EXPECT_EQ(run(KQ_Reco_Begin, {{'C', "ctx1"}, {'C', ""}, {'C', "bargein_reco_complete"}}), 5);
  EXPECT_EQ(msgids::logged(), "VSN3179");
}

// The results of a begun recognition: every answer of Get Results, the
// recording's name even on failure, and the matches walked with the
// fields selected (SCORE alone selects words and annotation too).
TEST_F(Speech, GetResultAndNextMatchWalkTheSelection) {
  std::vector<Step> steps = recognition();
  const std::vector<Step> second = recognition();
  steps.insert(steps.end(), second.begin(), second.end());
  call(steps);
  assign();
  ASSERT_EQ(run(KQ_Reco_Begin, {{'C', "ctx"}, {'C', "SCORE"}}), 0);
  struct Row {
    kqfake::Answer answer;
    int16_t result;
    const char* id;
    std::optional<std::string> num;
  };
  const std::vector<Row> rows = {
      {kqsteps::results(10, 0, {}, "a.wav"), 3, "", std::nullopt},
      {kqsteps::results(7, 0, {}, "b.wav"), 4, "", std::nullopt},
      {kqsteps::results(9, 0, {}, "c.wav"), 6, "", std::nullopt},
      {kqsteps::results(11, 0, {}, "d.wav"), 7, "", std::nullopt},
      {kqsteps::results(1, 0, {}, "e.wav"), 8, "VSN3185", std::nullopt},
      {kqsteps::results(6, 1, kPhrases, "f.wav"), 1, "", "2"},
      {kqsteps::results(6, 0, kPhrases, "g.wav"), 0, "", "2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    vmsvdvar("p_Num", 'G');
    create_put_var("KQ_Error_Reason", "0", 4);
    kq_.answer(kq::kGetResults, r.answer);
    EXPECT_EQ(run(KQ_Get_Result, {{'C', " p "}, {'C', "250"}}), r.result);
    EXPECT_EQ(msgids::logged(), r.id);
    EXPECT_EQ(var("p_Num"), r.num);
    const std::string file = r.answer.data.empty() ? "" : var("p_File").value_or("?");
    EXPECT_EQ(file.size(), 5u) << file;
    EXPECT_EQ(var("KQ_Error_Reason"), r.result == 8 ? "4" : "0");
  }
  EXPECT_EQ(var("p_File"), "g.wav");
  EXPECT_EQ(kq::get_i32(kq_.received(kq::kGetResults).back().data(), 0), 250);
  EXPECT_EQ(run(KQ_Get_Result, {{'C', "p"}, {'C', "25o"}}), 9);
  EXPECT_EQ(run(KQ_Get_Result, {{'C', "P2345678901"}}), 9);
  EXPECT_EQ(msgids::logged(), "VSN3166 VSN3166");

  EXPECT_EQ(run(KQ_Next_Match, {{'C', "m"}}), 0);
  EXPECT_EQ(var("m_RES"), "one two");
  EXPECT_EQ(var("m_ANN"), "ann1");
  EXPECT_EQ(var("m_SCR"), "90");
  for (const char* unselected : {"m_TS", "m_TE", "m_SL", "m_VOC"})
    EXPECT_EQ(var(unselected), std::nullopt) << unselected;
  EXPECT_EQ(run(KQ_Next_Match, {{'C', "m"}}), 1);  // the last
  EXPECT_EQ(var("m_RES"), "three");
  EXPECT_EQ(var("m_SCR"), "80");
  EXPECT_EQ(run(KQ_Next_Match, {{'C', "m"}}), 2);
  EXPECT_EQ(run(KQ_Reco_End, {}), 0);
  EXPECT_EQ(run(KQ_Next_Match, {{'C', "m"}}), 10);  // no recognition (19)
  EXPECT_EQ(run(KQ_Get_Result, {{'C', "p"}}), 5);
  EXPECT_EQ(var("p_File"), "");
  EXPECT_EQ(msgids::logged(), "VSN3170");

  // Another selection: words, times, sounds-like and vocabulary.
  ASSERT_EQ(run(KQ_Reco_Begin, {{'C', "ctx"}, {'C', "WORDS time soundslike VOCAB"}}), 0);
  kq_.answer(kq::kGetResults, kqsteps::results(6, 0, kPhrases, "h.wav"));
  ASSERT_EQ(run(KQ_Get_Result, {{'C', "q"}}), 0);
  EXPECT_EQ(run(KQ_Next_Match, {{'C', "q"}}), 0);
  EXPECT_EQ(var("q_RES"), "one two");
  EXPECT_EQ(var("q_TS"), "0");
  EXPECT_EQ(var("q_TE"), "5");
  EXPECT_TRUE(var("q_SL").has_value());
  EXPECT_EQ(var("q_VOC"), "voc1");
  EXPECT_EQ(var("q_ANN"), std::nullopt);
  EXPECT_EQ(var("q_SCR"), std::nullopt);
  EXPECT_EQ(run(KQ_Reco_End, {}), 0);
}

// KQ_Recognize: its arguments refused before any request; the stream's
// end, a time-out and a hang-up; the six variables of a recognition.
TEST_F(Speech, RecognizeArgumentsAndResults) {
  std::vector<Step> steps;
  for (std::uint32_t bits : {4u, 8u, 2u}) {
    steps.push_back(kqsteps::out_init(4, kqsteps::ticket(38)));
    steps.push_back(kqsteps::out_start());
    steps.push_back(kqsteps::wait_event(5000, bits));
    steps.push_back(kqsteps::out_end());
  }
  call(steps);
  assign();
  struct Row {
    std::vector<Arg> args;
    int16_t result;
    const char* id;
  };
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "c" + std::to_string(i) + " ";
  const std::vector<Row> refused = {
      {{{'C', "ctx"}, {'C', "R"}, {'C', ""}, {'C', "0"}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', "R"}, {'C', ""}, {'C', "301"}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', "R"}, {'C', ""}, {'C', "5a"}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', "R"}, {'C', ""}, {'C', "-5"}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', "R"}, {'C', ""}, {'C', ""}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', ""}, {'C', ""}, {'C', "5"}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', "R2345678901"}, {'C', ""}, {'C', "5"}}, 9, "VSN3166"},
      {{{'C', eleven}, {'C', "R"}, {'C', ""}, {'C', "5"}}, 9, "VSN3166"},
      {{{'C', "ctx"}, {'C', "R"}, {'C', "loud"}, {'C', "5"}}, 9, "VSN3176"},
      {{{'C', "ctx"}, {'C', "R"}, {'C', "ct"}, {'C', "5"}}, 9, "VSN3178"},  // the API refuses
      {{{'C', "ctx"}, {'C', "R"}, {'C', ""}}, 9, "VSN3165"},
  };
  for (const Row& r : refused) {
    SCOPED_TRACE(r.args.back().second);
    EXPECT_EQ(run(KQ_Recognize, r.args), r.result);
    EXPECT_EQ(msgids::logged(), r.id);
  }
  EXPECT_EQ(sent(kq::kBeginReco), 0u);

  kq_.answer(kq::kGetResults, kqsteps::results(6, 0, kPhrases, "r.wav"));
  EXPECT_EQ(run(KQ_Recognize, {{'C', "ctx"}, {'C', "R"}, {'C', ""}, {'C', " +5 "}}), 0);
  const std::pair<const char*, const char*> filled[] = {{"R_RES1", "one two"}, {"R_ANN1", "ann1"},
                                                        {"R_RES2", "three"},   {"R_ANN2", "ann2"},
                                                        {"R_RES3", ""},        {"R_ANN3", ""}};
  for (const auto& [name, value] : filled) EXPECT_EQ(var(name), value) << name;
  EXPECT_EQ(run(KQ_Recognize, {{'C', "ctx"}, {'C', "T"}, {'C', ""}, {'C', "5"}}), 2);  // time-out
  EXPECT_EQ(run(KQ_Recognize, {{'C', "ctx"}, {'C', "H"}, {'C', ""}, {'C', "5"}}), 6);  // hang-up
  EXPECT_EQ(var("T_RES1"), std::nullopt);
  EXPECT_EQ(var("H_RES1"), std::nullopt);
  EXPECT_EQ(msgids::logged(), "");
  EXPECT_EQ(sent(kq::kBeginReco), 3u);
}

// Speech into the call: the play's ends, keys that do not interrupt, the
// file's own difference; the configuration and its refusal.
TEST_F(Speech, SpeakAndFileMapThePlay) {
  const fakets::Bytes t = kqsteps::ticket(42);
  std::vector<Step> steps;
  for (auto [dtmf, bits] : {std::pair{1, 0}, {0, 1}, {1, 2}, {1, 4}}) {
    for (Step s : {kqsteps::in_init(t), kqsteps::in_start(),
                   kqsteps::play_in(dtmf, static_cast<std::uint8_t>(bits)), kqsteps::in_end()})
      steps.push_back(s);
  }
  steps.push_back(kqsteps::in_init(t));  // the refused file
  steps.push_back(kqsteps::in_end());
  call(steps);
  ASSERT_EQ(run(KQ_TTS_Assign, {{'C', "VOICE1"}}), 0);
  struct Row {
    std::vector<Arg> args;
    int16_t result;
  };
  const std::vector<Row> rows = {
      {{{'C', "hello"}}, 0},
      {{{'C', "hello"}, {'C', "yes"}, {'C', "voice=b"}}, 1},  // a tone
      {{{'C', "hello"}, {'C', "N"}}, 14},                     // hang-up
      {{{'C', "hello"}}, 2},                                  // stopped by the stream
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    EXPECT_EQ(run(KQ_TTS_Speak, r.args), r.result);
  }
  const auto& l = kq::kSynthTextReq;
  const kqfake::Bytes b = kq_.received(kq::kSynthText).at(1);
  kq::RecordReader rec(b.data(), l.size);
  EXPECT_EQ(rec.text(l["text"]), "hello");
  EXPECT_EQ(rec.text(l["attributes"]), "voice=b");
  kq_.answer(kq::kSynthFile, kqfake::result(12));
  EXPECT_EQ(run(KQ_TTS_File, {{'C', "greeting.txt"}}), 3);
  EXPECT_EQ(run(KQ_TTS_Config, {{'C', "rate=5"}}), 0);
  kq_.answer(kq::kConfigureTts, kqfake::result(2));
  EXPECT_EQ(run(KQ_TTS_Config, {{'C', "rate=5"}}), 9);
  EXPECT_EQ(msgids::logged(), "VSN3178");
}

// Understanding commands: the prefix of 1 to 8 characters, the next
// action and parameters, every failure 10.
TEST_F(Speech, NluCommandPrefixAndAnswers) {
  kq_.answer(kq::kConnectNlu, kqfake::connected(0, 3));
  ASSERT_EQ(run(KQ_NLU_Assign, {{'C', "NLU1"}}), 0);
  EXPECT_EQ(run(KQ_NLU_Assign, {{'C', "NLU1"}}), 1);
  const std::vector<Arg> done = {{'C', "greet"}, {'C', "01A0001x"}};
  for (const char* prefix : {"", "P23456789"}) {
    std::vector<Arg> args = done;
    args.push_back({'C', prefix});
    EXPECT_EQ(run(KQ_NLU_Command, args), 9);
  }
  EXPECT_EQ(msgids::logged(), "VSN3166 VSN3166");
  const auto& l = kq::kNluAnswer;
  kqfake::Answer a;
  a.data = kqsteps::record(l, [&](kq::RecordWriter& w) {
    w.i32(l["result"], 0);
    w.text(l["action"], std::string_view("ask_city"));
    w.text(l["text"], std::string_view("04CITY0000"));
  });
  kq_.answer(kq::kNluCommand, a);
  std::vector<Arg> args = done;
  args.push_back({'C', "P2345678"});
  EXPECT_EQ(run(KQ_NLU_Command, args), 0);
  EXPECT_EQ(var("P2345678_action"), "ask_city");
  EXPECT_EQ(var("P2345678_cmd"), "04CITY0000");
  kq_.answer(kq::kNluCommand, kqfake::result(17, l.size));  // the API's 6
  EXPECT_EQ(run(KQ_NLU_Command, args), 10);
  EXPECT_EQ(msgids::logged(), "VSN3170");
  EXPECT_EQ(run(KQ_NLU_Free, {}), 0);
  EXPECT_EQ(kq_.codes().back(), -2);
}

}  // namespace speech_test
}  // namespace
