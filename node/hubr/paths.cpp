// Path threads, the start of paths, housekeeping, the statistics sampler
// and report, and the restart thread.
#include "paths.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "fastpath.h"
#include "mgmt.h"
#include "mgmtint.h"
#include "msgcat.h"
#include "netbtran.h"
#include "nmlog.h"
#include "router.h"
#include "strutil.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "tcpip.h"

namespace hubr {

namespace {

class ProcessLock {
 public:
  ProcessLock() { cs_critsec_enter(); }
  ~ProcessLock() { cs_critsec_exit(); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};

void raise_file_handles(Node& n, PATH_ENTRY* tracing) {
  trace(n, tracing, "Would like file handles", 1024);
  for (uint32_t want = 1024; want > 0; --want) {
    if (cs_file_setmaxfh(want) == CS_RC_OK) {
      trace(n, tracing, "Set max file handles to", static_cast<int32_t>(want));
      return;
    }
  }
}

// The path thread: finds its entry by its thread id and runs the
// conversation loop of its transport.
void path_thread(void*) {
  Node* node = the_node();
  if (node == nullptr) return;
  Node& n = *node;
  const uint32_t me = cs_thread_id();
  PATH_ENTRY* p = nullptr;
  cs_mutexsem_request(n.thread_sem, CS_WAIT_FOREVER);
  for (int32_t i = 0; i < n.nreq && p == nullptr; ++i)
    if (static_cast<uint32_t>(ld(n.req[i].thread_id)) == me) p = &n.req[i];
  cs_mutexsem_release(n.thread_sem);
  if (p == nullptr) {
    trace(n, n.node_path(), "PROGRAM BUG, thread ID not found");
    st(n.nb.result, 855);
    return;
  }
  trace_enter(n, p, "thread");
  trace(n, p, "Starting path number", p->table_index);
  st(p->stop_reason, 0);
  st(p->last_rc, 0);
  st(p->last_reply, 0);
  vsbase::fill_relaxed(p->fail_detail, 0, sizeof p->fail_detail);

  if (is_netbios(p))
    netb_req(n, p);
  else if (p->path_kind == PE_KIND_TCPIP)
    tcpip_req(n, p);

  if (!n.stopping() && ld(p->restart_mark) == 0) {
    st(p->fail_code, ld(p->last_rc));
    int32_t number = p->path_number;
    int32_t reason = ld(p->stop_reason) != 0 ? ld(p->stop_reason) : ld(p->last_rc);
    n.out->message(kMsgPathFailed, MSG_TIME_TO_HANDLE, &number, &reason);
    if (p->server_flag == 0) release_binds(n, p);
    ProcessLock lock;
    ++n.nb.thread_counter;
  }
  trace_exit(n, p, "thread", ld(p->stop_reason));
  st(p->restart_mark, 0);
  if (ld(p->cancel_mark) != PE_CANCEL_OPERATOR) st(p->cancel_mark, 0);
  st(p->state, PE_STATE_ENDED);
  st(p->thread_id, 0);
}

// The sampler: counts up and busy samples of every path.
void sampler(void*) {
  Node* node = the_node();
  if (node == nullptr) return;
  Node& n = *node;
  while (!n.started.load(std::memory_order_acquire) && !n.stopping()) nap_unless_stopping(n, 100);
  while (!n.stopping()) {
    add(n.nb.sample_count, 1);
    auto sample = [](PATH_ENTRY* p) {
      const uint8_t state = ld(p->state);
      if (state == PE_STATE_NOT_STARTED || state == PE_STATE_ENDED) return;
      add(p->up_samples, 1);
      if (ld(p->active) != 0) add(p->busy_samples, 1);
    };
    for (int32_t i = 0; i < n.nserv; ++i) sample(&n.serv[i]);
    for (int32_t i = 0; i < n.nreq; ++i) sample(&n.req[i]);
    nap_unless_stopping(n, n.nb.sample_ms);
  }
  n.helper_threads.fetch_sub(1, std::memory_order_acq_rel);
}

// A path that the restart thread takes up again.
bool to_restart(const PATH_ENTRY* p) {
  if (ld(p->restart_mark) != 0) return false;
  const uint8_t state = ld(p->state);
  if (state == PE_STATE_NOT_STARTED) return true;
  return state == PE_STATE_ENDED && ld(p->stop_requested) == 0 &&
         ld(p->cancel_mark) != PE_CANCEL_OPERATOR && p->path_kind != PE_KIND_FASTPATH;
}

void reset_for_restart(PATH_ENTRY* p) {
  st(p->in_netbios, 0);
  st(p->last_rc, 0);
  st(p->partner_path, 0);
  st(p->last_reply, 0);
  if (is_netbios(p)) st(p->u.netb.session, 0);
  st(p->restart_mark, 1);
  vsbase::fill_relaxed(p->fail_detail, 0, sizeof p->fail_detail);
}

bool pending_time_reached(const Node& n) {
  int32_t t[5];
  mgmt::pending_time(n, t);
  CS_LOCALTIME now{};
  if (cs_getlocaltime(&now) != CS_RC_OK) return false;
  const int32_t cur[5] = {static_cast<int32_t>(now.year), static_cast<int32_t>(now.month),
                          static_cast<int32_t>(now.day), static_cast<int32_t>(now.hour),
                          static_cast<int32_t>(now.minute)};
  for (int i = 0; i < 4; ++i) {
    if (cur[i] != t[i]) return cur[i] > t[i];
  }
  return cur[4] >= t[4];
}

// The restart thread.
void keep_em_up(void*) {
  Node* node = the_node();
  if (node == nullptr) return;
  Node& n = *node;
  PATH_ENTRY own{};
  own.path_kind = PE_KIND_LOCAL;
  own.state = PE_STATE_AVAILABLE;
  own.group_position = PE_POS_ONLY;
  own.buffer_size = 1024;
  PATH_ENTRY* np = n.node_path();
  nap_unless_stopping(n, n.nb.restart_ms);
  while (!n.stopping()) {
    if (pending_time_reached(n)) {
      n.begin_stop();
      remove_suspend_time();
      n.request.store(true, std::memory_order_release);
      cs_eventsem_post(np->u.node.node_start);
      break;
    }
    if (np->trace_levels[0] != 0 && own.trace_file == nullptr) {
      std::memcpy(own.trace_levels, np->trace_levels, sizeof own.trace_levels);
      FILE* f = nullptr;
      if (RUROpenTraceFile("HUBRKEU.OUT", &f) == 0) own.trace_file = f;
      trace(n, &own, "keep_em_up");
    } else if (np->trace_levels[0] == 0 && own.trace_file != nullptr) {
      std::fclose(own.trace_file);
      own.trace_file = nullptr;
      own.trace_levels[0] = 0;
    }
    for (int32_t i = 1; i < n.nserv && !n.stopping(); ++i) {
      PATH_ENTRY* sp = &n.serv[i];
      if (!to_restart(sp)) continue;
      reset_for_restart(sp);
      st(sp->bound.requester, static_cast<PATH_ENTRY*>(nullptr));
      st(sp->state, PE_STATE_NOT_STARTED);
      // Other kinds keep the restart mark and are not restarted here.
      if (sp->path_kind != PE_KIND_TCPIP && !is_netbios(sp)) continue;
      int32_t rc;
      if (sp->path_kind == PE_KIND_TCPIP) {
        trace(n, &own, "Found TCP/IP path not running", sp->path_number);
        rc = conn_TCPIP(n, sp);
      } else {
        trace(n, &own, "Found NetBIOS path not running", sp->path_number);
        conn_LAN(n, sp->path_kind, sp);
        rc = ld(sp->last_rc);
      }
      if (rc == 0 && !n.stopping()) {
        trace(n, &own, "Restart successfull, path", sp->path_number);
        {
          ProcessLock lock;
          st(sp->state, PE_STATE_AVAILABLE);
        }
        st(sp->stop_reason, 0);
        const std::string range = std::to_string(sp->path_number);
        std::string partner;
        if (sp->path_kind == PE_KIND_TCPIP)
          partner.assign(sp->u.tcpip.node_name, strnlen(sp->u.tcpip.node_name, PE_NAME_LEN));
        else
          partner.assign(sp->u.netb.call_name, PE_NETBNAME_LEN);
        n.out->message(kMsgRemoteStarted, MSG_TIME_TO_HANDLE, range.c_str(), partner.c_str());
        st(sp->restart_failures, 0);
        st(sp->start_time, now_seconds());
      } else if (rc != 0 && ld(sp->stop_reason) != GS_RC_PATH_INACTIVE) {
        bump(sp->restart_failures);
        st(sp->stop_reason, rc);
      }
      st(sp->restart_mark, 0);
    }
    for (int32_t i = 0; i < n.nreq && !n.stopping(); ++i) {
      PATH_ENTRY* rq = &n.req[i];
      if (!to_restart(rq) || ld(rq->thread_id) != 0) continue;
      if (rq->path_kind != PE_KIND_TCPIP && !is_netbios(rq)) continue;
      reset_for_restart(rq);
      clear_row(n, rq);
      st(rq->state, PE_STATE_NOT_STARTED);
      trace(n, &own,
            rq->path_kind == PE_KIND_TCPIP ? "Found TCPIP path not running"
                                           : "Found NetBIOS path not running",
            rq->path_number);
      if (ld(rq->thread_starting) == 0) start_thread(n, rq->table_index, rq, rq);
    }
    nap_unless_stopping(n, n.nb.restart_ms);
  }
  if (own.trace_file != nullptr) std::fclose(own.trace_file);
  n.helper_threads.fetch_sub(1, std::memory_order_acq_rel);
}

// Announces the paths of a server group started so far.
void announce_server_group(Node& n, int32_t first, int32_t last, const PATH_ENTRY* p) {
  const std::string range = range_text(first, last);
  if (p->path_kind == PE_KIND_TCPIP) {
    const std::string node(p->u.tcpip.node_name, strnlen(p->u.tcpip.node_name, PE_NAME_LEN));
    n.out->message(kMsgRemoteStarted, MSG_TIME_TO_HANDLE, range.c_str(), node.c_str());
  } else {
    char name[PE_NETBNAME_LEN + 1] = {};
    std::memcpy(name, p->u.netb.call_name, PE_NETBNAME_LEN);
    n.out->message(p->path_kind == PE_KIND_NETBIOS ? kMsgRemoteStarted : kMsgEmulStarted,
                   MSG_TIME_TO_HANDLE, range.c_str(), name);
  }
}

void start_server_paths(Node& n) {
  int32_t group_first = 1;
  for (int32_t i = 1; i < n.nserv; ++i) {
    PATH_ENTRY* sp = &n.serv[i];
    if (is_first(sp)) group_first = i;
    if (sp->trace_levels[0] != 0 && sp->trace_file == nullptr) open_path_trace(sp, &n.nb);
    if (n.perf_mode == 1 && sp->perf_buff != nullptr) open_perf_trace(sp);
    if (sp->ext != nullptr) vsbase::fill_relaxed(sp->ext->client, ' ', sizeof sp->ext->client);
    st(sp->path_number, i);
    if (sp->path_kind == PE_KIND_APPC || sp->path_kind == PE_KIND_FASTPATH) continue;
    if (sp->path_kind == PE_KIND_LOCAL) {
      if (is_last(sp)) {
        const std::string range = range_text(group_first, i);
        const std::string module(sp->u.local.module_name, PE_NAME_LEN);
        n.out->message(kMsgLocalStarted, MSG_TIME_TO_HANDLE, range.c_str(), module.c_str());
      }
      st(sp->state, PE_STATE_AVAILABLE);
      st(sp->start_time, now_seconds());
      continue;
    }
    int32_t rc = 0;
    if (is_netbios(sp)) {
      const bool oscmds = std::memcmp(sp->name, "OSCMDS  ", PE_NAME_LEN) == 0;
      for (int attempt = 0; attempt < (oscmds ? 5 : 1); ++attempt) {
        conn_LAN(n, sp->path_kind, sp);
        rc = ld(sp->last_rc);
        if (rc == 0) break;
        if (oscmds) comnlib_sleep(2);
      }
      if (rc == 0 && oscmds) open_cmdsrv_log(&n.logs.entry[LOG_CMDSRV]);
    } else {
      rc = conn_TCPIP(n, sp);
    }
    if (rc == 0) {
      st(sp->state, PE_STATE_AVAILABLE);
      if (is_last(sp)) announce_server_group(n, group_first, i, sp);
      st(sp->start_time, now_seconds());
      continue;
    }
    if (!is_first(sp)) announce_server_group(n, group_first, i - 1, &n.serv[group_first]);
    std::string name;
    if (sp->path_kind == PE_KIND_TCPIP)
      name.assign(sp->u.tcpip.node_name, strnlen(sp->u.tcpip.node_name, PE_NAME_LEN));
    else
      name.assign(sp->u.netb.call_name, PE_NETBNAME_LEN);
    n.out->message(kMsgServNotStarted, MSG_TIME_TO_HANDLE, &rc, name.c_str());
    int32_t number = i;
    n.out->message(kMsgPathFailed, MSG_TIME_TO_HANDLE, &number, &rc);
    st(sp->stop_time, now_seconds());
    add(sp->fail_count, 1);
    group_first = i + 1;
  }
}

bool start_requester_paths(Node& n) {
  bool tcpip_ready = false;
  // Groups lie downwards: the entry marked last comes first.
  int32_t group_low = n.nserv;
  for (int32_t i = 0; i < n.nreq; ++i) {
    PATH_ENTRY* rq = &n.req[i];
    const int32_t number = n.nserv + i;
    if (rq->group_position == PE_POS_LAST || rq->group_position == PE_POS_ONLY) group_low = number;
    st(rq->path_number, number);
    if (rq->trace_levels[0] != 0 && rq->trace_file == nullptr) open_path_trace(rq, &n.nb);
    if (n.perf_mode == 1 && rq->perf_buff != nullptr) open_perf_trace(rq);
    if (rq->ext != nullptr) vsbase::fill_relaxed(rq->ext->client, ' ', sizeof rq->ext->client);
    const bool group_first = is_first(rq);
    const std::string range = range_text(group_low, number);
    if (rq->path_kind == PE_KIND_FASTPATH) {
      trace(n, n.node_path(), "Start FP requester");
      st(rq->state, PE_STATE_AVAILABLE);
      if (group_first) n.out->message(kMsgFastStarted, MSG_TIME_TO_HANDLE, range.c_str());
      continue;
    }
    if (rq->path_kind == PE_KIND_TCPIP && !tcpip_ready) {
      int32_t rc = init_client_TCPIP(n);
      if (rc != 0) {
        n.out->message(kMsgListenFailed, MSG_TIME_TO_HANDLE, &rc);
        explain_listen_failure(n, rc);
        return false;
      }
      tcpip_ready = true;
      // Callers wait in the lobby until their first record has come.
      if (!n.lobby.start(n)) {
        int32_t code = 0;
        n.out->message(kMsgThreadNotStarted, MSG_TIME_TO_HANDLE, &code);
        st(n.nb.result, 890);
        n.start_failure.store(true, std::memory_order_release);
      }
    }
    {
      ProcessLock lock;
      ++n.nb.thread_counter;
    }
    start_thread(n, number, n.node_path(), rq);
    ++n.nb.req_threads;
    if (group_first) {
      if (is_netbios(rq)) {
        char name[PE_NETBNAME_LEN + 1] = {};
        std::memcpy(name, rq->u.netb.own_name, PE_NETBNAME_LEN);
        n.out->message(kMsgNetbReqStarted, MSG_TIME_TO_HANDLE, range.c_str(), name);
      } else {
        n.out->message(kMsgReqStarted, MSG_TIME_TO_HANDLE, range.c_str());
      }
    }
  }
  return true;
}

std::string pad_number(char sep, int64_t value, int width, bool groups, bool blank_zero) {
  if (blank_zero && value == 0) return std::string(static_cast<size_t>(width), ' ');
  char buf[64] = {};
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  right_adjust(sep, buf, width, groups ? 1 : 0);
  std::string s(buf);
  if (s.size() > static_cast<size_t>(width)) s.resize(static_cast<size_t>(width));
  return s;
}

std::string stats_line(Node& n, const PATH_ENTRY* p, int32_t index, bool server) {
  const char* kind;
  if (server) {
    kind = p->path_kind == PE_KIND_LOCAL ? "LS" : p->path_kind == PE_KIND_NETBIOS ? "NS" : "AS";
  } else {
    kind = p->path_kind == PE_KIND_LOCNETB    ? "LR"
           : p->path_kind == PE_KIND_NETBIOS  ? "NR"
           : p->path_kind == PE_KIND_FASTPATH ? "FR"
                                              : "AR";
  }
  char name[PE_NAME_LEN + 1] = {};
  const auto now = path_name(p);
  for (int i = 0; i < PE_NAME_LEN; ++i) name[i] = now[i] != '\0' ? now[i] : ' ';
  const char sep = n.separator;
  auto cap999 = [](int32_t v) { return v > 999 ? 999 : v; };
  std::string line = pad_number(sep, index, 3, false, false) + "  " + kind + "  " + name + "  " +
                     pad_number(sep, static_cast<uint32_t>(ld(p->request_count)), 8, true, true) +
                     "  " +
                     pad_number(sep, static_cast<uint32_t>(ld(p->all_busy_count)), 8, true, true) +
                     "  " + pad_number(sep, cap999(ld(p->fail_count)), 3, true, true) + "  " +
                     pad_number(sep, cap999(ld(p->timeout_count)), 3, true, true) + "  " +
                     pad_number(sep, static_cast<uint32_t>(ld(p->bytes_moved)), 13, true, true);
  const int32_t samples = ld(n.nb.sample_count);
  if (samples > 0) {
    const int64_t busy = int64_t{ld(p->busy_samples)} * 100 / samples;
    const int64_t up = int64_t{ld(p->up_samples)} * 100 / samples;
    line +=
        "  " + pad_number(sep, busy, 4, false, false) + "  " + pad_number(sep, up, 4, false, false);
  }
  return line;
}

// The separator of digit groups: the first character of message 2043.
char separator_of(const Node& n) {
  char text[MSG_FORMATTED_MAX + 64] = {};
  rur_com_msg(0, 2043, MSG_TO_BUFFER, text, nullptr, nullptr, n.language.c_str());
  return text[0] != '\0' ? text[0] : ',';
}

}  // namespace

std::string range_text(int32_t first, int32_t last) {
  if (first == last) return std::to_string(first);
  return std::to_string(first) + " - " + std::to_string(last);
}

NodeNames::NodeNames(const Node& n) {
  std::memcpy(own_, n.node_path()->u.node.netb_name, sizeof own_);
}

bool NodeNames::first_use(const PATH_ENTRY* p) {
  if (std::memcmp(p->u.netb.own_name, own_, sizeof own_) != 0) return true;
  bool& done = p->path_kind == PE_KIND_NETBIOS ? real_ : emulated_;
  return !std::exchange(done, true);
}

void start_thread(Node& n, int32_t path_number, PATH_ENTRY* calling, PATH_ENTRY* rq) {
  Progress pc(calling, PE_PROG_START_THREAD);
  trace_enter(n, calling, "start_thread");
  if (n.start_failure.load(std::memory_order_acquire)) {
    st(calling->stop_reason, GS_RC_NO_MEMORY);
    trace_exit(n, calling, "start_thread", GS_RC_NO_MEMORY);
    return;
  }
  while (ld(rq->thread_id) != 0) {
    trace(n, calling, "Waiting for prior thread to end");
    if (!nap_unless_stopping(n, 1000)) return;
  }
  // A path the restart thread starts again waits a moment first.
  if (ld(rq->path_number) == 0) st(rq->path_number, path_number);
  if (calling == rq && !nap_unless_stopping(n, 1000)) return;
  cs_mutexsem_request(n.thread_sem, CS_WAIT_FOREVER);
  trace(n, calling, "thread_start", 1);
  st(rq->thread_starting, 1);
  uint32_t tid = 0;
  const CS_RC rc = cs_thread_begin(path_thread, kPathStack, nullptr, &tid);
  if (rc != CS_RC_OK) {
    trace(n, calling, "_beginthread failed", static_cast<int32_t>(rc));
    int32_t code = static_cast<int32_t>(rc);
    n.out->message(kMsgThreadNotStarted, MSG_TIME_TO_HANDLE, &code);
    st(n.nb.result, 890);
    n.start_failure.store(true, std::memory_order_release);
    st(rq->stop_reason, GS_RC_NO_MEMORY);
    st(rq->thread_starting, 0);
  } else {
    {
      ProcessLock lock;
      ++n.nb.pending_threads;
      --n.nb.thread_counter;
    }
    st(rq->thread_id, static_cast<int32_t>(tid));
    trace(n, calling, "Created path number", rq->path_number);
    trace(n, calling, "OS thread ID", static_cast<int32_t>(tid));
  }
  trace(n, calling, "thread_start", 0);
  cs_mutexsem_release(n.thread_sem);
  trace_exit(n, calling, "start_thread", static_cast<int32_t>(rc));
}

void housekeep(Node& n) {
  PATH_ENTRY* np = n.node_path();
  trace_enter(n, np, "housekeep");
  n.separator = separator_of(n);
  st(np->start_time, n.nb.start_time);
  int32_t pending[5] = {};
  if (read_suspend_time(pending)) {
    std::memcpy(n.nb.pending_time, pending, sizeof pending);
    std::tm t{};
    t.tm_year = pending[0] - 1900;
    t.tm_mon = pending[1] - 1;
    t.tm_mday = pending[2];
    t.tm_hour = pending[3];
    t.tm_min = pending[4];
    t.tm_isdst = -1;
    st(np->suspend_time, static_cast<int32_t>(std::mktime(&t)));
  } else {
    n.nb.pending_time[0] = 2038;
    st(np->suspend_time, 0);
  }
  reset_file_transfer();
  n.started.store(false, std::memory_order_release);
  if (n.nb.stats_on != 0 && n.nb.sample_ms > 0) {
    uint32_t tid = 0;
    n.helper_threads.fetch_add(1, std::memory_order_acq_rel);
    if (cs_thread_begin(sampler, kSamplerStack, nullptr, &tid) == CS_RC_OK) {
      trace(n, np, "Create sampler() thread ID", static_cast<int32_t>(tid));
      n.stats_on.store(true, std::memory_order_release);
    } else {
      n.helper_threads.fetch_sub(1, std::memory_order_acq_rel);
      trace(n, np, "Create sampler() thread failed");
      trace(n, np, "Disable statistics samples");
    }
  }
  np->u.node.fp_service = reinterpret_cast<PE_ENTRY>(&fp_server);
  raise_file_handles(n, np);
  if (n.nb.real_netbios != 0) reset_LAN(n, PE_KIND_NETBIOS, true, np);
  if (ld(n.nb.result) == 0 && n.nb.emul_netbios != 0) reset_LAN(n, PE_KIND_LOCNETB, true, np);
  if (ld(n.nb.result) == 0 && (n.nb.real_netbios != 0 || n.nb.emul_netbios != 0)) {
    NodeNames added(n);
    auto add_one = [&](PATH_ENTRY* p) {
      if (!is_netbios(p) || !is_last(p) || !added.first_use(p)) return;
      add_name(n, p->u.netb.unique_name != 0 ? 1 : 2, p->path_kind, np, p);
    };
    for (int32_t i = 1; i < n.nserv && ld(n.nb.result) == 0; ++i) add_one(&n.serv[i]);
    for (int32_t i = 0; i < n.nreq && ld(n.nb.result) == 0; ++i) add_one(&n.req[i]);
  }
  trace_exit(n, np, "housekeep", n.nb.result);
}

bool start_paths(Node& n) {
  start_server_paths(n);
  return start_requester_paths(n);
}

void wait_threads_running(Node& n) {
  for (;;) {
    int32_t pending;
    {
      ProcessLock lock;
      pending = n.nb.pending_threads;
    }
    if (pending <= 0 || n.stopping()) return;
    trace(n, n.node_path(), "Waiting on threads not started", pending);
    cs_thread_sleep(10);
  }
}

void start_keep_em_up(Node& n) {
  uint32_t tid = 0;
  n.helper_threads.fetch_add(1, std::memory_order_acq_rel);
  if (cs_thread_begin(keep_em_up, kPathStack, nullptr, &tid) == CS_RC_OK) {
    trace(n, n.node_path(), "keep_em_up thread ID", static_cast<int32_t>(tid));
  } else {
    n.helper_threads.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void stats_out(Node& n) {
  PATH_ENTRY* np = n.node_path();
  Progress pc(np, PE_PROG_STATS_OUT);
  trace_enter(n, np, "stats_out");
  const char* lang = n.language.c_str();
  char what[MSG_FORMATTED_MAX + 64] = {};
  rur_com_msg(0, 2035, MSG_TO_BUFFER, what, nullptr, nullptr, lang);
  char line[MSG_FORMATTED_MAX + 64] = {};
  rur_com_msg(0, 2034, MSG_TO_BUFFER, line, what, nullptr, lang);
  PutNodeMgrStatsLog(line);
  auto time_text = [&](int32_t t) {
    char buf[MSG_FORMATTED_MAX + 64] = {};
    std::memcpy(buf, &t, sizeof t);
    rur_com_msg(0, 2037, MSG_GIVEN_TIME, buf, nullptr, nullptr, lang);
    const char* s = buf;
    while (*s == ' ') ++s;
    return std::string(s);
  };
  const std::string from = time_text(n.nb.start_time), to = time_text(now_seconds());
  rur_com_msg(0, 2036, MSG_TO_BUFFER, line, from.c_str(), to.c_str(), lang);
  PutNodeMgrStatsLog(line);
  PutNodeMgrStatsLog(" ");
  rur_com_msg(0, 2080, MSG_TO_BUFFER, line, nullptr, nullptr, lang);
  PutNodeMgrStatsLog(line);
  rur_com_msg(0, 2081, MSG_TO_BUFFER, line, nullptr, nullptr, lang);
  PutNodeMgrStatsLog(line);
  for (int32_t i = 0; i < n.nserv; ++i)
    PutNodeMgrStatsLog(stats_line(n, &n.serv[i], i, true).c_str());
  for (int32_t i = 0; i < n.nreq; ++i)
    PutNodeMgrStatsLog(stats_line(n, &n.req[i], i, false).c_str());
  PutNodeMgrStatsLog(" ");
  trace_exit(n, np, "stats_out", 0);
}

bool wait_threads_ended(Node& n, int64_t ms) {
  n.wake.post();
  shutdown_listener(n);
  const auto until = vsbase::Deadline::after_ms(ms);
  for (;;) {
    bool running = n.helper_threads.load(std::memory_order_acquire) > 0;
    for (int32_t i = 0; i < n.nreq && !running; ++i) running = ld(n.req[i].thread_id) != 0;
    if (!running) return true;
    if (until.expired()) return false;
    cs_thread_sleep(5);
  }
}

}  // namespace hubr
