// The speech server's state and the steps its entries are made of. One
// server per loaded module: `init` fills the configuration, `start` maps
// the slots and starts one support process per session, `server` runs on
// the requester paths' threads, `Manage`, `InitUI` and `dump` on the node's
// main thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gsrec.h"
#include "kqslot.h"
#include "locsrv.h"
#include "pathent.h"
#include "sysk_pevent.h"
#include "sysk_proc.h"
#include "vsbase/futex.h"

namespace speechmg {

// VSKQ.CFG and the environment.
struct Config {
  std::string program = "recohost";
  std::int32_t restart_limit = 10;
  bool window = false, logvr = false, record = false, record_client = false;
  std::uint32_t floors[3] = {2000, 8000, 2500};  // start, complete, results (ms)
};

// One speech session: its slot in the mapping and what only this process
// may use of it (event handles, the process's pidfd, the path entry of
// the request in progress). `lock` orders the server's own writes of the
// slot's state fields against Manage and dump, which read them.
struct Session {
  std::int32_t index = 0;
  std::uint8_t* slot = nullptr;
  CS_PEVENT end = -1, answer = -1, request = -1;
  CS_PROCESS proc{};
  std::atomic<bool> have_proc{false};
  std::atomic<PATH_ENTRY*> path{nullptr};
  vsbase::FutexLock lock;
};

struct Server {
  std::int32_t nsessions = 0;
  std::string cfgfile = "VSKQ.CFG", msglang = "E";
  std::int32_t showprefix = 1;
  std::string name;  // server name, blanks cut
  Config cfg;
  std::string args;  // the process argument text (" N NNNN")
  void* mem = nullptr;
  std::atomic<bool> running{false};  // between start and term
  std::vector<std::unique_ptr<Session>> sessions;
  std::string summary_text;  // the resource summary's status text
  std::int32_t ui_time = 0;
  char ui_name[32] = {};
};

Server& the_server();

// ---- trace and messages (report.cpp) ---------------------------------------

// Trace lines of one routine on the path's trace file: an entry line now,
// the exit line when it goes.
class Trace {
 public:
  Trace(PATH_ENTRY* e, const std::uint8_t* flags, const char* routine);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void detail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void result(std::int32_t rc) { rc_ = rc; }

 private:
  void line(std::int32_t type, const char* fmt, va_list ap);
  FILE* file_;
  const std::uint8_t* flags_;
  std::int32_t* depth_;
  std::int32_t local_depth_ = 0;
  const char* routine_;
  std::int32_t rc_ = 0;
};

// Opens "KQINITTR.OUT" for init (create) and start (append) when tracing
// is on and the path has no trace file; closes it when it goes.
class InitTraceFile {
 public:
  InitTraceFile(PATH_ENTRY* e, const std::uint8_t* flags, bool create);
  ~InitTraceFile();
  InitTraceFile(const InitTraceFile&) = delete;
  InitTraceFile& operator=(const InitTraceFile&) = delete;

 private:
  PATH_ENTRY* entry_;
  FILE* opened_ = nullptr;
};

// A numbered operator message to the screen and the node's message log.
// Inserts are passed as the catalogue entry's types ask (pointers to
// strings or numbers).
void message(std::int32_t number, const void* insert1 = nullptr, const void* insert2 = nullptr);
void message_s(std::int32_t number, const std::string& a);
void message_i(std::int32_t number, std::int32_t a);
void message_ii(std::int32_t number, std::int32_t a, std::int32_t b);
// Message 5310 (the slot's application name, its session index).
void about_slot(const Session& s);
// A failed system call: a trace line and messages 5307, 5308, 5309.
void nt_error(Trace& t, std::int32_t pos, const char* fun, const std::string& params,
              std::int32_t err);

// ---- configuration (config.cpp) ----------------------------------------------

std::int32_t read_server_config(const std::string& file, Config& cfg, Trace& t);
std::string process_args(const std::uint8_t* flags, const Config& cfg);
std::int32_t init_server(Server& s, std::int32_t quantity, std::uint8_t* flags, const char* parm,
                         PATH_ENTRY* e);

// ---- processes (procs.cpp) -----------------------------------------------------

std::int32_t start_server(Server& s, std::uint8_t* flags, PATH_ENTRY* e);
void term_server(Server& s, std::uint8_t* flags, PATH_ENTRY* e);
bool create_process(Server& s, Session& ss);
bool process_ended(const Session& ss);
int kill_process(Server& s, Session& ss, PATH_ENTRY* e, Trace& t);
int restart_process(Server& s, Session& ss, PATH_ENTRY* e, Trace& t);
void mark_path_failed(PATH_ENTRY* e);
// The server's writes of a slot's fields, under the session's lock (Manage
// and dump read them on the node's main thread), and a copy of the slot
// but its request and response areas taken under it.
void footprint(Session& ss, std::uint32_t value);
void set_i32(Session& ss, std::uint32_t off, std::int32_t v);
void set_i16(Session& ss, std::uint32_t off, std::int16_t v);
void set_bytes(Session& ss, std::uint32_t off, const void* data, std::size_t n);
std::int32_t get_i32_locked(Session& ss, std::uint32_t off);
std::vector<std::uint8_t> snapshot(Session& ss);
// Clears what a session's user leaves in its slot: the application name,
// the three engine names and the three connection counts.
void clear_user(std::uint8_t* slot);

// ---- requests (request.cpp) ----------------------------------------------------

void serve(Server& s, GS_HDR* rec, std::int32_t index, std::uint8_t* flags, PATH_ENTRY* e);

// ---- management and dump (manage.cpp, dump.cpp) ---------------------------------

std::int32_t manage(Server& s, MANAGE_REQ* req, void* resp, std::uint8_t* flags, PATH_ENTRY* e);
// The global data and every slot (behind the plug-in's dump head).
void write_dump(Server& s, FILE* f);
const char* status_text(std::int32_t status, std::int32_t* row_code);

}  // namespace speechmg
