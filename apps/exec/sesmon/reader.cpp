// The readers of the monitor's configuration: the statement reader and the
// keyword reader of "SESMON.CFG", the full path of a program, and the
// application manager list of "vsamlist.cfg" (read with TEXTPARS).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "sesmon.h"
#include "textpars.h"
#include "vsbase/path.h"

namespace sesmon {
namespace {

constexpr std::size_t kBuffer = 1024;  // the reader's statement buffer

// How far a statement has come: the text collected and whether it is
// inside double quotes.
struct Collect {
  std::string text;
  bool quoted = false;
  bool done = false;
};

// Adds one line (or the piece of it fgets gave) to the statement; false
// once the statement grew past 800 characters.
bool add_line(Collect& c, const char* line) {
  std::size_t i = 0;
  if (!c.quoted)
    while (line[i] == ' ') ++i;
  for (; line[i] != '\0'; ++i) {
    char ch = line[i];
    if (ch == ';') {
      c.done = true;
      return true;
    }
    if (ch == '"') c.quoted = !c.quoted;
    if (ch == '\n' || ch == '\r' || (ch == ',' && !c.quoted)) ch = ' ';
    if (ch == ' ' && !c.quoted && !c.text.empty() && c.text.back() == ' ') continue;
    c.text += ch;
    if (c.text.size() > kStatementMax) return false;
  }
  return true;
}

}  // namespace

bool read_statement(FILE* f, std::string& out, bool* too_long) {
  *too_long = false;
  for (;;) {
    Collect c;
    char line[kBuffer];
    while (!c.done) {
      const std::size_t room = kBuffer - c.text.size();
      if (std::fgets(line, static_cast<int>(room), f) == nullptr) return false;
      if (line[0] == '*' || line[0] == '\n' || line[0] == '\r') continue;
      if (!add_line(c, line)) {
        *too_long = true;
        message(kMsgLongStatement);
        return false;
      }
    }
    if (c.text.empty()) continue;
    out = c.text;
    return true;
  }
}

std::string keyword(const std::string& stmt, const char* key, std::size_t size) {
  const std::size_t klen = std::strlen(key);
  std::size_t i = 0;
  while (i < stmt.size()) {
    while (i < stmt.size() && (stmt[i] == ' ' || stmt[i] == '\t')) ++i;
    const std::size_t start = i;
    bool quoted = false;
    while (i < stmt.size() && (quoted || (stmt[i] != ' ' && stmt[i] != '\t'))) {
      if (stmt[i] == '"') quoted = !quoted;
      ++i;
    }
    if (i - start < klen || strncasecmp(stmt.c_str() + start, key, klen) != 0) continue;
    std::size_t v = start + klen;
    std::string value;
    if (v < stmt.size() && stmt[v] == '"') {
      const std::size_t close = stmt.find('"', v + 1);
      value = stmt.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
    } else {
      while (v < stmt.size() && stmt[v] != ' ' && stmt[v] != '\t') value += stmt[v++];
    }
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
  }
  return {};
}

std::string full_path(const std::string& program, const std::string& inst_dir) {
  std::string path = vsbase::native_path(program);
  if (path.empty()) return path;
  if (path[0] != '/') {
    std::string dir = vsbase::native_path(inst_dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    path = (dir.empty() ? std::string(".") : dir) + (dir == "/" ? "" : "/") + path;
  }
  const std::size_t slash = path.rfind('/');
  if (path.find('.', slash + 1) == std::string::npos) path += ".exe";
  return path;
}

std::vector<AppMgr> read_appmgrs(const char* file, const std::string& inst_dir) {
  std::vector<AppMgr> list;
  CFG_WORKAREA* w = nullptr;
  if (GCFG_Open(nullptr, &w) != CFG_OK) return list;
  CFG_STMT st{};
  while (static_cast<std::int32_t>(list.size()) < kMaxAppMgrs &&
         GCFG_GetStmt(w, file, "APPMGR=", nullptr, CFG_MODE_NEXT, &st) == CFG_OK) {
    AppMgr a;
    CFG_VALUE v{};
    if (GCFG_GetString(w, st.pszStmt, "APPMGR=", 0, &v) == CFG_OK && v.pszValue != nullptr)
      a.name = std::string(v.pszValue).substr(0, 24);
    v = CFG_VALUE{};
    if (GCFG_GetString(w, st.pszStmt, "PROGRAM=", 0, &v) != CFG_OK || v.pszValue == nullptr) break;
    a.path = full_path(v.pszValue, inst_dir);
    if (a.name.empty()) break;
    list.push_back(a);
  }
  GCFG_Close(w);
  return list;
}

}  // namespace sesmon
