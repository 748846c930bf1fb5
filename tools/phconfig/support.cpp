// The library's trace, texts, statement parser calls and files.
#include <fcntl.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cstrace.h"
#include "phcfg.h"
#include "scramble.h"
#include "textpars.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace phcfg {

namespace {

bool g_trace = false;  // one tool thread at a time uses the library

constexpr const char* kTypeWords[CARD_TYPES] = {"",    "NIF", "",    "VP",  "VR",  "TTS",
                                                "TDD", "IV",  "EXT", "INF", "ADS", "ASY",
                                                "FAX", "EC",  "STI", "STO"};

void trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  if (g_trace) setup_trace(type, kind, text, value);
}

}  // namespace

void set_trace(bool on) { g_trace = on; }
void trace_text(const std::string& text) { trace(TRACE_DETAIL, 0, text.c_str(), 0); }
void trace_fail(const std::string& text) { trace(TRACE_EVENT, 0, text.c_str(), 0); }
void trace_rc(const std::string& text, int32_t rc) { trace(TRACE_EVENT_RC, 0, text.c_str(), rc); }

Flow::Flow(const char* name) : name_(name) { trace(TRACE_FLOW, TRACE_ENTER, name, 0); }

int32_t Flow::ret(int32_t rc) {
  trace(TRACE_FLOW, TRACE_EXIT_RC, name_, rc);
  return rc;
}

bool same_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void copy_text(char* out, std::size_t size, std::string_view text) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void too_long(TSCFG_STATUS* s, const char* keyword, std::string_view value) {
  trace_fail(std::string("*** Error: value too long: ") + keyword + std::string(value));
  s->severity = TSCFG_SEVERITY_ERROR;
}

void keep_value(TSCFG_STATUS* s, char* out, std::size_t size, std::string_view value,
                const char* keyword) {
  if (value.size() > size - 1) too_long(s, keyword, value);
  copy_text(out, size, value);
}

int32_t lenient(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

const char* type_word(int32_t type) {
  return type >= 0 && type < CARD_TYPES ? kTypeWords[type] : "";
}

int32_t type_of_word(std::string_view word) {
  for (int32_t t = 0; t < CARD_TYPES; ++t)
    if (kTypeWords[t][0] != '\0' && same_ci(word, kTypeWords[t])) return t;
  return 0;
}

// ---- parser ----

uint16_t Stmts::next(const std::string& path, const char* keyword, bool first, uint32_t flags) {
  CFG_STMT st{};
  const uint16_t rc = GCFG_GetStmt(work_, path.c_str(), keyword, nullptr,
                                   (first ? CFG_MODE_FIRST : CFG_MODE_NEXT) | flags, &st);
  stmt_ = rc == 0 && st.pszStmt != nullptr ? st.pszStmt : "";
  err_line_ = st.lErrLine;
  return rc;
}

uint16_t Stmts::value(const std::string& text, const char* keyword, std::string* out) {
  CFG_VALUE v{};
  // Each look-up starts at the text's first occurrence of the keyword.
  const uint16_t rc = GCFG_GetString(work_, text.c_str(), keyword, CFG_FLAG_RESTART, &v);
  *out = rc == 0 && v.pszValue != nullptr ? v.pszValue : "";
  return rc;
}

uint16_t Stmts::sub(const char* keyword, bool first, std::string* out) {
  CFG_SUBSTMT sub{};
  const uint16_t rc =
      GCFG_GetSubStmt(work_, stmt_.c_str(), keyword, ":", first ? CFG_FLAG_RESTART : 0, &sub);
  *out = rc == 0 && sub.pszSubStmt != nullptr ? sub.pszSubStmt : "";
  return rc;
}

uint16_t Stmts::range(const std::string& text, int32_t* low, int32_t* high) {
  CFG_SRANGE r{};
  const uint16_t rc = GCFG_GetSRange(work_, text.c_str(), &r);
  *low = r.sLow;
  *high = r.sHigh;
  return rc;
}

// ---- files ----

std::string inst_path(const SETUP_STATUS* m, const std::string& name) {
  const char* dir = m != nullptr ? get_var_value(m->global_vars, "inst_dir") : nullptr;
  if (dir == nullptr || *dir == '\0') return vsbase::native_path(name);
  std::string path = vsbase::native_path(dir);
  if (path.back() != '/') path += '/';
  return path + vsbase::native_path(name);
}

std::string read_path(const std::string& path) { return vsbase::existing_path(path); }

namespace {

// Renames the new file over the target; an old file of another case goes.
bool put_in_place(const std::string& tmp, const std::string& path) {
  namespace os = vsbase::os;
  const std::string found = vsbase::existing_path(path);
  if (os::rename(tmp.c_str(), path.c_str()) != 0) {
    os::unlink(tmp.c_str());
    return false;
  }
  if (found != path) os::unlink(found.c_str());
  return true;
}

}  // namespace

bool replace_file(const std::string& path, const std::string& data) {
  namespace os = vsbase::os;
  const std::string tmp = path + ".new";
  const int fd = os::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = vsbase::write_full(fd, data.data(), data.size()) && os::fsync(fd) == 0;
  ok = os::close(fd) == 0 && ok;
  if (!ok) {
    os::unlink(tmp.c_str());
    return false;
  }
  return put_in_place(tmp, path);
}

bool replace_scrambled(const std::string& path, const std::string& lines) {
  const std::string tmp = path + ".new";
  FILE* f = slf_open(tmp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = true;
  for (std::size_t b = 0; b < lines.size() && ok;) {
    std::size_t e = lines.find('\n', b);
    if (e == std::string::npos) e = lines.size();
    ok = slf_putline(f, lines.substr(b, e - b).c_str()) == 0;
    b = e + 1;
  }
  ok = std::fflush(f) == 0 && ok;
  ok = slf_close(f) == 0 && ok;
  if (!ok) {
    vsbase::os::unlink(tmp.c_str());
    return false;
  }
  return put_in_place(tmp, path);
}

// ---- shared steps ----

int32_t no_memory(const char* function) {
  trace_fail(std::string("TSCFG-malloc failure in ") + function + "().");
  return TSCFG_RC_NO_MEMORY;
}

HEADER_CARD* header_of(TSCFG_STATUS* s, const VSTS_ENTRY* e) {
  HEADER_CARD* h = e != nullptr ? find_header(s->model, e->hw) : nullptr;
  if (h == nullptr) trace_fail("*** Error: failed to find header_list entry");
  return h;
}

void unload_parm_list(PARM_ENTRY** list) {
  for (PARM_ENTRY* p = *list; p != nullptr; p = p->next) list_free(&p->choices);
  list_free(list);
}

void forget_group(TSCFG_STATUS* s, const CHAN_GROUP* group) {
  for (OPTION_ITEM* o = s->options; o != nullptr; o = o->next)
    if (o->pchan == group) o->pchan = nullptr;
}

}  // namespace phcfg
