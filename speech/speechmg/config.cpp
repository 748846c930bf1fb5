// init: the parameter text, VSKQ.CFG, the warning floors and the engine's
// home; the argument text of the support processes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cstrace.h"
#include "gparm.h"
#include "speechmg.h"
#include "strutil.h"
#include "textpars.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace speechmg {
namespace {

constexpr std::size_t kNameField = 20;     // language and file name fields
constexpr std::size_t kProgramField = 64;  // the program name field

// Words of the parameter text, separated by blanks or commas.
std::vector<std::string> words(const char* parm) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = parm != nullptr ? parm : "";; ++p) {
    if (*p == '\0' || *p == ' ' || *p == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return out;
}

void take_parameters(Server& s, const char* parm, Trace& t) {
  const auto w = words(parm);
  if (!w.empty()) {
    if (w[0].size() < kNameField)
      s.msglang = w[0];
    else
      t.error("msg lang len");
  }
  if (w.size() > 1) {
    if (w[1].size() < kNameField)
      s.cfgfile = w[1];
    else
      t.error("cfg file name len");
  }
}

std::int32_t refuse(std::int32_t code, const char* what, Trace& t) {
  t.error("%s rc %d", what, code);
  message(5328, &code, what);
  return -1;
}

// A keyword of a statement: 0 found (value in *out), 104 absent, else the
// parser's code.
std::uint16_t keyword(CFG_WORKAREA* w, const char* stmt, const char* key, std::string* out) {
  CFG_VALUE v{};
  const std::uint16_t rc = GCFG_GetString(w, stmt, key, 0, &v);
  if (rc == CFG_OK && out != nullptr) *out = v.pszValue != nullptr ? v.pszValue : "";
  return rc;
}

std::int32_t read_process(CFG_WORKAREA* w, const std::string& file, Config& cfg, Trace& t) {
  CFG_STMT st{};
  std::uint16_t rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", "PROCESS", 1, &st);
  if (rc == CFG_RC_NO_STMT) return 0;
  if (rc != CFG_OK) return refuse(rc, "getting PROCESS statement", t);
  std::string v;
  rc = keyword(w, st.pszStmt, "EXE=", &v);
  if (rc == CFG_OK) {
    // A cut name would start another program.
    if (v.empty() || v.size() >= kProgramField)
      return refuse(CFG_RC_CALLER, "EXE= value length", t);
    cfg.program = v;
  } else if (rc != CFG_RC_NO_KEYWORD) {
    return refuse(rc, "getting EXE= PROCESS value", t);
  }
  rc = keyword(w, st.pszStmt, "RESTARTS=", &v);
  if (rc == CFG_OK) {
    std::int32_t n = 0;
    rc = GCFG_GetLNum(w, v.c_str(), &n);
    if (rc != CFG_OK) return refuse(rc, "getting RESTARTS= PROCESS value", t);
    if (n < 0) return refuse(CFG_RC_TOO_LOW, "getting RESTARTS= PROCESS value", t);
    cfg.restart_limit = n;
  } else if (rc != CFG_RC_NO_KEYWORD) {
    return refuse(rc, "getting RESTARTS= PROCESS value", t);
  }
  rc = keyword(w, st.pszStmt, "WINDOW", nullptr);
  if (rc == CFG_OK) cfg.window = true;
  if (rc != CFG_OK && rc != CFG_RC_NO_KEYWORD) return refuse(rc, "getting WINDOW PROCESS value", t);
  return 0;
}

std::int32_t read_diagnostic(CFG_WORKAREA* w, const std::string& file, Config& cfg, Trace& t) {
  CFG_STMT st{};
  std::uint16_t rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", "DIAGNOSTIC", 1, &st);
  if (rc == CFG_RC_NO_STMT) return 0;
  if (rc != CFG_OK) return refuse(rc, "getting DIAGNOSTIC statement", t);
  const struct {
    const char* key;
    bool* flag;
    const char* what;
  } flags[] = {{"LOGVRRES", &cfg.logvr, "getting LOGVRRES DIAGNOSTIC value"},
               {"RECORD", &cfg.record, "getting RECORD DIAGNOSTIC value"},
               {"RECORDCLIENT", &cfg.record_client, "getting RECORDCLIENT DIAGNOSTIC value"}};
  for (const auto& f : flags) {
    rc = keyword(w, st.pszStmt, f.key, nullptr);
    if (rc == CFG_OK) *f.flag = true;
    if (rc != CFG_OK && rc != CFG_RC_NO_KEYWORD) return refuse(rc, f.what, t);
  }
  return 0;
}

void read_floors(Config& cfg) {
  const struct {
    const char* env;
    const char* name;
  } floors[] = {{"KQWARN_SR_START", "reco initialization"},
                {"KQWARN_SR_COMPLETE", "reco complete"},
                {"KQWARN_SR_RESULTS", "reco get results"}};
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(floors[i].env);
    if (v == nullptr || *v == '\0') continue;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n <= 0 || n > INT32_MAX) continue;
    cfg.floors[i] = static_cast<std::uint32_t>(n);
    const std::int32_t value = static_cast<std::int32_t>(n);
    message(5336, floors[i].name, &value);
  }
}

std::int32_t check_engine_home(Trace& t) {
  const char* home = std::getenv("KQT_HOME");
  if (home == nullptr || *home == '\0') {
    t.error("KQT_HOME not set");
    message(5337);
    return -1;
  }
  const std::string defaults = vsbase::native_path(std::string(home) + "\\cfg\\kqtdefaults");
  if (vsbase::os::access(defaults.c_str(), R_OK) != 0) {
    const std::int32_t e = errno;
    t.error("kqtdefaults not accessible %d", e);
    message_i(5338, e);
    return -1;
  }
  return 0;
}

}  // namespace

std::int32_t read_server_config(const std::string& file, Config& cfg, Trace& t) {
  cfg = Config{};
  if (vsbase::os::access(file.c_str(), R_OK) != 0) {
    if (errno == ENOENT) {
      message_s(5325, file);
      return 0;
    }
    if (errno == EACCES) {
      message_s(5324, file);
      return -1;
    }
    t.error("cannot read %s errno %d", file.c_str(), errno);
    return 0;
  }
  CFG_WORKAREA* w = nullptr;
  if (const std::uint16_t rc = GCFG_Open(nullptr, &w); rc != CFG_OK) {
    const std::int32_t code = rc;
    message_i(5326, code);
    return -1;
  }
  std::int32_t rc = read_process(w, file, cfg, t);
  if (rc == 0) rc = read_diagnostic(w, file, cfg, t);
  GCFG_Close(w);
  return rc;
}

std::string process_args(const std::uint8_t* flags, const Config& cfg) {
  std::string a = " ";
  if (flags == nullptr || flags[0] == 0) {
    a += "N";
  } else {
    for (int d = 1; d <= 9; ++d)
      if (flags[d] != 0) a += static_cast<char>('0' + d);
  }
  a += ' ';
  for (bool f : {cfg.window, cfg.logvr, cfg.record_client, cfg.record}) a += f ? 'Y' : 'N';
  return a;
}

std::int32_t init_server(Server& s, std::int32_t quantity, std::uint8_t* flags, const char* parm,
                         PATH_ENTRY* e) {
  InitTraceFile tf(e, flags, true);
  Trace t(e, flags, "Murmex Server init");
  if (quantity < 0 || static_cast<std::uint32_t>(quantity) > kq::kMaxSessions) {
    t.error("sessions %d", quantity);
    t.result(-1);
    return -1;
  }
  s.nsessions = quantity;
  char name[9] = {};
  if (e != nullptr) getsrnGS(e, name);
  s.name = name;
  s.name.erase(s.name.find_last_not_of(' ') + 1);
  // Not assigned from a literal: g++ 12 at -O3 takes that for an
  // overlapping copy (a false -Wrestrict).
  s.msglang = std::string("E");
  s.cfgfile = "VSKQ.CFG";
  take_parameters(s, parm, t);
  char opt[16] = {};
  getgparm(GPARM_LOG_FILE, "msg_num_opt", opt, sizeof opt - 1);
  s.showprefix = strcasecmp(opt, "0") == 0 ? 0 : 1;
  std::int32_t rc = read_server_config(s.cfgfile, s.cfg, t);
  read_floors(s.cfg);
  if (rc == 0) rc = check_engine_home(t);
  t.result(rc);
  return rc;
}

}  // namespace speechmg
