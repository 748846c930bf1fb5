// The command server: its requests and the shell's output in pieces, and
// the program itself run as its node runs it, with this test process as
// the node (its sessions come from the process named by "-P").
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "gslib.h"
#include "gsrec.h"
#include "shlxreq.h"
#include "testenv.h"
#include "vsbase/process.h"

namespace {

class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Installation);

std::vector<uint8_t> record(const char* server, int16_t func, const std::string& data,
                            uint16_t max_reply) {
  GS_HDR h{};
  std::memset(h.achServer, ' ', GS_NAME_LEN);
  std::memcpy(h.achServer, server, std::min<size_t>(std::strlen(server), GS_NAME_LEN));
  h.sFunc = func;
  h.usDataLen = static_cast<uint16_t>(data.size());
  h.usMaxReply = max_reply;
  std::vector<uint8_t> r(sizeof h + data.size());
  std::memcpy(r.data(), &h, sizeof h);
  std::memcpy(r.data() + sizeof h, data.data(), data.size());
  return r;
}

}  // namespace

// ---- Requests and output ------------------------------------------------------------------

TEST(ShlxRequest, TakenApartAsTheFunctionSays) {
  struct Case {
    const char* server;
    int16_t func;
    std::string data;
    uint16_t max;
    int16_t reply;
    std::string command;
    uint16_t limit;
  };
  const std::string sixteen(16, '#');
  const Case cases[] = {
      {"OSCMDS", GS_FN_COMMAND, "dir", 100, 0, "dir", 100},
      {"OSCMDS", -317, std::string("ls\0rm -rf x", 11), 100, 0, "ls", 100},
      {"OSCMDS", GS_FN_COMMAND_256, "pwd", 60000, 0, "pwd", shlx::kOutputMax},
      {"OSCMDS", GS_FN_COMMAND_AT16, sixteen + "dir", 100, 0, "dir", 100},
      {"OSCMDS", GS_FN_COMMAND_AT16, "short", 100, 0, "", 100},
      {"OSCMDS", GS_FN_COMMAND, "dir", 0, GS_RC_CMD_TRUNCATED, "dir", 0},
      {"OSCMDX", GS_FN_COMMAND, "dir", 100, GS_RC_WRONG_SERVER, "", 0},
      {"oscmds", GS_FN_COMMAND, "dir", 100, GS_RC_WRONG_SERVER, "", 0},
      {"OSCMDS", 5, "dir", 100, GS_RC_UNKNOWN_REQUEST, "", 0},
  };
  for (const auto& c : cases) {
    auto r = record(c.server, c.func, c.data, c.max);
    shlx::Request q = shlx::parse_request(r.data(), r.size());
    EXPECT_EQ(q.reply, c.reply) << c.func << " " << c.data;
    EXPECT_EQ(q.command, c.command) << c.func;
    if (c.reply == 0) {
      EXPECT_EQ(q.limit, c.limit) << c.func;
    }
  }
  // Data announced beyond what arrived is never read.
  auto r = record("OSCMDS", GS_FN_COMMAND, "echo", 100);
  reinterpret_cast<GS_HDR*>(r.data())->usDataLen = 9000;
  EXPECT_EQ(shlx::parse_request(r.data(), r.size()).command, "echo");
  EXPECT_EQ(shlx::parse_request(r.data(), 10).reply, GS_RC_UNKNOWN_REQUEST);
}

TEST(ShlxRequest, QuotesCannotLeaveTheCommand) {
  const std::string in = shlx::shell_input("echo 'a' \"b\"\r\nx");
  EXPECT_EQ(in.substr(0, in.find('\n', in.find("/dev/null"))),
            "command eval 'echo '\\''a'\\'' \"b\"\n\nx' </dev/null");
}

TEST(ShlxRequest, EndPatternFoundWhereverThePiecesSplitIt) {
  const auto& p = shlx::end_pattern();
  const std::string text = "out\r\n" + std::string(p.begin(), p.end()) + "rest";
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1)
    for (size_t cut2 = cut1; cut2 <= text.size(); cut2 += 3) {
      shlx::EndScanner s;
      size_t found = shlx::EndScanner::npos, at = 0;
      const size_t cuts[] = {0, cut1, cut2, text.size()};
      for (int i = 0; i < 3 && found == shlx::EndScanner::npos; ++i) {
        const size_t n = cuts[i + 1] - cuts[i];
        const size_t e = s.feed(reinterpret_cast<const uint8_t*>(text.data()) + cuts[i], n);
        if (e != shlx::EndScanner::npos) found = cuts[i] + e;
        at = cuts[i + 1];
      }
      EXPECT_EQ(found, 5 + shlx::kPatternSize) << cut1 << " " << cut2 << " " << at;
    }
}

// ---- The program --------------------------------------------------------------------------

namespace {

template <size_t N>
std::string lit(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Ended: gone, or a zombie that nobody has reaped yet.
bool ended(pid_t pid) { return vsbase::process_ended(pid); }

bool eventually_ended(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string pid_arg(pid_t pid) { return "-P" + std::to_string(pid); }

// A command server started as the node starts it, with this process as
// its node.
struct Server {
  vstest::Child child;
  explicit Server(const std::vector<std::string>& extra, const char* name = "SHLXTEST")
      : child(args(extra, name), vstest::Options().stderr_to("shlx.err")) {}
  static std::vector<std::string> args(const std::vector<std::string>& extra, const char* name) {
    std::vector<std::string> a = {vstest::bin("shlx"), std::string("-R") + name};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Waits for the first listen.
  bool ready() {
    for (;;) {
      const std::string l = child.line();
      if (l.empty()) return false;
      if (l.find("started") != std::string::npos) return true;
    }
  }
};

struct Reply {
  int16_t rc = -1;
  std::string data;
};

struct Session {
  int16_t ses = 0;
  void* buf = nullptr;
  int16_t open_rc = -1;
  explicit Session(const char* name = "SHLXTEST", const char* client = "TESTNODE") {
    open_rc = OpnSesGSE(GSLIB_ADAPTER_LOCAL, name, client, 120, 1, 64, &buf, 0, &ses);
  }
  ~Session() {
    if (open_rc == 0) CloSesGS(ses);
  }
  Reply send(const char* server, int16_t func, const std::string& data, uint16_t max = 4000) {
    std::vector<char> out(max + 1);
    uint16_t len = 0;
    int16_t src = 0;
    Reply r;
    r.rc = SrqRrsGSP(ses, server, func, data.data(), static_cast<uint16_t>(data.size()), out.data(),
                     max, &len, &src, nullptr);
    r.data.assign(out.data(), len);
    return r;
  }
  Reply cmd(const std::string& c, uint16_t max = 4000) {
    return send("OSCMDS", GS_FN_COMMAND, c, max);
  }
};

}  // namespace

// The commands of one session, as the node sends them.
TEST(Shlx, CommandsThroughThePersistentShell) {
  Server s({pid_arg(getpid()), "-T2", "-DT12"});
  ASSERT_TRUE(s.ready());
  Session n;
  ASSERT_EQ(n.open_rc, 0);

  Reply r = n.cmd("echo hi");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, lit("echo hi\r\nhi\r\n\r\n\0"));
  // Nothing printed: the echoed command line and the empty line.
  EXPECT_EQ(n.cmd("true").data, lit("true\r\n\r\n\0"));
  // The shell keeps its state from one command to the next.
  EXPECT_EQ(n.cmd("cd /; X=kept").rc, 0);
  EXPECT_EQ(n.cmd("pwd; echo $X").data, lit("pwd; echo $X\r\n/\r\nkept\r\n\r\n\0"));
  // The text after 16 bytes of anything.
  EXPECT_EQ(n.send("OSCMDS", GS_FN_COMMAND_AT16, std::string(16, 'z') + "echo at16").data,
            lit("echo at16\r\nat16\r\n\r\n\0"));
  // Errors of the command and of its syntax stay the command's own.
  r = n.cmd("echo \"open");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.data.find("Syntax error"), std::string::npos) << r.data;
  r = n.cmd("cat");  // standard input is closed: nothing to wait for
  EXPECT_EQ(r.rc, 0);

  // Other servers and functions get their codes and run nothing.
  EXPECT_EQ(n.send("OTHER", GS_FN_COMMAND, "touch wrong").rc, GS_RC_WRONG_SERVER);
  EXPECT_EQ(n.send("OSCMDS", 5, "touch wrong").rc, GS_RC_UNKNOWN_REQUEST);
  EXPECT_EQ(n.cmd("ls wrong 2>/dev/null | wc -l").data.find("\r\n0\r\n"),
            std::string("ls wrong 2>/dev/null | wc -l").size());

  // Output past the limit: 818, and the next reply holds only its own.
  EXPECT_EQ(n.cmd("seq 1 5000", 64).rc, GS_RC_CMD_TRUNCATED);
  EXPECT_EQ(n.cmd("echo next").data, lit("echo next\r\nnext\r\n\r\n\0"));

  // "exit" ends the shell; a new one takes the next command.
  EXPECT_EQ(n.cmd("exit 3").rc, 0);
  EXPECT_EQ(n.cmd("echo again").data, lit("echo again\r\nagain\r\n\r\n\0"));

  // "-DT12": the trace with time stamps at levels 1 and 2.
  const std::string trace = vstest::read_file("SHLX.OUT");
  EXPECT_NE(trace.find("Write cmd into pipe"), std::string::npos);
  EXPECT_NE(trace.find("serve_request()"), std::string::npos);
}

// With the command server log configured, a break ends the server with
// its signal number after the exit routine has ended the shell.
TEST(Shlx, BreakRunsTheExitRoutineWhenTheLogIsKept) {
  vstest::write_file("TMSDEF.CFG", "cmdsrv_log_name \"SHLXCMD.LOG\"\ncmdsrv_log_size \"65536\"\n");
  Server s({pid_arg(getpid())});
  ASSERT_TRUE(s.ready());
  {
    Session n;
    ASSERT_EQ(n.open_rc, 0);
    EXPECT_EQ(n.cmd("echo $$ > shell.pid").rc, 0);
  }
  const pid_t shell = std::stoi(vstest::read_file("shell.pid"));
  s.child.kill(SIGINT);
  EXPECT_EQ(s.child.wait().code, SIGINT);
  EXPECT_TRUE(eventually_ended(shell));
  EXPECT_TRUE(std::ifstream("SHLXCMD.LOG").good());
}

// A command silent past its time-out is killed with its process group and
// the next command runs in a new shell; a command that keeps printing is
// never timed out.
TEST(Shlx, SilentCommandIsKilledAtItsTimeOut) {
  Server s({pid_arg(getpid()), "-T1"});
  ASSERT_TRUE(s.ready());
  Session n;
  ASSERT_EQ(n.open_rc, 0);
  EXPECT_EQ(n.cmd("echo $$ > shell.pid").rc, 0);
  const pid_t first = std::stoi(vstest::read_file("shell.pid"));

  const auto t0 = std::chrono::steady_clock::now();
  Reply r = n.cmd("sleep 60 & echo $! > child.pid; sleep 60");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.rc, GS_RC_CMD_TIMEOUT);
  EXPECT_EQ(r.data, "");
  EXPECT_LT(took, std::chrono::seconds(30));
  const pid_t bg = std::stoi(vstest::read_file("child.pid"));
  // The group's kill is sent before the reply; its members end as the
  // kernel gets to them.
  EXPECT_TRUE(eventually_ended(first)) << "the shell was killed";
  EXPECT_TRUE(eventually_ended(bg)) << "the command's background job went with its group";

  EXPECT_EQ(n.cmd("echo after").data, lit("echo after\r\nafter\r\n\r\n\0"));
  r = n.cmd("for i in 1 2 3; do echo $i; sleep 0.6; done");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.data.find("3\r\n"), std::string::npos);
}

// Only the node's own process is served: any other caller is hung up on.
TEST(Shlx, SessionsOfOtherProcessesAreRefused) {
  Server s({pid_arg(getpid())});
  ASSERT_TRUE(s.ready());
  vstest::Child other = vstest::Child::fork([] {
    Session n("SHLXTEST", "INTRUDER");
    if (n.open_rc != 0) return 10;
    Reply r = n.cmd("touch intruded");
    return r.rc == 0 ? 1 : 0;
  });
  EXPECT_EQ(other.wait().code, 0);
  // The refused session's name is given up and taken again before the
  // next listen: a call in between would find nobody.
  ASSERT_TRUE(s.ready());
  Session n;
  ASSERT_EQ(n.open_rc, 0);
  EXPECT_EQ(n.cmd("ls intruded 2>&1 >/dev/null | wc -l").rc, 0);
  EXPECT_FALSE(std::ifstream("intruded").good());
}

// Quiet single-session mode ends when the node hangs up; a command server
// also ends with its node's process.
TEST(Shlx, EndsWithItsSessionOrItsNode) {
  {
    // Quiet: nothing shows the listen; the first session that opens is it.
    Server s({pid_arg(getpid()), "-S"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::unique_ptr<Session> first;
    while (std::chrono::steady_clock::now() < until) {
      first = std::make_unique<Session>();
      if (first->open_rc == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
      Session& n = *first;
      ASSERT_EQ(n.open_rc, 0);
      EXPECT_EQ(n.cmd("echo quiet").rc, 0);
      first.reset();
    }
    EXPECT_EQ(s.child.wait().code, 0);
  }
  vstest::Child node = vstest::Child::fork([] {
    ::pause();
    return 0;
  });
  Server s({pid_arg(node.pid())}, "SHLXTWO");
  ASSERT_TRUE(s.ready());
  node.kill(SIGKILL);
  node.wait();
  EXPECT_EQ(s.child.wait().code, 0);
}

// Command lines that are wrong, and a second server in one directory.
TEST(Shlx, CommandLineAndSingleInstance) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"-RX", "-T0"}, "not valid"},
      {{"-RX", "-T"}, "not valid"},
      {{"-RX", "-T12a"}, "not valid"},
      {{"-RX", "-A2"}, "not valid"},
      {{"-RX", "-Q"}, "not known"},
      {{"-RX", "R"}, "does not begin"},
      {{"-S"}, "Usage"},
      {{"-R12345678901234567"}, "not valid"},
      {{}, "Usage"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = {vstest::bin("shlx")};
    a.insert(a.end(), c.args.begin(), c.args.end());
    vstest::Run r = vstest::run(a, vstest::Options().merge_stderr());
    EXPECT_EQ(r.exit.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  }
  Server s({pid_arg(getpid())});
  ASSERT_TRUE(s.ready());
  vstest::Run second = vstest::run({vstest::bin("shlx"), "-RSECOND"});
  EXPECT_EQ(second.exit.code, 16);
  EXPECT_NE(second.out.find("SHLX is already running"), std::string::npos) << second.out;
  // A real adapter without its transport module beside the program.
  EXPECT_NE(vstest::read_file("SHLX.ERR").find("already running"), std::string::npos);
}
