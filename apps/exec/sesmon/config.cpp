// init: the monitor's settings, "SESMON.CFG" with its session blocks and
// preload entries, the log rings; term and dump.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apm.h"
#include "gparm.h"
#include "msgcat.h"
#include "nmlog.h"
#include "sesmon.h"
#include "strutil.h"
#include "sysk_sem.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace sesmon {
namespace {

constexpr const char* kConfigFile = "SESMON.CFG";
constexpr const char* kAppMgrFile = "vsamlist.cfg";
constexpr long kReloadTail = 8192;

bool yes(const char* v) { return v != nullptr && (v[0] == 'Y' || v[0] == 'y'); }

// What reading the file carries from statement to statement.
struct Reading {
  std::int32_t rc = 0;
  std::int32_t number = 0;
  std::int32_t log_max = kLogMaxDefault;
  std::vector<std::string> names;
};

void error(Monitor& m, Reading& r, std::int32_t msg) {
  message_si(msg, m.server, r.number);
  r.rc = 4;
}

void read_log_size(const std::string& stmt, Reading& r) {
  const std::string v = keyword(stmt, "MAXSIZE=");
  if (v.empty()) return;
  const char* p = v.c_str() + (v[0] == '-' ? 1 : 0);
  if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p) || std::strlen(p) > 9) return;
  const long n = std::strtol(v.c_str(), nullptr, 10);
  if (n == -1 || n >= 1000) r.log_max = static_cast<std::int32_t>(n);
}

// false: an unknown program type, which ends the reading.
bool read_preload(Monitor& m, const std::string& stmt, Reading& r) {
  const std::string type = keyword(stmt, "PROGRAM_TYPE=");
  Preload p;
  if (type.empty() || strcasecmp(type.c_str(), "VOICE_PROGRAM") == 0) {
    p.type = 0;
  } else if (strcasecmp(type.c_str(), "RX-RUN_PROGRAM") == 0) {
    p.type = 1;
  } else {
    error(m, r, kMsgBadProgramType);
    return false;
  }
  const std::string appl = keyword(stmt, "APPL=");
  if (appl.empty() || appl.size() > 5) error(m, r, kMsgBadAppl);
  for (const Preload& q : m.preloads)
    if (q.type == p.type && q.appl == appl) error(m, r, kMsgDupAppl);
  p.server = keyword(stmt, "SERVER=");
  if (p.server.size() > 16) error(m, r, kMsgBadServer);
  if (p.server.empty()) p.server = m.node;
  for (char c : appl) p.appl += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (r.rc == 0) m.preloads.push_back(p);
  return true;
}

// The program type name of a session's program (its full path looked up
// in the application manager list).
std::string program_type(const Monitor& m, const std::string& program) {
  if (m.appmgrs.empty()) return "Voice Program";
  auto find = [&](const std::string& p) -> const AppMgr* {
    const std::string full = full_path(p, m.inst_dir);
    for (const AppMgr& a : m.appmgrs)
      if (!full.empty() && strcasecmp(a.path.c_str(), full.c_str()) == 0) return &a;
    return nullptr;
  };
  const AppMgr* a = program.empty() ? nullptr : find(program);
  if (a == nullptr) a = find(m.default_program);
  return a != nullptr ? a->name : std::string();
}

void copy_field(char* to, std::size_t size, const std::string& s) {
  std::memset(to, 0, size);
  std::memcpy(to, s.c_str(), std::min(s.size(), size - 1));
}

bool build_block(Monitor& m, const std::string& name, const std::string& startup,
                 const std::string& program, std::int16_t restarts, bool trace,
                 std::int32_t log_max) {
  auto s = std::make_unique<Session>();
  char block_name[SESSBLK_BLOCK_NAME_LEN] = {};
  const std::string type = program_type(m, program);
  if (apm_block_create(&s->b, block_name) != CS_RC_OK) return false;
  SESSBLK* b = s->b;
  int adapter = 255, lan = 3;
  get_tams(&adapter, &lan);
  sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STOPPED);
  sessblk_put32(b, SESSBLK_CHANGED, wall_now());
  sessblk_put16(b, SESSBLK_END_REASON, 1);
  copy_field(b->session_name, sizeof b->session_name, name);
  copy_field(b->startup_file, sizeof b->startup_file, startup);
  copy_field(b->program_type, sizeof b->program_type, type);
  copy_field(b->program, sizeof b->program, program);
  b->language = m.lang_letter;
  sessblk_put16(b, SESSBLK_RESTARTS, restarts);
  sessblk_put16(b, SESSBLK_LAN_ADAPTER, static_cast<std::int16_t>(adapter));
  sessblk_put16(b, SESSBLK_LAN_SESSIONS, static_cast<std::int16_t>(lan));
  sessblk_post16(b, SESSBLK_TRACE, trace ? 1 : 0);
  sessblk_put32(b, SESSBLK_LOG_MAX, log_max);
  m.sessions.push_back(std::move(s));
  return true;
}

void read_session(Monitor& m, const std::string& stmt, Reading& r) {
  ++m.nstarts;
  const std::string name = keyword(stmt, "NAME=");
  if (name.empty() || name.size() > 8) error(m, r, kMsgBadName);
  for (const std::string& n : r.names)
    if (n == name) error(m, r, kMsgDuplicate);
  r.names.push_back(name);
  const std::string startup = keyword(stmt, "STARTUP_FILE=");
  if (startup.size() > kProgramMax) error(m, r, kMsgBadStartup);
  std::int16_t restarts = 0;
  const std::string rs = keyword(stmt, "RESTARTS=");
  if (!rs.empty()) {
    const long n = std::strtol(rs.c_str(), nullptr, 10);
    restarts = n < 0 || n > 999 ? 0 : static_cast<std::int16_t>(n);
  }
  const bool trace = yes(keyword(stmt, "TRACE=").c_str());
  const std::string program = keyword(stmt, "PROGRAM=");
  if (program.size() > kProgramMax) {
    error(m, r, kMsgBadProgram);
    return;
  }
  if (r.rc == 0 && !build_block(m, name, startup, program, restarts, trace, r.log_max))
    error(m, r, kMsgNoObjects);
}

// false: stop reading.
bool read_one(Monitor& m, const std::string& stmt, Reading& r) {
  const std::string type = keyword(stmt, "TYPE=");
  if (strcasecmp(type.c_str(), "EXECUTOR_PROGRAM") == 0) {
    const std::string path = keyword(stmt, "PATH=");
    if (path.empty() || path.size() > kProgramMax)
      error(m, r, kMsgBadProgram);
    else
      m.default_program = path;
  } else if (strcasecmp(type.c_str(), "LOG_FILE_SIZE") == 0) {
    read_log_size(stmt, r);
  } else if (strcasecmp(type.c_str(), "PRELOAD") == 0) {
    return read_preload(m, stmt, r);
  } else if (strcasecmp(type.c_str(), "EXECUTOR_START") == 0) {
    read_session(m, stmt, r);
  } else {
    error(m, r, kMsgBadType);
  }
  return true;
}

std::int32_t read_config(Monitor& m, const char* parm) {
  Reading r;
  const std::string file = parm != nullptr && parm[0] != '\0' ? parm : kConfigFile;
  if (file.size() > kProgramMax) {
    message_s(kMsgLongFileName, m.server);
    return 4;
  }
  FILE* f = vsbase::open_stream(vsbase::existing_path(vsbase::native_path(file)).c_str(), "r");
  if (f == nullptr) {
    error(m, r, kMsgNoFile);
    return r.rc;
  }
  std::string stmt;
  bool too_long = false;
  while (read_statement(f, stmt, &too_long)) {
    ++r.number;
    if (!read_one(m, stmt, r)) break;
  }
  std::fclose(f);
  if (m.default_program.empty()) {
    r.number = 0;
    error(m, r, kMsgBadProgram);
  }
  return r.rc;
}

void read_settings(Monitor& m, PATH_ENTRY* e) {
  char name[16] = {};
  if (e != nullptr) getsrnGS(e, name);
  m.server = name;
  std::memset(name, 0, sizeof name);
  if (e != nullptr) getndnGS(e, name);
  m.node = name;
  char lang[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, static_cast<int>(sizeof lang) - 1);
  m.lang_letter = std::strlen(lang) == 1 ? lang[0] : 'e';
  m.lang =
      std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(m.lang_letter))));
  m.prefix = yes(dll_getenv("VS_MSG_PREFIX"));
  char when[MSG_FORMATTED_MAX + 64] = {};
  const std::int32_t now = wall_now();
  std::memcpy(when, &now, sizeof now);
  if (rur_com_msg(0, kMsgStart, MSG_GIVEN_TIME, when, nullptr, nullptr, m.lang.c_str()) > 0)
    rur_msg_file(when, static_cast<std::int32_t>(std::strlen(when)));
  // The whole directory: cut at 48 characters, a longer one named other
  // programs than the list's, so every session's type came out wrong.
  char dir[1024] = {};
  getgparm(GPARM_GLOBAL_FILE, "inst_dir", dir, sizeof dir);
  m.inst_dir = dir;
}

bool create_objects(Monitor& m) {
  if (cs_mutexsem_create(&m.mutex, SESSBLK_MUTEX, 0, CS_MUTEX_FREE) != CS_RC_OK) {
    m.mutex = nullptr;
    return false;
  }
  if (cs_eventsem_create(&m.event, "SMONTHRD.SEM", 0, CS_EVENT_RESET) != CS_RC_OK) {
    m.event = nullptr;
    return false;
  }
  return true;
}

// Gives back the memory of each container.
template <typename... T>
void give_back(T&... held) {
  (T().swap(held), ...);
}

// Gives back what a run allocated: the monitor is never destroyed, and the
// node may unload the module after a term or a failed init. What still
// runs keeps its records.
void give_back_run(Monitor& m) {
  give_back(m.ui.texts, m.ui.summary);
  give_back(m.default_program, m.preloads, m.node, m.server, m.inst_dir, m.appmgrs);
  if (m.sessions.empty()) give_back(m.sessions);
  if (m.java_children.empty()) give_back(m.java_children);
}

std::int32_t start_run(Monitor& m, const char* parm, PATH_ENTRY* e) {
  m.default_program.clear();
  m.sessions.clear();
  m.preloads.clear();
  m.nstarts = 0;
  m.hold = true;
  m.running = false;
  m.terminating = false;
  m.terminated = false;
  read_settings(m, e);
  if (java_wanted()) {
    m.java = is_qxbe_set_to_run() == 1;
    if (m.java && start_java_host(m) != 1) return 5;
  }
  m.appmgrs = read_appmgrs(kAppMgrFile, m.inst_dir);
  std::int32_t rc = read_config(m, parm);
  if (rc == 0 && !create_objects(m)) {
    message(kMsgNoObjects);
    rc = 4;
  }
  if (rc != 0) {
    message_s(kMsgConfigFailed, m.server);
    config_alert();
    return 4;
  }
  for (auto& s : m.sessions) reload_ring(s->b);
  m.start_delay = start_delay(m.nstarts);
  if (!start_thread(m)) {
    message(kMsgNoThread);
    return 4;
  }
  return 0;
}

}  // namespace

std::int32_t init_monitor(Monitor& m, const char* parm, PATH_ENTRY* e) {
  const std::int32_t rc = start_run(m, parm, e);
  if (rc != 0) {
    // The sessions' blocks stay; no executor runs.
    m.sessions.clear();
    give_back_run(m);
  }
  return rc;
}

void reload_ring(SESSBLK* b) {
  const std::string file = vsbase::existing_path(std::string(b->session_name) + SESSBLK_LOG_SUFFIX);
  FILE* f = vsbase::open_stream(file.c_str(), "r");
  if (f == nullptr) return;
  bool partial = false;
  if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > kReloadTail) {
    std::fseek(f, -kReloadTail, SEEK_END);
    partial = true;
  } else {
    std::rewind(f);
  }
  char line[1025];
  bool line_start = true;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const bool whole = std::strchr(line, '\n') != nullptr;
    if (line_start && !partial) apm_ring_store(b, line);
    if (whole) partial = false;
    line_start = whole;
  }
  std::fclose(f);
}

void term_monitor(Monitor& m) {
  table_lock(m);
  for (auto& s : m.sessions) sessblk_put16(s->b, SESSBLK_RESTARTS, 0);
  table_unlock(m);
  stop_all(m);
  m.terminating = true;
  if (m.event != nullptr) cs_eventsem_post(m.event);
  cs_thread_sleep(1);
  free_texts(m);
  while (m.running) nap(3000);
  if (m.event != nullptr) cs_eventsem_close(m.event);
  m.event = nullptr;
  m.preloads.clear();
  table_lock(m);
  std::erase_if(m.sessions, [](const std::unique_ptr<Session>& s) {
    if (sessblk_poll16(s->b, SESSBLK_STATUS) != SESSBLK_STOPPED) return false;
    cs_shmem_destroy(s->b);
    return true;
  });
  table_unlock(m);
  if (m.mutex != nullptr) cs_mutexsem_close(m.mutex);
  m.mutex = nullptr;
  reap_java(m, true);
  give_back_run(m);
  m.terminated = true;
}

void dump_monitor(Monitor& m, std::int32_t kind) {
  if (kind != LS_DUMP_EXCEPTION && kind != LS_DUMP_BREAK) return;
  if (m.java) {
    term_java_apps(m);
    stop_java_host(m);
  }
  if (m.terminated) return;
  // The lock only when it comes soon: a dump may follow a fault of its holder.
  const CS_RC rc = m.mutex != nullptr ? cs_mutexsem_request(m.mutex, 1000) : CS_RC_TIMEOUT;
  const bool locked = rc == CS_RC_OK || rc == CS_RC_OWNER_DIED;
  for (auto& s : m.sessions)
    if (sessblk_get32(s->b, SESSBLK_PID) != 0) cs_process_kill(s->proc);
  if (locked) table_unlock(m);
}

}  // namespace sesmon
