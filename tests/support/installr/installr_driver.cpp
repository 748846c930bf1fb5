// Runs the configuration model's call order on the installation in the
// current directory as a setup program does, then the writers; prints one
// line per call: its name, result, error_level and error_text.
//
//   installr_driver [--mark <change flag>]... [--hardware]
//                   [--rename <node> [--alerts-off]] [setup arguments]
//
// --hardware adds the board detection, the hardware files and the card
// rules, then one line per card and the lists the configuration manager
// handed out and did not get back ("ncm_outstanding=").
//
// --rename reads every file of the installation, looks for missing files
// ("detect_changes" and "flags=" with the change flags set), renames the
// node and regenerates the whole installation instead of the writers;
// --alerts-off turns the alerts off before (alerts_type 0).
//
// It refuses (exit 3, nothing read or written) to run in an installation
// directory: one that holds the node program or the write password file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installr.h"
#include "modbind.h"
#include "ncmapi.h"
#include "textpars.h"

namespace {

struct Flag {
  const char* name;
  int32_t SETUP_STATUS::*field;
};
constexpr Flag kFlags[] = {{"apps_changed", &SETUP_STATUS::apps_changed},
                           {"log_changed", &SETUP_STATUS::log_changed},
                           {"node_changed", &SETUP_STATUS::node_changed},
                           {"nodelist_changed", &SETUP_STATUS::nodelist_changed},
                           {"nodename_changed", &SETUP_STATUS::nodename_changed},
                           {"preload_changed", &SETUP_STATUS::preload_changed},
                           {"sessmon_changed", &SETUP_STATUS::sessmon_changed}};

void report(const char* step, int32_t rc, const SETUP_STATUS* s) {
  std::printf("%s rc=%d level=%d text=%s\n", step, rc, s->error_level, s->error_text);
  std::fflush(stdout);
}

bool mark(SETUP_STATUS* s, const char* name) {
  for (const Flag& f : kFlags)
    if (std::strcmp(f.name, name) == 0) {
      s->*f.field = 1;
      return true;
    }
  return false;
}

void print_cards(const SETUP_STATUS* s) {
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    std::printf(
        "card %s type=%d id=%d slot=%d ch=%d inst=%d lines=%d-%d enabled=%d excluded=%d "
        "device=%s\n",
        c->name, c->type, c->board_id, c->slot_id, c->channels, c->instance, c->start, c->end,
        c->enabled, c->excluded, c->device);
}

void hardware(SETUP_STATUS* s) {
  // Held across the detection, so the manager's count outlives its use.
  vs::Module ncm("NCMAPI");
  report("read_dialogic_config", read_dialogic_config(s), s);
  report("read_xref", read_xref(s), s);
  report("read_tshard", read_tshard(s), s);
  report("update_hardware", update_hardware(s), s);
  report("write_tshard_config", write_tshard_config(s), s);
  print_cards(s);
  auto outstanding = reinterpret_cast<NCM_OUTSTANDING_FN>(ncm.entry("NCM_TestOutstanding"));
  if (outstanding != nullptr) std::printf("ncm_outstanding=%d\n", outstanding());
}

// The change flags that are set, by offset in the record.
std::string set_flags(const SETUP_STATUS* s) {
  std::string out;
  const auto* base = reinterpret_cast<const char*>(s);
  for (const int32_t* p = &s->nodename_changed; p <= &s->demoappl_changed; ++p)
    if (*p != 0 && p != &s->mailbox_call_delay)
      out += std::to_string(reinterpret_cast<const char*>(p) - base) + " ";
  for (const int32_t* p : {&s->murmex_changed, &s->vskq_changed, &s->new_hardware})
    if (*p != 0) out += std::to_string(reinterpret_cast<const char*>(p) - base) + " ";
  return out;
}

void regenerate(SETUP_STATUS* s, const char* name, bool alerts_off) {
  report("load_zoz_config", load_zoz_config(s), s);
  report("read_extra_paths", read_extra_paths(s), s);
  report("load_comms_config", load_comms_config(s), s);
  report("load_quillex_config", load_quillex_config(s), s);
  report("load_alerts_config", load_alerts_config(s), s);
  report("load_mailbox_config", load_mailbox_config(s), s);
  report("load_mbmgr_config", load_mbmgr_config(s), s);
  report("load_vad_config", load_vad_config(s), s);
  report("read_murmex_config", read_murmex_config(s), s);
  std::printf("flags_before=%s\n", set_flags(s).c_str());
  report("detect_changes", detect_changes(s), s);
  std::printf("flags=%s\n", set_flags(s).c_str());
  if (alerts_off) s->alerts_type = 0;
  const std::string old_name = s->node_name;
  report("propagate_node_name", propagate_node_name(s, old_name.c_str(), name), s);
  report("write_all_files", write_all_files(s), s);
}

void free_status(SETUP_STATUS* s) {
  unload_hardware(s);
  if (s->sample_vars != s->global_vars) unload_var_list(s->sample_vars);
  unload_var_list(s->global_vars);
  for (DBL_ITEM* l :
       {reinterpret_cast<DBL_ITEM*>(s->node_list), reinterpret_cast<DBL_ITEM*>(s->exec_list),
        reinterpret_cast<DBL_ITEM*>(s->appmgr_list), reinterpret_cast<DBL_ITEM*>(s->preload_list),
        reinterpret_cast<DBL_ITEM*>(s->server_list), reinterpret_cast<DBL_ITEM*>(s->kept_stmts)})
    s_unload_dbl_list(l);
  for (EMUL_SESSION* l : s->emul_sessions) s_unload_dbl_list(reinterpret_cast<DBL_ITEM*>(l));
  unload_var_list(s->mbmgr_vars);
  unload_var_list(s->vsvad_vars);
  if (s->parser != nullptr) GCFG_Close(s->parser);
  std::free(s);
}

// Whether the current directory is an installation's: the driver rewrites
// the configuration it finds, which only a test's copy may lose.
bool in_installation() {
  for (const char* mark : {"hubr", "WRITEPW.TXT"})
    if (::access(mark, F_OK) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (in_installation()) {
    std::fprintf(stderr,
                 "installr_driver: the current directory is an installation (it holds the node "
                 "program or WRITEPW.TXT); run it in a copy. Nothing was changed.\n");
    return 3;
  }
  init_trace("INSTALLR_TRACE", "INSTALLR.OUT");
  SETUP_STATUS* s = init_setup_status();
  if (s == nullptr) return 2;
  std::vector<char*> args{argv[0]};
  bool with_hardware = false;
  const char* rename = nullptr;
  bool alerts_off = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hardware") == 0) {
      with_hardware = true;
      continue;
    }
    if (std::strcmp(argv[i], "--alerts-off") == 0) {
      alerts_off = true;
      continue;
    }
    if (std::strcmp(argv[i], "--rename") == 0 && i + 1 < argc) {
      rename = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--mark") == 0 && i + 1 < argc) {
      if (!mark(s, argv[++i])) return 2;
      continue;
    }
    args.push_back(argv[i]);
  }
  report("process_command_line",
         process_command_line(static_cast<int32_t>(args.size()), args.data(), s), s);
  report("load_global_parms", load_global_parms(s), s);
  report("get_common_values", get_common_values(s), s);
  report("load_tmsdef_vars", load_tmsdef_vars(s), s);
  report("read_dist_config", read_dist_config(s), s);
  report("load_node_names", load_node_names(s), s);
  report("load_appmgr_list", load_appmgr_list(s), s);
  report("load_sessmon_config", load_sessmon_config(s), s);
  if (rename != nullptr) {
    regenerate(s, rename, alerts_off);
  } else {
    report("write_dist_config", write_dist_config(s), s);
    report("write_nodelist", write_nodelist(s), s);
    report("write_tmsdef_config", write_tmsdef_config(s), s);
    report("write_sessmon_config", write_sessmon_config(s), s);
  }
  if (with_hardware) hardware(s);
  free_status(s);
  return 0;
}
