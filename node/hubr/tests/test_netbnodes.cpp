// Two node processes and a command server, through real processes: node A
// serves clients on a NetBIOS requester path, reaches node B's echo server
// over a real NetBIOS server path, and its "OSCMDS" server path reaches the
// command server it started. Node B runs in another installation on the
// same NetBIOS network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "gslib.h"
#include "gsrec.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

// An installation directory of a node: its global settings, its path
// configuration and the message catalogue.
std::string installation(const std::string& name, const std::string& node, const std::string& ssgsi,
                         const std::string& vsgbl_extra = "") {
  const std::string dir = vstest::work_dir() + "/" + name;
  fs::create_directories(dir);
  vstest::write_file(
      dir + "/VSGBL.CFG",
      "zoz_name \"" + node + "\"\nscreen_lang \"E\"\ntr_adapter \"150\"\n" + vsgbl_extra);
  vstest::write_file(dir + "/SSGSI.CFG", ssgsi);
  vstest::write_file(dir + "/EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  return dir;
}

// A node process, started in its installation; ready once it says it has
// started (message 2068).
struct NodeProcess {
  vstest::Child child;
  NodeProcess(const std::string& dir, const std::vector<std::string>& env)
      : child({vstest::bin("hubr")}, vstest::Options().dir(dir).env(env).merge_stderr()) {}
  std::string seen;
  bool started() {
    for (;;) {
      const std::string l = child.line();
      seen += l + "\n";
      if (l.empty()) return false;
      if (l.find(" started") != std::string::npos && l.find("Node ") != std::string::npos)
        return true;
    }
  }
};

struct NetbClient {
  int16_t ses = 0;
  void* buf = nullptr;
  int16_t rc = -1;
  NetbClient(const char* node, const char* name, int32_t adapter = GSLIB_ADAPTER_LOCAL) {
    rc = OpnSesGSE(adapter, node, name, 100, 1, 64, &buf, 0, &ses);
  }
  ~NetbClient() { hang_up(); }
  void hang_up() {
    if (rc == 0) CloSesGS(ses);
    rc = -1;
  }
  struct Reply {
    int16_t rc = -1;
    std::string data;
  };
  Reply ask(const char* server, int16_t func, const std::string& data) {
    std::vector<char> out(4000);
    uint16_t len = 0;
    int16_t src = 0;
    Reply r;
    r.rc = SrqRrsGSP(ses, server, func, data.data(), static_cast<uint16_t>(data.size()), out.data(),
                     static_cast<uint16_t>(out.size()), &len, &src, nullptr);
    if (r.rc == 0) r.rc = src;
    r.data.assign(out.data(), len);
    return r;
  }
  // A command for the command server, wrapped in an indirect request to
  // the node (the node has no passwords and lets it through as open).
  Reply command(const char* node, const std::string& text) {
    std::string data = "OSCMDS  ";
    const int16_t f = GS_FN_COMMAND;
    data.append(reinterpret_cast<const char*>(&f), sizeof f);
    return ask(node, GS_FN_INDIRECT, data + text);
  }
};

template <size_t N>
std::string lit(const char (&s)[N]) {
  return std::string(s, N - 1);
}

}  // namespace

TEST(NetbiosNodes, ClientsRemoteServersAndTheCommandServer) {
  const std::string ns = std::getenv("VS_NAMESPACE") != nullptr ? std::getenv("VS_NAMESPACE") : "t";
  const std::string network = "VS_NETBIOS_NETWORK=" + ns + "net";
  // This process joins the network too (before its first NetBIOS command).
  ::setenv("VS_NETBIOS_NETWORK", (ns + "net").c_str(), 1);
  const std::string b_dir = installation("B", "NODEB",
                                         "TYPE=GS_NODE NODE_NAME=NODEB LISTEN=NODEBLSN;\n"
                                         "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=4080;\n"
                                         "TYPE=SERV_LOC SERVER_NAME=ECHOB PROGRAM=ECHOSRV\n"
                                         "   EXTENDED_INTERFACE QUANTITY=1;\n");
  NodeProcess b(b_dir, {"VS_NAMESPACE=" + ns + "b", network});
  ASSERT_TRUE(b.started()) << b.seen;

  const std::string a_dir = installation("A", "NODEA",
                                         "TYPE=GS_NODE NODE_NAME=NODEA LISTEN=NODEALSN;\n"
                                         "TYPE=REQ_LOC_NETB QUANTITY=2 MAXIMUM=4080;\n"
                                         "TYPE=SERV_NETB SERVER_NAME=ECHOB CALL_NAME=NODEBLSN\n"
                                         "   QUANTITY=1 TIMEOUT=60 DATA=ASCII0;\n"
                                         "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=SHLXA\n"
                                         "   QUANTITY=1 TIMEOUT=60;\n"
                                         "TYPE=SERV_LOC SERVER_NAME=LOCAL PROGRAM=ECHOSRV\n"
                                         "   EXTENDED_INTERFACE QUANTITY=1;\n",
                                         "nm_open_node \"yes\"\n");
  NodeProcess a(a_dir, {network, "SHLX_TIMEOUT=4"});
  ASSERT_TRUE(a.started()) << a.seen;

  {
    // A request reaches the echo server on node B and its reply comes back.
    NetbClient c("NODEALSN", "CLIENT1");
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.ask("ECHOB", GS_FN_BIND, "").rc, 0);
    NetbClient::Reply r = c.ask("ECHOB", 5, "over the network");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, "over the network");
    EXPECT_EQ(c.ask("LOCAL", 5, "here").data, "here");
    // The client hangs up in the middle of its session, ECHOB still bound.
    c.hang_up();
  }
  {
    // Its servers were unbound: node B's single instance binds again. Node A
    // unbinds on its own path thread once it sees the hang-up, so until then
    // the instance is still taken (busy).
    NetbClient c("NODEALSN", "CLIENT2");
    ASSERT_EQ(c.rc, 0);
    const auto freed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int16_t bind = c.ask("ECHOB", GS_FN_BIND, "").rc;
    while (bind == GS_RC_BUSY && std::chrono::steady_clock::now() < freed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      bind = c.ask("ECHOB", GS_FN_BIND, "").rc;
    }
    EXPECT_EQ(bind, 0);
    EXPECT_EQ(c.ask("ECHOB", 5, "again").data, "again");
    EXPECT_EQ(c.ask("ECHOB", GS_FN_UNBIND, "").rc, 0);

    // The command server the node started runs commands for it; a record
    // addressed to it straight is refused.
    EXPECT_EQ(c.ask("OSCMDS", GS_FN_COMMAND, "echo hi").rc, GS_RC_WRITE_PASSWORD);
    NetbClient::Reply r = c.command("NODEA", "echo hi");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, lit("echo hi\r\nhi\r\n\r\n\0"));
    // A command that sleeps past the time-out (4 s here) is killed; the
    // next runs.
    const auto t0 = std::chrono::steady_clock::now();
    r = c.command("NODEA", "sleep 40");
    EXPECT_EQ(r.rc, GS_RC_CMD_TIMEOUT);
    // Well under the 20 s the command server takes without the setting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(19));
    r = c.command("NODEA", "echo next");
    EXPECT_EQ(r.data, lit("echo next\r\nnext\r\n\r\n\0"));
  }

  a.child.kill(SIGTERM);
  EXPECT_EQ(a.child.wait().code, 16);
  {
    // Node A's stop hung up its session to node B: both of B's requester
    // paths listen again.
    NetbClient c1("NODEBLSN", "CLIENTX", GSLIB_ADAPTER_FIRST);
    NetbClient c2("NODEBLSN", "CLIENTY", GSLIB_ADAPTER_FIRST);
    ASSERT_EQ(c1.rc, 0);
    ASSERT_EQ(c2.rc, 0);
    EXPECT_EQ(c2.ask("ECHOB", 5, "direct").data, "direct");
  }

  // A second break while node B stops after the first: a failure dump
  // named after the node, with every path's heading and section.
  b.child.kill(SIGINT);
  for (std::string l = b.child.line(); !l.empty() && l.find("Ctrl-Break") == std::string::npos;
       l = b.child.line()) {
  }
  b.child.kill(SIGINT);
  const std::string rest = b.child.output();
  EXPECT_EQ(b.child.wait().code, 16) << rest;
  const std::string dump = vstest::read_file(b_dir + "/NODEB.DMP");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump.rfind("Dump of NODEB", 0), 0u) << dump.substr(0, 100);
  for (const char* part :
       {"\nZOZ module HUBRCMAP\nCheck global locks\n", " Path 0 Entry ", " - Local - Server\n",
        " Path 1 Entry ", " Path 2 Entry ", " - Real NetBIOS - Requester - ",
        "Path Table Extension\n", "NetBIOS NCB\n", "Requester I/O Area\n",
        " \n ****** End of Node ******\n \n", "****** End of Dump ******\n"})
    EXPECT_NE(dump.find(part), std::string::npos) << part;
  struct stat st {};
  ASSERT_EQ(::stat((b_dir + "/NODEB.DMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}
