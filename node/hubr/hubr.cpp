// HUBR: the node process. Brings the node up in its fixed order, serves
// node-management requests on the main thread until something asks it to
// stop, takes it down in order and ends with an exit code that tells why.
//
//   hubr [path configuration file]        (default "SSGSI.CFG")
//
// Exit codes: 0 after a restart or suspend request, the suspend time or a
// reboot; 16 after a failed start, a console break (SIGINT), a stop
// (SIGTERM or a stop request) or any other failure; 128 after an unhandled
// exception. A starter that must tell a failed start from a stop names
// another code for it in VS_START_FAILED_EXIT (1 to 255).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "cstrace.h"
#include "fastpath.h"
#include "gparm.h"
#include "gsconv.h"
#include "hubrovc.h"
#include "mgmt.h"
#include "modbind.h"
#include "msgcat.h"
#include "netbtran.h"
#include "nmlog.h"
#include "node.h"
#include "nodedump.h"
#include "nodeends.h"
#include "pathcontrol.h"
#include "paths.h"
#include "pathtab.h"
#include "plugins.h"
#include "strutil.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "tcpip.h"
#include "trap.h"
#include "vsbase/deadline.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"
#include "vsbase/path.h"

namespace hubr {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 16;
constexpr int kExitException = 128;
constexpr int32_t kStartFailed = 128;
constexpr int kSecondBreakMs = 3000;
constexpr int kUnloadWaitMs = 5000;
// How long a start waits for a stopping node of the installation to end
// (its stop's longest: the break window, the servers' term, the unload
// wait), and how often it looks.
constexpr int64_t kEndingWaitMs = 120000;
constexpr uint32_t kEndingLookMs = 50;
constexpr int32_t kMsgStopSignal = 2032;
// The cancel mark of the node's own stop.
constexpr uint8_t kCancelStop = 1;

// Entries bound by name at start.
struct Comnlib {
  decltype(&rur_com_trace) trace;
  decltype(&rur_com_msg) msg;
  decltype(&rur_init) init;
};
constexpr vs::Entry<Comnlib> kComnlib[] = {VS_ENTRY(&Comnlib::trace, rur_com_trace),
                                           VS_ENTRY(&Comnlib::msg, rur_com_msg),
                                           VS_ENTRY(&Comnlib::init, rur_init)};
struct Hubrovc {
  HUBR_OEMC_FN oemc;
};
constexpr vs::Entry<Hubrovc> kHubrovc[] = {VS_ENTRY(&Hubrovc::oemc, hubr_oemc)};
struct Alarmlib {
  HUBR_ALERT_FN alert;
};
constexpr vs::Entry<Alarmlib> kAlarmlib[] = {vs::entry<&Alarmlib::alert>("rur_send_alert")};
struct Hubrcfp {
  HUBR_PCHK_FN pchk;
};
constexpr vs::Entry<Hubrcfp> kHubrcfp[] = {VS_ENTRY(&Hubrcfp::pchk, hubr_pchk)};
struct Iptrans {
  IPT_ENTRY_FN tcpip;
};
constexpr vs::Entry<Iptrans> kIptrans[] = {VS_ENTRY(&Iptrans::tcpip, vs_tcpip)};
struct Nbtrns {
  CS_NETBIOS_SUBMIT submit;
};
constexpr vs::Entry<Nbtrns> kNbtrns[] = {vs::entry<&Nbtrns::submit>("real_netb")};

// Modules the node keeps loaded for its life.
struct Modules {
  vs::Module comnlib, hubrovc, alarmlib, iptrans, nbtrns;
};

// The second-break window: a break inside it claims the dump, and the stop
// that closes it learns whether a dump is being written (one lock, so the
// two never both go ahead).
struct BreakWindow {
  std::mutex lock;
  bool closed = false;
};
BreakWindow& break_window() {
  static BreakWindow w;
  return w;
}
// True when the window is still open: the caller writes the dump.
bool claim_dump(Node& n) {
  std::lock_guard<std::mutex> g(break_window().lock);
  if (break_window().closed) return false;
  n.double_break.store(true);
  return true;
}
// Closes the window: true when a break inside it is writing the dump.
bool close_break_window(const Node& n) {
  std::lock_guard<std::mutex> g(break_window().lock);
  break_window().closed = true;
  return n.double_break.load();
}

bool env_yes(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && (v[0] == 'y' || v[0] == 'Y');
}

void kill_cmd_server(Node& n) {
  if (n.nb.cmd_server != nullptr && n.pid != 0) cs_process_kill(*n.nb.cmd_server);
}

void close_logs(Node& n) { close_node_logs(&n.logs); }

// Ends the process: with every other thread of the node ended, through the
// normal exit; else at once, so no thread runs while the process is torn
// down. The names of the installation's objects that only the node holds
// go first, and the dead names of the user, so a stop leaves none behind.
[[noreturn]] void finish(int code, bool orderly) {
  std::fflush(nullptr);
  cs_objects_withdraw();
  // A name that two processes let go of at once (a server's block and its
  // ended executor) is left to nobody: it goes too.
  cs_objects_sweep();
  if (orderly) std::exit(code);
  std::_Exit(code);
}

// The exit code of a start that failed: VS_START_FAILED_EXIT when it is a
// number from 1 to 255, else 16.
int start_failed_code() {
  const char* v = std::getenv("VS_START_FAILED_EXIT");
  if (v == nullptr || *v == '\0' || std::strlen(v) > 3) return kExitFailed;
  int code = 0;
  for (const char* c = v; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kExitFailed;
    code = code * 10 + (*c - '0');
  }
  return code >= 1 && code <= 255 ? code : kExitFailed;
}

[[noreturn]] void abort_start(Node& n) {
  close_logs(n);
  kill_cmd_server(n);
  finish(start_failed_code(), false);
}

void print_missing_module(const char* module) {
  std::printf("Module %s.DLL is not installed, is defective or\n", module);
  std::printf("Directory containing module %s.DLL is not in CONFIG.SYS LIBPATH=\n", module);
  std::fflush(stdout);
}

// A module of the installation directory with its entries; on failure the
// start ends after the messages.
template <typename Table, typename Entries>
bool load_bound(Node& n, const char* name, const char* load_text, const Entries& entries,
                vs::Module& module, Table& table) {
  module = load_installed(name);
  vs::BindError e;
  if (module) e = vs::bind_entries(module, entries, table);
  if (module && !e) return true;
  if (!module && module.rc() == CS_RC_NO_MEMORY) {
    n.out->message(kMsgNoMemory, MSG_TO_HANDLE, load_text);
  } else {
    n.out->message(kMsgModuleFailed, MSG_TO_HANDLE, name);
    n.out->message(kMsgModuleHint, MSG_TO_HANDLE, name);
  }
  module.reset();
  return false;
}

// ---- Signals -------------------------------------------------------------------------

void i_got_cancelled(Node& n, int sig) {
  if (!n.started.load(std::memory_order_acquire) && !n.stopping()) {
    // The start is not complete: nothing to stop in order.
    close_logs(n);
    kill_cmd_server(n);
    finish(kExitFailed, false);
  }
  PATH_ENTRY* np = n.node_path();
  trace_enter(n, np, "i_got_cancelled");
  if (!n.stopping()) {
    if (sig == SIGINT) n.break_stop.store(true);
    trace(n, np, "Remove from Exit List");
    n.stopped.store(true);
    n.begin_stop();
    std::remove("RESUMEN.TIM");
    if (sig == SIGINT)
      n.out->message(kMsgCtrlBreak, MSG_TIME_TO_HANDLE);
    else
      n.out->message(kMsgStopSignal, MSG_TIME_TO_HANDLE);
    trace(n, np, "STOP");
    n.request.store(true, std::memory_order_release);
    n.wake.post();
    cs_eventsem_post(np->u.node.node_start);
    return;
  }
  if (sig == SIGINT && n.break_stop.load() && claim_dump(n)) {
    trace(n, np, "Double Ctrl-Break - dump");
    if (!n.exiting.load()) {
      n.out->message(kMsgDoubleBreak, MSG_TO_HANDLE);
      dump_sys(n, kDumpFailure);
      trace(n, np, "Kill spawned processes");
      kill_cmd_server(n);
    }
    trace(n, np, "Get out quick with exit()");
    trace_exit(n, np, "i_got_cancelled", kExitFailed);
    finish(kExitFailed, false);
  }
  // Any other signal during the stop is ignored.
}

// The signal thread: console breaks and stop signals are taken here, never
// in a handler, so the node's reaction may use locks and files.
void signal_thread(void*) {
  Node* n = the_node();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (n != nullptr) i_got_cancelled(*n, sig);
  }
}

void block_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void errorExit(int reason) {
  Node* node = the_node();
  if (node == nullptr) std::_Exit(kExitException);
  Node& n = *node;
  n.begin_stop();
  n.out->message(kMsgException, MSG_TIME_TO_HANDLE);
  close_logs(n);
  if (n.dump_allowed) {
    n.exception_dump.store(true);
    dump_sys(n, kDumpFailure, true);
  }
  kill_cmd_server(n);
  n.request.store(true);
  if (PATH_ENTRY* np = n.node_path(); np != nullptr) {
    cs_eventsem_post(np->u.node.node_start);
    trace(n, np, "errorExit reason", reason);
    if (n.reboot.load()) trace(n, np, "remote RE-BOOT");
    trace(n, np, "Terminate all processes");
  }
  st(n.nb.result, kExitException);
  finish(kExitException, false);
}

// ---- Stop ----------------------------------------------------------------------------

void sys_shutdown(Node& n) {
  PATH_ENTRY* np = n.node_path();
  Progress pc(np, PE_PROG_SHUTDOWN);
  trace_enter(n, np, "sys_shutdown");
  trace(n, np, "Busy all paths");
  auto busy = [](PATH_ENTRY* p) {
    uint8_t available = PE_STATE_AVAILABLE;
    std::atomic_ref<uint8_t>(p->state).compare_exchange_strong(available, PE_STATE_BUSY);
    st(p->stop_reason, GS_RC_PATH_INACTIVE);
  };
  cs_critsec_enter();
  for (int32_t i = 1; i < n.nserv; ++i) busy(&n.serv[i]);
  for (int32_t i = 0; i < n.nreq; ++i) busy(&n.req[i]);
  cs_critsec_exit();
  trace(n, np, "Drive local servers term routine");
  term_local_servers(n.serv, n.nserv, np, *n.out);
  if (n.nb.stats_on != 0 && log_entry_handle(&n.logs.entry[LOG_STATS]) != -1) stats_out(n);
  n.out->message(kMsgCancelReq, MSG_TO_HANDLE);
  trace(n, np, "Cancel requester paths");
  for (int32_t i = 0; i < n.nreq; ++i) {
    if (n.req[i].path_kind == PE_KIND_FASTPATH)
      cancel_fp_req(n, np, &n.req[i], kCancelStop);
    else
      cancel_req(n, np, &n.req[i], kCancelStop);
  }
  shutdown_listener(n);
  n.out->message(kMsgCancelServ, MSG_TO_HANDLE);
  trace(n, np, "Cancel server paths");
  for (int32_t i = 1; i < n.nserv; ++i) cancel_serv(n, np, &n.serv[i], kCancelStop);
  if (n.perf_mode != 0)
    for (int32_t i = 0; i < n.nreq; ++i) perf_flush_first(&n.req[i]);
  trace(n, np, "Delete NetBIOS names");
  NodeNames deleted(n);
  auto delete_one = [&](PATH_ENTRY* p) {
    if (is_netbios(p) && is_last(p) && deleted.first_use(p)) delete_name(n, p->path_kind, np, p);
  };
  for (int32_t i = 1; i < n.nserv; ++i) delete_one(&n.serv[i]);
  for (int32_t i = 0; i < n.nreq; ++i) delete_one(&n.req[i]);
  trace(n, np, "Reset NetBIOS");
  if (n.nb.real_netbios != 0) reset_LAN(n, PE_KIND_NETBIOS, false, np);
  if (n.nb.emul_netbios != 0) reset_LAN(n, PE_KIND_LOCNETB, false, np);
  trace_exit(n, np, "sys_shutdown", ld(n.nb.result));
}

// The stop after the main loop. `from` tells where the stop begins: 1 the
// whole stop, 3 without the second-break window, 7 only the end.
[[noreturn]] void stop(Node& n, int from) {
  PATH_ENTRY* np = n.node_path();
  n.main_done.store(true, std::memory_order_release);
  if (np != nullptr && np->u.node.node_stop != nullptr) cs_eventsem_post(np->u.node.node_stop);
  n.wake.post();
  bool orderly = false;
  if (from <= 3 && np != nullptr) {
    if (from <= 1 && !n.reboot.load()) {
      trace(n, np, "Remove from Exit List");
      if (n.break_stop.load()) {
        trace(n, np, "Wait for second Ctrl-Break (Dump)");
        cs_thread_sleep(kSecondBreakMs);
        if (close_break_window(n)) {
          // The signal thread writes the dump and then ends the process.
          trace(n, np, "Dump in progress");
          for (;;) cs_thread_sleep(1000);
        }
        trace(n, np, "No Dump Request");
      }
    }
    audit(n, -148, nullptr, "");
    trace(n, np, "Not Desktop Close");
    if (!n.reboot.load() && !n.start_failure.load() && !n.double_break.load()) sys_shutdown(n);
    // The plug-ins are unloaded once no thread can be inside one.
    orderly = wait_threads_ended(n, kUnloadWaitMs);
    trace(n, np, "Unload Server DLLs");
    if (orderly) free_local_modules(n.serv, n.nserv);
  }
  if (n.start_failure.load() || n.stopped.load()) st(n.nb.result, kStartFailed);
  close_logs(n);
  n.exiting.store(true);
  kill_cmd_server(n);
  if (np != nullptr) trace_exit(n, np, "HUBRCMAP", ld(n.nb.result));
  if (ld(n.nb.result) != 0) finish(n.started.load() ? kExitFailed : start_failed_code(), orderly);
  if (n.reboot.load()) {
    n.out->message(kMsgReboot, MSG_TO_HANDLE);
    if (OSReboot() == 0) {
      n.out->message(kMsgRebootRefused, MSG_TO_HANDLE, "KDRIV.SYS", "0");
      finish(kExitFailed, orderly);
    }
  }
  finish(kExitOk, orderly);
}

// ---- Start ---------------------------------------------------------------------------

int32_t version_code() {
  char v[SYSDATA_OUT_SIZE] = {};
  GetSysData("CurrentVersion", v);
  if (std::strcmp(v, "2.1.0") == 0) return 210;
  return std::atoi(v) >= 3 ? 300 : 0;
}

// The installation as a user names it: its namespace setting, else the
// directory of its programs.
std::string installation() {
  if (const char* ns = std::getenv("VS_NAMESPACE"); ns != nullptr && *ns != '\0')
    return std::string("VS_NAMESPACE=") + ns;
  return vsbase::program_dir();
}

// A break or stop signal waits for the signal thread.
bool signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

// Whether the process `pid` still runs.
bool running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The first mutex; while a node of the installation that holds it is
// stopping (a client answered before it goes may start the next at once),
// this one waits for its process's end, unless a signal comes. The mark
// of the stopping node may go before the node's other names, so once it
// has been seen the stopping process is what is waited for.
CS_RC create_first(CS_HANDLE* handle, const char* name) {
  const vsbase::Deadline until = vsbase::Deadline::after_ms(kEndingWaitMs);
  pid_t stopping = 0;
  for (bool told = false;; told = true) {
    const CS_RC rc = cs_mutexsem_create(handle, name, 0, CS_MUTEX_FREE);
    if (rc != CS_RC_ALREADY_EXISTS || until.expired() || signal_pending()) return rc;
    if (const pid_t pid = vsnode::ending_node(); pid != 0)
      stopping = pid;
    else if (!vsnode::node_ending() && !running(stopping))
      return rc;
    if (!told)
      NodeOutput(OutputSettings{})
          .message(kMsgInstallationStopping, MSG_TO_HANDLE, installation().c_str());
    cs_thread_sleep(kEndingLookMs);
  }
}

// The node's mutexes; a second node of this installation stops here.
void create_mutexes(Node& n) {
  const char* mutexes[] = {"VS_SCREEN", "VS_THREAD_START", "VS_REENT"};
  CS_HANDLE* handles[] = {&n.screen_sem, &n.thread_sem, &n.reent_sem};
  for (int i = 0; i < 3; ++i) {
    const CS_RC rc = i == 0 ? create_first(handles[i], mutexes[i])
                            : cs_mutexsem_create(handles[i], mutexes[i], 0, CS_MUTEX_FREE);
    if (rc != CS_RC_OK) {
      std::printf("Unable to allocate semaphores RC=%i\n", static_cast<int>(rc));
      if (rc == CS_RC_ALREADY_EXISTS)
        NodeOutput(OutputSettings{})
            .message(kMsgInstallationRunning, MSG_TO_HANDLE, installation().c_str());
      n.start_failure.store(true);
      finish(start_failed_code(), false);
    }
  }
}

// The node's first settings and its first output; the signal thread runs.
OutputSettings first_settings(Node& n) {
  n.nb.start_time = now_seconds();
  n.nb.version = version_code();
  n.screen_trace = env_yes("VS_SCREEN_TRACE");
  uint32_t tid = 0;
  cs_thread_begin(signal_thread, kPathStack, nullptr, &tid);
  n.msg_prefix = env_yes("VS_MSG_PREFIX");
  n.dump_allowed = !env_yes("ZOZ_NODUMP");
  OutputSettings os;
  os.screen_sem = &n.screen_sem;
  os.screen_trace = n.screen_trace;
  os.prefix = n.msg_prefix;
  os.logs = &n.logs;
  os.node = &n.nb;
  n.set_output(std::make_unique<NodeOutput>(os));
  return os;
}

// The common library and the installation's own start check, which may
// end the start with its code.
void load_base(Node& n, Modules& mods, int argc, char** argv) {
  n.out->screen_tracef("Load %s\n", "COMNLIB");
  Comnlib comnlib{};
  mods.comnlib = load_installed("COMNLIB");
  if (!mods.comnlib || vs::bind_entries(mods.comnlib, kComnlib, comnlib)) {
    print_missing_module("COMNLIB");
    finish(start_failed_code(), false);
  }
  comnlib.init(
      reinterpret_cast<int16_t*>(reinterpret_cast<char*>(&n.logs.entry[LOG_MSG]) + LOG_OFF_HANDLE));
  if (argc > 1 && argv[1] != nullptr && argv[1][0] != '\0') n.config_file = argv[1];
  n.out->screen_tracef("Load %s\n", "HUBROVC");
  Hubrovc hubrovc{};
  mods.hubrovc = load_installed("HUBROVC");
  if (!mods.hubrovc || vs::bind_entries(mods.hubrovc, kHubrovc, hubrovc)) {
    print_missing_module("HUBROVC");
    finish(start_failed_code(), false);
  }
  if (const int32_t rc = hubrovc.oemc(n.config_file.c_str()); rc != 0) {
    n.nb.result = rc;
    finish(start_failed_code(), false);
  }
}

// One node running, its passwords readable.
void check_node(Node& n) {
  if (tmssxlk("HUBR") != 0) {
    n.out->screen_tracef("tmssxlk() says ZOZ already running\n");
    n.out->message(kMsgRunning, MSG_TO_HANDLE, "HUBR");
    abort_start(n);
  }
  if (read_node_passwords(n, &n.pw_state) != 0) {
    n.out->screen_tracef("getflpw() - Node PWDs corrupted rc=%lu\n", 1ul);
    n.out->message(kMsgPasswordsDamaged, MSG_TO_HANDLE);
    abort_start(n);
  }
  if (n.pw_state >= 10) n.out->screen_tracef("Node has Write pwd\n");
  if (n.pw_state % 10 == 5) n.out->screen_tracef("Node has Read pwd\n");
}

// The node's name, language and performance tracing; the output with
// them shows the banner.
void read_identity(Node& n, OutputSettings& os, HUBR_ALERT_FN alert) {
  char name[PE_NAME_LEN + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", name, PE_NAME_LEN);
  if (name[0] == '\0') {
    char text[128];
    std::snprintf(text, sizeof text, "Missing or defective configuration file %s",
                  GPARM_GLOBAL_FILE);
    std::printf("%s\n", text);
    abort_start(n);
  }
  std::snprintf(n.node_name, sizeof n.node_name, "%-8.8s", name);
  char lang[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 1);
  n.language = lang[0] != '\0' ? std::string(1, lang[0]) : "E";
  const char* perf = std::getenv("ZOZ_PERF_TRACE");
  n.perf_mode = perf == nullptr                      ? 0
                : (perf[0] == 'y' || perf[0] == 'Y') ? 1
                : (perf[0] == 'o' || perf[0] == 'O') ? 2
                                                     : 0;
  os.language = n.language;
  os.alert = alert;
  os.node_name = n.node_name;
  n.set_output(std::make_unique<NodeOutput>(os));
  n.out->show_banner();
  n.main_tid = cs_thread_id();
  n.pid = static_cast<uint32_t>(::getpid());
  int adapter = 0, sessions = 0;
  get_tams(&adapter, &sessions);
  n.nb.adapter = adapter >= 150 && adapter <= 153 ? adapter - 150 : 0;
  n.nb.netbios_names = n.nb.netbios_sessions = sessions & 0xFF;
  n.out->screen_tracef("Set API session quan to %d\n", sessions & 0xFF);
}

// The configuration file read into the node's tables by its checker,
// which is unloaded again; the system logs opened on the way.
void read_configuration(Node& n, HUBR_ALERT_FN alert) {
  Hubrcfp cfp{};
  vs::Module cfp_module;
  if (!load_bound(n, "HUBRCFP", "Load HUBRCFP DLL", kHubrcfp, cfp_module, cfp)) abort_start(n);
  for (uint32_t want = 1024; want > 0; --want) {
    if (cs_file_setmaxfh(want) == CS_RC_OK) {
      n.out->screen_tracef("OS Max file handles set=%lu\n", static_cast<unsigned long>(want));
      break;
    }
  }
  n.out->screen_tracef("Open Sys Log Files\n");
  n.output->set_alert_gate(true);
  if (open_node_logs(&n.logs, *n.out) != 0) abort_start(n);
  PCFG_PARMS& pc = n.pc;
  pc.appc_feat = 1;
  pc.fake_appc = 0;
  pc.show_msg_prefix = n.msg_prefix ? 1 : 0;
  pc.node_name = n.node_name;
  pc.debug_module = 1;
  pc.screen_trace = n.screen_trace ? 1 : 0;
  pc.rur_send_alert_a = alert;
  std::snprintf(pc.language, sizeof pc.language, "%s", n.language.c_str());
  pc.screen_sem_ptr = &n.screen_sem;
  pc.logs = n.logs;
  pc.perf_mode = n.perf_mode;
  n.out->screen_tracef("Calling hubr_pchk to process config file %s\n", n.config_file.c_str());
  const int32_t pchk = cfp.pchk(n.config_file.c_str(), &n.nb, &pc);
  n.out->screen_tracef("Returned from hubr_pchk rc=%lu\n", static_cast<unsigned long>(pchk));
  n.adopt_tables();
  if (n.serv != nullptr) n.serv[0].pw_state = n.pw_state;
  cfp_module.reset();
  n.out->screen_tracef("Free hubr_pchk module rc=%d\n", 0);
  if (pc.s_o_s != 0 || n.serv == nullptr) {
    n.out->screen_tracef("S_O_S condition - terminate\n");
    std::printf("S O S\n");
    abort_start(n);
  }
}

// The transports the configuration needs.
void load_transports(Node& n, Modules& mods) {
  if (n.pc.need_real_netbios != 0) {
    Nbtrns nb{};
    if (!load_bound(n, "NBTRNS", "Load NBTRNS.DLL", kNbtrns, mods.nbtrns, nb)) abort_start(n);
    n.real_netb = nb.submit;
  }
  if (n.pc.need_tcpip != 0) {
    Iptrans ip{};
    if (!load_bound(n, "IPTRANS", "Load IPTRANS.DLL", kIptrans, mods.iptrans, ip)) abort_start(n);
    n.tcpip = ip.tcpip;
  }
}

// The node path's events and the node's output with its final settings,
// before any path thread runs; normal trace starts.
PATH_ENTRY* open_node_path(Node& n, OutputSettings& os) {
  n.output->set_alert_gate(false);
  PATH_ENTRY* np = n.node_path();
  if (cs_eventsem_create(&np->u.node.node_start, "VS_NODESTART", 0, CS_EVENT_RESET) != CS_RC_OK ||
      cs_eventsem_create(&np->u.node.node_stop, "VS_NODESTOP", 0, CS_EVENT_POSTED) != CS_RC_OK)
    abort_start(n);
  if (const char* t = std::getenv("VS_TRACE_TRUNC"); t != nullptr) n.trace_trunc = std::atoi(t);
  os.trace_trunc = n.trace_trunc;
  n.set_output(std::make_unique<NodeOutput>(os));
  n.out->screen_tracef("VS_TRACE_TRUNC set to %d\n", n.trace_trunc);
  n.out->screen_tracef("Set Signal Handler\n");
  st(np->progress_code, PE_PROG_MAIN);
  n.out->screen_tracef("Normal Trace starts now\n");
  trace_enter(n, np, "HUBRCMAP");
  return np;
}

// The paths and local servers started; the node says it has started.
void start_node(Node& n, PATH_ENTRY* np) {
  housekeep(n);
  if (ld(np->stop_reason) != 0 || ld(n.nb.result) != 0) {
    st(n.nb.result, kStartFailed);
    stop(n, 7);
  }
  if (!start_paths(n)) {
    st(n.nb.result, kStartFailed);
    abort_start(n);
  }
  wait_threads_running(n);
  start_local_servers(n.serv, n.nserv, np, *n.out);
  if (n.nb.restart_ms > 0) start_keep_em_up(n);
  if (ld(np->stop_reason) != 0 || ld(n.nb.result) != 0 || n.stopping()) stop(n, 3);
  n.output->set_alert_gate(true);
  if (n.nb.trace_files != 0) {
    int32_t files = n.nb.trace_files;
    n.out->message(kMsgTracesOn, MSG_TO_HANDLE, &files);
  }
  audit(n, -147, nullptr, "");
  // Started before it says so: a stop signal from then on stops it in order.
  n.started.store(true, std::memory_order_release);
  n.out->message(kMsgNodeStarted, MSG_TIME_TO_HANDLE, n.nb.node_id);
}

// The main loop: node-management requests, one at a time, until the node
// stops.
void serve_requests(Node& n, PATH_ENTRY* np) {
  while (!n.stopping()) {
    cs_eventsem_wait(np->u.node.node_start, CS_WAIT_FOREVER);
    if (n.exception_dump.load()) finish(kExitFailed, false);
    cs_eventsem_reset(np->u.node.node_start);
    while (!n.request.load(std::memory_order_acquire)) cs_thread_sleep(500);
    if (n.stopping()) break;
    GS_HDR* rec = np->path_buff_ptr;
    if (rec != nullptr) {
      if (rec->sFunc < 0) {
        Progress pc2(np, PE_PROG_NODE_MANAGE);
        node_manage(n, np);
      } else {
        const uint8_t zero[4] = {};
        node_reply(rec, GS_RC_NOT_SUPPORTED, zero);
        rec->bFormat = 0;
      }
    }
    cs_eventsem_post(np->u.node.node_stop);
    if (n.stopping() && n.asker != nullptr) {
      // A stop request is answered before the node goes: its requester
      // path sends the reply before the paths are cancelled.
      PATH_ENTRY* rq = n.asker;
      for (int i = 0; i < 200 && (ld(rq->requester_state) == PE_REQ_INSIDE || ld(rq->active) != 0);
           ++i)
        cs_thread_sleep(10);
    }
  }
}

[[noreturn]] void run(Node& n, int argc, char** argv) {
  Modules mods;
  for (LOG_ENTRY& e : n.logs.entry) log_entry_set_handle(&e, -1);
  cs_exceptionhandler_set(errorExit);
  std::remove("RESUMEN.TIM");
  create_mutexes(n);
  // The one node of the installation: the names its processes left when
  // they were killed (a node killed with SIGKILL leaves its servers') go.
  cs_objects_sweep();
  OutputSettings os = first_settings(n);
  load_base(n, mods, argc, argv);
  Alarmlib alarmlib{};
  if (!load_bound(n, "ALARMLIB", "Load ALERTS DLL", kAlarmlib, mods.alarmlib, alarmlib))
    abort_start(n);
  check_node(n);
  read_identity(n, os, alarmlib.alert);
  read_configuration(n, alarmlib.alert);
  load_transports(n, mods);
  PATH_ENTRY* np = open_node_path(n, os);
  if (np->trace_levels[0] != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "address main()=%p", reinterpret_cast<void*>(&run));
    trace(n, np, line);
  }
  trace(n, np, "ZOZ base thread ID", static_cast<int32_t>(n.main_tid));
  trace(n, np, "pw_state", n.pw_state);
  start_node(n, np);
  serve_requests(n, np);
  stop(n, 1);
}

}  // namespace
}  // namespace hubr

int main(int argc, char** argv) {
  // Breaks and stop signals reach the signal thread only.
  hubr::block_signals();
  // A node's request threads number thousands.
  vsbase::futex::use_system_hash();
  // Threads may still look at the node while the process ends: it is never
  // destroyed.
  static vsbase::Forever<hubr::Node> node;
  hubr::set_the_node(&*node);
  hubr::run(*node, argc, argv);
}
