// Branching, a resource and a host screen in one call through real
// processes on the sample installation: SESMON starts voxrunr on line 1
// with a host access session to the node, whose HOSTLINK serves an
// EHLLAPI session of the simulated host. The simulated caller presses 3;
// Branch with the mapping "12=1:3=2" takes edge 2, whose segment the
// caller hears; the text telephone is attached and detached; a field of
// the host's screen is read and spoken back as digits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "hostsim.h"
#include "samplenode.h"
#include "stfix.h"
#include "vlmfix.h"
#include "voxapp.h"
#include "waves.h"

namespace {
namespace hostcall_test {

using stfix::Step;

constexpr long kArmWait = 60000;  // ms
constexpr char kSegments[] = "SYSTM_US.SEG";
constexpr int16_t kFail = 20;

std::vector<Step> table() {
  const std::vector<std::pair<int, int16_t>> only_0 = {{1, kFail}, {2, kFail},  {3, kFail},
                                                       {5, kFail}, {14, kFail}, {15, kFail}};
  auto play = [](int16_t n, const char* key, int16_t next) {
    return Step{n, "/15", {{'C', "VSNODE"}, {'C', kSegments}, {'C', key}}, {{0, next}, {1, next}}};
  };
  return {
      {1, "/08", {}, {{0, 2}}},
      play(2, "GREETING", 3),
      {3, "/11", {}, {}},
      {4,
       "/21",
       {{'V', "last_dtmf_tone"}, {'C', ""}, {'C', "12=1:3=2"}},
       {{1, 5}, {2, 6}, {12, kFail}, {13, kFail}}},
      play(5, "DIGIT9", kFail),
      play(6, "GOODBYE", 7),
      {7, "/22", {{'C', "tdd"}}, only_0},
      {8, "/23", {{'C', "TDD"}}, only_0},
      {9, "/24", {{'C', "G1"}, {'C', "handle"}}, only_0},
      {10, "/25", {{'C', "3"}, {'C', "9"}, {'C', "field"}, {'C', "3"}}, only_0},
      {11, "/10", {{'C', "SAYNUM"}}, {}},
      {12, "/16", {}, {}},
      {13, "/01", {{'C', "0"}, {'V', "last_dtmf_tone"}, {'V', "handle"}, {'V', "field"}}, {{0, 1}}},
      {kFail, "/01", {{'C', "0"}, {'C', "FAILED"}, {'V', "last_dtmf_tone"}}, {{0, 12}}},
  };
}

void install() {
  voxapp::enable({"SESMON", "HOSTLINK"});
  vstest::write_file("HOSTIO.CFG",
                     "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S1 SESSION=A GROUP=G1;\n");
  voxapp::sesmon("voxrunr");
  // The executor waiting for the next call sees the node's stop within 2 s.
  samplenode::call_wait_cycle(2);
  for (const char* f : {"TESTACT.LOG", "heard.wav", "VOICEDB/SYSTM_US.SEG"})
    std::filesystem::remove(f);
  stfix::Store store;
  voxapp::actions(store, 30,
                  {{"/08", "Wait_for_Call"},
                   {"/10", "Play_Module"},
                   {"/11", "Get_a_Tone"},
                   {"/15", "Play_Voice"},
                   {"/16", "Hang_up_Phone"},
                   {"/21", "Branch"},
                   {"/22", "Assign_Resource"},
                   {"/23", "Free_Resource"},
                   {"/24", "Connect_Screen"},
                   {"/25", "Get_Screen_Data"}});
  store.table("APP", table());
  vlmfix::write(store.session(), "SYSTM_US.VLM", "SAYNUM", 1, 5,
                vlmfix::record(vlmfix::number("field", 'V')));
  stfix::startup("S1.SU", {{"initial_appl", "app"},
                           {"state_server", stfix::kNode},
                           {"voice_line", "1"},
                           {"voice_server", "VSNODE"},
                           {"sys_segmt_srvr", "VSNODE"},
                           {"sys_logic_srvr", stfix::kNode},
                           {"comm_server", "VSNODE"}});
  voxapp::import(kSegments, {"GREETING", "GOODBYE", "DIGIT9", "DIGIT4", "DIGIT7", "DIGIT2"});
}

// The simulated host's terminal: the balance on row 3 from column 9.
void host() {
  ASSERT_EQ(hsim_serve(), 0);
  hsim_reset();
  ASSERT_EQ(hsim_terminal('A', 'D', 24, 80), 0);
  std::string screen(24 * 80, ' ');
  screen.replace(2 * 80, 11, "BALANCE 472");
  ASSERT_EQ(hsim_screen('A', screen.data(), screen.size()), 0);
}

TEST(HostCall, BranchResourceAndHostScreenInOneCall) {
  host();
  samplenode::Node node(
      install,
      {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1", "VOXRUNR_OPEN_PAUSE_MS=1"},
      samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
  vstest::Child caller({vstest::bin("simcaller"), "--ring", "5550101", "100", "--digits", "3",
                        "--after", "5000", "--record", "heard.wav", "--seconds", "60", "1"},
                       vstest::Options().merge_stderr());
  // The last step logs the call's values; a failing step logs FAILED.
  ASSERT_TRUE(voxapp::eventually([] {
    const std::string log = vstest::read_file("TESTACT.LOG");
    return log.find("[472]") != std::string::npos || log.find("FAILED") != std::string::npos;
  })) << vstest::read_file("TESTACT.LOG")
      << node.output();
  EXPECT_EQ(caller.wait().code, 0) << caller.output();
  acusim_disconnect();
  const std::string log = vstest::read_file("TESTACT.LOG");
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  EXPECT_NE(log.find("[0] [3] [1] [472]"), std::string::npos) << log;

  // The greeting, the segment of edge 2, then the field as digits (of the
  // last, its first half: the hang-up may cut what the caller records).
  const waves::Audio heard = waves::samples("heard.wav");
  std::size_t at = 0;
  for (const char* key : {"GREETING", "GOODBYE", "DIGIT4", "DIGIT7", "DIGIT2"}) {
    waves::Audio said = waves::said(key);
    if (std::string(key) == "DIGIT2") said.resize(said.size() / 2);
    at = waves::find(heard, said, at);
    ASSERT_NE(at, std::string::npos) << key;
  }
  EXPECT_EQ(waves::find(heard, waves::said("DIGIT9")), std::string::npos);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace hostcall_test
}  // namespace
