// The log settings TMSDEF.CFG: twelve variables appended to the global
// variables, their defaults and the size check.
#include <cstring>
#include <string>

#include "instlib.h"

using namespace installr;

namespace {

constexpr const char* kLogFile = "TMSDEF.CFG";

struct LogVar {
  const char* name;
  const char* value;  // a default; for the names, the extension after the node
  bool after_node;
};
constexpr LogVar kLogVars[] = {
    {"stats_log_name", ".NST", true},    {"appl_log_name", ".STS", true},
    {"msg_log_name", ".LOG", true},      {"audit_log_name", ".AUD", true},
    {"cmdsrv_log_name", ".CSL", true},   {"stats_log_size", "51200", false},
    {"appl_log_size", "1024000", false}, {"msg_log_size", "128000", false},
    {"audit_log_size", "768000", false}, {"cmdsrv_log_size", "51200", false},
    {"msg_num_opt", "1", false},         {"lua_prefix", "E32LU", false}};

int32_t store_defaults(SETUP_STATUS* s) {
  for (const LogVar& v : kLogVars) {
    const std::string value = v.after_node ? std::string(s->node_name) + v.value : v.value;
    if (int32_t rc = store_var_list(&s->global_vars, v.name, value.c_str(),
                                    static_cast<int32_t>(std::strlen(v.name)),
                                    static_cast<int32_t>(value.size())))
      return rc;
  }
  return INST_OK;
}

}  // namespace

extern "C" {

int32_t load_tmsdef_vars(SETUP_STATUS* s) {
  Flow f("load_tmsdef_vars");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  int32_t rc = INST_OK;
  if (exists(kLogFile) != 0) {
    rc = load_var_file(&s->global_vars, kLogFile);
  } else {
    trace_text("TMSDEF.CFG not found - using defaults.");
    rc = store_defaults(s);
  }
  if (rc != INST_OK) return f.ret(rc);
  if (const char* v = get_var_value(s->global_vars, "msg_num_opt"))
    s->msg_num_opt = v[0] == '1' ? 256 : 0;
  return f.ret(INST_OK);
}

// The minimum stands in for a size below one unit: a size of whole units
// is kept as it is (2048 bytes give 2 under a minimum of 10).
int32_t validate_log_size(int32_t minimum, int32_t maximum, int32_t size) {
  int32_t q = size / 1024;
  const bool below_unit = q == 0;
  if (size % 1024 > 0 && q < maximum) ++q;
  if (below_unit && q < minimum) q = minimum;
  if (q > maximum) q = maximum;
  return q;
}

int32_t write_tmsdef_config(SETUP_STATUS* s) {
  Flow f("write_tmsdef_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!backup(kLogFile, "TMSDEF.BAK")) s->tmsdef_changed = 1;
  if (s->appc_changed == 0 && s->log_changed == 0 && s->tmsdef_changed == 0) return f.ret(INST_OK);
  FileWriter w(kLogFile);
  for (const LogVar& v : kLogVars)
    if (const char* value = get_var_value(s->global_vars, v.name))
      w.data() += variable_line(v.name, value);
  if (int32_t rc = commit(s, w, kLogFile)) return f.ret(rc);
  s->tmsdef_changed = 1;
  return f.ret(INST_OK);
}

}  // extern "C"
