// A voice application end to end through real processes on the sample
// installation: the node with "SESMON" starts voxrunr on line 1, and a
// simulated caller rings it. The state table answers, plays a prompt of a
// voice logic module (two voice segments and the number 42 through the
// language processor stand-in), collects the caller's keys, stores and
// reads them in a user database, records the caller into a new segment,
// plays it back and hangs up. What the caller heard and what was recorded
// are compared with the segments' audio. And calls the application places
// through the trunk board to the far ends of its dial plan.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "samplenode.h"
#include "stfix.h"
#include "vlmfix.h"
#include "voicesegs.h"
#include "voxapp.h"
#include "voxlib.h"
#include "wave.h"
#include "waves.h"

namespace {
namespace voxcall_test {

using linee2e::Audio;
using stfix::Step;
using waves::find;
using waves::said;
using waves::write_alaw;

constexpr long kArmWait = 60000;  // ms
constexpr char kSegments[] = "SYSTM_US.SEG";

// The demonstration's state table.
std::vector<Step> table() {
  return {
      {1, "/08", {}, {{0, 2}}},
      {2, "/10", {{'C', "WELCOME"}, {'C', "Y"}}, {}},
      {3, "/11", {}, {}},
      {4,
       "/12",
       {{'C', stfix::kNode},
        {'C', "CALLERS.DAT"},
        {'V', "last_dtmf_data"},
        {'V', "last_dtmf_data"}},
       {}},
      {5,
       "/13",
       {{'C', stfix::kNode}, {'C', "CALLERS.DAT"}, {'V', "last_dtmf_data"}, {'C', "readback"}},
       {}},
      {6, "/14", {{'C', "VSNODE"}, {'C', kSegments}, {'C', "MESSAGE"}, {'C', "2"}}, {}},
      {7, "/15", {{'C', "VSNODE"}, {'C', kSegments}, {'C', "MESSAGE"}}, {}},
      {8, "/16", {}, {}},
      {9,
       "/01",
       {{'C', "0"}, {'V', "last_dtmf_data"}, {'V', "dtmf_term_char"}, {'V', "tone_type"}},
       {}},
      {10,
       "/01",
       {{'C', "0"}, {'V', "readback"}, {'V', "cs_termtype"}, {'V', "cs_duration"}},
       {{0, 1}}},
  };
}

// The REXX twin of the state table.
constexpr char kTwin[] = R"(do forever
  if RXrun(Wait_for_Call) <> 0 then iterate
  call RXrun Play_Module, 'WELCOME', 'Y'
  call RXrun Get_Tone_String
  call RXrun Add_Record, 'STATESRV', 'CALLERS.DAT', last_dtmf_data, last_dtmf_data
  call RXrun Get_Record, 'STATESRV', 'CALLERS.DAT', last_dtmf_data, 'readback'
  call RXrun Record_Voice, 'VSNODE', 'SYSTM_US.SEG', 'MESSAGE', 2
  call RXrun Play_Voice, 'VSNODE', 'SYSTM_US.SEG', 'MESSAGE'
  call RXrun Hang_up_Phone
  call RXrun Action1, 0, last_dtmf_data, dtmf_term_char, tone_type
  call RXrun Action1, 0, readback, cs_termtype, cs_duration
end
)";

// The system actions of the tests: VERBS actions in their places among
// test actions ("/01" logs its arguments).
void actions(stfix::Store& store) {
  voxapp::actions(store, 20,
                  {{"/08", "Wait_for_Call"},
                   {"/10", "Play_Module"},
                   {"/11", "Get_Tone_String"},
                   {"/12", "Add_Record"},
                   {"/13", "Get_Record"},
                   {"/14", "Record_Voice"},
                   {"/15", "Play_Voice"},
                   {"/16", "Hang_up_Phone"},
                   {"/17", "Place_a_Call"}});
}

// The startup file of an application on `line`.
void startup(const std::string& file, const std::string& appl, const std::string& line) {
  stfix::startup(file, {{"initial_appl", appl},
                        {"state_server", stfix::kNode},
                        {"voice_line", line},
                        {"voice_server", "VSNODE"},
                        {"sys_segmt_srvr", "VSNODE"},
                        {"sys_logic_srvr", stfix::kNode},
                        {"cs_record", "Y"}});
}

// SESMON with session S1 on line 1 run by `executor`; the tables (and the
// REXX twin), the module, the user database and the segments.
void install(const std::string& executor) {
  voxapp::enable({"SESMON"});
  voxapp::sesmon(executor);
  for (const char* f : {"TESTACT.LOG", "heard.wav", "CALLERS.DAT", "VOICEDB/SYSTM_US.SEG"})
    std::filesystem::remove(f);
  // The executor waiting for the next call sees the node's stop within 2 s.
  samplenode::call_wait_cycle(2);
  stfix::Store store;
  actions(store);
  store.table("APP", table());
  vstest::write_file("app.trx", kTwin);
  CreateDA(store.session(), "CALLERS.DAT", 4, 64, 0);
  vlmfix::write(
      store.session(), "SYSTM_US.VLM", "WELCOME", 1, 5,
      vlmfix::record(vlmfix::voice("GREETING") + vlmfix::voice("GOODBYE") + vlmfix::number("42")));
  startup("S1.SU", "app", "1");
  voxapp::import(kSegments, {"GREETING", "GOODBYE", "DIGIT4", "DIGIT2"});
}

// The call: its assertions, for the executor given.
void call(const std::string& executor) {
  samplenode::Node node([&] { install(executor); },
                        {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1",
                         "VOXRUNR_OPEN_PAUSE_MS=1", "RXRUN_OPEN_PAUSE_MS=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
  // The caller presses its keys as soon as the call is answered, before
  // the first prompt, then speaks twenty seconds of audio of its own.
  const Audio talk = linee2e::pattern(8000 * 20, 3);
  Audio spoken(8000 * 2, 0xD5);
  spoken.insert(spoken.end(), talk.begin(), talk.end());
  write_alaw("talk.wav", spoken);
  vstest::Child caller(
      {vstest::bin("simcaller"), "--ring", "5550101", "100", "--at-answer", "--say", "talk.wav",
       "--digits", "1234#", "--after", "200", "--record", "heard.wav", "--seconds", "60", "1"},
      vstest::Options().merge_stderr());
  // The last step logs the closed call (the executor's trace of a failed
  // run shows "[-] [A]").
  const std::regex closed(R"(Test_Script 4 \[0\] \[1234\] \[A\] \[\d+\])");
  ASSERT_TRUE(voxapp::eventually([&] {
    const std::string log = vstest::read_file("TESTACT.LOG");
    return std::regex_search(log, closed) || log.find("] [A] [") != std::string::npos;
  })) << vstest::read_file("TESTACT.LOG")
      << node.output();
  EXPECT_EQ(caller.wait().code, 0) << caller.output();
  acusim_disconnect();

  const std::string log = vstest::read_file("TESTACT.LOG");
  EXPECT_NE(log.find("Test_Script 4 [0] [1234] [#] [T]"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, closed)) << log;

  // The caller heard the prompt's segments in order, then its own message.
  voxsim::WaveInfo info;
  const std::string file = vstest::read_file("heard.wav");
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  ASSERT_EQ(voxsim::parse_wave(b, file.size(), &info), voxsim::WaveError::ok);
  const Audio heard(b + info.data_offset, b + info.data_offset + info.data_size);
  std::size_t at = 0;
  for (const char* key : {"GREETING", "GOODBYE", "DIGIT4", "DIGIT2"}) {
    at = find(heard, said(key), at);
    ASSERT_NE(at, std::string::npos) << key;
  }
  const Audio message = voicesegs::stored(kSegments, "MESSAGE");
  ASSERT_GT(message.size(), 8000u);
  // The recording holds the caller's audio; the caller heard it back.
  const Audio middle(message.end() - 6000, message.end() - 2000);
  EXPECT_NE(find(talk, middle), std::string::npos);
  EXPECT_NE(find(heard, middle, at), std::string::npos);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

// One after the other: a node and a caller at a time.
TEST(VoiceCall, TheStateTableAndItsRexxTwinTalkToACaller) {
  {
    SCOPED_TRACE("voxrunr");
    call("voxrunr");
  }
  SCOPED_TRACE("rx-run");
  call("rx-run");
}

// ---- Calls placed -------------------------------------------------------------

constexpr char kPerson[] = "5550199";  // answers
constexpr char kBusy[] = "5550198";
constexpr int16_t kFail = 20;

// Answers the ring that starts it and hangs up, places a call a person
// answers and hangs up, places one to a busy number; each result's edge
// leads to a step that logs the variables, any other to kFail.
std::vector<Step> placing_table() {
  auto only = [](int result, int16_t next) {
    std::vector<std::pair<int, int16_t>> edges;
    for (int r : {0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15})
      edges.emplace_back(r, r == result ? next : kFail);
    return edges;
  };
  return {
      {1, "/08", {}, only(0, 2)},
      {2, "/16", {}, only(0, 3)},
      {3, "/17", {{'C', kPerson}}, only(0, 4)},
      {4,
       "/01",
       {{'C', "0"}, {'V', "cs_calltype"}, {'V', "cs_number"}, {'V', "ext_num_of_lines"}},
       {}},
      {5, "/16", {}, only(0, 6)},
      {6,
       "/01",
       {{'C', "0"}, {'V', "cs_termtype"}, {'V', "cs_duration"}, {'V', "ext_num_of_lines"}},
       {}},
      {7, "/17", {{'C', kBusy}}, only(1, 8)},
      {8, "/01", {{'C', "1"}, {'C', "busy"}, {'V', "ext_num_of_lines"}}, {}},
      {9, "/16", {}, only(0, 10)},
      {10, "/01", {{'C', "0"}, {'C', "done"}}, {{0, 1}}},
      {kFail, "/01", {{'C', "0"}, {'C', "FAILED"}, {'V', "cs_termtype"}}, {{0, 1}}},
  };
}

// Its REXX twin: each result is the log's first argument.
constexpr char kPlacingTwin[] = R"(do until RXrun(Wait_for_Call) = 0
end
call RXrun Hang_up_Phone
rc = RXrun(Place_a_Call, '5550199')
call RXrun Action1, rc, cs_calltype, cs_number, ext_num_of_lines
rc = RXrun(Hang_up_Phone)
call RXrun Action1, rc, cs_termtype, cs_duration, ext_num_of_lines
rc = RXrun(Place_a_Call, '5550198')
call RXrun Action1, rc, 'busy', ext_num_of_lines
rc = RXrun(Hang_up_Phone)
call RXrun Action1, rc, 'done'
do forever
  call RXrun Wait_for_Call
end
)";

// The table on line 1 under voxrunr, its twin on line 2 under rx-run.
void install_placing() {
  voxapp::enable({"SESMON"});
  vstest::write_file("SESMON.CFG", "TYPE=EXECUTOR_PROGRAM PATH=\"" + vstest::bin("voxrunr") +
                                       "\";\nTYPE=EXECUTOR_START NAME=S1 STARTUP_FILE=S1.SU;\n"
                                       "TYPE=EXECUTOR_START NAME=S2 STARTUP_FILE=S2.SU PROGRAM=\"" +
                                       vstest::bin("rx-run") + "\";\n");
  std::filesystem::remove("TESTACT.LOG");
  // The executors waiting for the next call see the node's stop within 2 s.
  samplenode::call_wait_cycle(2);
  stfix::Store store;
  actions(store);
  store.table("DIALS", placing_table());
  vstest::write_file("dialr.trx", kPlacingTwin);
  startup("S1.SU", "dials", "1");
  startup("S2.SU", "dialr", "2");
}

ACUSIM_PLAN plan(std::initializer_list<ACUSIM_STEP> steps, VSIM_CPA cpa = {}) {
  ACUSIM_PLAN p{};
  for (const ACUSIM_STEP& s : steps) p.steps[p.nsteps++] = s;
  p.cpa = cpa;
  return p;
}

// The log lines of the application named `appl` (in any case).
std::vector<std::string> logged(const std::string& appl) {
  std::vector<std::string> lines;
  std::istringstream in(vstest::read_file("TESTACT.LOG"));
  for (std::string l; std::getline(in, l);)
    if (strncasecmp(l.c_str(), (appl + " ").c_str(), appl.size() + 1) == 0)
      lines.push_back(l.substr(l.find("Test_Script")));
  return lines;
}

TEST(VoiceCall, CallsTheApplicationPlacesConnectOrFindTheFarEndBusy) {
  samplenode::Node node(install_placing,
                        {"VS_ACUSIM_SERVE=1", "VOXRUNR_OPEN_PAUSE_MS=1", "RXRUN_OPEN_PAUSE_MS=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  const ACUSIM_PLAN person =
      plan({{ACUL_CS_OUTGOING_RINGING, 0, 100}, {ACUL_CS_CALL_CONNECTED, 0, 400}},
           {CR_CNCT, CON_CAD, 100, 0, 0, 0, 500});
  const ACUSIM_PLAN busy = plan({{ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 0}});
  ASSERT_EQ(acusim_plan(kPerson, &person), 0);
  ASSERT_EQ(acusim_plan(kBusy, &busy), 0);
  // A ring on each line starts its application.
  for (int ts : {1, 2}) {
    ASSERT_EQ(acusim_wait_armed(0, ts, kArmWait), 0) << ts;
    ACUSIM_NUMBERS numbers{};
    std::strcpy(numbers.calling, "4000");
    ASSERT_EQ(acusim_ring(0, ts, &numbers, 0), 0) << ts;
  }
  // Each executor logs four lines, a failed step FAILED, a failed action
  // the session's log.
  const auto ended = [] {
    const std::string log = vstest::read_file("TESTACT.LOG");
    const std::string sessions = vstest::read_file("S1.LOG") + vstest::read_file("S2.LOG");
    return log.find("FAILED") != std::string::npos ||
           sessions.find("ended with an error") != std::string::npos ||
           (logged("DIALS").size() >= 4 && logged("DIALR").size() >= 4);
  };
  ASSERT_TRUE(voxapp::eventually(ended)) << vstest::read_file("TESTACT.LOG") << node.output();
  acusim_disconnect();

  // What each executor logged: the call a person answered (outgoing, its
  // number, one line), its hang-up (the statistics closed by the
  // application, the duration filled), the busy outcome and the hang-up.
  const std::regex expected(
      "Test_Script 4 \\[0\\] \\[O\\] \\[5550199\\] \\[1\\]\n"
      "Test_Script 4 \\[0\\] \\[A\\] \\[\\d+\\] \\[0\\]\n"
      "Test_Script 3 \\[1\\] \\[busy\\] \\[0\\]\n"
      "Test_Script 2 \\[0\\] \\[done\\]\n");
  for (const char* appl : {"DIALS", "DIALR"}) {
    std::string all;
    for (const std::string& l : logged(appl)) all += l + "\n";
    EXPECT_TRUE(std::regex_match(all, expected))
        << appl << ":\n"
        << all << vstest::read_file("S1.LOG") << vstest::read_file("S2.LOG");
  }
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace voxcall_test
}  // namespace
