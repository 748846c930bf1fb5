// The host emulator configuration HOSTIO.CFG in the model: its reader,
// the conversion of the old one-file-per-emulator form, its writer and
// the session list exports.
#include <cstdio>
#include <cstring>
#include <string>

#include "instlib.h"

using namespace installr;

namespace {

constexpr const char* kHostFile = "HOSTIO.CFG";

struct EmulType {
  const char* word;
  const char* prefix;  // null: the model's lua_prefix
  int32_t count;       // index into emul_count, -1 none
  int32_t SETUP_STATUS::*changed;
  int32_t SETUP_STATUS::*run;
};
// By type number - 1.
constexpr EmulType kEmulTypes[] = {
    {"EHLLAPI_3270", "E32EH", 0, &SETUP_STATUS::eh3270_changed, &SETUP_STATUS::run_eh3270},
    {"MUX_3270", "E32MX", -1, &SETUP_STATUS::ms3270_changed, &SETUP_STATUS::run_mx3270},
    {"EHLLAPI_5250", "E52EH", 1, &SETUP_STATUS::eh5250_changed, &SETUP_STATUS::run_eh5250},
    {"ASCII", "EASCI", 2, &SETUP_STATUS::ascii_changed, &SETUP_STATUS::run_ascii},
    {"LUA", nullptr, 3, &SETUP_STATUS::lu3270_changed, &SETUP_STATUS::run_lu3270}};

struct OldFile {
  int32_t type;
  const char* file;
  const char* older;
  const char* program;
};
constexpr OldFile kOldFiles[] = {{EMUL_TYPE_EH3270, "VS3270EH.CFG", "VS3270HX.CFG", "TE3252EH.EXE"},
                                 {EMUL_TYPE_EH5250, "VS5250EH.CFG", "VS5250HX.CFG", "TE3252EH.EXE"},
                                 {EMUL_TYPE_ASCII, "VSASCII.CFG", nullptr, "TEASCII.EXE"},
                                 {EMUL_TYPE_LU3270, "VS3270LU.CFG", nullptr, "TE3270LU.EXE"}};

constexpr const char* kTermTypes[] = {"VT100", "VT220", "VT100-132", "VT220-132", "VANTREL8820"};

// The order of the written types (and of the four counters).
constexpr int32_t kWritten[] = {EMUL_TYPE_EH3270, EMUL_TYPE_EH5250, EMUL_TYPE_ASCII,
                                EMUL_TYPE_LU3270};

const EmulType& type_info(int32_t t) { return kEmulTypes[t - 1]; }

int32_t emul_type_of(const std::string& word) {
  for (int32_t i = 0; i < 5; ++i)
    if (same_ci(word, kEmulTypes[i].word)) return i + 1;
  return 0;
}

bool ehllapi(int32_t t) { return t == EMUL_TYPE_EH3270 || t == EMUL_TYPE_EH5250; }

std::string short_name(const SETUP_STATUS* s, int32_t t, int32_t n) {
  const char* prefix = type_info(t).prefix != nullptr ? type_info(t).prefix : s->lua_prefix;
  char num[16];
  std::snprintf(num, sizeof num, "%03d", n);
  return prefix + std::string(num);
}

// A failure traced; error_level 2, the file as error_text. The code.
int32_t bad(SETUP_STATUS* s, const char* text, const std::string& file, int32_t rc = 0) {
  trace_fail(text);
  fail(s, rc, INST_LEVEL_ERROR, file);
  return rc;
}

// Keyword reads of one statement or sub-statement text.
class HostKeys {
 public:
  HostKeys(SETUP_STATUS* s, Stmts& st, std::string text, std::string file)
      : s_(s), st_(st), text_(std::move(text)), file_(std::move(file)) {}
  // 0 present, 104 absent, else a failure (traced with `error`).
  uint16_t get(const char* keyword, std::string* out, const char* error) {
    const uint16_t rc = st_.value(text_.c_str(), keyword, out);
    if (rc != 0 && rc != CFG_RC_NO_KEYWORD) bad(s_, error, file_);
    return rc;
  }
  bool has(const char* keyword) {
    std::string v;
    return st_.value(text_.c_str(), keyword, &v) == 0;
  }
  // A present number into `out`; absent leaves it.
  void number(const char* keyword, int32_t* out, const char* error, const char* invalid) {
    std::string v;
    if (get(keyword, &v, error) != 0) return;
    int32_t n = 0;
    if (st_.number(v.c_str(), &n) != 0) {
      bad(s_, invalid, file_);
      return;
    }
    *out = n;
  }
  template <std::size_t N>
  void keep(char (&field)[N], const std::string& v, const char* keyword) {
    if (!plain(v.c_str())) {
      refuse(s_, v.c_str(), file_.c_str());
      return;
    }
    keep_field(s_, field, v.c_str(), file_.c_str(), keyword);
  }

  // A time of digits and colons.
  void keep_time(char (&field)[12], const std::string& v) {
    if (v.find_first_not_of("0123456789:") != std::string::npos) {
      refuse(s_, v.c_str(), file_.c_str());
      return;
    }
    keep_field(s_, field, v.c_str(), file_.c_str(), "EMULATOR_RESTART_DELAY=");
  }

 private:
  SETUP_STATUS* s_;
  Stmts& st_;
  std::string text_;
  std::string file_;
};

void defaults_of_type(SETUP_STATUS* s, HostKeys& k, int32_t t) {
  const int32_t i = t - 1;
  std::string v;
  if (k.get("GROUP=", &v, "Error getting emulator group name") != 0) {
    bad(s, "Error getting emulator group name", kHostFile);
    return;
  }
  k.keep(s->emul_group[i], v, "GROUP=");
  if (ehllapi(t) && k.get("KEY_RETRY=", &v, "Error getting key retry") == 0 && same_ci(v, "YES")) {
    (t == EMUL_TYPE_EH3270 ? s->key_retry_eh3270 : s->key_retry_eh5250) = 2;
    s->eh3270_changed = 1;
  }
  if (t == EMUL_TYPE_MX3270 || t == EMUL_TYPE_LU3270)
    k.number("EBCDIC_CP=", t == EMUL_TYPE_MX3270 ? &s->ebcdic_cp_mx3270 : &s->ebcdic_cp_lu3270,
             "Error getting default codepage", "Invalid number in codepage");
  if (t == EMUL_TYPE_LU3270)
    k.number("ASCII_CP=", &s->ascii_cp_lu3270, "Error getting default ASCII codepage",
             "Invalid number in ASCII codepage");
  if (t == EMUL_TYPE_ASCII &&
      (k.has("EMULATOR_TERMINAL_TYPE=") || k.has("HOST_NAME=") || k.has("HOST_TERMINAL_TYPE=")))
    s->ascii_changed = 1;
  if (t != EMUL_TYPE_LU3270 &&
      k.get("EMULATOR_RESTART_DELAY=", &v, "Error getting restart delay") == 0) {
    k.keep_time(s->emul_restart_delay[i], v);
    s->*type_info(t).changed = 1;
  }
  k.number("MAXLOG=", &s->emul_log_size[i], "Error getting log size", "Invalid number in log size");
}

void read_defaults(SETUP_STATUS* s, Stmts& st) {
  std::string sub;
  bool first = true;
  for (;; first = false) {
    const uint16_t rc = st.sub("EMUL_TYPE=", first, &sub);
    if (rc == CFG_RC_NO_SUBSTMT && first) bad(s, "Error no sub-statement found.", kHostFile);
    if (rc != 0) return;
    HostKeys k(s, st, sub, kHostFile);
    std::string word;
    if (k.get("EMUL_TYPE=", &word, "Error getting emul type.") != 0) continue;
    const int32_t t = emul_type_of(word);
    if (t == EMUL_TYPE_MX3270) s->ms3270_changed = 1;
    if (t != 0) defaults_of_type(s, k, t);
  }
}

// The NAME= of a session: the counter, the built name, the change flag.
void name_session(SETUP_STATUS* s, EMUL_SESSION* e, const std::string& name) {
  const EmulType& ti = type_info(e->type);
  if (ti.count < 0) return;
  const std::string built = short_name(s, e->type, ++s->emul_count[ti.count]);
  copy_text(e->short_name, built);
  if (!same_ci(name, built)) s->*ti.changed = 1;
}

EMUL_SESSION* new_session(SETUP_STATUS* s, int32_t t, const char* function) {
  EMUL_SESSION* e = new_item<EMUL_SESSION>();
  if (e == nullptr) {
    trace_fail(std::string("SETUP-malloc failure in ") + function + "().");
    fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, function);
    return nullptr;
  }
  e->type = t;
  return e;
}

int32_t read_emulator(SETUP_STATUS* s, Stmts& st) {
  HostKeys k(s, st, st.text(), kHostFile);
  std::string v;
  if (k.get("EMUL_TYPE=", &v, "Error getting emul type.") != 0) {
    bad(s, "Error getting emul type.", kHostFile);
    return INST_OK;
  }
  const int32_t t = emul_type_of(v);
  if (t == 0) return INST_OK;
  EMUL_SESSION* e = new_session(s, t, "read_emulator");
  if (e == nullptr) return INST_RC_NO_MEMORY;
  if (t == EMUL_TYPE_MX3270) s->ms3270_changed = 1;
  if (t != EMUL_TYPE_LU3270) {
    const uint16_t rc = k.get("SESSION=", &v, "Error getting session ID");
    if (rc == CFG_RC_NO_KEYWORD && t == EMUL_TYPE_ASCII)
      copy_text(e->session_id, "A");
    else if (rc == CFG_RC_NO_KEYWORD)
      bad(s, "Error getting session ID", kHostFile);
    else if (rc == 0 && t == EMUL_TYPE_MX3270)
      st.number(v.c_str(), &e->session_number);
    else if (rc == 0)
      k.keep(e->session_id, v, "SESSION=");
  }
  if (k.get("GROUP=", &v, "Error getting group") == 0) k.keep(e->group, v, "GROUP=");
  // A session without NAME= is named all the same (and its file marked
  // for rewriting): the file written names every session.
  if (k.get("NAME=", &v, "Error getting session name") != 0) {
    bad(s, "Error getting session name", kHostFile);
    v.clear();
  }
  name_session(s, e, v);
  if (ehllapi(t) && k.has("KEY_RETRY=")) s->*type_info(t).changed = 1;
  if (t == EMUL_TYPE_MX3270)
    k.number("CARD=", &e->card_number, "Error getting card", "Invalid number in card");
  if (t == EMUL_TYPE_MX3270 || t == EMUL_TYPE_LU3270)
    k.number("EBCDIC_CP=", &e->ebcdic_cp, "Error getting codepage", "Invalid number in codepage");
  if (t == EMUL_TYPE_LU3270)
    k.number("ASCII_CP=", &e->ascii_cp, "Error getting ASCII codepage",
             "Invalid number in ASCII codepage");
  if (t == EMUL_TYPE_ASCII &&
      (k.has("EMULATOR_TERMINAL_TYPE=") || k.has("HOST_NAME=") || k.has("HOST_TERMINAL_TYPE=")))
    s->ascii_changed = 1;
  list_add(&s->emul_sessions[t - 1], e);
  return INST_OK;
}

// ---- the old files ----

int32_t term_index(const std::string& v) {
  for (int32_t i = 0; i < 5; ++i)
    if (same_ci(v, kTermTypes[i])) return i + 1;
  return 0;
}

int32_t read_old_emulator(SETUP_STATUS* s, Stmts& st, int32_t t, const char* file) {
  HostKeys k(s, st, st.text(), file);
  EMUL_SESSION* e = new_session(s, t, "read_old_emulator");
  if (e == nullptr) return INST_RC_NO_MEMORY;
  std::string v;
  if (ehllapi(t)) {
    if (k.get("SESSION=", &v, "Error getting session ID") == 0)
      k.keep(e->session_id, v, "SESSION=");
    else
      bad(s, "Error getting session ID", file);
  }
  if (k.get("NETNAME=", &v, "Error getting netname") == 0) k.keep(e->group, v, "NETNAME=");
  if (k.get("NAME=", &v, "Error getting session name") != 0) {
    bad(s, "Error getting session name", file);
    v.clear();
  }
  name_session(s, e, v);
  if (ehllapi(t) && k.get("KEY_RETRY=", &v, "Error getting key retry") == 0)
    e->key_retry = same_ci(v, "YES") ? 1 : 2;
  if (t == EMUL_TYPE_LU3270)
    k.number("EBCDIC_CP=", &e->ebcdic_cp, "Error getting codepage", "Invalid number in codepage");
  if (t == EMUL_TYPE_ASCII) {
    if (k.get("EMULATOR_TERMINAL_TYPE=", &v, "Error getting emulator term type") == 0)
      e->term_type = term_index(v);
    if (k.get("HOST_NAME=", &v, "Error getting host name") == 0)
      k.keep(e->host_name, v, "HOST_NAME=");
    if (k.get("HOST_TERMINAL_TYPE=", &v, "Error getting host term type") == 0)
      k.keep(e->host_term, v, "HOST_TERMINAL_TYPE=");
  }
  list_add(&s->emul_sessions[t - 1], e);
  return INST_OK;
}

std::string file_part(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void read_old_program(SETUP_STATUS* s, HostKeys& k, const OldFile& o) {
  std::string v;
  const int32_t custom[] = {0, 2, 1, 3, 4};  // emul_program_custom by type - 1
  if (k.get("PATH=", &v, "Error getting path") == 0 && !same_ci(file_part(v), o.program))
    s->emul_program_custom[custom[o.type - 1]] = 1;
  if (k.get("EMULATOR_RESTART_DELAY=", &v, "Error getting restart delay") == 0)
    k.keep_time(s->emul_restart_delay[o.type - 1], v);
}

void read_old_defaults(SETUP_STATUS* s, HostKeys& k, const OldFile& o) {
  std::string v;
  if (k.get("NETNAME=", &v, "Error getting emulator netname") != 0)
    bad(s, "Error getting emulator netname", o.file);
  if (ehllapi(o.type) && k.get("KEY_RETRY=", &v, "Error getting key retry") == 0 &&
      same_ci(v, "YES"))
    (o.type == EMUL_TYPE_EH3270 ? s->key_retry_eh3270 : s->key_retry_eh5250) = 1;
  if (o.type == EMUL_TYPE_LU3270)
    k.number("EBCDIC_CP=", &s->ebcdic_cp_lu3270, "Error getting default codepage",
             "Invalid number in codepage");
  if (o.type != EMUL_TYPE_ASCII) return;
  if (k.get("EMULATOR_TERMINAL_TYPE=", &v, "Error getting emulator term type") == 0)
    s->ascii_term_type = term_index(v);
  if (k.get("HOST_NAME=", &v, "Error getting host name") == 0)
    k.keep(s->ascii_host_name, v, "HOST_NAME=");
  else
    bad(s, "Error getting host name", o.file);
  if (k.get("HOST_TERMINAL_TYPE=", &v, "Error getting host term type") == 0)
    k.keep(s->ascii_host_term, v == "*" ? std::string() : v, "HOST_TERMINAL_TYPE=");
}

int32_t read_old_statement(SETUP_STATUS* s, Stmts& st, const OldFile& o) {
  std::string type;
  if (uint16_t r = st.value(st.text(), "TYPE=", &type))
    return bad(s, "Error parsing string in file.", o.file, r);
  HostKeys k(s, st, st.text(), o.file);
  if (same_ci(type, "EMULATOR_START")) return read_old_emulator(s, st, o.type, o.file);
  if (same_ci(type, "EMULATOR_PROGRAM")) read_old_program(s, k, o);
  if (same_ci(type, "EMULATOR_DEFAULTS")) read_old_defaults(s, k, o);
  if (same_ci(type, "LOG_FILE_SIZE"))
    k.number("MAXSIZE=", &s->emul_log_size[o.type - 1], "Error getting log size",
             "Invalid number in log size");
  return INST_OK;
}

int32_t load_old_comms_config(SETUP_STATUS* s, const OldFile& o) {
  for (int32_t& c : s->emul_count) c = 0;
  list_free(&s->emul_sessions[o.type - 1]);
  if (!file_exists(o.file) && o.older != nullptr && file_exists(o.older)) {
    trace_text("Renaming old to new");
    std::rename(read_path(o.older).c_str(), o.file);
  }
  if (!file_exists(o.file)) return INST_OK;
  Stmts st(s, o.file);
  return each_statement(s, st, o.file, "No valid stmts in host config file.", "Error parsing file.",
                        [&] { return read_old_statement(s, st, o); });
}

// ---- writing ----

void write_defaults(const SETUP_STATUS* s, FileWriter& w) {
  constexpr const char* kDefaultGroups[] = {"E32EH", "E52EH", "EASCI", "E32LU"};
  w.line("TYPE=EMULATOR_DEFAULTS");
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t t = kWritten[i];
    const char* group = s->emul_group[t - 1];
    w.line(std::string("  EMUL_TYPE=") + type_info(t).word +
           " GROUP=" + (group[0] != '\0' ? group : kDefaultGroups[i]));
    std::string l = "    ";
    if (t == EMUL_TYPE_LU3270)
      l += "ASCII_CP=" + std::to_string(s->ascii_cp_lu3270) +
           " EBCDIC_CP=" + std::to_string(s->ebcdic_cp_lu3270) + " ";
    w.line(l + "MAXLOG=" + std::to_string(s->emul_log_size[t - 1]) + ":");
  }
  w.line(";");
}

void write_emulators(const SETUP_STATUS* s, FileWriter& w) {
  for (const int32_t t : kWritten) {
    if (s->*type_info(t).run == 0) continue;
    for (const EMUL_SESSION* e = s->emul_sessions[t - 1]; e != nullptr; e = e->next) {
      std::string l = "TYPE=EMULATOR_SESSION";
      if (t != EMUL_TYPE_LU3270) l += std::string(" SESSION=") + e->session_id;
      l += std::string(" EMUL_TYPE=") + type_info(t).word + " NAME=" + e->short_name;
      if (e->group[0] != '\0') l += std::string(" GROUP=") + e->group;
      if (t == EMUL_TYPE_LU3270 && (e->ascii_cp != 0 || e->ebcdic_cp != 0)) {
        w.line(l);
        // Not assigned from a literal: g++ 12 at -O3 takes that for an
        // overlapping copy (a false -Wrestrict).
        l = std::string(" ");
        if (e->ascii_cp != 0) l += " ASCII_CP=" + std::to_string(e->ascii_cp);
        if (e->ebcdic_cp != 0) l += " EBCDIC_CP=" + std::to_string(e->ebcdic_cp);
      }
      w.line(l + ";");
    }
  }
}

bool emulators_changed(const SETUP_STATUS* s) {
  return s->eh3270_changed != 0 || s->eh5250_changed != 0 || s->ms3270_changed != 0 ||
         s->ascii_changed != 0 || s->lu3270_changed != 0;
}

int32_t read_host_statement(SETUP_STATUS* s, Stmts& st) {
  std::string type;
  if (uint16_t r = st.value(st.text(), "TYPE=", &type))
    return bad(s, "Error parsing string in file.", kHostFile, r);
  if (same_ci(type, "EMULATOR_DEFAULTS")) read_defaults(s, st);
  if (same_ci(type, "EMULATOR_SESSION")) return read_emulator(s, st);
  return INST_OK;
}

int32_t read_file(SETUP_STATUS* s) {
  for (EMUL_SESSION*& l : s->emul_sessions) list_free(&l);
  Stmts st(s, kHostFile);
  return each_statement(s, st, kHostFile, "No valid stmts in host config file.",
                        "Error parsing file.", [&] { return read_host_statement(s, st); });
}

// Appends sessions c + 1 to n of type t.
int32_t append_sessions(SETUP_STATUS* s, int32_t t, int32_t c, int32_t n) {
  const EMUL_SESSION* head = s->emul_sessions[t - 1];
  for (int32_t i = c + 1; i <= n; ++i) {
    EMUL_SESSION* e = new_session(s, t, "adjust_emulators");
    if (e == nullptr) return INST_RC_NO_MEMORY;
    if (t == EMUL_TYPE_MX3270) {
      e->session_number = (head != nullptr ? head->session_number : 2) + i - 1;
      e->card_number = s->quillex_card;
    } else if (t != EMUL_TYPE_LU3270) {
      const int32_t b = head != nullptr ? head->session_id[0] - 'A' : 0;
      e->session_id[0] = static_cast<char>('A' + b + i - 1);
    }
    copy_text(e->short_name, short_name(s, t, i));
    list_add(&s->emul_sessions[t - 1], e);
    head = s->emul_sessions[t - 1];
  }
  return INST_OK;
}

bool bad_type(int32_t t, int32_t last) { return t < 1 || t > last; }

}  // namespace

extern "C" {

int32_t load_comms_config(SETUP_STATUS* s) {
  Flow f("load_comms_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (int32_t& c : s->emul_count) c = 0;
  if (file_exists(kHostFile)) return f.ret(read_file(s));
  s->eh3270_changed = s->eh5250_changed = s->ascii_changed = s->lu3270_changed = 1;
  for (const OldFile& o : kOldFiles) load_old_comms_config(s, o);
  return f.ret(INST_OK);
}

int32_t write_comms_config(SETUP_STATUS* s) {
  Flow f("write_comms_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!backup(kHostFile, "HOSTIO.BAK"))
    for (const int32_t t : kWritten)
      if (s->*type_info(t).run != 0) s->*type_info(t).changed = 1;
  if (!emulators_changed(s)) return f.ret(INST_OK);
  FileWriter w(kHostFile);
  write_defaults(s, w);
  write_emulators(s, w);
  return f.ret(commit(s, w, kHostFile));
}

int32_t adjust_emulators(SETUP_STATUS* s, int32_t total, int32_t type, int32_t* difference) {
  Flow f("adjust_emulators");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (bad_type(type, 5) || total < 0) return f.ret(refuse(s, "adjust_emulators", kHostFile));
  EMUL_SESSION*& list = s->emul_sessions[type - 1];
  const int32_t c = s_sizeof_dbl_list(reinterpret_cast<DBL_ITEM*>(list));
  if (difference != nullptr) *difference = total - c;
  if (total < c) {
    for (int32_t i = c; i > total; --i) {
      EMUL_SESSION* last = list;
      while (last->next != nullptr) last = last->next;
      list = reinterpret_cast<EMUL_SESSION*>(
          s_remove_dbl_item(reinterpret_cast<DBL_ITEM*>(list), reinterpret_cast<DBL_ITEM*>(last)));
    }
    return f.ret(INST_OK);
  }
  const bool lettered = type != EMUL_TYPE_MX3270 && type != EMUL_TYPE_LU3270;
  const int32_t b = list != nullptr ? list->session_id[0] - 'A' : 0;
  if (lettered && total > c && b + total > 26) {
    trace_fail("Session ids past Z");
    return f.ret(refuse(s, "adjust_emulators", kHostFile));
  }
  return f.ret(append_sessions(s, type, c, total));
}

int32_t update_short_names(SETUP_STATUS* s, int32_t first, int32_t type) {
  Flow f("update_short_names");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (bad_type(type, 4)) return f.ret(INST_OK);
  int32_t n = first;
  for (EMUL_SESSION* e = s->emul_sessions[type - 1]; e != nullptr; e = e->next, ++n) {
    if (type == EMUL_TYPE_MX3270)
      e->session_number = n;
    else
      e->session_id[0] = static_cast<char>('A' + n);
  }
  return f.ret(INST_OK);
}

int32_t update_lu3270_names(SETUP_STATUS* s, const char* prefix) {
  Flow f("update_lu3270_names");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  trace_text(std::string("LUA prefix ") + (prefix != nullptr ? prefix : ""));
  int32_t n = 0;
  for (EMUL_SESSION* e = s->emul_sessions[EMUL_TYPE_LU3270 - 1]; e != nullptr; e = e->next)
    copy_text(e->short_name, short_name(s, EMUL_TYPE_LU3270, ++n));
  return f.ret(INST_OK);
}

int32_t split_time(const char* text, int32_t* hours, int32_t* minutes, int32_t* seconds) {
  if (text == nullptr || hours == nullptr || minutes == nullptr || seconds == nullptr)
    return INST_OK;
  const std::string t = text;
  const std::size_t c1 = t.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : t.find(':', c1 + 1);
  *hours = *minutes = 0;
  if (c1 == std::string::npos) {
    *seconds = std::atoi(t.substr(t.size() > 2 ? t.size() - 2 : 0).c_str());
  } else if (c2 == std::string::npos) {
    *minutes = std::atoi(t.substr(0, c1).c_str());
    *seconds = std::atoi(t.substr(c1 + 1).c_str());
  } else {
    *hours = std::atoi(t.substr(0, c1).c_str());
    *minutes = std::atoi(t.substr(c1 + 1, c2 - c1 - 1).c_str());
    *seconds = std::atoi(t.substr(c2 + 1).c_str());
  }
  return INST_OK;
}

int32_t join_time(char* out, int32_t hours, int32_t minutes, int32_t seconds) {
  if (out != nullptr) std::snprintf(out, 12, "%02d:%02d:%02d", hours, minutes, seconds);
  return INST_OK;
}

}  // extern "C"
