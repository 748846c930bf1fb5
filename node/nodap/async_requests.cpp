// The window-message calls: each checks its arguments on the caller's
// thread, copies them into a request record and posts it to the access
// window; the access thread serves it and posts the result.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "req_int.h"

using namespace nodap;

namespace {

// Argument checks in order: the first failure gives 791 + its position
// (the session handle is position 0) or a check's own code.
class Args {
 public:
  Args(int16_t handle, bool accept_closed) : rc_(validate_session(handle, accept_closed)) {}

  Args& is(bool ok) {
    ++pos_;
    if (rc_ == 0 && !ok) rc_ = NODAP_RC_ARG_BASE + 1 + pos_;
    return *this;
  }
  Args& node(const char* n) { return is(name_ok(n)); }
  Args& window(WM_HWND w) { return is(w != 0); }
  Args& id(int32_t i) { return is((static_cast<uint32_t>(i) & 0xFFFFu) != 0); }
  // A password: null 793-style position code, else the password rules.
  Args& password(const char* p) {
    ++pos_;
    if (rc_ != 0) return *this;
    if (p == nullptr) {
      rc_ = NODAP_RC_ARG_BASE + 1 + pos_;
    } else {
      rc_ = validate_pwd(p);
    }
    return *this;
  }
  Args& code(int32_t c) {
    if (rc_ == 0 && c != 0) rc_ = c;
    return *this;
  }
  int32_t rc() const { return rc_; }

 private:
  int32_t rc_;
  int pos_ = 0;
};

bool log_query_ok(int32_t log) {
  return log == 20 || log == 30 || log == 40 || log == 50 || log == 60;
}
bool log_write_ok(int32_t log) { return log == 20 || log == 30 || log == 40; }

void copy_text(char* out, const char* in) {
  if (in != nullptr) std::memcpy(out, in, std::strlen(in) + 1);
}

// A request record with the session, the reply identifier, the node and
// the server (when given); null when memory is short.
std::unique_ptr<NodeAccessRequest> record(int16_t handle, int32_t id, const char* node,
                                          const char* server = nullptr) {
  std::unique_ptr<NodeAccessRequest> r;
  try {
    r = std::make_unique<NodeAccessRequest>();
  } catch (const std::bad_alloc&) {
    return r;
  }
  r->session = handle;
  r->reply_id = static_cast<int16_t>(id & 0xFFFF);
  copy_text(r->node, node);
  copy_text(r->server, server);
  return r;
}

void trace_node(const NodeAccessRequest& r) {
  if (!trace_on()) return;
  trace_event((std::string("Node:") + r.node).c_str());
}

void trace_node_server(const NodeAccessRequest& r) {
  if (!trace_on()) return;
  trace_event((std::string("Node.Server:") + r.node + "." + r.server).c_str());
}

// Every call: the checks (`rc`, the first failure), then a request record
// with the node and the server (when given), completed by `fill` (its own
// fields and the trace of the target), and the post.
template <typename Fill>
int32_t post_call(Flow& f, uint32_t message, int32_t rc, int16_t h, const char* node,
                  const char* server, WM_HWND window, int32_t id, Fill fill) {
  if (rc != 0) return f.ret(rc);
  auto r = record(h, id, node, server);
  if (!r) return f.ret(NODAP_RC_NO_REQUEST);
  fill(*r);
  return f.ret(post_request(message, window, std::move(r)));
}

// The calls that name only the node.
int32_t node_call(const char* name, uint32_t message, int16_t h, const char* node, WM_HWND window,
                  int32_t id) {
  Flow f(name);
  return post_call(f, message, Args(h, false).node(node).window(window).id(id).rc(), h, node,
                   nullptr, window, id, trace_node);
}

// The calls that name the node and a server.
int32_t server_call(const char* name, uint32_t message, int16_t h, const char* node,
                    const char* server, WM_HWND window, int32_t id) {
  Flow f(name);
  return post_call(f, message, Args(h, false).node(node).node(server).window(window).id(id).rc(), h,
                   node, server, window, id, trace_node_server);
}

int32_t path_call(const char* name, uint32_t message, int16_t h, const char* node, const void* map,
                  WM_HWND window, int32_t id) {
  Flow f(name);
  return post_call(f, message,
                   Args(h, false).node(node).is(map != nullptr).window(window).id(id).rc(), h, node,
                   nullptr, window, id, [map](NodeAccessRequest& r) {
                     std::memcpy(r.block, map, kPathMapSize);
                     trace_node(r);
                   });
}

int32_t password_call(const char* name, uint32_t message, int16_t h, const char* node,
                      const char* password, WM_HWND window, int32_t id) {
  Flow f(name);
  return post_call(f, message,
                   Args(h, false).node(node).password(password).window(window).id(id).rc(), h, node,
                   nullptr, window, id, [password](NodeAccessRequest& r) {
                     copy_text(r.text, password);
                     trace_node(r);
                   });
}

int32_t resource_call(const char* name, uint32_t message, int16_t h, const char* node,
                      const char* server, const void* data, WM_HWND window, int32_t id) {
  Flow f(name);
  return post_call(
      f, message,
      Args(h, false).node(node).node(server).is(data != nullptr).window(window).id(id).rc(), h,
      node, server, window, id, [data](NodeAccessRequest& r) {
        std::memcpy(r.block, data, kSelectSize);
        trace_node_server(r);
      });
}

int32_t file_call(const char* name, uint32_t message, int16_t h, const char* node,
                  const char* source, const char* dest, int32_t mode, WM_HWND window, int32_t id,
                  WM_HWND progress_window, int32_t progress_id) {
  Flow f(name);
  const bool has_id = (static_cast<uint32_t>(progress_id) & 0xFFFFu) != 0;
  Args a(h, false);
  a.node(node)
      .is(text_len_ok(source, 1, NODAP_FILE_MAX))
      .is(text_len_ok(dest, 1, NODAP_FILE_MAX))
      .is(mode == NODAP_XFER_NEW || mode == NODAP_XFER_REPLACE)
      .window(window)
      .id(id);
  if (progress_window != 0 && !has_id) a.code(NODAP_RC_PROGRESS_ID);
  if (progress_window == 0 && has_id) a.code(NODAP_RC_PROGRESS_WIN);
  return post_call(f, message, a.rc(), h, node, nullptr, window, id, [&](NodeAccessRequest& r) {
    copy_text(r.source, source);
    copy_text(r.dest, dest);
    r.mode = mode;
    r.progress_window = progress_window;
    r.progress_id = static_cast<int16_t>(progress_id & 0xFFFF);
    trace_node(r);
  });
}

}  // namespace

extern "C" {

int32_t QueryNodesInfoPM(int16_t handle, WM_HWND window, int32_t id) {
  Flow f("QueryNodesInfoPM()");
  return post_call(f, 33001, Args(handle, true).window(window).id(id).rc(), handle, nullptr,
                   nullptr, window, id, [](NodeAccessRequest&) {});
}

int32_t QueryNodeDetailPM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("QueryNodeDetailPM()", 33002, handle, node, window, id);
}

int32_t QueryServerUIPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                        int32_t id) {
  return server_call("QueryServerUIPM()", 33003, handle, node, server, window, id);
}

int32_t QueryServerDetailPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                            int32_t id) {
  Flow f("QueryServerDetailPM()");
  return post_call(f, 33004, Args(handle, false).node(node).node(server).window(window).id(id).rc(),
                   handle, node, server, window, id, [](NodeAccessRequest& r) {
                     r.number = 1;  // restart number
                     trace_node_server(r);
                   });
}

int32_t MenuSelServResPM(int16_t handle, const char* node, const char* server, int32_t menu,
                         const void* selection, WM_HWND window, int32_t id) {
  Flow f("MenuSelServResPM()");
  const int32_t rc = Args(handle, false)
                         .node(node)
                         .node(server)
                         .is(menu >= 0)
                         .is(selection != nullptr)
                         .window(window)
                         .id(id)
                         .rc();
  return post_call(f, 33005, rc, handle, node, server, window, id, [&](NodeAccessRequest& r) {
    r.menu = menu;
    std::memcpy(r.block, selection, kSelectSize);
    trace_node_server(r);
  });
}

int32_t StartPathPM(int16_t handle, const char* node, const void* map, WM_HWND window, int32_t id) {
  return path_call("StartPathPM()", 33006, handle, node, map, window, id);
}
int32_t StopPathPM(int16_t handle, const char* node, const void* map, WM_HWND window, int32_t id) {
  return path_call("StopPathPM()", 33007, handle, node, map, window, id);
}
int32_t StopNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("StopNodePM()", 33008, handle, node, window, id);
}
int32_t RestartNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("RestartNodePM()", 33009, handle, node, window, id);
}
int32_t ReBootMachinePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("ReBootMachinePM()", 33010, handle, node, window, id);
}
int32_t SuspendNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("SuspendNodePM()", 33011, handle, node, window, id);
}
int32_t ResumeNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("ResumeNodePM()", 33012, handle, node, window, id);
}
int32_t TerminateServerPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                          int32_t id) {
  return server_call("TerminateServerPM()", 33013, handle, node, server, window, id);
}
int32_t InitialiseServerPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                           int32_t id) {
  return server_call("InitialiseServerPM()", 33014, handle, node, server, window, id);
}

int32_t QueryPathTracePM(int16_t handle, const char* node, int32_t path, WM_HWND window,
                         int32_t id) {
  Flow f("QueryPathTracePM()");
  return post_call(
      f, 33015,
      Args(handle, false).node(node).is(path >= 0 && path <= 511).window(window).id(id).rc(),
      handle, node, nullptr, window, id, [&](NodeAccessRequest& r) {
        r.number = path;
        if (trace_on()) trace_event((std::string("Node.path:") + node).c_str(), path);
      });
}

int32_t SetPathTracePM(int16_t handle, const char* node, int32_t path, const uint8_t* switches,
                       WM_HWND window, int32_t id) {
  Flow f("SetPathTracePM()");
  std::uint8_t sw[10] = {};
  if (switches != nullptr) std::memcpy(sw, switches, sizeof sw);
  const int32_t rc = Args(handle, false)
                         .node(node)
                         .is(path >= 0 && path <= 511)
                         .is(switches != nullptr && validate_tr_sw(sw) == 0)
                         .window(window)
                         .id(id)
                         .rc();
  return post_call(f, 33016, rc, handle, node, nullptr, window, id, [&](NodeAccessRequest& r) {
    r.number = path;
    std::memcpy(r.switches, sw, sizeof sw);
    if (trace_on()) trace_event((std::string("Node.path:") + node).c_str(), path);
  });
}

int32_t ChangeWritePwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                         int32_t id) {
  return password_call("ChangeWritePwdPM()", 33017, handle, node, password, window, id);
}
int32_t ChangeReadPwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                        int32_t id) {
  return password_call("ChangeReadPwdPM()", 33018, handle, node, password, window, id);
}
int32_t AddWritePwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                      int32_t id) {
  return password_call("AddWritePwdPM()", 33019, handle, node, password, window, id);
}
int32_t AddReadPwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                     int32_t id) {
  return password_call("AddReadPwdPM()", 33020, handle, node, password, window, id);
}
int32_t DeleteWritePwdPM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("DeleteWritePwdPM()", 33021, handle, node, window, id);
}
int32_t DeleteReadPwdPM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("DeleteReadPwdPM()", 33022, handle, node, window, id);
}
int32_t DeleteBothPwdPM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("DeleteBothPwdPM()", 33023, handle, node, window, id);
}
int32_t QuerySuspendResumePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("QuerySuspendResumePM()", 33024, handle, node, window, id);
}

int32_t SetSuspendResumePM(int16_t handle, const char* node, const void* times, WM_HWND window,
                           int32_t id) {
  Flow f("SetSuspendResumePM()");
  const bool ok =
      times != nullptr && validate_susp_resume(static_cast<const std::uint8_t*>(times)) == 0;
  return post_call(f, 33025, Args(handle, false).node(node).is(ok).window(window).id(id).rc(),
                   handle, node, nullptr, window, id, [times](NodeAccessRequest& r) {
                     std::memcpy(r.times, times, kTimesSize);
                     trace_node(r);
                   });
}

int32_t KillServerResourcePM(int16_t handle, const char* node, const char* server, const void* data,
                             WM_HWND window, int32_t id) {
  return resource_call("KillServerResourcePM()", 33026, handle, node, server, data, window, id);
}
int32_t QuiesceServerResourcePM(int16_t handle, const char* node, const char* server,
                                const void* data, WM_HWND window, int32_t id) {
  return resource_call("QuiesceServerResourcePM()", 33027, handle, node, server, data, window, id);
}
int32_t StartServerResourcePM(int16_t handle, const char* node, const char* server,
                              const void* data, WM_HWND window, int32_t id) {
  return resource_call("StartServerResourcePM()", 33028, handle, node, server, data, window, id);
}

int32_t QuerySysLogTopPM(int16_t handle, const char* node, int32_t log, int32_t lines,
                         WM_HWND window, int32_t id) {
  Flow f("QuerySysLogTopPM()");
  const int32_t rc =
      Args(handle, false).node(node).is(log_query_ok(log)).is(lines > 0).window(window).id(id).rc();
  return post_call(f, 33029, rc, handle, node, nullptr, window, id, [&](NodeAccessRequest& r) {
    r.number = log;
    r.lines = lines;
    trace_node(r);
  });
}

int32_t QueryLocalTimePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("QueryLocalTimePM()", 33030, handle, node, window, id);
}
int32_t QueryStateChgTimePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("QueryStateChgTimePM()", 33031, handle, node, window, id);
}

int32_t GetFileFromNodePM(int16_t handle, const char* node, const char* source, const char* dest,
                          int32_t mode, WM_HWND window, int32_t id, WM_HWND progress_window,
                          int32_t progress_id) {
  return file_call("GetFileFromNodePM()", 33032, handle, node, source, dest, mode, window, id,
                   progress_window, progress_id);
}
int32_t PutFileToNodePM(int16_t handle, const char* node, const char* source, const char* dest,
                        int32_t mode, WM_HWND window, int32_t id, WM_HWND progress_window,
                        int32_t progress_id) {
  return file_call("PutFileToNodePM()", 33033, handle, node, source, dest, mode, window, id,
                   progress_window, progress_id);
}

int32_t SnapDumpNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("SnapDumpNodePM()", 33034, handle, node, window, id);
}
int32_t QueryServerPathInfoPM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("QueryServerPathInfoPM()", 33035, handle, node, window, id);
}
int32_t QueryClientPathInfoPM(int16_t handle, const char* node, WM_HWND window, int32_t id) {
  return node_call("QueryClientPathInfoPM()", 33036, handle, node, window, id);
}

int32_t QueryServerPathDetailPM(int16_t handle, const char* node, const char* server,
                                WM_HWND window, int32_t id) {
  Flow f("QueryServerPathDetailPM()");
  return post_call(f, 33037, Args(handle, false).node(node).node(server).window(window).id(id).rc(),
                   handle, node, server, window, id, [](const NodeAccessRequest& r) {
                     if (trace_on())
                       trace_event((std::string("Node:") + r.node + " Server:" + r.server).c_str());
                   });
}

int32_t QueryClientPathDetailPM(int16_t handle, const char* node, int32_t path, WM_HWND window,
                                int32_t id) {
  Flow f("QueryClientPathDetailPM()");
  // A negative path number goes to the node as it is.
  return post_call(
      f, 33038,
      Args(handle, false).node(node).is(path != 0 && path <= 511).window(window).id(id).rc(),
      handle, node, nullptr, window, id, [path](NodeAccessRequest& r) {
        r.number = path;
        if (trace_on()) trace_event((std::string("Node:") + r.node + " Path").c_str(), path);
      });
}

int32_t NodeOpSysCmdPM(int16_t handle, const char* node, const char* command, WM_HWND window,
                       int32_t id) {
  Flow f("NodeOpSysCmdPM()");
  const int32_t rc = Args(handle, false)
                         .node(node)
                         .is(text_len_ok(command, 1, kCommandPmMax))
                         .window(window)
                         .id(id)
                         .rc();
  return post_call(f, 33039, rc, handle, node, nullptr, window, id,
                   [command](NodeAccessRequest& r) {
                     copy_text(r.text, command);
                     if (trace_on())
                       trace_event((std::string("Node:") + r.node + " Command:" + r.text).c_str());
                   });
}

int32_t WriteSysLogPM(int16_t handle, const char* node, int32_t log, const char* text,
                      WM_HWND window, int32_t id) {
  Flow f("WriteSysLogPM()");
  const int32_t rc = Args(handle, false)
                         .node(node)
                         .is(log_write_ok(log))
                         .is(text_len_ok(text, 1, kLogTextMax))
                         .window(window)
                         .id(id)
                         .rc();
  return post_call(f, 33040, rc, handle, node, nullptr, window, id, [&](NodeAccessRequest& r) {
    r.number = log;
    copy_text(r.text, text);
    trace_node(r);
  });
}

int32_t VerifyPwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                    int32_t id) {
  return password_call("VerifyPwdPM()", 33041, handle, node, password, window, id);
}

}  // extern "C"
