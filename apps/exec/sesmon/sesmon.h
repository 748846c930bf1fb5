// SESMON, the session monitor: the node plug-in that keeps one executor
// process running per configured session. Its state and the steps its
// entries are made of. One monitor per loaded module: `init`, `start`,
// `term`, `dump`, `InitUI` and `Manage` run on the node's threads beside
// the monitor thread; every block change goes through the table lock
// ("QX_TMEC.SEM").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "locsrv.h"
#include "pathent.h"
#include "sessblk.h"
#include "sysk.h"
#include "sysk_proc.h"

namespace sesmon {

constexpr std::size_t kValueSize = 256;     // values of the keyword reader
constexpr std::size_t kStatementMax = 800;  // collected characters of a statement
constexpr std::size_t kProgramMax = 64;
constexpr std::int32_t kLogMaxDefault = 100000;
constexpr std::int32_t kMaxAppMgrs = 98;
constexpr std::int32_t kTurnMs = 5000;   // StopExec's and StopAll's turns, the hold
constexpr std::int32_t kPassMs = 20000;  // the monitor thread's passes
constexpr std::int32_t kRunawayMs = 60000;
constexpr std::uint32_t kThreadStack = 1u << 20;  // SYSK's least stack

// Message numbers; those the catalogue keeps for other meanings are moved.
enum Msg : std::int32_t {
  kMsgStart = 2037,
  kMsgNoFile = 2169,
  kMsgBadType = 2170,
  kMsgBadProgram = 2171,
  kMsgConfigFailed = 2172,
  kMsgNoThread = 2173,
  kMsgBadName = 2174,
  kMsgDuplicate = 2175,
  kMsgLongFileName = 2176,
  kMsgBadStartup = 2177,
  kMsgStopped = 2179,
  kMsgEnded = 2184,
  kMsgStartFailed = 2185,
  kMsgLongStatement = 2210,
  kMsgEndedAlert = 2226,
  kMsgBadAppl = 2294,
  kMsgDupAppl = 2295,
  kMsgBadServer = 2296,
  kMsgPreloadFailed = 2297,
  kMsgPreloaded = 2298,
  kMsgQuiesced = 2312,
  kMsgNoObjects = 2333,
  kMsgExecStarted = 2334,
  kMsgExecFailed = 2335,
  kMsgWaiting = 2336,
  kMsgExecEnded = 2337,
  kMsgNoMemory = 2338,
  kMsgBadProgramType = 2418,
  kMsgNoRexx = 2420,
  kMsgDelay = 2421,
  kMsgDelaySet = 2422,
  kMsgJavaHost = 2423,
  kMsgJavaHostFailed = 2424,
  kMsgJavaApps = 2425,
  kMsgJavaAppsStarted = 2426,
  kMsgJavaAppsFailed = 2427,
  kMsgJavaStop = 2428,
  kMsgJavaStopped = 2429,
  kMsgJavaStopFailed = 2430,
  kMsgLogTitle = 2457,
};

// The monitor's own record of a session: its block and the executor's
// process handle (a pidfd, valid while the block's pid is not 0).
struct Session {
  SESSBLK* b = nullptr;
  CS_PROCESS proc{};
  std::atomic<std::int64_t> stop_ms{0};  // the stop request on the scaled clock
};

struct Preload {
  std::string appl;
  std::int16_t type = 0;  // 0 state table, 1 REXX program
  std::string server;
  std::vector<void*> blocks;  // a state table's shared blocks while preloaded
};

struct AppMgr {
  std::string name, path;
};

// A child of the Java host control: its id and pidfd.
struct JavaChild {
  pid_t pid = 0;
  int fd = -1;
};

// The operator interface: its texts and the descriptors InitUI returns.
// Only init, InitUI, Manage and term use it: the frame runs them one at a
// time.
struct Ui {
  bool loaded = false;
  std::vector<std::pair<std::int32_t, std::string>> texts;
  std::int32_t time = 0;
  std::string summary;  // the resource summary's text, read after Manage
  // The caller's trace flags and control block while Manage runs.
  const std::uint8_t* flags = nullptr;
  PATH_ENTRY* entry = nullptr;
  LS_UI_COLUMN menu[9]{};
  LS_UI_MENU columns[11]{};
};

struct Monitor {
  std::string default_program;
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<Preload> preloads;
  std::int16_t nstarts = 0;
  std::string node, server;
  char lang_letter = 'e';  // the block's language letter
  std::string lang = "E";  // the catalogue's
  bool prefix = false;
  std::int32_t start_delay = 0;
  bool java = false;
  std::atomic<bool> hold{false}, running{false}, terminating{false}, terminated{false};
  std::string inst_dir;
  std::vector<AppMgr> appmgrs;
  CS_HANDLE mutex = nullptr, event = nullptr, javactl = nullptr;
  std::vector<JavaChild> java_children;
  Ui ui;
};

Monitor& the_monitor();

// ---- time (clock.cpp): the one scaled time source ---------------------------
std::int64_t now_ms();  // monotonic ms, sped up by the test time scale
void nap(std::int32_t ms);
// Naps up to ms, ending early once done() holds (looked at every 10 ms of
// real time): whether it does.
bool nap_until(std::int32_t ms, const std::function<bool()>& done);
std::int32_t scaled(std::int32_t ms);
std::int32_t wall_now();  // time() as the block keeps it

// ---- messages (report.cpp) -------------------------------------------------------
// A trace event through the caller's control block when its flags are on.
void srv_event(const std::uint8_t* flags, PATH_ENTRY* entry, const char* text, std::int32_t value);
void message(std::int32_t number, const void* i1 = nullptr, const void* i2 = nullptr);
void message_si(std::int32_t number, const std::string& s, std::int32_t i);
void message_s(std::int32_t number, const std::string& s);
void message_i(std::int32_t number, std::int32_t i);
std::string text_of(std::int32_t number, const void* i1 = nullptr, const void* i2 = nullptr);
void do_alert(const std::string& resource, std::uint16_t cls, std::uint16_t kind,
              std::uint16_t code, std::int32_t msg, const std::string& insert);
void config_alert();

// ---- configuration (config.cpp, reader.cpp) ------------------------------------------
// The statement reader: the next statement of `f` into `out`; false at the
// end of the file or after a statement of more than 800 characters
// (`*too_long` set, message 2210).
bool read_statement(FILE* f, std::string& out, bool* too_long);
// The keyword reader: the value of `key` in `stmt`, cut to size - 1.
std::string keyword(const std::string& stmt, const char* key, std::size_t size = kValueSize);
// The full path of a configured program, as the executors are started.
std::string full_path(const std::string& program, const std::string& inst_dir);
std::vector<AppMgr> read_appmgrs(const char* file, const std::string& inst_dir);
std::int32_t init_monitor(Monitor& m, const char* parm, PATH_ENTRY* e);
void reload_ring(SESSBLK* b);
void term_monitor(Monitor& m);
void dump_monitor(Monitor& m, std::int32_t kind);

// ---- executors (control.cpp, thread.cpp) -----------------------------------------------
void table_lock(Monitor& m);
void table_unlock(Monitor& m);
bool stopped(const SESSBLK* b);
bool stopping(const SESSBLK* b);  // stopping or stopped
bool starting(const SESSBLK* b);
void start_exec(Monitor& m, Session& s, bool locked, bool keep, bool sync);
void stop_exec(Monitor& m, Session& s, bool locked, bool wait);
void start_all(Monitor& m);
void stop_all(Monitor& m);
void proc_running(Monitor& m, Session& s);
void proc_runaway(Monitor& m, Session& s);
void proc_stopped(Monitor& m, Session& s);
void log_stop(Monitor& m, Session& s, const std::string& application);
std::int32_t sync_mode_status(Monitor& m);
void clear_sync(Monitor& m);
std::int32_t start_delay(std::int32_t nstarts);
bool start_thread(Monitor& m);

// ---- operator interface (manage.cpp) --------------------------------------------------------
std::int32_t init_ui(Monitor& m, const char* language, const char** title,
                     const LS_UI_COLUMN** menu, const LS_UI_MENU** columns);
std::int32_t manage(Monitor& m, MANAGE_REQ* req, void* resp, std::uint8_t* flags, PATH_ENTRY* e);
void free_texts(Monitor& m);

// ---- Java application host (java.cpp) ----------------------------------------------------------
bool java_wanted();
std::int32_t is_qxbe_set_to_run();
std::int32_t start_java_host(Monitor& m);
std::int32_t stop_java_host(Monitor& m);
std::int32_t start_java_apps(Monitor& m);
std::int32_t stop_java_apps(Monitor& m);
std::int32_t term_java_apps(Monitor& m);
// Reaps the scripts started without waiting that have ended; `final`
// also closes the lock.
void reap_java(Monitor& m, bool final);

}  // namespace sesmon
