// One call end to end through real processes on the simulated boards of
// the sample installation, whose node also loads the statistics server
// stand-in: SESMON starts voxrunr on line 1 and the far end of the trunk
// board rings it with a text telephone. The state table opens the call
// statistics, times the call, names two statistic items, sends the caller
// a text and receives its answer and raises an alert. It then extends the
// call through AUXDEVS to an agent on the board's second port, whom the
// far end answers as a person, shows the agent a text of its own, waits
// for the agent to hang up and releases the agent's line, which gives the
// caller back its texts. It extends the call once more and transfers it;
// the caller hangs up while it talks with the agent, and the statistics
// record goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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
namespace callflow_test {

using linee2e::Audio;
using stfix::Step;

constexpr int kTs = 1;  // line 1: port 0, timeslot 1
constexpr long kLine = ACUSIM_SLOT(0, kTs);
constexpr int kAgentPort = 1, kAgentTs = 1;  // the first extension instance's trunk
constexpr long kAgent = ACUSIM_SLOT(kAgentPort, kAgentTs);
constexpr long kWait = 60000;  // ms
constexpr char kTyped[] = "GA 123456";
constexpr char kAgentNumber[] = "6000";
constexpr char kToAgent[] = "CALLER TYPED";
constexpr char kBack[] = "BACK";

// The steps that report three values each (a step holds four parameters).
struct Report {
  int16_t step;
  const char* values[3];
};
constexpr Report kReports[] = {
    {11, {"previous_rc", "ext_connect_type", "ext_num_of_lines"}},
    {12, {"ext_line2_trunk", "ext_line2_ts", "ext_canhear_a"}},
    {15, {"previous_rc", "ext_connect_type", "ext_num_of_lines"}},
    {17, {"previous_rc", "ext_canhear_c", "ext_canplayto_c"}},
    {20, {"previous_rc", "ext_connect_type", "ext_line2_ts"}},
    {22, {"previous_rc", "ext_connect_type", "ext_canhear_c"}},
    {24, {"tddtext", "took", "cs_calldate"}},
    {25, {"cs_calltime", "cs_applname", "cs_lineno"}},
    {26, {"cs_duration", "cs_hangstep", "cs_termtype"}},
};
constexpr int16_t kTransferStep = 21;
constexpr int16_t kFirstCallItems = 24, kLastReport = 26;

// Set_Timeout gives Wait_for_Hang 120 s. The first extension ends with the
// agent's hang-up at Wait_for_Hang and the release; the second with the
// transfer, whose hang-up (the caller left) goes straight to the
// statistics; step 22 reports any other end of the transfer.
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
      {9, "/18", {{'C', "120"}}, {}},
      {10, "/26", {{'C', kAgentNumber}}, {}},
      {13, "/22", {{'C', kToAgent}}, {}},
      {14, "/28", {}, {}},
      {16, "/19", {}, {}},
      {18, "/22", {{'C', kBack}}, {}},
      {19, "/26", {{'C', kAgentNumber}}, {}},
      {kTransferStep, "/27", {}, {{14, 23}}},
      {23, "/29", {}, {}},
  };
  for (const Report& r : kReports) {
    std::vector<stfix::Parm> report = {{'C', "0"}};
    for (const char* v : r.values) report.push_back({'V', v});
    steps.push_back({r.step, "/01", report, {}});
  }
  std::sort(steps.begin(), steps.end(),
            [](const Step& a, const Step& b) { return a.number < b.number; });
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
  // The executor waiting for the next call sees the node's stop within 2 s.
  samplenode::call_wait_cycle(2);
  stfix::Store store;
  auto acts = stfix::system_actions(30);
  const char* const verbs[][2] = {
      {"/08", "Wait_for_Call"},   {"/20", "Start_Clock"},      {"/21", "Add_Stat_Item"},
      {"/22", "Send_TDD_String"}, {"/23", "Receive_TDD"},      {"/24", "Stop_Clock"},
      {"/25", "Send_Alert"},      {"/26", "Call_Extend_Init"}, {"/27", "Call_Extend_Tran"},
      {"/28", "Wait_for_Hang"},   {"/29", "Log_Statistics"},   {"/18", "Set_Timeout"},
      {"/19", "Call_Agent_Rel"}};
  for (const auto& v : verbs)
    acts[std::stoi(v[0] + 1) - 1] = stfix::action(v[0], v[1], "VERBS", v[1]);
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

// What the text telephone at the far end of a trunk timeslot prints from
// bus index `from` on until it shows `text` or `within` samples have
// passed; `also`, when given, collects what the caller's timeslot heard
// over the same samples.
std::string printed(const linee2e::Modem& modem, int port, int ts, int64_t from,
                    const std::string& text, std::size_t within, Audio* also = nullptr) {
  Audio ear;
  std::string out;
  while (out.find(text) == std::string::npos && ear.size() < within) {
    const int64_t at = from + static_cast<int64_t>(ear.size());
    const Audio more = linee2e::heard(port, ts, at, 4000);
    if (more.empty()) break;
    ear.insert(ear.end(), more.begin(), more.end());
    if (also != nullptr) {
      const Audio other = linee2e::heard(0, kTs, at, more.size());
      also->insert(also->end(), other.begin(), other.end());
    }
    out = modem.decoded(ear);
  }
  return out;
}

// The values each report step gave, by step; empty until step `last` did.
std::map<int, std::vector<std::string>> reported(const std::string& log, int last = kLastReport) {
  std::map<int, std::vector<std::string>> values;
  static const std::regex line(
      R"(APP (\d+) Test_Script 4 \[0\] \[([^\]]*)\] \[([^\]]*)\] \[([^\]]*)\])");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    values[std::stoi((*it)[1])] = {(*it)[2], (*it)[3], (*it)[4]};
  if (values.count(last) == 0) values.clear();
  return values;
}

TEST(CallFlow, StatisticsTextAlertAgentReleaseAndTransferOnOneCall) {
  // Paced: a switch frame or record starved on a loaded machine holds the
  // media clock back instead of losing the caller's text.
  samplenode::Node node(install,
                        {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1", "VOXRUNR_OPEN_PAUSE_MS=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, kTs, kWait), 0);
  const linee2e::Modem modem;
  // A person answers the agent's number after three seconds of ringing,
  // which leave this process the time to listen from the call on.
  ACUSIM_PLAN person{};
  person.steps[person.nsteps++] = {ACUL_CS_OUTGOING_RINGING, 0, 100};
  person.steps[person.nsteps++] = {ACUL_CS_CALL_CONNECTED, 0, 3000};
  person.cpa = {CR_CNCT, CON_CAD, 100, 0, 0, 0, 3100};
  ASSERT_EQ(acusim_plan(kAgentNumber, &person), 0);

  // The caller rings and reads the application's text.
  ACUSIM_NUMBERS numbers{};
  std::strcpy(numbers.calling, "5550101");
  std::strcpy(numbers.called, "100");
  const int64_t from = acusim_bus_index();
  ASSERT_EQ(acusim_ring(0, kTs, &numbers, 0), 0);
  ACUSIM_CALL caller{};
  ASSERT_EQ(acusim_call(kLine, &caller), 0);
  ASSERT_EQ(acusim_wait_state(caller.handle, ACUL_CS_CALL_CONNECTED, kWait), 0);
  EXPECT_NE(printed(modem, 0, kTs, from, "HELLO", 8000 * 30).find("HELLO"), std::string::npos)
      << node.output();
  // It types its answer after two seconds of carrier.
  const Audio typed = modem.typed(kTyped, 2000);
  ASSERT_EQ(acusim_rx_bytes(0, kTs, typed.data(), typed.size(), 0), 0);

  // The agent is called from the caller's number and reads the
  // application's text for it, which the caller, left on an idle
  // timeslot meanwhile, does not.
  ACUSIM_CALL agent{};
  ASSERT_TRUE(eventually([&] { return acusim_call(kAgent, &agent) == 0; })) << node.output();
  const int64_t agent_from = acusim_bus_index();
  EXPECT_TRUE(agent.outgoing);
  EXPECT_STREQ(agent.called, kAgentNumber);
  EXPECT_STREQ(agent.calling, "5550101");
  Audio caller_ear;
  const std::string agent_read =
      printed(modem, kAgentPort, kAgentTs, agent_from, kToAgent, 8000 * 60, &caller_ear);
  EXPECT_NE(agent_read.find(kToAgent), std::string::npos) << agent_read << node.output();
  EXPECT_EQ(modem.decoded(caller_ear), "");

  // The agent hangs up; released, the agent's line gives the caller back
  // the application's texts.
  const int64_t released = acusim_bus_index();
  EXPECT_EQ(acusim_clear(kAgent, LC_NORMAL, 0), 0);
  EXPECT_NE(printed(modem, 0, kTs, released, kBack, 8000 * 60).find(kBack), std::string::npos)
      << node.output();

  // Extended once more and transferred, caller and agent talk until the
  // caller hangs up; the line lets the agent go with it.
  ASSERT_TRUE(eventually([] { return reported(vstest::read_file("TESTACT.LOG"), 20).size() > 0; }))
      << vstest::read_file("TESTACT.LOG") << node.output();
  ASSERT_EQ(acusim_call(kAgent, &agent), 0);
  EXPECT_EQ(agent.state, ACUL_CS_CALL_CONNECTED);
  EXPECT_TRUE(linee2e::hear_each_other(0, kTs, kAgentPort, kAgentTs, 8000 * 60));
  EXPECT_EQ(acusim_clear(kLine, LC_NORMAL, 0), 0);
  EXPECT_TRUE(eventually([&] {
    ACUSIM_CALL c{};
    return acusim_call(agent.handle, &c) != 0;
  })) << node.output();

  ASSERT_TRUE(eventually([] { return !reported(vstest::read_file("TESTACT.LOG")).empty(); }))
      << vstest::read_file("TESTACT.LOG") << node.output();
  // How late the switch's frames ran, for a text received short.
  VSIM_LATENESS late{};
  acusim_lateness(&late, 0);
  acusim_disconnect();
  const std::string log = vstest::read_file("TESTACT.LOG");
  std::map<int, std::vector<std::string>> r = reported(log);
  using Values = std::vector<std::string>;
  EXPECT_EQ(r[11], (Values{"0", "PERSON", "2"})) << log;
  EXPECT_EQ(r[12], (Values{"1", "1", "1"})) << log;
  EXPECT_EQ(r[15], (Values{"13", "PERSON", "2"})) << log;  // the agent hung up
  EXPECT_EQ(r[17], (Values{"0", "1", "1"})) << log;
  EXPECT_EQ(r[20], (Values{"0", "PERSON", "1"})) << log;
  EXPECT_EQ(r.count(22), 0u) << log;  // the hang-up's edge passed it
  EXPECT_EQ(r[24][0], kTyped) << "switch frames late up to " << late.max_us << " us (p99 "
                              << late.p99_us << " us)";
  // The hang-up closed the call at the transfer.
  EXPECT_EQ(r[26][1], std::to_string(kTransferStep));
  EXPECT_EQ(r[26][2], "C");

  // One statistics line: the fixed part, the call items that have a value
  // and the statistic items, a missing one empty.
  std::string items;
  for (const Report& report : kReports)
    for (int k = 0; k < 3 && report.step >= kFirstCallItems; ++k)
      if (std::strncmp(report.values[k], "cs_", 3) == 0 && !r[report.step][k].empty())
        items += std::string(report.values[k]) + "(" + r[report.step][k] + ") ";
  items += "greeting() tddtext(" + r[kFirstCallItems][0] + ") ";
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

}  // namespace callflow_test
}  // namespace
