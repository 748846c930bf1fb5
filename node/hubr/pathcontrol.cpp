// Path control.
#include "pathcontrol.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cstrace.h"
#include "locsrv.h"
#include "msgcat.h"
#include "netbtran.h"
#include "pefield.h"
#include "plugins.h"
#include "strutil.h"
#include "sysk_proc.h"
#include "sysk_sem.h"

namespace hubr {

namespace {

constexpr int kWaitSteps = 60;   // a path's thread leaves its transport call within
constexpr int kWaitStepMs = 50;  // kWaitSteps x kWaitStepMs
constexpr int kEnterChecks = 5;  // checks that the thread is inside a NetBIOS call
constexpr int kEnterCheckMs = 200;

// Messages of path control; the operator's name is an insert.
enum : int32_t {
  kMsgPathCancelled = 2029,
  kMsgPathStarted = 2030,
  kMsgServerDetach = 2093,
  kMsgServerDetached = 2094,
  kMsgServerAttach = 2095,
};

int32_t time_now() { return static_cast<int32_t>(std::time(nullptr)); }

void tr(NodeEnv& env, PATH_ENTRY* p, const char* text, int32_t value = 0) {
  if (env.out != nullptr) env.out->path_trace(p, TRACE_EVENT, 0, text, value);
}

// Entry and exit lines on the calling path, whose progress code is kept.
class Op {
 public:
  Op(NodeEnv& env, PATH_ENTRY* calling, const char* name, int32_t code)
      : env_(env), calling_(calling), name_(name), pc_(calling, code) {
    if (env_.out != nullptr) env_.out->path_trace(calling_, TRACE_FLOW, TRACE_ENTER, name_, 0);
  }
  int32_t done(int32_t rc) {
    if (env_.out != nullptr) env_.out->path_trace(calling_, TRACE_FLOW, TRACE_EXIT_RC, name_, rc);
    return rc;
  }

 private:
  NodeEnv& env_;
  PATH_ENTRY* calling_;
  const char* name_;
  Progress<PATH_ENTRY> pc_;
};

void message(NodeEnv& env, int32_t number, const void* i1 = nullptr, const void* i2 = nullptr) {
  if (env.out != nullptr) env.out->message(number, MSG_TIME_TO_HANDLE, i1, i2);
}

bool is_netbios(const PATH_ENTRY* p) {
  return p->path_kind == PE_KIND_NETBIOS || p->path_kind == PE_KIND_LOCNETB;
}
bool is_last(const PATH_ENTRY* p) {
  return p->group_position == PE_POS_LAST || p->group_position == PE_POS_ONLY;
}
bool is_first(const PATH_ENTRY* p) {
  return p->group_position == PE_POS_FIRST || p->group_position == PE_POS_ONLY;
}

void blank_client(PATH_ENTRY* p) {
  if (p->ext != nullptr) vsbase::fill_relaxed(p->ext->client, ' ', sizeof p->ext->client);
}

void set_state_locked(PATH_ENTRY* p, uint8_t state) {
  cs_critsec_enter();
  st(p->state, state);
  cs_critsec_exit();
}

// Hangs up a NetBIOS path's session from another thread (a control block
// of its own: the path's own belongs to its thread).
void hang_up(NodeEnv& env, PATH_ENTRY* p) {
  NCB n{};
  n.ncb_command = NCBHANGUP;
  n.ncb_lana_num = (env.node != nullptr ? static_cast<uint8_t>(env.node->adapter) : uint8_t{0});
  const int32_t session = ld(p->u.netb.session);
  if (session == 0) return;
  if (p->path_kind == PE_KIND_NETBIOS)
    n.ncb_lsn = static_cast<uint8_t>(session);
  else
    ncb_set_session_word(&n, static_cast<uint16_t>(session));
  submit_ncb(env, &n, p->path_kind);
}

// Closes what connects a server path to its server.
void close_server_connection(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* sp) {
  if (is_netbios(sp)) {
    tr(env, calling, "Terminate NetBIOS conn");
    hang_up(env, sp);
  } else if (sp->path_kind == PE_KIND_TCPIP && env.terminate_tcpip != nullptr) {
    tr(env, calling, "Terminate TCP/IP conn");
    env.terminate_tcpip(env, sp);
  }
}

template <typename Pred>
bool wait_until(Pred done, int steps = kWaitSteps) {
  for (int i = 0; i < steps; ++i) {
    if (done()) return true;
    cs_thread_sleep(kWaitStepMs);
  }
  return done();
}

// The paths of the group that begins at `first`.
template <typename F>
void for_group(NodeEnv& env, int32_t first, F f) {
  for (int32_t i = first; i < serv_count(env); ++i) {
    f(i, &env.serv[i]);
    if (is_last(&env.serv[i])) break;
  }
}

std::string trimmed(const char* text, size_t n) {
  std::string s(text, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void unload_group(NodeEnv& env, PATH_ENTRY* calling, int32_t first);

}  // namespace

int32_t path_lookup(NodeEnv& env, int32_t number, PATH_ENTRY** out) {
  if (number <= 0) return 2;
  if (number >= serv_count(env) + req_count(env)) return 1;
  *out = number < serv_count(env) ? &env.serv[number] : &env.req[number - serv_count(env)];
  return 0;
}

int32_t stop_serv(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* sp) {
  Op op(env, calling, "stop_serv()", PE_PROG_STOP_SERV);
  st(sp->stop_requested, 1);
  int32_t rc = 0;
  if (sp->path_kind == PE_KIND_LOCAL) {
    st(sp->state, PE_STATE_ENDED);
  } else {
    cs_critsec_enter();
    const bool idle = ld(sp->state) == PE_STATE_AVAILABLE;
    st(sp->state, idle ? PE_STATE_ENDED : PE_STATE_STOP);
    cs_critsec_exit();
    // A busy path ends when its requester releases it; its connection is
    // closed once it has ended.
    if (!idle && !wait_until([&] { return ld(sp->state) != PE_STATE_STOP; })) rc = GS_RC_BUSY;
    if (rc == 0) close_server_connection(env, calling, sp);
  }
  st(sp->stop_time, time_now());
  bump(sp->fail_count);
  return op.done(rc);
}

int32_t stop_req(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* rq) {
  Op op(env, calling, "stop_req()", PE_PROG_STOP_REQ);
  st(rq->stop_requested, 1);
  st(rq->state, PE_STATE_STOP);
  return op.done(0);
}

int32_t cancel_serv(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* sp, uint8_t mark) {
  Op op(env, calling, "cancel_serv()", PE_PROG_CANCEL_SERV);
  st(sp->stop_requested, 0);
  st(sp->cancel_mark, mark);
  // A claimed path's client belongs to the requester that claimed it (the
  // server may be reading it); the requester blanks it when it lets go.
  cs_critsec_enter();
  if (ld(sp->state) != PE_STATE_BUSY) blank_client(sp);
  cs_critsec_exit();
  if (sp->path_kind == PE_KIND_LOCAL) {
    if (ld(sp->state) == PE_STATE_BUSY && !env.stopping() && sp->u.local.extended != 0) {
      Progress<PATH_ENTRY> pc(calling, PE_PROG_CANCEL_SERV2);
      tr(env, calling, "Calling local server netmgr");
      send_cancel_notice(sp, calling);
      tr(env, calling, "Return from local server");
    }
    set_state_locked(sp, PE_STATE_ENDED);
  } else {
    tr(env, calling, "Check non local");
    if (ld(sp->state) != PE_STATE_ENDED) {
      Progress<PATH_ENTRY> pc(calling, PE_PROG_CANCEL_SERV3);
      tr(env, calling, "Terminate connection");
      set_state_locked(sp, PE_STATE_ENDED);
      close_server_connection(env, calling, sp);
    }
  }
  st(sp->stop_reason, GS_RC_PATH_INACTIVE);
  st(sp->fail_code, GS_RC_PATH_INACTIVE);
  st(sp->stop_time, time_now());
  bump(sp->fail_count);
  return op.done(0);
}

int32_t cancel_req(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* rq, uint8_t mark) {
  Op op(env, calling, "cancel_req()", PE_PROG_CANCEL_REQ);
  st(rq->stop_requested, 0);
  st(rq->cancel_mark, mark);
  st(rq->stop_reason, GS_RC_PATH_INACTIVE);
  const uint8_t state = ld(rq->state);
  // The client name belongs to the path's thread while it runs (it blanks
  // the name itself when its session ends).
  if (state == PE_STATE_NOT_STARTED || state == PE_STATE_ENDED) {
    blank_client(rq);
    return op.done(0);
  }
  st(rq->state, PE_STATE_STOP);
  st(rq->fail_code, GS_RC_PATH_INACTIVE);
  st(rq->partner_path, 0);
  int32_t rc = 0;
  if (is_netbios(rq)) {
    for (int i = 0; i < kEnterChecks && ld(rq->in_netbios) == 0 && ld(rq->thread_id) != 0; ++i)
      cs_thread_sleep(kEnterCheckMs);
    // The cancel mark is set: a command that starts from now on is refused,
    // one that runs is cancelled, and the session, when there is one, ends.
    bool out = false;
    for (int i = 0; i < kWaitSteps && !out; ++i) {
      if (ld(rq->in_netbios) == 0) {
        out = true;
        break;
      }
      cancel_LAN(env, rq->path_kind, rq, calling);
      if (state == PE_STATE_BUSY || state == PE_STATE_STOP) hang_up(env, rq);
      out = wait_until([&] { return ld(rq->in_netbios) == 0; }, 4);
    }
    if (!out) rc = GS_RC_BUSY;
  } else if (rq->path_kind == PE_KIND_TCPIP) {
    if (env.terminate_tcpip != nullptr)
      env.terminate_tcpip(env, rq);
    else
      rc = GS_RC_BUSY;
  }
  // Done once the path's thread has ended (the node's stop waits for its
  // threads itself).
  if (rc == 0 && !env.stopping() && rq->path_kind != PE_KIND_FASTPATH) {
    if (wait_until([&] { return ld(rq->thread_id) == 0; }))
      blank_client(rq);
    else
      rc = GS_RC_BUSY;
  }
  return op.done(rc);
}

int32_t cancel_fp_req(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* fp, uint8_t mark) {
  Op op(env, calling, "cancel_fp_req()", PE_PROG_CANCEL_FP_REQ);
  st(fp->state, PE_STATE_ENDED);
  int32_t rc = 0;
  if (PATH_ENTRY* sp = ld(fp->bound.server); sp != nullptr) {
    tr(env, calling, "Are bound to server");
    tr(env, calling, std::string(sp->name, PE_NAME_LEN).c_str());
    for (int i = 0; i < 10 && ld(sp->active) != 0; ++i) {
      tr(env, calling, "Wait for request");
      cs_thread_sleep(200);
    }
    if (ld(sp->active) != 0) rc = GS_RC_BUSY;
    cs_thread_sleep(1000);
    GS_HDR* h = fp->path_buff_ptr;
    if (h != nullptr && env.fp_service != nullptr) {
      std::memset(h, 0, sizeof *h);
      std::memcpy(h->achServer, sp->name, GS_NAME_LEN);
      h->sFunc = GS_FN_UNBIND;
      h->usMaxReply = GS_HDR_SIZE;
      tr(env, calling, "Send unbind request to server");
      env.fp_service(env, fp, true);
    }
  }
  st(fp->cancel_mark, mark);
  blank_client(fp);
  st(fp->stop_reason, GS_RC_PATH_INACTIVE);
  st(fp->partner_path, 0);
  blank_path_name(fp);
  vsbase::fill_relaxed(fp->u.fast.partner_name, ' ', sizeof fp->u.fast.partner_name);
  if (!env.stopping()) {
    int32_t number = fp->path_number;
    int32_t reason = GS_RC_PATH_INACTIVE;
    message(env, kMsgPathFailed, &number, &reason);
  }
  return op.done(rc);
}

int32_t can_serv_paths(NodeEnv& env, PATH_ENTRY* calling, int32_t first) {
  Op op(env, calling, "can_serv_paths()", PE_PROG_CAN_SERV_PATHS);
  if (first <= 0 || first >= serv_count(env)) return op.done(GS_RC_NOT_SUPPORTED);
  int32_t rc = 0;
  for_group(env, first, [&](int32_t i, PATH_ENTRY* p) {
    tr(env, calling, "Cancel path", i);
    const int32_t r = cancel_serv(env, calling, p, PE_CANCEL_OPERATOR);
    if (rc == 0) rc = r;
    message(env, kMsgPathCancelled, &i, env.oper.c_str());
  });
  return op.done(rc);
}

int32_t start_lcl_srv_paths(NodeEnv& env, PATH_ENTRY* calling, int32_t first) {
  Op op(env, calling, "start_lcl_srv_paths()", PE_PROG_START_LCL_SRV);
  if (first <= 0 || first >= serv_count(env)) return op.done(GS_RC_NOT_SUPPORTED);
  for_group(env, first, [&](int32_t, PATH_ENTRY* p) {
    tr(env, calling, "Start path", p->path_number);
    st(p->in_netbios, 0);
    st(p->stop_requested, 0);
    st(p->cancel_mark, 0);
    st(p->stop_reason, 0);
    st(p->last_rc, 0);
    st(p->partner_path, 0);
    st(p->bound.requester, nullptr);
    vsbase::fill_relaxed(p->fail_detail, 0, sizeof p->fail_detail);
    st(p->last_reply, 0);
    st(p->restart_mark, 1);
    set_state_locked(p, PE_STATE_AVAILABLE);
    st(p->start_time, time_now());
    int32_t number = p->path_number;
    message(env, kMsgPathStarted, &number, env.oper.c_str());
  });
  return op.done(0);
}

int32_t get_locl_serv_path(NodeEnv& env, PATH_ENTRY* calling, const char* name) {
  Op op(env, calling, "get_locl_serv_path()", PE_PROG_GET_LOCL_SERV);
  char want[PE_NAME_LEN];
  std::memset(want, ' ', sizeof want);
  std::memcpy(want, name, strnlen(name, PE_NAME_LEN));
  for (int32_t i = 1; i < serv_count(env); ++i) {
    const PATH_ENTRY& p = env.serv[i];
    if (p.path_kind != PE_KIND_LOCAL) continue;
    bool same = true;
    for (int k = 0; k < PE_NAME_LEN && same; ++k)
      same = std::toupper(static_cast<unsigned char>(p.name[k])) ==
             std::toupper(static_cast<unsigned char>(want[k]));
    if (same) return op.done(i);
  }
  tr(env, calling, "Local server not found");
  return op.done(0);
}

int32_t attach_server(NodeEnv& env, PATH_ENTRY* calling, int32_t first, int32_t* detail,
                      int32_t* detail2) {
  Op op(env, calling, "attach_server()", PE_PROG_ATTACH);
  int32_t d1 = 0, d2 = 0;
  auto answer = [&](int32_t rc) {
    if (detail != nullptr) *detail = d1;
    if (detail2 != nullptr) *detail2 = d2;
    return op.done(rc);
  };
  if (first <= 0 || first >= serv_count(env) || env.serv[first].path_kind != PE_KIND_LOCAL ||
      !is_first(&env.serv[first]) || env.serv[first].u.local.extended == 0 ||
      env.serv[first].u.local.module != nullptr) {
    tr(env, calling, "Invalid attach server request");
    return answer(GS_RC_NOT_SUPPORTED);
  }
  PATH_ENTRY* e = &env.serv[first];
  PE_LOCAL& l = e->u.local;
  const std::string module = trimmed(l.module_name, PE_NAME_LEN);
  const std::string server(e->name, PE_NAME_LEN);
  vs::Module m = load_installed(module);
  if (!m) {
    tr(env, calling, "Load DLL failed");
    int32_t rc = static_cast<int32_t>(m.rc());
    message(env, kMsgLoadFailed, &rc, module.c_str());
    st(l.module, static_cast<CS_MODULE*>(nullptr));
    d1 = 891;
    return answer(GS_RC_ATTACH_FAILED);
  }
  message(env, kMsgServerAttach, server.c_str(), env.oper.c_str());
  if (!bind_extended(e, m, *env.out, calling)) {
    d1 = 838;
    return answer(GS_RC_ATTACH_FAILED);
  }
  st(l.module, m.release());
  int32_t result = 0;
  {
    Progress<PATH_ENTRY> pc(calling, PE_PROG_ATTACH);
    tr(env, calling, "Calling local server init");
    std::string parm;
    const bool with_parm = l.parm_given != 0 && e->ext != nullptr;
    if (with_parm) parm.assign(e->ext->x.parm, strnlen(e->ext->x.parm, sizeof e->ext->x.parm));
    tr(env, calling,
       with_parm ? "Call _init routine with parm" : "Call _init routine without parm");
    const char* lang = OldLang2New(language_of(env).c_str());
    std::free(ld(l.server_ui));
    st(l.server_ui, static_cast<void*>(nullptr));
    result = init_group(e, with_parm ? parm.c_str() : nullptr, lang, env.node_path(), *env.out);
    tr(env, calling, "Return from _init routine");
  }
  if (result != 0) {
    unload_group(env, calling, first);
    d1 = result;
    d2 = 0;
    return answer(GS_RC_ATTACH_FAILED);
  }
  st(l.requests, 0);
  if (l.start != nullptr) {
    Progress<PATH_ENTRY> pc(calling, PE_PROG_ATTACH2);
    tr(env, calling, "Call local server start");
    message(env, kMsgStartCall, module.c_str());
    int32_t r = entry_result(reinterpret_cast<LS_START_FN>(l.start)(e->trace_levels, e));
    message(env, kMsgStartResult, &r);
    tr(env, calling, "Return from server start");
  }
  for_group(env, first, [&](int32_t i, PATH_ENTRY* p) {
    if (i == first) return;
    PE_LOCAL& o = p->u.local;
    o.server = l.server;
    o.init = l.init;
    o.term = l.term;
    o.netmgr = l.netmgr;
    o.dump = l.dump;
    o.start = l.start;
    o.InitUI = l.InitUI;
    o.Manage = l.Manage;
    o.manage_found = l.manage_found;
    o.server_ui = l.server_ui;
    o.module = l.module;
    o.entries_bound = l.entries_bound;
  });
  return answer(0);
}

int32_t detach_server(NodeEnv& env, PATH_ENTRY* calling, int32_t first) {
  Op op(env, calling, "detach_server()", PE_PROG_DETACH);
  if (first <= 0 || first >= serv_count(env) || env.serv[first].path_kind != PE_KIND_LOCAL ||
      !is_first(&env.serv[first]) || env.serv[first].u.local.module == nullptr) {
    tr(env, calling, "Invalid detach server request");
    return op.done(GS_RC_NOT_SUPPORTED);
  }
  bool all_ended = true;
  for_group(env, first, [&](int32_t, PATH_ENTRY* p) {
    if (ld(p->state) != PE_STATE_ENDED) all_ended = false;
  });
  if (!all_ended) return op.done(GS_RC_NOT_SUPPORTED);
  unload_group(env, calling, first);
  return op.done(0);
}

namespace {

void unload_group(NodeEnv& env, PATH_ENTRY* calling, int32_t first) {
  PATH_ENTRY* e = &env.serv[first];
  PE_LOCAL& l = e->u.local;
  const std::string module = trimmed(l.module_name, PE_NAME_LEN);
  const std::string server(e->name, PE_NAME_LEN);
  message(env, kMsgServerDetach, module.c_str(), env.oper.c_str());
  if (l.term != nullptr && l.entries_bound == PE_ENTRIES_BOUND) {
    Progress<PATH_ENTRY> pc(calling, PE_PROG_DETACH);
    tr(env, calling, "Call local server term");
    message(env, kMsgTermCall, server.c_str());
    PATH_ENTRY* node = env.node_path();
    int32_t r = entry_result(reinterpret_cast<LS_TERM_FN>(l.term)(node->trace_levels, node));
    tr(env, calling, "Return from server term", r);
    message(env, kMsgTermResult, &r);
    if (r != 0) message(env, kMsgTermFailed, &r, server.c_str());
  }
  CS_MODULE* mod = l.module;
  void* ui = l.server_ui;
  for_group(env, first, [&](int32_t, PATH_ENTRY* p) {
    PE_LOCAL& o = p->u.local;
    o.server = o.init = o.term = o.netmgr = o.dump = o.start = nullptr;
    o.InitUI = o.Manage = nullptr;
    o.manage_found = 0;
    o.entries_bound = 0;
    o.server_ui = nullptr;
    o.module = nullptr;
  });
  std::free(ui);
  // Threads that were inside the plug-in when their paths were cancelled
  // leave it first.
  Progress<PATH_ENTRY> pc(calling, PE_PROG_DETACH2);
  cs_thread_sleep(1000);
  if (cs_module_free(mod) != CS_RC_OK) {
    tr(env, calling, "DLL Unload failed");
    cs_thread_sleep(1000);
    if (cs_module_free(mod) != CS_RC_OK) tr(env, calling, "Second DLL Unload failed");
  }
  message(env, kMsgServerDetached, module.c_str());
}

}  // namespace

}  // namespace hubr
