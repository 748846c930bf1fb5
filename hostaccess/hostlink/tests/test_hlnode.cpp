// The host access server in the node: the sample installation with a
// "HOSTLINK" statement and a host emulator configuration of two 3270
// sessions in group G1, a 5250 session and an LUA session; the test
// process serves the simulated host. Clients through
// GSLIB, operators through NODAP, and the node's stop.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gsclient.h"
#include "gslib.h"
#include "hlwait.h"
#include "hostio.h"
#include "hostlink.h"
#include "hostsim.h"
#include "lu2fix.h"
#include "nmresp.h"
#include "nodap.h"
#include "samplenode.h"
#include "sysk_sem.h"
#include "testenv.h"
#include "vsbase/names.h"

namespace {

using hlwait::idle;
using hlwait::service_pid;

const char* const kHostio =
    "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S1 SESSION=A GROUP=G1;\n"
    "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S2 SESSION=B GROUP=G1;\n"
    "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_5250 NAME=S3 SESSION=C GROUP=G2;\n"
    "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L1 GROUP=GL;\n";

std::function<void()> install(const char* sessions = kHostio) {
  return [sessions] {
    std::string cfg = vstest::read_file("SSGSI.CFG");
    cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=HOSTLINK[^\n]*)\n\*)"),
                             "$1\n");
    vstest::write_file("SSGSI.CFG", cfg);
    vstest::write_file("HOSTIO.CFG", sessions);
    vstest::write_file("ALARMLIB.CFG", "TYPE=ALERTS CONNECT=HX PPNO=PPNODE;\n");
  };
}

void host() {
  ASSERT_EQ(hsim_serve(), 0);
  hsim_reset();
  hsim_terminal('A', 'D', 24, 80);
  hsim_terminal('B', 'D', 24, 80);
  hsim_terminal('C', 'F', 24, 80);
}

// Runs (an ended child its parent has not reaped yet counts as gone).
bool alive(uint32_t pid) {
  if (pid == 0) return false;
  const std::string stat = vstest::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits until a process that is not this one's child has gone.
bool gone(uint32_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A GS client bound to "HOSTLINK".
struct Client : vstest::GsClient {
  Client() : GsClient("VSNODE", "HOSTLINK", "HLCLIENT") {}
  std::pair<int32_t, int16_t> open(const char* group, uint16_t seconds = 1) {
    HL_OPEN_REQ q{};
    std::snprintf(q.group, sizeof q.group, "%s", group);
    q.seconds = seconds;
    std::snprintf(q.appl, sizeof q.appl, "NODEAPP");
    const vstest::GsReply r = ask(HL_FN_OPEN, samplenode::bytes_of(q));
    return {r.i32(0), r.i16(4)};
  }
  int16_t on_handle(int16_t function, int32_t handle) {
    HL_HANDLE_REQ q{handle, 0};
    return ask(function, samplenode::bytes_of(q)).i16(4);
  }
  void unbind() { ask(GS_FN_UNBIND, {}); }
};

struct Row {
  int32_t key;
  std::string text[8];
};
std::vector<Row> rows(void* r) {
  std::vector<Row> out;
  for (int32_t i = 0; i < nmr_get32(r, NMR_UI_ROWS); ++i) {
    const uint32_t base = NMR_UI_ROW0 + NMR_UI_ROW_SIZE * static_cast<uint32_t>(i);
    Row row{nmr_get32(r, base + NMR_ROW_KEY), {}};
    for (int c = 0; c < 8; ++c) row.text[c] = nmr_text(r, base + NMR_ROW_TEXT0 + 4 * c);
    out.push_back(row);
  }
  return out;
}

// The status text of a session in the operator's table.
std::string status(int16_t h, int row) {
  void* r = nullptr;
  if (QueryServerDetail(h, "VSNODE", "HOSTLINK", 1, &r) != 0) return "?";
  const auto rs = rows(r);
  return static_cast<size_t>(row) < rs.size() ? rs[static_cast<size_t>(row)].text[1] : "?";
}

bool status_becomes(int16_t h, int row, const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status(h, row) != want) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::string names_left() {
  const std::string prefix = "vs." + vsbase::install_namespace() + ".";
  std::string names;
  DIR* d = ::opendir("/dev/shm");
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name).rfind(prefix, 0) == 0) names += std::string(e->d_name) + " ";
  ::closedir(d);
  return names;
}

TEST(HostlinkNode, ClientsClaimAndReleaseSessions) {
  host();
  samplenode::Node node(install());
  ASSERT_TRUE(node.started()) << node.output();
  EXPECT_NE(node.output().find("Host access server HOSTLINK is starting"), std::string::npos);
  EXPECT_EQ(node.output().find("WINRUI32 is not installed"), std::string::npos);
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(idle(id)) << id;

  Client a, b, c;
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.open("G1"), std::make_pair(1, int16_t{0}));
  std::vector<char> seen(4096);
  hsim_calls('*', seen.data(), seen.size());
  EXPECT_EQ(std::string(seen.data()), "- 21 \nA 22 A\nA 1 A\nA 9 NWAIT NORETRY AUTORESET\n");
  EXPECT_EQ(b.open("G1"), std::make_pair(2, int16_t{0}));
  EXPECT_EQ(c.open("G1"), std::make_pair(0, int16_t{HL_RC_UNAVAILABLE}));
  EXPECT_EQ(c.open("NOSUCH"), std::make_pair(0, int16_t{HL_RC_NO_GROUP}));
  // The RUI interface finds no SNA subsystem while the host serves no LU.
  EXPECT_EQ(c.open("GL"), std::make_pair(0, int16_t{HL_RC_UNAVAILABLE}));
  EXPECT_NE(vstest::read_file("L1.log").find("The SNA subsystem is not available"),
            std::string::npos);
  EXPECT_EQ(c.on_handle(HL_FN_CHECK, 1), HL_RC_HANDLE);
  EXPECT_EQ(a.on_handle(HL_FN_CHECK, 1), 0);
  EXPECT_EQ(a.on_handle(HL_FN_CLOSE, 1), 0);
  EXPECT_NE(vstest::read_file("S1.log").find("Session closed by the application"),
            std::string::npos);
  // A client that unbinds without closing frees only its own session.
  EXPECT_EQ(a.open("G1"), std::make_pair(1, int16_t{0}));
  b.unbind();
  EXPECT_EQ(c.open("G1"), std::make_pair(2, int16_t{0}));
  EXPECT_EQ(a.on_handle(HL_FN_CHECK, 1), 0);

  // A service process killed from outside: the next start finds it gone.
  const uint32_t pid = service_pid(3);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(gone(pid));
  EXPECT_EQ(c.open("G2").second, HL_RC_FAILED);
  EXPECT_NE(vstest::read_file("S3.log").find("Session ended"), std::string::npos);
  EXPECT_NE(vstest::read_file("ALRTX.LOG").find("|S3|"), std::string::npos);
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
  EXPECT_EQ(status(h, 2), "Stopped");
  CloSesNM(h);
}

TEST(HostlinkNode, OperatorsStopStartAndReadLogs) {
  host();
  samplenode::Node node(install());
  ASSERT_TRUE(node.started()) << node.output();
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(idle(id)) << id;
  Client a;
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a.open("G1").second, 0);

  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
  ASSERT_EQ(AddWritePwd(h, "VSNODE", "SECRET1"), 0);
  ASSERT_EQ(ChangeOperPwd(h, "VSNODE", "SECRET1"), 0);
  ASSERT_EQ(AddReadPwd(h, "VSNODE", "READPW"), 0);
  CloSesNM(h);
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", "SECRET1", 1, 64, 20), 0);
  void* r = nullptr;
  ASSERT_EQ(QueryServerDetail(h, "VSNODE", "HOSTLINK", 1, &r), 0);
  auto rs = rows(r);
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0].key, 3002);
  EXPECT_EQ(rs[0].text[0], "S1");
  EXPECT_EQ(rs[0].text[4], "NODEAPP");
  EXPECT_EQ(rs[0].text[5], "A");
  EXPECT_EQ(rs[1].key, 3003);
  EXPECT_EQ(rs[3].text[2], "LUA-3270");

  // Stop of the session in use: stop asked, then stopped by the stop thread.
  uint8_t sel[256] = {1};
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "HOSTLINK", 3, sel, &r, 1), 0);
  EXPECT_TRUE(status_becomes(h, 0, "Stopped"));
  EXPECT_NE(vstest::read_file("S1.log").find("Session stopped by request"), std::string::npos);
  EXPECT_NE(vstest::read_file("NODEAUD.LOG").find("EM32EH_SESSION_S1_STOP"), std::string::npos)
      << vstest::read_file("NODEAUD.LOG");
  EXPECT_EQ(a.on_handle(HL_FN_CHECK, 1), HL_RC_HANDLE);

  // Start of the stopped session whose service process is gone.
  const uint32_t old_pid = service_pid(1);
  ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);
  ASSERT_TRUE(gone(old_pid));
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "HOSTLINK", 4, sel, &r, 1), 0);
  EXPECT_EQ(status(h, 0), "Free");
  EXPECT_NE(service_pid(1), old_pid);
  ASSERT_TRUE(idle(1));
  EXPECT_TRUE(alive(service_pid(1)));
  ASSERT_EQ(a.on_handle(HL_FN_CLOSE, 1), HL_RC_HANDLE);
  EXPECT_EQ(a.open("G1").first, 1);

  // The log, oldest line first.
  ASSERT_EQ(MenuSelServResE(h, "VSNODE", "HOSTLINK", 1, sel, &r, 1), 0);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < nmr_get32(r, NMR_LI_LINES); ++i)
    lines.push_back(nmr_text(r, NMR_LI_LINE0 + 4 * static_cast<uint32_t>(i)));
  // The first start found no log: it begins with the marker of a new log.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("*********** Session log reset"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Session stopped by request"), std::string::npos) << lines[1];
  CloSesNM(h);

  // A read-only operator's stop is refused and audited.
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", "READPW", 1, 64, 20), 0);
  sel[0] = 0;
  sel[1] = 1;
  EXPECT_EQ(MenuSelServResE(h, "VSNODE", "HOSTLINK", 3, sel, &r, 1), 886);
  CloSesNM(h);
  EXPECT_GE(
      count(vstest::read_file("NODEAUD.LOG"), "EM32EH_SESSION_S2_STOP_WRITE_PASSWORD_VIOLATE"), 1u)
      << vstest::read_file("NODEAUD.LOG");
}

TEST(HostlinkNode, NodeStopOrItsDeathLeavesNoProcess) {
  host();
  std::vector<uint32_t> pids;
  {
    samplenode::Node node(install());
    ASSERT_TRUE(node.started()) << node.output();
    for (int id = 1; id <= 3; ++id) {
      ASSERT_TRUE(idle(id)) << id;
      pids.push_back(service_pid(id));
    }
    Client a;
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.open("G1").second, 0);
    EXPECT_EQ(node.stop(), 16);
    EXPECT_NE(node.output().find("Host access server HOSTLINK has ended"), std::string::npos);
  }
  for (uint32_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_EQ(names_left(), "");
  // A node killed outright: its service processes end by themselves.
  pids.clear();
  {
    samplenode::Node node(install());
    ASSERT_TRUE(node.started()) << node.output();
    for (int id = 1; id <= 3; ++id) {
      ASSERT_TRUE(idle(id)) << id;
      pids.push_back(service_pid(id));
    }
    node.child().kill(SIGKILL);
    EXPECT_EQ(node.child().wait().signal, SIGKILL);
  }
  for (uint32_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
}

// A client of the HOSTIO stand-in: its session to the node, bound to
// "HOSTLINK", and GS requests on it.
class HostioClient {
 public:
  HostioClient() {
    open_ = ComOpen(GSLIB_ADAPTER_LOCAL, "VSNODE", "HLHOSTIO", 40, 1, 64, nullptr, 0, &s_);
    if (open_ == 0) bind_ = call(GS_FN_BIND, {}, 0, nullptr);
  }
  ~HostioClient() {
    if (s_ != 0) ComClose(s_);
  }
  HostioClient(const HostioClient&) = delete;
  HostioClient& operator=(const HostioClient&) = delete;
  bool ok() const { return open_ == 0 && bind_ == 0; }
  lu2fix::Port port() {
    return [this](int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply) {
      lu2fix::Reply r;
      call(function, data, max_reply, &r);
      return r;
    };
  }

 private:
  int16_t call(int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply,
               lu2fix::Reply* r) {
    std::vector<uint8_t> out(16384);
    uint16_t len = 0;
    int16_t server_rc = 0;
    const int16_t rc =
        SrqRrsGSP(s_, "HOSTLINK", function, data.data(), static_cast<uint16_t>(data.size()),
                  out.data(), max_reply, &len, &server_rc, nullptr);
    if (r != nullptr) *r = lu2fix::Reply{std::vector<uint8_t>(out.begin(), out.begin() + len), len};
    return rc;
  }
  int16_t s_ = 0, open_ = -1, bind_ = -1;
};

std::pair<int32_t, int16_t> open_through(const lu2fix::Port& port, const char* group) {
  HL_OPEN_REQ q{};
  std::snprintf(q.group, sizeof q.group, "%s", group);
  q.seconds = 5;
  std::snprintf(q.appl, sizeof q.appl, "LOGONAPP");
  const lu2fix::Reply r = port(HL_FN_OPEN, lu2fix::bytes(q), 4096);
  int32_t h = 0;
  std::memcpy(&h, r.data.data(), 4);
  return {h, r.i16(4)};
}

TEST(HostlinkNode, LogonDialogueThroughHostioOnBothKindsOfSession) {
  host();
  std::string screen = lu2fix::kLogonText + std::string(1920 - lu2fix::kLogonText.size(), ' ');
  ASSERT_EQ(hsim_screen('A', screen.data(), screen.size()), 0);
  ASSERT_EQ(hsim_cursor('A', 9), 0);
  ASSERT_EQ(hsim_after_key('A', "@E", lu2fix::kMenuText.data(), lu2fix::kMenuText.size()), 0);
  lu2fix::Lu lu;
  lu.script(
      hsim3270::kAidEnter,
      hsim3270::lu_data(hsim3270::Stream(hsim3270::kW, 0x02).sba(0).text(lu2fix::kMenuText).bytes(),
                        hsim3270::kOic, hsim3270::kEbi));
  samplenode::Node node(
      install("TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=LU01 GROUP=G EBCDIC_CP=37 ASCII_CP=1252;\n"
              "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_3270 NAME=S1 SESSION=A GROUP=GE;\n"));
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_TRUE(idle(2));
  HostioClient c;
  ASSERT_TRUE(c.ok());
  const lu2fix::Port port = c.port();

  // LUA: RUI INIT, BIND and SDT, the logon screen, the dialogue.
  const auto o = open_through(port, "G");
  ASSERT_EQ(o, std::make_pair(1, int16_t{0}));
  ASSERT_TRUE(lu.connected(true));
  lu2fix::bind(lu);
  lu2fix::write_screen(lu, lu2fix::logon());
  const int before = lu.count();
  lu2fix::dialogue(port, o.first);
  const auto in = lu.inbound();
  ASSERT_EQ(in.size(), static_cast<size_t>(before) + 1);
  EXPECT_EQ(
      in.back().data,
      hsim3270::cat(
          {{0x7D}, hsim3270::address(14), {0x11}, hsim3270::address(9), lu2fix::ebcdic("USER1")}));
  const HL_GETOIA_REPLY oia = lu2fix::oia(port, o.first);
  EXPECT_EQ(std::string(oia.text + 3, 3), "LU2");
  EXPECT_EQ(std::string(oia.text + 10, 10), std::string(10, ' '));
  EXPECT_EQ(port(HL_FN_CLOSE, lu2fix::bytes(HL_HANDLE_REQ{o.first, 0}), 4096).i16(4), 0);
  EXPECT_TRUE(lu.connected(false));
  const std::string log = vstest::read_file("LU01.log");
  EXPECT_NE(log.find("Session LU01 is closed"), std::string::npos);
  EXPECT_EQ(log.find("SNA failure"), std::string::npos);

  // EHLLAPI: the same requests on a terminal showing the same screens.
  const auto e = open_through(port, "GE");
  ASSERT_EQ(e, std::make_pair(2, int16_t{0}));
  lu2fix::dialogue(port, e.first);
  std::vector<char> typed(64);
  hsim_typed('A', typed.data(), typed.size());
  EXPECT_EQ(std::string(typed.data()), "USER1");
  EXPECT_EQ(port(HL_FN_CLOSE, lu2fix::bytes(HL_HANDLE_REQ{e.first, 0}), 4096).i16(4), 0);
  EXPECT_EQ(node.stop(), 16);
}

}  // namespace
