// The service files: VSGBL.CFG, HOSTIO.NET, ALARMLIB.CFG, MBSRV.CFG,
// MBMGR.CFG, DIRSRV.CFG, VSVAD.CFG and DEMOAPPL.CTL; user servers and the
// extra client paths of the path configuration.
#include <cctype>
#include <cstring>
#include <string>

#include "instlib.h"
#include "sysk_file.h"

using namespace installr;

namespace {

constexpr const char* kQuillexFile = "HOSTIO.NET";
constexpr const char* kAlertsFile = "ALARMLIB.CFG";
constexpr const char* kMailboxFile = "MBSRV.CFG";

// A failure of a reader: the trace line, level 2, the file, the code.
int32_t read_failed(SETUP_STATUS* s, uint16_t rc, const char* text, const char* file) {
  trace_fail(text);
  return fail(s, rc, INST_LEVEL_ERROR, file);
}

int32_t no_statement(SETUP_STATUS* s, const char* file) {
  trace_fail(std::string("No valid stmts in ") + file + ".");
  return fail(s, INST_RC_NO_STMT, INST_LEVEL_WARNING, file);
}

// The value of `name` in the list, or `fallback` when absent or empty.
std::string var_or(VAR_REC* list, const char* name, const char* fallback) {
  const char* v = get_var_value(list, name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

void var(FileWriter& w, const char* name, const std::string& value) {
  w.data() += variable_line(name, value);
}

// The common writer frame: the backup, the condition, the file, the flag.
template <typename Body>
int32_t write_file(SETUP_STATUS* s, const char* file, const char* backup_name, int32_t* flag,
                   bool (*when)(const SETUP_STATUS*), Body body) {
  if (!backup(file, backup_name) && flag != nullptr) *flag = 1;
  if (when != nullptr && !when(s)) return INST_OK;
  FileWriter w(file);
  if (int32_t rc = body(w)) return rc;
  if (int32_t rc = commit(s, w, file)) return rc;
  if (flag != nullptr) *flag = 1;
  return INST_OK;
}

// The emulator server lines of VSVAD.CFG and DEMOAPPL.CTL.
void emulator_vars(SETUP_STATUS* s, FileWriter& w, bool with_mux) {
  if (s->run_eh3270 != 0) var(w, "HX32_server", s->emul_group[EMUL_EH3270]);
  if (s->run_eh5250 != 0) var(w, "5250_server", s->emul_group[EMUL_EH5250]);
  if (with_mux && s->run_mx3270 != 0) var(w, "3270_server", s->emul_group[EMUL_MX3270]);
  if (s->run_ascii != 0) var(w, "ASCII_server", s->emul_group[EMUL_ASCII]);
  if (s->run_lu3270 != 0) var(w, "LUA3270_server", s->emul_group[EMUL_LU3270]);
}

void server_vars(FileWriter& w, std::initializer_list<const char*> names, const std::string& v) {
  for (const char* n : names) var(w, n, v);
}

int32_t quillex_card(SETUP_STATUS* s, Stmts& st) {
  std::string v;
  if (uint16_t rc = st.next("CARD=", nullptr, true)) {
    if (rc == CFG_RC_NO_STMT) return no_statement(s, kQuillexFile);
    return fail(s, rc, INST_LEVEL_ERROR, kQuillexFile);
  }
  if (uint16_t rc = st.value(st.text(), "CARD=", &v))
    return read_failed(s, rc, "Error getting CARD=.", kQuillexFile);
  if (uint16_t rc = st.number(v.c_str(), &s->quillex_card))
    return read_failed(s, rc, "Error getting CARD=.", kQuillexFile);
  if (uint16_t rc = st.value(st.text(), "MAXDATA=", &v))
    return read_failed(s, rc, "Error getting MAXDATA=.", kQuillexFile);
  if (uint16_t rc = st.number(v.c_str(), &s->quillex_maxdata))
    return read_failed(s, rc, "Invalid number in maxdata", kQuillexFile);
  return INST_OK;
}

int32_t quillex_line(SETUP_STATUS* s, Stmts& st) {
  std::string v;
  if (uint16_t rc = st.next("LINE=", nullptr, true)) {
    if (rc == CFG_RC_NO_STMT) return no_statement(s, kQuillexFile);
    return fail(s, rc, INST_LEVEL_ERROR, kQuillexFile);
  }
  if (uint16_t rc = st.value(st.text(), "LINE=", &v))
    return read_failed(s, rc, "Error getting LINE=.", kQuillexFile);
  if (uint16_t rc = st.number(v.c_str(), &s->quillex_port))
    return read_failed(s, rc, "Error getting LINE=.", kQuillexFile);
  if (uint16_t rc = st.value(st.text(), "POLLTIMEOUT=", &v))
    return read_failed(s, rc, "Error getting POLLTIMEOUT=.", kQuillexFile);
  if (uint16_t rc = st.number(v.c_str(), &s->quillex_polltimeout))
    return read_failed(s, rc, "Invalid number in polltimeout", kQuillexFile);
  if (uint16_t rc = st.value(st.text(), "POLLADDR=", &v))
    return read_failed(s, rc, "Error getting POLLADDR=.", kQuillexFile);
  if (!plain(v.c_str())) return refuse(s, v.c_str(), kQuillexFile);
  keep_field(s, s->quillex_polladdr, v.c_str(), kQuillexFile, "POLLADDR=");
  if (uint16_t rc = st.value(st.text(), "NRZ=", &v))
    return read_failed(s, rc, "Error getting NRZ=.", kQuillexFile);
  s->quillex_nrzi = same_ci(v, "NRZI") ? 1 : 0;
  const uint16_t rc = st.value(st.text(), "EIB_USE=", &v);
  if (rc != 0 && rc != CFG_RC_NO_KEYWORD)
    return read_failed(s, rc, "Error getting EIB_USE=.", kQuillexFile);
  if (rc == 0 && same_ci(v, "RS232")) s->quillex_interface = 1;
  if (rc == 0 && same_ci(v, "V35")) s->quillex_interface = 2;
  return INST_OK;
}

// The "inst_dir" path of a module as the installation writes it; 4023
// (error_text "inst_dir") when the variable is missing or too short.
int32_t module_path(SETUP_STATUS* s, const char* module, std::string* out) {
  const char* dir = get_var_value(s->global_vars, "inst_dir");
  if (dir == nullptr || std::strlen(dir) < 2) {
    trace_fail("inst_dir missing or too short");
    return fail(s, INST_RC_WRITE_OPEN, INST_LEVEL_ERROR, "inst_dir");
  }
  *out = std::string(dir) + "\\" + module;
  return INST_OK;
}

// An optional decimal keyword of the statement into `out`.
int32_t optional_number(SETUP_STATUS* s, Stmts& st, const char* keyword, int32_t* out,
                        const std::string& text, const char* file) {
  std::string v;
  const uint16_t rc = st.value(st.text(), keyword, &v);
  if (rc == CFG_RC_NO_KEYWORD) return INST_OK;
  if (rc != 0) return read_failed(s, rc, text.c_str(), file);
  if (uint16_t n = st.number(v.c_str(), out)) return read_failed(s, n, text.c_str(), file);
  return INST_OK;
}

// A module name as the node loads it: 1 to 8 letters, digits and
// "_-$#@." not led by ".".
bool module_name(const char* name) {
  const std::size_t n = name != nullptr ? std::strlen(name) : 0;
  if (n == 0 || n > 8 || name[0] == '.') return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i])) &&
        std::strchr("_-$#@.", name[i]) == nullptr)
      return false;
  return true;
}

bool nodename_or(const SETUP_STATUS* s, int32_t flag) {
  return s->nodename_changed != 0 || flag != 0;
}

}  // namespace

extern "C" {

int32_t write_global_config(SETUP_STATUS* s) {
  Flow f("write_global_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (file_exists("VSGBL.CFG")) {
    const std::string path = read_path("VSGBL.CFG");
    cs_file_setattr(path.c_str(), CS_ATTR_READONLY, 0);
    cs_file_setattr(path.c_str(), CS_ATTR_HIDDEN, 0);
  }
  return f.ret(
      write_file(s, "VSGBL.CFG", "VSGBL.BAK", &s->vsgbl_changed, nullptr, [s](FileWriter& w) {
        auto from = [&](const char* name) {
          if (const char* v = get_var_value(s->global_vars, name)) var(w, name, v);
        };
        auto yes_no = [&](const char* name, int32_t on) { var(w, name, on != 0 ? "YES" : "NO"); };
        for (const char* n : {"inst_dir", "voice_language", "voice_mode", "db_path", "fax_path",
                              "zoz_name", "tr_adapter", "node_desc"})
          from(n);
        yes_no("feature1", s->feature[0]);
        for (const char* n : {"feature2", "feature3", "feature4"}) from(n);
        yes_no("feature5", s->feature[4]);
        yes_no("feature6", s->feature[5]);
        yes_no("feature7", s->feature[6]);
        from("screen_lang");
        from("current_version");
        var(w, "inst_line", std::to_string(s->inst_line));
        from("pp_num");
        from("pm_card");
        return INST_OK;
      }));
}

int32_t load_quillex_config(SETUP_STATUS* s) {
  Flow f("load_quillex_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!file_exists(kQuillexFile)) return f.ret(INST_OK);
  Stmts st(s, kQuillexFile);
  if (int32_t rc = quillex_card(s, st)) return f.ret(rc);
  return f.ret(quillex_line(s, st));
}

int32_t write_quillex_config(SETUP_STATUS* s) {
  Flow f("write_quillex_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  auto when = [](const SETUP_STATUS* m) { return m->quillex_changed != 0; };
  return f.ret(
      write_file(s, kQuillexFile, "HOSTIO.BK", &s->quillex_changed, when, [s](FileWriter& w) {
        std::string card, line;
        if (int32_t rc = module_path(s, "GENPSDLC.EXE", &card)) return rc;
        if (int32_t rc = module_path(s, "SDLCSEC.EXE", &line)) return rc;
        w.line("CARD=" + std::to_string(s->quillex_card) + " LOADMOD=" + card +
               " MAXDATA=" + std::to_string(s->quillex_maxdata) + " TYPE=TAMS_CARD;");
        w.line("LINE=" + std::to_string(s->quillex_port) + " USAGE=SECONDARY POLLTIMEOUT=" +
               std::to_string(s->quillex_polltimeout) + " POLLADDR=" + s->quillex_polladdr);
        std::string l = "  LOADMOD=" + line + " NRZ=" + (s->quillex_nrzi != 0 ? "NRZI" : "NRZ");
        if (s->quillex_interface != 0)
          l += s->quillex_interface == 1 ? " EIB_USE=RS232" : " EIB_USE=V35";
        w.line(l + " TYPE=TAMS_LINE;");
        return INST_OK;
      }));
}

int32_t load_alerts_config(SETUP_STATUS* s) {
  Flow f("load_alerts_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!file_exists(kAlertsFile) && file_exists("ALARMLI.CFG")) {
    trace_text("Renaming old to new");
    std::rename(read_path("ALARMLI.CFG").c_str(), kAlertsFile);
  }
  if (!file_exists(kAlertsFile)) {
    s->alerts_type = 0;
    copy_text(s->alerts_name, s->node_name);
    return f.ret(INST_OK);
  }
  Stmts st(s, kAlertsFile);
  const uint16_t rc = st.next("TYPE=", "ALERTS", true);
  if (rc == CFG_RC_NO_STMT) {
    s->alerts_name[0] = '\0';
    s->alerts_type = 1;
    return f.ret(no_statement(s, kAlertsFile));
  }
  if (rc != 0) return f.ret(fail(s, rc, INST_LEVEL_ERROR, kAlertsFile));
  s->alerts_type = 1;
  std::string v;
  const uint16_t crc = st.value(st.text(), "CONNECT=", &v);
  if (crc != 0 && crc != CFG_RC_NO_KEYWORD)
    read_failed(s, crc, "Error getting CONNECT=.", kAlertsFile);
  return f.ret(INST_OK);
}

int32_t write_alerts_config(SETUP_STATUS* s) {
  Flow f("write_alerts_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  auto when = [](const SETUP_STATUS* m) { return m->alerts_changed != 0; };
  return f.ret(
      write_file(s, kAlertsFile, "ALARMLIB.BAK", &s->alerts_changed, when, [s](FileWriter& w) {
        std::string connect = "HX";
        if (s->alerts_type == 2) {
          if (int32_t rc = check_plain(s, {s->alerts_name}, kAlertsFile)) return rc;
          connect =
              std::string("MX NAME=") + s->alerts_name + " CARD=" + std::to_string(s->quillex_card);
        }
        w.line("TYPE=ALERTS CONNECT=" + connect + " PPNO=27R6053;");
        return INST_OK;
      }));
}

int32_t load_mailbox_config(SETUP_STATUS* s) {
  Flow f("load_mailbox_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!file_exists(kMailboxFile)) return f.ret(INST_OK);
  Stmts st(s, kMailboxFile);
  const uint16_t rc = st.next("TYPE=", "MAILBOX", true);
  if (rc == CFG_RC_NO_STMT) return f.ret(no_statement(s, kMailboxFile));
  if (rc != 0) return f.ret(fail(s, rc, INST_LEVEL_ERROR, kMailboxFile));
  std::string v;
  const uint16_t drc = st.value(st.text(), "MAILBOX_DB=", &v);
  if (drc != 0 && drc != CFG_RC_NO_KEYWORD)
    return f.ret(read_failed(s, drc, "Error getting MAILBOX_DB=.", kMailboxFile));
  if (drc == 0) keep_field(s, s->mailbox_file, v.c_str(), kMailboxFile, "MAILBOX_DB=");
  if (int32_t r = optional_number(s, st, "MAILBOX_VOICE_LINE=", &s->mailbox_line,
                                  "Error getting MAILBOX_VOICE_LINE=.", kMailboxFile))
    return f.ret(r);
  return f.ret(optional_number(s, st, "INTER_CALL_DELAY=", &s->mailbox_call_delay,
                               "Error getting INTER_CALL_DELAY=.", kMailboxFile));
}

int32_t write_mbsrv_config(SETUP_STATUS* s) {
  Flow f("write_mbsrv_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  auto when = [](const SETUP_STATUS* m) {
    return m->mailbox_changed != 0 || nodename_or(m, m->mbsrv_changed);
  };
  return f.ret(
      write_file(s, kMailboxFile, "MBSRV.BAK", &s->mbsrv_changed, when, [s](FileWriter& w) {
        const std::string first = std::string("TYPE=MAILBOX MAILBOX_DB_SERVER=") + s->node_name +
                                  " MAILBOX_DB=mailbox.mbx";
        if (s->mailbox_line < 1) {
          w.line(first + ";");
          return INST_OK;
        }
        w.line(first);
        std::string l = std::string("  MAILBOX_VOICE_SERVER=") + s->node_name +
                        " MAILBOX_VOICE_LINE=" + std::to_string(s->mailbox_line);
        if (s->mailbox_call_delay > 0)
          l += " INTER_CALL_DELAY=" + std::to_string(s->mailbox_call_delay);
        w.line(l + ";");
        return INST_OK;
      }));
}

int32_t write_dirsrv_config(SETUP_STATUS* s) {
  Flow f("write_dirsrv_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  auto when = [](const SETUP_STATUS* m) { return nodename_or(m, m->dirsrv_changed); };
  return f.ret(
      write_file(s, "DIRSRV.CFG", "DIRSRV.BAK", &s->dirsrv_changed, when, [s](FileWriter& w) {
        w.line(std::string("TYPE=DIRECTORY DIRECTORY_DB_SERVER=") + s->node_name +
               " DIRECTORY_DB=directry.dir;");
        return INST_OK;
      }));
}

int32_t load_mbmgr_config(SETUP_STATUS* s) {
  Flow f("load_mbmgr_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  s->mbmgr_vars = unload_var_list(s->mbmgr_vars);
  if (!file_exists("MBMGR.CFG")) return f.ret(INST_OK);
  return f.ret(load_var_file(&s->mbmgr_vars, "MBMGR.CFG"));
}

int32_t write_mbmgr_config(SETUP_STATUS* s) {
  Flow f("write_mbmgr_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  auto when = [](const SETUP_STATUS* m) { return nodename_or(m, m->mbmgr_changed); };
  return f.ret(write_file(s, "MBMGR.CFG", "MBMGR.BAK", &s->mbmgr_changed, when, [s](FileWriter& w) {
    const std::string n = s->mailbox_node[0] != '\0' ? s->mailbox_node : s->node_name;
    var(w, "directory_server", n);
    var(w, "mailbox_order", var_or(s->mbmgr_vars, "mailbox_order", "1"));
    var(w, "mailbox_server", n);
    var(w, "max_messages", var_or(s->mbmgr_vars, "max_messages", "10"));
    var(w, "max_notebooks", var_or(s->mbmgr_vars, "max_notebooks", "10"));
    var(w, "max_time", var_or(s->mbmgr_vars, "max_time", "30"));
    var(w, "tmsg_msg_server", n);
    var(w, "tmsg_msg_db", "mailmsgs.vdb");
    var(w, "tmsg_g/n_server", n);
    var(w, "tmsg_g/n_db", "mailname.vdb");
    var(w, "gmsg_msg_server", n);
    var(w, "gmsg_msg_db", "mailmsgs.vdb");
    var(w, "voice_server", n);
    return INST_OK;
  }));
}

int32_t load_vad_config(SETUP_STATUS* s) {
  Flow f("load_vad_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  s->vsvad_vars = unload_var_list(s->vsvad_vars);
  if (!file_exists("VSVAD.CFG")) return f.ret(INST_OK);
  return f.ret(load_var_file(&s->vsvad_vars, "VSVAD.CFG"));
}

int32_t write_vad_config(SETUP_STATUS* s) {
  Flow f("write_vad_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  return f.ret(
      write_file(s, "VSVAD.CFG", "VSVAD.BAK", &s->vsvad_changed, nullptr, [s](FileWriter& w) {
        const std::string n = s->vad_node[0] != '\0' ? s->vad_node : s->node_name;
        var(w, "initial_appl", var_or(s->vsvad_vars, "initial_appl", "MENU"));
        server_vars(w, {"stat_server", "state_server", "sys_logic_srvr", "sys_seg_server"}, n);
        var(w, "voice_language", var_or(s->vsvad_vars, "voice_language", "US_English"));
        var(w, "voice_line", var_or(s->vsvad_vars, "voice_line", "0"));
        server_vars(w, {"voice_logic_srvr", "voice_segmt_srvr", "voice_server", "text_segmt_srvr"},
                    n);
        if (s->feature[0] != 0) {
          emulator_vars(s, w, true);
          if (s->run_eh3270 != 0 || s->run_eh5250 != 0 || s->run_mx3270 != 0 || s->run_lu3270 != 0)
            server_vars(w, {"OIA_data", "OIA_data_ascii"}, " ");
        }
        if (s->feature[5] != 0) var(w, "ADSI_script_srvr", n);
        return INST_OK;
      }));
}

int32_t write_demoappl(SETUP_STATUS* s) {
  Flow f("write_demoappl");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  return f.ret(write_file(
      s, "DEMOAPPL.CTL", "DEMOAPPL.BAK", &s->demoappl_changed, nullptr, [s](FileWriter& w) {
        const std::string n = s->node_name;
        var(w, "initial_appl", "MENU");
        server_vars(w, {"stat_server", "state_server", "sys_logic_srvr", "sys_seg_server"}, n);
        var(w, "voice_language", var_or(s->global_vars, "voice_language", "US_English"));
        var(w, "voice_line", "0");
        server_vars(w, {"voice_logic_srvr", "voice_segmt_srvr", "voice_server", "text_segmt_srvr"},
                    n);
        if (s->feature[0] != 0) {
          emulator_vars(s, w, false);
          if (s->run_eh3270 != 0 || s->run_eh5250 != 0 || s->run_ascii != 0 || s->run_lu3270 != 0) {
            var(w, "comm_server", n);
            server_vars(w, {"OIA_data", "OIA_data_ascii"}, " ");
          }
        }
        if (s->feature[5] != 0) var(w, "ADSI_script_srvr", n);
        return INST_OK;
      }));
}

int32_t store_user_server(SETUP_STATUS* s, const char* server, const char* program,
                          const char* description, int32_t extended, const char* parm,
                          int32_t quantity, const char* entry_name) {
  Flow f("store_user_server");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (int32_t rc = check_plain(s, {server, program, entry_name}, "SSGSI.CFG")) return f.ret(rc);
  for (const char* t : {description, parm})
    if (!quotable(t)) return f.ret(refuse(s, t, "SSGSI.CFG"));
  if (!module_name(program)) return f.ret(refuse(s, program, "SSGSI.CFG"));
  SERVER_ENTRY* e = new_item<SERVER_ENTRY>();
  if (e == nullptr) {
    trace_fail("SETUP-malloc failure in store_user_server().");
    return f.ret(fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, f.name()));
  }
  e->stmt_kind = ZOZ_SERV_LOC;
  e->server_class = ZOZ_USER_SERVER;
  e->role = ZOZ_ROLE_SERVER;
  copy_text(e->description, description != nullptr ? description : "");
  copy_text(e->u.local.server_name, server != nullptr ? server : "");
  copy_text(e->u.local.program, program != nullptr ? program : "");
  e->u.local.extended = extended != 0 ? 1 : 0;
  if (extended != 0) {
    e->quantity = quantity;
    copy_text(e->u.local.entry_name, entry_name != nullptr ? entry_name : "");
  } else {
    copy_text(e->u.local.parm, parm != nullptr ? parm : "");
  }
  list_add(&s->server_list, e);
  return f.ret(INST_OK);
}

int32_t read_extra_paths(SETUP_STATUS* s) {
  Flow f("read_extra_paths");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!file_exists("CFGDIST.CFG")) return f.ret(INST_OK);
  Stmts st(s, "CFGDIST.CFG");
  const uint16_t rc = st.next("TYPE=", "EXTRA", true);
  if (rc == CFG_RC_NO_STMT) return f.ret(INST_OK);
  if (rc != 0) return f.ret(read_failed(s, rc, "Error getting TYPE=EXTRA", "CFGDIST.CFG"));
  if (int32_t r = optional_number(s, st, "CLIENT=", &s->local_clients,
                                  "Error getting:CLIENT=", "CFGDIST.CFG"))
    return f.ret(r);
  for (SERVER_ENTRY* e = s->server_list; e != nullptr; e = e->next) {
    if (e->stmt_kind != ZOZ_SERV_LOC || e->u.local.extended != 0 ||
        e->u.local.server_name[0] == '\0')
      continue;
    const std::string keyword = std::string(e->u.local.server_name) + "=";
    if (int32_t r = optional_number(s, st, keyword.c_str(), &e->u.local.extra_paths,
                                    "Error getting:" + keyword, "CFGDIST.CFG"))
      return f.ret(r);
  }
  return f.ret(INST_OK);
}

}  // extern "C"
