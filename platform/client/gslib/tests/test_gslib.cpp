// GSLIB against scripted fake nodes: a separate node process over TCP/IP,
// in-process nodes over TCP/IP and over the NetBIOS emulation.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "freeport.h"
#include "gsfakenode.h"
#include "gslib.h"
#include "testenv.h"

namespace {

// ---- A fake node in a process of its own ---------------------------------------

class NodeProcess {
 public:
  NodeProcess(const std::string& node, const std::string& script) : node_(start(node, script)) {
    const std::string ready = node_.line();
    if (std::sscanf(ready.c_str(), "READY %hu", &port_) != 1)
      throw std::runtime_error("fake node did not start: " + node_.error());
  }
  // Ends the node; its request log is then in "<node>.LOG". Its exit code
  // (-1 when it did not exit).
  int finish() {
    node_.close_stdin();
    return node_.wait().code;
  }
  uint16_t port() const { return port_; }

 private:
  static vstest::Child start(const std::string& node, const std::string& script) {
    {
      std::ofstream f(node + ".script");
      f << script;
    }
    return vstest::Child({vstest::bin("gs_fake_node"), node, node + ".script"});
  }

  vstest::Child node_;
  uint16_t port_ = 0;
};

std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream f(name);
  std::vector<std::string> v;
  std::string l;
  while (std::getline(f, l)) v.push_back(l);
  return v;
}

// Builds a record at `rec`.
void build(uint8_t* rec, const char* server, int16_t func, const std::string& data,
           uint16_t max_reply) {
  GS_HDR h{};
  std::memset(h.achServer, ' ', GS_NAME_LEN);
  std::memcpy(h.achServer, server, std::strlen(server));
  h.sFunc = func;
  h.usDataLen = static_cast<uint16_t>(data.size());
  h.usMaxReply = max_reply;
  std::memcpy(rec, &h, GS_HDR_SIZE);
  std::memcpy(rec + GS_HDR_SIZE, data.data(), data.size());
}

GS_HDR header(const void* rec) {
  GS_HDR h;
  std::memcpy(&h, rec, GS_HDR_SIZE);
  return h;
}

int16_t open_session(const char* node, void** buf, int16_t* ses, int32_t timeout = 0,
                     uint32_t size = 0x4000, int32_t adapter = 150) {
  return OpnSesGSE(adapter, node, "CLIENT1", timeout, 1, 64, buf, size, ses);
}

// ---- The whole conversation through a node process ---------------------------------

TEST(Gslib, ConversationWithANodeProcess) {
  NodeProcess node("NODE1",
                   "# the node answers binds itself\n"
                   "-1 reply 0\n"
                   "-2 reply 0\n"
                   "5 reply 0 hello world\n"
                   "6 reply 871\n");
  void* buf = nullptr;
  int16_t ses = 0;
  ASSERT_EQ(open_session("NODE1", &buf, &ses), 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_GE(ses, 1);
  auto* b = static_cast<uint8_t*>(buf);

  uint16_t len = 99;
  int16_t src = 99;
  uint32_t detail = 99;
  EXPECT_EQ(SrqRrsGSP(ses, "PHSERVER", GS_FN_BIND, b + 16, 0, b + 16, 0, &len, &src, &detail), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(src, 0);

  // A record built in the session buffer; the reply lands in the same place.
  build(b, "PHSERVER", 5, "ping", 0x3FF0);
  ASSERT_EQ(SrqRrsGS(ses, b), 0);
  GS_HDR h = header(b);
  EXPECT_EQ(h.sFunc, 0);
  EXPECT_EQ(h.usMaxReply, 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 16), 11), "hello world");
  EXPECT_EQ(std::string(h.achServer, 8), "PHSERVER");

  // A server's refusal: the result equals the stored server code.
  std::memcpy(b + 16, "x", 1);
  EXPECT_EQ(SrqRrsGSP(ses, "APPSTOR", 6, b + 16, 1, b + 16, 0x3FF0, &len, &src, &detail), 871);
  EXPECT_EQ(src, 871);
  EXPECT_EQ(header(b).sFunc, 871);  // the reply header also stands in the buffer

  EXPECT_EQ(SrqRrsGSP(ses, "PHSERVER", GS_FN_UNBIND, b + 16, 0, b + 16, 0, &len, &src, nullptr), 0);
  EXPECT_EQ(CloSesGS(ses), 0);
  EXPECT_EQ(CloSesGS(ses), GS_RC_NB_BADSESSION);
  EXPECT_EQ(SrqRrsGS(ses, b - 0), GS_RC_NB_BADSESSION);

  EXPECT_EQ(node.finish(), 0);
  const std::vector<std::string> want = {
      "conn=1 func=-1 server=PHSERVER len=0 max=0 data=",
      "conn=1 func=5 server=PHSERVER len=4 max=16368 data=ping",
      "conn=1 func=6 server=APPSTOR  len=1 max=16368 data=x",
      "conn=1 func=-2 server=PHSERVER len=0 max=0 data=",
  };
  EXPECT_EQ(lines_of("NODE1.LOG"), want);
}

// ---- Failures ------------------------------------------------------------------------------

TEST(Gslib, NodeNotThereGivesTheOpenFailure) {
  {
    std::ofstream f(GSLIB_PORT_FILE);
    f << "* nobody listens on this port\nvsi_NODE2 " << vstest::free_port() << "/tcp\n";
  }
  void* buf = reinterpret_cast<void*>(1);
  int16_t ses = 7;
  EXPECT_EQ(open_session("NODE2", &buf, &ses), GS_RC_NB_NOCALL);
  EXPECT_EQ(ses, 0);
  // Not mapped to a port: NetBIOS, where nobody has the name either.
  EXPECT_EQ(open_session("NODE9", &buf, &ses, 0, 0x4000, GSLIB_ADAPTER_LOCAL), GS_RC_NB_NOCALL);
  // The node's start-up probe of its adapter.
  EXPECT_EQ(
      OpnSesGSE(GSLIB_ADAPTER_LOCAL, "DUMMY_SERVER", "DUMMY_NODE1   ", 0, 3, 64, &buf, 32, &ses),
      GS_RC_NB_NOCALL);
}

TEST(Gslib, ArgumentChecks) {
  void* buf = nullptr;
  int16_t ses = 0;
  EXPECT_EQ(OpnSesGSE(150, "N", "C", 0, 1, 64, &buf, 0, nullptr), GS_RC_NB_BADARG);
  EXPECT_EQ(open_session("", &buf, &ses), GS_RC_NB_BADNAME);
  EXPECT_EQ(open_session(nullptr, &buf, &ses), GS_RC_NB_BADNAME);
  EXPECT_EQ(open_session("ABCDEFGHIJKLMNOPQ", &buf, &ses), GS_RC_NB_BADNAME);
  EXPECT_EQ(open_session("N", &buf, &ses, 128), GS_RC_NB_BADARG);
  EXPECT_EQ(OpnSesGSE(150, "N", "C", 0, 0, 64, &buf, 0, &ses), GS_RC_NB_BADARG);
  uint8_t rec[32] = {};
  EXPECT_EQ(SrqRrsGS(99, rec), GS_RC_NB_BADSESSION);
  EXPECT_EQ(SrqRrsGSP(99, "S", 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr),
            GS_RC_NB_BADSESSION);
  EXPECT_EQ(CloSesGS(99), GS_RC_NB_BADSESSION);
}

TEST(Gslib, OversizeRepliesAreRefusedAndTheSessionGoesOn) {
  gsfake::FakeNode node("NODE3", [](const gsfake::Request& r) {
    if (r.hdr.sFunc == 7) {
      gsfake::Reply o;
      o.oversize = 10;  // ten bytes more than the request accepts
      return o;
    }
    if (r.hdr.sFunc == 9) return gsfake::Reply::answer(0, std::string(200, 'z'));
    return gsfake::node_like(r);
  });
  node.publish();
  void* buf = nullptr;
  int16_t ses = 0;
  ASSERT_EQ(open_session("NODE3", &buf, &ses, 0, 64), 0);
  auto* b = static_cast<uint8_t*>(buf);

  build(b, "SRV", 7, "abc", 20);
  EXPECT_EQ(SrqRrsGS(ses, b), GS_RC_TOO_LARGE);
  EXPECT_EQ(header(b).sFunc, 7);  // the caller's record is left as it was

  // The reply fits the request's maximum but not the 64-byte session buffer.
  build(b, "SRV", 9, "", 0x3FF0);
  EXPECT_EQ(SrqRrsGS(ses, b), GS_RC_TOO_LARGE);

  // A reply area of 8 bytes for a 200-byte reply.
  uint8_t area[8];
  uint16_t len = 0;
  int16_t src = 0;
  EXPECT_EQ(SrqRrsGSP(ses, "SRV", 9, nullptr, 0, area, sizeof area, &len, &src, nullptr),
            GS_RC_TOO_LARGE);
  EXPECT_EQ(src, 0);

  // A request that does not fit the session buffer is not sent at all.
  build(b, "SRV", 8, std::string(40, 'q'), 40);
  std::memcpy(b + 10, "\x64\x00", 2);  // data length 100
  EXPECT_EQ(SrqRrsGS(ses, b), GS_RC_TOO_LARGE);

  // The stream is still in step.
  build(b, "SRV", 8, "again", 40);
  ASSERT_EQ(SrqRrsGS(ses, b), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 16), header(b).usMaxReply), "again");
  EXPECT_EQ(CloSesGS(ses), 0);
  EXPECT_EQ(node.received().size(), 4u);
  EXPECT_EQ(node.connections(), 1);
}

TEST(Gslib, HangUpAndTimeOutEndTheSession) {
  gsfake::FakeNode node("NODE4", [](const gsfake::Request& r) {
    if (r.hdr.sFunc == 3) return gsfake::Reply::hang_up();
    if (r.hdr.sFunc == 4) return gsfake::Reply::stall();
    return gsfake::node_like(r);
  });
  node.publish();
  void* buf = nullptr;
  int16_t ses = 0;
  uint8_t area[16];
  ASSERT_EQ(open_session("NODE4", &buf, &ses), 0);
  EXPECT_EQ(SrqRrsGSP(ses, "SRV", 3, nullptr, 0, area, 16, nullptr, nullptr, nullptr),
            GS_RC_NB_CLOSED);
  EXPECT_EQ(SrqRrsGSP(ses, "SRV", 1, nullptr, 0, area, 16, nullptr, nullptr, nullptr),
            GS_RC_NB_CLOSED);
  EXPECT_EQ(CloSesGS(ses), 0);

  // Time-out 1 (500 ms): the node never answers.
  ASSERT_EQ(open_session("NODE4", &buf, &ses, 1), 0);
  EXPECT_EQ(SrqRrsGSP(ses, "SRV", 4, nullptr, 0, area, 16, nullptr, nullptr, nullptr),
            GS_RC_NB_TIMEOUT);
  EXPECT_EQ(SrqRrsGSP(ses, "SRV", 1, nullptr, 0, area, 16, nullptr, nullptr, nullptr),
            GS_RC_NB_CLOSED);
  EXPECT_EQ(CloSesGS(ses), 0);

  // A new session works again.
  ASSERT_EQ(open_session("NODE4", &buf, &ses), 0);
  EXPECT_EQ(SrqRrsGSP(ses, "SRV", 1, "hi", 2, area, 16, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(CloSesGS(ses), 0);
  EXPECT_EQ(node.connections(), 3);
}

// Waits (generously) until the node has received `n` requests.
template <class Node>
bool wait_for_requests(const Node& node, std::size_t n) {
  for (int i = 0; i < 3000 && node.received().size() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return node.received().size() >= n;
}

TEST(Gslib, CloseEndsARequestThatWaits) {
  gsfake::FakeNode node("NODE5", [](const gsfake::Request&) { return gsfake::Reply::stall(); });
  node.publish();
  void* buf = nullptr;
  int16_t ses = 0;
  ASSERT_EQ(open_session("NODE5", &buf, &ses), 0);
  auto waiting = std::async(std::launch::async, [ses] {
    uint8_t area[16];
    return SrqRrsGSP(ses, "SRV", 1, nullptr, 0, area, 16, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(wait_for_requests(node, 1));
  EXPECT_EQ(CloSesGS(ses), 0);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), GS_RC_NB_CLOSED);
}

// A client whose node stops ends every request it has waiting at once; its
// sessions refuse later requests but stay until it closes them.
TEST(Gslib, AbortEndsTheRequestsOfEverySessionThatWait) {
  gsfake::FakeNode node("NODE7", [](const gsfake::Request&) { return gsfake::Reply::stall(); });
  node.publish();
  int16_t ses[2] = {};
  std::future<int16_t> waiting[2];
  for (int i = 0; i < 2; ++i) {
    void* buf = nullptr;
    ASSERT_EQ(open_session("NODE7", &buf, &ses[i]), 0);
    waiting[i] = std::async(std::launch::async, [s = ses[i]] {
      uint8_t area[16];
      return SrqRrsGSP(s, "SRV", 1, nullptr, 0, area, 16, nullptr, nullptr, nullptr);
    });
  }
  ASSERT_TRUE(wait_for_requests(node, 2));
  EXPECT_EQ(AbortSesGS(), 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(waiting[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(waiting[i].get(), GS_RC_NB_CLOSED);
    uint8_t area[16];
    EXPECT_EQ(SrqRrsGSP(ses[i], "SRV", 1, nullptr, 0, area, 16, nullptr, nullptr, nullptr),
              GS_RC_NB_CLOSED);
    EXPECT_EQ(CloSesGS(ses[i]), 0);
  }
  EXPECT_EQ(node.received().size(), 2u);
}

TEST(Gslib, PortFromTheEnvironmentAndSessionNumbers) {
  gsfake::FakeNode node("NODE6");
  const std::string value = "127.0.0.1:" + std::to_string(node.port());
  ::setenv("vsi_NODE6", value.c_str(), 1);
  int16_t s[3] = {};
  void* buf = nullptr;
  for (auto& x : s) ASSERT_EQ(open_session("NODE6   ", &buf, &x), 0);  // blank-padded name
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(s[2], 3);
  EXPECT_EQ(CloSesGS(s[1]), 0);
  int16_t again = 0;
  ASSERT_EQ(open_session("NODE6", &buf, &again), 0);
  EXPECT_EQ(again, 2);
  for (int16_t x : {s[0], again, s[2]}) {
    uint8_t area[8] = {};
    EXPECT_EQ(SrqRrsGSP(x, "SRV", 1, "n", 1, area, 8, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(CloSesGS(x), 0);
  }
  ::unsetenv("vsi_NODE6");
  EXPECT_EQ(node.received().size(), 3u);
}

// ---- A client started anywhere ----------------------------------------------------

// An installation of its own: the client program copied into `dir`, every
// library of the output directory linked beside it, and `ports` as its
// mapping file (none when empty).
void make_installation(const std::string& dir, const std::string& ports) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  fs::copy_file(vstest::bin("gs_open_probe"), dir + "/gs_open_probe");
  for (const auto& e : fs::directory_iterator(vstest::bin_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("lib", 0) == 0 && e.path().extension() == ".so")
      fs::create_symlink(e.path(), dir + "/" + name);
  }
  if (!ports.empty()) vstest::write_file(dir + "/" + GSLIB_PORT_FILE, ports);
}

TEST(Gslib, ClientFindsTheNodeFromAnyDirectory) {
  gsfake::FakeNode node("NODE7");
  const std::string live = "vsi_NODE7 " + std::to_string(node.port()) + "\n";
  const std::string dead = "vsi_NODE7 " + std::to_string(vstest::free_port()) + "/tcp\n";
  struct Case {
    const char* name;
    std::string installation_file;  // the installation's GSPORTS.CFG
    std::string current_file;       // the client's current directory's
    std::string env;                // vsi_NODE7
    std::string want;
  };
  const std::string port = std::to_string(node.port());
  const std::string no_call = "open " + std::to_string(GS_RC_NB_NOCALL) + " request -1";
  const Case cases[] = {
      {"installation", live, "", "", "open 0 request 0"},
      {"current first", live, dead, "", no_call},
      {"bare port", "", "", port, "open 0 request 0"},
      {"host and port", "", "", "127.0.0.1:" + port, "open 0 request 0"},
      {"file before environment", dead, "", port, no_call},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string inst = "inst" + std::to_string(&c - cases);
    const std::string elsewhere = "cwd" + std::to_string(&c - cases);
    make_installation(inst, c.installation_file);
    std::filesystem::create_directories(elsewhere);
    if (!c.current_file.empty())
      vstest::write_file(elsewhere + "/" + GSLIB_PORT_FILE, c.current_file);
    const std::string program = std::filesystem::absolute(inst + "/gs_open_probe").string();
    vstest::Run r = vstest::run(
        {program, "NODE7"},
        vstest::Options().dir(elsewhere).env({c.env.empty() ? "vsi_NODE7" : "vsi_NODE7=" + c.env}));
    EXPECT_EQ(r.out, c.want + "\n");
  }
}

// ---- NetBIOS ------------------------------------------------------------------------------

TEST(Gslib, ConversationOverTheNetbiosEmulation) {
  gsfake::FakeNetbiosNode node("NBNODE", [](const gsfake::Request& r) {
    if (r.hdr.sFunc == 7) {
      gsfake::Reply o;
      o.oversize = 3;
      return o;
    }
    if (r.hdr.sFunc == 6) return gsfake::Reply::answer(871, "no");
    return gsfake::node_like(r);
  });
  void* buf = nullptr;
  int16_t ses = 0;
  ASSERT_EQ(open_session("NBNODE", &buf, &ses, 0, 0x4000, GSLIB_ADAPTER_LOCAL), 0);
  auto* b = static_cast<uint8_t*>(buf);
  uint16_t len = 0;
  int16_t src = 0;
  EXPECT_EQ(SrqRrsGSP(ses, "PHSERVER", GS_FN_BIND, b + 16, 0, b + 16, 0, &len, &src, nullptr), 0);
  build(b, "PHSERVER", 5, "echo me", 0x3FF0);
  ASSERT_EQ(SrqRrsGS(ses, b), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 16), header(b).usMaxReply), "echo me");
  EXPECT_EQ(SrqRrsGSP(ses, "PHSERVER", 6, nullptr, 0, b + 16, 100, &len, &src, nullptr), 871);
  EXPECT_EQ(len, 2);
  build(b, "PHSERVER", 7, "", 10);
  EXPECT_EQ(SrqRrsGS(ses, b), GS_RC_TOO_LARGE);
  build(b, "PHSERVER", 5, "still here", 0x3FF0);
  ASSERT_EQ(SrqRrsGS(ses, b), 0);
  EXPECT_EQ(header(b).usMaxReply, 10);
  EXPECT_EQ(SrqRrsGSP(ses, "PHSERVER", GS_FN_UNBIND, b + 16, 0, b + 16, 0, &len, &src, nullptr), 0);

  // A second session from the same client name shares the name.
  int16_t ses2 = 0;
  void* buf2 = nullptr;
  EXPECT_EQ(CloSesGS(ses), 0);
  ASSERT_EQ(open_session("NBNODE", &buf2, &ses2, 0, 0x4000, GSLIB_ADAPTER_LOCAL), 0);
  auto* b2 = static_cast<uint8_t*>(buf2);
  EXPECT_EQ(SrqRrsGSP(ses2, "PHSERVER", 5, "x", 1, b2 + 16, 100, &len, &src, nullptr), 0);
  EXPECT_EQ(CloSesGS(ses2), 0);

  node.stop();
  const auto got = node.received();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].hdr.sFunc, GS_FN_BIND);
  EXPECT_EQ(got[1].text(), "echo me");
  EXPECT_EQ(got[6].connection, 2);
}

}  // namespace
