// The spoken dialogs end to end: voxrunr, started as a process under a
// session block, runs a state table of VR_Get_String and VR_Get_Yes_No on
// a line of the scripted Telephony Server in this process, whose
// recogniser is a scripted caller. Everything on the road is real but the
// Telephony Server, which has no recogniser.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "fakevr.h"
#include "stfix.h"
#include "vlmfix.h"

namespace {
namespace vrcall_test {

using stfix::Step;

constexpr int16_t kStringResults = 50;  // step 50 + the result of VR_Get_String
constexpr int16_t kYesNoResults = 70;   // step 70 + the result of VR_Get_Yes_No

// The table: the string dialog, then the question; each result goes to a
// step of its own that records it with the variables and goes on.
std::vector<Step> table() {
  std::vector<Step> steps;
  const auto results = [](int16_t base) {
    std::vector<std::pair<int, int16_t>> edges;
    for (int r = 0; r <= 14; ++r) edges.push_back({r, static_cast<int16_t>(base + r)});
    return edges;
  };
  steps.push_back(
      {1, "/30", {{'C', "4"}, {'C', "4"}, {'C', "3"}, {'C', "2"}}, results(kStringResults)});
  steps.push_back({2, "/31", {{'C', "2"}}, results(kYesNoResults)});
  steps.push_back({3, "/01", {{'C', "17"}}, {}});
  for (const int16_t base : {kStringResults, kYesNoResults}) {
    for (int16_t r = 0; r <= 14; ++r) {
      const int16_t next = base == kStringResults ? 2 : 3;
      steps.push_back({static_cast<int16_t>(base + r),
                       "/01",
                       {{'C', "0"}, {'V', "last_voice_resp"}, {'V', "resp_term_char"}},
                       {{0, next}}});
    }
  }
  return steps;
}

// A session "LINE1" on line 3 of the scripted server, the action tables
// with the two dialogs of VERBS, the table and the system's "$$vr_"
// modules.
class Session {
 public:
  explicit Session(const std::string& node) : monitor_("LINE1", "LINE1.SU") {
    if (!std::filesystem::exists("SYSDATA.SYS"))
      std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS");
    std::filesystem::remove("TESTACT.LOG");
    auto actions = stfix::system_actions(20);
    actions.push_back(stfix::action("/30", "VR_Get_String", "VERBS", "VR_Get_String"));
    actions.push_back(stfix::action("/31", "VR_Get_Yes_No", "VERBS", "VR_Get_Yes_No"));
    store_.actions("SYSACT.TBe", actions);
    store_.table("APP", table());
    const std::string digit = vlmfix::piece(13, "$$vr_digit", 'V');
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"$$vr_play_seg", vlmfix::piece(13, "$$vr_segment", 'V')},
        {"$$vr_say_digit", digit},
        {"$$vr_is_next", vlmfix::voice("is_next") + digit},
        {"$$vr_is_it", vlmfix::voice("is_it") + digit},
        {"$$vr_is_first", vlmfix::voice("is_first") + digit},
    };
    for (const auto& [name, elements] : modules)
      vlmfix::write(store_.session(), "SYSTM_US.VLM", name, 2, 6, vlmfix::record(elements));
    stfix::startup("LINE1.SU", {{"initial_appl", "app"},
                                {"state_server", stfix::kNode},
                                {"voice_line", "3"},
                                {"voice_server", node},
                                {"sys_logic_srvr", stfix::kNode},
                                {"sys_segmt_srvr", "SYS"}});
  }
  vstest::Child start() {
    return vstest::Child({vstest::bin("voxrunr"), "SESSION_MONITOR", monitor_.name()},
                         vstest::Options().env({"VS_MSG_PREFIX=Y", "VOXRUNR_OPEN_PAUSE_MS=1"}));
  }
  stfix::Monitor& monitor() { return monitor_; }

 private:
  stfix::Store store_;
  stfix::Monitor monitor_;
};

TEST(SpokenDialogCall, StringConfirmedThenNo) {
  fakets::Server ts(fakets::open_steps(3, 2, "5551234"));
  fakevr::Caller caller(
      ts, {fakevr::word("1"), fakevr::word("2"), fakevr::unsure("37"), fakevr::word("4"),
           fakevr::word("Y"), fakevr::word("Y"), fakevr::word("N")});
  Session s(ts.node());
  vstest::Child voxrunr = s.start();
  EXPECT_EQ(voxrunr.wait().code, 0) << voxrunr.output();
  EXPECT_EQ(vstest::read_file("TESTACT.LOG"),
            "APP 50 Test_Script 3 [0] [1234] []\n"
            "APP 71 Test_Script 3 [0] [N] []\n"
            "APP 3 Test_Script 1 [17]\n")
      << s.monitor().ring();
  EXPECT_EQ(caller.transcript(),
            "vr_desc_pair | [3s] 1 | [2s beep] 2 | [2s beep] 3? | [2s beep] 4 | vr_asc_pair | "
            "vr_repetition | 1 | 2 | is_next 3 | [3s beep] Y | 3 | 4 | vr_correct | [3s beep] Y | "
            "[6s beep] N");
  EXPECT_EQ(caller.unsaid(), 0u);
  EXPECT_EQ(caller.attaches(), 4);  // each dialog's query and its own
  EXPECT_EQ(caller.detaches(), 4);
}

}  // namespace vrcall_test
}  // namespace
