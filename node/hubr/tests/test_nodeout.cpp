// Node messages through the catalogue (screen, message log, alerts), the
// screen trace, the banner, the NetBIOS failure line, path traces and the
// five node logs opened from "TMSDEF.CFG".
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "alarmlib.h"
#include "cstrace.h"
#include "gparm.h"
#include "hubrblk.h"
#include "msgcat.h"
#include "nmlog.h"
#include "nodeout.h"
#include "scramble.h"
#include "sysk_sem.h"
#include "testenv.h"

using vstest::read_file;
using vstest::write_file;

namespace {

const char* const kStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )";

void write_sysdata(const std::vector<std::string>& lines) {
  FILE* f = slf_open(SYSDATA_FILE, "w");
  ASSERT_NE(f, nullptr);
  for (const auto& l : lines) ASSERT_EQ(slf_putline(f, l.c_str()), 0);
  ASSERT_EQ(slf_close(f), 0);
}

const std::vector<std::string> kSysData = {
    "MsgPrefix[XYZ]",   "ProdName[Voice System Node]",           "BuildText[Build]",
    "BuildLevel[L042]", "CopyRite1[(C) Copyright Example 2003]", "CopyRite2[   ]"};

// The catalogue and the system data file in the working directory before
// the first message (the prefix is read once per process).
class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL")));
    write_sysdata(kSysData);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Installation);

LOG_TABLE empty_logs() {
  LOG_TABLE t;
  std::memset(&t, 0, sizeof t);
  for (auto& e : t.entry) {
    log_entry_set_size(&e, -1);
    log_entry_set_handle(&e, -1);
  }
  return t;
}

// The newest `count` lines of a wrap log, oldest first.
std::vector<std::string> top(int32_t handle, int32_t count) {
  std::vector<char> buf(static_cast<size_t>(count) * WRAP_LONG_MSG_MAX + 16);
  int32_t len = 0, n = 0;
  if (GetWrapSessTop(handle, count, buf.data(), &len, &n) != 0) return {};
  std::vector<std::string> out;
  std::string all(buf.data(), static_cast<size_t>(len));
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find("\r\n", at);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::string last_line(int32_t handle) {
  const auto v = top(handle, 1);
  return v.empty() ? std::string() : v.back();
}

std::vector<std::string> alert_lines() {
  std::vector<std::string> out;
  const std::string all = read_file("ALERTS.LOG");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class NodeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = empty_logs();
    int32_t h = -1;
    ASSERT_EQ(OpnNodeMgrLog(&h, WRAP_TYPE_SHORT, 12800, "NODEMSG.LOG"), 0);
    log_entry_set_handle(&logs_.entry[LOG_MSG], h);
    ASSERT_EQ(cs_mutexsem_create(&screen_, "VS_SCREEN", 0, CS_MUTEX_FREE), CS_RC_OK);
    std::remove("ALERTS.LOG");
  }
  void TearDown() override {
    ClsNodeMgrLog(msg_log());
    cs_mutexsem_close(screen_);
  }
  hubr::OutputSettings settings(bool prefix) {
    hubr::OutputSettings s;
    s.screen_sem = &screen_;
    s.prefix = prefix;
    s.logs = &logs_;
    s.alert = &rur_send_alert;
    s.node_name = "NODE1   ";
    return s;
  }
  int32_t msg_log() const { return log_entry_handle(&logs_.entry[LOG_MSG]); }

  LOG_TABLE logs_;
  CS_HANDLE screen_ = nullptr;
};

}  // namespace

// What each message type puts on the screen and into the message log,
// with and without the prefix.
TEST_F(NodeOutputTest, MessageTypesOnScreenAndInTheMessageLog) {
  struct Case {
    int32_t type;
    bool prefix;
    std::string screen;  // regular expression of the console output
    std::string logged;  // regular expression of the log line after the stamp; "" none
  } cases[] = {
      {3, true, "XYZ2006 There is not enough memory: HUBR NCB\r\n",
       "XYZ2006 There is not enough memory: HUBR NCB"},
      {3, false, "There is not enough memory: HUBR NCB\r\n",
       "There is not enough memory: HUBR NCB"},
      {8, true, "XYZ2006 There is not enough memory: HUBR NCB \\w+ \\w+ \\d+ \\d{4} [\\d:]{8}\r\n",
       "XYZ2006 There is not enough memory: HUBR NCB"},
      {2, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.prefix ? " with prefix" : ""));
    hubr::NodeOutput out(settings(c.prefix));
    const std::string before = last_line(msg_log());
    char buffer[512] = {};
    testing::internal::CaptureStdout();
    out.message(2006, c.type, buffer, "HUBR NCB", nullptr, c.prefix);
    const std::string screen = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(screen, std::regex(c.screen))) << screen;
    const std::string after = last_line(msg_log());
    if (c.logged.empty()) {
      EXPECT_EQ(after, before);
      if (c.type == 2) {
        EXPECT_STREQ(buffer, "XYZ2006 There is not enough memory: HUBR NCB");
      }
    } else {
      EXPECT_TRUE(std::regex_match(after, std::regex(kStamp + c.logged))) << after;
    }
  }
}

// Ready texts (types 9 and 10) are shown and logged as the caller wrote them.
TEST_F(NodeOutputTest, ReadyTextsAreShownAndLogged) {
  hubr::NodeOutput out(settings(true));
  char text[] = "Banner line of the node";
  testing::internal::CaptureStdout();
  out.message(0, 10, text, nullptr, nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Banner line of the node\r\n");
  EXPECT_TRUE(std::regex_match(last_line(msg_log()),
                               std::regex(std::string(kStamp) + "Banner line of the node")));
}

// Alerts follow the table and the gate; type 2 never alerts.
TEST_F(NodeOutputTest, AlertsFollowTheTableAndTheGate) {
  hubr::NodeOutput out(settings(false));
  testing::internal::CaptureStdout();
  out.message(2066, 8, "1 - 3", "REMOTE");  // during the start: gate closed
  out.set_alert_gate(true);
  out.message(2066, 8, "1 - 3", "REMOTE");
  out.message(2068, 8, "NODE1", nullptr);
  out.message(2006, 2, "HUBR NCB", nullptr);
  out.message(2712, 3, "SESMON  ", nullptr);  // not in the table
  testing::internal::GetCapturedStdout();
  const auto lines = alert_lines();
  ASSERT_EQ(lines.size(), 2u) << read_file("ALERTS.LOG");
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"([\d-]{10} [\d:]{8}\|NODE1   \|NODE1   \|ZOZ\|A000\|2300\|0700\|)"
                           "Server paths 1 - 3 started: REMOTE")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(.*\|ZOZ\|B000\|1020\|0700\|Node NODE1 started)")))
      << lines[1];
  for (int32_t n : {2006, 2022, 2048, 2063, 2120, 2056, 2180, 2242, 2241, 2031})
    EXPECT_NE(hubr::alert_codes(n), nullptr) << n;
  EXPECT_EQ(hubr::alert_codes(2712), nullptr);
}

// The screen trace announces each message and prints its own lines.
TEST_F(NodeOutputTest, ScreenTrace) {
  auto s = settings(false);
  s.screen_trace = true;
  hubr::NodeOutput on(s);
  testing::internal::CaptureStdout();
  on.message(2031, 3);
  on.screen_tracef("Open Log %s\n", "NODEMSG.LOG");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "enter message() msgno=2031 type=3\nCtrl-Break: the node is stopping\r\n"
            "Open Log NODEMSG.LOG\n");
  hubr::NodeOutput off(settings(false));
  testing::internal::CaptureStdout();
  off.message(2031, 3);
  off.screen_trace("not shown\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ctrl-Break: the node is stopping\r\n");
}

// Banner lines with a non-blank character only; the build line with the
// build level, only when both are there.
TEST_F(NodeOutputTest, Banner) {
  hubr::NodeOutput out(settings(true));
  testing::internal::CaptureStdout();
  out.show_banner();
  out.show_banner_line("    ");
  out.show_build_line("Build ");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Voice System Node\r\nBuild L042\r\n(C) Copyright Example 2003\r\nBuild L042\r\n");

  write_sysdata({"MsgPrefix[XYZ]", "ProdName[Voice System Node]", "BuildText[Build]"});
  testing::internal::CaptureStdout();
  out.show_build_line("Build");
  out.show_banner();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Voice System Node\r\n");
  write_sysdata(kSysData);
}

// The NetBIOS failure line: the prefix of the NetBIOS text first, then the
// path, then the rest of the text; shown and logged as one ready line.
TEST_F(NodeOutputTest, NetbiosFailureLine) {
  for (bool prefix : {true, false}) {
    hubr::NodeOutput out(settings(prefix));
    testing::internal::CaptureStdout();
    out.report_netbios_failure(7, "PARTNER         ", 310);
    const std::string expect =
        std::string(prefix ? "XYZ2106 " : "") + "Path 7: NetBIOS session with PARTNER is closed";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expect + "\r\n");
    EXPECT_TRUE(std::regex_match(last_line(msg_log()), std::regex(kStamp + expect)))
        << last_line(msg_log());
  }
}

// The five node logs from "TMSDEF.CFG", each written in its line format;
// closing leaves the application and command server logs open.
TEST(NodeLogs, OpenedFromTheSettingsAndWrittenInTheirFormats) {
  write_file("TMSDEF.CFG",
             "* node logs\n"
             "msg_log_name \"NODEMSG.LOG\"\nmsg_log_size \"12800\"\n"
             "stats_log_name \"STATS.LOG\"\nstats_log_size \"12800\"\n"
             "appl_log_name \"APPL.LOG\"\nappl_log_size \"204800\"\n"
             "audit_log_name \"AUDIT.LOG\"\naudit_log_size \"25600\"\n"
             "cmdsrv_log_name \"CMDSRV.LOG\"\ncmdsrv_log_size \"12800\"\n");
  LOG_TABLE logs = empty_logs();
  hubr::OutputSettings s;
  s.logs = &logs;
  hubr::NodeOutput out(s);
  ASSERT_EQ(hubr::open_node_logs(&logs, out), 0);
  hubr::open_cmdsrv_log(&logs.entry[LOG_CMDSRV]);
  struct Row {
    int index;
    const char* name;
    int32_t size;
  } rows[] = {{LOG_STATS, "STATS.LOG", 12800},
              {LOG_MSG, "NODEMSG.LOG", 12800},
              {LOG_AUDIT, "AUDIT.LOG", 25600},
              {LOG_CMDSRV, "CMDSRV.LOG", 12800},
              {LOG_APPL, "APPL.LOG", 204800}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(logs.entry[r.index].name, r.name);
    EXPECT_EQ(log_entry_size(&logs.entry[r.index]), r.size);
    EXPECT_NE(log_entry_handle(&logs.entry[r.index]), -1);
  }
  testing::internal::CaptureStdout();
  out.message(2031, 3);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(PutNodeMgrStatsLog("Requests 12 Bytes 3400\r\n"), 0);
  ASSERT_EQ(PutNodeMgrAudLog("OPERATOR1", "Node started___"), 0);
  ASSERT_EQ(PutNodeMgrApplLog("Application line"), 0);
  ASSERT_EQ(PutNodeMgrLog(log_entry_handle(&logs.entry[LOG_CMDSRV]), "dir c:\\"), 0);
  const std::string stamp = kStamp;
  EXPECT_TRUE(std::regex_match(last_line(log_entry_handle(&logs.entry[LOG_MSG])),
                               std::regex(stamp + "Ctrl-Break: the node is stopping")));
  EXPECT_TRUE(std::regex_match(last_line(log_entry_handle(&logs.entry[LOG_STATS])),
                               std::regex(stamp + "Requests 12 Bytes 3400")));
  EXPECT_TRUE(std::regex_match(last_line(log_entry_handle(&logs.entry[LOG_AUDIT])),
                               std::regex(stamp + "OPERATOR1        Node started")));
  EXPECT_TRUE(std::regex_match(last_line(log_entry_handle(&logs.entry[LOG_APPL])),
                               std::regex(stamp + "Application line")));
  EXPECT_TRUE(std::regex_match(last_line(log_entry_handle(&logs.entry[LOG_CMDSRV])),
                               std::regex(stamp + R"(dir c:\\)")));

  const int32_t appl = log_entry_handle(&logs.entry[LOG_APPL]),
                cmdsrv = log_entry_handle(&logs.entry[LOG_CMDSRV]);
  hubr::close_node_logs(&logs);
  EXPECT_EQ(log_entry_handle(&logs.entry[LOG_MSG]), -1);
  EXPECT_STREQ(logs.entry[LOG_MSG].name, "");
  EXPECT_EQ(log_entry_handle(&logs.entry[LOG_AUDIT]), -1);
  EXPECT_EQ(log_entry_handle(&logs.entry[LOG_STATS]), -1);
  EXPECT_EQ(log_entry_handle(&logs.entry[LOG_APPL]), appl);
  EXPECT_EQ(PutNodeMgrApplLog("still open"), 0);
  EXPECT_EQ(PutNodeMgrLog(cmdsrv, "still open"), 0);
  EXPECT_NE(PutNodeMgrAudLog("X", "closed"), 0);
  ClsNodeMgrApplLog();
  ClsNodeMgrLog(cmdsrv);
}

// A log needs both keys; a failed open is told (2120, or 2708 and 2709 for
// a damaged file) and leaves the log closed; the result is that of the
// last open attempted.
TEST(NodeLogs, FailuresAndTheResultOfTheLastOpen) {
  write_file("DAMAGED.LOG", std::string(300, 'x'));
  struct Case {
    const char* name;
    std::string settings;
    int32_t result;
    std::string screen;
  } cases[] = {
      {"name without size", "msg_log_name \"NODEMSG.LOG\"\n", 0, ""},
      {"size too small", "msg_log_name \"SMALL.LOG\"\nmsg_log_size \"100\"\n", WRAP_RC_BAD_SIZE,
       "Log SMALL.LOG cannot be opened, return code 1200\r\n"},
      {"failure before a good last open",
       "msg_log_name \"SMALL.LOG\"\nmsg_log_size \"100\"\n"
       "audit_log_name \"AUDIT2.LOG\"\naudit_log_size \"12800\"\n",
       0, "Log SMALL.LOG cannot be opened, return code 1200\r\n"},
      {"damaged", "msg_log_name \"DAMAGED.LOG\"\nmsg_log_size \"12800\"\n", WRAP_RC_DAMAGED,
       "Log DAMAGED.LOG is damaged\r\n"
       "Delete or rename the damaged log file and start the node again\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("TMSDEF.CFG", c.settings);
    LOG_TABLE logs = empty_logs();
    hubr::OutputSettings s;
    hubr::NodeOutput out(s);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hubr::open_node_logs(&logs, out), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.screen);
    EXPECT_EQ(log_entry_handle(&logs.entry[LOG_MSG]), -1);
    hubr::close_node_logs(&logs);
  }
  // No command server log configured: size 0, closed.
  write_file("TMSDEF.CFG", "");
  LOG_TABLE logs = empty_logs();
  hubr::open_cmdsrv_log(&logs.entry[LOG_CMDSRV]);
  EXPECT_EQ(log_entry_size(&logs.entry[LOG_CMDSRV]), 0);
  EXPECT_EQ(log_entry_handle(&logs.entry[LOG_CMDSRV]), -1);
}

// Path traces: the path's own file, dumps cut to the truncation length,
// lines of a restarting path only at level 8, nothing with the switch off;
// the progress code is the caller's again afterwards.
TEST(PathTrace, FilesTruncationAndRestart) {
  NODE_BLOCK node{};
  PATH_ENTRY path{};
  path.path_number = 5;
  path.progress_code = 55;
  ASSERT_EQ(hubr::open_path_trace(&path, &node), 0);
  EXPECT_EQ(node.trace_files, 1);
  ASSERT_EQ(hubr::open_perf_trace(&path), 0);
  std::fclose(path.perf_file);
  EXPECT_EQ(read_file("PERFT005.OUT"), "");

  hubr::OutputSettings s;
  s.node = &node;
  s.trace_trunc = 64;
  hubr::NodeOutput out(s);
  const std::string data(4000, 'A');
  out.path_trace(&path, TRACE_EVENT, 0, "switch off", 0);
  path.trace_levels[0] = 1;
  for (int l = 1; l <= 7; ++l) path.trace_levels[l] = 1;
  out.path_trace(&path, TRACE_EVENT, 0, "first event", 9);
  out.path_trace(&path, TRACE_HEXDUMP, 0, data.c_str(), 4000);
  path.restart_mark = 1;
  out.path_trace(&path, TRACE_EVENT, 0, "restarting, level 8 off", 0);
  path.trace_levels[8] = 'T';
  out.path_trace(&path, TRACE_EVENT, 0, "restarting, level 8 on", 0);
  EXPECT_EQ(path.progress_code, 55);
  std::fflush(path.trace_file);
  const std::string trace = read_file("HUBR0005.OUT");
  std::fclose(path.trace_file);
  EXPECT_EQ(trace.find("switch off"), std::string::npos);
  EXPECT_NE(trace.find("first event"), std::string::npos);
  EXPECT_NE(trace.find("0030"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("0040"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("level 8 off"), std::string::npos);
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(\d\d:\d\d:\d\d.*restarting, level 8 on)")))
      << trace;
}
