// Node-management queries and commands against a scripted node: the bytes
// of every request, the argument checks of every export, the local answer
// of an unreachable node, the older UI layout and the time and switch
// checks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "freeport.h"
#include "reqnode.h"
#include "reqrows.h"

using namespace reqtest;
using namespace reqrows;

namespace {

TEST(ReqRequests, RequestBytesOfEveryCall) {
  ScriptNode node;
  node.set_pw_state(10);
  const int16_t h = open("NODE1", "SECRET1");
  const uint32_t tp = node.time_param();
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::size_t before = node.seen().size();
    ASSERT_EQ(row.call(h), 0);
    const auto seen = node.seen();
    ASSERT_GT(seen.size(), before);
    const gsfake::Request& r = seen.back();
    EXPECT_EQ(r.hdr.sFunc, row.function);
    EXPECT_EQ(r.server(), "NODE1   ");
    EXPECT_EQ(r.hdr.usMaxReply, NODAP_MAX_REPLY);
    EXPECT_EQ(r.hdr.bFormat, GS_FMT_ASCII);
    const bool token = !exempt(row.function);
    EXPECT_EQ(r.data.size(), row.expected.size() + (token ? 9u : 0u));
    EXPECT_EQ(payload(r), row.expected);
    if (token) {
      EXPECT_EQ(verify_token(r, tp, "SECRET1"), 0);
    }
  }
}

TEST(ReqRequests, OnlyPasswordFileAndOverviewFunctionsGoWithoutAToken) {
  // Written out: the password state and exchange, the file transfer, the
  // node overview and the time query go bare; commands and the other
  // queries carry a token.
  const std::pair<int16_t, bool> cases[] = {
      {-262, true},   {-313, true},   {-4345, true},  {-1036, true},  {-1043, true},
      {-4300, true},  {-4320, true},  {-312, false},  {-1037, false}, {-1042, false},
      {-4302, false}, {-4312, false}, {-4338, false}, {0, false},
  };
  for (const auto& [function, bare] : cases) EXPECT_EQ(exempt(function), bare) << function;
}

TEST(ReqRequests, QueriesHandOutTheAnswerInTheSessionBuffer) {
  ScriptNode node;
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -4338) return std::nullopt;
    return reply(0, sealed(NMR_CMD_OUTPUT, 0, [](std::uint8_t* rec) {
                   nmr_put32(rec, NMR_LL_COUNT, 2);
                   PrepStrBld(rec, NODAP_MAX_REPLY);
                   AddString(nmr_block(rec), "line one", rec + NMR_LL_LINE0);
                   AddString(nmr_block(rec), "line two", rec + NMR_LL_LINE0 + 4);
                 }));
  });
  const int16_t h = open();
  void* out = nullptr;
  ASSERT_EQ(NodeOpSysCmd(h, "NODE1", "ver", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(nmr_get32(out, NMR_OFF_TYPE), NMR_CMD_OUTPUT);
  EXPECT_EQ(nmr_get32(out, NMR_LL_COUNT), 2);
  ASSERT_NE(nmr_text(out, NMR_LL_LINE0 + 4), nullptr);
  EXPECT_STREQ(nmr_text(out, NMR_LL_LINE0 + 4), "line two");
}

TEST(ReqRequests, NodeCodesAndShortAnswersComeBack) {
  ScriptNode node;
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -4312) return reply(846);
    if (r.hdr.sFunc == -4301) return reply(0, Bytes(100, 0));  // below 396
    return std::nullopt;
  });
  const int16_t h = open();
  EXPECT_EQ(StopNode(h, "NODE1"), 846);
  EXPECT_EQ(QueryNodeDetail(h, "NODE1", &resp), NODAP_RC_SHORT_REPLY);
}

// Cases that run against the scripted node and against a real node.
class ReqNodes : public ::testing::TestWithParam<NodeKind> {};
INSTANTIATE_TEST_SUITE_P(Both, ReqNodes, ::testing::Values(NodeKind::scripted, NodeKind::hubr),
                         kind_name);

TEST_P(ReqNodes, RequestTheNodeDoesNotServeComesBackWithItsCode) {
  TestNode node(GetParam());
  ASSERT_TRUE(node.up()) << node.output();
  if (ScriptNode* s = node.script()) {
    s->set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
      if (r.hdr.sFunc < 0 && r.hdr.sFunc != -262) return reply(GS_RC_UNKNOWN_REQUEST);
      return std::nullopt;
    });
  }
  const int16_t h = open();
  // A running node answers a resume request 846: resuming is the
  // suspended-node responder's.
  EXPECT_EQ(ResumeNode(h, "NODE1"),
            node.script() != nullptr ? GS_RC_UNKNOWN_REQUEST : GS_RC_NOT_SUPPORTED);
  EXPECT_EQ(CloSesNM(h), 0);
}

struct Check {
  const char* name;
  std::function<int32_t(int16_t)> call;
  int32_t code;
};

TEST_P(ReqNodes, ArgumentChecksOfEveryExport) {
  TestNode node(GetParam());
  ASSERT_TRUE(node.up()) << node.output();
  const int16_t h = open();
  init_blocks();
  const std::string nine(9, 'N');
  const std::string long_text(129, 't');
  const std::string too_long_cmd(NODAP_BUFFER_SIZE, 'c');
  const std::string long_file(513, 'f');
  std::uint8_t bad_sw[10] = {1};
  NM_TIMEDATE bad_times[2] = {};
  bad_times[0].sYear = 2001;
  bad_times[0].sMonth = 2;
  bad_times[0].sDay = 29;
  const std::vector<Check> checks = {
      {"QueryNodesInfo resp", [](int16_t x) { return QueryNodesInfo(x, nullptr); }, 791},
      {"QueryNodeDetail node", [&](int16_t x) { return QueryNodeDetail(x, nine.c_str(), &resp); },
       792},
      {"QueryNodeDetail empty", [](int16_t x) { return QueryNodeDetail(x, "", &resp); }, 792},
      {"QueryNodeDetail resp", [](int16_t x) { return QueryNodeDetail(x, "NODE1", nullptr); }, 793},
      {"QueryServerPathInfo node", [](int16_t x) { return QueryServerPathInfo(x, nullptr, &resp); },
       792},
      {"QueryServerPathInfo resp", [](int16_t x) { return QueryServerPathInfo(x, "N", nullptr); },
       793},
      {"QueryClientPathInfo node", [](int16_t x) { return QueryClientPathInfo(x, "", &resp); },
       792},
      {"QueryClientPathInfo resp", [](int16_t x) { return QueryClientPathInfo(x, "N", nullptr); },
       793},
      {"QueryServerPathDetail node",
       [](int16_t x) { return QueryServerPathDetail(x, "", "S", 0, &resp); }, 792},
      {"QueryServerPathDetail server",
       [](int16_t x) { return QueryServerPathDetail(x, "N", "", 0, &resp); }, 793},
      {"QueryServerPathDetail path",
       [](int16_t x) { return QueryServerPathDetail(x, "N", "S", 512, &resp); }, 794},
      {"QueryServerPathDetail resp",
       [](int16_t x) { return QueryServerPathDetail(x, "N", "S", 1, nullptr); }, 795},
      {"QueryClientPathDetail node",
       [](int16_t x) { return QueryClientPathDetail(x, "", 1, &resp); }, 792},
      {"QueryClientPathDetail path 0",
       [](int16_t x) { return QueryClientPathDetail(x, "N", 0, &resp); }, 793},
      {"QueryClientPathDetail path 512",
       [](int16_t x) { return QueryClientPathDetail(x, "N", 512, &resp); }, 793},
      {"QueryClientPathDetail resp",
       [](int16_t x) { return QueryClientPathDetail(x, "N", 1, nullptr); }, 794},
      {"QueryServerUI node", [](int16_t x) { return QueryServerUI(x, "", "S", &resp); }, 792},
      {"QueryServerUI server",
       [&](int16_t x) { return QueryServerUI(x, "N", nine.c_str(), &resp); }, 793},
      {"QueryServerUI resp", [](int16_t x) { return QueryServerUI(x, "N", "S", nullptr); }, 794},
      {"QueryServerDetail node", [](int16_t x) { return QueryServerDetail(x, "", "S", 1, &resp); },
       792},
      {"QueryServerDetail server",
       [](int16_t x) { return QueryServerDetail(x, "N", nullptr, 1, &resp); }, 793},
      {"QueryServerDetail row", [](int16_t x) { return QueryServerDetail(x, "N", "S", 0, &resp); },
       794},
      {"QueryServerDetail resp",
       [](int16_t x) { return QueryServerDetail(x, "N", "S", 1, nullptr); }, 795},
      {"MenuSelServResE node",
       [](int16_t x) { return MenuSelServResE(x, "", "S", 0, g_sel, &resp, 1); }, 792},
      {"MenuSelServResE server",
       [](int16_t x) { return MenuSelServResE(x, "N", "", 0, g_sel, &resp, 1); }, 793},
      {"MenuSelServResE menu",
       [](int16_t x) { return MenuSelServResE(x, "N", "S", -1, g_sel, &resp, 1); }, 794},
      {"MenuSelServResE selection",
       [](int16_t x) { return MenuSelServResE(x, "N", "S", 0, nullptr, &resp, 1); }, 795},
      {"MenuSelServResE resp",
       [](int16_t x) { return MenuSelServResE(x, "N", "S", 0, g_sel, nullptr, 1); }, 796},
      {"MenuSelServRes selection",
       [](int16_t x) { return MenuSelServRes(x, "N", "S", 0, nullptr, &resp); }, 795},
      {"QueryPathTrace node", [](int16_t x) { return QueryPathTrace(x, "", 0, &resp); }, 792},
      {"QueryPathTrace path -1", [](int16_t x) { return QueryPathTrace(x, "N", -1, &resp); }, 793},
      {"QueryPathTrace path 512", [](int16_t x) { return QueryPathTrace(x, "N", 512, &resp); },
       793},
      {"QueryPathTrace resp", [](int16_t x) { return QueryPathTrace(x, "N", 1, nullptr); }, 794},
      {"QueryLocalTime node", [](int16_t x) { return QueryLocalTime(x, "", &resp); }, 792},
      {"QueryLocalTime resp", [](int16_t x) { return QueryLocalTime(x, "N", nullptr); }, 793},
      {"QueryStateChgTime resp", [](int16_t x) { return QueryStateChgTime(x, "N", nullptr); }, 793},
      {"QuerySuspendResume node", [](int16_t x) { return QuerySuspendResume(x, nullptr, &resp); },
       792},
      {"QuerySuspendResume resp", [](int16_t x) { return QuerySuspendResume(x, "N", nullptr); },
       793},
      {"QuerySysLogTop node", [](int16_t x) { return QuerySysLogTop(x, "", 20, 1, &resp); }, 792},
      {"QuerySysLogTop log 45", [](int16_t x) { return QuerySysLogTop(x, "N", 45, 1, &resp); },
       793},
      {"QuerySysLogTop lines", [](int16_t x) { return QuerySysLogTop(x, "N", 60, 0, &resp); }, 794},
      {"QuerySysLogTop resp", [](int16_t x) { return QuerySysLogTop(x, "N", 60, 1, nullptr); },
       795},
      {"NodeOpSysCmd node", [](int16_t x) { return NodeOpSysCmd(x, "", "dir", &resp); }, 792},
      {"NodeOpSysCmd empty", [](int16_t x) { return NodeOpSysCmd(x, "N", "", &resp); }, 793},
      {"NodeOpSysCmd null", [](int16_t x) { return NodeOpSysCmd(x, "N", nullptr, &resp); }, 793},
      {"NodeOpSysCmd too long",
       [&](int16_t x) { return NodeOpSysCmd(x, "N", too_long_cmd.c_str(), &resp); }, 793},
      {"NodeOpSysCmd resp", [](int16_t x) { return NodeOpSysCmd(x, "N", "dir", nullptr); }, 794},
      {"StartPathE node", [](int16_t x) { return StartPathE(x, "", g_map, 1); }, 792},
      {"StartPathE map", [](int16_t x) { return StartPathE(x, "N", nullptr, 1); }, 793},
      {"StartPath map", [](int16_t x) { return StartPath(x, "N", nullptr); }, 793},
      {"StopPathE map", [](int16_t x) { return StopPathE(x, "N", nullptr, 1); }, 793},
      {"StopPath node", [](int16_t x) { return StopPath(x, "", g_map); }, 792},
      {"StopNode node", [](int16_t x) { return StopNode(x, ""); }, 792},
      {"RestartNode node", [](int16_t x) { return RestartNode(x, nullptr); }, 792},
      {"ReBootMachine node", [&](int16_t x) { return ReBootMachine(x, nine.c_str()); }, 792},
      {"SuspendNode node", [](int16_t x) { return SuspendNode(x, ""); }, 792},
      {"ResumeNode node", [](int16_t x) { return ResumeNode(x, ""); }, 792},
      {"SnapDumpNode node", [](int16_t x) { return SnapDumpNode(x, ""); }, 792},
      {"TerminateServer node", [](int16_t x) { return TerminateServer(x, "", "S"); }, 792},
      {"TerminateServer server", [&](int16_t x) { return TerminateServer(x, "N", nine.c_str()); },
       793},
      {"InitialiseServer server", [](int16_t x) { return InitialiseServer(x, "N", ""); }, 793},
      {"SetPathTrace node", [](int16_t x) { return SetPathTrace(x, "", 1, g_switches); }, 792},
      {"SetPathTrace path", [](int16_t x) { return SetPathTrace(x, "N", 512, g_switches); }, 793},
      {"SetPathTrace switches", [&](int16_t x) { return SetPathTrace(x, "N", 1, bad_sw); }, 794},
      {"SetPathTrace null switches", [](int16_t x) { return SetPathTrace(x, "N", 1, nullptr); },
       794},
      {"SetSuspendResume node", [](int16_t x) { return SetSuspendResume(x, "", g_times); }, 792},
      {"SetSuspendResume times", [](int16_t x) { return SetSuspendResume(x, "N", nullptr); }, 793},
      {"SetSuspendResume invalid", [&](int16_t x) { return SetSuspendResume(x, "N", bad_times); },
       1},
      {"KillServerResourceE node",
       [](int16_t x) { return KillServerResourceE(x, "", "S", g_sel, 1); }, 792},
      {"KillServerResourceE server",
       [](int16_t x) { return KillServerResourceE(x, "N", "", g_sel, 1); }, 793},
      {"KillServerResourceE data",
       [](int16_t x) { return KillServerResourceE(x, "N", "S", nullptr, 1); }, 794},
      {"QuiesceServerResourceE data",
       [](int16_t x) { return QuiesceServerResourceE(x, "N", "S", nullptr, 1); }, 794},
      {"StartServerResourceE data",
       [](int16_t x) { return StartServerResourceE(x, "N", "S", nullptr, 1); }, 794},
      {"KillServerResource data",
       [](int16_t x) { return KillServerResource(x, "N", "S", nullptr); }, 794},
      {"QuiesceServerResource server",
       [](int16_t x) { return QuiesceServerResource(x, "N", nullptr, g_sel); }, 793},
      {"StartServerResource node", [](int16_t x) { return StartServerResource(x, "", "S", g_sel); },
       792},
      {"WriteSysLog node", [](int16_t x) { return WriteSysLog(x, "", 20, "t"); }, 792},
      {"WriteSysLog log 50", [](int16_t x) { return WriteSysLog(x, "N", 50, "t"); }, 793},
      {"WriteSysLog empty", [](int16_t x) { return WriteSysLog(x, "N", 20, ""); }, 794},
      {"WriteSysLog 129", [&](int16_t x) { return WriteSysLog(x, "N", 20, long_text.c_str()); },
       794},
      {"ChangeOperPwd node", [](int16_t x) { return ChangeOperPwd(x, "", "secret1"); }, 792},
      {"ChangeOperPwd password", [](int16_t x) { return ChangeOperPwd(x, "N", nullptr); }, 793},
      {"ChangeWritePwd node", [](int16_t x) { return ChangeWritePwd(x, "", "secret1"); }, 792},
      {"ChangeWritePwd password", [](int16_t x) { return ChangeWritePwd(x, "N", nullptr); }, 793},
      {"ChangeReadPwd rule", [](int16_t x) { return ChangeReadPwd(x, "N", "abc"); }, 770},
      {"AddWritePwd password", [](int16_t x) { return AddWritePwd(x, "N", nullptr); }, 793},
      {"AddReadPwd rule", [](int16_t x) { return AddReadPwd(x, "N", "ab#defg"); }, 772},
      {"DeleteWritePwd node", [](int16_t x) { return DeleteWritePwd(x, ""); }, 792},
      {"DeleteReadPwd node", [](int16_t x) { return DeleteReadPwd(x, nullptr); }, 792},
      {"DeleteBothPwd node", [&](int16_t x) { return DeleteBothPwd(x, nine.c_str()); }, 792},
      {"VerifyPwd node", [](int16_t x) { return VerifyPwd(x, "", "secret1", &resp); }, 792},
      {"VerifyPwd password", [](int16_t x) { return VerifyPwd(x, "N", nullptr, &resp); }, 793},
      {"VerifyPwd rule", [](int16_t x) { return VerifyPwd(x, "N", "ab cdef", &resp); }, 771},
      {"VerifyPwd resp", [](int16_t x) { return VerifyPwd(x, "N", "secret1", nullptr); }, 794},
      {"GetFileFromNode node",
       [](int16_t x) { return GetFileFromNode(x, "", "a", "b", 0, nullptr); }, 792},
      {"GetFileFromNode source",
       [](int16_t x) { return GetFileFromNode(x, "N", "", "b", 0, nullptr); }, 793},
      {"GetFileFromNode source 513",
       [&](int16_t x) { return GetFileFromNode(x, "N", long_file.c_str(), "b", 0, nullptr); }, 793},
      {"GetFileFromNode dest",
       [](int16_t x) { return GetFileFromNode(x, "N", "a", nullptr, 0, nullptr); }, 794},
      {"GetFileFromNode mode",
       [](int16_t x) { return GetFileFromNode(x, "N", "a", "b", 1, nullptr); }, 795},
      {"PutFileToNode source",
       [](int16_t x) { return PutFileToNode(x, "N", nullptr, "b", 0, nullptr); }, 793},
      {"PutFileToNode dest 513",
       [&](int16_t x) { return PutFileToNode(x, "N", "a", long_file.c_str(), 2, nullptr); }, 794},
      {"PutFileToNode mode", [](int16_t x) { return PutFileToNode(x, "N", "a", "b", 3, nullptr); },
       795},
  };
  const std::size_t sent = node.script() != nullptr ? node.script()->count() : 0;
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(h), c.code);
    EXPECT_EQ(c.call(999), NODAP_RC_BAD_SESSION);
  }
  if (node.script() != nullptr) {
    EXPECT_EQ(node.script()->count(), sent);  // nothing was sent
  }
}

TEST(ReqRequests, TokensAreStampedOnTheNodesClock) {
  // A node whose clock is three days behind: the session learns the offset
  // from the password-state answer and every token is fresh for the node.
  ScriptNode node;
  node.set_pw_state(15);
  const int64_t skew = -3LL * 86400 * 1000000;
  node.set_clock_skew(skew);
  const int16_t h = open("NODE1", "wpass01");
  ASSERT_EQ(StopNode(h, "NODE1"), 0);
  ASSERT_EQ(StopNode(h, "NODE1"), 0);
  const auto reqs = node.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const int64_t node_now = node.now_us();
  NODETOKEN_GUARD* guard = nodetoken_guard_create(16);
  for (const auto& r : reqs) {
    EXPECT_EQ(verify_token(r, node.time_param(), "wpass01", node_now), NODETOKEN_OK);
    EXPECT_NE(verify_token(r, node.time_param(), "wpass01", node_now - skew), NODETOKEN_OK);
    EXPECT_EQ(nodetoken_guard_check(guard, record_of(r).data(), node_now), NODETOKEN_OK);
  }
  // The same request twice: two tokens, and each refused when replayed.
  EXPECT_NE(reqs[0].data, reqs[1].data);
  EXPECT_EQ(nodetoken_guard_check(guard, record_of(reqs[0]).data(), node_now), NODETOKEN_SEEN);
  nodetoken_guard_destroy(guard);
}

TEST(ReqRequests, SessionWhoseNodeIsDown) {
  copy_catalogue();
  // Nobody listens where the node is published.
  {
    std::ofstream cfg("GSPORTS.CFG");
    cfg << "vsi_DOWN " << vstest::free_port() << " 127.0.0.1\n";
  }
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "DOWN", nullptr, 1, 64, 2), 0);
  const int32_t open_rc = StopNode(h, "DOWN");
  EXPECT_NE(open_rc, 0);
  void* out = nullptr;
  ASSERT_EQ(QueryNodesInfo(h, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(nmr_get32(out, NMR_OFF_TYPE), NMR_NODE_INFO);
  EXPECT_EQ(nmr_get32(out, NMR_NI_COUNT), 1);
  const auto* e = static_cast<const std::uint8_t*>(out) + NMR_NI_ENTRY0;
  EXPECT_STREQ(nmr_text(out, NMR_NI_ENTRY0 + NMR_NE_NAME), "DOWN");
  EXPECT_EQ(get32(e, NMR_NE_STATE), NMR_STATE_NOT_AVAILABLE);
  EXPECT_EQ(get32(e, NMR_NE_HEALTH), -1);
  EXPECT_EQ(get32(e, NMR_NE_LEVEL), 0);
  EXPECT_EQ(get32(e, NMR_NE_START), 0);
  EXPECT_STREQ(nmr_text(out, NMR_NI_ENTRY0 + NMR_NE_LEVELTEXT), "");
  ASSERT_NE(nmr_text(out, NMR_NI_ENTRY0 + NMR_NE_NOWTIME), nullptr);
  EXPECT_EQ(std::strlen(nmr_text(out, NMR_NI_ENTRY0 + NMR_NE_NOWTIME)), 8u);
  EXPECT_EQ(CloSesNM(h), 0);
}

TEST(ReqRequests, OlderNodeAnswersAreConvertedAfterTheOverview) {
  ScriptNode node;
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    // The session's node reports a second node at level 210.
    if (r.hdr.sFunc == -4300) {
      return reply(0, sealed(NMR_NODE_INFO, 124, [](std::uint8_t* rec) {
                     nmr_put32(rec, NMR_NI_COUNT, 2);
                     PrepStrBld(rec, NODAP_MAX_REPLY);
                     std::uint8_t* e = rec + NMR_NI_ENTRY0;
                     AddString(nmr_block(rec), "NODE1", e + NMR_NE_NAME);
                     nmr_put32(e, NMR_NE_LEVEL, 300);
                     e += NMR_NI_ENTRY_SIZE;
                     AddString(nmr_block(rec), "OLDNODE", e + NMR_NE_NAME);
                     nmr_put32(e, NMR_NE_LEVEL, 210);
                   }));
    }
    // That node answers UI tables in the older layout: rows from +60.
    if (r.hdr.sFunc == -4304 && r.server() == "OLDNODE ") {
      Bytes rec(NMR_AREA_SIZE, 0);
      PutUIBegin(rec.data(), 2, 1000);
      PutUIRow(rec.data(), 11, NMR_COL_TEXT, "first", NMR_COL_END);
      PutUIRow(rec.data(), 22, NMR_COL_TEXT, "second", NMR_COL_LONG, 5, NMR_COL_END);
      FormatUIV3ToV2(rec.data());
      std::int32_t len = 0;
      PrepStrResp(rec.data(), &len);
      rec.resize(static_cast<std::size_t>(len));
      return reply(0, rec);
    }
    return std::nullopt;
  });
  const int16_t h = open("NODE1");
  void* out = nullptr;
  ASSERT_EQ(QueryNodesInfo(h, &out), 0);
  EXPECT_EQ(nmr_get32(out, NMR_NI_COUNT), 2);
  ASSERT_EQ(MenuSelServRes(h, "OLDNODE", "SRV", 0, g_sel, &out), 0);
  EXPECT_EQ(nmr_get32(out, NMR_OFF_TYPE), NMR_UI_TABLE);
  EXPECT_EQ(nmr_get32(out, NMR_UI_ROWS), 2);
  EXPECT_EQ(nmr_get32(out, NMR_UI_ZERO), 0);
  const std::uint32_t row1 = NMR_UI_ROW0 + NMR_UI_ROW_SIZE;
  EXPECT_EQ(nmr_get32(out, row1 + NMR_ROW_KEY), 22);
  EXPECT_EQ(nmr_get32(out, row1 + NMR_ROW_COLS), 2);
  EXPECT_STREQ(nmr_text(out, row1 + NMR_ROW_TEXT0), "second");
}

TEST(ReqRequests, SuspendResumeTimesAndTraceSwitches) {
  ScriptNode node;
  const int16_t h = open();
  auto times = [](int sy, int smo, int sd, int sh, int smi, int ry, int rmo, int rd, int rh,
                  int rmi) {
    std::vector<NM_TIMEDATE> t(2);
    t[0].sYear = static_cast<int16_t>(sy);
    t[0].sMonth = static_cast<int16_t>(smo);
    t[0].sDay = static_cast<int16_t>(sd);
    t[0].sHour = static_cast<int16_t>(sh);
    t[0].sMinute = static_cast<int16_t>(smi);
    t[1].sYear = static_cast<int16_t>(ry);
    t[1].sMonth = static_cast<int16_t>(rmo);
    t[1].sDay = static_cast<int16_t>(rd);
    t[1].sHour = static_cast<int16_t>(rh);
    t[1].sMinute = static_cast<int16_t>(rmi);
    return t;
  };
  struct Case {
    const char* what;
    std::vector<NM_TIMEDATE> t;
    int32_t rc;
  };
  const Case cases[] = {
      {"29 Feb 2000", times(2000, 2, 29, 10, 0, 0, 0, 0, 0, 0), 0},
      {"29 Feb 2001", times(2001, 2, 29, 10, 0, 0, 0, 0, 0, 0), 1},
      {"31 April", times(2020, 4, 31, 10, 0, 0, 0, 0, 0, 0), 1},
      {"year 1995", times(1995, 1, 1, 0, 0, 0, 0, 0, 0, 0), 1},
      {"year 2038", times(2038, 1, 1, 0, 0, 0, 0, 0, 0, 0), 1},
      {"hour 24", times(2020, 1, 1, 24, 0, 0, 0, 0, 0, 0), 1},
      {"minute 60", times(2020, 1, 1, 0, 60, 0, 0, 0, 0, 0), 1},
      {"resume year 0, rest junk", times(2020, 1, 1, 0, 0, 0, 99, 99, 99, 99), 0},
      {"resume month 13", times(0, 0, 0, 0, 0, 2020, 13, 1, 0, 0), 1},
      {"suspend after resume", times(2020, 5, 1, 12, 31, 2020, 5, 1, 12, 30), 1},
      {"suspend equal to resume", times(2020, 5, 1, 12, 30, 2020, 5, 1, 12, 30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetSuspendResume(h, "NODE1", c.t.data()), c.rc);
  }
  std::uint8_t off[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(SetPathTrace(h, "NODE1", 0, off), 0);
  const std::uint8_t cleared[10] = {};
  EXPECT_EQ(std::memcmp(off, cleared, 10), 0);  // the caller's array is reset
  EXPECT_EQ(payload(node.requests().back()), data(31, [](Bytes& b) { put32(b, 17, 0); }));
}

TEST(ReqRequests, LongestCommandFitsTheBuffer) {
  ScriptNode node;
  const int16_t h = open();
  // 17 bytes of operator, the command, its NUL and the token fill the buffer.
  const std::string cmd(NODAP_MAX_REPLY - 18 - 9, 'x');
  void* out = nullptr;
  EXPECT_EQ(NodeOpSysCmd(h, "NODE1", cmd.c_str(), &out), 0);
  EXPECT_EQ(payload(node.requests().back()).size(), cmd.size() + 18);
  const std::string over(cmd.size() + 1, 'x');
  EXPECT_EQ(NodeOpSysCmd(h, "NODE1", over.c_str(), &out), 793);
}

}  // namespace
