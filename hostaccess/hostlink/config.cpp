// The host emulator configuration file: EMULATOR_DEFAULTS and one
// EMULATOR_SESSION statement per host session, read through TEXTPARS.
#include <strings.h>

#include <cstring>

#include "hostlink_int.h"
#include "textpars.h"

namespace hostlink {
namespace {

struct Defaults {
  std::string group[4];
  std::uint32_t maxlog[4] = {10000, 10000, 10000, 10000};
  std::uint16_t ebcdic = 285, ascii = 1252;
};

constexpr std::int32_t kMsgConfigMissing = 2186;  // names the file that cannot be opened

const char* const kTypeNames[] = {"LUA", "EHLLAPI_3270", "EHLLAPI_5250", "ASCII"};

int type_of(const std::string& v) {
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(v.c_str(), kTypeNames[i]) == 0) return i;
  return -1;
}

// A keyword's value: 0 found, 104 absent, else the parser's code.
std::uint16_t value(CFG_WORKAREA* w, const char* text, const char* key, std::string* out) {
  CFG_VALUE v{};
  const std::uint16_t rc = GCFG_GetString(w, text, key, 1, &v);
  if (rc == CFG_OK) *out = v.pszValue != nullptr ? v.pszValue : "";
  return rc;
}

template <typename N, typename F>
void number(Server& s, CFG_WORKAREA* w, const char* text, const char* key, F get, N* out,
            const char* complaint) {
  std::string v;
  if (value(w, text, key, &v) != CFG_OK) return;
  N n = 0;
  if (get(w, v.c_str(), &n) != CFG_OK)
    server_trace(s, "%s", complaint);
  else
    *out = n;
}

void read_default(Server& s, CFG_WORKAREA* w, const char* sub, Defaults& d) {
  std::string v;
  const std::uint16_t rc = value(w, sub, "EMUL_TYPE=", &v);
  if (rc == CFG_RC_NO_KEYWORD) return;
  if (rc != CFG_OK) {
    server_trace(s, "Error %d processing configuration file", rc);
    return;
  }
  const int t = type_of(v);
  if (t < 0) return;
  if (value(w, sub, "GROUP=", &v) == CFG_OK) {
    if (v.size() > 31)
      server_trace(s, t == kLua ? "Group Name too long" : "Group name too long");
    else
      d.group[t] = v;
  }
  number(s, w, sub, "MAXLOG=", GCFG_GetULNum, &d.maxlog[t], "Log size not numeric");
  if (t != kLua) return;
  number(s, w, sub, "EBCDIC_CP=", GCFG_GetUSNum, &d.ebcdic, "EBCDIC Codepage not numeric");
  number(s, w, sub, "ASCII_CP=", GCFG_GetUSNum, &d.ascii, "ASCII Codepage not numeric");
}

std::int32_t read_defaults(Server& s, CFG_WORKAREA* w, const std::string& file, Defaults& d) {
  CFG_STMT st{};
  std::uint16_t rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", "EMULATOR_DEFAULTS", 1, &st);
  if (rc == CFG_RC_NO_STMT) {
    server_trace(s, "No emulator defaults defined");
    return 0;
  }
  if (rc == CFG_RC_OPEN) issue_msg(s, kMsgConfigMissing, s.name.c_str(), file.c_str());
  if (rc != CFG_OK) {
    server_trace(s, "Error %d processing configuration file", rc);
    return rc;
  }
  const std::string stmt = st.pszStmt;
  for (std::uint32_t mode = 1;; mode = 0) {
    CFG_SUBSTMT sub{};
    rc = GCFG_GetSubStmt(w, stmt.c_str(), "EMUL_TYPE=", ":", mode, &sub);
    if (rc == CFG_RC_NO_SUBSTMT) return 0;
    if (rc != CFG_OK) {
      server_trace(s, "Error %d processing configuration file", rc);
      return rc;
    }
    read_default(s, w, sub.pszSubStmt, d);
  }
}

// The type and the type's set-up; NAME=, SESSION=, GROUP= and code pages.
std::int32_t read_type(Server& s, CFG_WORKAREA* w, const char* stmt, Session& ss,
                       const Defaults& d) {
  std::string v;
  const std::uint16_t rc = value(w, stmt, "EMUL_TYPE=", &v);
  if (rc != CFG_OK) return rc;
  const int t = type_of(v);
  std::int32_t r = 0;
  if (t == kLua) {
    r = init_lua(ss);
  } else if (t > 0) {
    ss.eType = t;
    r = init_ehl(s, ss);
  } else {
    server_trace(s, "Invalid emulator type: %d", ss.eType);
    return 1;
  }
  if (r == 0) ss.MaxLog = static_cast<std::int32_t>(d.maxlog[t]);
  return r;
}

std::int32_t read_names(Server& s, CFG_WORKAREA* w, const char* stmt, Session& ss,
                        const Defaults& d) {
  std::string v;
  if (value(w, stmt, "NAME=", &v) != CFG_OK) {
    server_trace(s, "NAME= missing");
    return 1;
  }
  if (v.size() > 8) {
    server_trace(s, "Session name too long");
    return 1;
  }
  if (!plain_file_name(v)) {
    server_trace(s, "Session name not a plain file name: %s", v.c_str());
    return 1;
  }
  std::snprintf(ss.Name, sizeof ss.Name, "%s", v.c_str());
  if (ss.eType != kLua) {
    if (value(w, stmt, "SESSION=", &v) != CFG_OK || v.empty()) {
      server_trace(s, "SESSION= missing");
      return 1;
    }
    ss.ShortName = v[0];
    ss.EhlBlock->short_name = v[0];
  }
  const std::uint16_t rc = value(w, stmt, "GROUP=", &v);
  if (rc == CFG_RC_NO_KEYWORD)
    v = d.group[ss.eType];
  else if (rc != CFG_OK) {
    server_trace(s, "Error %d processing configuration file", rc);
    return rc;
  }
  if (v.size() > 31) {
    server_trace(s, "Group name too long");
    return 1;
  }
  std::snprintf(ss.Group, sizeof ss.Group, "%s", v.c_str());
  return 0;
}

std::int32_t read_code_pages(Server& s, CFG_WORKAREA* w, const char* stmt, Session& ss,
                             const Defaults& d) {
  std::string v;
  std::uint16_t rc = value(w, stmt, "EBCDIC_CP=", &v);
  std::uint16_t n = 0;
  ss.EbcdicCp = d.ebcdic;
  if (rc == CFG_OK && GCFG_GetUSNum(w, v.c_str(), &n) == CFG_OK) {
    ss.EbcdicCp = n;
  } else if (rc == CFG_OK) {
    server_trace(s, "EBCDIC Codepage not numeric");
    ss.EbcdicCp = 0;
  } else if (rc != CFG_RC_NO_KEYWORD) {
    server_trace(s, "Error %d processing configuration file", rc);
  }
  ss.AsciiCp = d.ascii;
  rc = value(w, stmt, "ASCII_CP=", &v);
  if (rc == CFG_RC_NO_KEYWORD) return 0;
  if (rc != CFG_OK) {
    server_trace(s, "Error %d processing configuration file", rc);
    return rc;
  }
  if (GCFG_GetUSNum(w, v.c_str(), &n) != CFG_OK) {
    server_trace(s, "ASCII Codepage not numeric");
    return 1;
  }
  ss.AsciiCp = n;
  return 0;
}

std::int32_t read_sessions(Server& s, CFG_WORKAREA* w, const std::string& file, const Defaults& d) {
  for (std::uint32_t mode = 1;; mode = 0) {
    CFG_STMT st{};
    const std::uint16_t rc = GCFG_GetStmt(w, file.c_str(), "TYPE=", "EMULATOR_SESSION", mode, &st);
    if (rc == CFG_RC_NO_STMT) return 0;
    if (rc != CFG_OK) return rc;
    const std::string stmt = st.pszStmt;
    s.sessions.push_back(std::make_unique<Session>());
    Session& ss = *s.sessions.back();
    ss.server = &s;
    reset_session(ss);
    ss.ID = static_cast<std::int32_t>(s.sessions.size());
    std::int32_t r = read_type(s, w, stmt.c_str(), ss, d);
    if (r == 0) r = read_names(s, w, stmt.c_str(), ss, d);
    if (r == 0) r = read_code_pages(s, w, stmt.c_str(), ss, d);
    if (r != 0) return r;
  }
}

}  // namespace

bool plain_file_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

void reset_session(Session& ss) {
  ss.eModeSS = ss.eModeLU = 2;
  ss.Bind = 0;
  ss.SessionOwner = 2;
  ss.BrkState = ss.BrkResetState = ss.DataTraffic = ss.BrkUse = 0;
  ss.RuiActive = ss.SignalPending = 0;
  ss.CBA = ss.StartAddress = 0;
  ss.CursorRow = ss.CursorCol = 1;
  ss.Rows = 24;
  ss.Columns = 80;
  ss.ScreenSize = 1920;
  ss.CharBuffer.fill(' ');
  ss.AttrBuffer.fill(0x20);
  std::memset(ss.OiaLine, ' ', 80);
  ss.OiaLine[80] = '\0';
}

std::int32_t process_config_file(Server& s, const std::string& file) {
  server_trace(s, "Enter ProcessConfigFile");
  Defaults d;
  CFG_WORKAREA* w = nullptr;
  const std::uint16_t orc = GCFG_Open(nullptr, &w);
  if (orc != CFG_OK) return orc;
  std::int32_t rc = read_defaults(s, w, file, d);
  if (rc == 0) rc = read_sessions(s, w, file, d);
  GCFG_Close(w);
  if (rc == CFG_RC_NO_STMT) rc = 0;
  server_trace(s, "Exit ProcessConfigFile RC=%d", rc);
  return rc;
}

}  // namespace hostlink
