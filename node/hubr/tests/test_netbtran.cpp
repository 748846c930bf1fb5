// The node's NetBIOS transport on the NetBIOS engine: a requester path's
// conversation loop serving GS clients, a client that hangs up with servers
// bound, records shorter than their header, the wrappers' failure rules and
// the adapter number of every control block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "gslib.h"
#include "msgcat.h"
#include "ncb.h"
#include "netbfix.h"
#include "netbtran.h"
#include "nodeout.h"
#include "pefield.h"
#include "strutil.h"
#include "testenv.h"

using netbfix::eventually;
using netbfix::Path;

namespace {

// A real-NetBIOS submit function that records every control block and can
// answer chosen commands itself.
struct FakeReal {
  static std::mutex mu;
  static std::vector<NCB> seen;
  static std::map<uint8_t, uint8_t> answers;  // command -> return code
  static unsigned char submit(void* p) {
    NCB* n = static_cast<NCB*>(p);
    {
      std::lock_guard lk(mu);
      seen.push_back(*n);
      auto it = answers.find(n->ncb_command);
      if (it != answers.end()) {
        n->ncb_retcode = it->second;
        return it->second;
      }
    }
    return real_netb(n);
  }
  static void clear() {
    std::lock_guard lk(mu);
    seen.clear();
    answers.clear();
  }
};
std::mutex FakeReal::mu;
std::vector<NCB> FakeReal::seen;
std::map<uint8_t, uint8_t> FakeReal::answers;

class NetbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(node_.node_id, "TESTNODE", 9);
    env_.out = &out_;
    env_.node = &node_;
    env_.goto_server = &netbfix::Router::route;
    env_.real_netb = &FakeReal::submit;
    netbfix::Router::current() = &router_;
    FakeReal::clear();
  }
  void TearDown() override { netbfix::Router::current() = nullptr; }

  // Ends a requester path's loop as path control does: the cancel mark,
  // then a CANCEL of its listen.
  void cancel(Path& p, std::thread& t) {
    hubr::st(p.e.cancel_mark, 1);
    hubr::st(p.e.stop_reason, GS_RC_PATH_INACTIVE);
    while (
        !eventually([&] { return hubr::ld(p.e.in_netbios) == 0; }, std::chrono::milliseconds(300)))
      hubr::cancel_LAN(env_, p.e.path_kind, &p.e, &ctl_.e);
    t.join();
  }

  hubr::NodeOutput out_{hubr::OutputSettings{}};
  NODE_BLOCK node_{};
  hubr::NodeEnv env_;
  netbfix::Router router_;
  Path ctl_{PE_KIND_LOCAL, true, "", "", 0};  // the path that cancels (the node's own)
};

int16_t open(const char* node, const char* client, void** buf, int16_t* ses) {
  return OpnSesGSE(GSLIB_ADAPTER_LOCAL, node, client, 20, 1, 64, buf, 0, ses);
}

}  // namespace

// A client binds two servers, is served, and hangs up in the middle of its
// session: the path unbinds both through the router and listens again for
// the next client.
TEST_F(NetbTest, ClientHangsUpMidSessionAndItsServersAreUnbound) {
  Path p(PE_KIND_LOCNETB, false, "NBNODE1", "", 3);
  p.e.bound.row = &p.row;
  hubr::add_name(env_, 1, p.e.path_kind, &p.e, &p.e);
  ASSERT_EQ(p.e.last_rc, 0);
  std::thread t([&] { hubr::netb_req(env_, &p.e); });

  void* buf = nullptr;
  int16_t ses = 0;
  ASSERT_EQ(open("NBNODE1", "CLIENT1", &buf, &ses), 0);
  uint16_t len = 0;
  int16_t src = 0;
  char reply[64] = {};
  EXPECT_EQ(SrqRrsGSP(ses, "SRVA", GS_FN_BIND, "", 0, reply, 0, &len, &src, nullptr), 0);
  EXPECT_EQ(SrqRrsGSP(ses, "SRVB", GS_FN_BIND, "", 0, reply, 0, &len, &src, nullptr), 0);
  EXPECT_EQ(SrqRrsGSP(ses, "SRVA", 5, "ping", 4, reply, sizeof reply, &len, &src, nullptr), 0);
  EXPECT_EQ(std::string(reply, len), "ping");
  EXPECT_EQ(std::string(p.ext.client, 7), "CLIENT1");
  EXPECT_EQ(hubr::ld(p.e.state), PE_STATE_BUSY);
  EXPECT_EQ(CloSesGS(ses), 0);

  ASSERT_TRUE(router_.wait_for(5));
  EXPECT_EQ(router_.snapshot(),
            (std::vector<std::string>{"bind SRVA    ", "bind SRVB    ", "echo SRVA    ",
                                      "unbind SRVA    ", "unbind SRVB    "}));
  ASSERT_TRUE(eventually([&] { return hubr::ld(p.e.state) == PE_STATE_AVAILABLE; }));
  for (const auto& s : p.row.slot) EXPECT_EQ(s.server[0], '\0');
  EXPECT_EQ(std::string(p.ext.client, 16), std::string(16, ' '));
  EXPECT_EQ(p.e.stop_reason, 0);

  // The next client is served on the same path.
  ASSERT_EQ(open("NBNODE1", "CLIENT2", &buf, &ses), 0);
  EXPECT_EQ(SrqRrsGSP(ses, "SRVC", 5, "pong", 4, reply, sizeof reply, &len, &src, nullptr), 0);
  EXPECT_EQ(std::string(reply, len), "pong");
  EXPECT_EQ(CloSesGS(ses), 0);

  cancel(p, t);
  EXPECT_EQ(p.e.stop_reason, GS_RC_PATH_INACTIVE);
  EXPECT_EQ(p.e.fail_count, 1);
  hubr::delete_name(env_, p.e.path_kind, &p.e, &p.e);
}

// A record that announces more data than arrived is answered 888 and never
// reaches the router (nothing of the buffer's earlier contents is routed).
TEST_F(NetbTest, RecordShorterThanItsHeaderIsNotRouted) {
  Path p(PE_KIND_LOCNETB, false, "NBNODE2", "", 3);
  hubr::add_name(env_, 1, p.e.path_kind, &p.e, &p.e);
  std::thread t([&] { hubr::netb_req(env_, &p.e); });

  NCB n{};
  n.ncb_command = NCBADDNAME;
  netbfix::pad(reinterpret_cast<char*>(n.ncb_name), "RAWCLIENT", 16);
  ASSERT_EQ(NETBIOS3(&n), 0);
  NCB c = n;
  c.ncb_command = NCBCALL;
  netbfix::pad(reinterpret_cast<char*>(c.ncb_callname), "NBNODE2", 16);
  ASSERT_EQ(NETBIOS3(&c), 0);
  struct Case {
    size_t sent;
    uint16_t declared;
  };
  for (const Case k : {Case{16, 100}, Case{20, 5}, Case{8, 0}}) {
    uint8_t rec[64] = {};
    GS_HDR h{};
    netbfix::pad(h.achServer, "SRVA", 8);
    h.sFunc = 5;
    h.usDataLen = k.declared;
    h.usMaxReply = 32;
    std::memcpy(rec, &h, sizeof h);
    NCB s = c;
    s.ncb_command = NCBSEND;
    s.ncb_buffer = rec;
    s.ncb_length = static_cast<uint16_t>(k.sent);
    ASSERT_EQ(NETBIOS3(&s), 0);
    uint8_t back[64] = {};
    NCB r = c;
    r.ncb_command = NCBRECV;
    r.ncb_buffer = back;
    r.ncb_length = sizeof back;
    ASSERT_EQ(NETBIOS3(&r), 0);
    GS_HDR got;
    std::memcpy(&got, back, sizeof got);
    EXPECT_EQ(got.sFunc, GS_RC_TOO_LARGE) << k.sent;
    EXPECT_EQ(got.usMaxReply, 0);
    EXPECT_EQ(r.ncb_length, GS_HDR_SIZE);
  }
  EXPECT_TRUE(router_.snapshot().empty());
  NCB h = c;
  h.ncb_command = NCBHANGUP;
  NETBIOS3(&h);
  cancel(p, t);
}

// Replies of a server path: the reply length never exceeds what arrived.
TEST_F(NetbTest, ServerPathCallsSendsAndReceives) {
  Path srv(PE_KIND_LOCNETB, false, "NBSERVER", "", 9);
  srv.e.bound.row = &srv.row;
  hubr::add_name(env_, 1, srv.e.path_kind, &srv.e, &srv.e);
  std::thread t([&] { hubr::netb_req(env_, &srv.e); });

  Path sp(PE_KIND_LOCNETB, true, "NBCALLER", "NBSERVER", 1);
  hubr::add_name(env_, 2, sp.e.path_kind, &sp.e, &sp.e);
  ASSERT_EQ(sp.e.last_rc, 0);
  sp.e.timeout = 20;
  hubr::conn_LAN(env_, sp.e.path_kind, &sp.e);
  ASSERT_EQ(sp.e.last_rc, 0);
  EXPECT_NE(sp.e.u.netb.session, 0);

  GS_HDR* h = sp.hdr();
  netbfix::pad(h->achServer, "SRVX", 8);
  h->sFunc = 5;
  h->usDataLen = 3;
  h->usMaxReply = 100;
  std::memcpy(sp.buf.data() + 16, "abc", 3);
  hubr::send_LAN(env_, hubr::kToServer, sp.e.path_kind, &sp.e, h->usDataLen);
  ASSERT_EQ(sp.e.last_rc, 0);
  EXPECT_EQ(hubr::receive_LAN(env_, hubr::kToServer, sp.e.path_kind, &sp.e), 19);
  ASSERT_EQ(sp.e.last_rc, 0);
  EXPECT_EQ(h->sFunc, 0);
  EXPECT_EQ(h->usMaxReply, 3);
  EXPECT_EQ(sp.data(3), "abc");

  // A server whose reply claims more than it sent: cut to what arrived.
  netbfix::Router::current() = nullptr;
  env_.goto_server = [](hubr::NodeEnv&, PATH_ENTRY* p, bool) -> uint16_t {
    p->path_buff_ptr->sFunc = 0;
    p->path_buff_ptr->usMaxReply = 50;
    return 1;
  };
  h->usDataLen = 0;
  hubr::send_LAN(env_, hubr::kToServer, sp.e.path_kind, &sp.e, 0);
  EXPECT_EQ(hubr::receive_LAN(env_, hubr::kToServer, sp.e.path_kind, &sp.e), 17);
  EXPECT_EQ(h->usMaxReply, 1);

  EXPECT_EQ(hubr::terminate_conn(env_, sp.e.path_kind, &sp.e), 0);
  EXPECT_EQ(std::string(sp.e.u.netb.call_name, 8), "NBSERVER") << "a server keeps its partner";
  ASSERT_TRUE(eventually([&] { return hubr::ld(srv.e.state) == PE_STATE_AVAILABLE; }));
  cancel(srv, t);
}

// The failure rules of the wrappers, on a transport that answers what the
// case asks for.
TEST_F(NetbTest, FailureRulesOfTheWrappers) {
  struct Case {
    const char* what;
    uint8_t command;
    uint8_t answer;
    int32_t last_rc;
    int32_t timeouts;
  };
  const Case cases[] = {
      {"send timed out", NCBSEND, NRC_CMDTMO, 0, 1},
      {"send closed", NCBSEND, NRC_SCLOSED, 310, 0},
      {"receive timed out", NCBRECV, NRC_CMDTMO, 305, 1},
      {"receive aborted", NCBRECV, NRC_SABORT, 324, 0},
      {"listen cancelled", NCBLISTEN, NRC_CMDCAN, 311, 0},
  };
  for (const auto& c : cases) {
    FakeReal::clear();
    FakeReal::answers[c.command] = c.answer;
    Path p(PE_KIND_NETBIOS, false, "FAKE", "PARTNER", 4);
    p.e.router_sending = 1;  // no console lines from the reports
    if (c.command == NCBSEND) hubr::send_LAN(env_, hubr::kToClient, 0, &p.e, 0);
    if (c.command == NCBRECV) hubr::receive_LAN(env_, hubr::kToClient, 0, &p.e);
    if (c.command == NCBLISTEN) hubr::wait_for_conn(env_, 0, &p.e);
    EXPECT_EQ(p.e.last_rc, c.last_rc) << c.what;
    EXPECT_EQ(p.e.timeout_count, c.timeouts) << c.what;
    EXPECT_EQ(p.e.in_netbios, 0) << c.what;
  }

  // A path with the cancel mark submits nothing.
  FakeReal::clear();
  Path p(PE_KIND_NETBIOS, false, "FAKE", "PARTNER", 4);
  p.e.cancel_mark = 2;
  hubr::send_LAN(env_, hubr::kToClient, 0, &p.e, 0);
  hubr::receive_LAN(env_, hubr::kToClient, 0, &p.e);
  hubr::wait_for_conn(env_, 0, &p.e);
  EXPECT_TRUE(FakeReal::seen.empty());
  EXPECT_EQ(p.e.last_rc, GS_RC_PATH_INACTIVE);
  EXPECT_EQ(p.e.stop_reason, GS_RC_PATH_INACTIVE);

  // A name that the adapter already has is no failure.
  Path a(PE_KIND_LOCNETB, false, "TWICE", "", 5);
  hubr::add_name(env_, 1, a.e.path_kind, &a.e, &a.e);
  hubr::add_name(env_, 1, a.e.path_kind, &a.e, &a.e);
  EXPECT_EQ(a.e.last_rc, 0);
  hubr::delete_name(env_, a.e.path_kind, &a.e, &a.e);
  EXPECT_EQ(a.e.progress_code, 0) << "each wrapper puts the caller's progress code back";
}

// Every control block carries the node's adapter number.
TEST_F(NetbTest, EveryControlBlockCarriesTheAdapterNumber) {
  for (int adapter : {1, 0}) {
    FakeReal::clear();
    node_.adapter = adapter;
    Path p(PE_KIND_NETBIOS, true, "ADAPTERTEST", "NOBODYHERE", 1);
    p.e.router_sending = 1;
    hubr::add_name(env_, 1, 0, &p.e, &p.e);
    hubr::conn_LAN(env_, 0, &p.e);
    EXPECT_EQ(p.e.last_rc, GS_RC_NB_NOCALL);
    hubr::cancel_LAN(env_, 0, &p.e, &p.e);
    hubr::delete_name(env_, 0, &p.e, &p.e);
    hubr::reset_LAN(env_, 0, false, &p.e);
    ASSERT_EQ(FakeReal::seen.size(), 5u);
    for (const NCB& n : FakeReal::seen) EXPECT_EQ(n.ncb_lana_num, adapter) << int{n.ncb_command};
  }
}

TEST_F(NetbTest, ResetForStartAndForStop) {
  Path n(PE_KIND_LOCAL, true, "", "", 0);
  hubr::reset_LAN(env_, PE_KIND_LOCNETB, true, &n.e);
  EXPECT_EQ(node_.result, 0);
  EXPECT_EQ(node_.netbios_ready, 1);
  hubr::reset_LAN(env_, PE_KIND_LOCNETB, false, &n.e);
  EXPECT_EQ(node_.result, 0);
  // Real NetBIOS without its transport module: the environment is missing.
  env_.real_netb = nullptr;
  hubr::reset_LAN(env_, PE_KIND_NETBIOS, false, &n.e);
  EXPECT_EQ(node_.result, GS_RC_NETBIOS_BASE + NRC_ENVNOTDEF);
  EXPECT_EQ(node_.netbios_ready, 0);
}
