// The server's life: init reads the configuration and starts the service
// processes, the operator stop thread ends stopped sessions, term frees
// everything, dump lists the session table.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "chrmaps.h"
#include "hostlink_int.h"
#include "strutil.h"
#include "vsbase/path.h"
#include "vsbase/testclock.h"

namespace hostlink {
namespace {

constexpr std::size_t kParmMax = 64;

bool starts_yes(const char* v) { return v != nullptr && (v[0] == 'Y' || v[0] == 'y'); }

// COM_TRACE's first part names HOSTLINK among its ','-separated names.
bool names_server(const std::string& com_trace) {
  const std::string names = com_trace.substr(0, com_trace.find(';'));
  std::size_t at = 0;
  while (at <= names.size()) {
    std::size_t end = names.find(',', at);
    if (end == std::string::npos) end = names.size();
    if (names.compare(at, end - at, HL_SERVER_NAME) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::string part(const std::string& text, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index; ++i) {
    at = text.find(';', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return text.substr(at, text.find(';', at) - at);
}

void read_environment(Server& s) {
  const char* t = std::getenv("COM_TRACE");
  s.com_trace = t != nullptr ? t : "";
  s.old_oia = starts_yes(std::getenv("QX_OLD_OIA"));
  const char* lang = std::getenv("ZOZ_LANGUAGE");
  s.lang = lang != nullptr && *lang != '\0' ? NewLang2Old(lang) : "E";
  s.prefix = starts_yes(std::getenv("VS_MSG_PREFIX")) ? 256 : 0;
}

std::int32_t load_code_pages(Server& s, Session& ss) {
  ss.CpTable.assign(512, 0);
  int rc = QueryCPTab(static_cast<std::uint32_t>(ss.AsciiCp),
                      static_cast<std::uint32_t>(ss.EbcdicCp), ss.CpTable.data());
  if (rc == 0) return 0;
  server_trace(s, "RC=%d loading codepage translate table for: %d/%d", rc, ss.EbcdicCp, ss.AsciiCp);
  char text[64];
  std::snprintf(text, sizeof text, "EBCDIC=%d ASCII=%d RC=%d", ss.EbcdicCp, ss.AsciiCp, rc);
  issue_msg(s, 3432, text);
  ss.EbcdicCp = 285;
  ss.AsciiCp = 1252;
  rc = QueryCPTab(1252, 285, ss.CpTable.data());
  if (rc == 0) return 0;
  server_trace(s, "RC=%d loading DEFAULT codepage translate table for: %d/%d", rc, 285, 1252);
  return 1;
}

void stop_thread(Server& s) {
  if (!s.stopper.joinable()) return;
  {
    std::lock_guard<std::mutex> g(s.stopper_lock);
    s.stopping.store(true);
  }
  s.stopper_wake.notify_all();
  s.stopper.join();
}

bool not_found(CS_RC rc) { return rc == CS_RC_NO_MORE_FILES || rc == CS_RC_PATH_NOT_FOUND; }

// An interface module, from the installation directory only: 0 loaded or
// not installed (the server goes on without it), else 1.
std::int32_t load_interface(Server& s, vs::Module& m, const char* name, std::int32_t message,
                            const char* what, const char* entry, void** bound) {
  m = vs::Module((vsbase::program_dir() + "/" + name).c_str());
  if (!m) {
    issue_msg(s, message);
    if (not_found(m.rc())) {
      server_trace(s, "Warning %s not installed", what);
      return 0;
    }
    server_trace(s, "Error %d loading %s DLL", static_cast<int>(m.rc()), what);
    return 1;
  }
  if (entry == nullptr) return 0;
  CS_RC rc = CS_RC_OK;
  *bound = m.entry(entry, &rc);
  if (*bound != nullptr) return 0;
  issue_msg(s, message);
  server_trace(s, "Error %d finding proc address for %s", static_cast<int>(rc), entry);
  return 1;
}

// Ends the sessions an operator asked to stop: woken when one is asked
// (menu_stop) and at term; while the session table cannot be locked, tries
// again each second.
void operator_stop_thread(Server* sp) {
  Server& s = *sp;
  std::unique_lock<std::mutex> wait(s.stopper_lock);
  bool pending = false;  // a stop asked and not yet served
  while (!s.stopping.load()) {
    if (pending)
      s.stopper_wake.wait_for(wait, std::chrono::milliseconds(1000));
    else
      s.stopper_wake.wait(wait, [&] { return s.stopping.load() || s.stops_asked; });
    if (s.stopping.load()) break;
    s.stops_asked = false;
    pending = true;
    TableLock lock(s);
    if (!lock.ok()) continue;
    pending = false;
    for (auto& ss : s.sessions) {
      if (ss->Status.load() != kStopAsked) continue;
      session_trace(*ss, "Terminating session at operator request");
      end_session(s, *ss);
      ss->Status.store(kStopped);
      ss->LastChange = std::time(nullptr);
      ss->ChangeReason = kOperator;
      report_status_change(s, *ss);
    }
  }
}

const char* type_line(std::int32_t type) {
  switch (type) {
    case kEhl3270:
      return "EHLLAPI 3270 Session<%s> Grp<%s>";
    case kEhl5250:
      return "EHLLAPI 5250 Session<%s> Grp<%s>";
    case kAscii:
      return "EHLLAPI ASCII Session<%s> Grp<%s>";
    default:
      return nullptr;
  }
}

void trace_sessions(Server& s) {
  for (auto& ss : s.sessions) {
    if (ss->eType == kLua)
      server_trace(s, "LUA Session<%s> Grp<%s> EBCDIC_CP=%d ASCII_CP=%d", ss->Name, ss->Group,
                   ss->EbcdicCp, ss->AsciiCp);
    else if (const char* f = type_line(ss->eType))
      server_trace(s, f, ss->Name, ss->Group);
  }
}

// Steps 5 to 10 of init: the table, the logs and code pages, the stop
// thread, the interface modules and the service processes.
std::int32_t build(Server& s, const std::string& file) {
  std::int32_t rc = process_config_file(s, file);
  if (rc == 0) {
    setup_trace_from_env(s);
    const CS_RC lrc = cs_mutexsem_create(&s.table, "VS_COMMS_ECB_SEM", 0, CS_MUTEX_FREE);
    if (lrc != CS_RC_OK) rc = 1;
  }
  bool lua = false, ehl = false;
  for (auto& ss : s.sessions) {
    if (rc != 0) break;
    load_session_log(s, *ss);
    if (ss->eType == kLua) {
      lua = true;
      rc = load_code_pages(s, *ss);
    } else {
      ehl = true;
    }
  }
  if (rc != 0) return rc;
  try {
    s.stopping.store(false);
    s.stopper = std::thread(operator_stop_thread, &s);
  } catch (...) {
    return 1;
  }
  if (lua) rc = load_interface(s, s.rui_module, "WINRUI32", 3427, "LUA", "RUI", &s.rui);
  void* unused = nullptr;
  if (rc == 0 && ehl)
    rc = load_interface(s, s.ehl_module, "EMUHLL32", 3431, "EHLLAPI", nullptr, &unused);
  for (auto& ss : s.sessions) {
    if (rc != 0 || !s.ehl_module) break;
    if (ss->eType != kLua) rc = start_service_process(s, *ss);
  }
  return rc;
}

}  // namespace

// Destroyed when the plug-in is unloaded, so nothing it holds outlives it.
Server& the_server() {
  static Server s;
  return s;
}

Server::~Server() { stop_thread(*this); }

TableLock::TableLock(Server& s, std::int32_t limit)
    : h_(s.table), ok_(h_ != 0 && cs_mutexsem_request(h_, limit) == CS_RC_OK) {}
TableLock::~TableLock() {
  if (ok_) cs_mutexsem_release(h_);
}

std::int32_t start_service_process(Server& s, Session& ss) {
  if (ss.HaveProc) {
    cs_process_close(ss.Proc);
    ss.HaveProc = false;
  }
  const std::string program = vsbase::program_dir() + "/emuhooks";
  char args[32];
  const int n = std::snprintf(args, sizeof args, "emuhooks%c%d", '\0', ss.ID);
  args[n + 1] = '\0';
  ss.EhlBlock->proc_status = 0;
  const CS_RC rc =
      cs_process_create(program.c_str(), args, CS_PROCESS_ASYNC | CS_PROCESS_NO_INHERIT, &ss.Proc);
  if (rc != CS_RC_OK) {
    server_trace(s, "Error %d starting EHLLAPI service process", static_cast<int>(rc));
    return 1;
  }
  ss.HaveProc = true;
  EHL_BLOCK* b = ss.EhlBlock;
  std::memcpy(b->proc_tag, ss.Proc.tag, 4);
  b->proc_pid = ss.Proc.pid;
  b->proc_handle = 0;
  b->proc_exit = ss.Proc.exitcode;
  return 0;
}

std::int32_t init_server(Server& s, const char* parm, PATH_ENTRY* e) {
  char name[16] = {};
  if (e != nullptr) getsrnGS(e, name);
  s.name = std::string(name).substr(0, std::string(name).find(' ')).substr(0, 16);
  read_environment(s);
  s.alerts = std::make_unique<Alerts>();
  s.low_disk_told = false;
  issue_msg(s, 2161, s.name.c_str());
  if (names_server(s.com_trace)) {
    std::lock_guard<std::mutex> g(s.trace_lock);
    trace_block_init((s.name + ".OUT").c_str(), part(s.com_trace, 1).c_str(), &s.trace);
  }
  server_trace(s, "Initialisation starting");
  std::int32_t rc = 0;
  const std::string file = parm != nullptr && *parm != '\0' ? parm : s.name + ".cfg";
  if (file.size() > kParmMax) {
    issue_msg(s, 2176, s.name.c_str());
    server_trace(s, "Bad config file name");
    rc = 4;
  } else {
    rc = build(s, vsbase::existing_path(vsbase::native_path(file)));
  }
  trace_sessions(s);
  if (rc != 0) {
    issue_msg(s, 2172, s.name.c_str());
    issue_alert_msg(s, " ", -20480, -32768, 0x3100, 2172, s.name.c_str());
  }
  return rc;
}

void term_server(Server& s, const Drain& drain) {
  stop_thread(s);
  // The node calls term while requests may still be inside the server (a
  // session's start, say): they end before the sessions they use are
  // freed, at most as long as a service process may take to answer.
  if (drain && !drain(std::chrono::milliseconds(vsbase::scaled_ms(kFinishLimitMs)))) {
    server_trace(s, "Requests still in the server: its sessions stay as they are");
    return;
  }
  for (auto& ss : s.sessions) {
    // Active RUI sessions end and their readers are joined first.
    if (ss->eType == kLua && ss->RuiActive == 1) rui_term(s, *ss);
    if (ss->eType == kLua) join_reader(*ss);
    if (ss->eType == kLua)
      free_lua(*ss);
    else
      free_ehl(*ss);
    std::lock_guard<std::mutex> g(ss->io);
    if (ss->trace.file != nullptr && ss->trace.file != TRACE_STDOUT) std::fclose(ss->trace.file);
    ss->trace = TRACE_BLOCK{};
  }
  s.sessions.clear();
  if (s.table != 0) cs_mutexsem_destroy(s.table);
  s.table = 0;
  s.rui = nullptr;
  s.rui_module.reset();
  s.ehl_module.reset();
  issue_msg(s, 2163, s.name.c_str());
  server_trace(s, "Server terminating");
  s.alerts.reset();
  std::lock_guard<std::mutex> g(s.trace_lock);
  if (s.trace.file != nullptr && s.trace.file != TRACE_STDOUT) std::fclose(s.trace.file);
  s.trace = TRACE_BLOCK{};
  // Later calls (a cancel notice) find no session.
}

void write_dump(Server& s, FILE* f, std::int32_t reason) {
  // A dump of a stuck server still lists what it can.
  TableLock lock(s, 2000);
  for (auto& p : s.sessions) {
    Session& ss = *p;
    std::fprintf(f, "  ID=%d Name=%s Group=%s Type=%d Status=%d\n", ss.ID, ss.Name, ss.Group,
                 ss.eType, ss.Status.load());
    if (ss.eType == kLua) {
      // The reader changes the SNA state under the session's mutex.
      const bool held = ss.SnaMutex != 0 && cs_mutexsem_request(ss.SnaMutex, 2000) == CS_RC_OK;
      std::fprintf(f,
                   "    Session Status: Mode-SSCP=%d Mode-LU=%d Bind=%d Ownership=%d EBCDIC_CP=%d "
                   "ASCII_CP=%d\n",
                   ss.eModeSS, ss.eModeLU, ss.Bind, ss.SessionOwner, ss.EbcdicCp, ss.AsciiCp);
      std::fprintf(f,
                   "                    BracketUse=%d BracketState=%d ResetState=%d ScreenMode=%d "
                   "ResponseMode=%d DataTraffic=%d\n",
                   ss.BrkUse, ss.BrkState, ss.BrkResetState, ss.AltSize, ss.Response,
                   ss.DataTraffic);
      std::fprintf(f, "    Screen Status: cba=%d/%d Keyboardlock=%d Size=%dx%d Cursor=%d,%d\n",
                   ss.CBA, ss.StartAddress, ss.KeyboardLock, ss.Rows, ss.Columns, ss.CursorRow,
                   ss.CursorCol);
      if (held) cs_mutexsem_release(ss.SnaMutex);
    } else if (ss.eType <= kAscii && ss.EhlBlock != nullptr) {
      const EHL_BLOCK* b = ss.EhlBlock;
      std::fprintf(f, "    Session=%c RC=%d Func=%d Len=%d Data=%.8s ProcStatus=%d csRc=%d\n",
                   b->short_name, b->rc, b->func, b->len, b->data, b->proc_status, b->cs_rc);
      if ((reason == 1 || reason == 2) && ss.HaveProc) cs_process_kill(ss.Proc);
    } else {
      std::fprintf(f, "  ???? Unknown emulation type: %d\n", ss.eType);
    }
  }
}

}  // namespace hostlink
