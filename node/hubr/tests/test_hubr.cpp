// The node process end to end: `hubr` started on an installation of the
// test's own with TCP/IP requester paths and groups of the test plug-in
// TSTECHO; clients through GSLIB; the start failures, the stop by signal
// with `term` in reverse order, a node started at once after the last one
// stopped or was killed, the restart of a requester path, the statistics
// report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "casedir.h"
#include "freeport.h"
#include "gslib.h"
#include "hubrfix.h"
#include "lobby.h"
#include "tcpip.h"
#include "testenv.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"

namespace {

constexpr const char* kPaths =
    "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=1008;\n"
    "TYPE=REQ_FAST_PATH QUANTITY=2 MAXIMUM=1008;\n"
    "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO EXTENDED_INTERFACE QUANTITY=2;\n"
    "TYPE=SERV_LOC SERVER_NAME=OTHER PROGRAM=TSTECHO EXTENDED_INTERFACE QUANTITY=1;\n";

struct Reply {
  int16_t rc = -1;
  std::string data;
  uint32_t detail = 0;
};

// A GSLIB session to the node.
class Client {
 public:
  // `timeout`: the reply wait in half seconds.
  explicit Client(const std::string& node, int32_t timeout = 20) {
    open_rc_ =
        OpnSesGSE(GSLIB_ADAPTER_LOCAL, node.c_str(), "TESTC", timeout, 1, 64, nullptr, 0, &s_);
  }
  ~Client() {
    if (s_ != 0) CloSesGS(s_);
  }
  int16_t open_rc() const { return open_rc_; }
  Reply call(const char* server, int16_t function, const std::string& data = {},
             uint16_t max_reply = 1000) {
    Reply r;
    std::vector<char> out(max_reply + 1);
    uint16_t len = 0;
    int16_t server_rc = 0;
    r.rc = SrqRrsGSP(s_, server, function, data.data(), static_cast<uint16_t>(data.size()),
                     out.data(), max_reply, &len, &server_rc, &r.detail);
    r.data.assign(out.data(), len);
    return r;
  }

 private:
  int16_t s_ = 0;
  int16_t open_rc_ = -1;
};

std::vector<std::string> log_lines(const char* file = "TSTECHO.LOG") {
  std::vector<std::string> v;
  std::ifstream f(file);
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// Each case in a directory of its own: the plug-in's log has a fixed name.
class Hubr : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(Hubr, ClientsBindSendAndUnbindWithTheRoutingOutcomes) {
  hubrfix::Node node("NODE1", kPaths);
  ASSERT_TRUE(node.started()) << node.output();
  Client a("NODE1"), b("NODE1"), c("NODE1");
  ASSERT_EQ(a.open_rc(), 0);
  ASSERT_EQ(b.open_rc(), 0);
  ASSERT_EQ(c.open_rc(), 0);

  EXPECT_EQ(a.call("ECHO", GS_FN_BIND).rc, 0);
  Reply r = a.call("ECHO", 1, "hello");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, "hello");
  EXPECT_EQ(b.call("ECHO", GS_FN_BIND).rc, 0);
  // Both instances are bound: busy, with the reason and no free instance.
  r = c.call("ECHO", 1, "x");
  EXPECT_EQ(r.rc, GS_RC_BUSY);
  EXPECT_EQ(r.detail & 0xFF, uint32_t{GS_BUSY_ALL_BUSY});
  EXPECT_EQ(c.call("NOBODY", 1).rc, GS_RC_NO_SERVER);
  // A reply allowed beyond the path's MAXIMUM= never reaches a local server.
  EXPECT_EQ(c.call("OTHER", 1, "x", 2000).rc, GS_RC_TOO_LARGE);
  // Unbind of a server that was not bound.
  EXPECT_EQ(c.call("OTHER", GS_FN_UNBIND).rc, GS_RC_NOT_SUPPORTED);
  // A positive code to the node itself, and a management code it does not
  // serve.
  EXPECT_EQ(c.call("NODE1", 5).rc, GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(c.call("NODE1", -4399).rc, GS_RC_UNKNOWN_REQUEST);
  // The node's name asked of any node: eight characters and a NUL.
  r = c.call("*", -8, {}, 9);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, std::string("NODE1   \0", 9));

  EXPECT_EQ(a.call("ECHO", GS_FN_UNBIND).rc, 0);
  r = c.call("ECHO", 4);
  ASSERT_EQ(r.rc, 0) << "the released instance serves the next client";
  int32_t instance = -1;
  std::memcpy(&instance, r.data.data(), 4);
  EXPECT_EQ(instance, 0);
  // The client text the server keeps is the requester's peer address.
  EXPECT_EQ(b.call("ECHO", 7).data, "127.0.0.1       ");

  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
}

TEST_F(Hubr, PlugInReachesAnotherServerThroughTheFastPath) {
  hubrfix::Node node("NODE1", kPaths);
  ASSERT_TRUE(node.started()) << node.output();
  Client a("NODE1");
  std::string data = std::string("OTHER   ") + std::string("\x01\x00", 2) + "via fast path";
  Reply r = a.call("ECHO", 3, data);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, "via fast path");
  // The inner request reached OTHER; its caller was ECHO, on one thread.
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "server OTHER 0 1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "netmgr OTHER 0 -2"), lines.end())
      << "the fast path unbound again";
  // A fast-path request to a server that is itself busy is refused.
  data = std::string("ECHO    ") + std::string("\x01\x00", 2) + "x";
  Client b("NODE1");
  ASSERT_EQ(b.call("ECHO", GS_FN_BIND).rc, 0);
  ASSERT_EQ(a.call("ECHO", GS_FN_BIND).rc, 0);
  EXPECT_EQ(a.call("ECHO", 3, data).rc, GS_RC_BUSY) << "both ECHO instances are taken";
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16);
}

TEST_F(Hubr, StopSignalCallsTermFromTheLastGroupToTheFirst) {
  hubrfix::Node node("NODE1",
                     "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=1008;\n"
                     "TYPE=SERV_LOC SERVER_NAME=FIRST PROGRAM=TSTECHO EXTENDED_INTERFACE "
                     "QUANTITY=2;\n"
                     "TYPE=SERV_LOC SERVER_NAME=SECOND PROGRAM=TSTECHO EXTENDED_INTERFACE "
                     "QUANTITY=1;\n");
  ASSERT_TRUE(node.started()) << node.output();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"init FIRST 2", "init SECOND 1", "start FIRST",
                                                   "start SECOND"}));
  node.child().kill(SIGTERM);
  const vstest::Exit e = node.child().wait();
  node.rest();
  EXPECT_EQ(e.code, 16) << node.output();
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "term SECOND 0");
  EXPECT_EQ(lines[5], "term FIRST 1") << "with the group's last entry";
  const std::string out = node.output();
  EXPECT_NE(out.find("Stop signal: the node is stopping"), std::string::npos) << out;
  EXPECT_NE(out.find("Requester paths are being cancelled"), std::string::npos);
  EXPECT_NE(out.find("Server paths are being cancelled"), std::string::npos);
}

TEST_F(Hubr, ConsoleBreakAndASecondBreakInItsWindow) {
  hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n");
  ASSERT_TRUE(node.started()) << node.output();
  node.child().kill(SIGINT);
  ASSERT_TRUE(node.wait_for("Ctrl-Break: the node is stopping")) << node.output();
  // The stop waits for a second break before it goes on.
  node.child().kill(SIGINT);
  ASSERT_TRUE(node.wait_for("Second Ctrl-Break")) << node.output();
  EXPECT_EQ(node.child().wait().code, 16);
}

// A listening socket on 127.0.0.1:port.
vsbase::UniqueFd listen_on(uint16_t port) {
  vsbase::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), 1) != 0)
    s.reset();
  return s;
}

// Each start failure says what to do about it; nothing blames a file that
// is right.
TEST_F(Hubr, StartFailures) {
  const uint16_t taken = vstest::free_port();
  const vsbase::UniqueFd other_program = listen_on(taken);
  ASSERT_TRUE(other_program);
  const std::string hint = "Give the node its port with a line \"vsi_NODE1 <port>[/tcp] [<host>]\"";
  const std::string address = "127.0.0.1:" + std::to_string(taken);
  struct Case {
    const char* what;
    std::string vsgbl;
    std::vector<std::string> env;
    bool publish;
    std::string ports;  // GSPORTS.CFG without the node's own line
    std::string statements;
    std::vector<std::string> expected;
    const char* absent;
  };
  const std::string tcpip = "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n";
  const Case cases[] = {
      {"no node name",
       "screen_lang \"E\"\n",
       {},
       true,
       "",
       tcpip,
       {"Missing or defective configuration file VSGBL.CFG"},
       nullptr},
      {"start-up hook refuses", "", {"HUBROVC_RC=5"}, true, "", tcpip, {}, nullptr},
      {"no port file",
       "",
       {},
       false,
       "",
       tcpip,
       {"The TCP/IP listening socket cannot be prepared, return code 321",
        "Node NODE1 has no TCP/IP port: GSPORTS.CFG is missing", hint},
       nullptr},
      {"no valid line for the node",
       "",
       {},
       false,
       "vsi_NODE1 75x01\nvsi_NODE2 7502\n",
       tcpip,
       {"The TCP/IP listening socket cannot be prepared, return code 321",
        "Node NODE1 has no TCP/IP port: GSPORTS.CFG has no valid line for it", hint},
       nullptr},
      {"port in use",
       "",
       {},
       false,
       "vsi_NODE1 " + std::to_string(taken) + "/tcp 127.0.0.1\n",
       tcpip,
       {"The TCP/IP listening socket cannot be prepared, return code 2261",
        "Node NODE1 cannot listen on " + address + ": another program uses that port",
        "The port of node NODE1 comes from GSPORTS.CFG"},
       nullptr},
      {"port in use, from the environment",
       "",
       {"vsi_NODE1=" + address},
       false,
       "",
       tcpip,
       {"return code 2261", "The port of node NODE1 comes from the environment variable vsi_NODE1"},
       nullptr},
      {"Telephony Server configuration missing",
       "",
       {},
       true,
       "",
       tcpip + "TYPE=SERV_LOC SERVER_NAME=PHSERVER PROGRAM=PHSERVER EXTENDED_INTERFACE "
               "QUANTITY=1 PARM=\"CFG=NOSUCH.CFG LINES=1\";\n",
       {"NOSUCH.CFG", "Server initialisation returned -",
        "Server initialisation failed with result -"},
       "SSGSI.CFG"},
  };
  // 16 as after a stop; the code a starter names for a failed start.
  for (const std::string code : {"", "3"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + code);
      hubrfix::Options o;
      o.env = c.env;
      if (!code.empty()) o.env.push_back("VS_START_FAILED_EXIT=" + code);
      o.publish = c.publish;
      o.ports = c.ports;
      o.vsgbl = c.vsgbl;
      std::remove("GSPORTS.CFG");
      hubrfix::Node node("NODE1", c.statements, o);
      const vstest::Exit e = node.child().wait();
      const std::string out = node.rest();
      EXPECT_EQ(e.code, code.empty() ? 16 : 3) << out;
      for (const auto& line : c.expected)
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
      if (c.absent != nullptr) {
        EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
      }
    }
  }
}

// A node stopped (or killed) is followed at once by the next of the same
// installation: its process ends only once its named objects are gone,
// and a stop keeps the stop's code whatever a failed start would end with.
TEST_F(Hubr, ANodeStartsAtOnceAfterTheLastEnded) {
  hubrfix::Options o;
  o.env = {"VS_START_FAILED_EXIT=3"};
  struct Way {
    int signal;
    int status;  // the shell's form of how the node ended
  };
  for (int round = 0; round < 3; ++round) {
    for (const Way w : {Way{SIGTERM, 16}, Way{SIGINT, 16}, Way{SIGKILL, 128 + SIGKILL}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(w.signal));
      hubrfix::Node node("NODE1", kPaths, o);
      ASSERT_TRUE(node.started()) << node.output();
      // A client in a session with a server, as the node goes.
      Client a("NODE1");
      ASSERT_EQ(a.call("ECHO", GS_FN_BIND).rc, 0);
      ASSERT_EQ(a.call("ECHO", 1, "x").rc, 0);
      node.child().kill(w.signal);
      const vstest::Exit e = node.child().wait();
      EXPECT_EQ(e.status(), w.status) << node.rest();
    }
  }
}

TEST_F(Hubr, SecondNodeOfAnInstallationEndsAtItsMutexes) {
  hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n");
  ASSERT_TRUE(node.started()) << node.output();
  const vstest::Run second = vstest::run({vstest::bin("hubr")}, vstest::Options().merge_stderr());
  EXPECT_EQ(second.exit.code, 16);
  EXPECT_NE(second.out.find("Unable to allocate semaphores RC="), std::string::npos) << second.out;
  const std::string running = "A node of this installation is already running (VS_NAMESPACE=" +
                              std::string(std::getenv("VS_NAMESPACE")) + ")";
  EXPECT_NE(second.out.find(running), std::string::npos) << second.out;
  Client a("NODE1");
  EXPECT_EQ(a.call("NODE1", 5).rc, GS_RC_NOT_SUPPORTED) << "the first node serves on";
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16);
}

// The named objects of the node's installation in /dev/shm.
int objects_of(const std::string& name_space) {
  const std::string prefix = "vs." + name_space + ".";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

// Stopped by Ctrl-C, the node leaves none of its named objects behind; a
// node without its log settings says that it writes no logs, and runs.
TEST_F(Hubr, CtrlCStopLeavesNoNamedObjects) {
  hubrfix::Options o;
  o.dir = "own";  // a namespace of its own: only the node's objects in it
  o.log_settings = false;
  const std::string name_space = std::string(std::getenv("VS_NAMESPACE")) + "_NODE1";
  // The event a killed process of the installation left (a FIFO nobody
  // holds) goes at the node's start.
  const std::string dead = "/dev/shm/vs." + name_space + ".DEADEVENT";
  ASSERT_EQ(::mkfifo(dead.c_str(), 0600), 0);
  hubrfix::Node node("NODE1", kPaths, o);
  ASSERT_TRUE(node.started()) << node.output();
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_NE(
      node.output().find("The log settings file TMSDEF.CFG is missing: the node writes no logs"),
      std::string::npos)
      << node.output();
  EXPECT_GT(objects_of(name_space), 0);
  node.child().kill(SIGINT);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
  EXPECT_EQ(objects_of(name_space), 0);
  EXPECT_FALSE(std::filesystem::exists("own/NODEMSG.LOG"));
}

TEST_F(Hubr, RequesterPathThatFailsIsRestarted) {
  hubrfix::Options o;
  o.env = {"VS_SYSCALL_FAIL=accept4:EMFILE"};
  o.node_statement_extra = "RESTART_CYCLE_SECONDS=1";
  hubrfix::Node node("NODE1",
                     "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n"
                     "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO EXTENDED_INTERFACE "
                     "QUANTITY=1;\n",
                     o);
  ASSERT_TRUE(node.started()) << node.output();
  // The first caller's accept fails and ends the one path; the restart
  // thread starts it again and the caller, accepted then, is served.
  Client a("NODE1");
  ASSERT_EQ(a.open_rc(), 0);
  EXPECT_EQ(a.call("ECHO", 1, "again").data, "again");
  EXPECT_TRUE(node.wait_for("Path 2 has ended, return code 2263")) << node.output();
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16);
}

TEST_F(Hubr, TcpipServerPathReachesAnotherNodeOnceItRuns) {
  // NODE1 reaches REMOTE on NODE2 over TCP/IP; NODE2 starts only later, so
  // the path does not start and the restart thread connects it then. A
  // server path whose node has no port does not start at all (320).
  const uint16_t node2_port = vstest::free_port();
  hubrfix::Options o1;
  o1.ports = "vsi_NODE2 " + std::to_string(node2_port) + " 127.0.0.1\n";
  hubrfix::Node node1("NODE1",
                      "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=1008;\n"
                      "TYPE=SERV_TCPIP SERVER_NAME=REMOTE NODE_NAME=NODE2 HOST_NAME=127.0.0.1 "
                      "DATA=ASCII0 QUANTITY=1 CONNECT_TIMEOUT=2;\n"
                      "TYPE=SERV_TCPIP SERVER_NAME=LOST NODE_NAME=NOWHERE HOST_NAME=127.0.0.1 "
                      "DATA=ASCII0 QUANTITY=1;\n",
                      o1);
  ASSERT_TRUE(node1.started()) << node1.output();
  const std::string out = node1.output();
  EXPECT_NE(out.find("Server path cannot be started, return code 320: NOWHERE"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Path 2 has ended, return code 320"), std::string::npos) << out;
  Client c("NODE1");
  EXPECT_EQ(c.call("REMOTE", 1, "x").rc, GS_RC_BUSY) << "the path has not started";

  hubrfix::Options o2;
  o2.dir = "node2";
  o2.port = node2_port;
  hubrfix::Node node2("NODE2",
                      "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n"
                      "TYPE=SERV_LOC SERVER_NAME=REMOTE PROGRAM=TSTECHO EXTENDED_INTERFACE "
                      "QUANTITY=1;\n",
                      o2);
  ASSERT_TRUE(node2.started()) << node2.output();
  ASSERT_TRUE(node1.wait_for("Server paths 1 started: NODE2")) << node1.output();
  const Reply r = c.call("REMOTE", 1, std::string(900, 'r'));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, std::string(900, 'r'));
  EXPECT_EQ(log_lines("node2/TSTECHO.LOG").back(), "server REMOTE 0 1");
  node2.child().kill(SIGTERM);
  EXPECT_EQ(node2.child().wait().code, 16);
  node1.child().kill(SIGTERM);
  EXPECT_EQ(node1.child().wait().code, 16);
}

TEST_F(Hubr, StatisticsReportAtTheStop) {
  hubrfix::Node node("NODE1",
                     "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n"
                     "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO EXTENDED_INTERFACE "
                     "QUANTITY=1;\n",
                     [] {
                       hubrfix::Options o;
                       o.node_statement_extra = "STATS=1 RESTART_CYCLE_SECONDS=1";
                       return o;
                     }());
  ASSERT_TRUE(node.started()) << node.output();
  {
    Client a("NODE1");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(a.call("ECHO", 1, "12345").rc, 0);
  }
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
  const std::string log = vstest::read_file("NODESTAT.LOG");
  EXPECT_NE(log.find("==== Node path statistics ===="), std::string::npos);
  EXPECT_NE(log.find("Idx  Ty  Name      Requests"), std::string::npos);
  // ECHO: three requests, 30 bytes; the requester path the same.
  EXPECT_TRUE(std::regex_search(log, std::regex("  1  LS  ECHO {13}3 {33}30")))
      << log.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(log, std::regex("  0  AR {19}3 {33}30"))) << log.substr(0, 2000);
}

// ---- Clients that do not keep to the protocol ---------------------------------------

// A raw TCP client of the node.
class RawSocket {
 public:
  // Connects from the loopback address `from` (host order).
  explicit RawSocket(uint16_t port, uint32_t from = INADDR_LOOPBACK)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(from);
    // The port is chosen at the connect, which passes over ports whose
    // connection to the node's port is still in TIME_WAIT (a bind would
    // take one of those, and the connect would fail).
    const int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!connected_) error_ = errno;
  }
  // The connect's errno when it failed.
  int error() const { return error_; }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }
  bool send(const std::string& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Exactly n bytes, or what came before the peer closed or the deadline.
  std::string receive(size_t n, int ms = 20000) {
    std::string out;
    const auto until = vsbase::Deadline::after_ms(ms);
    while (out.size() < n) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, until.ms_left()) <= 0) break;
      char buf[4096];
      const ssize_t r = ::recv(fd_.get(), buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  // True when the peer closes the connection before the deadline.
  bool closed_by_peer(int ms = 20000) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd_.get(), &c, 1, 0) <= 0;
  }
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd_.reset();
  }

 private:
  vsbase::UniqueFd fd_;
  bool connected_ = false;
  int error_ = 0;
};

std::string raw_record(const char* server, int16_t function, uint16_t data_length,
                       const std::string& data, uint16_t max_reply = 1000) {
  GS_HDR h{};
  std::memset(h.achServer, ' ', GS_NAME_LEN);
  std::memcpy(h.achServer, server, std::strlen(server));
  h.sFunc = function;
  h.usDataLen = data_length;
  h.usMaxReply = max_reply;
  return std::string(reinterpret_cast<const char*>(&h), GS_HDR_SIZE) + data;
}

GS_HDR header_of(const std::string& bytes) {
  GS_HDR h{};
  std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
  return h;
}

// Calls `ask` until the node answers other than busy (an instance of a
// client that has just gone comes free once the node has seen it go; a
// loaded machine takes seconds): the last answer.
template <typename Ask>
int16_t unless_busy(Ask ask) {
  const auto until = vsbase::Deadline::after_ms(60000);
  int16_t rc = ask();
  while (rc == GS_RC_BUSY && !until.expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = ask();
  }
  return rc;
}

class HostileClients : public ::testing::Test {
 protected:
  HostileClients()
      : node_("NODE1",
              "TYPE=REQ_TCPIP QUANTITY=3 MAXIMUM=1008 TIMEOUT=2;\n"
              "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO EXTENDED_INTERFACE "
              "QUANTITY=2;\n") {}
  void SetUp() override { ASSERT_TRUE(node_.started()) << node_.output(); }
  void TearDown() override {
    // The node served on and stops in order: no fault, no sanitizer report.
    // (Instances of clients that have just gone come free as the node sees
    // them go.)
    Client c("NODE1");
    Reply r;
    unless_busy([&] {
      r = c.call("ECHO", 1, "still here");
      return r.rc;
    });
    EXPECT_EQ(r.data, "still here");
    node_.child().kill(SIGTERM);
    EXPECT_EQ(node_.child().wait().code, 16) << node_.rest();
  }
  vstest::CaseDir dir_;  // the plug-in's log has a fixed name
  hubrfix::Node node_;
};

TEST_F(HostileClients, DeclaredLengthBeyondMaximumIsRefusedBeforeItsData) {
  RawSocket r(node_.port());
  ASSERT_TRUE(r.connected());
  ASSERT_TRUE(r.send(raw_record("ECHO", 1, 5000, std::string(5000, 'z'))));
  const GS_HDR h = header_of(r.receive(GS_HDR_SIZE));
  EXPECT_EQ(h.sFunc, GS_RC_TOO_LARGE);
  EXPECT_EQ(h.usMaxReply, 0);
  // The connection stays in step: the next record is served.
  ASSERT_TRUE(r.send(raw_record("ECHO", 1, 4, "next")));
  const std::string reply = r.receive(GS_HDR_SIZE + 4);
  ASSERT_EQ(reply.size(), GS_HDR_SIZE + 4u);
  EXPECT_EQ(header_of(reply).sFunc, 0);
  EXPECT_EQ(reply.substr(GS_HDR_SIZE), "next");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"init ECHO 2", "start ECHO", "server ECHO 0 1"}))
      << "the refused record never reached the plug-in";
}

TEST_F(HostileClients, StalledRecordIsDroppedWhileOthersAreServed) {
  RawSocket r(node_.port());
  ASSERT_TRUE(r.send(raw_record("ECHO", 1, 100, std::string(10, 'p'))));
  Client c("NODE1");
  EXPECT_EQ(c.call("ECHO", 1, "meanwhile").data, "meanwhile");
  EXPECT_TRUE(r.closed_by_peer()) << "the record time-out ends the stalled client";
}

TEST_F(HostileClients, SilentClientHoldsOnlyItsOwnPath) {
  RawSocket silent(node_.port()), also_silent(node_.port());
  ASSERT_TRUE(silent.connected());
  Client c("NODE1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.call("ECHO", 1, "served").data, "served");
}

TEST_F(HostileClients, ClientsThatGoAwayMidRecordOrMidReply) {
  {
    RawSocket r(node_.port());
    ASSERT_TRUE(r.send(raw_record("ECHO", 1, 1000, std::string(1000, 'm'))));
    r.reset();  // gone before the reply
  }
  {
    RawSocket r(node_.port());
    ASSERT_TRUE(r.send(raw_record("ECHO", 1, 50, "").substr(0, 7)));  // half a header
  }
  {
    RawSocket r(node_.port());
    ASSERT_TRUE(r.send(raw_record("ECHO", GS_FN_BIND, 0, "")));
    EXPECT_EQ(header_of(r.receive(GS_HDR_SIZE)).sFunc, 0);
    // Gone while bound: its instance comes back.
  }
  // Both instances come free again once the node has seen the client go;
  // a client asking meanwhile keeps its path.
  Client a("NODE1"), b("NODE1");
  EXPECT_EQ(unless_busy([&] { return a.call("ECHO", GS_FN_BIND).rc; }), 0);
  EXPECT_EQ(unless_busy([&] { return b.call("ECHO", GS_FN_BIND).rc; }), 0);
}

// ---- Clients that would hold every path ---------------------------------------

// TCP/IP requester paths of the `requesters` keywords, and the ECHO server.
std::string with_echo(const std::string& requesters, int instances) {
  return "TYPE=REQ_TCPIP " + requesters +
         ";\n"
         "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO EXTENDED_INTERFACE QUANTITY=" +
         std::to_string(instances) + ";\n";
}

// One path, held by a client between its requests. A caller whose record
// has come waits for the path and hangs up, whether it closes or resets
// its connection; when the path frees, it serves the caller still there,
// and the records of those that went never reach the server.
TEST_F(Hubr, CallersThatHangUpWhileWaitingForAPathNeverTakeIt) {
  hubrfix::Node node("NODE1", with_echo("QUANTITY=1 MAXIMUM=1008", 1));
  ASSERT_TRUE(node.started()) << node.output();
  auto holder = std::make_unique<Client>("NODE1");
  ASSERT_EQ(holder->call("ECHO", 1, "mine").data, "mine");
  for (const int16_t function : {7, 8}) {
    RawSocket gone(node.port());
    ASSERT_TRUE(gone.send(raw_record("ECHO", function, 4, "gone")));
    if (function == 8) gone.reset();
  }
  RawSocket waiting(node.port());
  ASSERT_TRUE(waiting.send(raw_record("ECHO", 1, 4, "here")));
  holder.reset();
  const std::string reply = waiting.receive(GS_HDR_SIZE + 4);
  ASSERT_EQ(reply.size(), GS_HDR_SIZE + 4u);
  EXPECT_EQ(reply.substr(GS_HDR_SIZE), "here");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"init ECHO 1", "start ECHO", "server ECHO 0 1",
                                                   "server ECHO 0 1"}));
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
}

enum class Attack { idle, trickle };

// `count` connections of one kind, spread over `addresses` loopback
// addresses from `first` on.
struct Crowd {
  Attack attack;
  uint32_t first;
  int addresses;
  int count;
};

struct Holders {
  const char* name;
  std::vector<Crowd> crowds;
};

void PrintTo(const Holders& h, std::ostream* os) { *os << h.name; }

// The number of the connections the node has closed, once `want` of them
// are or at `until`.
int closed_by_node(const std::vector<std::unique_ptr<RawSocket>>& conns, int want,
                   const vsbase::Deadline& until) {
  std::vector<bool> closed(conns.size(), false);
  int count = 0;
  while (count < want) {
    std::vector<pollfd> open;
    std::vector<size_t> at;
    for (size_t i = 0; i < conns.size(); ++i)
      if (!closed[i]) {
        open.push_back(pollfd{conns[i]->fd(), POLLIN, 0});
        at.push_back(i);
      }
    if (::poll(open.data(), open.size(), until.ms_left()) <= 0) break;
    for (size_t k = 0; k < open.size(); ++k) {
      if (open[k].revents == 0) continue;
      char c;
      if (::recv(open[k].fd, &c, 1, MSG_DONTWAIT) > 0) continue;
      closed[at[k]] = true;
      ++count;
    }
  }
  return count;
}

// The connections the node cannot keep waiting for their first record:
// beyond its share of one address, and beyond its bound in all.
int surplus(const std::vector<Crowd>& crowds) {
  std::map<uint32_t, int> per_address;
  int total = 0;
  for (const Crowd& c : crowds)
    for (int i = 0; i < c.count; ++i) {
      ++per_address[c.first + static_cast<uint32_t>(i % c.addresses)];
      ++total;
    }
  int kept = 0;
  for (const auto& [address, count] : per_address)
    kept += std::min(count, static_cast<int>(hubr::kLobbyPerPeer));
  return total - std::min(kept, static_cast<int>(hubr::kLobbyTotal));
}

class PathHolders : public ::testing::TestWithParam<Holders> {};

// Eight requester paths with a time-out of 8 s, and crowds of clients
// that connect and then send nothing, or a byte of a record now and then,
// from the well-behaved client's own address and from others. None of them
// holds a path, so the client that comes after them all gets its answers
// within its own time-out: the paths' time-out and two seconds.
TEST_P(PathHolders, WellBehavedClientIsAnsweredWithinThePathsTimeOut) {
  const Holders& h = GetParam();
  constexpr int kTimeout = 8;
  hubrfix::Node node("NODE1",
                     "TYPE=REQ_TCPIP QUANTITY=8 MAXIMUM=1008 TIMEOUT=" + std::to_string(kTimeout) +
                         ";\n"
                         "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO "
                         "EXTENDED_INTERFACE QUANTITY=2;\n");
  ASSERT_TRUE(node.started()) << node.output();
  std::vector<std::unique_ptr<RawSocket>> holders;
  std::vector<bool> trickles;
  for (const Crowd& c : h.crowds)
    for (int i = 0; i < c.count; ++i) {
      const uint32_t from = c.first + static_cast<uint32_t>(i % c.addresses);
      holders.push_back(std::make_unique<RawSocket>(node.port(), from));
      ASSERT_TRUE(holders.back()->connected())
          << i << ": " << std::strerror(holders.back()->error());
      trickles.push_back(c.attack == Attack::trickle);
    }
  // The client comes once the node has taken every holder, however long a
  // loaded machine takes for a thousand: the node drops what it cannot
  // keep as it accepts them.
  const int dropped = surplus(h.crowds);
  if (dropped > 0) {
    ASSERT_GE(closed_by_node(holders, dropped, vsbase::Deadline::after_ms(120000)), dropped);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string rec = raw_record("ECHO", 1, 1000, std::string(1000, 't'));
    for (size_t at = 0; at < rec.size() && !done.load(); ++at) {
      for (size_t i = 0; i < holders.size(); ++i)
        if (trickles[i]) holders[i]->send(rec.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  {
    Client c("NODE1", (kTimeout + 2) * 2);
    ASSERT_EQ(c.open_rc(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.call("ECHO", 1, "answered").data, "answered") << i;
  }
  done = true;
  trickle.join();
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
}

constexpr uint32_t kOther = INADDR_LOOPBACK + 1;

INSTANTIATE_TEST_SUITE_P(
    Hubr, PathHolders,
    ::testing::Values(
        Holders{"idle_here_trickling_elsewhere",
                {{Attack::idle, INADDR_LOOPBACK, 1, 120}, {Attack::trickle, kOther, 8, 8}}},
        Holders{"idle_elsewhere_trickling_here",
                {{Attack::idle, kOther, 1, 120}, {Attack::trickle, INADDR_LOOPBACK, 1, 8}}},
        Holders{"idle_from_many_addresses", {{Attack::idle, kOther, 10, 400}}},
        Holders{"connecting_elsewhere", {{Attack::idle, kOther, 1, 1000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients of one address between their requests, in a session (a bound
// server) or not, keep their paths while newcomers of the same address
// crowd in; a well-behaved newcomer is served on the path left.
TEST_F(Hubr, ClientsBetweenRequestsKeepTheirPathsAgainstNewcomers) {
  hubrfix::Node node("NODE1", with_echo("QUANTITY=3 MAXIMUM=1008", 1));
  ASSERT_TRUE(node.started()) << node.output();
  Client bound("NODE1"), unbound("NODE1");
  ASSERT_EQ(bound.call("ECHO", GS_FN_BIND).rc, 0);
  ASSERT_EQ(unbound.call("*", -8, {}, 9).rc, 0);
  std::vector<std::unique_ptr<RawSocket>> crowd;
  for (int i = 0; i < 100; ++i) {
    crowd.push_back(std::make_unique<RawSocket>(node.port()));
    ASSERT_TRUE(crowd.back()->connected()) << i << ": " << std::strerror(crowd.back()->error());
  }
  for (int i = 0; i < 3; ++i) {
    Client newcomer("NODE1");
    EXPECT_EQ(newcomer.call("*", -8, {}, 9).rc, 0) << i;
  }
  EXPECT_EQ(bound.call("ECHO", 1, "still mine").data, "still mine");
  EXPECT_EQ(unbound.call("*", -8, {}, 9).rc, 0);
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
}

// One address's clients in their sessions (a Telephony Server's or a
// bench's hundreds) get a path each while paths are free: twice as many as
// the lobby keeps waiting from one address, each holding its path, and each
// served on it again once all are in.
TEST_F(Hubr, OneAddressGetsAPathPerClientWhilePathsAreFree) {
  constexpr int kClients = 2 * static_cast<int>(hubr::kLobbyPerPeer);
  hubrfix::Node node("NODE1",
                     with_echo("QUANTITY=" + std::to_string(kClients + 8) + " MAXIMUM=1008", 1));
  ASSERT_TRUE(node.started()) << node.output();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>("NODE1"));
    ASSERT_EQ(clients.back()->open_rc(), 0) << i;
    const Reply r = clients.back()->call("ECHO", 1, "in " + std::to_string(i));
    ASSERT_EQ(r.rc, 0) << i;
    EXPECT_EQ(r.data, "in " + std::to_string(i));
  }
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(clients[i]->call("ECHO", 1, "again " + std::to_string(i)).data,
              "again " + std::to_string(i));
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
}

TEST_F(Hubr, IdleAndTricklingConnectionsAreClosedAtThePathsLimits) {
  hubrfix::Node node("NODE1", with_echo("QUANTITY=3 MAXIMUM=1008 TIMEOUT=2", 1));
  ASSERT_TRUE(node.started()) << node.output();
  // Silent from the start, and a record that goes on a byte at a time
  // within each wait but never ends.
  RawSocket idle(node.port()), trickling(node.port());
  const std::string rec = raw_record("ECHO", 1, 500, std::string(500, 't'));
  std::atomic<bool> closed{false};
  std::thread t([&] {
    for (size_t at = 0; at < rec.size() && !closed.load(); ++at) {
      if (!trickling.send(rec.substr(at, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(trickling.closed_by_peer());
  closed = true;
  t.join();
  node.child().kill(SIGTERM);
  EXPECT_EQ(node.child().wait().code, 16) << node.rest();
}

}  // namespace
