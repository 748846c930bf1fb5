// The path configuration SSGSI.CFG read into the model's server list; the
// statements of other types are kept as read.
#include <cstring>
#include <string>

#include "instlib.h"
#include "pathcfg.h"

using namespace installr;

namespace {

constexpr const char* kFile = "SSGSI.CFG";

// Servers the writer makes from the host emulator model.
constexpr const char* kEmulatorServers[] = {"VS3270HX", "VS5250HX", "VS3270",  "VS3270EH",
                                            "VS5250EH", "VS3270MX", "VSASCII", "VS3270LU"};

// The keyword reads of one statement: a failure traced with the keyword's
// label and the statement class, error_level 2.
class Keys {
 public:
  Keys(SETUP_STATUS* s, Stmts& st, const char* cls) : s_(s), st_(st), cls_(cls) {}

  // An optional keyword: 0 (present tells), or the failure.
  int32_t optional(const char* keyword, const char* label, std::string* out, bool* present) {
    const uint16_t rc = st_.value(st_.text(), keyword, out);
    *present = rc == 0;
    if (rc == 0 || rc == CFG_RC_NO_KEYWORD) return INST_OK;
    return failed(rc, "Error getting ", label);
  }
  int32_t required(const char* keyword, const char* label, std::string* out) {
    const uint16_t rc = st_.value(st_.text(), keyword, out);
    return rc == 0 ? INST_OK : failed(rc, "Error getting ", label);
  }
  bool flag(const char* keyword) {
    std::string v;
    return st_.value(st_.text(), keyword, &v) == 0;
  }
  int32_t number(const char* keyword, const char* label, bool required, int32_t* out) {
    std::string v;
    bool present = true;
    int32_t rc =
        required ? this->required(keyword, label, &v) : optional(keyword, label, &v, &present);
    if (rc != INST_OK || !present) return rc;
    const uint16_t nrc = st_.number(v.c_str(), out);
    return nrc == 0 ? INST_OK : failed(nrc, "Invalid ", label);
  }
  // A text that goes back between double quotes.
  int32_t quoted(const char* keyword, const char* label, std::string* out) {
    bool present = false;
    if (int32_t rc = optional(keyword, label, out, &present)) return rc;
    return quotable(out->c_str()) ? INST_OK : refuse(s_, out->c_str(), kFile);
  }
  // A name that goes back unquoted.
  int32_t name(const char* keyword, const char* label, bool required, std::string* out) {
    bool present = true;
    int32_t rc =
        required ? this->required(keyword, label, out) : optional(keyword, label, out, &present);
    if (rc != INST_OK) return rc;
    return plain(out->c_str()) ? INST_OK : refuse(s_, out->c_str(), kFile);
  }
  template <std::size_t N>
  void keep(char (&field)[N], const std::string& value, const char* keyword) {
    keep_field(s_, field, value.c_str(), kFile, keyword);
  }

 private:
  int32_t failed(uint16_t rc, const char* what, const char* label) {
    trace_fail(std::string(what) + label + " in " + cls_);
    return fail(s_, rc, INST_LEVEL_ERROR, kFile);
  }

  SETUP_STATUS* s_;
  Stmts& st_;
  const char* cls_;
};

int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

bool emulator_server(const std::string& name) {
  for (const char* e : kEmulatorServers)
    if (same_ci(name, e)) return true;
  return false;
}

int32_t read_description(Keys& k, SERVER_ENTRY* e) {
  std::string v;
  if (int32_t rc = k.quoted("DESCRIPTION=", "desc", &v)) return rc;
  k.keep(e->description, v, "DESCRIPTION=");
  return INST_OK;
}

// 1 when the local server reader drops the entry without a failure.
int32_t read_local(Keys& k, SERVER_ENTRY* e, bool* dropped) {
  ZOZ_LOCAL& l = e->u.local;
  std::string name, program, entry, parm;
  if (int32_t rc = read_description(k, e)) return rc;
  if (int32_t rc = k.name("SERVER_NAME=", "server name", true, &name)) return rc;
  if (emulator_server(name)) {
    *dropped = true;
    return INST_OK;
  }
  if (int32_t rc = k.number("STACK_SIZE=", "stack size", false, &l.stack_size)) return rc;
  if (int32_t rc = k.name("PROGRAM=", "program", true, &program)) return rc;
  l.extended = k.flag("EXTENDED_INTERFACE") ? 1 : 0;
  if (l.extended != 0) {
    if (int32_t rc = k.number("QUANTITY=", "quantity", true, &e->quantity)) return rc;
  } else if (int32_t rc = k.name("ENTRY_NAME=", "entry name", true, &entry)) {
    return rc;
  }
  if (int32_t rc = k.quoted("PARM=", "parm", &parm)) return rc;
  e->trace = k.flag("D=") ? 1 : 0;
  l.convert_data = k.flag("CONVERT_DATA") ? 1 : 0;
  k.keep(l.server_name, name, "SERVER_NAME=");
  k.keep(l.program, program, "PROGRAM=");
  k.keep(l.entry_name, entry, "ENTRY_NAME=");
  k.keep(l.parm, parm, "PARM=");
  e->server_kind = pathcfg::server_kind_of(l.server_name);
  e->server_class = e->server_kind != 0 ? ZOZ_KNOWN_SERVER : ZOZ_USER_SERVER;
  return INST_OK;
}

int32_t read_netbios_names(Keys& k, SERVER_ENTRY* e, bool server) {
  ZOZ_NETBIOS& n = e->u.netbios;
  std::string v;
  if (server) {
    if (int32_t rc = k.name("CALL_NAME=", "call name", true, &v)) return rc;
    k.keep(n.call_name, v, "CALL_NAME=");
  }
  if (e->stmt_kind == ZOZ_SERV_NETB) {
    if (int32_t rc = k.required("DATA=", "data", &v)) return rc;
    n.data_form = same_ci(v, "EBCDIC") ? 2 : same_ci(v, "ASCII0") ? 1 : 0;
  }
  bool group = false;
  if (e->transport == ZOZ_NETWORK_NETBIOS) {
    if (int32_t rc = k.name("GROUP_LISTEN=", "group listen", false, &v)) return rc;
    group = !v.empty();
    k.keep(n.group_listen, v, "GROUP_LISTEN=");
  }
  if (!server) {
    v.clear();
    if (int32_t rc = k.name("PRIVATE_LISTEN=", "private listen", false, &v)) return rc;
    if (!v.empty() && group) return -1;
    k.keep(n.private_listen, v, "PRIVATE_LISTEN=");
  }
  return INST_OK;
}

void netbios_kind(SERVER_ENTRY* e) {
  ZOZ_NETBIOS& n = e->u.netbios;
  switch (e->stmt_kind) {
    case ZOZ_SERV_LOC_NETB:
      e->server_kind = same_ci(n.server_name, "OSCMDS") ? ZOZ_KIND_OSCMDS : 0;
      break;
    case ZOZ_SERV_NETB:
      n.call_name_check = same_ci(n.server_name, n.call_name) ? 1 : 2;
      break;
    case ZOZ_REQ_LOC_NETB:
      if (n.private_listen[0] != '\0')
        e->server_kind =
            same_ci(n.private_listen, "VS_NODE_MGR") ? ZOZ_PATH_NODE_MGR : ZOZ_PATH_LOCAL;
      break;
    case ZOZ_REQ_NETB:
      e->server_kind = ZOZ_PATH_LAN;
      break;
  }
}

int32_t read_netbios(SETUP_STATUS* s, Keys& k, SERVER_ENTRY* e) {
  ZOZ_NETBIOS& n = e->u.netbios;
  const bool server = e->role == ZOZ_ROLE_SERVER;
  std::string v;
  if (int32_t rc = read_description(k, e)) return rc;
  if (server) {
    if (int32_t rc = k.name("SERVER_NAME=", "server name", true, &v)) return rc;
    k.keep(n.server_name, v, "SERVER_NAME=");
  }
  if (int32_t rc = k.number("QUANTITY=", "quantity", true, &e->quantity)) return rc;
  e->trace = k.flag("D=") ? 1 : 0;
  n.convert_data = k.flag("CONVERT_DATA") ? 1 : 0;
  if (server) n.node_link = k.flag("ZOZ_NODE") ? 1 : 0;
  if (int32_t rc = k.number("TIMEOUT=", "timeout", false, &n.timeout)) return rc;
  if (!server) {
    if (int32_t rc = k.number("MAXIMUM=", "maximum", true, &n.maximum)) return rc;
    n.maximum = clamp(n.maximum, 1008, 65519);
  }
  if (int32_t rc = read_netbios_names(k, e, server); rc != INST_OK) {
    if (rc != -1) return rc;
    trace_fail("Group and private listen in NETB");
    return fail(s, INST_RC_GROUP_LISTEN, INST_LEVEL_ERROR, kFile);
  }
  netbios_kind(e);
  return INST_OK;
}

int32_t read_fast_path(Keys& k, SERVER_ENTRY* e) {
  if (int32_t rc = read_description(k, e)) return rc;
  if (int32_t rc = k.number("QUANTITY=", "quantity", true, &e->quantity)) return rc;
  if (int32_t rc = k.number("MAXIMUM=", "maximum", true, &e->u.fast.maximum)) return rc;
  e->u.fast.maximum = clamp(e->u.fast.maximum, 1008, 65519);
  e->trace = k.flag("D=") ? 1 : 0;
  e->server_kind = ZOZ_PATH_FAST;
  return INST_OK;
}

int32_t read_node(Keys& k, SERVER_ENTRY* e) {
  ZOZ_NODE& n = e->u.node;
  n.stats = 5;
  if (int32_t rc = read_description(k, e)) return rc;
  if (int32_t rc = k.number("STATS=", "stats", false, &n.stats)) return rc;
  n.stats = clamp(n.stats, 5, 65535);
  if (int32_t rc = k.number("RESTART_CYCLE_SECONDS=", "restart cycle", false, &n.restart_cycle))
    return rc;
  if (n.restart_cycle < 0) n.restart_cycle = 0;
  e->trace = k.flag("D=") ? 1 : 0;
  return INST_OK;
}

struct StmtType {
  const char* word;
  int32_t kind;
  int32_t role;
  int32_t transport;
  const char* cls;
};
constexpr StmtType kTypes[] = {
    {"SERV_LOC", ZOZ_SERV_LOC, ZOZ_ROLE_SERVER, ZOZ_NO_TRANSPORT, "SERV_LOC"},
    {"SERV_LOC_NETB", ZOZ_SERV_LOC_NETB, ZOZ_ROLE_SERVER, ZOZ_LOCAL_NETBIOS, "NETB"},
    {"SERV_NETB", ZOZ_SERV_NETB, ZOZ_ROLE_SERVER, ZOZ_NETWORK_NETBIOS, "NETB"},
    {"REQ_LOC_NETB", ZOZ_REQ_LOC_NETB, ZOZ_ROLE_REQUESTER, ZOZ_LOCAL_NETBIOS, "NETB"},
    {"REQ_NETB", ZOZ_REQ_NETB, ZOZ_ROLE_REQUESTER, ZOZ_NETWORK_NETBIOS, "NETB"},
    {"GS_NODE", ZOZ_GS_NODE, ZOZ_ROLE_NODE, ZOZ_NO_TRANSPORT, "GS_NODE"},
    {"REQ_FAST_PATH", ZOZ_REQ_FAST_PATH, ZOZ_ROLE_REQUESTER, ZOZ_NO_TRANSPORT, "FAST_PATH"}};

const StmtType* type_of(const std::string& word) {
  for (const StmtType& t : kTypes)
    if (same_ci(word, t.word)) return &t;
  return nullptr;
}

// The statement as the parser gives it when read again from one line: the
// blank that a line end left before "=" or ")" outside quotes goes.
std::string settled(const std::string& text) {
  std::string t;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    const bool next_closes = i + 1 < text.size() && (text[i + 1] == '=' || text[i + 1] == ')');
    if (!quoted && c == ' ' && next_closes) continue;
    t += c;
  }
  return t;
}

int32_t keep_statement(SETUP_STATUS* s, const std::string& text) {
  std::string t = settled(text);
  while (!t.empty() && (t.back() == ';' || t.back() == ' ' || t.back() == '\n')) t.pop_back();
  auto* k = static_cast<KEPT_STMT*>(std::calloc(1, sizeof(KEPT_STMT) + t.size()));
  if (k == nullptr) return fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, "load_zoz_config");
  k->length = static_cast<int32_t>(t.size());
  std::memcpy(k->text, t.data(), t.size());
  list_add(&s->kept_stmts, k);
  return INST_OK;
}

int32_t read_entry(SETUP_STATUS* s, Stmts& st, const StmtType& t) {
  SERVER_ENTRY* e = new_item<SERVER_ENTRY>();
  if (e == nullptr) return fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, "load_zoz_config");
  e->stmt_kind = t.kind;
  e->role = t.role;
  e->transport = t.transport;
  Keys k(s, st, t.cls);
  bool dropped = false;
  int32_t rc = INST_OK;
  switch (t.kind) {
    case ZOZ_SERV_LOC:
      rc = read_local(k, e, &dropped);
      break;
    case ZOZ_GS_NODE:
      rc = read_node(k, e);
      break;
    case ZOZ_REQ_FAST_PATH:
      rc = read_fast_path(k, e);
      break;
    default:
      rc = read_netbios(s, k, e);
  }
  if (rc != INST_OK || dropped) {
    std::free(e);
    return rc;
  }
  list_add(&s->server_list, e);
  return INST_OK;
}

int32_t read_statement(SETUP_STATUS* s, Stmts& st) {
  std::string word;
  if (uint16_t rc = st.value(st.text(), "TYPE=", &word)) {
    trace_fail("Error parsing string in SSGSI.CFG");
    return fail(s, rc, INST_LEVEL_ERROR, kFile);
  }
  const StmtType* t = type_of(word);
  return t != nullptr ? read_entry(s, st, *t) : keep_statement(s, st.text());
}

}  // namespace

namespace installr::pathcfg {

constexpr const char* kKindNames[] = {
    "DBSERVER", "PHSERVER", "OSCMDS",   "VSSTAT",   "",         "VS3270EH", "VS5250EH", "VS3270MX",
    "VSASCII",  "VS3270LU", "DIRECTRY", "MAILBOX ", "SESMON  ", "HOSTLINK", "APPSTOR",  "KQSERVER"};

int32_t server_kind_of(const char* name) {
  const std::size_t n = std::strlen(name);
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (std::strlen(kKindNames[i]) >= n && strncasecmp(kKindNames[i], name, n) == 0)
      return static_cast<int32_t>(i) + 1 == 5 ? 0 : static_cast<int32_t>(i) + 1;
  return 0;
}

}  // namespace installr::pathcfg

extern "C" {

int32_t load_zoz_config(SETUP_STATUS* s) {
  Flow f("load_zoz_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  list_free(&s->server_list);
  list_free(&s->kept_stmts);
  if (!file_exists(kFile)) return f.ret(INST_OK);
  Stmts st(s, kFile);
  return f.ret(each_statement(
      s, st, kFile, "No valid stmts in SSGSI.CFG - using defaults.", "Error parsing SSGSI.CFG",
      [&] { return read_statement(s, st); }, CFG_FLAG_COL1_COMMENT));
}

SERVER_ENTRY* find_zoz_item(SERVER_ENTRY* list, int32_t kind) {
  for (; list != nullptr; list = list->next)
    if (list->server_kind == kind) return list;
  return nullptr;
}

}  // extern "C"
