// VOXRUNR: runs one state table for one telephone session.
//   voxrunr SESSION_MONITOR <session block>   started by the session monitor
//   vmsdbug <startup file> <language letter>  the debugging form
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apm.h"
#include "cstrace.h"
#include "dbifc.h"
#include "gskit.h"
#include "gslib.h"
#include "hostio.h"
#include "phapi.h"
#include "strutil.h"
#include "trap.h"
#include "voxexec.h"

namespace {

constexpr int kOpenTries = 10;
constexpr int kOpenPauseMs = 1000;
constexpr int kStatSessionType = 64;
constexpr uint32_t kHostBuffer = 8192;

// What start-up keeps beside the voice control block.
struct Start {
  std::string program;
  std::string startup;
  std::string initial;
  int adapter = 0;
  int sessions = 0;
  ACTFAILS* fails = nullptr;
  TRACE_BLOCK trace{};
};

void executor_trace(Start& st) {
  char path[32];
  std::snprintf(path, sizeof path, "%s%d%s", "VPX", static_cast<int>(getpid()), ".OUT");
  const char* setting = std::getenv("VPEXEC_TRACE");
  if (setting == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // owner-only
  if (fd >= 0) close(fd);
  trace_block_init(path, setting, &st.trace);
}

void shutdown() {
  VCB* v = vcb;
  if (v == nullptr) return;
  if (v->stat_session != 0) gskit::close(v->stat_session);
  if (v->host_session != 0) ComClose(v->host_session);
  while (v->appl != nullptr) vmsmdelt();
  vmsvdpol(&v->globals);
  vox_trace_close();
  if (v->tel_session != 0) VAclose(v->tel_session);
  DeleteActionTable(v->actions);
  if (v->state_session != 0) vmsfclos(v->state_session);
  std::free(v);
  vcb = nullptr;
  if (vmsdbout != nullptr) std::fclose(vmsdbout);
  vmsdbout = nullptr;
}

[[noreturn]] void end(Start& st, int code = 0) {
  FreeActionFailures(st.fails);
  st.fails = nullptr;
  shutdown();
  std::exit(code);
}

void log_code(int16_t rc, const char* id, const char* insert) {
  char code[16];
  std::snprintf(code, sizeof code, "gerr%04d", static_cast<int>(rc));
  vmsmlog(code, nullptr);
  vmsmlog(id, insert);
}

// Step 4, monitor form: the block, the trace switch and the mutex.
void attach_block(Start& st, const char* name) {
  close(STDIN_FILENO);
  if (vox_block_attach(st.program.c_str(), name) != 0) std::exit(0);
  std::memset(vcb->client, 0, sizeof vcb->client);
  std::memcpy(vcb->client, ptmec->session_name, strnlen(ptmec->session_name, 8));
  st.startup.assign(ptmec->startup_file, strnlen(ptmec->startup_file, SESSBLK_PATH_LEN));
  if (ptmec->language != '\0') vcb->language = ptmec->language;
  appl_trace = sessblk_get16(ptmec, SESSBLK_TRACE) == 1 ? 1 : 0;
  vox_set_trace_path((std::string(vcb->client) + ".out").c_str());
  if (appl_trace == 1) vox_trace_open();
}

void command_line(Start& st, int argc, char** argv) {
  std::string lower = st.program;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("vmsdbug") != std::string::npos) {
    if (argc > 1) st.startup = argv[1];
    if (argc > 2) vcb->language = argv[2][0];
  } else if (argc > 2 && strcasecmp(argv[1], "SESSION_MONITOR") == 0) {
    attach_block(st, argv[2]);
  }
}

// Steps 1 to 7.
void begin(Start& st, int argc, char** argv) {
  executor_trace(st);
  get_tams(&st.adapter, &st.sessions);
  appl_soft_stop = 0;
  VCB* v = vmsmgetvcb();
  vmsvcpol(&v->globals);
  vmsmstup("VSGBL.CFG", 'G');
  const char* zoz = vmsvgvar("zoz_name");
  const std::string node = zoz != nullptr ? zoz : "";
  v->language = 'e';
  std::snprintf(v->client, sizeof v->client, "%d", static_cast<int>(getpid()));
  command_line(st, argc, argv);
  std::snprintf(v->client, sizeof v->client, "%.16s", (node + v->client).c_str());
  const bool monitored = ptmec != nullptr;
  vox_signals(monitored ? 1 : 0);
  if (monitored) {
    if (sessblk_get16(ptmec, SESSBLK_RESTARTS) != 0) cs_seterrormode(3);
    std::atexit(ExitProc);
    cs_exceptionhandler_set(errorExit);
    vmsmlog("vms0108", nullptr);
  }
  create_put_var("startup_file", st.startup.c_str(), 4);
  create_put_var("stop_application", "no", 4);
  create_put_var("term_application", "no", 4);
  if (vmsmstup(st.startup.c_str(), 'G') != 0) {
    vmsmlog("vms0020", st.startup.c_str());
    end(st);
  }
}

int open_pause_ms() {
  const char* p = std::getenv("VOXRUNR_OPEN_PAUSE_MS");  // tests shorten the pause
  return p != nullptr ? std::atoi(p) : kOpenPauseMs;
}

// Step 11: the telephony session, or none for line -1.
void open_line(Start& st) {
  VCB* v = vcb;
  const char* line = vmsvgvar("voice_line");
  if (line == nullptr) {
    vmsmlog("vms0023", nullptr);
    end(st);
  }
  v->voice_line = static_cast<int16_t>(std::atoi(line));
  char number[VA_NUMBERS_SIZE] = {};
  if (v->voice_line == -1) {
    std::strcpy(number, "None");
  } else {
    const char* server = vmsvgvar("voice_server");
    if (server == nullptr) {
      vmsmlog("vms0024", nullptr);
      end(st);
    }
    std::snprintf(v->voice_server, sizeof v->voice_server, "%s", server);
    int16_t rc = 0;
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
      if (attempt > 0) cs_thread_sleep(static_cast<uint32_t>(open_pause_ms()));
      int16_t l = v->voice_line;
      void* buffer = nullptr;
      rc = VAopenE(&v->tel_session, v->client, v->voice_server, &l, number,
                   static_cast<int16_t>(st.adapter), 0, static_cast<int16_t>(st.sessions), 96,
                   &buffer, 0);
      if (rc == 0) break;
      v->tel_session = 0;
    }
    if (rc != 0) {
      vmsmverr(rc, va_srverrF());
      end(st);
    }
  }
  if (number[0] != '\0') create_put_var("telephone_number", number, 4);
  create_put_var("voice_line", std::to_string(v->voice_line).c_str(), 4);
}

// Steps 13 and 14.
void open_servers(Start& st) {
  VCB* v = vcb;
  const char* state = vmsvgvar("state_server");
  if (state == nullptr) {
    vmsmlog("vms0026", nullptr);
    end(st);
  }
  if (const int16_t rc = vmsfopen(&v->state_session, state); rc != 0) {
    log_code(rc, "vms0027", state);
    end(st);
  }
  v->stat_session = 0;
  if (const char* stat = vmsvgvar("stat_server"); stat != nullptr) {
    void* reply = nullptr;
    int16_t s = 0;
    const gskit::Open o{st.adapter, stat, v->client, 0, st.sessions, kStatSessionType, 0};
    if (gskit::open(o, &reply, &s) == 0) v->stat_session = s;
  }
}

// Step 15: the host access session, 0 without comm_server or on failure.
void open_host(Start& st) {
  VCB* v = vcb;
  v->host_session = 0;
  const char* comm = vmsvgvar("comm_server");
  if (comm == nullptr) return;
  get_tams(&st.adapter, &st.sessions);
  void* buffer = nullptr;
  int16_t h = 0;
  if (ComOpen(st.adapter, comm, v->client, 0, st.sessions, kStatSessionType, &buffer, kHostBuffer,
              &h) == 0)
    v->host_session = h;
}

// Steps 8 to 17.
void prepare(Start& st) {
  if (LoadActTabs() != 0) end(st);
  if (vmsvgvlc() == nullptr) create_put_var("voice_language", "US_English", 4);
  const char* initial = vmsvgvar("initial_appl");
  if (initial == nullptr) {
    vmsmlog("vms0021", nullptr);
    end(st);
  }
  if (std::strlen(initial) > 5) {
    vmsmlog("vms0022", initial);
    end(st);
  }
  st.initial = initial;
  for (char& c : st.initial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  open_line(st);
  open_servers(st);
  open_host(st);
  if (vmsmload(st.initial.c_str()) != 0) {
    vmsmlog("vms0028", st.initial.c_str());
    end(st);
  }
  ActionDllAddress(vcb->actions, &st.fails);
  if (vcb->debug == 0 && checkdll_prod(st.fails, vcb->actions, vcb->appl->table) == 1) end(st);
}

}  // namespace

int main(int argc, char** argv) {
  Start st;
  st.program = argv[0];
  begin(st, argc, argv);
  prepare(st);
  SetTabRunning(ptmec, htmecsem);
  const bool stopped = vox_run(st.initial.c_str(), st.fails);
  if (!stopped)
    while (vcb->appl != nullptr) vmsmdelt();
  if (ProcTab(ptmec, htmecsem) == 0) SaveStep(ptmec, htmecsem);
  end(st);
}
