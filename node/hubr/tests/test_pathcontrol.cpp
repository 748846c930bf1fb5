// Path control on a node's tables in this process: stop, cancel, attach
// and detach cycles of a local server group while another group and a
// NetBIOS requester path keep serving, a plug-in whose init refuses, the
// cancel notice, server paths whose connections are closed, requester
// paths whose threads end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "gslib.h"
#include "netbfix.h"
#include "netbtran.h"
#include "pathcontrol.h"
#include "pefield.h"
#include "plugins.h"
#include "sysk_sem.h"
#include "testenv.h"
#include "tstcalls.h"

using netbfix::eventually;
using netbfix::pad;
using netbfix::Path;

namespace {

// A router for local servers: claims an available instance of the named
// group, calls its `server` entry, releases it.
uint16_t local_router(hubr::NodeEnv& env, PATH_ENTRY* rq, bool) {
  GS_HDR* h = rq->path_buff_ptr;
  if (h->sFunc == GS_FN_BIND || h->sFunc == GS_FN_UNBIND) {
    h->sFunc = 0;
    h->usMaxReply = 0;
    return 0;
  }
  PATH_ENTRY* claimed = nullptr;
  cs_critsec_enter();
  for (int32_t i = 1; i < hubr::serv_count(env) && claimed == nullptr; ++i) {
    PATH_ENTRY& p = env.serv[i];
    if (std::memcmp(p.name, h->achServer, GS_NAME_LEN) == 0 &&
        hubr::ld(p.state) == PE_STATE_AVAILABLE) {
      hubr::st(p.state, PE_STATE_BUSY);
      claimed = &p;
    }
  }
  cs_critsec_exit();
  if (claimed == nullptr) {
    h->sFunc = GS_RC_BUSY;
    h->usMaxReply = 0;
    return 0;
  }
  hubr::st(claimed->active, 1);
  reinterpret_cast<LS_SERVER_FN>(claimed->u.local.server)(h, claimed->instance,
                                                          claimed->trace_levels, claimed);
  hubr::st(claimed->active, 0);
  cs_critsec_enter();
  if (hubr::ld(claimed->state) == PE_STATE_BUSY) hubr::st(claimed->state, PE_STATE_AVAILABLE);
  if (hubr::ld(claimed->state) == PE_STATE_STOP) hubr::st(claimed->state, PE_STATE_ENDED);
  cs_critsec_exit();
  return h->usMaxReply;
}

// A node: the node path, group A (TSTSRVA, two instances), group B
// (TSTSRVB), and a NetBIOS requester path with its thread.
struct ControlNode {
  hubr::NodeOutput out{hubr::OutputSettings{}};
  NODE_BLOCK nb{};
  hubr::NodeEnv env;
  std::vector<PATH_ENTRY> serv = std::vector<PATH_ENTRY>(4);
  std::vector<PATH_EXT> ext = std::vector<PATH_EXT>(4);
  Path rq{PE_KIND_LOCNETB, false, "PCNODE", "", 4};
  std::thread rq_thread;
  // A second requester path for a second client (outside the table).
  Path rq2{PE_KIND_LOCNETB, false, "PCNODE2", "", 9};
  std::thread rq2_thread;

  ControlNode() {
    env.out = &out;
    env.node = &nb;
    env.goto_server = &local_router;
    env.oper = "OPERATOR1";
    for (size_t i = 0; i < serv.size(); ++i) {
      serv[i].table_index = serv[i].path_number = static_cast<int32_t>(i);
      serv[i].server_flag = 1;
      serv[i].ext = &ext[i];
    }
    serv[0].path_kind = PE_KIND_LOCAL;
    group(1, "TSTSRVA", 2);
    group(3, "TSTSRVB", 1);
    env.serv = serv.data();
    nb.serv_path_cnt = 4;
    env.req = &rq.e;
    nb.req_path_cnt = 1;
    hubr::add_name(env, 1, rq.e.path_kind, &rq.e, &rq.e);
    rq.e.thread_id = 1;
    rq_thread = std::thread([this] {
      hubr::netb_req(env, &rq.e);
      hubr::st(rq.e.thread_id, 0);
    });
    hubr::add_name(env, 1, rq2.e.path_kind, &rq2.e, &rq2.e);
    rq2.e.thread_id = 2;
    rq2_thread = std::thread([this] {
      hubr::netb_req(env, &rq2.e);
      hubr::st(rq2.e.thread_id, 0);
    });
  }
  void group(size_t at, const char* module, int q) {
    vs::Module m = hubr::load_installed(module);
    for (int i = 0; i < q; ++i) {
      PATH_ENTRY& e = serv[at + static_cast<size_t>(i)];
      pad(e.name, module, PE_NAME_LEN);
      pad(e.u.local.module_name, module, PE_NAME_LEN);
      e.path_kind = PE_KIND_LOCAL;
      e.quantity = q;
      e.instance = e.u.local.instance = i;
      e.u.local.extended = 1;
      e.state = PE_STATE_AVAILABLE;
      e.group_position = q == 1       ? PE_POS_ONLY
                         : i == 0     ? PE_POS_FIRST
                         : i == q - 1 ? PE_POS_LAST
                                      : PE_POS_MIDDLE;
      EXPECT_TRUE(hubr::bind_extended(&e, m, *env.out, &serv[0]));
    }
    CS_MODULE* mod = m.release();
    for (int i = 0; i < q; ++i) serv[at + static_cast<size_t>(i)].u.local.module = mod;
  }
  ~ControlNode() {
    if (rq_thread.joinable()) {
      hubr::cancel_req(env, &serv[0], &rq.e, 1);
      rq_thread.join();
    }
    hubr::cancel_req(env, &serv[0], &rq2.e, 1);
    rq2_thread.join();
    hubr::delete_name(env, rq.e.path_kind, &rq.e, &rq.e);
    hubr::delete_name(env, rq2.e.path_kind, &rq2.e, &rq2.e);
    for (auto& e : serv)
      if (e.group_position == PE_POS_FIRST || e.group_position == PE_POS_ONLY)
        std::free(e.u.local.server_ui);
    hubr::free_local_modules(serv.data(), static_cast<int32_t>(serv.size()));
  }
  void set_parm(const char* parm) {
    std::memset(ext[1].x.parm, 0, sizeof ext[1].x.parm);
    std::strcpy(ext[1].x.parm, parm);
    serv[1].u.local.parm_given = 1;
  }
};

struct Client {
  int16_t ses = 0;
  void* buf = nullptr;
  int16_t rc;
  explicit Client(const char* name, const char* node = "PCNODE") {
    rc = OpnSesGSE(GSLIB_ADAPTER_LOCAL, node, name, 40, 1, 64, &buf, 0, &ses);
  }
  ~Client() {
    if (rc == 0) CloSesGS(ses);
  }
  int16_t ask(const char* server) {
    char reply[32];
    uint16_t len = 0;
    int16_t src = 0;
    const int16_t r = SrqRrsGSP(ses, server, 5, "x", 1, reply, sizeof reply, &len, &src, nullptr);
    return r != 0 ? r : src;
  }
};

size_t calls_of(const char* plugin, const char* entry) {
  size_t n = 0;
  for (const auto& c : tstcalls::calls()) n += c.plugin == plugin && c.entry == entry;
  return n;
}

}  // namespace

TEST(PathControl, StopCancelAttachDetachCyclesWhileOtherPathsServe) {
  tstcalls::clear();
  ControlNode n;
  hubr::NodeEnv& env = n.env;
  PATH_ENTRY* node = &n.serv[0];

  Client a("CLIENTA");
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.ask("TSTSRVA"), 0);
  // Group B is asked without a pause for the whole test, on its own session.
  std::atomic<bool> done{false};
  std::atomic<int> served{0}, refused{0};
  std::thread other([&] {
    Client c("CLIENTB", "PCNODE2");
    if (c.rc != 0) {
      refused = 1000;
      return;
    }
    while (!done) (c.ask("TSTSRVB") == 0 ? served : refused)++;
  });

  EXPECT_EQ(hubr::get_locl_serv_path(env, node, "tstsrvb"), 3);
  EXPECT_EQ(hubr::get_locl_serv_path(env, node, "NOSUCH"), 0);
  // A detach of a group with a path still available is refused.
  EXPECT_EQ(hubr::detach_server(env, node, 1), GS_RC_NOT_SUPPORTED);
  EXPECT_NE(n.serv[1].u.local.module, nullptr);
  EXPECT_EQ(hubr::attach_server(env, node, 1, nullptr, nullptr), GS_RC_NOT_SUPPORTED)
      << "an attach of a loaded group";

  for (int cycle = 0; cycle < 2; ++cycle) {
    EXPECT_EQ(hubr::can_serv_paths(env, node, 1), 0);
    EXPECT_EQ(n.serv[1].state, PE_STATE_ENDED);
    EXPECT_EQ(n.serv[2].state, PE_STATE_ENDED);
    EXPECT_EQ(n.serv[1].cancel_mark, PE_CANCEL_OPERATOR);
    EXPECT_EQ(n.serv[2].stop_reason, GS_RC_PATH_INACTIVE);
    EXPECT_EQ(a.ask("TSTSRVA"), GS_RC_BUSY);

    const size_t terms = calls_of("TSTSRVA", "term");
    EXPECT_EQ(hubr::detach_server(env, node, 1), 0);
    EXPECT_EQ(calls_of("TSTSRVA", "term"), terms + 1);
    EXPECT_EQ(n.serv[1].u.local.module, nullptr);
    EXPECT_EQ(n.serv[2].u.local.server, nullptr);
    EXPECT_EQ(hubr::detach_server(env, node, 1), GS_RC_NOT_SUPPORTED);

    // A plug-in whose init answers 5: 897 with 5, and the group detached.
    n.set_parm("initrc=5");
    int32_t d1 = -1, d2 = -1;
    EXPECT_EQ(hubr::attach_server(env, node, 1, &d1, &d2), GS_RC_ATTACH_FAILED);
    EXPECT_EQ(d1, 5);
    EXPECT_EQ(d2, 0);
    EXPECT_EQ(n.serv[1].u.local.module, nullptr);
    EXPECT_EQ(n.serv[1].u.local.server, nullptr);

    const size_t inits = calls_of("TSTSRVA", "init");
    n.set_parm("initrc=0");
    EXPECT_EQ(hubr::attach_server(env, node, 1, &d1, &d2), 0);
    EXPECT_EQ(calls_of("TSTSRVA", "init"), inits + 1);
    EXPECT_NE(n.serv[2].u.local.module, nullptr);
    EXPECT_EQ(n.serv[2].u.local.server, n.serv[1].u.local.server);
    EXPECT_EQ(a.ask("TSTSRVA"), GS_RC_BUSY) << "attached but not started";
    EXPECT_EQ(hubr::start_lcl_srv_paths(env, node, 1), 0);
    EXPECT_EQ(n.serv[2].state, PE_STATE_AVAILABLE);
    EXPECT_EQ(a.ask("TSTSRVA"), 0);
  }
  done = true;
  other.join();
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(refused.load(), 0) << "group B served throughout";

  // Lookups and refusals.
  PATH_ENTRY* p = nullptr;
  EXPECT_EQ(hubr::path_lookup(env, 0, &p), 2);
  EXPECT_EQ(hubr::path_lookup(env, 5, &p), 1);
  ASSERT_EQ(hubr::path_lookup(env, 4, &p), 0);
  EXPECT_EQ(p, &n.rq.e);
  ASSERT_EQ(hubr::path_lookup(env, 3, &p), 0);
  EXPECT_EQ(p, &n.serv[3]);
  EXPECT_EQ(hubr::attach_server(env, node, 0, nullptr, nullptr), GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(hubr::attach_server(env, node, 4, nullptr, nullptr), GS_RC_NOT_SUPPORTED);
}

// Cancelling a busy extended local path tells the plug-in: -132 to
// `netmgr`, then to `server`, both with the path's instance.
TEST(PathControl, CancelOfABusyLocalPathSendsTheCancelNotice) {
  tstcalls::clear();
  ControlNode n;
  n.serv[2].state = PE_STATE_BUSY;
  EXPECT_EQ(hubr::cancel_serv(n.env, &n.serv[0], &n.serv[2], PE_CANCEL_OPERATOR), 0);
  std::vector<std::string> seen;
  for (const auto& c : tstcalls::calls())
    if (c.function == GS_FN_CANCEL_NOTICE)
      seen.push_back(c.entry + " " + std::to_string(c.instance));
  EXPECT_EQ(seen, (std::vector<std::string>{"netmgr 1", "server 1"}));
  EXPECT_EQ(n.serv[2].state, PE_STATE_ENDED);
  EXPECT_EQ(n.serv[2].fail_code, GS_RC_PATH_INACTIVE);
}

// A requester path cancelled while a client is in session, and one
// cancelled while it listens: its thread leaves the transport and ends.
TEST(PathControl, CancelledRequesterPathsEndTheirThreads) {
  ControlNode n;
  Client a("CLIENTA");
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.ask("TSTSRVB"), 0);
  ASSERT_TRUE(eventually([&] { return hubr::ld(n.rq.e.in_netbios) != 0; }));
  EXPECT_NE(std::string(n.rq.ext.client, sizeof n.rq.ext.client), std::string(16, ' '));
  EXPECT_EQ(hubr::cancel_req(n.env, &n.serv[0], &n.rq.e, PE_CANCEL_OPERATOR), 0);
  EXPECT_EQ(std::string(n.rq.ext.client, sizeof n.rq.ext.client), std::string(16, ' '))
      << "the client is gone once the cancel returns";
  n.rq_thread.join();
  EXPECT_EQ(n.rq.e.stop_reason, GS_RC_PATH_INACTIVE);
  EXPECT_EQ(n.rq.e.cancel_mark, PE_CANCEL_OPERATOR);
  EXPECT_NE(a.ask("TSTSRVB"), 0) << "the session is gone";
  // A cancelled path that has ended needs nothing more.
  hubr::st(n.rq.e.state, PE_STATE_ENDED);
  EXPECT_EQ(hubr::cancel_req(n.env, &n.serv[0], &n.rq.e, PE_CANCEL_OPERATOR), 0);

  // Stop of a requester: it ends after its conversation.
  EXPECT_EQ(hubr::stop_req(n.env, &n.serv[0], &n.rq.e), 0);
  EXPECT_EQ(n.rq.e.state, PE_STATE_STOP);
  EXPECT_EQ(n.rq.e.stop_requested, 1);
}

// Server paths over NetBIOS and TCP/IP: a stop or cancel ends them and
// closes their connections; a busy one ends when released, and a stop
// that cannot complete says so.
TEST(PathControl, StoppedServerPathsCloseTheirConnections) {
  ControlNode n;
  hubr::NodeEnv& env = n.env;
  // The partner of the NetBIOS server path is this node's requester path.
  Path sp(PE_KIND_LOCNETB, true, "PCCALLER", "PCNODE", 5);
  hubr::add_name(env, 2, sp.e.path_kind, &sp.e, &sp.e);
  for (const bool cancel : {false, true}) {
    hubr::conn_LAN(env, sp.e.path_kind, &sp.e);
    ASSERT_EQ(sp.e.last_rc, 0);
    ASSERT_TRUE(eventually([&] { return hubr::ld(n.rq.e.state) == PE_STATE_BUSY; }));
    sp.e.state = PE_STATE_AVAILABLE;
    sp.e.stop_requested = 0;
    const int32_t rc = cancel ? hubr::cancel_serv(env, &n.serv[0], &sp.e, 2)
                              : hubr::stop_serv(env, &n.serv[0], &sp.e);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sp.e.state, PE_STATE_ENDED);
    // The partner saw the session end and listens again.
    EXPECT_TRUE(eventually([&] { return hubr::ld(n.rq.e.state) == PE_STATE_AVAILABLE; }));
  }
  hubr::delete_name(env, sp.e.path_kind, &sp.e, &sp.e);

  // TCP/IP: the node's close routine is asked for every path ended.
  static std::atomic<int> closed{0};
  env.terminate_tcpip = [](hubr::NodeEnv&, PATH_ENTRY*) -> int32_t {
    ++closed;
    return 0;
  };
  Path tcp(PE_KIND_TCPIP, true, "", "", 6);
  tcp.e.state = PE_STATE_AVAILABLE;
  EXPECT_EQ(hubr::stop_serv(env, &n.serv[0], &tcp.e), 0);
  EXPECT_EQ(tcp.e.state, PE_STATE_ENDED);
  EXPECT_EQ(closed.load(), 1);
  tcp.e.state = PE_STATE_BUSY;
  EXPECT_EQ(hubr::cancel_serv(env, &n.serv[0], &tcp.e, 2), 0);
  EXPECT_EQ(tcp.e.state, PE_STATE_ENDED);
  EXPECT_EQ(closed.load(), 2);
  Path tcpr(PE_KIND_TCPIP, false, "", "", 7);
  tcpr.e.state = PE_STATE_BUSY;
  EXPECT_EQ(hubr::cancel_req(env, &n.serv[0], &tcpr.e, 2), 0);
  EXPECT_EQ(closed.load(), 3);
  // A thread that does not leave its connection: the cancel is not done.
  tcpr.e.state = PE_STATE_BUSY;
  tcpr.e.thread_id = 77;
  EXPECT_EQ(hubr::cancel_req(env, &n.serv[0], &tcpr.e, 2), GS_RC_BUSY);
  EXPECT_EQ(closed.load(), 4);
  closed = 3;

  // A busy path: stop requested (5); released in time it ends and closes.
  tcp.e.state = PE_STATE_BUSY;
  std::thread release([&] {
    eventually([&] { return hubr::ld(tcp.e.state) == PE_STATE_STOP; });
    hubr::st(tcp.e.state, PE_STATE_ENDED);
  });
  EXPECT_EQ(hubr::stop_serv(env, &n.serv[0], &tcp.e), 0);
  release.join();
  EXPECT_EQ(closed.load(), 4);
  // Never released: the stop is not answered as done.
  tcp.e.state = PE_STATE_BUSY;
  EXPECT_EQ(hubr::stop_serv(env, &n.serv[0], &tcp.e), GS_RC_BUSY);
  EXPECT_EQ(tcp.e.state, PE_STATE_STOP);
  EXPECT_EQ(closed.load(), 4);
}
