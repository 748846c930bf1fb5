// The host access server in-process, through the node's plug-in binder,
// with the simulated host and real emuhooks service processes: its
// configuration, its start, claiming and releasing sessions, the EHLLAPI
// start of a session, the operator's view and commands, session logs,
// traces and alerts.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "child.h"
#include "hlplug.h"
#include "hlwait.h"
#include "norui.h"
#include "sysk_sem.h"
#include "vsbase/oscall.h"

namespace {

using hlplug::Answer;
using hlplug::bytes;
using hlplug::calls;
using hlplug::Plug;
using hlplug::status_of;
using hlwait::idle;
using hlwait::service_pid;

const char* const kFour =
    "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S1 SESSION=A GROUP=G1;\n"
    "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S2 SESSION=B GROUP=G1;\n"
    "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_5250 NAME=S3 SESSION=C GROUP=G2;\n"
    "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L1 GROUP=GL;\n";

void terminals() {
  hsim_reset();
  hsim_terminal('A', 'D', 24, 80);
  hsim_terminal('B', 'D', 24, 80);
  hsim_terminal('C', 'F', 24, 80);
}

// Kills the service process and waits until it has ended (not reaped: it
// is the server's child, and this process is the server's).
void kill_service(uint32_t pid) {
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// Waits until the session's status in the dump is `want`.
bool reaches(Plug& p, const char* name, int want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status_of(p.dump(), name) != want) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string cut_to(const std::string& s, size_t n) { return s.substr(0, n); }

// These tests run the server without the RUI interface.
class NoRui : public testing::Environment {
  void SetUp() override { norui::hide_rui(); }
};
testing::Environment* const kNoRui = testing::AddGlobalTestEnvironment(new NoRui);

TEST(HostlinkConfig, StatementsKeywordsAndLimits) {
  const std::string g31(31, 'g'), g32(32, 'g');
  struct Case {
    const char* what;
    std::string cfg;
    int32_t rc;
    std::vector<std::string> dump_has;
  } cases[] = {
      {"no statement at all", "* nothing here\n", 0, {"Session Table\n"}},
      {"NAME= of 8",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=ABCDEFGH;\n",
       0,
       {"ID=1 Name=ABCDEFGH Group= Type=0 Status=0"}},
      {"NAME= of 9", "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=ABCDEFGHI;\n", 1, {}},
      {"NAME= missing", "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA;\n", 1, {}},
      {"NAME= with a path", "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=../X;\n", 1, {}},
      {"NAME= with a leading point", "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=.X;\n", 1, {}},
      {"GROUP= of 31",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L GROUP=" + g31 + ";\n",
       0,
       {"Name=L Group=" + g31 + " Type=0"}},
      {"GROUP= of 32", "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L GROUP=" + g32 + ";\n", 1, {}},
      {"default GROUP= of 32 ignored",
       "TYPE=EMULATOR_DEFAULTS EMUL_TYPE=LUA GROUP=" + g32 +
           ":;\nTYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L;\n",
       0,
       {"Name=L Group= Type=0"}},
      {"default group and code pages of the type",
       "TYPE=EMULATOR_DEFAULTS EMUL_TYPE=LUA GROUP=DL EBCDIC_CP=37 ASCII_CP=437: "
       "EMUL_TYPE=EHLLAPI_3270 GROUP=DE:;\n"
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L;\n"
       "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=E SESSION=E;\n",
       0,
       {"Name=L Group=DL Type=0", "EBCDIC_CP=37 ASCII_CP=437", "Name=E Group=DE Type=1"}},
      {"MUX_3270 in a session", "TYPE=EMULATOR_SESSION EMUL_TYPE=MUX_3270 NAME=M;\n", 1, {}},
      {"type in lower case",
       "TYPE=EMULATOR_SESSION emul_type=ehllapi_5250 NAME=F SESSION=F GROUP=X;\n",
       0,
       {"Name=F Group=X Type=2", "Session=F "}},
      {"SESSION=AB",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=ASCII NAME=H SESSION=AB;\n",
       0,
       {"Name=H Group= Type=3", "Session=A "}},
      {"SESSION= missing", "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=H;\n", 1, {}},
      {"ASCII_CP= not numeric", "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L ASCII_CP=X;\n", 1, {}},
      {"EBCDIC_CP= not numeric falls back",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L EBCDIC_CP=X;\n",
       0,
       {"EBCDIC_CP=285 ASCII_CP=1252"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug p(c.cfg);
    ASSERT_TRUE(p.loaded());
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.init(), c.rc);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Host access server HOSTLINK is starting"), std::string::npos) << out;
    EXPECT_EQ(out.find("the server does not start") != std::string::npos, c.rc != 0) << out;
    const std::string d = p.dump();
    for (const std::string& want : c.dump_has) EXPECT_NE(d.find(want), std::string::npos) << d;
    if (c.rc == 0 && c.dump_has.size() == 1 && c.dump_has[0] == "Session Table\n") {
      EXPECT_EQ(p.open(0, "ANY").second, HL_RC_NO_GROUP);
    }
    p.term();
  }
}

TEST(HostlinkInit, ConfigurationNameAndCodePages) {
  struct Case {
    const char* what;
    std::string parm;  // "" none: HOSTLINK.cfg
    std::string cfg;
    int32_t rc;
    const char* message;
    const char* dump_has;
  } cases[] = {
      {"PARM= of 64", std::string(60, 'p') + ".cfg", "* empty\n", 0, "is starting", ""},
      {"PARM= of 65", std::string(61, 'p') + ".cfg", "* empty\n", 4,
       "HOSTLINK: the configuration file name is longer than 64", ""},
      {"configuration file missing", "NOFILE.CFG", "", 100,
       "HOSTLINK: the configuration file NOFILE.CFG is missing or cannot be read", ""},
      {"unknown code-page pair", "",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L EBCDIC_CP=1 ASCII_CP=2;\n", 0,
       "Code page pair not known (EBCDIC=1 ASCII=2 RC=", "EBCDIC_CP=285 ASCII_CP=1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug p("");
    if (!c.cfg.empty()) vstest::write_file(c.parm.empty() ? "HOSTLINK.cfg" : c.parm, c.cfg);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.init(c.parm.empty() ? nullptr : c.parm.c_str()), c.rc);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(p.dump().find(c.dump_has), std::string::npos);
    p.term();
  }
}

TEST(HostlinkInit, FailureIsAlertedAndStartAndStopAreTold) {
  vstest::write_file("ALARMLIB.CFG", "TYPE=ALERTS CONNECT=HX PPNO=PP123456789;\n");
  Plug p("TYPE=EMULATOR_SESSION EMUL_TYPE=MUX_3270 NAME=M;\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.init(), 1);
  p.start();
  p.term();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HOSTLINK: the server configuration is in error; the server does not start"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Host access server HOSTLINK has started"), std::string::npos) << out;
  EXPECT_NE(out.find("Host access server HOSTLINK has ended"), std::string::npos) << out;
  const std::string alerts = vstest::read_file("ALRTX.LOG");
  EXPECT_NE(alerts.find("HOSTLINK|HOSTLINK| |"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("|PP123456|-20480|-32768|12544|CPVR|HOSTLINK: the server "
                        "configuration is in error; the server does not start"),
            std::string::npos)
      << alerts;
}

TEST(HostlinkSessions, ClaimCheckReleaseAndFind) {
  terminals();
  Plug p(kFour);
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.init(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WINRUI32 is not installed"), std::string::npos) << out;
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(idle(id)) << id;

  // Claimed in order; the host sees the start of the session.
  EXPECT_EQ(p.open(0, "g1"), std::make_pair(1, int16_t{0}));
  EXPECT_EQ(calls('*'), "- 21 \nA 22 A\nA 1 A\nA 9 NWAIT NORETRY AUTORESET\n");
  EXPECT_EQ(p.open(1, "G1"), std::make_pair(2, int16_t{0}));
  EXPECT_EQ(p.open(2, "G1", 0), std::make_pair(0, int16_t{HL_RC_UNAVAILABLE}));
  EXPECT_EQ(p.open(2, "NOGROUP", 5), std::make_pair(0, int16_t{HL_RC_NO_GROUP}));
  // No LUA interface: a final failure, told in the session's log.
  EXPECT_EQ(p.open(2, "GL", 5), std::make_pair(0, int16_t{HL_RC_FAILED}));
  EXPECT_NE(vstest::read_file("L1.log").find("WINRUI32 is not installed"), std::string::npos);
  EXPECT_EQ(status_of(p.dump(), "L1"), 0);

  // Only the holder reaches its session.
  EXPECT_EQ(p.on_handle(0, HL_FN_CHECK, 1), HL_RC_OK);
  EXPECT_EQ(p.on_handle(1, HL_FN_CHECK, 1), HL_RC_HANDLE);
  EXPECT_EQ(p.on_handle(0, HL_FN_CHECK, 99), HL_RC_HANDLE);
  EXPECT_EQ(p.on_handle(1, HL_FN_CLOSE, 1), HL_RC_HANDLE);
  EXPECT_EQ(status_of(p.dump(), "S1"), 2);
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, 1), HL_RC_OK);
  EXPECT_EQ(status_of(p.dump(), "S1"), 0);
  EXPECT_NE(calls('A').find("\n2 \n"), std::string::npos);
  EXPECT_NE(vstest::read_file("S1.log").find("Session closed by the application"),
            std::string::npos);
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, 1), HL_RC_HANDLE);

  // Names and handles.
  HL_GETHANDLE_REQ g{};
  std::snprintf(g.name, sizeof g.name, "S2");
  Answer a = p.ask(0, HL_FN_HANDLE, bytes(g));
  EXPECT_EQ(a.len, HL_LEN_GETHANDLE);
  EXPECT_EQ(a.i32(0), 2);
  EXPECT_EQ(a.i16(4), 0);
  std::snprintf(g.name, sizeof g.name, "s2");
  EXPECT_EQ(p.ask(0, HL_FN_HANDLE, bytes(g)).i16(4), HL_RC_NOT_FOUND);
  a = p.ask(0, HL_FN_SESSIONS, {});
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.len, 4 * HL_NAME_LEN + HL_LEN_SESSIONS_BASE);
  EXPECT_EQ(a.i32(2), 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.data.data() + 6 + 3 * HL_NAME_LEN), "L1");
  // A small maximum reply: only the names that fit are listed and counted.
  a = p.ask(0, HL_FN_SESSIONS, {}, 2 * HL_NAME_LEN + HL_LEN_SESSIONS_BASE + 8);
  EXPECT_EQ(a.i32(2), 2);
  EXPECT_EQ(a.len, 2 * HL_NAME_LEN + HL_LEN_SESSIONS_BASE);
  a = p.ask(0, HL_FN_SESSIONS, {}, 4);
  EXPECT_EQ(a.len, 4);

  // A client that unbinds frees only its own sessions.
  EXPECT_EQ(p.open(0, "G1"), std::make_pair(1, int16_t{0}));
  p.ask(1, HL_FN_UNBIND, {});
  std::string d = p.dump();
  EXPECT_EQ(status_of(d, "S1"), 2);
  EXPECT_EQ(status_of(d, "S2"), 0);
  EXPECT_NE(calls('B').find("\n2 \n"), std::string::npos);

  // Unknown request codes.
  for (int16_t f : {int16_t{12}, int16_t{-1}, int16_t{0}}) {
    a = p.ask(0, f, {1, 2, 3});
    EXPECT_EQ(a.rc, HL_GS_UNKNOWN) << f;
    EXPECT_EQ(a.len, 0) << f;
  }
}

TEST(HostlinkSessions, StartOfAnEhllapiSession) {
  struct Case {
    const char* what;
    char terminal_type;
    int32_t function;  // injected return code's function, 0 none
    int32_t rc;
    int16_t result;
    const char* host_sees;
  } cases[] = {
      {"the provider's display is of another type", 'D', 0, 0, HL_RC_FAILED, "C 22 C\n"},
      {"Query Session Status answers 1", 'F', EHL_QUERY_STATUS, 1, HL_RC_UNAVAILABLE, "C 22 C\n"},
      {"Connect answers 4", 'F', EHL_CONNECT, 4, HL_RC_OK, "C 1 C\nC 9 NWAIT NORETRY AUTORESET\n"},
      {"Reset System fails", 'F', EHL_RESET, 3, 3, "- 21 \n"},
      {"Set Session Parameters fails", 'F', EHL_SET_PARMS, 2, HL_RC_FAILED, "C 9 NWAIT"},
  };
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  ASSERT_TRUE(idle(3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hsim_reset();
    hsim_terminal('C', c.terminal_type, 24, 80);
    if (c.function != 0) hsim_inject('*', c.function, c.rc, -1);
    const auto r = p.open(0, "G2", 0);
    EXPECT_EQ(r.second, c.result);
    EXPECT_EQ(r.first, c.result == 0 ? 3 : 0);
    EXPECT_NE(calls('*').find(c.host_sees), std::string::npos) << calls('*');
    EXPECT_EQ(status_of(p.dump(), "S3"), c.result == 0 ? 2 : 0);
    if (c.result == 0) {
      EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, 3), 0);
    }
  }
}

TEST(HostlinkSessions, ServiceProcessKilledFromOutside) {
  terminals();
  vstest::write_file("ALARMLIB.CFG", "TYPE=ALERTS CONNECT=HX PPNO=P1;\n");
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  ASSERT_TRUE(idle(1));
  ASSERT_TRUE(idle(2));
  ASSERT_EQ(p.open(0, "G1").second, 0);
  const uint32_t pid = service_pid(2);
  ASSERT_GT(pid, 0u);
  kill_service(pid);
  // The next start of that session finds the process gone.
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.open(1, "G1", 0), std::make_pair(0, int16_t{HL_RC_FAILED}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status_of(p.dump(), "S2"), 4);
  EXPECT_NE(vstest::read_file("S2.log").find("Session ended"), std::string::npos);
  EXPECT_NE(vstest::read_file("ALRTX.LOG").find("|S2|"), std::string::npos);
  EXPECT_NE(vstest::read_file("ALRTX.LOG").find("|-20480|4097|12544|CPVR|Session S2 has ended"),
            std::string::npos)
      << vstest::read_file("ALRTX.LOG");
  // A stopped session is not offered again.
  EXPECT_EQ(p.open(1, "G1", 0).second, HL_RC_UNAVAILABLE);
}

}  // namespace

namespace {

MANAGE_REQ request(int32_t function, int32_t item, int32_t first, std::vector<int> selected) {
  MANAGE_REQ r{};
  r.function = function;
  std::snprintf(r.oper, sizeof r.oper, "OPER1");
  r.first = first;
  r.item = item;
  for (int k : selected) r.select[k] = 1;
  return r;
}

int32_t rows(const std::vector<uint8_t>& resp) { return nmr_get32(resp.data(), NMR_UI_ROWS); }
std::string cell(const std::vector<uint8_t>& resp, int row, int col) {
  return nmr_text(resp.data(), NMR_UI_ROW0 + row * NMR_UI_ROW_SIZE + NMR_ROW_TEXT0 + col * 4);
}
std::vector<std::string> list(const std::vector<uint8_t>& resp) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < nmr_get32(resp.data(), NMR_LI_LINES); ++i)
    out.push_back(nmr_text(resp.data(), NMR_LI_LINE0 + 4 * i));
  return out;
}

TEST(HostlinkOperator, StopStartAndTheSessionTable) {
  terminals();
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  const char* title = nullptr;
  const LS_UI_COLUMN* menu = nullptr;
  const LS_UI_MENU* cols = nullptr;
  ASSERT_EQ(p.init_ui(&title, &menu, &cols), 0);
  EXPECT_STREQ(title, "Host Access Sessions");
  EXPECT_STREQ(menu[0].text, "~Open as Log Details");
  EXPECT_EQ(menu[6].flags, 1);
  EXPECT_STREQ(cols[7].text, "Last Change");
  ASSERT_TRUE(idle(1));
  ASSERT_TRUE(idle(2));
  ASSERT_EQ(p.open(5, "G1", 1, "MYAPP").second, 0);

  std::vector<uint8_t> resp;
  MANAGE_REQ r = request(-4303, 0, 1, {});
  ASSERT_EQ(p.manage(r, resp), 0);
  ASSERT_EQ(rows(resp), 4);
  EXPECT_EQ(cell(resp, 0, 0), "S1");
  EXPECT_EQ(cell(resp, 0, 1), "In Use");
  EXPECT_EQ(cell(resp, 0, 2), "HLLAPI-3270");
  EXPECT_EQ(cell(resp, 0, 3), "G1");
  EXPECT_EQ(cell(resp, 0, 4), "MYAPP");
  EXPECT_EQ(cell(resp, 0, 5), "A");
  EXPECT_EQ(cell(resp, 1, 1), "Free");
  EXPECT_EQ(cell(resp, 1, 5), "");
  EXPECT_EQ(cell(resp, 3, 2), "LUA-3270");

  // Stop: the session in use is ended by the stop thread, the free one at once.
  r = request(-4305, 3, 1, {0, 1});
  ASSERT_EQ(p.manage(r, resp), 0);
  EXPECT_EQ(status_of(p.dump(), "S2"), 4);
  EXPECT_TRUE(reaches(p, "S1", 4));
  EXPECT_NE(calls('A').find("\n2 \n"), std::string::npos);
  EXPECT_NE(vstest::read_file("S1.log").find("Session stopped by request"), std::string::npos);
  EXPECT_EQ(p.on_handle(5, HL_FN_CHECK, 1), HL_RC_HANDLE);
  EXPECT_EQ(p.on_handle(5, HL_FN_CLOSE, 1), HL_RC_HANDLE);
  EXPECT_EQ(p.open(6, "G1", 0).second, HL_RC_UNAVAILABLE);

  // Start: a session whose service process is gone gets a new one.
  const uint32_t old_pid = service_pid(2);
  kill_service(old_pid);
  r = request(-4335, 0, 2, {0});
  ASSERT_EQ(p.manage(r, resp), 0);
  EXPECT_EQ(status_of(p.dump(), "S2"), 0);
  EXPECT_NE(service_pid(2), old_pid);
  ASSERT_TRUE(idle(2));
  EXPECT_EQ(p.open(6, "G1").first, 2);

  // Selections past the table, refusals and unknown commands.
  struct Case {
    int32_t function, item, first;
    std::vector<int> selected;
    int32_t rc;
  } cases[] = {
      {-4333, 0, 1, {3}, 0},   {-4333, 0, 1, {4}, 834}, {-4335, 0, 5, {0}, 834},
      {-4306, 3, 1, {0}, 886}, {-4306, 9, 1, {0}, 835}, {-4305, 9, 1, {0}, 835},
      {-4399, 0, 1, {}, 864},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function * 100 + c.item);
    r = request(c.function, c.item, c.first, c.selected);
    EXPECT_EQ(p.manage(r, resp), c.rc);
  }
  EXPECT_EQ(status_of(p.dump(), "L1"), 4);
  EXPECT_EQ(status_of(p.dump(), "S2"), 2) << "a refused stop changes nothing";

  // The summary.
  r = request(-4307, 0, 1, {});
  EXPECT_EQ(p.manage(r, resp), 0);
}

TEST(HostlinkLogs, LoadViewAndLimits) {
  std::string lines20;
  for (int i = 1; i <= 20; ++i) lines20 += "line " + std::to_string(i) + "\n";
  vstest::write_file("A3.log", "one\ntwo\nthree\n");
  vstest::write_file("A20.log", lines20);
  // 8192 bytes exactly: read from its start; 8193: from its second line.
  const std::string body(8192 - 6, 'x');
  vstest::write_file("B8192.log", "first\n" + body.substr(0, body.size() - 1) + "\n");
  vstest::write_file("B8193.log", "first\n" + body + "\n");
  vstest::write_file("M1.log", std::string(300, 'm') + "\n");
  Plug p(
      "TYPE=EMULATOR_DEFAULTS EMUL_TYPE=LUA MAXLOG=200:;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=A3 GROUP=A;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=A20 GROUP=A;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=B8192 GROUP=A;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=B8193 GROUP=A;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=M1 GROUP=M;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=N1 GROUP=N;\n");
  ASSERT_EQ(p.init(), 0);
  ASSERT_EQ(p.open_ui(), "Host Access Sessions");
  std::vector<uint8_t> resp;
  struct Case {
    int row;
    std::vector<std::string> first_last;
    size_t count;
  } cases[] = {
      {0, {"one", "three"}, 3},
      {1, {"line 5", "line 20"}, 16},
      {2, {"first", std::string(140, 'x')}, 2},
      {3, {std::string(160, 'x'), std::string(160, 'x')}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    MANAGE_REQ r = request(-4305, 1, 1, {c.row});
    ASSERT_EQ(p.manage(r, resp), 0);
    const auto l = list(resp);
    ASSERT_EQ(l.size(), c.count);
    EXPECT_EQ(cut_to(l.front(), c.first_last[0].size()), c.first_last[0]);
    EXPECT_EQ(cut_to(l.back(), c.first_last[1].size()), c.first_last[1]);
  }
  // A log not made yet begins with the marker line, in the ring and the
  // file, not with a failure.
  {
    MANAGE_REQ r = request(-4305, 1, 1, {5});
    ASSERT_EQ(p.manage(r, resp), 0);
    ASSERT_EQ(list(resp).size(), 1u);
    EXPECT_NE(list(resp)[0].find(" *********** Session log reset"), std::string::npos);
    EXPECT_NE(vstest::read_file("N1.log").find(" *********** Session log reset\n"),
              std::string::npos);
  }
  // A file past MAXLOG is emptied to its marker line before the next line.
  EXPECT_EQ(p.open(0, "M").second, HL_RC_FAILED);
  const std::string m = vstest::read_file("M1.log");
  EXPECT_EQ(m.find(std::string(300, 'm')), std::string::npos);
  EXPECT_NE(m.find(" *********** Session log reset\n"), std::string::npos) << m;
  EXPECT_NE(m.find("WINRUI32 is not installed"), std::string::npos) << m;
  // Empty Log by the operator.
  MANAGE_REQ r = request(-4305, 8, 1, {0});
  ASSERT_EQ(p.manage(r, resp), 0);
  r = request(-4305, 1, 1, {0});
  ASSERT_EQ(p.manage(r, resp), 0);
  ASSERT_EQ(list(resp).size(), 1u);
  EXPECT_NE(list(resp)[0].find("Session log reset"), std::string::npos);
  // A disk short of space: told once, the log emptied each time.
  vs_syscall_fail("statvfs", EIO, 0, -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.open(0, "N").second, HL_RC_FAILED);
  EXPECT_EQ(p.open(0, "N").second, HL_RC_FAILED);
  const std::string out = testing::internal::GetCapturedStdout();
  vs_syscall_restore();
  norui::hide_rui();
  const size_t first = out.find("Session log N1.log cannot be written");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("Session log N1.log cannot be written", first + 1), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(HostlinkTrace, ComTraceAndTheTraceRequest) {
  terminals();
  ::setenv("COM_TRACE", "S*;YES;12", 1);
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  ::unsetenv("COM_TRACE");
  ASSERT_TRUE(idle(1));
  ASSERT_TRUE(idle(2));
  ASSERT_EQ(p.open(0, "G1").second, 0);
  // Every session named S... traces with detail groups 1 and 2; the
  // server's own trace and the LUA session's stay off.
  const std::string s1 = vstest::read_file("S1.OUT");
  EXPECT_NE(
      s1.find("Initialising EHLLAPI session:S1 in group:G1 Trace=(Levels=YES,Groups=00000003)"),
      std::string::npos)
      << s1;
  struct stat st {};
  ASSERT_EQ(::stat("S1.OUT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "trace files are the owner's";
  EXPECT_EQ(::stat("L1.OUT", &st), -1);
  EXPECT_EQ(::stat("HOSTLINK.OUT", &st), -1);

  // The trace request changes only the caller's own sessions, never the
  // server's trace.
  HL_SETTRACE_REQ t{};
  auto set_trace = [&](int32_t client, const char* names, const char* setting) {
    std::snprintf(t.names, sizeof t.names, "%s", names);
    std::snprintf(t.setting, sizeof t.setting, "%s", setting);
    const Answer a = p.ask(client, HL_FN_SETTRACE, bytes(t));
    EXPECT_EQ(a.len, HL_LEN_SETTRACE);
    EXPECT_EQ(a.i16(4), 0);
  };
  for (const char* names : {"L*", "HOSTLINK", "S2,L1"}) set_trace(0, names, "YES;4");
  EXPECT_EQ(::stat("L1.OUT", &st), -1);
  EXPECT_EQ(::stat("HOSTLINK.OUT", &st), -1);
  ASSERT_EQ(p.open(1, "G1").first, 2);
  EXPECT_NE(vstest::read_file("S2.OUT").find("Trace=(Levels=YES,Groups=00000003)"),
            std::string::npos);
  // Its own session: new detail groups, then off.
  set_trace(0, "S1", "YES;4");
  ASSERT_EQ(p.on_handle(0, HL_FN_CLOSE, 1), 0);
  ASSERT_EQ(p.open(0, "G1").first, 1);
  EXPECT_NE(vstest::read_file("S1.OUT").find("Trace=(Levels=YES,Groups=00000008)"),
            std::string::npos);
  set_trace(0, "S1", "");
  const std::string before = vstest::read_file("S1.OUT");
  ASSERT_EQ(p.on_handle(0, HL_FN_CLOSE, 1), 0);
  ASSERT_EQ(p.open(0, "G1").first, 1);
  EXPECT_EQ(vstest::read_file("S1.OUT"), before) << "nothing traced while off";
}

TEST(HostlinkTrace, ServerTraceFromComTraceAlone) {
  ::setenv("COM_TRACE", "HOSTLINK;YES", 1);
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  ::unsetenv("COM_TRACE");
  p.term();
  const std::string out = vstest::read_file("HOSTLINK.OUT");
  EXPECT_NE(out.find("Initialisation starting"), std::string::npos) << out;
  EXPECT_NE(out.find("EHLLAPI 3270 Session<S1> Grp<G1>"), std::string::npos) << out;
  EXPECT_NE(out.find("Server terminating"), std::string::npos) << out;
  struct stat st {};
  EXPECT_EQ(::stat("S1.OUT", &st), -1);
}

TEST(HostlinkAlerts, SendAlertAndItsSettings) {
  struct Case {
    const char* what;
    const char* alarmlib;  // "" none
    const char* feature;   // VSGBL.CFG feature1
    const char* refuse;    // VS_ALRTX_REFUSE
    int16_t result;
    bool sent;
  } cases[] = {
      {"sent", "TYPE=ALERTS CONNECT=HX PPNO=ABCDEFGHIJ;\n", "N", "0", 0, true},
      {"CONNECT=MX", "TYPE=ALERTS CONNECT=MX PPNO=X;\n", "N", "0", HL_RC_ALERT_OFF, false},
      {"no PPNO=", "TYPE=ALERTS CONNECT=HX;\n", "N", "0", HL_RC_ALERT_OFF, false},
      {"no ALARMLIB.CFG", "", "N", "0", HL_RC_ALERT_OFF, false},
      {"refused by ALRTX", "TYPE=ALERTS CONNECT=HX PPNO=P;\n", "N", "1", 1, false},
      {"with the user exit", "TYPE=ALERTS CONNECT=HX PPNO=P;\n", "Y", "0", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("ALRTX.LOG");
    ::unlink("USRALERT.LOG");
    ::unlink("ALARMLIB.CFG");
    if (*c.alarmlib != '\0') vstest::write_file("ALARMLIB.CFG", c.alarmlib);
    vstest::write_file("VSGBL.CFG", std::string("feature1 \"") + c.feature + "\"\n");
    ::setenv("VS_ALRTX_REFUSE", c.refuse, 1);
    Plug p("* none\n");
    ASSERT_EQ(p.init(), 0);
    HL_ALERT_REQ q{};
    std::snprintf(q.type, sizeof q.type, "APPTYPE");
    std::snprintf(q.resource, sizeof q.resource, "RES1");
    std::snprintf(q.detail, sizeof q.detail, "DET");
    q.a = 1;
    q.b = 2;
    q.c = 0xffff;
    std::memset(q.text, 'T', sizeof q.text);  // unterminated: cut at the field's end
    const Answer a = p.ask(3, HL_FN_ALERT, bytes(q), 100);
    EXPECT_EQ(a.len, 100) << "cut to the maximum reply length";
    EXPECT_EQ(a.i16(0), c.result);
    const std::string log = vstest::read_file("ALRTX.LOG");
    EXPECT_EQ(log.find("APPTYPE|RES1|DET|") == 0, c.sent) << log;
    if (c.sent) {
      EXPECT_NE(log.find("|1|2|65535|CPVR|" + std::string(1023, 'T') + "\n"), std::string::npos);
    }
    if (c.sent && std::string(c.what) == "sent") {
      EXPECT_NE(log.find("|ABCDEFGH|"), std::string::npos);
    }
    const std::string probe = vstest::read_file("USRALERT.LOG");
    EXPECT_EQ(probe.find("APPTYPE|RES1|DET|1|2|65535|TTT") == 0, *c.feature == 'Y') << probe;
    p.term();
  }
  ::unsetenv("VS_ALRTX_REFUSE");
}

}  // namespace

namespace {

// An installation of this test's program and modules in a directory of its
// own (hard links), without the alert transport or with a provider that is
// no module: the server loads modules from its installation only.
void inner_case(const std::string& which) {
  vstest::write_file("ALARMLIB.CFG", "TYPE=ALERTS CONNECT=HX PPNO=P;\n");
  if (which == "no-alrtx") {
    Plug p("* none\n");
    ASSERT_EQ(p.init(), 0);
    HL_ALERT_REQ q{};
    std::snprintf(q.type, sizeof q.type, "T");
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.ask(0, HL_FN_ALERT, bytes(q)).i16(0), HL_RC_ALERT_OFF);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The alert transport ALRTX cannot be loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("The alert was not sent"), std::string::npos) << out;
  } else {
    Plug p(kFour);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.init(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The EHLLAPI provider EMUHLL32 is not installed"), std::string::npos) << out;
    EXPECT_NE(out.find("the server does not start"), std::string::npos) << out;
    EXPECT_NE(vstest::read_file("ALRTX.LOG").find("|CPVR|HOSTLINK: "), std::string::npos);
  }
}

TEST(HostlinkInstall, ModulesComeFromTheInstallationOnly) {
  if (const char* which = std::getenv("HL_INSTALL_CASE")) return inner_case(which);
  for (const std::string which : {"no-alrtx", "bad-provider"}) {
    SCOPED_TRACE(which);
    const std::string dir = vstest::work_dir() + "/inst-" + which;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    DIR* d = ::opendir(vstest::bin_dir().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      const bool wanted = n.size() > 3 && (n.substr(n.size() - 3) == ".so" || n == "emuhooks" ||
                                           n == "test_hostlink" || n == "EMSG.MFL");
      if (!wanted || (which == "no-alrtx" && n == "libalrtx.so") ||
          (which == "bad-provider" && n == "libemuhll32.so"))
        continue;
      ASSERT_EQ(::link((vstest::bin_dir() + "/" + n).c_str(), (dir + "/" + n).c_str()), 0) << n;
    }
    ::closedir(d);
    if (which == "bad-provider") vstest::write_file(dir + "/libemuhll32.so", "not a module\n");
    if (which == "no-alrtx") vstest::write_file("ALRTX.LOG", "");
    const vstest::Run r = vstest::run({dir + "/test_hostlink", "--gtest_filter=HostlinkInstall.*"},
                                      vstest::Options().env({"HL_INSTALL_CASE=" + which}).dir(dir));
    EXPECT_EQ(r.exit.code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  }
}

TEST(HostlinkService, ProgramExitsOnBadStarts) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* note;
  } cases[] = {
      {{}, EHL_EXIT_ARGS, "**** EHLLAPI service process: Invalid arguments (1)\n"},
      {{"1", "2"}, EHL_EXIT_ARGS, "**** EHLLAPI service process: Invalid arguments (3)\n"},
      // A session number is digits alone that fit 32 bits.
      {{"7x"}, EHL_EXIT_ARGS, "**** EHLLAPI service process: Invalid arguments (2)\n"},
      {{"4294967296"}, EHL_EXIT_ARGS, "**** EHLLAPI service process: Invalid arguments (2)\n"},
      {{""}, EHL_EXIT_ARGS, "**** EHLLAPI service process: Invalid arguments (2)\n"},
      {{"7"}, EHL_EXIT_ATTACH, "EHLLAPI service process for session:7 ended. RC=301\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{vstest::bin("emuhooks")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const vstest::Run r = vstest::run(argv);
    // The exit status keeps the low 8 bits; the note and the block the code.
    EXPECT_EQ(r.exit.code, c.code & 0xff) << c.note;
    EXPECT_EQ(vstest::read_file("EHSERV.OUT"), c.note);
  }
}

TEST(HostlinkOperator, TheTableComesInPagesOf90) {
  std::string cfg;
  for (int i = 1; i <= 95; ++i)
    cfg += "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=P" + std::to_string(i) + " GROUP=P;\n";
  Plug p(cfg);
  ASSERT_EQ(p.init(), 0);
  ASSERT_EQ(p.open_ui(), "Host Access Sessions");
  std::vector<uint8_t> resp;
  MANAGE_REQ r = request(-4303, 0, 1, {});
  ASSERT_EQ(p.manage(r, resp), 0);
  EXPECT_EQ(rows(resp), 90);
  EXPECT_EQ(nmr_get32(resp.data(), 60), 91);
  EXPECT_EQ(cell(resp, 89, 0), "P90");
  r = request(-4303, 0, 91, {});
  ASSERT_EQ(p.manage(r, resp), 0);
  EXPECT_EQ(rows(resp), 5);
  EXPECT_EQ(cell(resp, 0, 0), "P91");
  EXPECT_EQ(nmr_get32(resp.data(), 60), 0);
  // A stop of row 95 from the second page; a selection past the table.
  r = request(-4333, 0, 91, {4});
  EXPECT_EQ(p.manage(r, resp), 0);
  EXPECT_EQ(status_of(p.dump(), "P95"), 4);
  r = request(-4333, 0, 91, {5});
  EXPECT_EQ(p.manage(r, resp), 834);
}

}  // namespace

namespace {

bool ended(uint32_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
}

TEST(HostlinkDump, ListsTheTableAndEndsServiceProcessesOnAFailure) {
  terminals();
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(idle(id)) << id;
  // A snapshot lists every session and leaves the processes running.
  std::string d = p.dump(0);
  EXPECT_EQ(d.rfind("Dump for Trellink. Reason=0\nSession Table\n  ID=1 Name=S1 Group=G1 Type=1 "
                    "Status=0\n    Session=A RC=0 Func=0 Len=0 Data= ProcStatus=2 csRc=0\n",
                    0),
            0u)
      << d;
  EXPECT_NE(d.find("  ID=4 Name=L1 Group=GL Type=0 Status=0\n    Session Status: Mode-SSCP=2 "
                   "Mode-LU=2 Bind=0 Ownership=2 EBCDIC_CP=285 ASCII_CP=1252\n"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("    Screen Status: cba=0/0 Keyboardlock=0 Size=24x80 Cursor=1,1\n"),
            std::string::npos);
  ASSERT_EQ(p.open(0, "G1").second, 0);
  EXPECT_NE(p.dump(0).find("Session=A RC=0 Func=9 Len=23 Data=NWAIT NO ProcStatus=2"),
            std::string::npos);
  // A dump for a failure ends them after listing them.
  const uint32_t pids[3] = {service_pid(1), service_pid(2), service_pid(3)};
  d = p.dump(1);
  EXPECT_NE(d.find("Reason=1"), std::string::npos);
  for (uint32_t pid : pids) EXPECT_TRUE(ended(pid)) << pid;
  // The next request on a session finds its process gone.
  EXPECT_EQ(p.on_handle(0, HL_FN_CLOSE, 1), HL_RC_FAILED);
  EXPECT_EQ(status_of(p.dump(), "S1"), 4);
}

TEST(HostlinkSessions, WaitRefreshNeedsTheHolderAndAnLu2Session) {
  terminals();
  Plug p(kFour);
  ASSERT_EQ(p.init(), 0);
  ASSERT_TRUE(idle(1));
  ASSERT_EQ(p.open(0, "G1").second, 0);
  HL_REFRESH_REQ q{1, 0, 10};
  EXPECT_EQ(p.ask(1, HL_FN_REFRESH, bytes(q)).i16(4), HL_RC_HANDLE);
  const Answer a = p.ask(0, HL_FN_REFRESH, bytes(q));
  EXPECT_EQ(a.len, HL_LEN_REFRESH);
  // An EHLLAPI session has no refresh event: the wait's own failure code.
  EXPECT_NE(a.i16(4), 0);
  EXPECT_NE(a.i16(4), HL_RC_TIMEOUT);
}

}  // namespace
