// The session monitor configuration SESMON.CFG and the application
// manager list vsamlist.cfg.
#include <cstring>
#include <string>

#include "instlib.h"

using namespace installr;

namespace {

constexpr const char* kSesmonFile = "SESMON.CFG";
constexpr const char* kAppmgrFile = "vsamlist.cfg";

// The file name and extension of a path.
std::string base_name(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

int32_t appmgr_index_of(const SETUP_STATUS* s, const std::string& program) {
  for (const APPMGR_ENTRY* e = s->appmgr_list; e != nullptr; e = e->next)
    if (same_ci(e->program, program)) return e->index;
  return -1;
}

// A failure while reading: level 2, the parser's code.
int32_t sesmon_failed(SETUP_STATUS* s, uint16_t rc, const char* text) {
  trace_fail(text);
  return fail(s, rc, INST_LEVEL_ERROR, kSesmonFile);
}

// An optional keyword: 0 with `present`, or the parser's code.
uint16_t optional_value(Stmts& st, const char* keyword, std::string* out, bool* present) {
  const uint16_t rc = st.value(st.text(), keyword, out);
  *present = rc == 0;
  return rc == CFG_RC_NO_KEYWORD ? 0 : rc;
}

int32_t read_exec_program(SETUP_STATUS* s, Stmts& st) {
  std::string v;
  bool present = false;
  if (uint16_t rc = optional_value(st, "PATH=", &v, &present))
    return sesmon_failed(s, rc, "Error getting exec program in SESMON.CFG");
  if (!present) return INST_OK;
  if (int32_t rc = check_plain(s, {base_name(v).c_str()}, kSesmonFile)) return rc;
  keep_field(s, s->exec_program, base_name(v).c_str(), kSesmonFile, "PATH=");
  const int32_t index = appmgr_index_of(s, s->exec_program);
  if (index >= 0)
    s->exec_appmgr_index = index;
  else
    s->sessmon_changed = 1;
  return INST_OK;
}

int32_t read_log_size(SETUP_STATUS* s, Stmts& st) {
  std::string v;
  bool present = false;
  if (uint16_t rc = optional_value(st, "MAXSIZE=", &v, &present))
    return sesmon_failed(s, rc, "Error getting log size in SESMON.CFG");
  if (!present) return INST_OK;
  if (uint16_t rc = st.number(v.c_str(), &s->exec_log_size))
    return sesmon_failed(s, rc, "Invalid number in log size SESMON.CFG");
  return INST_OK;
}

// An optional number keyword into `out`.
int32_t optional_count(SETUP_STATUS* s, Stmts& st, const char* keyword, int32_t* out,
                       const char* get_text, const char* number_text) {
  std::string v;
  bool present = false;
  if (uint16_t rc = optional_value(st, keyword, &v, &present))
    return sesmon_failed(s, rc, get_text);
  if (present)
    if (uint16_t rc = st.number(v.c_str(), out)) return sesmon_failed(s, rc, number_text);
  return INST_OK;
}

int32_t read_session(SETUP_STATUS* s, Stmts& st) {
  EXEC_ENTRY e{};
  e.restarts = 0;
  e.lan_sessions = 2;
  e.appmgr_index = s->exec_appmgr_index;
  std::string program, name, startup;
  bool present = false;
  if (uint16_t rc = optional_value(st, "PROGRAM=", &program, &present))
    return sesmon_failed(s, rc, "Error parsing string in SESMON.CFG");
  int32_t rc =
      optional_count(s, st, "RESTARTS=", &e.restarts, "Error getting restarts in SESMON.CFG",
                     "Invalid number in restarts in SESMON.CFG");
  if (rc == 0)
    rc = optional_count(s, st, "TR_SESSIONS=", &e.lan_sessions,
                        "Error getting tr_sessions in SESMON.CFG",
                        "Invalid number in tr_sessions in SESMON.CFG");
  if (rc != 0) return rc;
  e.lan_sessions = e.lan_sessions < 2 ? 2 : e.lan_sessions > 6 ? 6 : e.lan_sessions;
  if (uint16_t r = st.value(st.text(), "NAME=", &name))
    return sesmon_failed(s, r, "Error getting sess name in SESMON.CFG");
  if (uint16_t r = st.value(st.text(), "STARTUP_FILE=", &startup))
    return sesmon_failed(s, r, "Error getting ctl file in SESMON.CFG");
  keep_field(s, e.program, base_name(program).c_str(), kSesmonFile, "PROGRAM=");
  keep_field(s, e.name, name.c_str(), kSesmonFile, "NAME=");
  keep_field(s, e.startup_file, base_name(startup).c_str(), kSesmonFile, "STARTUP_FILE=");
  if (e.program[0] != '\0') {
    const int32_t index = appmgr_index_of(s, e.program);
    if (index >= 0) e.appmgr_index = index;
  }
  return store_run_appl(s, &s->exec_list, e.program, e.name, e.startup_file, e.restarts,
                        e.lan_sessions, e.appmgr_index);
}

int32_t read_preload(SETUP_STATUS* s, Stmts& st) {
  std::string server, type, appl;
  bool present = false;
  if (uint16_t rc = optional_value(st, "SERVER=", &server, &present))
    return sesmon_failed(s, rc, "Error getting preload server in SESMON.CFG");
  if (uint16_t rc = optional_value(st, "PROGRAM_TYPE=", &type, &present))
    return sesmon_failed(s, rc, "Error getting preload type in SESMON.CFG");
  if (uint16_t rc = st.value(st.text(), "APPL=", &appl))
    return sesmon_failed(s, rc, "Error getting preload appl in SESMON.CFG");
  PRELOAD_ENTRY e{};
  keep_field(s, e.server, server.c_str(), kSesmonFile, "SERVER=");
  char appl5[6];
  keep_field(s, appl5, appl.c_str(), kSesmonFile, "APPL=");
  const int32_t kind =
      same_ci(type, "RX-RUN_PROGRAM") ? PRELOAD_REXX_PROGRAM : PRELOAD_VOICE_PROGRAM;
  const int32_t remote = e.server[0] != '\0' && !same_ci(e.server, s->node_name) ? 1 : 0;
  return store_preload_appl(s, &s->preload_list, e.server, appl5, remote, kind);
}

// One statement by its type; other types are ignored.
int32_t read_sesmon_statement(SETUP_STATUS* s, Stmts& st) {
  std::string type;
  if (uint16_t rc = st.value(st.text(), "TYPE=", &type))
    return sesmon_failed(s, rc, "Error parsing SESMON.CFG");
  if (same_ci(type, "EXECUTOR_PROGRAM")) return read_exec_program(s, st);
  if (same_ci(type, "LOG_FILE_SIZE")) return read_log_size(s, st);
  if (same_ci(type, "EXECUTOR_START")) return read_session(s, st);
  if (same_ci(type, "PRELOAD")) return read_preload(s, st);
  return INST_OK;
}

int32_t store_appmgr(SETUP_STATUS* s, const std::string& name, const std::string& program,
                     int32_t index) {
  APPMGR_ENTRY* e = new_item<APPMGR_ENTRY>();
  if (e == nullptr) return fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, "store_appmgr_list");
  keep_field(s, e->name, name.c_str(), kAppmgrFile, "APPMGR=");
  keep_field(s, e->program, base_name(program).c_str(), kAppmgrFile, "PROGRAM=");
  e->index = index;
  list_add(&s->appmgr_list, e);
  return INST_OK;
}

void session_lines(const EXEC_ENTRY* e, FileWriter& w) {
  w.line("TYPE=EXECUTOR_START");
  std::string items;
  if (e->program[0] != '\0') items = std::string("PROGRAM=") + e->program;
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
  // string for an overlapping copy (a false -Wrestrict).
  if (e->restarts > 0) {
    if (!items.empty()) items += ' ';
    items.append("RESTARTS=").append(std::to_string(e->restarts));
  }
  if (!items.empty()) w.line("  " + items);
  w.line(std::string("  NAME=") + e->name + " STARTUP_FILE=" + e->startup_file + ";");
}

void preload_line(const PRELOAD_ENTRY* e, FileWriter& w) {
  std::string line = "TYPE=PRELOAD ";
  if (e->remote == 1) line += std::string("SERVER=") + e->server + " ";
  line += e->program_type == PRELOAD_REXX_PROGRAM ? "PROGRAM_TYPE=RX-RUN_PROGRAM"
                                                  : "PROGRAM_TYPE=VOICE_PROGRAM";
  w.line(line + " APPL=" + e->appl + ";");
}

bool name_matches(const char* name, const char* candidate, const char* exclude) {
  return same_ci(candidate, name) && !(exclude != nullptr && same_ci(name, exclude));
}

}  // namespace

extern "C" {

int32_t store_run_appl(SETUP_STATUS* s, EXEC_ENTRY** list, const char* program, const char* name,
                       const char* startup_file, int32_t restarts, int32_t lan_sessions,
                       int32_t appmgr_index) {
  Flow f("store_run_appl");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (int32_t rc = check_plain(s, {program, name, startup_file}, kSesmonFile)) return f.ret(rc);
  EXEC_ENTRY* e = new_item<EXEC_ENTRY>();
  if (e == nullptr) return f.ret(fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, f.name()));
  copy_text(e->program, program != nullptr ? program : "");
  copy_text(e->name, name != nullptr ? name : "");
  copy_text(e->startup_file, startup_file != nullptr ? startup_file : "");
  e->restarts = restarts;
  e->lan_sessions = lan_sessions;
  e->appmgr_index = appmgr_index;
  list_add(list, e);
  return f.ret(INST_OK);
}

int32_t store_preload_appl(SETUP_STATUS* s, PRELOAD_ENTRY** list, const char* server,
                           const char* appl, int32_t remote, int32_t program_type) {
  Flow f("store_preload_appl");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (int32_t rc = check_plain(s, {server, appl}, kSesmonFile)) return f.ret(rc);
  PRELOAD_ENTRY* e = new_item<PRELOAD_ENTRY>();
  if (e == nullptr) return f.ret(fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, f.name()));
  copy_text(e->server, server != nullptr ? server : "");
  copy_text(e->appl, appl != nullptr ? appl : "");
  e->remote = remote;
  e->program_type = program_type;
  list_add(list, e);
  return f.ret(INST_OK);
}

int32_t load_appmgr_list(SETUP_STATUS* s) {
  Flow f("load_appmgr_list");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (s->runtime == 0) return f.ret(INST_OK);
  list_free(&s->appmgr_list);
  if (!file_exists(kAppmgrFile)) {
    trace_fail("Can't find VSAMLIST.CFG");
    return f.ret(fail(s, INST_RC_NO_APPMGR, INST_LEVEL_ERROR, kAppmgrFile));
  }
  Stmts st(s, kAppmgrFile);
  for (int32_t index = 0;; ++index) {
    uint16_t rc = st.next("APPMGR=", nullptr, index == 0);
    if (rc == CFG_RC_NO_STMT && index > 0) return f.ret(INST_OK);
    if (rc == CFG_RC_NO_STMT) {
      trace_fail("No valid stmts in VSAMLIST.CFG.");
      return f.ret(fail(s, INST_RC_NO_VALID, INST_LEVEL_ERROR, kAppmgrFile));
    }
    std::string name, program;
    if (rc == 0) rc = st.value(st.text(), "APPMGR=", &name);
    if (rc == 0) rc = st.value(st.text(), "PROGRAM=", &program);
    if (rc != 0) return f.ret(fail(s, rc, INST_LEVEL_ERROR, kAppmgrFile));
    if (int32_t src = store_appmgr(s, name, program, index)) return f.ret(src);
  }
}

int32_t load_sessmon_config(SETUP_STATUS* s) {
  Flow f("load_sessmon_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  list_free(&s->exec_list);
  list_free(&s->preload_list);
  if (!file_exists(kSesmonFile)) {
    if (s->beans_mode != 0) return f.ret(INST_OK);
    return f.ret(store_run_appl(s, &s->exec_list, "", "DEMOAPP", "DEMOAPPL.CTL", 0, 2,
                                s->exec_appmgr_index));
  }
  Stmts st(s, kSesmonFile);
  return f.ret(each_statement(s, st, kSesmonFile, "No valid stmts in SESMON.CFG - using defaults.",
                              "Error parsing SESMON.CFG",
                              [&] { return read_sesmon_statement(s, st); }));
}

int32_t is_name_in_execlist(const char* name, EXEC_ENTRY* list, const char* exclude) {
  if (name == nullptr) return 0;
  for (; list != nullptr; list = list->next)
    if (name_matches(name, list->name, exclude)) return 1;
  return 0;
}

int32_t is_name_in_preloadlist(const char* name, PRELOAD_ENTRY* list, const char* exclude,
                               int32_t program_type) {
  if (name == nullptr) return 0;
  for (; list != nullptr; list = list->next)
    if (list->program_type == program_type && name_matches(name, list->appl, exclude)) return 1;
  return 0;
}

int32_t write_sessmon_config(SETUP_STATUS* s) {
  Flow f("write_sessmon_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!backup(kSesmonFile, "SESMON.BAK")) s->sesmon_changed = 1;
  if (s->apps_changed == 0 && s->sessmon_changed == 0 && s->preload_changed == 0 &&
      s->sesmon_changed == 0)
    return f.ret(INST_OK);
  if (int32_t rc = check_plain(s, {s->exec_program}, kSesmonFile)) return f.ret(rc);
  FileWriter w(kSesmonFile);
  w.line(std::string("TYPE=EXECUTOR_PROGRAM PATH=") + s->exec_program + ";");
  w.line("TYPE=LOG_FILE_SIZE MAXSIZE=" + std::to_string(s->exec_log_size) + ";");
  for (const EXEC_ENTRY* e = s->exec_list; e != nullptr; e = e->next) session_lines(e, w);
  for (const PRELOAD_ENTRY* e = s->preload_list; e != nullptr; e = e->next) preload_line(e, w);
  if (int32_t rc = commit(s, w, kSesmonFile)) return f.ret(rc);
  s->sesmon_changed = 1;
  return f.ret(INST_OK);
}

}  // extern "C"
