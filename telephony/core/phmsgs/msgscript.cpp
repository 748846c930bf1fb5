// The message-system test script reader.
#include "msgscript.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "phmsgs.h"

namespace msgscript {
namespace {

struct Name {
  const char* name;
  uint16_t action;
};
constexpr Name kActions[] = {
    {"PUTMOV", kPutMov},
    {"PUTLOC", kPutLoc},
    {"GETLOC", kGetLoc},
    {"GETMOV", kGetMov},
    {"GETMOVFROM", kGetMovFrom},
    {"GETMOVFROML", kGetMovFromL},
    {"GETMOVSIG", kGetMovSig},
    {"GETLOCSIG", kGetLocSig},
    {"GETLOCDISP", kGetLocDisp},
    {"PAUSE", kPause},
    {"CLEARQ", kClearQ},
    {"CLEARSIG", kClearSig},
    {"SETSIG", kSetSig},
    {"EXIT", kExit},
    {"LOOP", kLoop},
    {"ONERROR", kOnError},
    {"SETID", kSetId},
    {"SETVAR", kSetVar},
    {"TESTVAR", kTestVar},
    {"SYNC", kSync},
    {"DUMP", kDump},
};

struct Word {
  const char* name;  // after "MSG_"
  int32_t value;
};
constexpr Word kWords[] = {
    {"OK", MSG_OK},
    {"FREE_STORAGE", MSG_FREE_STORAGE},
    {"GET_STORAGE", MSG_GET_STORAGE},
    {"QUE_OVERFLOW", MSG_QUE_OVERFLOW},
    {"COMP", MSG_COMP},
    {"PRIORITY", MSG_PRIORITY},
    {"MSG_LENGTH_ZERO", MSG_MSG_LENGTH_ZERO},
    {"NULL_PTR", MSG_NULL_PTR},
    {"INST_RANGE", MSG_INST_RANGE},
    {"INST_NOT_READY", MSG_INST_NOT_READY},
    {"COMP_NOT_INSTALLED", MSG_COMP_NOT_INSTALLED},
    {"AREA_LNG_ZERO", MSG_AREA_LNG_ZERO},
    {"TRUNCATE", MSG_TRUNCATE},
    {"NO_MSG_FOUND", MSG_NO_MSG_FOUND},
    {"INST", MSG_INST},
    {"NOT_DISPOSED", MSG_NOT_DISPOSED},
    {"NOT_DISPOSABLE", MSG_NOT_DISPOSABLE},
    {"SEVERITY", MSG_SEVERITY},
    {"GET_SIGNAL", MSG_GET_SIGNAL},
    {"TOO_LONG", MSG_TOO_LONG},
    {"ERROR", MSG_ERROR},
    {"PRIORITY_HIGH", MSG_PRIORITY_HIGH},
    {"PRIORITY_MED", MSG_PRIORITY_MED},
    {"PRIORITY_LOW", MSG_PRIORITY_LOW},
    {"END", kEnd},
    {"TRAP", kTrap},
    {"IGNORE", kIgnore},
    {"END_DUMP", kEndDump},
    {"IGNORE_DUMP", kIgnoreDump},
};

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// A decimal number (optional sign) or 0x hexadecimal that fits 32 bits.
bool number(const std::string& t, int32_t* v) {
  if (t.empty() || t.size() > 16) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(t.c_str(), &end, 0);
  if (errno != 0 || end == t.c_str() || *end != '\0') return false;
  if (n < INT32_MIN || n > UINT32_MAX) return false;
  *v = static_cast<int32_t>(static_cast<uint32_t>(n & 0xFFFFFFFFLL));
  return true;
}

// A parameter or result: a number or a "MSG_" word; anything else counts
// as not given.
bool value(const std::string& t, int32_t* v) { return number(t, v) || word_value(t, v); }

std::vector<std::string> tokens(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > b) out.emplace_back(line.substr(b, i - b));
  }
  return out;
}

std::string format(const char* f, const char* name, int line, const std::string& extra = {}) {
  char buf[512];
  if (extra.empty())
    std::snprintf(buf, sizeof buf, f, name, line);
  else
    std::snprintf(buf, sizeof buf, f, name, line, extra.c_str());
  return buf;
}

}  // namespace

const char* action_name(uint16_t action) {
  for (const Name& n : kActions)
    if (n.action == action) return n.name;
  return nullptr;
}

bool word_value(const std::string& word, int32_t* value) {
  const std::string u = upper(word);
  if (u.compare(0, 4, "MSG_") != 0) return false;
  for (const Word& w : kWords) {
    if (u.compare(4, std::string::npos, w.name) == 0) {
      *value = w.value;
      return true;
    }
  }
  return false;
}

bool read(const char* text, size_t length, const char* name, Script* out, std::string* error) {
  *out = Script();
  char buf[512];
  std::string_view all(text, length);
  int line_no = 0;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(at, end - at);
    at = end + 1;
    ++line_no;
    const std::vector<std::string> t = tokens(line);
    if (t.empty()) continue;
    const std::string first = upper(t[0]);
    if (first == "L") {
      int32_t label = 0;
      if (t.size() < 2 || !number(t[1], &label) || label < 1 || label > kMaxLabels) {
        std::snprintf(buf, sizeof buf, "Test file %s line %d invalid label %d", name, line_no,
                      label);
        *error = buf;
        return false;
      }
      if (out->labels[label] != -1) {
        std::snprintf(buf, sizeof buf, "Test file %s line %d duplicate label %d", name, line_no,
                      label);
        *error = buf;
        return false;
      }
      out->labels[label] = static_cast<int32_t>(out->steps.size());
      continue;
    }
    if (first != "A" && first != "D" && first != "R") continue;
    if (out->steps.size() >= static_cast<size_t>(kMaxSteps)) {
      std::snprintf(buf, sizeof buf, "Test file %s has too many steps", name);
      *error = buf;
      return false;
    }
    if (t.size() < 2) {
      *error = format("Test file %s line %d has no action", name, line_no);
      return false;
    }
    Step s;
    s.party = first[0];
    const std::string action = upper(t[1]);
    bool known = false;
    for (const Name& n : kActions) {
      if (action == n.name) {
        s.action = n.action;
        known = true;
      }
    }
    if (!known) {
      *error = format("Test file %s line %d invalid action %s", name, line_no, t[1].substr(0, 64));
      return false;
    }
    size_t i = 2;
    int np = 0;
    for (; i < t.size() && t[i] != ":"; ++i, ++np) {
      if (np == kParams) {
        *error = format("Test file %s line %d too many parameters", name, line_no);
        return false;
      }
      s.has_p[np] = value(t[i], &s.p[np]);
    }
    if (i < t.size()) {  // ":" then the return code and the results
      ++i;
      if (i < t.size()) s.has_rc = value(t[i++], &s.rc);
      for (int nr = 0; i < t.size(); ++i, ++nr) {
        if (nr == kResults) {
          *error = format("Test file %s line %d too many results", name, line_no);
          return false;
        }
        s.has_r[nr] = value(t[i], &s.r[nr]);
      }
    }
    out->steps.push_back(s);
  }
  if (out->steps.empty()) {
    std::snprintf(buf, sizeof buf, "No test operations in %s", name);
    *error = buf;
    return false;
  }
  return true;
}

}  // namespace msgscript
