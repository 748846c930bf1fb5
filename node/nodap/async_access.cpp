// The window-message access: one thread per process owns a hidden window
// of class NODAP_Node_Access, serves the requests posted to it one at a
// time with the synchronous requests, and posts every result to the
// caller's window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "req_int.h"
#include "sysk_proc.h"
#include "vsbase/stream.h"

namespace nodap {

namespace {

constexpr uint32_t kAccessStack = 60000;
constexpr int kStartWaits = 10;

// Access state of the process.
std::atomic<bool> g_started{false};
std::atomic<bool> g_running{false};
std::atomic<WM_HWND> g_window{0};
std::atomic<uint32_t> g_thread{0};
std::atomic<bool> g_class{false};
std::mutex g_start_lock;
std::condition_variable g_start_cv;

const char* const kRequestNames[] = {
    "NODES_INFO_REQ",
    "NODE_DETAIL_REQ",
    "SERV_UI_REQ",
    "SERV_DET_UI_REQ",
    "SERV_RES_SEL_REQ",
    "NODAP_PM_START_PATH",
    "NODAP_PM_STOP_PATH",
    "NODAP_PM_STOP_NODE",
    "NODAP_PM_RESTART_NODE",
    "NODAP_PM_REBOOT_MACHINE",
    "NODAP_PM_SUSPEND_NODE",
    "NODAP_PM_RESUME_NODE",
    "NODAP_PM_TERMINATE_SERVER",
    "NODAP_PM_INITIALISE_SERVER",
    "NODAP_PM_QUERY_PATH_TRACE",
    "NODAP_PM_SET_PATH_TRACE",
    "NODAP_PM_CHANGE_WRITE_PWD",
    "NODAP_PM_CHANGE_READ_PWD",
    "NODAP_PM_ADD_WRITE_PWD",
    "NODAP_PM_ADD_READ_PWD",
    "NODAP_PM_DELETE_WRITE_PWD",
    "NODAP_PM_DELETE_READ_PWD",
    "NODAP_PM_DELETE_BOTH_PWD",
    "NODAP_PM_QUERY_SUSPEND_RESUME",
    "NODAP_PM_SET_SUSPEND_RESUME",
    "NODAP_PM_KILL_SERVER_RESOURCE",
    "NODAP_PM_QUIESCE_SERVER_RESOURCE",
    "NODAP_PM_START_SERVER_RESOURCE",
    "NODAP_PM_QUERY_SYSLOG_TOP",
    "NODAP_PM_QUERY_LOCAL_TIME",
    "NODAP_PM_START_LOCAL_TIME",
    "NODAP_PM_GET_FILE_FROM_NODE",
    "NODAP_PM_PUT_FILE_TO_NODE",
    "NODAP_PM_SNAP_DUMP_NODE",
    "NODAP_PM_QUERY_SERVER_PATH_INFO",
    "NODAP_PM_QUERY_CLIENT_PATH_INFO",
    "NODAP_PM_QUERY_SERVER_PATH_DET",
    "NODAP_PM_QUERY_CLIENT_PATH_DET",
    "NODAP_PM_OS_COMMAND",
    "NODAP_PM_WRITE_SYSLOG",
    "NODAP_PM_VERIFY_PWD",
};
static_assert(sizeof kRequestNames / sizeof kRequestNames[0] == NODAP_PM_LAST - NODAP_PM_FIRST + 1);

enum : uint32_t {
  kNodesInfo = 33001,
  kNodeDetail,
  kServUI,
  kServDetail,
  kServResSel,
  kStartPath,
  kStopPath,
  kStopNode,
  kRestartNode,
  kReboot,
  kSuspend,
  kResume,
  kTerminate,
  kInitialise,
  kQueryTrace,
  kSetTrace,
  kChangeWrite,
  kChangeRead,
  kAddWrite,
  kAddRead,
  kDeleteWrite,
  kDeleteRead,
  kDeleteBoth,
  kQuerySuspRes,
  kSetSuspRes,
  kKillRes,
  kQuiesceRes,
  kStartRes,
  kSysLogTop,
  kLocalTime,
  kStartTime,
  kGetFile,
  kPutFile,
  kSnapDump,
  kSrvPathInfo,
  kCliPathInfo,
  kSrvPathDet,
  kCliPathDet,
  kOsCommand,
  kWriteSysLog,
  kVerifyPwd,
};
static_assert(kVerifyPwd == NODAP_PM_LAST);

void post_result(WM_HWND window, int16_t id, void* response) {
  const uintptr_t wparam = static_cast<uint16_t>(id);
  if (wm_post_message(window, NODAP_PM_RESULT, wparam, reinterpret_cast<intptr_t>(response)) == 0) {
    trace_event("postEvent failed");
    std::free(response);
  }
}

// One request being served: its texts, its caller and how it is answered.
class Serving {
 public:
  Serving(const NodeAccessRequest& r, WM_HWND caller) : r_(r), caller_(caller) {
    texts_[0] = r_.node;
    texts_[1] = r_.server;  // empty for calls without a server
    for (int i = 2; i < 7; ++i) texts_[i] = "";
  }

  PmTexts texts() const { return texts_; }

  // A part of a continued query that is followed by more.
  void post_part(void* response, int32_t restart) {
    nmr_put32(response, NODAP_PM_OFF_RC, 0);
    trace_event("Restart number", restart);
    post_result(caller_, r_.reply_id, response);
  }

  // The final answer: the query's own record for a query that succeeded,
  // else a 4108 record of the code.
  void finish(int32_t code, void* response) {
    if (code != 0) trace_event("Error returned from API", code);
    if (code != 0 || response == nullptr) {
      if (response != nullptr) std::free(response);
      response = nullptr;
      const int32_t rc = BuildPM_RC_Only(r_.session, code, texts_, &response);
      if (rc != 0 || response == nullptr) {
        trace_event("No response built rc", rc);
        return;
      }
    }
    nmr_put32(response, NODAP_PM_OFF_RC, code);
    trace_event("All OK post msg back to window hwnd", static_cast<int32_t>(caller_));
    post_result(caller_, r_.reply_id, response);
  }

 private:
  const NodeAccessRequest& r_;
  WM_HWND caller_;
  const char* texts_[7];
};

int32_t session_ok(const NodeAccessRequest& r) { return validate_session(r.session, false); }

// A query that answers in parts: `ask` (number, response out, texts) from
// `at`; each part names the number of the next at `next_field`, 0 after the
// last. Every part is posted.
template <typename Ask>
void serve_parts(const NodeAccessRequest& r, Serving& s, int32_t at, uint32_t next_field, Ask ask) {
  for (;;) {
    void* resp = nullptr;
    int32_t rc = session_ok(r);
    if (rc == 0) rc = ask(at, &resp, s.texts());
    if (rc != 0) return s.finish(rc, nullptr);
    const int32_t next = nmr_get32(resp, next_field);
    // A node that names the same number again would never end.
    if (next == 0 || next == at) return s.finish(0, resp);
    s.post_part(resp, next);
    at = next;
  }
}

// Server detail from a restart number.
void serve_detail(const NodeAccessRequest& r, Serving& s, int32_t restart) {
  serve_parts(r, s, restart, NMR_UI_ZERO, [&r](int32_t at, void** p, PmTexts t) {
    return QueryServerDetailInt(r.session, r.node, r.server, at, p, t);
  });
}

using QueryFn = int32_t (*)(const NodeAccessRequest&, void**, PmTexts);

void serve_query(const NodeAccessRequest& r, Serving& s, QueryFn fn) {
  void* resp = nullptr;
  int32_t rc = session_ok(r);
  if (rc == 0) rc = fn(r, &resp, s.texts());
  s.finish(rc, rc == 0 ? resp : nullptr);
}

int32_t file_copy(const NodeAccessRequest& r, bool get) {
  int32_t rc = session_ok(r);
  if (rc != 0) return rc;
  ProgressSink sink;
  sink.window = r.progress_window;
  sink.id = r.progress_id;
  return CopyNodeFile(r.session, r.node, r.source, r.dest, r.mode, get, sink);
}

void serve(uint32_t message, const NodeAccessRequest& r, Serving& s) {
  const int16_t h = r.session;
  const char* node = r.node;
  switch (message) {
    case kNodesInfo: {
      void* resp = nullptr;
      int32_t rc = validate_session(h, true);
      if (rc == 0) rc = QueryNodesInfoInt(h, &resp, s.texts());
      return s.finish(rc, rc == 0 ? resp : nullptr);
    }
    case kNodeDetail:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryNodeDetailInt(q.session, q.node, p, t);
      });
    case kServUI:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryServerUIInt(q.session, q.node, q.server, p, t);
      });
    case kServDetail:
      return serve_detail(r, s, r.number);
    case kServResSel: {
      void* resp = nullptr;
      int32_t rc = session_ok(r);
      if (rc == 0) rc = MenuSelServResInt(h, node, r.server, r.menu, r.block, &resp, 1, s.texts());
      if (rc != 0) return s.finish(rc, nullptr);
      const int32_t restart =
          nmr_get32(resp, NMR_OFF_TYPE) == NMR_UI_TABLE ? nmr_get32(resp, NMR_UI_ZERO) : 0;
      if (restart == 0) return s.finish(0, resp);
      s.post_part(resp, restart);
      return serve_detail(r, s, restart);
    }
    case kStartPath:
      return s.finish(StartPath(h, node, r.block), nullptr);
    case kStopPath:
      return s.finish(StopPath(h, node, r.block), nullptr);
    case kStopNode:
      return s.finish(StopNode(h, node), nullptr);
    case kRestartNode:
      return s.finish(RestartNode(h, node), nullptr);
    case kReboot:
      return s.finish(ReBootMachine(h, node), nullptr);
    case kSuspend:
      return s.finish(SuspendNode(h, node), nullptr);
    case kResume:
      return s.finish(ResumeNode(h, node), nullptr);
    case kTerminate:
      return s.finish(TerminateServer(h, node, r.server), nullptr);
    case kInitialise:
      return s.finish(InitialiseServer(h, node, r.server), nullptr);
    case kQueryTrace:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryPathTraceInt(q.session, q.node, q.number, p, t);
      });
    case kSetTrace: {
      std::uint8_t sw[10];
      std::memcpy(sw, r.switches, sizeof sw);
      return s.finish(SetPathTrace(h, node, r.number, sw), nullptr);
    }
    case kChangeWrite:
      return s.finish(ChangeWritePwd(h, node, r.text), nullptr);
    case kChangeRead:
      return s.finish(ChangeReadPwd(h, node, r.text), nullptr);
    case kAddWrite:
      return s.finish(AddWritePwd(h, node, r.text), nullptr);
    case kAddRead:
      return s.finish(AddReadPwd(h, node, r.text), nullptr);
    case kDeleteWrite:
      return s.finish(DeleteWritePwd(h, node), nullptr);
    case kDeleteRead:
      return s.finish(DeleteReadPwd(h, node), nullptr);
    case kDeleteBoth:
      return s.finish(DeleteBothPwd(h, node), nullptr);
    case kQuerySuspRes:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryTimeInt(q.session, q.node, -4329, p, t);
      });
    case kSetSuspRes:
      return s.finish(SetSuspendResume(h, node, r.times), nullptr);
    case kKillRes:
      return s.finish(KillServerResource(h, node, r.server, r.block), nullptr);
    case kQuiesceRes:
      return s.finish(QuiesceServerResource(h, node, r.server, r.block), nullptr);
    case kStartRes:
      return s.finish(StartServerResource(h, node, r.server, r.block), nullptr);
    case kSysLogTop:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QuerySysLogTopInt(q.session, q.node, q.number, q.lines, p, t);
      });
    case kLocalTime:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryTimeInt(q.session, q.node, -4320, p, t);
      });
    case kStartTime:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryTimeInt(q.session, q.node, -4321, p, t);
      });
    case kGetFile:
      return s.finish(file_copy(r, true), nullptr);
    case kPutFile:
      return s.finish(file_copy(r, false), nullptr);
    case kSnapDump:
      return s.finish(SnapDumpNode(h, node), nullptr);
    case kSrvPathInfo:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryServerPathInfoInt(q.session, q.node, p, t);
      });
    case kCliPathInfo:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return QueryClientPathInfoInt(q.session, q.node, p, t);
      });
    case kSrvPathDet:
      return serve_parts(r, s, 0, NMR_PD_NEXT, [&r](int32_t at, void** p, PmTexts t) {
        return QueryServerPathDetailInt(r.session, r.node, r.server, at, p, t);
      });
    case kCliPathDet:
      return serve_parts(r, s, r.number, NMR_PD_NEXT, [&r](int32_t at, void** p, PmTexts t) {
        return QueryClientPathDetailInt(r.session, r.node, at, p, t);
      });
    case kOsCommand:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return NodeOpSysCmdInt(q.session, q.node, q.text, p, t);
      });
    case kWriteSysLog:
      return s.finish(WriteSysLog(h, node, r.number, r.text), nullptr);
    case kVerifyPwd:
      return serve_query(r, s, [](const NodeAccessRequest& q, void** p, PmTexts t) {
        return VerifyPwdInt(q.session, q.node, q.text, p, t);
      });
    default:
      return;
  }
}

intptr_t NodeProc(WM_HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Flow f("NodeProc()");
  if (lparam == 0) {
    trace_event("NULL mp2 parameter");
    return 0;
  }
  if (message < NODAP_PM_FIRST || message > NODAP_PM_LAST) {
    trace_event("BUG in code", static_cast<int32_t>(message));
    const intptr_t rc = wm_def_window_proc(hwnd, message, wparam, lparam);
    trace_event("No response data to return");
    return rc;
  }
  std::unique_ptr<NodeAccessRequest> request(reinterpret_cast<NodeAccessRequest*>(lparam));
  const auto caller = static_cast<WM_HWND>(wparam);
  if (trace_on()) {
    char text[80];
    std::snprintf(text, sizeof text, "%s from hwnd", kRequestNames[message - NODAP_PM_FIRST]);
    trace_event(text, static_cast<int32_t>(caller));
  }
  Serving serving(*request, caller);
  serve(message, *request, serving);
  return 0;
}

void NodeAccessThread(void*) {
  {
    Flow f("NodeAccessThread()");
    bool ok = g_class.load();
    if (!ok) {
      ok = wm_register_class(NODAP_PM_CLASS, NodeProc) != 0;
      g_class.store(ok);
    }
    const WM_HWND window = ok ? wm_create_window(NODAP_PM_CLASS) : 0;
    if (ok && window == 0) {
      trace_event("NODAPWindow create failed");
      if (std::FILE* out = vsbase::open_stream("NODAPPMS.OUT", "wb")) {
        std::fputs("NODAP PM Start failed, could not create object", out);
        std::fclose(out);
      }
    }
    if (window != 0) {
      g_window.store(window);
      {
        std::lock_guard<std::mutex> l(g_start_lock);
        g_running.store(true);
      }
      g_start_cv.notify_all();
      WM_MSG m{};
      while (wm_get_message(&m, 0, 0, 0) == 1) wm_dispatch_message(&m);
    }
    {
      std::lock_guard<std::mutex> l(g_start_lock);
      g_started.store(false);
    }
    g_start_cv.notify_all();
  }
}

}  // namespace

int32_t post_request(uint32_t message, WM_HWND caller, std::unique_ptr<NodeAccessRequest> request) {
  const WM_HWND window = g_window.load();
  if (window == 0 ||
      wm_post_message(window, message, caller, reinterpret_cast<intptr_t>(request.get())) == 0) {
    trace_event("post to access window failed", static_cast<int32_t>(message));
    return NODAP_RC_NO_ACCESS;
  }
  (void)request.release();  // the access thread frees it
  return 0;
}

}  // namespace nodap

using namespace nodap;

namespace {

// Starts the access thread once per process and waits up to ten seconds
// for its window. 0, or 780 when the thread cannot be begun or its window
// does not come up.
int32_t StartNodeAccessPM() {
  Flow f("StartNodeAccessPM");
  bool expected = false;
  if (!g_started.compare_exchange_strong(expected, true)) return f.ret(0);
  trace_event("begin thread for Node access");
  uint32_t tid = 0;
  if (cs_thread_begin(NodeAccessThread, kAccessStack, nullptr, &tid) != 0) {
    trace_event("begin thread failed");
    g_started.store(false);
    return f.ret(NODAP_RC_NO_ACCESS);
  }
  g_thread.store(tid);
  std::unique_lock<std::mutex> l(g_start_lock);
  for (int i = 0; i < kStartWaits && !g_running.load(); ++i) {
    trace_event("wait for thread_running indicator");
    g_start_cv.wait_for(l, std::chrono::milliseconds(1000),
                        [] { return g_running.load() || !g_started.load(); });
    if (!g_started.load()) break;  // the thread ended without a window
  }
  if (!g_running.load()) {
    char text[48];
    std::snprintf(text, sizeof text, "thread did not start for %d seconds", kStartWaits);
    trace_event(text);
    return f.ret(NODAP_RC_NO_ACCESS);
  }
  return f.ret(0);
}

}  // namespace

extern "C" {

int32_t StopNodeAccessPM(void) {
  Flow f("StopNodeAccessPM");
  const WM_HWND window = g_window.load();
  if (window != 0) wm_post_message(window, NODAP_PM_STOP, 0, 0);
  return f.ret(0);
}

int32_t OpnSesNMPM(int16_t* handle, const char* oper, const char* node, const char* password,
                   int32_t count, int32_t type, int32_t timeout) {
  Flow f("OpnSesNMPM");
  int32_t rc = OpnSesNM(handle, oper, node, password, count, type, timeout);
  if (rc != 0) return f.ret(rc);
  const int16_t h = *handle;
  std::printf("OpnSesNMPM [%d] chunk[%d] index[%d]\n", h, h / kChunkSlots, h % kChunkSlots);
  std::fflush(stdout);
  Session* s = slot(h);
  s->pm_flag = 1;
  rc = StartNodeAccessPM();
  s->pm_start_result = rc;
  if (rc != 0) {
    // Without the access thread no window-message request can be served.
    CloSesNM(h);
    *handle = 0;
    return f.ret(rc);
  }
  return f.ret(0);
}

int32_t FreeResponsePM(int16_t handle, void* response) {
  Flow f("FreeResponsePM");
  if (int32_t rc = validate_session(handle, true); rc != 0) return f.ret(NODAP_RC_BAD_SESSION);
  if (response == nullptr) return f.ret(NODAP_RC_ARG_BASE + 2);
  std::free(response);
  return f.ret(0);
}

}  // extern "C"
