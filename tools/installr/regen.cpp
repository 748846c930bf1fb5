// Change tracking and the regeneration of a whole installation: missing
// and stale files, the node's renaming, the server quantities of the path
// configuration and VSINIT.CMD.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "instlib.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

using namespace installr;

namespace {

struct FlagName {
  const char* name;
  int32_t SETUP_STATUS::*field;
};
#define VS_FLAG(f) \
  { #f, &SETUP_STATUS::f }
constexpr FlagName kFlags[] = {
    VS_FLAG(nodename_changed),  VS_FLAG(general_changed),       VS_FLAG(node_changed),
    VS_FLAG(nodelist_changed),  VS_FLAG(log_changed),           VS_FLAG(apps_changed),
    VS_FLAG(sessmon_changed),   VS_FLAG(preload_changed),       VS_FLAG(hardware_changed),
    VS_FLAG(eh3270_changed),    VS_FLAG(eh5250_changed),        VS_FLAG(ms3270_changed),
    VS_FLAG(ascii_changed),     VS_FLAG(lu3270_changed),        VS_FLAG(quillex_changed),
    VS_FLAG(appc_changed),      VS_FLAG(alerts_changed),        VS_FLAG(mailbox_changed),
    VS_FLAG(extra_changed),     VS_FLAG(usersrv_changed),       VS_FLAG(tmsdef_changed),
    VS_FLAG(cfgdist_changed),   VS_FLAG(vsgbl_changed),         VS_FLAG(vsvad_changed),
    VS_FLAG(ssgsi_changed),     VS_FLAG(ndl_changed),           VS_FLAG(sesmon_changed),
    VS_FLAG(mbmgr_changed),     VS_FLAG(dirsrv_changed),        VS_FLAG(mbsrv_changed),
    VS_FLAG(node_desc_changed), VS_FLAG(lu3270_prefix_changed), VS_FLAG(vsinit_changed),
    VS_FLAG(demoappl_changed),  VS_FLAG(murmex_changed),        VS_FLAG(vskq_changed),
    VS_FLAG(new_hardware)};
#undef VS_FLAG

int32_t count(const DBL_ITEM* l) {
  int32_t n = 0;
  for (; l != nullptr; l = l->next) ++n;
  return n;
}
template <typename T>
int32_t count(const T* l) {
  return count(reinterpret_cast<const DBL_ITEM*>(l));
}

int32_t listed_quantity(SETUP_STATUS* s, int32_t kind) {
  const SERVER_ENTRY* e = find_zoz_item(s->server_list, kind);
  return e != nullptr ? e->quantity : 0;
}

int32_t fast_path_quantity(SETUP_STATUS* s, int32_t q) {
  int32_t r = q + 6;
  if (s->run_appls != 0) r += (listed_quantity(s, ZOZ_KIND_PHSERVER) + 3) / 4;
  const bool local_vad =
      s->node_type == 0 ||
      (s->node_type == 1 && (s->vad_node[0] == '\0' || same_ci(s->vad_node, s->node_name)));
  if (s->run_vad != 0 && local_vad)
    r += 3 * (s->vad_clients + 1) + listed_quantity(s, ZOZ_KIND_APPSTOR);
  return r;
}

int32_t quantity_of(SETUP_STATUS* s, int32_t kind) {
  const int32_t n = s->inst_line;
  const int32_t q = (n + 3) / 4;
  const int32_t sessions = count(s->exec_list);
  switch (kind) {
    case ZOZ_KIND_DBSERVER:
      return n + q + 7;
    case ZOZ_KIND_PHSERVER:
      return n + 6;
    case ZOZ_KIND_OSCMDS:
    case ZOZ_KIND_VSSTAT:
    case ZOZ_KIND_SESMON:
    case ZOZ_PATH_NODE_MGR:
    case 101:
      return 1;
    case ZOZ_KIND_DIRECTRY:
    case ZOZ_KIND_MAILBOX:
    case ZOZ_KIND_KQSERVER:
      return n;
    case ZOZ_KIND_HOSTLINK:
      return (n > sessions ? n : sessions) + 3;
    case ZOZ_KIND_APPSTOR:
      return 3 * s->vad_clients + 4;
    case ZOZ_PATH_LOCAL:
      return n + 3 + (s->run_nodemgr != 0 ? 1 : 0) + (s->run_vad != 0 ? 4 : 0) +
             (sessions > n ? sessions - n : 0);
    case ZOZ_PATH_LAN:
      return s->lan_clients;
    case ZOZ_PATH_FAST:
      return fast_path_quantity(s, q);
    default:
      return 0;
  }
}

bool missing(const char* file, const char* trace_line) {
  if (file_exists(file)) return false;
  trace_text(trace_line);
  return true;
}

// The modification time of a file; 0 when it cannot be read.
long long mtime_ns(const std::string& path) {
  struct stat st {};
  if (vsbase::os::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// DIALOGIC.INF of the DLCFGPATH directory newer than TSHARD.CFG.
bool inf_newer() {
  const char* dir = std::getenv("DLCFGPATH");
  if (dir == nullptr || *dir == '\0') return false;
  std::string path = vsbase::native_path(dir);
  if (path.back() != '/') path += '/';
  const std::string inf = vsbase::existing_path(path + "DIALOGIC.INF");
  const long long inf_time = mtime_ns(inf);
  return inf_time != 0 && inf_time > mtime_ns(read_path("TSHARD.CFG"));
}

void detect_hardware(SETUP_STATUS* s) {
  if (s->runtime == 0) return;
  if (missing("TSHARD.CFG", "TSHARD not found")) {
    s->hardware_changed = 1;
  } else if (s->new_hardware != 0) {
    trace_text("TSHARD changed for new hardware");
    s->hardware_changed = 1;
  } else if (inf_newer()) {
    trace_text("INF newer than TSHARD");
    s->hardware_changed = 1;
  }
}

void detect_files(SETUP_STATUS* s) {
  if (missing("TMSDEF.CFG", "TMSDEF not found")) s->tmsdef_changed = 1;
  detect_hardware(s);
  if (missing("CFGDIST.CFG", "CFGDIST not found")) s->cfgdist_changed = 1;
  if (missing("VSGBL.CFG", "VSGBL not found")) s->vsgbl_changed = 1;
  if (missing("DEMOAPPL.CTL", "DEMOAPPL not found")) s->demoappl_changed = 1;
  if (missing((std::string(s->node_name) + ".NDL").c_str(), "NODELIST not found"))
    s->ndl_changed = 1;
  if ((s->exec_list != nullptr || s->preload_list != nullptr) &&
      missing("SESMON.CFG", "SESMON not found"))
    s->sesmon_changed = 1;
  if (s->feature[0] != 0) {
    if (missing("HOSTIO.CFG", "HOSTIO.CFG not found"))
      s->eh3270_changed = s->eh5250_changed = s->ascii_changed = s->lu3270_changed = 1;
    if (s->alerts_type != 0 && missing("ALARMLIB.CFG", "ALARMLIB not found")) s->alerts_changed = 1;
  }
  if (s->feature[6] != 0 && missing("VSKQ.CFG", "VSKQ.CFG not found")) s->vskq_changed = 1;
  if (missing("SSGSI.CFG", "SSGSI not found")) s->ssgsi_changed = 1;
  if (missing("VSINIT.CMD", "VSINIT not found")) s->vsinit_changed = 1;
}

// The change flags (new_hardware not among them) as one word per flag.
std::vector<int32_t> flags_of(const SETUP_STATUS* s) {
  std::vector<int32_t> v;
  for (const FlagName& f : kFlags)
    if (f.field != &SETUP_STATUS::new_hardware) v.push_back(s->*f.field);
  return v;
}

std::string vsinit_text(const SETUP_STATUS* s, const std::string& dir) {
  std::string text;
  if (dir[0] == '/')
    text = "C:\ncd" + dir + "\n";
  else
    text = dir.substr(0, 2) + "\ncd" + dir.substr(2) + "\n";
  if (s->run_appls != 0 || s->collect_stats != 0 || s->run_nodemgr != 0) text += "rungsi\n";
  text += "exit\n";
  if (s->run_mx3270 != 0 || s->run_appc != 0) text += ":quit\n";
  return text;
}

void rename_own_entries(SETUP_STATUS* s, const char* old_name, const char* new_name) {
  for (NODE_ENTRY* n = s->node_list; n != nullptr; n = n->next)
    if (n->remote == 0 && same_ci(n->name, old_name)) {
      copy_text(n->name, new_name);
      n->managed = 0;
      s->ndl_changed = 1;
    }
  for (NODE_ENTRY* n = s->node_list; n != nullptr; n = n->next)
    if (n->remote == 1 && same_ci(n->name, new_name)) {
      s->node_list = reinterpret_cast<NODE_ENTRY*>(s_remove_dbl_item(
          reinterpret_cast<DBL_ITEM*>(s->node_list), reinterpret_cast<DBL_ITEM*>(n)));
      s->ndl_changed = 1;
      return;
    }
}

}  // namespace

extern "C" {

int32_t calculate_quantity(SETUP_STATUS* s, int32_t kind, int32_t* quantity) {
  Flow f("calculate_quantity");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  const int32_t q = quantity_of(s, kind);
  if (quantity != nullptr) *quantity = q;
  trace_value("quantity", q);
  return f.ret(INST_OK);
}

int32_t detect_changes(SETUP_STATUS* s) {
  Flow f("detect_changes");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  // The readers are not used after this: a later one answers the parser's
  // failure instead of using a closed session.
  if (s->parser != nullptr) {
    if (const Parser* p = parser()) p->close(s->parser);
    s->parser = nullptr;
  }
  const std::vector<int32_t> before = flags_of(s);
  detect_files(s);
  return f.ret(flags_of(s) != before ? 1 : 0);
}

int32_t reset_change_state(SETUP_STATUS* s, int32_t keep) {
  Flow f("reset_change_state");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (const FlagName& flag : kFlags) s->*flag.field = keep != 0 ? s->*flag.field & 1 : 0;
  return f.ret(INST_OK);
}

int32_t write_all_files(SETUP_STATUS* s) {
  Flow f("write_all_files");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (const FlagName& flag : kFlags) trace(TRACE_EVENT_U, 0, flag.name, s->*flag.field);
  write_tmsdef_config(s);
  write_tshard_config(s);
  write_dist_config(s);
  write_global_config(s);
  write_demoappl(s);
  write_nodelist(s);
  write_sessmon_config(s);
  if (s->feature[0] != 0) {
    write_comms_config(s);
    if (s->alerts_type != 0) {
      write_alerts_config(s);
    } else if (file_exists("ALARMLIB.CFG")) {
      trace_text("Deleting alerts config file");
      std::remove(read_path("ALARMLIB.CFG").c_str());
    }
  }
  if (s->feature[6] != 0) write_murmex_config(s);
  write_zoz_config(s);
  write_vsinit(s);
  return f.ret(INST_OK);
}

int32_t propagate_node_name(SETUP_STATUS* s, const char* old_name, const char* new_name) {
  Flow f("propagate_node_name");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (old_name == nullptr || new_name == nullptr) return f.ret(INST_OK);
  if (int32_t rc = check_plain(s, {new_name}, "VSGBL.CFG")) return f.ret(rc);
  const std::string old_copy = old_name;  // may be node_name itself
  copy_text(s->node_name, new_name);
  rename_own_entries(s, old_copy.c_str(), new_name);
  const int32_t rc = set_var_value(s->global_vars, "zoz_name", new_name);
  s->vsgbl_changed = 1;
  return f.ret(rc);
}

int32_t propagate_node_desc(SETUP_STATUS* s, const char* description) {
  Flow f("propagate_node_desc");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (description == nullptr) return f.ret(INST_OK);
  if (!quotable(description, false)) return f.ret(refuse(s, description, "NODELIST"));
  for (NODE_ENTRY* n = s->node_list; n != nullptr; n = n->next)
    if (same_ci(n->name, s->node_name)) {
      copy_text(n->description, description);
      s->ndl_changed = 1;
      break;
    }
  return f.ret(INST_OK);
}

int32_t write_vsinit(SETUP_STATUS* s) {
  Flow f("write_vsinit");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  const char* dir = get_var_value(s->global_vars, "inst_dir");
  if (dir == nullptr || std::string_view(dir).size() < 2) {
    trace_fail("inst_dir missing or too short");
    return f.ret(fail(s, INST_RC_WRITE_OPEN, INST_LEVEL_ERROR, "inst_dir"));
  }
  backup("VSINIT.CMD", "VSINIT.BAK");
  FileWriter w("VSINIT.CMD");
  w.data() = vsinit_text(s, dir);
  if (int32_t rc = commit(s, w, "VSINIT.CMD")) return f.ret(rc);
  s->vsinit_changed = 1;
  return f.ret(INST_OK);
}

}  // extern "C"
