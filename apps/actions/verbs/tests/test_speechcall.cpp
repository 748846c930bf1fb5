// The speech engine actions in one call through real processes on the
// sample installation: SESMON starts voxrunr on line 1; the node's speech
// server "KQSERVER" runs the support process recohost on the engine
// stand-in. The application opens the session with recognition, loads a
// context profile, recognises at once what the caller says (a marked
// utterance), speaks a text the caller hears as the stand-in's audio,
// has a file outside the support process's directory refused, frees text-
// to-speech while recognition still works, frees the session, and finds an
// understanding connection refused with no session left open. In a call of
// its own the application begins a recognition while the caller speaks,
// gets its result and walks the matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "codec.h"
#include "kqslot.h"
#include "recoengine.h"
#include "samplenode.h"
#include "speechinstall.h"
#include "stfix.h"
#include "sysk_guard.h"
#include "voxapp.h"
#include "waves.h"

namespace {
namespace speechcall_test {

using stfix::Step;

constexpr long kArmWait = 60000;  // ms
constexpr int16_t kFail = 40;
constexpr char kSpoken[] = "hello caller";
// What the caller says, after half a second of silence, once the support
// process streams the line's audio to the engine (a recognition listens).
constexpr char kMarker[] = "<<yes please:87;no thanks:42>>";
constexpr char kListening[] = "kqtAudioWrite ch=1";
constexpr unsigned char kAlawSilence = 0xD5;

// The speech actions by key.
const std::vector<std::pair<std::string, std::string>> kActions = {
    {"/08", "Wait_for_Call"}, {"/16", "Hang_up_Phone"}, {"/31", "KQ_Assign"},
    {"/32", "KQ_Define"},     {"/33", "KQ_Free"},       {"/34", "KQ_Load"},
    {"/39", "KQ_TTS_Assign"}, {"/40", "KQ_TTS_Free"},   {"/41", "KQ_TTS_Speak"},
    {"/42", "KQ_TTS_File"},   {"/43", "KQ_NLU_Assign"}, {"/44", "Pause"},
    {"/45", "KQ_Recognize"},  {"/46", "KQ_Reco_Begin"}, {"/47", "KQ_Get_Result"},
    {"/48", "KQ_Next_Match"}, {"/49", "KQ_Reco_End"},   {"/50", "Wait_for_Event"},
    {"/51", "Concatenate"},
};

// A step whose results in `ok` go to `next` and every other to kFail.
Step step(int16_t n, const char* key, std::vector<stfix::Parm> parms, std::vector<int> ok,
          int16_t next) {
  Step s{n, key, std::move(parms), {}};
  for (int r = 0; r < ACT_EDGES; ++r) {
    const bool good = std::find(ok.begin(), ok.end(), r) != ok.end();
    s.edges.emplace_back(r, good ? next : kFail);
  }
  return s;
}

// The call answered, the session opened with recognition and the profile
// loaded (steps 1 to 3), then `rest`, whose step `next` follows.
std::vector<Step> opened(int16_t next, std::vector<Step> rest) {
  std::vector<Step> t = {
      {1, "/08", {}, {{0, 2}}},
      step(2, "/31", {{'C', "eng1"}, {'C', "no"}, {'C', ""}, {'C', "call,wait"}}, {0}, 3),
      step(3, "/34", {{'C', "greet"}}, {0}, next),
  };
  t.insert(t.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return t;
}

std::vector<Step> table() {
  return opened(
      14,
      {
          step(4, "/39", {{'C', "eng1"}}, {0}, 5),
          step(5, "/41", {{'C', kSpoken}}, {0}, 6),
          step(6, "/42", {{'C', "../secret.txt"}}, {3}, 7),  // refused by the support process
          step(7, "/40", {}, {0}, 8),
          step(8, "/32", {{'C', "menu"}, {'C', "lst"}, {'C', "good bye|BYE"}}, {0}, 9),
          step(9, "/33", {}, {0}, 10),
          step(10, "/43", {{'C', "nlu1"}}, {10}, 11),                      // refused: 199
          step(11, "/32", {{'C', "c"}, {'C', "t"}, {'C', "d"}}, {8}, 12),  // no session
          {12, "/16", {}, {}},
          {13, "/01", {{'C', "0"}, {'V', "KQ_Error_Reason"}, {'C', "DONE"}}, {{0, 1}}},
          // Recognised at once.
          step(14, "/45", {{'C', "greet"}, {'C', "R"}, {'C', ""}, {'C', "30"}}, {0}, 15),
          {15, "/01", {{'C', "0"}, {'V', "R_RES1"}, {'V', "R_ANN1"}, {'V', "R_RES2"}}, {{0, 16}}},
          {16, "/01", {{'C', "0"}, {'V', "R_ANN2"}, {'V', "R_RES3"}, {'V', "R_ANN3"}}, {{0, 4}}},
          {kFail, "/01", {{'C', "0"}, {'C', "FAILED"}, {'V', "KQ_Error_Reason"}}, {{0, 12}}},
      });
}

// A recognition begun while the caller speaks, recorded: its parameters,
// which take the place of the profile's and so name the initial silence
// again, are built in P (a constant holds 16 characters). The caller's
// audio flows while the application waits for an event, which
// the recognition's end ends (2); its result names the recording; its
// matches with the words and scores asked for, no annotation.
std::vector<Step> begin_table() {
  return opened(
      16,
      {
          step(4, "/46", {{'C', "greet"}, {'C', "WORDS,SCORE"}, {'C', ""}, {'V', "P"}}, {0}, 15),
          step(5, "/47", {{'C', "G"}, {'C', "30000"}}, {0}, 6),
          {6, "/01", {{'C', "0"}, {'V', "G_Num"}, {'V', "G_File"}}, {{0, 7}}},
          step(7, "/48", {{'C', "G"}}, {0}, 8),
          {8, "/01", {{'C', "0"}, {'V', "G_RES"}, {'V', "G_SCR"}, {'V', "G_ANN"}}, {{0, 9}}},
          step(9, "/48", {{'C', "G"}}, {1}, 10),  // the last match
          {10, "/01", {{'C', "0"}, {'V', "G_RES"}, {'V', "G_SCR"}}, {{0, 11}}},
          step(11, "/49", {}, {0}, 12),
          step(12, "/33", {}, {0}, 13),
          {13, "/16", {}, {}},
          {14, "/01", {{'C', "0"}, {'V', "KQ_Error_Reason"}, {'C', "DONE"}}, {{0, 1}}},
          step(15, "/50", {{'C', "RECO"}, {'C', "30000"}}, {2}, 5),
          step(16, "/51", {{'V', "P"}, {'C', "RECORD+"}, {'C', "INITIALSILENCE="}}, {0}, 17),
          step(17, "/51", {{'V', "P"}, {'V', "P"}, {'C', "300"}}, {0}, 4),
          {kFail, "/01", {{'C', "0"}, {'C', "FAILED"}, {'V', "KQ_Error_Reason"}}, {{0, 13}}},
      });
}

// The speech server and its engine's files; SESMON runs `executor` on
// session S1 with the speech actions and `application` (the table `steps`).
void install(const std::string& executor, const std::string& application,
             const std::vector<Step>& steps) {
  voxapp::enable({"SESMON"});
  samplenode::speech_install(1, "recohost")();
  vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
  vstest::write_file("kqt/greet.lst", "yes please|YES\nno thanks|NO\n");
  vstest::write_file("greet.kqc", "TYPE=CONTEXT NAME=greet FILE=greet.lst INITIALSILENCE=300;\n");
  vstest::write_file("secret.txt", "the secret\n");
  voxapp::sesmon(executor);
  // What a case before in the same process left: the caller speaks once
  // the support process's log shows it listening, and recordings are
  // numbered on from the last.
  for (const char* f : {"TESTACT.LOG", "S1.LOG", "heard.wav", "kqt/kqtcalls.log", "SRVOICE"})
    std::filesystem::remove_all(f);
  // The executor waiting for the next call sees the node's stop within 2 s.
  samplenode::call_wait_cycle(2);
  waves::Audio say(8000 / 2, kAlawSilence);
  say.insert(say.end(), kMarker, kMarker + std::strlen(kMarker));
  say.insert(say.end(), 3 * 8000, kAlawSilence);
  waves::write_alaw("say.wav", say);
  stfix::Store store;
  voxapp::actions(store, 51, kActions);
  store.table("APP", steps);
  stfix::startup("S1.SU", {{"initial_appl", application},
                           {"state_server", stfix::kNode},
                           {"voice_line", "1"},
                           {"voice_server", "VSNODE"}});
}

// The same calls from a REXX program; each says its result.
constexpr char kProgram[] =
    "say 'reco' RXrun(KQ_Recognize, 'greet', 'R', '', '30')\n"
    "say 'heard' R_RES1'|'R_ANN1'|'R_RES2'|'R_ANN2'|'R_RES3'|'R_ANN3'.'\n"
    "say 'tts' RXrun(KQ_TTS_Assign, 'eng1')\n"
    "say 'speak' RXrun(KQ_TTS_Speak, 'hello caller')\n"
    "say 'file' RXrun(KQ_TTS_File, '../secret.txt')\n"
    "say 'ttsfree' RXrun(KQ_TTS_Free)\n"
    "say 'define' RXrun(KQ_Define, 'menu', 'lst', 'good bye|BYE')\n"
    "say 'free' RXrun(KQ_Free)\n"
    "say 'nlu' RXrun(KQ_NLU_Assign, 'nlu1')\n"
    "say 'nosession' RXrun(KQ_Define, 'c', 't', 'd')\n";

// The begun recognition from a REXX program.
constexpr char kBeginProgram[] =
    "say 'begin' RXrun(KQ_Reco_Begin, 'greet', 'WORDS,SCORE', '', '"
    "RECORD+INITIALSILENCE=300')\n"
    "say 'event' RXrun(Wait_for_Event, 'RECO', '30000')\n"
    "say 'result' RXrun(KQ_Get_Result, 'G', '30000') G_NUM'|'G_FILE'.'\n"
    "say 'first' RXrun(KQ_Next_Match, 'G') G_RES'|'G_SCR'.'\n"
    "say 'second' RXrun(KQ_Next_Match, 'G') G_RES'|'G_SCR'.'\n"
    "say 'end' RXrun(KQ_Reco_End)\n"
    "say 'free' RXrun(KQ_Free)\n";

// A REXX program: the call answered, the session opened and the profile
// loaded, then `body`, then the hang-up.
std::string rexx(const char* body) {
  return std::string(
             "say 'call' RXrun(Wait_for_Call)\n"
             "say 'assign' RXrun(KQ_Assign, 'eng1', 'no', '', 'call,wait')\n"
             "say 'load' RXrun(KQ_Load, 'greet')\n") +
         body +
         "say 'hangup' RXrun(Hang_up_Phone)\n"
         "do forever; call RXrun Pause, 1; end\n";
}

// The stand-in's speech of the text as the caller hears it: its mu-law
// stream put on the bus in the bus's law.
waves::Audio tts_audio(const std::string& text, int bus_law) {
  waves::Audio a;
  for (char c : text)
    for (int k = 0; k < KQT_TTS_UNIT_BYTES; ++k)
      a.push_back(voxsim::law_encode(
          bus_law, voxsim::law_decode(voxsim::kLawMu, kqtTtsByte(static_cast<uint16_t>(c), k))));
  return a;
}

// The speech client's traces and the session's message log.
std::string traces() {
  std::string all = vstest::read_file("S1.LOG");
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("KQAP", 0) == 0) all += vstest::read_file(e.path());
  return all;
}

// The node with the speech server, the executor's session and the caller.
class SpeechCall : public ::testing::Test {
 protected:
  // Starts the node with `executor` running `application` (the table
  // `steps` or the REXX `program`) and rings line 1; the caller speaks
  // and, with `record`, records what it hears.
  void call(const std::string& executor, const std::string& application,
            const std::string& program = "", const std::vector<Step>& steps = table(),
            bool record = true) {
    const std::vector<std::string> env = {"VS_ACUSIM_SERVE=1",
                                          "VS_VOXSIM_SERVE=1",
                                          "VS_MEDIA_PACED=1",
                                          "VOXRUNR_OPEN_PAUSE_MS=1",
                                          "KQT_HOME=" + vstest::work_dir() + "/kqt",
                                          "KQAPI_TRACE=yes"};
    node_ = std::make_unique<samplenode::Node>(
        [=] {
          install(executor, application, steps);
          if (!program.empty()) vstest::write_file(application + ".trx", program);
        },
        env, samplenode::Config::sample);
    ASSERT_TRUE(node_->started()) << node_->output();
    ASSERT_EQ(acusim_connect(), 0);
    ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
    std::vector<std::string> caller = {vstest::bin("simcaller"),
                                       "--ring",
                                       "5550101",
                                       "100",
                                       "--say-when",
                                       vstest::work_dir() + "/kqt/kqtcalls.log",
                                       kListening,
                                       "--say",
                                       "say.wav",
                                       "--seconds",
                                       "90"};
    if (record) caller.insert(caller.end(), {"--record", "heard.wav"});
    caller.push_back("1");
    caller_ = std::make_unique<vstest::Child>(caller, vstest::Options().merge_stderr());
  }
  // Waits for the text in the file (or for "FAILED").
  void until(const char* file, const char* text) {
    ASSERT_TRUE(voxapp::eventually([&] {
      const std::string log = vstest::read_file(file);
      return log.find(text) != std::string::npos || log.find("FAILED") != std::string::npos;
    })) << vstest::read_file(file)
        << node_->output() << caller_->output();
    EXPECT_EQ(caller_->wait().code, 0) << caller_->output();
    acusim_disconnect();
  }
  // The support process opened and closed its recognition channel; its
  // session slot is free.
  void expect_session_closed() {
    const std::string calls = vstest::read_file("kqt/kqtcalls.log");
    EXPECT_NE(calls.find("uniKqtTsmAsrStart ch=1 engine=eng1"), std::string::npos) << calls;
    EXPECT_NE(calls.find("kqtTsmCloseChannel ch=1"), std::string::npos) << calls;
    vstest::ShmGuard mem;
    ASSERT_EQ(cs_shmem_attach_plain(mem.out(), kq::kSlotMemory), CS_RC_OK);
    EXPECT_EQ(kq::get_i32(mem.as<std::uint8_t>(), kq::slot::status), kq::kFree);
    EXPECT_EQ(kq::get_i32(mem.as<std::uint8_t>(), kq::slot::num_recoattached), 0);
  }
  // The recording of the begun recognition holds what the caller said (the
  // support process records in mu-law).
  void expect_recorded() {
    waves::Audio marker;
    for (const char* c = kMarker; *c != 0; ++c)
      marker.push_back(voxsim::law_encode(
          voxsim::kLawMu, voxsim::law_decode(voxsim::kLawA, static_cast<std::uint8_t>(*c))));
    const std::string pcm = vstest::read_file("SRVOICE/00000001.PCM");
    EXPECT_NE(waves::find(waves::Audio(pcm.begin(), pcm.end()), marker), std::string::npos);
  }
  // As expect_session_closed; the support process never gave the file to
  // the engine; the caller heard the speech alone.
  void expect_support_side() {
    ASSERT_NO_FATAL_FAILURE(expect_session_closed());
    const std::string calls = vstest::read_file("kqt/kqtcalls.log");
    EXPECT_NE(calls.find("uniKqtTsmTtsStart ch=2 text=hello caller"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("secret"), std::string::npos) << calls;

    const std::string file = vstest::read_file("heard.wav");
    ASSERT_GT(file.size(), 44u);
    const int law = file[20] == 6 ? voxsim::kLawA : voxsim::kLawMu;  // the format tag
    const waves::Audio heard = waves::samples("heard.wav");
    EXPECT_NE(waves::find(heard, tts_audio(kSpoken, law)), std::string::npos);
    EXPECT_EQ(waves::find(heard, tts_audio("the secret", law)), std::string::npos);
    EXPECT_EQ(node_->stop(), 16) << node_->output();
  }

  std::unique_ptr<samplenode::Node> node_;
  std::unique_ptr<vstest::Child> caller_;
};

TEST_F(SpeechCall, StateTableSpeaksLoadsAndFrees) {
  ASSERT_NO_FATAL_FAILURE(call("voxrunr", "app"));
  ASSERT_NO_FATAL_FAILURE(until("TESTACT.LOG", "DONE"));
  const std::string log = vstest::read_file("TESTACT.LOG");
  EXPECT_EQ(log.find("FAILED"), std::string::npos)
      << log << vstest::read_file("kqt/kqtcalls.log") << traces();
  for (const char* seen : {"APP 15 Test_Script 4 [0] [yes please] [YES] [no thanks]\n",
                           "APP 16 Test_Script 4 [0] [NO] [] []\n"})
    EXPECT_NE(log.find(seen), std::string::npos) << log;
  EXPECT_NE(log.find("[1] [DONE]"), std::string::npos) << log;  // KQ_Define found no session
  expect_support_side();
}

TEST_F(SpeechCall, RexxProgramGetsTheSameResults) {
  ASSERT_NO_FATAL_FAILURE(call("rx-run", "SPK", rexx(kProgram)));
  ASSERT_NO_FATAL_FAILURE(until("S1.LOG", "hangup"));
  const std::string log = vstest::read_file("S1.LOG");
  for (const char* said :
       {"assign 0", "load 0", "reco 0", "heard yes please|YES|no thanks|NO||.", "tts 0", "speak 0",
        "ttsfree 0", "define 0", "file 3", "free 0", "nlu 10", "nosession 8"})
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << traces();
  expect_support_side();
}

TEST_F(SpeechCall, StateTableBeginsARecognitionAndWalksItsMatches) {
  ASSERT_NO_FATAL_FAILURE(call("voxrunr", "app", "", begin_table(), false));
  ASSERT_NO_FATAL_FAILURE(until("TESTACT.LOG", "DONE"));
  const std::string log = vstest::read_file("TESTACT.LOG");
  EXPECT_EQ(log.find("FAILED"), std::string::npos)
      << log << vstest::read_file("kqt/kqtcalls.log") << traces();
  for (const char* seen : {"APP 6 Test_Script 3 [0] [2] [00000001.PCM]\n",
                           "APP 8 Test_Script 4 [0] [yes please] [87] [-]\n",
                           "APP 10 Test_Script 3 [0] [no thanks] [42]\n"})
    EXPECT_NE(log.find(seen), std::string::npos) << log;
  expect_recorded();
  expect_session_closed();
  EXPECT_EQ(node_->stop(), 16) << node_->output();
}

TEST_F(SpeechCall, RexxProgramBeginsTheSameRecognition) {
  ASSERT_NO_FATAL_FAILURE(call("rx-run", "SPK", rexx(kBeginProgram), table(), false));
  ASSERT_NO_FATAL_FAILURE(until("S1.LOG", "hangup"));
  const std::string log = vstest::read_file("S1.LOG");
  for (const char* said : {"assign 0", "load 0", "begin 0", "event 2", "result 0 2|00000001.PCM.",
                           "first 0 yes please|87.", "second 1 no thanks|42.", "end 0", "free 0"})
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << traces();
  expect_recorded();
  expect_session_closed();
  EXPECT_EQ(node_->stop(), 16) << node_->output();
}

}  // namespace speechcall_test
}  // namespace
