// Routing in the node's own process: server names and patterns, claims of
// instances and the busy and stopped answers, binds and unbinds counted in
// the bound table, indirect requests, size limits and the plug-in calls;
// dumps taken while requesters route.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "nodedump.h"
#include "nodefix.h"
#include "router.h"
#include "testenv.h"

using nodefix::detail;
using nodefix::reply_data;
using nodefix::request;
using nodefix::TestNode;

namespace {

std::vector<std::string> log_lines() {
  std::vector<std::string> v;
  std::ifstream f("TSTECHO.LOG");
  for (std::string l; std::getline(f, l);) v.push_back(l);
  std::remove("TSTECHO.LOG");
  return v;
}

TEST(Names, PatternsOnEitherSide) {
  struct Case {
    const char* configured;
    const char* requested;
    bool match;
  };
  const Case cases[] = {
      {"APPSTOR ", "APPSTOR ", true},  {"APPSTOR ", "APPSTO  ", false},
      {"APP*    ", "APPSTOR ", true},  {"APP*    ", "APXSTOR ", false},
      {"APPSTOR ", "APP*    ", true},  {"APPSTOR ", "AP*     ", true},
      {"APPSTOR ", "APX*    ", false}, {"*       ", "ANYTHING", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hubr::name_matches(c.configured, c.requested), c.match)
        << c.configured << " / " << c.requested;
}

class Router : public ::testing::Test {
 protected:
  Router()
      : t_({{"ECHO", 2}, {"SIMPLE", 1, false}, {"WIDE*", 3}, {"DEFAULT", 1}},
           {{PE_KIND_TCPIP, 3, 1008}}) {
    log_lines();
  }
  // Requester rows 0 to 2.
  PATH_ENTRY* rq(size_t i) { return t_.requester(i); }
  GS_HDR* route(PATH_ENTRY* r, const char* server, int16_t function, const std::string& data = {},
                uint16_t max_reply = 1008) {
    GS_HDR* rec = request(t_.n, r, server, function, data, max_reply);
    hubr::goto_server(t_.n, r, false);
    return rec;
  }
  // Server table entries: 0 node, 1-2 ECHO, 3 SIMPLE, 4-6 WIDE*, 7 DEFAULT.
  uint8_t state(size_t i) { return t_.server(i)->state; }

  TestNode t_;
};

TEST_F(Router, RequestsReachTheInstanceAndReleaseIt) {
  GS_HDR* rec = route(rq(0), "ECHO", 1, "hello");
  EXPECT_EQ(rec->sFunc, 0);
  EXPECT_EQ(reply_data(rec), "hello");
  EXPECT_EQ(state(1), PE_STATE_AVAILABLE) << "a one-off request gives its instance back";
  rec = route(rq(0), "ECHO", 4);
  int32_t instance = -1;
  std::memcpy(&instance, reply_data(rec).data(), 4);
  EXPECT_EQ(instance, 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server ECHO 0 1", "server ECHO 0 4"}));
  EXPECT_EQ(t_.server(1)->request_count, 2);
  EXPECT_EQ(rq(0)->request_count, 2);
  EXPECT_EQ(rq(0)->bytes_moved, 5 + 5 + 12);
}

TEST_F(Router, OutcomesOfTheSearch) {
  // A pattern server serves every name it begins; an unknown name goes to
  // the default server; a pattern never reaches the node path.
  GS_HDR* rec = route(rq(0), "WIDEOPEN", 4);
  EXPECT_EQ(reply_data(rec).substr(4), "WIDE*   ");
  rec = route(rq(0), "NOBODY", 4);
  EXPECT_EQ(rec->sFunc, 0);
  EXPECT_EQ(reply_data(rec).substr(4), "DEFAULT ");
  rec = route(rq(0), "NOD*", 1, "x");
  EXPECT_EQ(reply_data(rec), "x");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server WIDE* 0 4", "server DEFAULT 0 4",
                                                   "server DEFAULT 0 1"}))
      << "NOD* is no name of the node: the default server took it";
}

TEST(RouterNoDefault, UnknownServerAndIndirectForms) {
  TestNode t({{"ECHO", 1}}, {{PE_KIND_TCPIP, 1, 1008}});
  PATH_ENTRY* r = t.requester(0);
  GS_HDR* rec = request(t.n, r, "NOBODY", 1);
  hubr::goto_server(t.n, r, false);
  EXPECT_EQ(rec->sFunc, GS_RC_NO_SERVER);
  EXPECT_EQ(rec->usMaxReply, 0);
  // Indirect: to the node, target and function in front of the data.
  std::string data = std::string("ECHO    ", 8) + std::string("\x01\x00", 2) + "inner";
  rec = request(t.n, r, "NODE1", GS_FN_INDIRECT, data);
  hubr::goto_server(t.n, r, false);
  EXPECT_EQ(rec->sFunc, 0);
  EXPECT_EQ(reply_data(rec), "inner");
  EXPECT_EQ(std::string(rec->achServer, 8), "NODE1   ") << "the node's name comes back";
  data = std::string("NOBODY  ", 8) + std::string("\x01\x00", 2);
  rec = request(t.n, r, "NODE1", GS_FN_INDIRECT, data);
  hubr::goto_server(t.n, r, false);
  EXPECT_EQ(rec->sFunc, GS_RC_NO_SERVER_IND);
  // Shorter than a target name and function: refused, nothing moved.
  for (size_t len : {size_t{0}, size_t{9}}) {
    rec = request(t.n, r, "NODE1", GS_FN_INDIRECT, std::string(len, 'E'));
    hubr::goto_server(t.n, r, false);
    EXPECT_EQ(rec->sFunc, GS_RC_NOT_SUPPORTED) << len;
    EXPECT_EQ(rec->usMaxReply, 0);
  }
}

TEST_F(Router, BusyAndEndedInstances) {
  ASSERT_EQ(route(rq(0), "ECHO", GS_FN_BIND)->sFunc, 0);
  ASSERT_EQ(route(rq(1), "ECHO", GS_FN_BIND)->sFunc, 0);
  EXPECT_EQ(state(1), PE_STATE_BUSY);
  EXPECT_EQ(state(2), PE_STATE_BUSY);
  GS_HDR* rec = route(rq(2), "ECHO", 1, "x");
  EXPECT_EQ(rec->sFunc, GS_RC_BUSY);
  EXPECT_EQ(rec->usMaxReply, 0);
  EXPECT_EQ(detail(rec, 0), GS_BUSY_ALL_BUSY);
  EXPECT_EQ(detail(rec, 2), 0) << "no instance was free";
  EXPECT_EQ(t_.server(1)->all_busy_count, 1) << "counted on the group's first path";
  // Instances that ended: reason 4 and the last failure code.
  t_.server(4)->state = t_.server(5)->state = t_.server(6)->state = PE_STATE_ENDED;
  t_.server(6)->fail_code = 0x1234;
  rec = route(rq(2), "WIDE", 1);
  EXPECT_EQ(rec->sFunc, GS_RC_BUSY);
  EXPECT_EQ(detail(rec, 0), GS_BUSY_STOPPED);
  EXPECT_EQ(detail(rec, 2) | detail(rec, 3) << 8, 0x1234);
  // The node stopping: reason 5 before any search.
  t_.n.begin_stop();
  rec = route(rq(2), "ECHO", 1);
  EXPECT_EQ(rec->sFunc, GS_RC_BUSY);
  EXPECT_EQ(detail(rec, 0), GS_BUSY_NODE_STOPPING);
  t_.n.shutting_down = false;
}

TEST_F(Router, SecondBindKeepsTheInstanceUntilTheLastUnbind) {
  PATH_ENTRY* r = rq(0);
  ASSERT_EQ(route(r, "ECHO", GS_FN_BIND)->sFunc, 0);
  GS_HDR* rec = route(r, "ECHO", GS_FN_BIND2);
  ASSERT_EQ(rec->sFunc, 0);
  EXPECT_EQ(rec->usMaxReply, 0);
  const BOUND_ROW* row = t_.row(0);
  EXPECT_EQ(std::string(row->slot[0].server, 8), "ECHO    ");
  EXPECT_EQ(row->slot[0].bind_count, 2);
  EXPECT_EQ(row->slot[0].server_path, t_.server(1));
  // The first unbind leaves the client its instance: nobody else gets it.
  ASSERT_EQ(route(r, "ECHO", GS_FN_UNBIND)->sFunc, 0);
  EXPECT_EQ(state(1), PE_STATE_BUSY);
  EXPECT_EQ(row->slot[0].bind_count, 1);
  ASSERT_EQ(route(rq(1), "ECHO", GS_FN_BIND)->sFunc, 0);
  EXPECT_EQ(t_.row(1)->slot[0].server_path, t_.server(2)) << "the other instance";
  EXPECT_EQ(route(rq(2), "ECHO", 1)->sFunc, GS_RC_BUSY);
  // Requests of the bound client reach its own instance.
  rec = route(r, "ECHO", 4);
  int32_t instance = -1;
  std::memcpy(&instance, reply_data(rec).data(), 4);
  EXPECT_EQ(instance, 0);
  // The last unbind is passed to the plug-in, then the instance is free.
  log_lines();
  ASSERT_EQ(route(r, "ECHO", GS_FN_UNBIND)->sFunc, 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"netmgr ECHO 0 -2"}));
  EXPECT_EQ(state(1), PE_STATE_AVAILABLE);
  EXPECT_EQ(row->slot[0].server[0], '\0');
  EXPECT_EQ(r->bound.row, nullptr);
  EXPECT_EQ(std::string(r->name, 8), "        ");
}

TEST_F(Router, BindAndUnbindRefusals) {
  // Unbind of a server that was not bound: 846, and the claim is released.
  GS_HDR* rec = route(rq(0), "ECHO", GS_FN_UNBIND);
  EXPECT_EQ(rec->sFunc, GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(state(1), PE_STATE_AVAILABLE);
  // Bind to a simple-interface server or to the node: 846.
  EXPECT_EQ(route(rq(0), "SIMPLE", GS_FN_BIND)->sFunc, GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(state(3), PE_STATE_AVAILABLE);
  EXPECT_EQ(t_.server(3)->u.local.requests, 0);
  EXPECT_EQ(route(rq(0), "NODE1", GS_FN_BIND)->sFunc, GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(t_.server(0)->state, PE_STATE_AVAILABLE);
}

TEST(RouterBindTable, SeventeenthServerFillsNoSlot) {
  TestNode t({{"S*", 17}}, {{PE_KIND_TCPIP, 1, 1008}});
  PATH_ENTRY* r = t.requester(0);
  for (int i = 0; i < BOUND_SLOTS; ++i) {
    GS_HDR* rec = request(t.n, r, ("S" + std::to_string(i)).c_str(), GS_FN_BIND);
    hubr::goto_server(t.n, r, false);
    ASSERT_EQ(rec->sFunc, 0) << i;
  }
  GS_HDR* rec = request(t.n, r, "S16", GS_FN_BIND);
  hubr::goto_server(t.n, r, false);
  EXPECT_EQ(rec->sFunc, GS_RC_BIND_FULL);
  EXPECT_EQ(t.server(17)->state, PE_STATE_AVAILABLE) << "the 17th claim is released";
  // The client goes away: every instance comes back.
  hubr::release_binds(t.n, r);
  for (int i = 1; i <= 17; ++i)
    EXPECT_EQ(t.server(static_cast<size_t>(i))->state, PE_STATE_AVAILABLE);
  EXPECT_EQ(r->bound.row, nullptr);
}

TEST_F(Router, ClientThatBoundTwiceAndWentAwayFreesItsInstance) {
  ASSERT_EQ(route(rq(0), "ECHO", GS_FN_BIND)->sFunc, 0);
  ASSERT_EQ(route(rq(0), "ECHO", GS_FN_BIND)->sFunc, 0);
  hubr::release_binds(t_.n, rq(0));
  EXPECT_EQ(state(1), PE_STATE_AVAILABLE);
  EXPECT_EQ(t_.row(0)->slot[0].server[0], '\0');
}

TEST_F(Router, SizesBeyondTheBufferAreRefused) {
  // A local server never sees a request or a reply length over MAXIMUM=.
  GS_HDR* rec = route(rq(0), "ECHO", 1, "x", 1009);
  EXPECT_EQ(rec->sFunc, GS_RC_TOO_LARGE);
  EXPECT_EQ(rec->usMaxReply, 0);
  rec = request(t_.n, rq(0), "ECHO", 1, "x");
  rec->usDataLen = 1009;
  hubr::goto_server(t_.n, rq(0), false);
  EXPECT_EQ(rec->sFunc, GS_RC_TOO_LARGE);
  EXPECT_EQ(log_lines(), std::vector<std::string>{}) << "nothing was called";
  // A plug-in's reply length never reaches past the buffer.
  rec = route(rq(0), "ECHO", 2);
  EXPECT_EQ(rec->sFunc, 0);
  EXPECT_EQ(rec->usMaxReply, 1008);
  EXPECT_EQ(state(1), PE_STATE_AVAILABLE);
}

TEST_F(Router, NegativeCodesGoToNetmgrAndSimpleServersShare) {
  GS_HDR* rec = route(rq(0), "ECHO", -77);
  EXPECT_EQ(rec->sFunc, 0);
  rec = route(rq(0), "SIMPLE", 9, "abc");
  EXPECT_EQ(reply_data(rec), "abc");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"netmgr ECHO 0 -77", "simple SIMPLE 9"}));
  EXPECT_EQ(state(3), PE_STATE_AVAILABLE);
}

TEST_F(Router, NodeRequestsAreServedOneAtATimeByTheMainThread) {
  t_.run_main([](GS_HDR* rec) {
    rec->sFunc = 0;
    rec->usMaxReply = 3;
    std::memcpy(reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE, "ans", 3);
  });
  GS_HDR* rec = route(rq(0), "NODE1", -4300);
  EXPECT_EQ(rec->sFunc, 0);
  EXPECT_EQ(reply_data(rec), "ans");
  rec = route(rq(0), "NODE1", 5);
  EXPECT_EQ(rec->sFunc, GS_RC_NOT_SUPPORTED) << "a positive code to the node";
  // Of the patterns, only "*" asking the node's identity reaches the node.
  rec = route(rq(0), "*", -8);
  EXPECT_EQ(reply_data(rec), "ans");
  route(rq(0), "*", -4300);
  route(rq(0), "*", 8);
  route(rq(0), "NOD*", -8);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"netmgr ECHO 0 -4300", "server ECHO 0 8",
                                                   "netmgr DEFAULT 0 -8"}));
  EXPECT_EQ(t_.server(0)->state, PE_STATE_AVAILABLE);
  // While one is served, the node path is busy.
  t_.server(0)->state = PE_STATE_BUSY;
  rec = route(rq(1), "NODE1", -4300);
  EXPECT_EQ(rec->sFunc, GS_RC_BUSY);
  EXPECT_EQ(detail(rec, 0), GS_BUSY_ALL_BUSY);
  t_.server(0)->state = PE_STATE_AVAILABLE;
}

// A snapshot dump reads every path entry, extension and bound row while
// the requester paths route on their own threads: under ThreadSanitizer
// each field it reads must be written whole by the paths (or under the
// lock of its row), as it reads it.
TEST_F(Router, DumpsWhileRequestersRoute) {
  struct Client {
    size_t row;
    const char* server;
  };
  const Client clients[] = {{0, "ECHO"}, {1, "ECHO"}, {2, "WIDEX"}};
  std::atomic<int> dumps{0}, routed{0}, failed{0};
  std::vector<std::thread> paths;
  for (const Client& c : clients)
    paths.emplace_back([&, c] {
      PATH_ENTRY* r = rq(c.row);
      if (route(r, c.server, GS_FN_BIND)->sFunc != 0) ++failed;
      // Each path routes until several dumps have read it mid-route.
      for (int k = 0; k < 20 || dumps.load() < 3; ++k, ++routed)
        if (GS_HDR* rec = route(r, c.server, 1, "mid-route"); rec->sFunc != 0) ++failed;
      if (route(r, c.server, GS_FN_UNBIND)->sFunc != 0) ++failed;
    });
  const int all = 20 * static_cast<int>(std::size(clients));
  do {
    hubr::dump_sys(t_.n, hubr::kDumpSnapshot);
  } while (++dumps < 3 || routed.load() < all);
  for (std::thread& t : paths) t.join();
  EXPECT_EQ(failed.load(), 0);
  const std::string d = vstest::read_file("NODE1.SNP");
  EXPECT_EQ(d.rfind("Dump of NODE1", 0), 0u) << d.substr(0, 80);
  EXPECT_NE(d.find(" ****** End of Node ******"), std::string::npos);
  log_lines();
}

}  // namespace
