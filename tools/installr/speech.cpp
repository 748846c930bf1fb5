// The speech server configuration VSKQ.CFG, the registry functions and the
// product probes built on them.
#include <cstring>
#include <string>

#include "gparm.h"
#include "instlib.h"
#include "vsreg.h"

using namespace installr;

namespace {

constexpr const char* kSpeechFile = "VSKQ.CFG";

int32_t speech_failed(SETUP_STATUS* s, uint16_t rc, const char* text) {
  trace_fail(text);
  return fail(s, rc, INST_LEVEL_ERROR, kSpeechFile);
}

// A flag keyword: 1 present, 0 absent; a failure traced with `text`.
int32_t flag(SETUP_STATUS* s, Stmts& st, const char* keyword, const char* text, int32_t* out) {
  std::string v;
  const uint16_t rc = st.value(st.text(), keyword, &v);
  if (rc == 0) *out = 1;
  if (rc == 0 || rc == CFG_RC_NO_KEYWORD) return INST_OK;
  return speech_failed(s, rc, text);
}

int32_t read_process(SETUP_STATUS* s, Stmts& st) {
  trace_text("Found TYPE=PROCESS");
  std::string v;
  const uint16_t rc = st.value(st.text(), "RESTARTS=", &v);
  if (rc == CFG_RC_NO_KEYWORD)
    s->vskq_changed = 1;
  else if (rc != 0)
    return speech_failed(s, rc, "Error getting retstarts in VSKQ.CFG");
  else if (uint16_t n = st.number(v.c_str(), &s->kq_restarts))
    return speech_failed(s, n, "Invalid number in restarts VSKQ.CFG");
  return flag(s, st, "WINDOW", "Invalid console window in VSKQ.CFG", &s->kq_window);
}

int32_t read_diagnostic(SETUP_STATUS* s, Stmts& st) {
  trace_text("Found TYPE=DIAGNOSTIC");
  if (int32_t rc = flag(s, st, "LOGVRRES", "Invalid log scores in VSKQ.CFG", &s->kq_log_scores))
    return rc;
  int32_t record = 0, client = 0;
  if (int32_t rc = flag(s, st, "RECORD", "Invalid server record in VSKQ.CFG", &record)) return rc;
  if (int32_t rc = flag(s, st, "RECORDCLIENT", "Invalid client record in VSKQ.CFG", &client))
    return rc;
  if (record != 0) s->kq_record = 1;
  if (client != 0) s->kq_record_client = 1;
  if (record != 0 && client != 0) s->vskq_changed = 1;
  return INST_OK;
}

int32_t read_speech_statement(SETUP_STATUS* s, Stmts& st) {
  std::string type;
  if (uint16_t r = st.value(st.text(), "TYPE=", &type))
    return speech_failed(s, r, "Error parsing string in VSKQ.CFG");
  if (same_ci(type, "PROCESS")) return read_process(s, st);
  if (same_ci(type, "DIAGNOSTIC")) return read_diagnostic(s, st);
  return INST_OK;
}

// A root the store knows; others are answered 0 without a look.
bool known_root(int32_t root) { return root >= VSREG_CLASSES_ROOT && root <= VSREG_USERS; }

// The string value of a local machine key into `out`; false when absent.
bool read_string(SETUP_STATUS* s, const std::string& key, const char* name, std::string* out) {
  char buf[256] = {};
  uint32_t size = sizeof buf - 1;
  uint32_t type = 0;
  if (query_registry(s, VSREG_LOCAL_MACHINE, key.c_str(), name, buf, &size, &type) != 0)
    return false;
  *out = buf;
  return true;
}

// The versioned key of the beans runtime, or "" when the version is not
// recorded.
std::string beans_key(SETUP_STATUS* s) {
  char company[SYSDATA_OUT_SIZE], product[SYSDATA_OUT_SIZE];
  GetSysData("Company", company);
  GetSysData("ProdName", product);
  const std::string key = std::string("SOFTWARE\\") + company + "\\" + product;
  std::string version;
  if (!read_string(s, key, "CurrentVersion", &version)) return {};
  return key + "\\" + version;
}

}  // namespace

extern "C" {

int32_t read_murmex_config(SETUP_STATUS* s) {
  Flow f("read_murmex_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  s->kq_restarts = -1;
  s->kq_window = s->kq_log_scores = s->kq_record = s->kq_record_client = 0;
  if (!file_exists(kSpeechFile)) return f.ret(INST_OK);
  Stmts st(s, kSpeechFile);
  return f.ret(each_statement(s, st, kSpeechFile, "No valid stmts in VSKQ.CFG - using defaults.",
                              "Error parsing VSKQ.CFG",
                              [&] { return read_speech_statement(s, st); }));
}

int32_t write_murmex_config(SETUP_STATUS* s) {
  Flow f("write_murmex_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!backup(kSpeechFile, "VSKQ.BAK")) s->vskq_changed = 1;
  if (s->vskq_changed == 0 && s->murmex_changed == 0) return f.ret(INST_OK);
  FileWriter w(kSpeechFile);
  w.line("TYPE=PROCESS");
  w.line("  EXE=RECOHOST.EXE");
  // Without RESTARTS= the speech server keeps its own default.
  if (s->kq_restarts != -1) w.line("  RESTARTS=" + std::to_string(s->kq_restarts));
  if (s->kq_window != 0) w.line("  WINDOW");
  w.line(";");
  if (s->kq_log_scores != 0 || s->kq_record != 0 || s->kq_record_client != 0) {
    w.line("TYPE=DIAGNOSTIC");
    if (s->kq_log_scores != 0) w.line("  LOGVRRES");
    if (s->kq_record != 0) w.line("  RECORD");
    if (s->kq_record_client != 0) w.line("  RECORDCLIENT");
    w.line(";");
  }
  if (int32_t rc = commit(s, w, kSpeechFile)) return f.ret(rc);
  s->vskq_changed = 1;
  return f.ret(INST_OK);
}

int32_t query_registry(SETUP_STATUS* s, int32_t root, const char* key, const char* name, void* out,
                       uint32_t* size, uint32_t* type) {
  if (int32_t rc = need_status(s, "query_registry")) return rc;
  if (!known_root(root)) return INST_OK;
  const int32_t rc = vsreg_query(root, key, name, type, out, size);
  return rc == VSREG_NOT_FOUND && name == nullptr ? -1 : rc;
}

int32_t query_registry_dword(SETUP_STATUS* s, int32_t root, const char* key, const char* name,
                             uint32_t* value, uint32_t* type) {
  if (int32_t rc = need_status(s, "query_registry_dword")) return rc;
  if (!known_root(root)) return INST_OK;
  uint32_t size = sizeof(uint32_t);
  return vsreg_query(root, key, name, type, value, &size);
}

int32_t set_registry_value(SETUP_STATUS* s, int32_t root, const char* key, const char* name,
                           const char* text, uint32_t size) {
  if (int32_t rc = need_status(s, "set_registry_value")) return rc;
  if (!known_root(root)) return INST_OK;
  return vsreg_set(root, key, name, VSREG_SZ, text, size);
}

int32_t is_zkd_installed(SETUP_STATUS* s) {
  for (const char* key :
       {"SOFTWARE\\Vantrel\\ZKD\\Tellaris", "SOFTWARE\\Vantrel\\ZKD\\SpeechTechnology"}) {
    std::string version;
    if (read_string(s, key, "Version", &version) && version[0] == '3') return 1;
  }
  return 0;
}

int32_t is_qxbe_installed(SETUP_STATUS* s) {
  const char* v = s != nullptr ? get_var_value(s->sample_vars, "qxbevrruntime") : nullptr;
  return v != nullptr && (v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
}

int32_t set_qxbe_reg(SETUP_STATUS* s, int32_t state) {
  Flow f("set_qxbe_reg");
  const std::string key = beans_key(s);
  if (!key.empty())
    set_registry_value(s, VSREG_LOCAL_MACHINE, key.c_str(), "RunBeans", state != 0 ? "1" : "0", 2);
  return f.ret(INST_OK);
}

int32_t is_qxbe_set_to_run(SETUP_STATUS* s) {
  const std::string key = beans_key(s);
  std::string run;
  return !key.empty() && read_string(s, key, "RunBeans", &run) && run[0] == '1' ? 1 : 0;
}

int32_t update_desktop(SETUP_STATUS* s) {
  Flow f("update_desktop");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  trace_text("Setting up data");
  return f.ret(INST_OK);
}

}  // extern "C"
