// One call end to end through real processes on the sample installation,
// whose node also loads the statistics server stand-in: SESMON starts
// voxrunr on line 1 and the far end of the simulated trunk board rings it
// with a text telephone. The state table opens the call statistics, times
// the call, names two statistic items, sends the caller a text and
// receives its answer, raises an alert, waits for the caller's hang-up
// (the test action module's wait) and sends the statistics record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "samplenode.h"
#include "stfix.h"
#include "sysk_proc.h"
#include "tddmodem.h"
#include "voxlib.h"
#include "vsbase/deadline.h"

namespace {

using linee2e::Audio;
using stfix::Step;

constexpr int kTs = 1;  // line 1: port 0, timeslot 1
constexpr long kLine = ACUSIM_SLOT(0, kTs);
constexpr long kWait = 60000;  // ms
constexpr char kTyped[] = "GA 123456";

// The values the last step reports, in its order.
const char* const kReported[] = {"tddtext",     "took",        "cs_calldate",
                                 "cs_calltime", "cs_applname", "cs_lineno",
                                 "cs_duration", "cs_hangstep", "cs_termtype"};

// Steps 11 to 13 report the values three at a time (a step holds four
// parameters).
std::vector<Step> table() {
  std::vector<Step> steps = {
      {1, "/08", {}, {{0, 2}}},
      {2, "/20", {{'C', "1"}}, {}},
      {3, "/21", {{'C', "greeting"}}, {}},
      {4, "/21", {{'C', "tddtext"}}, {}},
      {5, "/22", {{'C', "HELLO"}}, {}},
      {6, "/23", {{'C', "tddtext"}, {'C', "30"}, {'C', "9"}}, {}},
      {7, "/24", {{'C', "1"}, {'C', "took"}}, {}},
      {8, "/25", {{'C', "VSCALL"}, {'C', "the caller has typed"}}, {}},
      {9, "/28", {}, {}},
      {10, "/29", {}, {}},
  };
  for (int16_t i = 0; i < 3; ++i) {
    std::vector<stfix::Parm> report = {{'C', "0"}};
    for (int k = 0; k < 3; ++k) report.push_back({'V', kReported[i * 3 + k]});
    steps.push_back({static_cast<int16_t>(11 + i), "/01", report, {}});
  }
  steps.back().edges = {{0, 1}};
  return steps;
}

// SESMON with session S1 on line 1 run by voxrunr, the statistics node the
// installation's own.
void install() {
  std::string cfg = vstest::read_file("SSGSI.CFG");
  cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=SESMON[^\n]*)\n\*)"),
                           "$1\n");
  vstest::write_file("SSGSI.CFG", cfg);
  vstest::write_file("SESMON.CFG", "TYPE=EXECUTOR_PROGRAM PATH=\"" + vstest::bin("voxrunr") +
                                       "\";\nTYPE=EXECUTOR_START NAME=S1 STARTUP_FILE=S1.SU;\n");
  for (const char* f : {"TESTACT.LOG", "VSSTAT.LOG", "ALERTS.LOG"}) std::filesystem::remove(f);
  stfix::Store store;
  auto acts = stfix::system_actions(30);
  const char* const verbs[][2] = {
      {"/08", "Wait_for_Call"},   {"/20", "Start_Clock"},      {"/21", "Add_Stat_Item"},
      {"/22", "Send_TDD_String"}, {"/23", "Receive_TDD"},      {"/24", "Stop_Clock"},
      {"/25", "Send_Alert"},      {"/26", "Call_Extend_Init"}, {"/27", "Call_Extend_Tran"},
      {"/28", "Wait_for_Hang"},   {"/29", "Log_Statistics"}};
  for (const auto& v : verbs)
    acts[std::stoi(v[0] + 1) - 1] = stfix::action(v[0], v[1], "VERBS", v[1]);
  // The caller's hang-up: the test action waits for it on the line.
  acts[27] = stfix::action("/28", "Hang_up_wait", "TESTACT", "Test_Hangup");
  for (ACTREC& a : acts) a.optional = 4;
  store.actions("SYSACT.TBe", acts);
  store.table("APP", table());
  stfix::startup("S1.SU", {{"initial_appl", "app"},
                           {"state_server", stfix::kNode},
                           {"voice_line", "1"},
                           {"voice_server", "VSNODE"},
                           {"sys_segmt_srvr", "VSNODE"},
                           {"sys_logic_srvr", stfix::kNode},
                           {"stat_server", "VSNODE"},
                           {"cs_record", "Y"}});
}

bool eventually(const std::function<bool()>& done, int64_t ms = 120000) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(ms);
  while (!done()) {
    if (end.expired()) return false;
    cs_thread_sleep(10);
  }
  return true;
}

// What the far end of the trunk timeslot hears from `from` on until the
// text telephone prints `text` or `within` samples have passed.
std::string printed(const linee2e::Modem& modem, int64_t from, const std::string& text,
                    std::size_t within) {
  Audio ear;
  std::string out;
  while (out.find(text) == std::string::npos && ear.size() < within) {
    const Audio more = linee2e::heard(0, kTs, from + static_cast<int64_t>(ear.size()), 4000);
    if (more.empty()) break;
    ear.insert(ear.end(), more.begin(), more.end());
    out = modem.decoded(ear);
  }
  return out;
}

// The values steps 11 to 13 reported, in order; empty until all did.
std::vector<std::string> reported(const std::string& log) {
  std::vector<std::string> values;
  static const std::regex line(
      R"(APP 1[123] Test_Script 4 \[0\] \[([^\]]*)\] \[([^\]]*)\] \[([^\]]*)\])");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    for (int k = 1; k <= 3; ++k) values.push_back((*it)[k]);
  return values.size() == std::size(kReported) ? values : std::vector<std::string>{};
}

TEST(CallFlow, StatisticsTextAndAnAlertOnOneCall) {
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VOXRUNR_OPEN_PAUSE_MS=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, kTs, kWait), 0);
  const linee2e::Modem modem;

  // The caller rings and reads the application's text.
  ACUSIM_NUMBERS numbers{};
  std::strcpy(numbers.calling, "5550101");
  std::strcpy(numbers.called, "100");
  const int64_t from = acusim_bus_index();
  ASSERT_EQ(acusim_ring(0, kTs, &numbers, 0), 0);
  ACUSIM_CALL caller{};
  ASSERT_EQ(acusim_call(kLine, &caller), 0);
  ASSERT_EQ(acusim_wait_state(caller.handle, ACUL_CS_CALL_CONNECTED, kWait), 0);
  EXPECT_NE(printed(modem, from, "HELLO", 8000 * 30).find("HELLO"), std::string::npos)
      << node.output();
  // It types its answer after two seconds of carrier and hangs up once
  // the line has heard it and a second more.
  const Audio typed = modem.typed(kTyped, 2000);
  const int64_t typing = acusim_bus_index();
  ASSERT_EQ(acusim_rx_bytes(0, kTs, typed.data(), typed.size(), 0), 0);
  ASSERT_TRUE(eventually(
      [&] { return acusim_bus_index() >= typing + static_cast<int64_t>(typed.size()) + 8000; }));
  EXPECT_EQ(acusim_clear(kLine, LC_NORMAL, 0), 0);

  ASSERT_TRUE(eventually([] { return !reported(vstest::read_file("TESTACT.LOG")).empty(); }))
      << vstest::read_file("TESTACT.LOG") << node.output();
  acusim_disconnect();
  const std::string log = vstest::read_file("TESTACT.LOG");
  const std::vector<std::string> v = reported(log);
  ASSERT_EQ(v.size(), std::size(kReported)) << log;
  EXPECT_EQ(v[0], kTyped);
  EXPECT_EQ(v[7], "9");  // the hang-up closed the call at Wait_for_Hang
  EXPECT_EQ(v[8], "C");

  // One statistics line: the fixed part, the call items that have a value
  // and the statistic items, a missing one empty.
  std::string items;
  for (std::size_t i = 2; i < v.size(); ++i)
    if (!v[i].empty()) items += std::string(kReported[i]) + "(" + v[i] + ") ";
  items += "greeting() tddtext(" + v[0] + ") ";
  const std::string stats = vstest::read_file("VSSTAT.LOG");
  const std::regex line("VSNODES1        APP  \\d{14} cs_calltype\\(I\\) (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stats, m, line)) << stats;
  EXPECT_EQ(m[1].str(), items) << stats;

  // The alert's line.
  const std::string alerts = vstest::read_file("ALERTS.LOG");
  // (The catalogue message cuts the insert.)
  EXPECT_NE(alerts.find("|VSNODE|APP|VSCALL|B000|1000|0000|Voice application alert: the caller"),
            std::string::npos)
      << alerts;
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
