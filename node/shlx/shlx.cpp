// SHLX: the operating-system command server. Runs each command a node
// sends it in one persistent shell and answers with the command's output.
//
//   shlx -R<call name> [-A<adapter>] [-D[T]<levels>] [-L<language>] [-P<node pid>] [-S]
//        [-T<seconds>]
//
// Only its own node (the process of "-P", else the parent process) is
// served: sessions from any other process are hung up at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cstrace.h"
#include "gparm.h"
#include "gsrec.h"
#include "modbind.h"
#include "msgcat.h"
#include "nbengine.h"
#include "ncb.h"
#include "nmlog.h"
#include "shell.h"
#include "shlxreq.h"
#include "strutil.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "trap.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"
#include "wraplog.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;  // a start-up step failed
constexpr int kExitUsage = 2;        // the command line is wrong
constexpr int kExitRunning = 16;     // another command server runs in this directory

enum : int32_t {
  kMsgSession = 2015,
  kMsgReqStarted = 2061,
  kMsgNetbReqStarted = 2060,
  kMsgLogFailed = 2120,
  kMsgModuleFailed = 2180,
  kMsgModuleHint = 2181,
  kMsgUsage0 = 2190,
  kMsgUsage1 = 2191,
  kMsgUsage2 = 2192,
  kMsgUsage3 = 2193,
  kMsgUsage4 = 2194,
  kMsgNoDash = 2200,
  kMsgBadOption = 2201,
  kMsgBadValue = 2202,
  kMsgUsageR = 2203,
  kMsgRunning = 2304,
  kMsgTimedOut = 2381,
  kMsgLogDamaged = 2708,
  kMsgLogDamagedHint = 2709,
};

struct Options {
  int adapter = 255;
  bool trace = false;
  std::string language;
  uint32_t node_pid = 0;
  bool have_pid = false;
  char call[NCBNAMSZ] = {};
  bool have_call = false;
  bool quiet = false;
  int timeout = 20;
};

// ---- Program state ------------------------------------------------------------------

struct State {
  Options opt;
  std::string language = "E";
  bool prefix = false;
  std::atomic<bool> startup{true};
  std::atomic<bool> stopping{false};
  std::atomic<int32_t> log{-1};
  FILE* trace_file = nullptr;
  uint8_t levels[TRACE_LEVEL_FLAGS_SIZE] = {};
  int32_t depth = 0;
  int32_t trace_trunc = 0;
  CS_NETBIOS_SUBMIT real = nullptr;
  vs::Module nbtrns;
  std::atomic<shlx::Shell*> shell{nullptr};
  std::atomic<bool> exited{false};
  std::string caller;
};

State& st() {
  static State s;
  return s;
}

void trace(int32_t type, int32_t kind, const char* text, int32_t value = 0) {
  State& s = st();
  if (s.trace_file == nullptr) return;
  if ((type == TRACE_HEXDUMP || type == TRACE_STORAGEDUMP) && s.trace_trunc > 0 &&
      value > s.trace_trunc)
    value = s.trace_trunc;
  const uint8_t lvl = type >= 1 && type <= 9 ? s.levels[type] : 0;
  rur_com_trace(0, s.trace_file, s.levels, &s.depth, type, kind, text, value, lvl == 'T');
}

struct Traced {
  const char* name;
  explicit Traced(const char* n) : name(n) { trace(TRACE_FLOW, TRACE_ENTER, name); }
  ~Traced() { trace(TRACE_FLOW, TRACE_EXIT, name); }
};

void append_err(const char* text) {
  if (FILE* f = vsbase::open_stream("SHLX.ERR", "ab")) {
    std::fputs(text, f);
    std::fputs("\r\n", f);
    std::fclose(f);
  }
}

// A message: on standard output unless quiet after start-up, into
// "SHLX.ERR" during start-up, into the command server log when open.
void message(int32_t number, int32_t type, const void* ins1 = nullptr, const void* ins2 = nullptr,
             const char* own = nullptr) {
  State& s = st();
  const int32_t pfx = s.prefix ? MSG_PREFIX : 0;
  const char* lang = s.language.c_str();
  char text[512] = {};
  if (own != nullptr) std::snprintf(text, sizeof text, "%s", own);
  const bool startup = s.startup.load();
  if (!s.opt.quiet || startup) rur_com_msg(0, number, type + pfx, text, ins1, ins2, lang);
  const int32_t log = s.log.load();
  if (startup || log != -1) {
    char line[512] = {};
    if (type == MSG_OWN_TO_HANDLE || type == MSG_OWN_TIME_HANDLE)
      std::snprintf(line, sizeof line, "%s", text);
    else
      rur_com_msg(0, number, MSG_TO_BUFFER + pfx, line, ins1, ins2, lang);
    if (startup) append_err(line);
    if (log != -1) PutNodeMgrLog(log, line);
  }
}

void netbios_message(int32_t code) {
  State& s = st();
  if (s.stopping) return;
  const int pfx = s.prefix ? 1 : 0;
  if (!s.opt.quiet)
    intnbmsg(MSG_TIME_TO_HANDLE, nullptr, code, s.caller.c_str(), pfx, s.language.c_str());
  if (const int32_t log = s.log.load(); log != -1) {
    char line[512] = {};
    intnbmsg(MSG_TO_BUFFER, line, code, s.caller.c_str(), pfx, s.language.c_str());
    PutNodeMgrLog(log, line);
  }
}

// ---- Ending ----------------------------------------------------------------------------

void exit_routine() {
  State& s = st();
  if (s.exited.exchange(true)) return;
  s.stopping = true;
  if (shlx::Shell* sh = s.shell.load(); sh != nullptr) sh->kill_group();
  if (const int32_t log = s.log.exchange(-1); log != -1) ClsNodeMgrLog(log);
}

void trap_exit(int code) {
  exit_routine();
  std::_Exit(code);
}

// Signals wait on a thread of their own: SIGTERM (a stop request) always,
// SIGINT when the exit routine is registered.
struct Signals {
  sigset_t set;
  bool interrupt = false;
};

void signal_thread(void* arg) {
  auto* sig = static_cast<Signals*>(arg);
  int got = 0;
  while (sigwait(&sig->set, &got) != 0) {
  }
  exit_routine();
  std::_Exit(got == SIGINT ? SIGINT : kExitOk);
}

void watch_parent(void*) {
  State& s = st();
  CS_PROCESS rec{};
  if (cs_process_open(s.opt.node_pid, &rec) != CS_RC_OK) return;
  cs_process_wait(&rec, -1);
  trace(TRACE_EVENT, 0, "Node process ended");
  exit_routine();
  std::_Exit(kExitOk);
}

// ---- Command line ----------------------------------------------------------------------

void usage() {
  const uint16_t three = 3, one = 1, two = 2;
  message(kMsgUsage0, MSG_TO_HANDLE, "SHLX", &three);
  message(kMsgUsage1, MSG_TO_HANDLE, &one);
  message(kMsgUsageR, MSG_TO_HANDLE, "-R");
  message(kMsgUsage2, MSG_TO_HANDLE, &two);
  message(kMsgUsage3, MSG_TO_HANDLE, "-A");
  message(kMsgUsage4, MSG_TO_HANDLE, "-L", st().language.c_str());
}

bool all_digits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return n > 0;
}

// Reads one argument into the options; false (after its message) when it
// is wrong.
bool parse_argument(const char* arg, Options& o) {
  State& s = st();
  if (std::strlen(arg) > 79) {
    message(kMsgBadOption, MSG_TO_HANDLE, arg);
    return false;
  }
  if (arg[0] != '-') {
    message(kMsgNoDash, MSG_TO_HANDLE, arg);
    return false;
  }
  const char letter = static_cast<char>(arg[1] >= 'a' && arg[1] <= 'z' ? arg[1] - 32 : arg[1]);
  const char* v = arg[1] != '\0' ? arg + 2 : arg + 1;
  const std::string opt(arg + 1, arg[1] != '\0' ? 1 : 0);
  switch (letter) {
    case 'A': {
      const bool ok = all_digits(v, std::strlen(v)) && std::strlen(v) <= 3;
      const int a = ok ? std::atoi(v) : -1;
      if (a != 0 && a != 1 && a != 255) {
        message(kMsgBadValue, MSG_TO_HANDLE, opt.c_str());
        return false;
      }
      o.adapter = a;
      return true;
    }
    case 'D': {
      FILE* f = nullptr;
      if (RUROpenTraceFile("SHLX.OUT", &f) != 0 || f == nullptr) return true;
      s.trace_file = f;
      std::memset(s.levels, 0, sizeof s.levels);
      s.levels[0] = 1;
      const bool stamps = v[0] == 'T' || v[0] == 't';
      for (size_t i = 0; i + 2 < 19 && v[i] != '\0' && v[i] != ')'; ++i)
        if (v[i] >= '1' && v[i] <= '9') s.levels[v[i] - '0'] = stamps ? 'T' : 1;
      o.trace = true;
      return true;
    }
    case 'L':
      o.language = std::string(v, v[0] != '\0' ? 1 : 0);
      return true;
    case 'P':
      if (!all_digits(v, std::strlen(v)) || std::strlen(v) > 10) {
        message(kMsgBadValue, MSG_TO_HANDLE, opt.c_str());
        return false;
      }
      o.node_pid = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
      o.have_pid = true;
      return true;
    case 'R': {
      const size_t n = std::strlen(v);
      if (n < 1 || n > NCBNAMSZ) {
        message(kMsgBadValue, MSG_TO_HANDLE, opt.c_str());
        return false;
      }
      cpybf(o.call, v, NCBNAMSZ);
      o.have_call = true;
      return true;
    }
    case 'S':
      o.quiet = true;
      return true;
    case 'T': {
      const size_t n = std::min<size_t>(std::strlen(v), 4);
      const long t = all_digits(v, n) && all_digits(v, std::strlen(v)) ? std::atol(v) : 0;
      if (t <= 0 || t > 100000) {
        message(kMsgBadValue, MSG_TO_HANDLE, opt.c_str());
        return false;
      }
      o.timeout = static_cast<int>(t);
      return true;
    }
    default:
      message(kMsgBadOption, MSG_TO_HANDLE, arg);
      return false;
  }
}

// ---- NetBIOS ----------------------------------------------------------------------------

uint8_t submit(NCB* n) {
  State& s = st();
  n->ncb_lana_num = static_cast<uint8_t>(s.opt.adapter);
  if (s.opt.adapter == 255) return static_cast<uint8_t>(NETBIOS3(n));
  cs_netbios(n, s.real);
  return n->ncb_retcode;
}

NCB block(uint8_t command) {
  NCB n{};
  n.ncb_command = command;
  std::memcpy(n.ncb_name, st().opt.call, NCBNAMSZ);
  return n;
}

void put_session(NCB& n, uint16_t session) {
  if (st().opt.adapter == 255)
    ncb_set_session_word(&n, session);
  else
    n.ncb_lsn = static_cast<uint8_t>(session);
}

uint8_t reset(uint16_t session, bool open) {
  NCB n = block(NCBRESET);
  std::memset(n.ncb_name, 0, NCBNAMSZ);
  put_session(n, session);
  if (open) n.ncb_callname[0] = n.ncb_callname[1] = n.ncb_callname[2] = 1;
  return submit(&n);
}

// ---- Serving ---------------------------------------------------------------------------

// Serves the record of `size` bytes in `buf` and returns the length of the
// reply record.
size_t serve(uint8_t* buf, size_t size) {
  Traced t("serve_request()");
  State& s = st();
  shlx::Request r = shlx::parse_request(buf, size);
  std::string reply;
  int16_t code = r.reply;
  if (code == 0) {
    trace(TRACE_EVENT, 0, r.command.c_str());
    code = s.shell.load()->run(r.command, r.limit, s.opt.timeout, reply);
    if (code == GS_RC_CMD_TIMEOUT) message(kMsgTimedOut, MSG_TO_HANDLE, r.command.c_str());
  } else {
    trace(TRACE_EVENT, 0, code == GS_RC_WRONG_SERVER ? "Wrong server" : "Unknown request", code);
  }
  if (code != 0) reply.clear();
  GS_HDR h{};
  if (size >= GS_HDR_SIZE) std::memcpy(h.achServer, buf, GS_NAME_LEN);
  h.sFunc = code;
  h.usMaxReply = static_cast<uint16_t>(reply.size());
  std::memcpy(buf, &h, sizeof h);
  std::memcpy(buf + GS_HDR_SIZE, reply.data(), reply.size());
  return GS_HDR_SIZE + reply.size();
}

bool own_node(const NCB& listen) {
  State& s = st();
  uint32_t pid = 0;
  const int flavour = s.opt.adapter == 255 ? NBE_EMULATION : NBE_REAL;
  if (nbe_session_peer(&listen, flavour, &pid) != 0) return false;
  const uint32_t node = s.opt.have_pid ? s.opt.node_pid : static_cast<uint32_t>(getppid());
  return pid == node;
}

// One session cycle; false when the loop is to stop.
bool cycle(std::vector<uint8_t>& buf) {
  Traced t("session()");
  State& s = st();
  bool go_on = true;
  NCB add = block(NCBADDGRNAME);
  uint8_t rc = submit(&add);
  if (rc != 0 && rc != NRC_DUPNAME) {
    netbios_message(GS_RC_NETBIOS_BASE + rc);
    cs_thread_sleep(5000);
  } else {
    if (s.opt.adapter == 255) {
      message(kMsgReqStarted, MSG_TIME_TO_HANDLE, "");
    } else {
      std::string name(s.opt.call, NCBNAMSZ);
      name = name.substr(0, name.find(' '));
      message(kMsgNetbReqStarted, MSG_TIME_TO_HANDLE, "", name.c_str());
    }
    NCB l = block(NCBLISTEN);
    l.ncb_callname[0] = '*';
    trace(TRACE_FLOW, TRACE_ENTER, "wait_for_call()");
    rc = submit(&l);
    trace(TRACE_FLOW, TRACE_EXIT_RC, "wait_for_call()", rc);
    if (rc != 0) {
      netbios_message(GS_RC_NETBIOS_BASE + rc);
    } else {
      std::string caller(reinterpret_cast<char*>(l.ncb_callname), NCBNAMSZ);
      s.caller = caller.substr(0, caller.find(' '));
      const uint16_t session =
          s.opt.adapter == 255 ? ncb_get_session_word(&l) : uint16_t{l.ncb_lsn};
      if (!own_node(l)) {
        trace(TRACE_EVENT, 0, "Caller is not this node's process: session refused");
      } else {
        message(kMsgSession, MSG_TIME_TO_HANDLE, s.caller.c_str());
        for (;;) {
          NCB r = block(NCBRECV);
          put_session(r, session);
          r.ncb_buffer = buf.data();
          r.ncb_length = static_cast<uint16_t>(shlx::kReceiveSize);
          trace(TRACE_FLOW, TRACE_ENTER, "receive_LAN_request()");
          rc = submit(&r);
          trace(TRACE_FLOW, TRACE_EXIT_RC, "receive_LAN_request()", rc);
          if (rc != 0) {
            trace(TRACE_EVENT, 0, "RECEIVE failed RC", GS_RC_NETBIOS_BASE + rc);
            if (s.opt.quiet) go_on = false;
            break;
          }
          trace(TRACE_HEXDUMP, 0, reinterpret_cast<const char*>(buf.data()), r.ncb_length);
          const size_t out = serve(buf.data(), r.ncb_length);
          NCB w = block(NCBSEND);
          put_session(w, session);
          w.ncb_buffer = buf.data();
          w.ncb_length = static_cast<uint16_t>(out);
          trace(TRACE_HEXDUMP, 0, reinterpret_cast<const char*>(buf.data()),
                static_cast<int32_t>(out));
          rc = submit(&w);
          if (rc != 0) {
            trace(TRACE_EVENT, 0, "SEND to LAN failed RC", GS_RC_NETBIOS_BASE + rc);
            netbios_message(GS_RC_NETBIOS_BASE + rc);
            break;
          }
        }
      }
      NCB h = block(NCBHANGUP);
      put_session(h, session);
      rc = submit(&h);
      if (rc != 0 && rc != NRC_SNUMOUT && rc != NRC_SCLOSED)
        netbios_message(GS_RC_NETBIOS_BASE + rc);
    }
  }
  NCB d = block(NCBDELNAME);
  submit(&d);
  return go_on && !s.stopping;
}

std::string sysdata(const char* key) {
  char v[SYSDATA_OUT_SIZE] = {};
  if (GetSysData(key, v) != SYSDATA_FOUND) return {};
  std::string s(v);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void banner() {
  std::string first;
  for (const char* k : {"Company", "ProdName", "ProgNumb", "CurrentVersion"}) {
    const std::string v = sysdata(k);
    if (v.empty()) continue;
    if (!first.empty()) first += ' ';
    first += v;
  }
  std::string second = sysdata("CopyRite1");
  const std::string c2 = sysdata("CopyRite2");
  if (!c2.empty()) second += (second.empty() ? "" : " ") + c2;
  if (!first.empty()) message(0, MSG_OWN_TO_HANDLE, nullptr, nullptr, first.c_str());
  if (!second.empty()) message(0, MSG_OWN_TO_HANDLE, nullptr, nullptr, second.c_str());
}

// A command's time-out in seconds when no -T gives one (tests shorten it).
int default_timeout() {
  const char* t = std::getenv("SHLX_TIMEOUT");
  const int v = t != nullptr ? std::atoi(t) : 0;
  return v > 0 && v <= 100000 ? v : Options().timeout;
}

}  // namespace

int main(int argc, char** argv) {
  State& s = st();
  cs_thread_sched(CS_PRIORITY_HIGHEST);
  ::signal(SIGPIPE, SIG_IGN);
  static Signals sig;
  sigemptyset(&sig.set);
  sigaddset(&sig.set, SIGTERM);
  const char* prefix = std::getenv("VS_MSG_PREFIX");
  s.prefix = prefix != nullptr && (prefix[0] == 'y' || prefix[0] == 'Y');
  char lang[8] = {};
  getgparm("VSGBL.CFG", "screen_lang", lang, 1);
  if (lang[0] != '\0') s.language = std::string(1, lang[0]);

  if (tmssxlk("SHLX") == 255) {
    message(kMsgRunning, MSG_TO_HANDLE, "SHLX");
    return kExitRunning;
  }

  char log_name[16] = {};
  char log_size[16] = {};
  getgparm("TMSDEF.CFG", "cmdsrv_log_name", log_name, 14);
  bool log_failed = false;
  if (log_name[0] != '\0') {
    std::atexit(exit_routine);
    sigaddset(&sig.set, SIGINT);
    sig.interrupt = true;
    cs_exceptionhandler_set(trap_exit);
    getgparm("TMSDEF.CFG", "cmdsrv_log_size", log_size, 14);
    if (log_size[0] != '\0') {
      int32_t h = -1;
      const int32_t rc =
          OpnNodeMgrLog(&h, WRAP_TYPE_SHORT, static_cast<uint32_t>(std::atol(log_size)), log_name);
      if (rc == 0) {
        s.log = h;
      } else if (rc == WRAP_RC_DAMAGED) {
        message(kMsgLogDamaged, MSG_TO_HANDLE, log_name);
        message(kMsgLogDamagedHint, MSG_TO_HANDLE);
        log_failed = true;
      } else {
        message(kMsgLogFailed, MSG_TO_HANDLE, log_name, &rc);
        log_failed = true;
      }
    }
  }
  pthread_sigmask(SIG_BLOCK, &sig.set, nullptr);
  uint32_t tid = 0;
  if (cs_thread_begin(signal_thread, 65536, &sig, &tid) != CS_RC_OK) return kExitStartFailed;

  s.opt.timeout = default_timeout();
  bool ok = argc >= 2 && argc <= 7;
  for (int i = 1; ok && i < argc; ++i) ok = parse_argument(argv[i], s.opt);
  if (!ok || !s.opt.have_call) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + " ";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    usage();
    return kExitUsage;
  }
  if (!s.opt.language.empty()) s.language = s.opt.language;
  if (s.opt.trace) {
    const char* t = std::getenv("VS_TRACE_TRUNC");
    s.trace_trunc = t != nullptr ? std::atoi(t) : 0;
  }
  if (log_failed) return kExitStartFailed;

  if (s.opt.have_pid && cs_thread_begin(watch_parent, 65536, nullptr, &tid) != CS_RC_OK) {
    trace(TRACE_EVENT, 0, "Create watch_parent() thread failed");
    return kExitStartFailed;
  }
  s.startup = false;
  trace(TRACE_FLOW, TRACE_ENTER, "SHLX");
  banner();

  s.startup = true;
  if (s.opt.adapter != 255) {
    s.nbtrns = vs::Module((vsbase::program_dir() + "/NBTRNS").c_str());
    if (s.nbtrns) s.real = reinterpret_cast<CS_NETBIOS_SUBMIT>(s.nbtrns.entry("real_netb"));
    if (s.real == nullptr) {
      message(kMsgModuleFailed, MSG_TO_HANDLE, "NBTRNS32");
      message(kMsgModuleHint, MSG_TO_HANDLE, "NBTRNS32");
      return kExitStartFailed;
    }
  }
  if (reset(0, true) != 0) return kExitStartFailed;
  static shlx::Shell shell([](const char* text, const void* data, size_t size) {
    if (data == nullptr)
      trace(TRACE_EVENT, 0, text);
    else {
      trace(TRACE_EVENT, 0, text, static_cast<int32_t>(size));
      trace(TRACE_HEXDUMP, 0, static_cast<const char*>(data), static_cast<int32_t>(size));
    }
  });
  s.shell = &shell;
  if (!shell.start()) {
    trace(TRACE_EVENT, 0, "The command processor cannot be started");
    return kExitStartFailed;
  }
  s.startup = false;
  cs_thread_sched(CS_PRIORITY_NORMAL);

  std::vector<uint8_t> buf(shlx::kReceiveSize + 32);
  while (cycle(buf)) {
  }
  s.stopping = true;
  reset(1, false);
  cs_thread_sleep(1000);
  exit_routine();
  trace(TRACE_FLOW, TRACE_EXIT, "SHLX");
  return kExitOk;
}
