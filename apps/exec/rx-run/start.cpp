// The REXX executor's start-up, its run of the program and its end.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "apm.h"
#include "dbifc.h"
#include "gparm.h"
#include "gskit.h"
#include "gslib.h"
#include "hostio.h"
#include "msgcat.h"
#include "phapi.h"
#include "rexxapi.h"
#include "rxrun.h"
#include "rxtok.h"
#include "rxvar.h"
#include "strutil.h"
#include "sysk_file.h"
#include "trap.h"
#include "voxexec.h"
#include "vsbase/fd.h"

namespace rxrun {

namespace {

constexpr uint32_t kStartPauseMs = 5000;
constexpr int kReplyBuffer = 16384;
constexpr const char* kExitNames[] = {"InitExit", "TermExit", "IOExit"};

LONG APIENTRY init_exit(LONG fn, LONG sub, PEXIT parm) { return InitExit(fn, sub, parm); }
LONG APIENTRY term_exit(LONG fn, LONG sub, PEXIT parm) { return TermExit(fn, sub, parm); }
LONG APIENTRY io_exit(LONG fn, LONG sub, PEXIT parm) { return IOExit(fn, sub, parm); }
APIRET APIENTRY rxrun_fn(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result) {
  return static_cast<APIRET>(RXrun(name, static_cast<uint32_t>(argc), argv, queue, result));
}

void deregister(int exits, bool function) {
  for (int i = 0; i < exits; ++i) RexxDeregisterExit(kExitNames[i], nullptr);
  if (function) RexxDeregisterFunction("RXrun");
}

void rx_shutdown() {
  State& s = state();
  VCB* v = vcb;
  if (v == nullptr) return;
  if (v->stat_session != 0) gskit::close(v->stat_session);
  vmsvdpol(&v->globals);
  hooks_off();
  if (v->tel_session != 0) VAclose(v->tel_session);
  if (s.state_session != 0) CloSesDA(s.state_session);
  s.state_session = 0;
  if (v->host_session != 0) ComClose(v->host_session);
  v->host_session = 0;
  DeleteActionTable(v->actions);
  std::free(v);
  vcb = nullptr;
}

[[noreturn]] void end(int32_t status) {
  State& s = state();
  s.buffer = {};
  rx_shutdown();
  std::exit(status);
}

// A failure: status 1 stand-alone, 0 under the monitor.
[[noreturn]] void fail() { end(ptmec != nullptr ? 0 : 1); }

void rx_exit_proc() {
  apm_block_unlock();
  hooks_off();
  ExitProc();
  if (state().exits_registered) deregister(3, true);
}

// No message, and the application trace is not closed first.
void rx_signal_proc(int) { vox_signal_end(); }

void executor_trace() {
  const char* setting = std::getenv("RXRUN_TRACE");
  if (setting == nullptr) return;
  char path[32];
  std::snprintf(path, sizeof path, "%s%d%s", "TRX", static_cast<int>(getpid()), ".OUT");
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // owner-only
  if (fd >= 0) close(fd);
  trace_block_init(path, setting, &trace_block());
}

// Programs found by name in the current directory, nested calls too.
void program_path() {
  std::error_code ec;
  std::string dirs = std::filesystem::current_path(ec).string();
  if (const char* old = std::getenv("REGINA_MACROS"); old != nullptr && old[0] != '\0')
    dirs += std::string(":") + old;
  setenv("REGINA_MACROS", dirs.c_str(), 1);
}

// Steps 1 to 3: the trace, the options, the language and the block.
void prepare_vcb(int* argc, char** argv) {
  State& s = state();
  executor_trace();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  *argc = ProcKeyWordParm(*argc, argv, s.log);
  char lang[3] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 2);
  s.language = std::strlen(lang) == 1 ? lang[0] : 'E';
  VCB* v = vmsmgetvcb();
  if (v == nullptr) {
    rur_com_msg(0, 4001, 3, nullptr, nullptr, nullptr, "E");
    std::exit(1);
  }
  v->language = s.language;
  v->monitor_mode = 0;
  v->mode |= VCB_MODE_REXX;
  vmsvcpol(&v->globals);
}

// Step 5, monitor form.
void attach(const char* name) {
  State& s = state();
  close(STDIN_FILENO);
  if (vox_block_attach(s.program.c_str(), name) != 0) end(1);
  s.suffix.assign(ptmec->session_name, strnlen(ptmec->session_name, kSuffixMax));
  s.startup.assign(ptmec->startup_file, strnlen(ptmec->startup_file, SESSBLK_PATH_LEN));
  if (ptmec->language != '\0') vcb->language = ptmec->language;
  s.trace_requested = sessblk_get16(ptmec, SESSBLK_TRACE) == 1;
}

// Steps 4 to 8.
void command_line(int argc, char** argv) {
  State& s = state();
  if (argc < 2) {
    log_msg(2, 4000);
    fail();
  }
  if (strcasecmp(argv[1], "SESSION_MONITOR") == 0) {
    if (argc < 3) {
      log_msg(2, 4000);
      fail();
    }
    attach(argv[2]);
  } else {
    s.startup = std::string(argv[1]).substr(0, kStartupMax);
    std::snprintf(vcb->log_file, sizeof vcb->log_file, "%s", s.log);
    if (argc > 4) s.suffix = std::string(argv[4]).substr(0, kSuffixMax);
    if (argc >= 7) s.trace_requested = argv[6][0] == '1';
  }
  appl_soft_stop = 0;
  if (argc >= 7 && std::atoi(argv[5]) > 0) cs_seterrormode(3);
  std::atexit(rx_exit_proc);
  vox_signals_to(rx_signal_proc);
  cs_exceptionhandler_set(errorExit);
  char zoz[VCB_NAME_LEN] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", zoz, VCB_NAME_LEN - 1);
  if (zoz[0] == '\0') {
    log_msg(2, 4002);
    fail();
  }
  if (s.suffix.empty()) s.suffix = std::to_string(getpid());
  std::snprintf(vcb->client, sizeof vcb->client, "%.16s", (zoz + s.suffix).c_str());
}

// Step 9.
void initial_application() {
  State& s = state();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(s.startup, ec)) {
    log_msg(2, 4010, s.startup.c_str());
    fail();
  }
  s.files.set_startup(s.startup);
  char initial[8] = {};
  getgparm(s.startup.c_str(), "initial_appl", initial, 6);
  if (initial[0] == '\0') {
    log_msg(2, 4003, s.startup.c_str());
    fail();
  }
  if (std::strlen(initial) > 5) {
    log_msg(2, 3022, s.startup.c_str());
    fail();
  }
  s.initial = initial;
}

bool read_file(const std::string& path, std::vector<char>* out) {
  std::string text;
  if (!vsbase::read_file(path.c_str(), text)) return false;
  out->assign(text.begin(), text.end());
  return true;
}

// Step 10: the program into the buffer, or none for a source file.
bool locate_program() {
  State& s = state();
  s.preloaded = preloaded_programs();
  std::set<std::string> names;
  for (const auto& [name, path] : s.preloaded) {
    names.insert(name);
    RexxAddMacro(const_cast<char*>(name.c_str()), const_cast<char*>(path.c_str()),
                 RXMACRO_SEARCH_BEFORE);
  }
  switch (PgmLocn(s.initial, names)) {
    case 2: {
      std::string key = s.initial + ".TRX";
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return read_file(s.preloaded[key], &s.buffer);
    }
    case 1: {
      s.buffer.resize(kProgramBuffer);
      int32_t length = kProgramBuffer;
      const std::string path = s.initial + ".tbt";
      if (rxtok_load_file(path.c_str(), s.buffer.data(), &length) == 0) {
        log_msg(2, 4023, path.c_str());
        fail();
      }
      s.buffer.resize(static_cast<std::size_t>(length));
      return true;
    }
    case 0:
      return true;
    default:
      log_msg(2, 4004, s.initial.c_str());
      fail();
  }
}

long start_once(std::string* result) {
  const State& s = state();
  return start_program(s.initial + ".trx", s.buffer, result);
}

}  // namespace

// The action tables of the language; the entries of the two link actions
// cleared, the slot of Play_Module remembered.
bool LoadActTab() {
  State& s = state();
  int adapter = 0;
  int sessions = 0;
  get_tams(&adapter, &sessions);
  char server[21] = {};
  s.files.value(s.startup, "state_server", server, sizeof server);
  std::vector<char> reply(kReplyBuffer);
  if (OpnSesDAE(&s.state_session, vcb->client, server, 0, adapter, 0, sessions, 64, reply.data(),
                kReplyBuffer) != 0) {
    s.state_session = 0;
    log_msg(2, 4015);
    return false;
  }
  int16_t free_slots = ACT_SLOTS;
  const std::string sys = std::string("SYSACT.TB") + s.language;
  const std::string usr = std::string("USERACT.TB") + s.language;
  if (const int16_t rc = LoadActionTable(s.state_session, &vcb->actions, sys.c_str(), &free_slots);
      rc != 0) {
    log_msg(2, 4017, std::to_string(rc).c_str());
    return false;
  }
  const int16_t urc = LoadActionTable(s.state_session, &vcb->actions, usr.c_str(), &free_slots);
  if (urc != 0 && urc != DBIFC_RC_NOT_FOUND && urc != DBIFC_RC_NO_FILE) {
    log_msg(2, 4016, std::to_string(urc).c_str());
    return false;
  }
  ACTFAILS* fails = nullptr;
  const int16_t bound = ActionDllAddress(vcb->actions, &fails);
  FreeActionFailures(fails);
  if (bound != 0) {
    log_msg(2, 4018);
    return false;
  }
  ACTTABLE* t = vcb->actions;
  for (int32_t i = 0; i < ACT_SLOTS && t->slot[i] != nullptr; ++i) {
    const char* name = t->slot[i]->name;
    if (strcasecmp(name, "Link_to_Appl") == 0 || strcasecmp(name, "Return_from_Appl") == 0)
      t->entry[i] = nullptr;
    else if (strcasecmp(name, "Play_Module") == 0)
      s.exits.play_module_slot = i;
  }
  return true;
}

// Step 12.
void register_all() {
  RexxExitHandler* handlers[] = {init_exit, term_exit, io_exit};
  for (int i = 0; i < 3; ++i) {
    if (const ULONG rc = RexxRegisterExitExe(kExitNames[i], handlers[i], nullptr); rc != 0) {
      log_msg(2, 4005, std::to_string(rc).c_str());
      deregister(i, false);
      fail();
    }
  }
  if (const ULONG rc = RexxRegisterFunctionExe("RXrun", rxrun_fn); rc != 0) {
    log_msg(2, 4006, std::to_string(rc).c_str());
    deregister(3, true);
    fail();
  }
  state().exits_registered = true;
}

long start_program(const std::string& name, const std::vector<char>& source, std::string* result) {
  RXSTRING instore[2] = {};
  MAKERXSTRING(instore[0], const_cast<char*>(source.data()), source.size());
  RXSYSEXIT exits[] = {{const_cast<char*>(kExitNames[0]), RXINI},
                       {const_cast<char*>(kExitNames[1]), RXTER},
                       {const_cast<char*>(kExitNames[2]), RXSIO},
                       {nullptr, RXENDLST}};
  RXSTRING out = {};
  SHORT rc = 0;
  const long started = RexxStart(0, nullptr, name.c_str(), source.empty() ? nullptr : instore,
                                 "CMD", RXSUBROUTINE, exits, &rc, &out);
  if (out.strptr != nullptr) {
    result->assign(out.strptr, out.strlength);
    RexxFreeMemory(out.strptr);
  }
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
  return started;
}

State& state() {
  static State s;
  return s;
}

int32_t hooks_on() {
  Exits& x = state().exits;
  if (x.hooks_on) return 0;
  if (const int32_t rc = LoadActTabs(); rc != 0) return rc;
  x.hooks_on = true;
  if (state().trace_requested) trace_on();
  return 0;
}

void hooks_off() {
  state().exits.hooks_on = false;
  vox_trace_close();
}

void trace_on() {
  vox_trace_close();
  vox_set_trace_path((state().suffix + ".out").c_str());
  vox_trace_open();
  if (appl_trace == 1 && !monitor()) appl_trace = 2;
}

int32_t run_program(const Starter& start, uint32_t pause_ms) {
  for (int attempt = 1;; ++attempt) {
    std::string result;
    const long rc = start(&result);
    if (rc == -3 && attempt < 5) {
      cs_thread_sleep(pause_ms);
      continue;
    }
    if (rc == -4) return -4;
    if (rc != 0) {
      log_msg(2, 4007, std::to_string(rc).c_str());
      return 1;
    }
    if (!result.empty()) log_msg(3, 4008, result.c_str());
    log_msg(3, 4009);
    return 0;
  }
}

int main(int argc, char** argv) {
  State& s = state();
  s.program = argv[0];
  prepare_vcb(&argc, argv);
  command_line(argc, argv);
  initial_application();
  program_path();
  if (!locate_program()) {
    log_msg(2, 4004, s.initial.c_str());
    fail();
  }
  if (!LoadActTab()) fail();
  register_all();
  const int32_t rc = run_program(start_once, kStartPauseMs);
  if (rc == -4) std::exit(ptmec != nullptr ? 0 : 1);
  end(rc == 0 || ptmec != nullptr ? 0 : 1);
}

}  // namespace rxrun
