// The model record: creation, the command line, the global variables with
// the merge of the sample file, and the common values copied from them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "instlib.h"
#include "strutil.h"

using namespace installr;

namespace {

constexpr const char* kGlobalFile = "VSGBL.CFG";
constexpr const char* kSampleFile = "T_SYSTEM.SPL";
constexpr const char* kDefaultNode = "GSSSN01";

void set_defaults(SETUP_STATUS* s) {
  s->boot_drive = 3;
  s->tr_adapter = 255;
  s->msg_num_opt = 256;
  copy_text(s->exec_program, "voxrunr.exe");
  s->exec_log_size = 102400;
  for (int i = 0; i < INST_EMUL_TYPES; ++i) {
    copy_text(s->emul_restart_delay[i], "00:00:30");
    s->emul_log_size[i] = 102400;
  }
  s->ascii_term_type = 1;
  s->key_retry_eh3270 = 2;
  s->key_retry_eh5250 = 2;
  s->ebcdic_cp_mx3270 = 37;
  s->ebcdic_cp_lu3270 = 37;
  s->ascii_cp_lu3270 = 1252;
  copy_text(s->lua_prefix, "E32LU");
  s->quillex_maxdata = 265;
  s->quillex_polltimeout = 10;
  copy_text(s->quillex_polladdr, "C1");
  copy_text(s->mailbox_file, "MAILBOX.MBX");
  copy_text(s->language, "US");
  copy_text(s->language_letter, "E");
  s->kq_restarts = -1;
}

// ---- command line ----

struct CmdState {
  bool file_given = false;
  bool file_needed = false;
};

// One argument; `next` is the argument after it (or null), consumed by -f
// when it names the file. 0 or the failure.
int32_t one_argument(SETUP_STATUS* s, const char* arg, const char* next, bool* consumed,
                     CmdState* st) {
  const char letter = arg[0] == '-' ? static_cast<char>(std::tolower(arg[1])) : '\0';
  switch (letter) {
    case '?':
    case 'h':
      s->help_requested = 1;
      return INST_OK;
    case 'a':
      s->auto_mode = 1;
      return INST_OK;
    case 'b':
      s->beans_mode = 1;
      return INST_OK;
    case 's':
    case 't':
      if (!st->file_given) st->file_needed = true;
      if (letter == 's') s->add_server_mode = std::tolower(arg[2]) == 'c' ? 1 : 0;
      return INST_OK;
    case 'f': {
      const char* file = arg + 2;
      if (*file == '\0' && next != nullptr && next[0] != '-') {
        file = next;
        *consumed = true;
      }
      copy_text(s->cmd_file, file);
      if (*file == '\0') return fail(s, INST_RC_NO_FILE, INST_LEVEL_ERROR, {});
      st->file_given = true;
      st->file_needed = false;
      return INST_OK;
    }
    default:
      trace_fail(std::string("Bad CMD line argument: ") + arg);
      return fail(s, INST_RC_BAD_ARG, INST_LEVEL_WARNING, arg);
  }
}

// ---- global variables ----

void read_node_name(SETUP_STATUS* s, bool upper) {
  const char* v = get_var_value(s->global_vars, "zoz_name");
  std::string name = v != nullptr ? v : kDefaultNode;
  if (upper)
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  keep_field(s, s->node_name, name.c_str(), kGlobalFile, "zoz_name");
}

bool yes(const char* v) { return v != nullptr && (v[0] == 'Y' || v[0] == 'y'); }

int32_t number_or(VAR_REC* list, const char* name, int32_t fallback) {
  const char* v = get_var_value(list, name);
  return v != nullptr ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : fallback;
}

void read_language(SETUP_STATUS* s) {
  const char* v = get_var_value(s->global_vars, "screen_lang");
  if (v == nullptr) return;
  if (std::strlen(v) == 2) {
    copy_text(s->language, v);
    copy_text(s->language_letter, NewLang2Old(v));
  } else {
    copy_text(s->language_letter, v);
    copy_text(s->language, OldLang2New(v));
  }
}

// Appends the type's suffix to each group once.
void add_group_suffixes(SETUP_STATUS* s) {
  static constexpr const char* kSuffix[INST_EMUL_TYPES] = {"E32EH", "E32MX", "E52EH", "EASCI",
                                                           "E32LU"};
  for (int i = 0; i < INST_EMUL_TYPES; ++i) {
    const std::string group = s->emul_group[i];
    const std::string suffix = kSuffix[i];
    if (group.size() >= suffix.size() &&
        group.compare(group.size() - suffix.size(), suffix.size(), suffix) == 0)
      continue;
    copy_text(s->emul_group[i], group + suffix);
  }
}

}  // namespace

extern "C" {

SETUP_STATUS* init_setup_status(void) {
  Flow f("init_setup_status");
  SETUP_STATUS* s = static_cast<SETUP_STATUS*>(std::calloc(1, sizeof(SETUP_STATUS)));
  if (s == nullptr) {
    trace_fail("Unable to allocate SETUP_STATUS.");
    f.ret(0);
    return nullptr;
  }
  set_defaults(s);
  const Parser* p = parser();
  if (p == nullptr || p->open(nullptr, &s->parser) != 0) {
    s->parser = nullptr;
    trace_fail("Error opening parser session.");
    fail(s, 0, INST_LEVEL_SYSTEM, "init_setup_status");
  }
  f.ret(0);
  return s;
}

int32_t process_command_line(int32_t argc, char** argv, SETUP_STATUS* s) {
  Flow f("process_command_line");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (argc < 2 || argv == nullptr) return f.ret(INST_OK);
  CmdState st;
  int32_t rc = INST_OK;
  for (int32_t i = 1; i < argc && rc == INST_OK; ++i) {
    if (argv[i] == nullptr) break;
    bool consumed = false;
    rc = one_argument(s, argv[i], i + 1 < argc ? argv[i + 1] : nullptr, &consumed, &st);
    if (consumed) ++i;
  }
  if (rc == INST_OK && st.file_needed) {
    trace_fail("Bad CMD line: no file given.");
    rc = fail(s, INST_RC_NO_FILE, INST_LEVEL_ERROR, {});
  }
  return f.ret(rc);
}

int32_t load_global_parms(SETUP_STATUS* s) {
  Flow f("load_global_parms");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (s->sample_vars == s->global_vars) s->sample_vars = nullptr;
  s->global_vars = unload_var_list(s->global_vars);
  int32_t rc = INST_OK;
  if (exists(kGlobalFile) != 0) {
    rc = load_var_file(&s->global_vars, kGlobalFile);
    if (rc != INST_OK) return f.ret(rc);
    VAR_REC* sample = nullptr;
    rc = load_var_file(&sample, kSampleFile);
    if (rc != INST_OK) {
      unload_var_list(sample);
      return f.ret(rc);
    }
    rc = merge_sample_vars(s, &s->global_vars, &sample);
    unload_var_list(s->sample_vars);
    s->sample_vars = sample;
  } else if (exists(kSampleFile) != 0) {
    rc = load_var_file(&s->global_vars, kSampleFile);
    unload_var_list(s->sample_vars);
    s->sample_vars = s->global_vars;
  } else {
    trace_fail("VSGBL.CFG and T_SYSTEM.SPL not found.");
    return f.ret(fail(s, INST_RC_NO_GLOBALS, INST_LEVEL_ERROR, kGlobalFile, kSampleFile));
  }
  if (rc != INST_OK) return f.ret(rc);
  read_node_name(s, false);
  if (yes(get_var_value(s->sample_vars, "vsi_runtime"))) s->runtime = 1;
  return f.ret(rc);
}

int32_t merge_sample_vars(SETUP_STATUS* s, VAR_REC** current, VAR_REC** sample) {
  Flow f("merge_sample_vars");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (VAR_REC* v = *sample; v != nullptr; v = v->next) {
    if (search_var_list(*current, v->name, v->name_len) != nullptr) continue;
    trace_text(std::string(v->name) + ": var not found - importing from sample file.");
    if (int32_t rc = store_var_list(current, v->name, v->value, v->name_len, v->value_len))
      return f.ret(rc);
  }
  for (int i = 1; i <= INST_FEATURES; ++i) {
    const std::string name = "feature" + std::to_string(i);
    if (get_var_value(*current, name.c_str()) != nullptr) continue;
    trace_text(name + ": var not found - creating default value.");
    const char* value = i == 2 ? "NO" : "YES";
    if (int32_t rc = store_var_list(current, name.c_str(), value, static_cast<int32_t>(name.size()),
                                    static_cast<int32_t>(std::strlen(value))))
      return f.ret(rc);
  }
  const char* version = get_var_value(*sample, "current_version");
  if (version != nullptr && get_var_value(*current, "current_version") != nullptr) {
    trace_text(std::string("Updating var: current_version ") + version);
    const std::string v = version;  // the sample may be the current list
    if (int32_t rc = update_var_list(current, "current_version", v.c_str(), 15,
                                     static_cast<int32_t>(v.size())))
      return f.ret(rc);
  }
  return f.ret(INST_OK);
}

int32_t get_common_values(SETUP_STATUS* s) {
  Flow f("get_common_values");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (int i = 1; i <= INST_FEATURES; ++i) {
    const char* v = get_var_value(s->global_vars, ("feature" + std::to_string(i)).c_str());
    if (v != nullptr) s->feature[i - 1] = yes(v) ? 1 : 0;
  }
  s->inst_line = number_or(s->global_vars, "inst_line", 4);
  read_node_name(s, true);
  s->tr_adapter = number_or(s->global_vars, "tr_adapter", 255);
  read_language(s);
  if (const char* v = get_var_value(s->global_vars, "lua_prefix"))
    keep_field(s, s->lua_prefix, v, kGlobalFile, "lua_prefix");
  add_group_suffixes(s);
  return f.ret(INST_OK);
}

}  // extern "C"
