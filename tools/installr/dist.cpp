// The node distribution configuration CFGDIST.CFG in its current and its
// older form.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "instlib.h"
#include "sysk_file.h"

using namespace installr;

namespace {

constexpr const char* kDistFile = "CFGDIST.CFG";

// The system drive as a number (A = 1), or 0 when it cannot be had.
int32_t system_drive() {
  char d[4] = "";
  if (cs_getsystemdrive(d) != 0 || !std::isalpha(static_cast<unsigned char>(d[0]))) return 0;
  return std::toupper(static_cast<unsigned char>(d[0])) - 'A' + 1;
}

void dist_defaults(SETUP_STATUS* s) {
  s->node_type = 0;
  s->collect_stats = s->runtime != 0 ? 1 : 0;
  s->run_appls = s->runtime != 0 ? 1 : 0;
  s->stats_node[0] = '\0';
  s->vad_node[0] = '\0';
  s->run_vad = 1;
  s->vad_clients = 0;
  s->run_nodemgr = 1;
  s->run_mx3270 = s->run_eh3270 = s->run_eh5250 = s->run_ascii = s->run_lu3270 = 0;
  s->run_appc = s->lan_clients = s->run_mailbox = 0;
  s->mailbox_node[0] = '\0';
}

// The kinds of path no longer configured: their flags mark the files that
// carried them for rewriting, then they are cleared.
void convert_dropped(SETUP_STATUS* s, bool with_mailbox) {
  if (s->run_mx3270 != 0 || s->run_appc != 0 || (with_mailbox && s->run_mailbox != 0))
    s->cfgdist_changed = 1;
  if (s->run_mx3270 != 0) s->ms3270_changed = 1;
  if (s->run_appc != 0) s->appc_changed = 1;
  s->run_mx3270 = 0;
  s->run_appc = 0;
  s->run_mailbox = 0;
  s->mailbox_node[0] = '\0';
}

// ---- older form ----

// The items of the older form in their order; a number goes to `field`,
// a text is handled by name.
struct OldItem {
  const char* key;
  int32_t SETUP_STATUS::*field;  // null for texts and the two summed counts
};
constexpr OldItem kOldItems[] = {{"STATS=", &SETUP_STATUS::collect_stats},
                                 {"APPS=", &SETUP_STATUS::run_appls},
                                 {"REMOTE=", nullptr},
                                 {"SNODE=", nullptr},
                                 {"VAD=", &SETUP_STATUS::run_vad},
                                 {"VNODE=", nullptr},
                                 {"NODEMGR=", &SETUP_STATUS::run_nodemgr},
                                 {"BDRV=", nullptr},
                                 {"UC=", nullptr},
                                 {"C32MUX=", &SETUP_STATUS::run_mx3270},
                                 {"C32HX=", &SETUP_STATUS::run_eh3270},
                                 {"C52=", &SETUP_STATUS::run_eh5250},
                                 {"ASCII=", &SETUP_STATUS::run_ascii},
                                 {"APPC=", &SETUP_STATUS::run_appc},
                                 {"SENDSTAT=", nullptr}};

bool parse_int(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// One text item of the older form; false stops the scan.
bool old_text_item(SETUP_STATUS* s, const std::string& key, const std::string& value) {
  if (key == "SNODE=" || key == "VNODE=") {
    const std::string node = value == "*" ? "" : value;  // "*": none
    if (!plain(node.c_str())) return false;
    char(&field)[9] = key == "SNODE=" ? s->stats_node : s->vad_node;
    keep_field(s, field, node.c_str(), kDistFile, key.c_str());
  } else if (key == "BDRV=") {
    if (value.empty()) return false;
    if (!std::isalpha(static_cast<unsigned char>(value[0]))) return true;  // no drive
    s->boot_drive = std::toupper(static_cast<unsigned char>(value[0])) - 'A' + 1;
  }
  return true;
}

// Scans the items in order as far as they match, as a scan format would.
void scan_old_items(SETUP_STATUS* s, const std::string& content) {
  std::istringstream in(content);
  std::string token;
  int32_t remote = 0;
  for (const OldItem& item : kOldItems) {
    const std::string key = item.key;
    if (!(in >> token) || token.compare(0, key.size(), key) != 0) return;
    const std::string value = token.substr(key.size());
    if (key == "SNODE=" || key == "VNODE=" || key == "BDRV=") {
      if (!old_text_item(s, key, value)) return;
      continue;
    }
    int32_t n = 0;
    if (!parse_int(value, &n)) return;
    if (item.field != nullptr)
      s->*item.field = n;
    else if (key == "REMOTE=")
      remote = n;
    else if (key == "UC=")
      s->node_type = n == 1 ? 0 : 1;
    else if (key == "SENDSTAT=")
      s->lan_clients = remote + n;
  }
}

// ---- current form ----

// A flag keyword: present sets the field; 104 leaves it.
uint16_t read_flag(Stmts& st, const char* keyword, int32_t* field) {
  std::string v;
  const uint16_t rc = st.value(st.text(), keyword, &v);
  if (rc == 0) *field = 1;
  return rc == CFG_RC_NO_KEYWORD ? 0 : rc;
}

uint16_t read_number(Stmts& st, const char* keyword, int32_t* field) {
  std::string v;
  uint16_t rc = st.value(st.text(), keyword, &v);
  if (rc == CFG_RC_NO_KEYWORD) return 0;
  int32_t n = 0;
  if (rc == 0) rc = st.number(v.c_str(), &n);
  if (rc == 0) *field = n;
  return rc;
}

// A node name; one that could not stand unquoted in the file is refused.
template <std::size_t N>
uint16_t read_node_field(SETUP_STATUS* s, Stmts& st, const char* keyword, char (&field)[N]) {
  std::string v;
  const uint16_t rc = st.value(st.text(), keyword, &v);
  if (rc == 0 && !plain(v.c_str())) return INST_RC_BAD_TEXT;
  if (rc == 0) keep_field(s, field, v.c_str(), kDistFile, keyword);
  return rc == CFG_RC_NO_KEYWORD ? 0 : rc;
}

uint16_t read_dist_groups(SETUP_STATUS* s, Stmts& st) {
  uint16_t rc = read_flag(st, "COLLECT_STATS", &s->collect_stats);
  if (rc == 0) rc = read_node_field(s, st, "STATS_NODE=", s->stats_node);
  if (rc == 0) rc = read_flag(st, "RUN_VAD", &s->run_vad);
  if (rc == 0) rc = read_node_field(s, st, "VAD_NODE=", s->vad_node);
  if (rc == 0) rc = read_number(st, "VAD_CLIENTS=", &s->vad_clients);
  if (rc != 0) return rc;
  static constexpr struct {
    const char* key;
    int32_t SETUP_STATUS::*field;
  } kFlags[] = {
      {"RUN_APPLS", &SETUP_STATUS::run_appls},   {"RUN_NODEMGR", &SETUP_STATUS::run_nodemgr},
      {"RUN_MX3270", &SETUP_STATUS::run_mx3270}, {"RUN_EH3270", &SETUP_STATUS::run_eh3270},
      {"RUN_EH5250", &SETUP_STATUS::run_eh5250}, {"RUN_ASCII", &SETUP_STATUS::run_ascii},
      {"RUN_LU3270", &SETUP_STATUS::run_lu3270}};
  for (const auto& fl : kFlags)
    if ((rc = read_flag(st, fl.key, &(s->*fl.field))) != 0) return rc;
  return 0;
}

int32_t read_boot_drive(SETUP_STATUS* s, Stmts& st) {
  const int32_t drive = system_drive();
  if (drive == 0) return fail(s, INST_RC_SYSDRIVE, INST_LEVEL_SYSTEM, kDistFile);
  int32_t rc = INST_OK;
  std::string v;
  if (st.value(st.text(), "BOOTDRV=", &v) == 0 && !v.empty() &&
      std::toupper(static_cast<unsigned char>(v[0])) - 'A' + 1 != drive) {
    trace_fail("Boot drive has changed. Old value " + v.substr(0, 1));
    trace_value("New value", drive);
    rc = fail(s, INST_RC_BOOTDRIVE, INST_LEVEL_WARNING, kDistFile);
  }
  s->boot_drive = drive;
  return rc;
}

// ---- writer ----

// A line of items separated by one blank; nothing when it holds none.
void item_line(FileWriter& w, const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& i : items)
    if (!i.empty()) line += (line.empty() ? "  " : " ") + i;
  if (!line.empty()) w.line(line);
}

void dist_lines(const SETUP_STATUS* s, FileWriter& w) {
  w.line("TYPE=DIST");
  w.line(std::string("  NODE_TYPE=") + (s->node_type != 0 ? "NETWORK" : "STANDALONE"));
  item_line(
      w, {s->collect_stats != 0 ? "COLLECT_STATS" : "",
          s->run_appls != 0 && s->stats_node[0] != '\0' ? std::string("STATS_NODE=") + s->stats_node
                                                        : ""});
  if (s->run_vad != 0)
    item_line(w, {"RUN_VAD", s->vad_node[0] != '\0' ? std::string("VAD_NODE=") + s->vad_node : ""});
  w.line("  VAD_CLIENTS=" + std::to_string(s->vad_clients));
  item_line(w, {s->run_appls != 0 ? "RUN_APPLS" : "", s->run_nodemgr != 0 ? "RUN_NODEMGR" : ""});
  w.line(std::string("  BOOTDRV=") + static_cast<char>(64 + s->boot_drive));
  item_line(w, {s->run_eh3270 != 0 ? "RUN_EH3270" : "", s->run_eh5250 != 0 ? "RUN_EH5250" : "",
                s->run_ascii != 0 ? "RUN_ASCII" : "", s->run_lu3270 != 0 ? "RUN_LU3270" : ""});
  w.line("  LAN_CLIENTS=" + std::to_string(s->lan_clients));
  w.line(";");
  w.line("TYPE=EXTRA");
  w.line("  CLIENT=" + std::to_string(s->local_clients));
  w.line(";");
}

}  // namespace

extern "C" {

int32_t read_dist_config(SETUP_STATUS* s) {
  Flow f("read_dist_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  LineReader in(kDistFile);
  if (!in.open()) {
    trace_text("Dist. config not found - using defaults.");
    dist_defaults(s);
    s->boot_drive = system_drive();
    if (s->boot_drive == 0) return f.ret(fail(s, INST_RC_SYSDRIVE, INST_LEVEL_SYSTEM, kDistFile));
    return f.ret(INST_OK);
  }
  std::string first;
  if (in.next(&first) < 0) {
    trace_fail("Error reading file.");
    return f.ret(fail(s, INST_RC_READ, INST_LEVEL_ERROR, kDistFile));
  }
  if (first.compare(0, 7, " STATS=") == 0) return f.ret(read_old_dist_config(kDistFile, s));
  return f.ret(read_new_dist_config(kDistFile, s));
}

int32_t read_old_dist_config(const char* file, SETUP_STATUS* s) {
  Flow f("read_old_dist_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  LineReader in(file);
  if (!in.open()) return f.ret(INST_OK);
  std::string content, line;
  while (in.next(&line) > 0) content += line;
  scan_old_items(s, content);
  s->run_lu3270 = 0;
  s->vad_clients = 0;
  convert_dropped(s, false);
  return f.ret(INST_OK);
}

int32_t read_new_dist_config(const char* file, SETUP_STATUS* s) {
  Flow f("read_new_dist_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  Stmts st(s, file);
  int32_t rc = st.next("TYPE=", "DIST", true);
  if (rc != 0) {
    trace_fail("Can't find TYPE=DIST");
    return f.ret(fail(s, rc, INST_LEVEL_ERROR, kDistFile));
  }
  std::string type;
  if ((rc = st.value(st.text(), "NODE_TYPE=", &type)) != 0) {
    trace_fail("Can't find NODE_TYPE= ");
    return f.ret(fail(s, rc, INST_LEVEL_ERROR, kDistFile));
  }
  if (same_ci(type, "NETWORK")) {
    s->node_type = 1;
  } else {
    s->node_type = 0;
    if (s->runtime != 0) s->collect_stats = s->run_appls = 1;
    s->run_vad = s->run_nodemgr = 1;
  }
  rc = read_number(st, "LAN_CLIENTS=", &s->lan_clients);
  if (rc == 0) rc = read_dist_groups(s, st);
  if (rc != 0) {
    trace_fail("Parse error");
    return f.ret(fail(s, rc, INST_LEVEL_ERROR, kDistFile));
  }
  rc = read_boot_drive(s, st);
  if (rc == INST_RC_SYSDRIVE) return f.ret(rc);
  convert_dropped(s, true);
  return f.ret(rc);
}

int32_t write_dist_config(SETUP_STATUS* s) {
  Flow f("write_dist_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!backup(kDistFile, "CFGDIST.BAK")) s->cfgdist_changed = 1;
  if (s->node_changed == 0 && s->extra_changed == 0 && s->cfgdist_changed == 0)
    return f.ret(INST_OK);
  FileWriter w(kDistFile);
  dist_lines(s, w);
  if (int32_t rc = commit(s, w, kDistFile)) return f.ret(rc);
  s->cfgdist_changed = 1;
  return f.ret(INST_OK);
}

}  // extern "C"
