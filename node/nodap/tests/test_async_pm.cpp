// The window-message calls against a scripted node: results arrive at the
// caller's window as message 8192 with the reply identifier, continued
// queries in parts, progress of transfers, the argument checks of every
// call, and freeing what was posted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "freeport.h"
#include "reqnode.h"
#include "winmsg.h"

using namespace reqtest;

namespace {

intptr_t caller_proc(WM_HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

// A window of the test's thread that receives the results.
class Caller {
 public:
  Caller() {
    wm_register_class("TestCaller", caller_proc);  // once per process
    window_ = wm_create_window("TestCaller");
  }
  ~Caller() { wm_destroy_window(window_); }
  WM_HWND window() const { return window_; }

  // The next result (generous time-out); fails the test when none comes.
  WM_MSG next() {
    WM_MSG m{};
    const int32_t rc = wm_get_message_timeout(&m, window_, 0, 0, 60000);
    EXPECT_EQ(rc, 1);
    if (rc == 1) {
      EXPECT_EQ(m.message, static_cast<uint32_t>(NODAP_PM_RESULT));
    }
    return m;
  }
  bool idle() {
    WM_MSG m{};
    return wm_peek_message(&m, window_, 0, 0, 0) == 0;
  }

 private:
  WM_HWND window_ = 0;
};

void* record_of(const WM_MSG& m) { return reinterpret_cast<void*>(m.lparam); }

int16_t open_pm(const char* node = "NODE1", int32_t timeout = 20) {
  int16_t h = 0;
  EXPECT_EQ(OpnSesNMPM(&h, "OPER", node, nullptr, 1, 64, timeout), 0);
  return h;
}

TEST(AsyncPm, QueryResultArrivesWithTheReplyIdentifier) {
  ScriptNode node;
  Caller caller;
  testing::internal::CaptureStdout();
  const int16_t h = open_pm();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "OpnSesNMPM [" + std::to_string(h) + "] chunk[0] index[" + std::to_string(h) + "]\n");

  ASSERT_EQ(QueryNodeDetailPM(h, "NODE1", caller.window(), 0x12345), 0);
  const WM_MSG m = caller.next();
  EXPECT_EQ(m.wparam, 0x2345u);
  void* r = record_of(m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_NODE_DETAIL);
  EXPECT_EQ(nmr_get32(r, NODAP_PM_OFF_RC), 0);
  EXPECT_STREQ(nmr_text(r, 4), "NODE1");
  for (uint32_t f : {8u, 12u, 16u, 24u, 28u, 32u}) EXPECT_STREQ(nmr_text(r, f), "") << f;
  EXPECT_EQ(node.requests().back().hdr.sFunc, -4301);

  // A query naming a server carries its name.
  ASSERT_EQ(QueryServerUIPM(h, "NODE1", "SRVUI", caller.window(), 7), 0);
  const WM_MSG ui = caller.next();
  EXPECT_EQ(ui.wparam, 7u);
  EXPECT_EQ(nmr_get32(record_of(ui), NMR_OFF_TYPE), NMR_SERVER_UI);
  EXPECT_STREQ(nmr_text(record_of(ui), 8), "SRVUI");

  // Results are heap copies: both stay valid after later requests.
  EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), NMR_NODE_DETAIL);
  EXPECT_EQ(FreeResponsePM(h, r), 0);
  EXPECT_EQ(FreeResponsePM(h, record_of(ui)), 0);
  EXPECT_TRUE(caller.idle());
  EXPECT_EQ(CloSesNM(h), 0);
}

TEST(AsyncPm, CommandsAnswerWithTheirCode) {
  ScriptNode node;
  copy_catalogue();
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -4322) return reply(846);
    return std::nullopt;
  });
  Caller caller;
  const int16_t h = open_pm();
  ASSERT_EQ(StopNodePM(h, "NODE1", caller.window(), 1), 0);
  ASSERT_EQ(RestartNodePM(h, "NODE1", caller.window(), 2), 0);
  ASSERT_EQ(QueryLocalTimePM(h, "NODE1", caller.window(), 3), 0);

  const WM_MSG ok = caller.next();
  EXPECT_EQ(ok.wparam, 1u);
  EXPECT_EQ(nmr_get32(record_of(ok), NMR_OFF_TYPE), NMR_RC_ONLY);
  EXPECT_EQ(nmr_get32(record_of(ok), NODAP_PM_OFF_RC), 0);
  EXPECT_STREQ(nmr_text(record_of(ok), NMR_RC_TEXT), "");

  // One result for the failed command, with the code's message.
  const WM_MSG bad = caller.next();
  EXPECT_EQ(bad.wparam, 2u);
  EXPECT_EQ(nmr_get32(record_of(bad), NMR_OFF_TYPE), NMR_RC_ONLY);
  EXPECT_EQ(nmr_get32(record_of(bad), NODAP_PM_OFF_RC), 846);
  char text[128];
  ASSERT_EQ(GetNodeRCMsg(h, 846, text, sizeof text), 0);
  EXPECT_STRNE(text, "");
  EXPECT_STREQ(nmr_text(record_of(bad), NMR_RC_TEXT), text);

  const WM_MSG next = caller.next();
  EXPECT_EQ(next.wparam, 3u);
  EXPECT_EQ(nmr_get32(record_of(next), NMR_OFF_TYPE), NMR_NODE_TIME);

  for (const WM_MSG& m : {ok, bad, next}) EXPECT_EQ(FreeResponsePM(h, record_of(m)), 0);
  EXPECT_TRUE(caller.idle());
}

// The last request of `function` that the node saw, behind its token.
Bytes last_payload(ScriptNode& node, int16_t function) {
  const auto reqs = node.requests();
  for (auto it = reqs.rbegin(); it != reqs.rend(); ++it)
    if (it->hdr.sFunc == function) return payload(*it);
  ADD_FAILURE() << "no request " << function;
  return {};
}

TEST(AsyncPm, EveryCallRunsItsRequest) {
  ScriptNode node;
  node.set_pw_state(10);
  node.state().files["C:\\get.bin"] = Bytes(5000, 0x33);
  std::ofstream("put.bin") << "put me";
  Caller caller;
  int16_t h = 0;
  ASSERT_EQ(OpnSesNMPM(&h, "OPER", "NODE1", "wpass01", 1, 64, 20), 0);
  const WM_HWND w = caller.window();
  std::uint8_t blk[512];
  for (int i = 0; i < 512; ++i) blk[i] = static_cast<std::uint8_t>(i * 5);
  std::uint8_t sw[10] = {1, 0, 0, 1};
  NM_TIMEDATE times[2] = {};
  times[1].sYear = 2030;
  times[1].sMonth = 1;
  times[1].sDay = 2;
  void* out = nullptr;
  using Pm = std::function<int32_t(int32_t)>;
  using Sync = std::function<int32_t()>;
  struct Row {
    const char* name;
    Pm pm;
    int16_t function;
    Sync sync;                   // the synchronous call that sends the same data
    const char* area = nullptr;  // password requests: the password the area carries
  };
  const Row rows[] = {
      {"QueryNodesInfoPM", [&](int32_t id) { return QueryNodesInfoPM(h, w, id); }, -4300,
       [&] { return QueryNodesInfo(h, &out); }},
      {"QueryNodeDetailPM", [&](int32_t id) { return QueryNodeDetailPM(h, "NODE1", w, id); }, -4301,
       [&] { return QueryNodeDetail(h, "NODE1", &out); }},
      {"QueryServerUIPM", [&](int32_t id) { return QueryServerUIPM(h, "NODE1", "SRV", w, id); },
       -4302, [&] { return QueryServerUI(h, "NODE1", "SRV", &out); }},
      {"QueryServerDetailPM",
       [&](int32_t id) { return QueryServerDetailPM(h, "NODE1", "SRV", w, id); }, -4303,
       [&] { return QueryServerDetail(h, "NODE1", "SRV", 1, &out); }},
      {"MenuSelServResPM",
       [&](int32_t id) { return MenuSelServResPM(h, "NODE1", "SRV", 4, blk, w, id); }, -4304,
       [&] { return MenuSelServRes(h, "NODE1", "SRV", 4, blk, &out); }},
      {"StartPathPM", [&](int32_t id) { return StartPathPM(h, "NODE1", blk, w, id); }, -4308,
       [&] { return StartPath(h, "NODE1", blk); }},
      {"StopPathPM", [&](int32_t id) { return StopPathPM(h, "NODE1", blk, w, id); }, -4310,
       [&] { return StopPath(h, "NODE1", blk); }},
      {"StopNodePM", [&](int32_t id) { return StopNodePM(h, "NODE1", w, id); }, -4312,
       [&] { return StopNode(h, "NODE1"); }},
      {"RestartNodePM", [&](int32_t id) { return RestartNodePM(h, "NODE1", w, id); }, -4322,
       [&] { return RestartNode(h, "NODE1"); }},
      {"ReBootMachinePM", [&](int32_t id) { return ReBootMachinePM(h, "NODE1", w, id); }, -4370,
       [&] { return ReBootMachine(h, "NODE1"); }},
      {"SuspendNodePM", [&](int32_t id) { return SuspendNodePM(h, "NODE1", w, id); }, -4328,
       [&] { return SuspendNode(h, "NODE1"); }},
      {"ResumeNodePM", [&](int32_t id) { return ResumeNodePM(h, "NODE1", w, id); }, -4326,
       [&] { return ResumeNode(h, "NODE1"); }},
      {"TerminateServerPM", [&](int32_t id) { return TerminateServerPM(h, "NODE1", "SRV", w, id); },
       -4318, [&] { return TerminateServer(h, "NODE1", "SRV"); }},
      {"InitialiseServerPM",
       [&](int32_t id) { return InitialiseServerPM(h, "NODE1", "SRV", w, id); }, -4319,
       [&] { return InitialiseServer(h, "NODE1", "SRV"); }},
      {"QueryPathTracePM", [&](int32_t id) { return QueryPathTracePM(h, "NODE1", 7, w, id); },
       -4314, [&] { return QueryPathTrace(h, "NODE1", 7, &out); }},
      {"SetPathTracePM", [&](int32_t id) { return SetPathTracePM(h, "NODE1", 7, sw, w, id); },
       -4315, [&] { return SetPathTrace(h, "NODE1", 7, sw); }},
      {"ChangeWritePwdPM",
       [&](int32_t id) { return ChangeWritePwdPM(h, "NODE1", "chgwr01", w, id); }, -311, nullptr,
       "chgwr01 "},
      {"ChangeReadPwdPM", [&](int32_t id) { return ChangeReadPwdPM(h, "NODE1", "chgrd01", w, id); },
       -310, nullptr, "chgrd01 "},
      {"AddWritePwdPM", [&](int32_t id) { return AddWritePwdPM(h, "NODE1", "addwr01", w, id); },
       -313, nullptr, "addwr01 "},
      {"AddReadPwdPM", [&](int32_t id) { return AddReadPwdPM(h, "NODE1", "addrd01", w, id); }, -312,
       nullptr, "addrd01 "},
      {"DeleteWritePwdPM", [&](int32_t id) { return DeleteWritePwdPM(h, "NODE1", w, id); }, -314,
       nullptr, "        "},
      {"DeleteReadPwdPM", [&](int32_t id) { return DeleteReadPwdPM(h, "NODE1", w, id); }, -315,
       nullptr, "        "},
      {"DeleteBothPwdPM", [&](int32_t id) { return DeleteBothPwdPM(h, "NODE1", w, id); }, -316,
       nullptr, "        "},
      {"QuerySuspendResumePM", [&](int32_t id) { return QuerySuspendResumePM(h, "NODE1", w, id); },
       -4329, [&] { return QuerySuspendResume(h, "NODE1", &out); }},
      {"SetSuspendResumePM",
       [&](int32_t id) { return SetSuspendResumePM(h, "NODE1", times, w, id); }, -4327,
       [&] { return SetSuspendResume(h, "NODE1", times); }},
      {"KillServerResourcePM",
       [&](int32_t id) { return KillServerResourcePM(h, "NODE1", "SRV", blk, w, id); }, -4333,
       [&] { return KillServerResource(h, "NODE1", "SRV", blk); }},
      {"QuiesceServerResourcePM",
       [&](int32_t id) { return QuiesceServerResourcePM(h, "NODE1", "SRV", blk, w, id); }, -4334,
       [&] { return QuiesceServerResource(h, "NODE1", "SRV", blk); }},
      {"StartServerResourcePM",
       [&](int32_t id) { return StartServerResourcePM(h, "NODE1", "SRV", blk, w, id); }, -4335,
       [&] { return StartServerResource(h, "NODE1", "SRV", blk); }},
      {"QuerySysLogTopPM", [&](int32_t id) { return QuerySysLogTopPM(h, "NODE1", 60, 25, w, id); },
       -4325, [&] { return QuerySysLogTop(h, "NODE1", 60, 25, &out); }},
      {"QueryLocalTimePM", [&](int32_t id) { return QueryLocalTimePM(h, "NODE1", w, id); }, -4320,
       [&] { return QueryLocalTime(h, "NODE1", &out); }},
      {"QueryStateChgTimePM", [&](int32_t id) { return QueryStateChgTimePM(h, "NODE1", w, id); },
       -4321, [&] { return QueryStateChgTime(h, "NODE1", &out); }},
      {"GetFileFromNodePM",
       [&](int32_t id) {
         return GetFileFromNodePM(h, "NODE1", "C:\\get.bin", "got.bin", NODAP_XFER_REPLACE, w, id,
                                  0, 0);
       },
       -1042,
       [&] {
         return GetFileFromNode(h, "NODE1", "C:\\get.bin", "got.bin", NODAP_XFER_REPLACE, nullptr);
       }},
      {"PutFileToNodePM",
       [&](int32_t id) {
         return PutFileToNodePM(h, "NODE1", "put.bin", "C:\\in\\", NODAP_XFER_NEW, w, id, 0, 0);
       },
       -1042,
       [&] { return PutFileToNode(h, "NODE1", "put.bin", "C:\\in\\", NODAP_XFER_NEW, nullptr); }},
      {"SnapDumpNodePM", [&](int32_t id) { return SnapDumpNodePM(h, "NODE1", w, id); }, -4336,
       [&] { return SnapDumpNode(h, "NODE1"); }},
      {"QueryServerPathInfoPM",
       [&](int32_t id) { return QueryServerPathInfoPM(h, "NODE1", w, id); }, -4340,
       [&] { return QueryServerPathInfo(h, "NODE1", &out); }},
      {"QueryClientPathInfoPM",
       [&](int32_t id) { return QueryClientPathInfoPM(h, "NODE1", w, id); }, -4341,
       [&] { return QueryClientPathInfo(h, "NODE1", &out); }},
      {"QueryServerPathDetailPM",
       [&](int32_t id) { return QueryServerPathDetailPM(h, "NODE1", "SRV", w, id); }, -4342,
       [&] { return QueryServerPathDetail(h, "NODE1", "SRV", 0, &out); }},
      {"QueryClientPathDetailPM",
       [&](int32_t id) { return QueryClientPathDetailPM(h, "NODE1", 9, w, id); }, -4343,
       [&] { return QueryClientPathDetail(h, "NODE1", 9, &out); }},
      {"NodeOpSysCmdPM", [&](int32_t id) { return NodeOpSysCmdPM(h, "NODE1", "dir c:", w, id); },
       -4338, [&] { return NodeOpSysCmd(h, "NODE1", "dir c:", &out); }},
      {"WriteSysLogPM",
       [&](int32_t id) { return WriteSysLogPM(h, "NODE1", 40, "from the console", w, id); }, -4344,
       [&] { return WriteSysLog(h, "NODE1", 40, "from the console"); }},
      {"VerifyPwdPM", [&](int32_t id) { return VerifyPwdPM(h, "NODE1", "verify1", w, id); }, -4345,
       nullptr, "verify1 "},
  };
  ASSERT_EQ(std::size(rows), 41u);
  const uint32_t tp = node.time_param();
  int32_t id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes expected;
    if (row.sync) {
      ASSERT_EQ(row.sync(), 0);
      expected = last_payload(node, row.function);
    }
    ASSERT_EQ(row.pm(++id), 0);
    const WM_MSG m = caller.next();
    EXPECT_EQ(m.wparam, static_cast<uintptr_t>(id));
    void* r = record_of(m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nmr_get32(r, NODAP_PM_OFF_RC), 0);
    // A query answers its own record, a command a 4108 record.
    const int32_t type = answer_type(row.function);
    EXPECT_EQ(nmr_get32(r, NMR_OFF_TYPE), type != 0 ? type : NMR_RC_ONLY);
    EXPECT_EQ(FreeResponsePM(h, r), 0);
    const Bytes sent = last_payload(node, row.function);
    if (row.sync) {
      EXPECT_EQ(sent, expected);
    } else {
      ASSERT_EQ(sent.size(), 274u);
      EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 17), oper_field());
      // Keyed with the write password in force, a verification with the
      // password it carries.
      char pw[8];
      const std::string key = row.function == -4345 ? row.area : padded("wpass01");
      nodetoken_area_open(key.data(), tp, sent[17], row.function, sent.data() + 18, pw);
      EXPECT_EQ(std::string(pw, 8), row.area);
    }
  }
  EXPECT_TRUE(caller.idle());
}

// A node whose server detail, menu selection and path details come in
// three parts: restart numbers 2, 3, then 0.
void three_parts(ScriptNode& node) {
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    const Bytes p = payload(r);
    const int16_t f = r.hdr.sFunc;
    if (f == -4303 || f == -4304) {
      const int32_t first = f == -4304 ? 1 : get32(p, 285);
      const int32_t restart = first < 3 ? first + 1 : 0;
      return reply(0, sealed(NMR_UI_TABLE, 136, [restart](std::uint8_t* rec) {
                     nmr_put32(rec, NMR_UI_ZERO, restart);
                   }));
    }
    if (f == -4342 || f == -4343) {
      const int32_t at = get32(p, f == -4342 ? 25 : 17);
      const int32_t next = at < 64 ? at + 32 : 0;
      return reply(0, sealed(f == -4342 ? NMR_SRV_DETAIL : NMR_CLI_DETAIL, 178,
                             [next](std::uint8_t* rec) { nmr_put32(rec, NMR_PD_NEXT, next); }));
    }
    return std::nullopt;
  });
}

TEST(AsyncPm, ContinuedQueriesPostEveryPart) {
  ScriptNode node;
  three_parts(node);
  Caller caller;
  const int16_t h = open_pm();
  std::uint8_t sel[256] = {};
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    uint32_t restart_field;
    std::vector<int32_t> restarts;
  };
  const Case cases[] = {
      {"server detail",
       [&] { return QueryServerDetailPM(h, "NODE1", "SRV", caller.window(), 40); },
       NMR_UI_ZERO,
       {2, 3, 0}},
      {"menu selection",
       [&] { return MenuSelServResPM(h, "NODE1", "SRV", 2, sel, caller.window(), 40); },
       NMR_UI_ZERO,
       {2, 3, 0}},
      {"server paths",
       [&] { return QueryServerPathDetailPM(h, "NODE1", "SRV", caller.window(), 40); },
       NMR_PD_NEXT,
       {32, 64, 0}},
      {"client paths",
       [&] { return QueryClientPathDetailPM(h, "NODE1", 1, caller.window(), 40); },
       NMR_PD_NEXT,
       {33, 65, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = node.requests().size();
    ASSERT_EQ(c.call(), 0);
    for (const int32_t restart : c.restarts) {
      const WM_MSG m = caller.next();
      EXPECT_EQ(m.wparam, 40u);
      EXPECT_EQ(nmr_get32(record_of(m), NODAP_PM_OFF_RC), 0);
      EXPECT_EQ(nmr_get32(record_of(m), c.restart_field), restart);
      EXPECT_EQ(FreeResponsePM(h, record_of(m)), 0);
    }
    EXPECT_EQ(node.requests().size() - before, 3u);
  }
  // The detail asked from the restart numbers the node gave.
  std::vector<int32_t> rows;
  for (const auto& r : node.requests())
    if (r.hdr.sFunc == -4303) rows.push_back(get32(payload(r), 285));
  EXPECT_EQ(rows, (std::vector<int32_t>{1, 2, 3, 2, 3}));
  EXPECT_TRUE(caller.idle());
}

TEST(AsyncPm, ContinuedQueryThatFailsEndsWithTheCode) {
  ScriptNode node;
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -4303) return std::nullopt;
    if (get32(payload(r), 285) == 1)
      return reply(
          0, sealed(NMR_UI_TABLE, 136, [](std::uint8_t* rec) { nmr_put32(rec, NMR_UI_ZERO, 9); }));
    return reply(854);
  });
  Caller caller;
  const int16_t h = open_pm();
  ASSERT_EQ(QueryServerDetailPM(h, "NODE1", "SRV", caller.window(), 5), 0);
  const WM_MSG first = caller.next();
  EXPECT_EQ(nmr_get32(record_of(first), NMR_OFF_TYPE), NMR_UI_TABLE);
  const WM_MSG last = caller.next();
  EXPECT_EQ(nmr_get32(record_of(last), NMR_OFF_TYPE), NMR_RC_ONLY);
  EXPECT_EQ(nmr_get32(record_of(last), NODAP_PM_OFF_RC), 854);
  FreeResponsePM(h, record_of(first));
  FreeResponsePM(h, record_of(last));
}

TEST(AsyncPm, FileTransferPostsProgressRecords) {
  ScriptNode node;
  node.state().files["C:\\f.bin"] = Bytes(10000, 0x5A);
  Caller caller;
  const int16_t h = open_pm();
  ASSERT_EQ(GetFileFromNodePM(h, "NODE1", "C:\\f.bin", "local.bin", NODAP_XFER_NEW, caller.window(),
                              9, caller.window(), 8),
            0);
  // Progress after the open and after each of the three blocks, then the result.
  int32_t last_done = -1;
  for (int i = 0; i < 4; ++i) {
    const WM_MSG m = caller.next();
    EXPECT_EQ(m.wparam, 8u);
    auto* p = static_cast<NODAP_PROGRESS*>(record_of(m));
    EXPECT_EQ(p->lTotal, 10000);
    EXPECT_GT(p->lDone, last_done);
    last_done = p->lDone;
    EXPECT_STREQ(p->pszSource, "C:\\f.bin");
    EXPECT_EQ(FreeResponsePM(h, p), 0);
  }
  EXPECT_EQ(last_done, 10000);
  const WM_MSG done = caller.next();
  EXPECT_EQ(done.wparam, 9u);
  EXPECT_EQ(nmr_get32(record_of(done), NMR_OFF_TYPE), NMR_RC_ONLY);
  EXPECT_EQ(nmr_get32(record_of(done), NODAP_PM_OFF_RC), 0);
  EXPECT_EQ(FreeResponsePM(h, record_of(done)), 0);
  std::ifstream in("local.bin", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<long>(in.tellg()), 10000);

  // Without a progress window only the result comes.
  std::ofstream("up.bin") << "hello";
  ASSERT_EQ(PutFileToNodePM(h, "NODE1", "up.bin", "C:\\up.bin", NODAP_XFER_NEW, caller.window(), 10,
                            0, 0),
            0);
  const WM_MSG put = caller.next();
  EXPECT_EQ(put.wparam, 10u);
  EXPECT_EQ(nmr_get32(record_of(put), NODAP_PM_OFF_RC), 0);
  EXPECT_EQ(FreeResponsePM(h, record_of(put)), 0);
  EXPECT_TRUE(caller.idle());
}

struct PmCheck {
  const char* name;
  std::function<int32_t()> call;
  int32_t code;
};

TEST(AsyncPm, ArgumentChecksOfEveryCall) {
  ScriptNode node;
  Caller caller;
  const int16_t h = open_pm();
  const WM_HWND w = caller.window();
  std::uint8_t blk[512] = {};
  std::uint8_t sw_on[10] = {1, 1};
  std::uint8_t sw_bad[10] = {1};
  NM_TIMEDATE times[2] = {};
  NM_TIMEDATE bad_times[2] = {};
  bad_times[0].sYear = 2020;
  bad_times[0].sMonth = 13;
  const std::string t128(128, 't');
  const std::string t129(129, 't');
  const std::string c1020(1020, 'c');
  const std::string c1021(1021, 'c');
  const std::string f513(513, 'f');
  const std::vector<PmCheck> checks = {
      {"QueryNodesInfoPM window", [&] { return QueryNodesInfoPM(h, 0, 1); }, 792},
      {"QueryNodesInfoPM id", [&] { return QueryNodesInfoPM(h, w, 0x10000); }, 793},
      {"QueryNodeDetailPM node", [&] { return QueryNodeDetailPM(h, "", w, 1); }, 792},
      {"QueryNodeDetailPM window", [&] { return QueryNodeDetailPM(h, "N", 0, 1); }, 793},
      {"QueryNodeDetailPM id", [&] { return QueryNodeDetailPM(h, "N", w, 0); }, 794},
      {"QueryServerUIPM server", [&] { return QueryServerUIPM(h, "N", "123456789", w, 1); }, 793},
      {"QueryServerUIPM id", [&] { return QueryServerUIPM(h, "N", "S", w, 0); }, 795},
      {"QueryServerDetailPM server", [&] { return QueryServerDetailPM(h, "N", nullptr, w, 1); },
       793},
      {"QueryServerDetailPM window", [&] { return QueryServerDetailPM(h, "N", "S", 0, 1); }, 794},
      {"MenuSelServResPM menu", [&] { return MenuSelServResPM(h, "N", "S", -1, blk, w, 1); }, 794},
      {"MenuSelServResPM selection",
       [&] { return MenuSelServResPM(h, "N", "S", 0, nullptr, w, 1); }, 795},
      {"MenuSelServResPM window", [&] { return MenuSelServResPM(h, "N", "S", 0, blk, 0, 1); }, 796},
      {"MenuSelServResPM id", [&] { return MenuSelServResPM(h, "N", "S", 0, blk, w, 0); }, 797},
      {"StartPathPM map", [&] { return StartPathPM(h, "N", nullptr, w, 1); }, 793},
      {"StopPathPM window", [&] { return StopPathPM(h, "N", blk, 0, 1); }, 794},
      {"StopNodePM node", [&] { return StopNodePM(h, nullptr, w, 1); }, 792},
      {"RestartNodePM id", [&] { return RestartNodePM(h, "N", w, 0); }, 794},
      {"ReBootMachinePM window", [&] { return ReBootMachinePM(h, "N", 0, 1); }, 793},
      {"SuspendNodePM node", [&] { return SuspendNodePM(h, "", w, 1); }, 792},
      {"ResumeNodePM node", [&] { return ResumeNodePM(h, "123456789", w, 1); }, 792},
      {"TerminateServerPM server", [&] { return TerminateServerPM(h, "N", "", w, 1); }, 793},
      {"InitialiseServerPM id", [&] { return InitialiseServerPM(h, "N", "S", w, 0); }, 795},
      {"QueryPathTracePM -1", [&] { return QueryPathTracePM(h, "N", -1, w, 1); }, 793},
      {"QueryPathTracePM 512", [&] { return QueryPathTracePM(h, "N", 512, w, 1); }, 793},
      {"QueryPathTracePM window", [&] { return QueryPathTracePM(h, "N", 0, 0, 1); }, 794},
      {"SetPathTracePM path", [&] { return SetPathTracePM(h, "N", 512, sw_on, w, 1); }, 793},
      {"SetPathTracePM switches", [&] { return SetPathTracePM(h, "N", 1, sw_bad, w, 1); }, 794},
      {"SetPathTracePM null switches", [&] { return SetPathTracePM(h, "N", 1, nullptr, w, 1); },
       794},
      {"SetPathTracePM id", [&] { return SetPathTracePM(h, "N", 1, sw_on, w, 0); }, 796},
      {"ChangeWritePwdPM null", [&] { return ChangeWritePwdPM(h, "N", nullptr, w, 1); }, 793},
      {"ChangeWritePwdPM rule", [&] { return ChangeWritePwdPM(h, "N", "ab cdef", w, 1); }, 771},
      {"ChangeReadPwdPM rule", [&] { return ChangeReadPwdPM(h, "N", "abc", w, 1); }, 770},
      {"AddWritePwdPM rule", [&] { return AddWritePwdPM(h, "N", "abc~def", w, 1); }, 772},
      {"AddReadPwdPM window", [&] { return AddReadPwdPM(h, "N", "abcdef", 0, 1); }, 794},
      {"DeleteWritePwdPM id", [&] { return DeleteWritePwdPM(h, "N", w, 0); }, 794},
      {"DeleteReadPwdPM node", [&] { return DeleteReadPwdPM(h, "", w, 1); }, 792},
      {"DeleteBothPwdPM window", [&] { return DeleteBothPwdPM(h, "N", 0, 1); }, 793},
      {"QuerySuspendResumePM id", [&] { return QuerySuspendResumePM(h, "N", w, 0); }, 794},
      {"SetSuspendResumePM null", [&] { return SetSuspendResumePM(h, "N", nullptr, w, 1); }, 793},
      {"SetSuspendResumePM invalid", [&] { return SetSuspendResumePM(h, "N", bad_times, w, 1); },
       793},
      {"SetSuspendResumePM window", [&] { return SetSuspendResumePM(h, "N", times, 0, 1); }, 794},
      {"KillServerResourcePM data",
       [&] { return KillServerResourcePM(h, "N", "S", nullptr, w, 1); }, 794},
      {"QuiesceServerResourcePM server",
       [&] { return QuiesceServerResourcePM(h, "N", "", blk, w, 1); }, 793},
      {"StartServerResourcePM id", [&] { return StartServerResourcePM(h, "N", "S", blk, w, 0); },
       796},
      {"QuerySysLogTopPM log", [&] { return QuerySysLogTopPM(h, "N", 45, 1, w, 1); }, 793},
      {"QuerySysLogTopPM lines", [&] { return QuerySysLogTopPM(h, "N", 50, 0, w, 1); }, 794},
      {"QuerySysLogTopPM window", [&] { return QuerySysLogTopPM(h, "N", 50, 1, 0, 1); }, 795},
      {"QueryLocalTimePM node", [&] { return QueryLocalTimePM(h, "", w, 1); }, 792},
      {"QueryStateChgTimePM id", [&] { return QueryStateChgTimePM(h, "N", w, 0); }, 794},
      {"GetFileFromNodePM source",
       [&] { return GetFileFromNodePM(h, "N", "", "d", 0, w, 1, 0, 0); }, 793},
      {"GetFileFromNodePM source 513",
       [&] { return GetFileFromNodePM(h, "N", f513.c_str(), "d", 0, w, 1, 0, 0); }, 793},
      {"GetFileFromNodePM dest",
       [&] { return GetFileFromNodePM(h, "N", "s", nullptr, 0, w, 1, 0, 0); }, 794},
      {"GetFileFromNodePM mode", [&] { return GetFileFromNodePM(h, "N", "s", "d", 1, w, 1, 0, 0); },
       795},
      {"GetFileFromNodePM window",
       [&] { return GetFileFromNodePM(h, "N", "s", "d", 0, 0, 1, 0, 0); }, 796},
      {"GetFileFromNodePM id", [&] { return GetFileFromNodePM(h, "N", "s", "d", 0, w, 0, 0, 0); },
       797},
      {"GetFileFromNodePM progress id",
       [&] { return GetFileFromNodePM(h, "N", "s", "d", 0, w, 1, w, 0); }, 798},
      {"GetFileFromNodePM progress window",
       [&] { return GetFileFromNodePM(h, "N", "s", "d", 0, w, 1, 0, 3); }, 799},
      {"PutFileToNodePM mode", [&] { return PutFileToNodePM(h, "N", "s", "d", 3, w, 1, 0, 0); },
       795},
      {"PutFileToNodePM progress id",
       [&] { return PutFileToNodePM(h, "N", "s", "d", 2, w, 1, w, 0x10000); }, 798},
      {"SnapDumpNodePM node", [&] { return SnapDumpNodePM(h, "", w, 1); }, 792},
      {"QueryServerPathInfoPM window", [&] { return QueryServerPathInfoPM(h, "N", 0, 1); }, 793},
      {"QueryClientPathInfoPM id", [&] { return QueryClientPathInfoPM(h, "N", w, 0); }, 794},
      {"QueryServerPathDetailPM server", [&] { return QueryServerPathDetailPM(h, "N", "", w, 1); },
       793},
      {"QueryClientPathDetailPM 0", [&] { return QueryClientPathDetailPM(h, "N", 0, w, 1); }, 793},
      {"QueryClientPathDetailPM 512", [&] { return QueryClientPathDetailPM(h, "N", 512, w, 1); },
       793},
      {"NodeOpSysCmdPM empty", [&] { return NodeOpSysCmdPM(h, "N", "", w, 1); }, 793},
      {"NodeOpSysCmdPM 1021", [&] { return NodeOpSysCmdPM(h, "N", c1021.c_str(), w, 1); }, 793},
      {"NodeOpSysCmdPM window", [&] { return NodeOpSysCmdPM(h, "N", c1020.c_str(), 0, 1); }, 794},
      {"WriteSysLogPM log 50", [&] { return WriteSysLogPM(h, "N", 50, "t", w, 1); }, 793},
      {"WriteSysLogPM 129", [&] { return WriteSysLogPM(h, "N", 20, t129.c_str(), w, 1); }, 794},
      {"WriteSysLogPM id", [&] { return WriteSysLogPM(h, "N", 20, t128.c_str(), w, 0); }, 796},
      {"VerifyPwdPM null", [&] { return VerifyPwdPM(h, "N", nullptr, w, 1); }, 793},
      {"VerifyPwdPM id", [&] { return VerifyPwdPM(h, "N", "abcdef", w, 0); }, 795},
      {"bad handle", [&] { return QueryNodeDetailPM(999, "N", w, 1); }, 202},
      {"OpnSesNMPM handle",
       [&] { return OpnSesNMPM(nullptr, "OPER", "NODE1", nullptr, 1, 64, 20); }, 791},
      {"OpnSesNMPM operator",
       [&] {
         int16_t x;
         return OpnSesNMPM(&x, "", "NODE1", nullptr, 1, 64, 20);
       },
       792},
      {"OpnSesNMPM node",
       [&] {
         int16_t x;
         return OpnSesNMPM(&x, "OPER", "NODE12345", nullptr, 1, 64, 20);
       },
       793},
      {"OpnSesNMPM password",
       [&] {
         int16_t x;
         return OpnSesNMPM(&x, "OPER", "NODE1", "abc", 1, 64, 20);
       },
       794},
      {"OpnSesNMPM count",
       [&] {
         int16_t x;
         return OpnSesNMPM(&x, "OPER", "NODE1", nullptr, 0, 64, 20);
       },
       795},
      {"OpnSesNMPM type",
       [&] {
         int16_t x;
         return OpnSesNMPM(&x, "OPER", "NODE1", nullptr, 1, 65, 20);
       },
       796},
      {"OpnSesNMPM timeout",
       [&] {
         int16_t x;
         return OpnSesNMPM(&x, "OPER", "NODE1", nullptr, 1, 64, 128);
       },
       797},
      {"FreeResponsePM null", [&] { return FreeResponsePM(h, nullptr); }, 792},
      {"FreeResponsePM handle", [&] { return FreeResponsePM(999, blk); }, 202},
  };
  const std::size_t sent = node.count();
  for (const PmCheck& c : checks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  // Nothing was posted or sent; a valid call still is.
  EXPECT_EQ(node.count(), sent);
  EXPECT_TRUE(caller.idle());
  ASSERT_EQ(QueryClientPathDetailPM(h, "NODE1", -5, w, 77), 0);  // a negative path goes to the node
  const WM_MSG m = caller.next();
  EXPECT_EQ(m.wparam, 77u);
  EXPECT_EQ(get32(payload(node.requests().back()), 17), -5);
  EXPECT_EQ(FreeResponsePM(h, record_of(m)), 0);
  EXPECT_TRUE(caller.idle());
}

TEST(AsyncPm, FullAccessQueueRefusesTheRequest) {
  // The node holds the first request until the queue behind it is full.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  ScriptNode node;
  node.set_handler([&](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -4301) return std::nullopt;
    std::unique_lock<std::mutex> l(lock);
    entered = true;
    changed.notify_all();
    changed.wait(l, [&] { return released; });
    return std::nullopt;
  });
  Caller caller;
  // A window whose thread has ended: results posted to it are lost.
  WM_HWND gone = 0;
  std::thread([&gone] { gone = wm_create_window("TestCaller"); }).join();
  ASSERT_NE(gone, 0u);
  // The held request has no time-out: filling the queue can take longer
  // than a session's ten seconds on a loaded machine, and a request that
  // timed out would free the access thread to take one from the queue.
  const int16_t h = open_pm("NODE1", 0);
  int16_t other = 0;
  ASSERT_EQ(OpnSesNMPM(&other, "OPER", "NODE1", nullptr, 1, 64, 20), 0);

  ASSERT_EQ(QueryNodeDetailPM(h, "NODE1", caller.window(), 1), 0);
  {
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return entered; }));
  }
  std::size_t posted = 0;
  int32_t rc = 0;
  while ((rc = StopNodePM(other, "NODE1", gone, 2)) == 0 && posted <= WM_QUEUE_LIMIT) ++posted;
  EXPECT_EQ(rc, NODAP_RC_NO_ACCESS);
  EXPECT_EQ(posted, WM_QUEUE_LIMIT);
  // The queued requests of a closed session are answered without the node.
  EXPECT_EQ(CloSesNM(other), 0);
  {
    std::lock_guard<std::mutex> l(lock);
    released = true;
  }
  changed.notify_all();

  const WM_MSG first = caller.next();
  EXPECT_EQ(first.wparam, 1u);
  EXPECT_EQ(FreeResponsePM(h, record_of(first)), 0);
  // Room again once the access thread takes the next request.
  while ((rc = QueryLocalTimePM(h, "NODE1", caller.window(), 3)) == NODAP_RC_NO_ACCESS)
    std::this_thread::yield();
  ASSERT_EQ(rc, 0);
  const WM_MSG last = caller.next();
  EXPECT_EQ(last.wparam, 3u);
  EXPECT_EQ(nmr_get32(record_of(last), NMR_OFF_TYPE), NMR_NODE_TIME);
  EXPECT_EQ(FreeResponsePM(h, record_of(last)), 0);
  EXPECT_TRUE(caller.idle());
  for (const auto& r : node.requests()) EXPECT_NE(r.hdr.sFunc, -4312);
}

TEST(AsyncPm, SessionsWithoutConnectionAndClosedSessions) {
  ScriptNode node;
  copy_catalogue();
  {
    std::ofstream cfg("GSPORTS.CFG", std::ios::app);
    cfg << "vsi_DOWN " << vstest::free_port() << " 127.0.0.1\n";
  }
  Caller caller;
  const int16_t up = open_pm();
  int16_t down = 0;
  ASSERT_EQ(OpnSesNMPM(&down, "OPER", "DOWN", nullptr, 1, 64, 2), 0);
  // A session whose node connection failed: its requests answer the open
  // result, but the node overview is served with the local answer.
  EXPECT_NE(StopNodePM(down, "DOWN", caller.window(), 1), 0);
  ASSERT_EQ(QueryNodesInfoPM(down, caller.window(), 2), 0);
  const WM_MSG local = caller.next();
  EXPECT_EQ(local.wparam, 2u);
  EXPECT_EQ(nmr_get32(record_of(local), NMR_OFF_TYPE), NMR_NODE_INFO);
  EXPECT_EQ(get32(static_cast<const std::uint8_t*>(record_of(local)), NMR_NI_ENTRY0 + NMR_NE_STATE),
            NMR_STATE_NOT_AVAILABLE);
  EXPECT_EQ(FreeResponsePM(down, record_of(local)), 0);

  // Closing a window-message session leaves the access serving the others.
  EXPECT_EQ(CloSesNM(down), 0);
  ASSERT_EQ(QueryNodesInfoPM(up, caller.window(), 3), 0);
  const WM_MSG info = caller.next();
  EXPECT_EQ(info.wparam, 3u);
  EXPECT_EQ(nmr_get32(record_of(info), NODAP_PM_OFF_RC), 0);
  EXPECT_EQ(FreeResponsePM(up, record_of(info)), 0);
  EXPECT_TRUE(caller.idle());
}

}  // namespace
