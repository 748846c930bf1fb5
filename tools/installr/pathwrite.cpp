// The path configuration SSGSI.CFG written from the model: commented
// sections in a fixed order, the values of the entries read before where
// there is one, the statements of other types after the last section.
#include <strings.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "instlib.h"
#include "msgcat.h"

using namespace installr;

namespace {

constexpr const char* kPathFile = "SSGSI.CFG";
constexpr int32_t kDefaultMaximum = 16368;

struct KnownServer {
  int32_t kind;
  const char* name;
  const char* program;
  int32_t message;
  int32_t remote_message;
};
constexpr KnownServer kServers[] = {{ZOZ_KIND_DBSERVER, "DBSERVER", "TMSB2", 915, 915},
                                    {ZOZ_KIND_PHSERVER, "PHSERVER", "PHSERVER", 916, 916},
                                    {ZOZ_KIND_OSCMDS, "OSCMDS", "", 917, 917},
                                    {ZOZ_KIND_VSSTAT, "VSSTAT", "VSSTAT", 919, 931},
                                    {ZOZ_KIND_SESMON, "SESMON  ", "SESMON  ", 930, 930},
                                    {ZOZ_KIND_HOSTLINK, "HOSTLINK", "HOSTLINK", 941, 941},
                                    {ZOZ_KIND_APPSTOR, "APPSTOR", "APPSTOR", 942, 944},
                                    {ZOZ_KIND_KQSERVER, "KQSERVER", "SPEECHMG", 946, 946}};

const KnownServer& known(int32_t kind) {
  for (const KnownServer& k : kServers)
    if (k.kind == kind) return k;
  return kServers[0];
}

int32_t quantity(SETUP_STATUS* s, int32_t kind) {
  int32_t q = 0;
  calculate_quantity(s, kind, &q);
  return q;
}

bool has_card(const SETUP_STATUS* s) {
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    if (c->enabled != 0 && c->excluded == 0) return true;
  return false;
}

// One statement: TYPE= on its line, its keywords on lines of their own.
class Statement {
 public:
  explicit Statement(const char* type) : type_(type) {}
  void add(std::string keyword) { keys_.push_back(std::move(keyword)); }
  void add(const char* keyword, const std::string& value) { keys_.push_back(keyword + value); }
  void quoted(const char* keyword, const std::string& value) {
    keys_.push_back(std::string(keyword) + "\"" + value + "\"");
  }
  void write(FileWriter& w) const {
    std::string text = std::string("TYPE=") + type_;
    for (const std::string& k : keys_) text += "\n  " + k;
    w.line(text + ";");
  }

 private:
  const char* type_;
  std::vector<std::string> keys_;
};

const char* type_word(int32_t stmt_kind) {
  switch (stmt_kind) {
    case ZOZ_SERV_LOC:
      return "SERV_LOC";
    case ZOZ_SERV_LOC_NETB:
      return "SERV_LOC_NETB";
    case ZOZ_SERV_NETB:
      return "SERV_NETB";
    case ZOZ_REQ_LOC_NETB:
      return "REQ_LOC_NETB";
    case ZOZ_REQ_NETB:
      return "REQ_NETB";
    default:
      return "REQ_FAST_PATH";
  }
}

void restore_netbios(const SERVER_ENTRY& e, Statement& st) {
  const ZOZ_NETBIOS& n = e.u.netbios;
  const bool server = e.role == ZOZ_ROLE_SERVER;
  if (server) st.add("SERVER_NAME=", n.server_name);
  if (e.stmt_kind == ZOZ_SERV_NETB) st.add(n.data_form == 2 ? "DATA=EBCDIC" : "DATA=ASCII0");
  if (server) st.add("CALL_NAME=", n.call_name);
  if (n.group_listen[0] != '\0') st.add("GROUP_LISTEN=", n.group_listen);
  if (n.private_listen[0] != '\0') st.add("PRIVATE_LISTEN=", n.private_listen);
  if (!server) st.add("MAXIMUM=", std::to_string(n.maximum));
  if (n.timeout > 0) st.add("TIMEOUT=", std::to_string(n.timeout));
  if (n.convert_data != 0) st.add("CONVERT_DATA");
  if (n.node_link != 0) st.add("ZOZ_NODE");
}

// An entry read from the file that no section wrote, from its values.
Statement restore(const SERVER_ENTRY& e) {
  Statement st(type_word(e.stmt_kind));
  if (e.description[0] != '\0') st.quoted("DESCRIPTION=", e.description);
  if (e.stmt_kind == ZOZ_SERV_LOC) {
    const ZOZ_LOCAL& l = e.u.local;
    st.add("SERVER_NAME=", l.server_name);
    st.add("PROGRAM=", l.program);
    if (l.parm[0] != '\0') st.quoted("PARM=", l.parm);
    if (l.convert_data != 0) st.add("CONVERT_DATA");
    if (l.extended != 0) {
      st.add("EXTENDED_INTERFACE");
      st.add("QUANTITY=", std::to_string(e.quantity + (l.extra_paths > 0 ? l.extra_paths : 0)));
    } else {
      st.add("ENTRY_NAME=", l.entry_name);
    }
    return st;
  }
  if (e.stmt_kind == ZOZ_REQ_FAST_PATH)
    st.add("MAXIMUM=", std::to_string(e.u.fast.maximum));
  else
    restore_netbios(e, st);
  st.add("QUANTITY=", std::to_string(e.quantity));
  return st;
}

// The lines of a kept statement as the parser reads them back to the same
// text: broken at blanks outside quotes and brackets, never before a word
// that would start a statement. False for a text that cannot come back as
// it is: a '*', a control character, or a word too long for a line.
bool kept_lines(const KEPT_STMT& k, std::vector<std::string>* out) {
  constexpr std::size_t kWidth = CFG_MAX_LINE - 8;
  const std::string text(k.text, static_cast<std::size_t>(k.length));
  std::vector<std::size_t> breaks;
  bool quoted = false, bracket = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '*') return false;
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '(' || c == ')')) bracket = c == '(';
    if (c == ' ' && !quoted && !bracket && strncasecmp(text.c_str() + i + 1, "TYPE=", 5) != 0)
      breaks.push_back(i);
  }
  std::size_t begin = 0;
  while (text.size() + 1 - begin > kWidth) {
    std::size_t cut = std::string::npos;
    for (std::size_t b : breaks)
      if (b > begin && b - begin < kWidth) cut = b;
    if (cut == std::string::npos) return false;
    out->push_back(text.substr(begin, cut + 1 - begin));
    begin = cut + 1;
  }
  out->push_back(text.substr(begin) + ";");
  return true;
}

// 0 when every kept statement can be written back as it was read, else
// refuse() for the first that cannot.
int32_t check_kept(SETUP_STATUS* s) {
  std::vector<std::string> lines;
  for (const KEPT_STMT* k = s->kept_stmts; k != nullptr; k = k->next)
    if (!kept_lines(*k, &lines))
      return refuse(s, std::string(k->text, static_cast<std::size_t>(k->length)).c_str(),
                    kPathFile);
  return INST_OK;
}

class ZozWriter {
 public:
  ZozWriter(SETUP_STATUS* s, FileWriter& w) : s_(s), w_(w) {}

  // The first entry of the kind (only of the statement kind when given),
  // marked as written.
  const SERVER_ENTRY* stored(int32_t kind, int32_t stmt_kind = -1) {
    const SERVER_ENTRY* e = find_zoz_item(s_->server_list, kind);
    if (e != nullptr && stmt_kind >= 0 && e->stmt_kind != stmt_kind) return nullptr;
    return used(e);
  }
  const SERVER_ENTRY* used(const SERVER_ENTRY* e) {
    if (e != nullptr) used_.insert(e);
    return e;
  }
  // A remote server: the entry of the kind, else the first SERV_NETB of
  // that server name (the reader gives SERV_NETB entries no kind).
  const SERVER_ENTRY* stored_remote(int32_t kind, const char* name) {
    if (const SERVER_ENTRY* e = stored(kind, ZOZ_SERV_NETB)) return e;
    for (const SERVER_ENTRY* e = s_->server_list; e != nullptr; e = e->next)
      if (e->stmt_kind == ZOZ_SERV_NETB && same_ci(e->u.netbios.server_name, name)) return used(e);
    return nullptr;
  }
  // The local client path: the entry of its kind, else one without a
  // private listen name (as this writer wrote it); every such entry is
  // merged into the one path.
  const SERVER_ENTRY* stored_local_path() {
    const SERVER_ENTRY* first = stored(ZOZ_PATH_LOCAL);
    for (const SERVER_ENTRY* e = s_->server_list; e != nullptr; e = e->next)
      if (e->stmt_kind == ZOZ_REQ_LOC_NETB &&
          (e->server_kind == ZOZ_PATH_LOCAL || e->server_kind == 0)) {
        used(e);
        if (first == nullptr) first = e;
      }
    return first;
  }

  std::string msg(int32_t number, const char* insert = nullptr) {
    char buf[256];
    get_msg_psz(buf, number, insert, nullptr, 0, s_);
    return buf;
  }
  void frame(int32_t number) {
    const std::string rule(70, '*');
    w_.line(rule);
    w_.line("* " + msg(number));
    w_.line(rule);
  }

  void node() {
    frame(900);
    Statement st("GS_NODE");
    const SERVER_ENTRY* e = nullptr;
    for (e = s_->server_list; e != nullptr && e->stmt_kind != ZOZ_GS_NODE;) e = e->next;
    used(e);
    if (e != nullptr) {
      if (e->description[0] != '\0') st.quoted("DESCRIPTION=", e->description);
      if (e->u.node.restart_cycle > 0)
        st.add("RESTART_CYCLE_SECONDS=", std::to_string(e->u.node.restart_cycle));
    }
    const int32_t stats = e != nullptr && e->u.node.stats >= 6 ? e->u.node.stats : 5;
    st.add("STATS=", std::to_string(stats));
    st.write(w_);
  }

  // A local server of a known kind, or the user server `user`.
  void local(int32_t kind, const SERVER_ENTRY* user = nullptr) {
    const KnownServer& k = known(kind);
    const SERVER_ENTRY* e =
        user != nullptr ? user : stored(kind, kind == ZOZ_KIND_VSSTAT ? ZOZ_SERV_LOC : -1);
    const ZOZ_LOCAL* l = e != nullptr ? &e->u.local : nullptr;
    Statement st("SERV_LOC");
    st.add("SERVER_NAME=", l != nullptr ? l->server_name : k.name);
    st.add("PROGRAM=", l != nullptr ? l->program : k.program);
    st.quoted("DESCRIPTION=", user != nullptr ? std::string(user->description) : msg(k.message));
    if (kind == ZOZ_KIND_SESMON || kind == ZOZ_KIND_HOSTLINK)
      st.quoted("PARM=", l != nullptr              ? l->parm
                         : kind == ZOZ_KIND_SESMON ? "SESMON.CFG"
                                                   : "HOSTIO.CFG");
    else if (l != nullptr && l->parm[0] != '\0')
      st.quoted("PARM=", l->parm);
    if (l != nullptr && l->convert_data != 0) st.add("CONVERT_DATA");
    if ((l == nullptr || l->extended != 0) && kind != ZOZ_KIND_VSSTAT) {
      st.add("EXTENDED_INTERFACE");
      int32_t q = user != nullptr ? user->quantity : quantity(s_, kind);
      if (l != nullptr && l->extra_paths > 0) q += l->extra_paths;
      st.add("QUANTITY=", std::to_string(q));
    } else {
      st.add("ENTRY_NAME=", l != nullptr ? l->entry_name : "vsstat");
    }
    st.write(w_);
  }

  struct Netb {
    int32_t kind;
    const char* type;
    std::string name;
    std::string description;
    std::string call_name;
    const SERVER_ENTRY* entry;
    bool remote_node;
    int32_t quantity;
  };
  void netbios(const Netb& n) {
    const ZOZ_NETBIOS* e = n.entry != nullptr ? &n.entry->u.netbios : nullptr;
    const bool netb = std::strcmp(n.type, "SERV_NETB") == 0;
    Statement st(n.type);
    st.add("SERVER_NAME=", n.name);
    st.quoted("DESCRIPTION=", n.description);
    if (netb) st.add(e != nullptr && e->data_form == 2 ? "DATA=EBCDIC" : "DATA=ASCII0");
    st.add("CALL_NAME=", e != nullptr && e->call_name[0] != '\0' ? e->call_name : n.call_name);
    if (e != nullptr && e->timeout > 0)
      st.add("TIMEOUT=", std::to_string(e->timeout));
    else if (n.kind == ZOZ_KIND_OSCMDS)
      st.add("TIMEOUT=0");
    else if (n.remote_node)
      st.add("TIMEOUT=120");
    if (e != nullptr && e->convert_data != 0) st.add("CONVERT_DATA");
    if ((e != nullptr && e->node_link != 0) || (n.remote_node && e == nullptr)) st.add("ZOZ_NODE");
    st.add("QUANTITY=", std::to_string(n.quantity));
    st.write(w_);
  }

  void command_server() {
    netbios({ZOZ_KIND_OSCMDS, "SERV_LOC_NETB", "OSCMDS", msg(917), "OS_CMD_SRV",
             stored(ZOZ_KIND_OSCMDS), false, 1});
  }
  void remote_stats() {
    netbios({ZOZ_KIND_VSSTAT, "SERV_NETB", "VSSTAT", msg(931), s_->stats_node,
             stored_remote(ZOZ_KIND_VSSTAT, "VSSTAT"), false, 1});
  }
  void remote_appstor() {
    netbios({ZOZ_KIND_APPSTOR, "SERV_NETB", "APPSTOR", msg(944), s_->vad_node,
             stored_remote(ZOZ_KIND_APPSTOR, "APPSTOR"), false, 3});
  }
  void remote_nodes() {
    bool first = true;
    for (const NODE_ENTRY* n = s_->node_list; n != nullptr; n = n->next) {
      if (n->managed == 0) continue;
      if (first) frame(913);
      first = false;
      const SERVER_ENTRY* e = s_->server_list;
      while (e != nullptr && !(e->stmt_kind == ZOZ_SERV_NETB && e->u.netbios.call_name_check == 1 &&
                               same_ci(e->u.netbios.server_name, n->name)))
        e = e->next;
      netbios({0, "SERV_NETB", n->name, msg(932, n->name), n->name, used(e), true, 1});
    }
  }

  void fast_path() {
    const SERVER_ENTRY* e = stored(ZOZ_PATH_FAST);
    Statement st("REQ_FAST_PATH");
    st.quoted("DESCRIPTION=", msg(918));
    st.add("MAXIMUM=", std::to_string(e != nullptr ? e->u.fast.maximum : kDefaultMaximum));
    st.add("QUANTITY=", std::to_string(quantity(s_, ZOZ_PATH_FAST)));
    st.write(w_);
  }
  void local_path() {
    const SERVER_ENTRY* e = stored_local_path();
    const ZOZ_NETBIOS* n = e != nullptr ? &e->u.netbios : nullptr;
    Statement st("REQ_LOC_NETB");
    st.quoted("DESCRIPTION=", msg(929));
    st.add("MAXIMUM=", std::to_string(n != nullptr ? n->maximum : kDefaultMaximum));
    if (n != nullptr && n->timeout > 0) st.add("TIMEOUT=", std::to_string(n->timeout));
    if (n != nullptr && n->convert_data != 0) st.add("CONVERT_DATA");
    st.add("QUANTITY=", std::to_string(s_->local_path_quantity));
    st.write(w_);
  }
  void lan_path() {
    const SERVER_ENTRY* e = stored(ZOZ_PATH_LAN);
    const ZOZ_NETBIOS* n = e != nullptr ? &e->u.netbios : nullptr;
    Statement st("REQ_NETB");
    st.quoted("DESCRIPTION=", msg(933));
    if (n != nullptr && n->group_listen[0] != '\0') st.add("GROUP_LISTEN=", n->group_listen);
    st.add("MAXIMUM=", std::to_string(n != nullptr ? n->maximum : kDefaultMaximum));
    st.add("QUANTITY=", std::to_string(quantity(s_, ZOZ_PATH_LAN)));
    st.write(w_);
  }

  void user_servers() {
    bool first = true;
    for (const SERVER_ENTRY* e = s_->server_list; e != nullptr; e = e->next) {
      if (e->stmt_kind != ZOZ_SERV_LOC || e->server_class != ZOZ_USER_SERVER) continue;
      if (first) frame(934);
      first = false;
      local(e->server_kind, used(e));
    }
  }
  // Statements of other types, as read, and the entries read that no
  // section wrote, from their values, under a frame of their own.
  void kept() {
    std::vector<const SERVER_ENTRY*> left;
    for (const SERVER_ENTRY* e = s_->server_list; e != nullptr; e = e->next)
      if (used_.count(e) == 0) left.push_back(e);
    if (s_->kept_stmts == nullptr && left.empty()) return;
    frame(935);
    for (const SERVER_ENTRY* e : left) restore(*e).write(w_);
    for (const KEPT_STMT* k = s_->kept_stmts; k != nullptr; k = k->next) {
      std::vector<std::string> lines;
      kept_lines(*k, &lines);  // checked before the file was begun
      for (std::size_t i = 0; i < lines.size(); ++i) w_.line((i > 0 ? "  " : "") + lines[i]);
    }
  }

 private:
  SETUP_STATUS* s_;
  FileWriter& w_;
  std::set<const SERVER_ENTRY*> used_;
};

bool any_emulator(const SETUP_STATUS* s) {
  return s->run_eh3270 != 0 || s->run_eh5250 != 0 || s->run_mx3270 != 0 || s->run_ascii != 0 ||
         s->run_lu3270 != 0;
}

void server_sections(SETUP_STATUS* s, ZozWriter& z) {
  const bool telephony = s->run_appls != 0 && has_card(s);
  if (s->run_appls != 0) {
    z.frame(901), z.local(ZOZ_KIND_DBSERVER);
    if (telephony) z.frame(902), z.local(ZOZ_KIND_PHSERVER);
    z.frame(903), z.command_server();
    z.frame(904), z.fast_path();
  }
  if (s->node_type == 1 && s->stats_node[0] != '\0')
    z.frame(912), z.remote_stats();
  else if (s->run_appls != 0 || s->collect_stats != 0)
    z.frame(905), z.local(ZOZ_KIND_VSSTAT);
  if (s->node_type == 1) z.remote_nodes();
  if (s->feature[0] != 0 && any_emulator(s)) z.frame(908), z.local(ZOZ_KIND_HOSTLINK);
  if (s->run_vad != 0) {
    const bool d = s->vad_node[0] != '\0' && !same_ci(s->vad_node, s->node_name);
    if (s->run_appls != 0 && (s->node_type == 0 || (s->node_type == 1 && !d)))
      z.frame(943), z.local(ZOZ_KIND_APPSTOR);
    else if (s->node_type == 1 && d)
      z.frame(945), z.remote_appstor();
  }
  if (telephony && s->feature[6] != 0) z.frame(947), z.local(ZOZ_KIND_KQSERVER);
}

void path_sections(SETUP_STATUS* s, ZozWriter& z) {
  if (s->local_path_quantity == 0) s->local_path_quantity = quantity(s, ZOZ_PATH_LOCAL);
  if (s->local_path_quantity > 0 || s->local_clients > 0) z.frame(910), z.local_path();
  if (s->node_type == 1 && s->lan_clients > 0) z.frame(914), z.lan_path();
}

}  // namespace

extern "C" {

int32_t get_msg_psz(char* out, int32_t number, const char* insert1, const char* insert2,
                    int32_t type_add, SETUP_STATUS* s) {
  char buf[MSG_FORMATTED_MAX + 64] = {};
  const char* language = s != nullptr ? s->language_letter : "E";
  const int32_t rc =
      rur_com_msg_ui(0, number, MSG_TO_BUFFER + type_add, buf, insert1, insert2, language);
  if (rc < 0)
    std::snprintf(out, 256, "Message handler error: %d getting message: %d", rc, number);
  else
    copy_text(out, 256, buf);
  return 0;
}

int32_t write_zoz_config(SETUP_STATUS* s) {
  Flow f("write_zoz_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (int32_t rc = check_kept(s)) return f.ret(rc);
  backup(kPathFile, "SSGSI.BAK");
  FileWriter w(kPathFile);
  ZozWriter z(s, w);
  z.node();
  server_sections(s, z);
  path_sections(s, z);
  z.user_servers();
  if (s->run_appls != 0) z.frame(911), z.local(ZOZ_KIND_SESMON);
  z.kept();
  if (int32_t rc = commit(s, w, kPathFile)) return f.ret(rc);
  s->ssgsi_changed = 1;
  return f.ret(INST_OK);
}

}  // extern "C"
