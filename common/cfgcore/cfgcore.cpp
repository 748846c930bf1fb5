// Statement parser core: statement files, sub-statements, keyword values,
// numbers, ranges, trace settings and the two error messages of a code.
#include "cfgcore.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scramble.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

struct CFG_WORKAREA {
  std::uint32_t check = CFG_CHECK_VALUE;

  // Current file.
  std::string file;  // name as the caller gave it
  FILE* fp = nullptr;
  bool scrambled = false;
  std::int32_t line = 0;        // lines read since the open or the restart
  std::int32_t start_line = 0;  // first line of the last statement returned
  std::int32_t err_line = 0;    // line of the last error

  // Statement search.
  bool search_valid = false;
  std::string kw;  // upper-cased
  std::string val;
  std::int32_t returned = 0;  // statements of this search returned
  bool restart = false;       // the next mode-0 call starts over and skips `returned`

  // Reading state.
  std::optional<std::string> pending;  // last line read, to be handled again
  bool in_stmt = false;                // a statement has started, no ";" yet
  bool matching = false;               // it is the one searched for
  std::int32_t cur_start = 0;
  std::vector<std::string> lines;
  std::int32_t quote_line = 0;  // line left with an open quote
  std::int32_t paren_line = 0;  // line left with an open bracket

  // Sub-statement and keyword walks: keyword (upper-cased), count returned.
  bool sub_valid = false;
  std::string sub_kw;
  std::int32_t sub_returned = 0;
  bool str_valid = false;
  std::string str_kw;
  std::int32_t str_returned = 0;

  // Texts handed out.
  std::string stmt_text, sub_text, value_text, kw_text, msg1, msg2;
  char empty[1] = {0};

  ~CFG_WORKAREA() {
    if (fp != nullptr) close_file();
  }
  void close_file() {
    if (fp == nullptr) return;
    if (scrambled)
      slf_close(fp);
    else
      std::fclose(fp);
    fp = nullptr;
  }
};

namespace cfgcore {
namespace {

std::atomic<bool> g_trace{false};

// Live work areas: a pointer that is not here (closed, never opened) is
// refused without being read.
std::mutex g_live_mutex;
std::unordered_set<const CFG_WORKAREA*>& live_set() {
  static std::unordered_set<const CFG_WORKAREA*> s;
  return s;
}

bool live(const CFG_WORKAREA* w) {
  if (w == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_live_mutex);
  return live_set().count(w) != 0 && w->check == CFG_CHECK_VALUE;
}

// ---- Text helpers -----------------------------------------------------------

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = up(c);
  return r;
}

bool ci_at(std::string_view t, std::size_t pos, std::string_view k) {
  if (pos > t.size() || t.size() - pos < k.size()) return false;
  for (std::size_t i = 0; i < k.size(); ++i)
    if (up(t[pos + i]) != up(k[i])) return false;
  return true;
}

bool ci_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ci_at(a, 0, b);
}

// ---- Trace ------------------------------------------------------------------

bool tracing(const Face& f) {
  return f.trace != nullptr && g_trace.load(std::memory_order_relaxed);
}

void tr(const Face& f, TraceKind k, const char* text, std::int32_t v = 0) {
  if (tracing(f)) f.trace(f.ctx, k, text, v);
}

void tr_arg(const Face& f, const char* label, const char* s) {
  if (!tracing(f)) return;
  std::string t = label;
  t += s != nullptr ? s : "<null>";
  f.trace(f.ctx, TraceKind::Arg, t.c_str(), 0);
}

const char* fail_text(std::uint16_t rc) {
  switch (rc) {
    case CFG_RC_OPEN:
      return "CFG-Cannot open file. line";
    case CFG_RC_READ:
      return "CFG-File read error. line";
    case CFG_RC_QUOTE:
      return "CFG-Quotes not closed. line";
    case CFG_RC_NO_STMT:
      return "CFG-No statement found. line";
    case CFG_RC_NO_KEYWORD:
      return "CFG-Keyword not found";
    case CFG_RC_SEMICOLON:
      return "CFG-Missing semicolon. line";
    case CFG_RC_NOT_NUMERIC:
      return "CFG-Number missing or not numeric";
    case CFG_RC_RANGE_TO:
      return "CFG-Range without TO or second number";
    case CFG_RC_NO_MEMORY:
      return "CFG-No memory";
    case CFG_RC_EMPTY_STMT:
      return "CFG-Statement of zero length. line";
    case CFG_RC_NO_WORKAREA:
      return "CFG-No memory for work area";
    case CFG_RC_NULL_CLOSE:
      return "CFG-Null work area on close";
    case CFG_RC_BAD_WORKAREA:
      return "CFG-Invalid work area";
    case CFG_RC_NESTED_PAREN:
      return "CFG-Bracket inside bracket. line";
    case CFG_RC_CLOSE_PAREN:
      return "CFG-Closing bracket without opening. line";
    case CFG_RC_OPEN_PAREN:
      return "CFG-Bracket not closed. line";
    case CFG_RC_NULL_RESULT:
      return "CFG-Null result structure";
    case CFG_RC_NO_FILENAME:
      return "CFG-Null or empty file name";
    case CFG_RC_BAD_MODE:
      return "CFG-Invalid mode";
    case CFG_RC_NULL_STMT:
      return "CFG-Null or empty statement";
    case CFG_RC_TOO_LOW:
      return "CFG-Number too low";
    case CFG_RC_TOO_HIGH:
      return "CFG-Number too high";
    case CFG_RC_NULL_RANGE:
      return "CFG-Null or empty range";
    case CFG_RC_NULL_TRACE:
      return "CFG-Null or empty trace setting";
    case CFG_RC_BAD_TRACE:
      return "CFG-Invalid trace setting";
    case CFG_RC_SIGN:
      return "CFG-Sign on unsigned number";
    case CFG_RC_NULL_SUBKEY:
      return "CFG-Null or empty sub-statement keyword";
    case CFG_RC_SUB_NO_END:
      return "CFG-Sub-statement start without end";
    case CFG_RC_SUB_NO_START:
      return "CFG-Sub-statement end without start";
    case CFG_RC_NO_SUBSTMT:
      return "CFG-No sub-statement found";
    default:
      return "CFG-Failure";
  }
}

bool file_error(std::uint16_t rc) {
  return rc == CFG_RC_OPEN || rc == CFG_RC_READ || rc == CFG_RC_QUOTE || rc == CFG_RC_NO_STMT ||
         rc == CFG_RC_SEMICOLON || rc == CFG_RC_EMPTY_STMT || rc == CFG_RC_NESTED_PAREN ||
         rc == CFG_RC_CLOSE_PAREN || rc == CFG_RC_OPEN_PAREN;
}

// Runs one operation with its entry, failure and exit trace; a lack of
// memory anywhere inside is code 109.
template <class Fn>
std::uint16_t run(const Face& f, const char* name, CFG_WORKAREA* w, Fn fn) {
  tr(f, TraceKind::Enter, name);
  std::uint16_t rc;
  try {
    rc = fn();
  } catch (const std::exception&) {
    rc = CFG_RC_NO_MEMORY;
  }
  if (rc != CFG_OK) {
    // Nothing (more) found is the normal end of a walk, not an error.
    const bool end = rc == CFG_RC_NO_STMT || rc == CFG_RC_NO_KEYWORD || rc == CFG_RC_NO_SUBSTMT;
    tr(f, end ? TraceKind::Arg : TraceKind::Fail, fail_text(rc),
       file_error(rc) && live(w) ? w->err_line : static_cast<std::int32_t>(rc));
  }
  tr(f, TraceKind::Exit, name, rc);
  return rc;
}

// ---- Lines ------------------------------------------------------------------

struct Processed {
  std::string text;
  bool semicolon = false;   // the line ends at a ";" outside quotes
  bool quote_open = false;  // a quote is still open at its end
  bool paren_open = false;  // a bracket is still open at its end
  std::uint16_t err = 0;    // 114 or 115
};

// Cuts comments, turns separators into blanks and squeezes blanks; stops
// at the first ";" outside quotes.
Processed process_line(const std::string& raw, bool col1_comments) {
  Processed p;
  bool inq = false;
  bool paren = false;
  bool blank = false;
  auto emit = [&](char c) {
    if (blank && !p.text.empty()) {
      const char last = p.text.back();
      if (last != '=' && last != '(' && c != '=' && c != ')') p.text += ' ';
    }
    blank = false;
    p.text += c;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '*' && (!col1_comments || i == 0)) {
      blank = true;
      break;
    }
    if (inq) {
      if (c == '"') inq = false;
      if (c == '\n' || c == '\r') continue;
      p.text += c;
      continue;
    }
    switch (c) {
      case '"':
        emit(c);
        inq = true;
        break;
      case '(':
        if (paren && p.err == 0) p.err = CFG_RC_NESTED_PAREN;
        paren = true;
        emit(c);
        break;
      case ')':
        if (!paren && p.err == 0) p.err = CFG_RC_CLOSE_PAREN;
        paren = false;
        emit(c);
        break;
      case ' ':
      case ',':
      case '\t':
      case '\r':
      case '\n':
        blank = true;
        break;
      case ';':
        emit(c);
        p.semicolon = true;
        p.paren_open = paren;
        return p;
      default:
        emit(c);
        break;
    }
  }
  if (blank && !p.text.empty() && p.text.back() != '=' && p.text.back() != '(') p.text += ' ';
  p.quote_open = inq;
  p.paren_open = paren;
  return p;
}

// The value occurs at or after the end of the keyword and a blank (or the
// statement's ";") follows it.
bool value_matches(const std::string& line, std::size_t from, const std::string& val) {
  if (val.empty()) return true;
  for (std::size_t pos = from; pos + val.size() <= line.size(); ++pos) {
    if (!ci_at(line, pos, val)) continue;
    const std::size_t next = pos + val.size();
    if (next < line.size() && (line[next] == ' ' || line[next] == ';')) return true;
  }
  return false;
}

// Opens the work area's file; resets the line count and reading state.
std::uint16_t open_file(const Face& f, CFG_WORKAREA& w, bool scrambled) {
  w.close_file();
  w.line = 0;
  w.pending.reset();
  w.in_stmt = false;
  w.matching = false;
  w.lines.clear();
  w.quote_line = 0;
  w.paren_line = 0;
  w.scrambled = scrambled;
  const std::string path = vsbase::native_path(w.file);
  if (scrambled) {
    w.fp = slf_open(path.c_str(), "r");
    if (w.fp == nullptr) {
      tr(f, TraceKind::Fail, "CFG-Scrambled file open error", slf_error());
      return CFG_RC_OPEN;
    }
  } else {
    w.fp = vsbase::open_stream(path.c_str(), "r");
    if (w.fp == nullptr) return CFG_RC_OPEN;
  }
  return CFG_OK;
}

// One line: 1 read, 0 end of file, -1 read error.
int read_line(CFG_WORKAREA& w, std::string& out) {
  if (w.scrambled) {
    char buf[SLF_LINE_BUF];
    const int n = slf_getline(w.fp, buf);
    if (n < 0) return -1;
    if (n == 0) return 0;
    out.assign(buf, std::strlen(buf));
    return 1;
  }
  char buf[CFG_MAX_LINE + 1];
  if (std::fgets(buf, sizeof buf, w.fp) == nullptr) return std::ferror(w.fp) ? -1 : 0;
  out.assign(buf, std::strlen(buf));
  return 1;
}

// Reads on until the `skip`-th further matching statement has passed and
// the next one is complete.
std::uint16_t search(CFG_WORKAREA& w, bool col1, std::int32_t skip) {
  for (;;) {
    std::string raw;
    if (w.pending) {
      raw = std::move(*w.pending);
      w.pending.reset();
    } else {
      const int r = read_line(w, raw);
      if (r < 0) {
        w.err_line = w.line + 1;
        return CFG_RC_READ;
      }
      if (r == 0) {
        w.err_line = w.line;
        if (w.in_stmt) {
          w.in_stmt = false;
          w.quote_line = w.paren_line = 0;
          return CFG_RC_SEMICOLON;
        }
        if (w.quote_line != 0) {
          w.err_line = w.quote_line;
          w.quote_line = w.paren_line = 0;
          return CFG_RC_QUOTE;
        }
        if (w.paren_line != 0) {
          w.err_line = w.paren_line;
          w.paren_line = 0;
          return CFG_RC_OPEN_PAREN;
        }
        return CFG_RC_NO_STMT;
      }
      ++w.line;
      if (w.quote_line != 0 || w.paren_line != 0) {
        const bool quote = w.quote_line != 0;
        w.err_line = quote ? w.quote_line : w.paren_line;
        w.quote_line = w.paren_line = 0;
        w.in_stmt = false;
        w.pending = std::move(raw);
        return quote ? CFG_RC_QUOTE : CFG_RC_OPEN_PAREN;
      }
    }

    Processed p = process_line(raw, col1);
    if (ci_at(p.text, 0, w.kw)) {
      if (w.in_stmt) {
        w.in_stmt = false;
        w.err_line = w.line - 1;
        w.pending = std::move(raw);
        return CFG_RC_SEMICOLON;
      }
      w.in_stmt = true;
      w.cur_start = w.line;
      w.lines.clear();
      w.matching = value_matches(p.text, w.kw.size(), w.val);
      if (w.matching && skip > 0) {
        --skip;
        w.matching = false;
      }
    }
    if (!w.in_stmt) continue;
    if (p.err != 0) {
      w.in_stmt = false;
      w.err_line = w.line;
      return p.err;
    }
    if (p.quote_open)
      w.quote_line = w.line;
    else if (p.paren_open)
      w.paren_line = w.line;
    if (w.matching) w.lines.push_back(std::move(p.text));
    if (!p.semicolon) continue;
    w.in_stmt = false;
    if (!w.matching) continue;
    w.matching = false;

    std::string t;
    for (const auto& l : w.lines) t += l;
    w.lines.clear();
    if (!t.empty() && t.back() == ';') t.pop_back();
    ++w.returned;
    w.start_line = w.cur_start;
    if (t.empty()) {
      w.err_line = w.line;
      return CFG_RC_EMPTY_STMT;
    }
    w.stmt_text = std::move(t);
    return CFG_OK;
  }
}

// ---- Words of a statement ---------------------------------------------------

struct Span {
  std::size_t b, e;
};

// Words separated by blanks outside quotes and brackets.
std::vector<Span> split_words(const std::string& t) {
  std::vector<Span> out;
  bool inq = false;
  int depth = 0;
  std::size_t b = std::string::npos;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (inq) {
      if (c == '"') inq = false;
    } else if (c == '"') {
      inq = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ' ' && depth == 0) {
      if (b != std::string::npos) out.push_back({b, i});
      b = std::string::npos;
      continue;
    }
    if (b == std::string::npos) b = i;
  }
  if (b != std::string::npos) out.push_back({b, t.size()});
  return out;
}

// A value without its quotes and, outside quotes, without its brackets.
std::string unquote(std::string_view v) {
  std::string r;
  bool inq = false;
  for (char c : v) {
    if (c == '"') {
      inq = !inq;
      continue;
    }
    if (!inq && (c == '(' || c == ')')) continue;
    r += c;
  }
  return r;
}

struct Pair {
  std::string keyword;
  std::string value;
};

// Occurrences of a keyword (empty: every keyword=value pair) in order.
std::vector<Pair> find_keyword(const std::string& t, const std::string& kw) {
  std::vector<Pair> out;
  for (const Span& s : split_words(t)) {
    std::string_view word(t.data() + s.b, s.e - s.b);
    if (kw.empty()) {
      const std::size_t eq = word.find('=');
      const std::size_t special = word.find_first_of("\"(");
      if (eq == std::string_view::npos || (special != std::string_view::npos && special < eq))
        continue;
      out.push_back({std::string(word.substr(0, eq + 1)), unquote(word.substr(eq + 1))});
      continue;
    }
    if (!ci_at(word, 0, kw)) continue;
    if (kw.back() == '=')
      out.push_back({std::string(), unquote(word.substr(kw.size()))});
    else if (word.size() == kw.size())
      out.push_back({std::string(), std::string()});
  }
  return out;
}

struct SubScan {
  std::vector<Span> subs;
  std::uint16_t err = 0;
};

bool ends_word(const std::string& t, std::size_t pos) { return pos >= t.size() || t[pos] == ' '; }

// Sub-statements in order, up to the first error.
SubScan scan_subs(const std::string& t, const std::string& start, const std::string& end) {
  SubScan r;
  bool inq = false;
  int depth = 0;
  bool open = false;
  std::size_t b = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (inq) {
      if (c == '"') inq = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inq = true;
      ++i;
      continue;
    }
    if (depth == 0) {
      if ((i == 0 || t[i - 1] == ' ') && ci_at(t, i, start) &&
          (start.back() == '=' || ends_word(t, i + start.size()))) {
        if (open) {
          r.err = CFG_RC_SUB_NO_END;
          return r;
        }
        open = true;
        b = i;
        i += start.size();
        continue;
      }
      if (ci_at(t, i, end) && (end.back() == '=' || ends_word(t, i + end.size()))) {
        if (!open) {
          r.err = CFG_RC_SUB_NO_START;
          return r;
        }
        // One that begins at the very first character is not handed out.
        if (b != 0) r.subs.push_back({b, i});
        open = false;
        i += end.size();
        continue;
      }
    }
    if (c == '(')
      ++depth;
    else if (c == ')' && depth > 0)
      --depth;
    ++i;
  }
  if (open) r.err = CFG_RC_SUB_NO_END;
  return r;
}

// ---- Numbers ----------------------------------------------------------------

// Decimal text against the type's digit count and limits.
std::uint16_t parse_number(const char* text, bool is_signed, std::size_t digits,
                           const char* neg_limit, const char* pos_limit, std::int64_t& out) {
  out = 0;
  if (text == nullptr || *text == '\0') return CFG_RC_NOT_NUMERIC;
  const char* p = text;
  bool neg = false;
  if (*p == '-') {
    if (!is_signed) return CFG_RC_SIGN;
    neg = true;
    ++p;
  }
  if (*p == '\0') return CFG_RC_NOT_NUMERIC;
  for (const char* q = p; *q != '\0'; ++q)
    if (*q < '0' || *q > '9') return CFG_RC_NOT_NUMERIC;
  while (*p == '0' && p[1] != '\0') ++p;
  const std::size_t n = std::strlen(p);
  const std::uint16_t over = neg ? CFG_RC_TOO_LOW : CFG_RC_TOO_HIGH;
  if (n > digits) return over;
  if (n == digits && std::strcmp(p, neg ? neg_limit : pos_limit) > 0) return over;
  std::int64_t v = 0;
  for (; *p != '\0'; ++p) v = v * 10 + (*p - '0');
  out = neg ? -v : v;
  return CFG_OK;
}

std::uint16_t snum(const char* text, std::int16_t* out) {
  std::int64_t v;
  const std::uint16_t rc = parse_number(text, true, 5, "32768", "32767", v);
  *out = static_cast<std::int16_t>(v);
  return rc;
}

// ---- Messages -----------------------------------------------------------------

std::int32_t code_message(std::int32_t code) {
  if (code >= 100 && code <= 119) return CFG_MSG_FIRST + (code - 100);
  if (code >= 121 && code <= 131) return CFG_MSG_FIRST + 20 + (code - 121);
  return CFG_MSG_OTHER;
}

struct Location {
  std::int32_t msg;
  bool start_line;  // the statement's start line, not the error line
};

Location location_of(std::int32_t code, bool alt) {
  switch (code) {
    case 100:
    case 101:
    case 102:
    case 114:
    case 115:
    case 116:
      return {alt ? CFG_MSG_LOC_ERR2 : CFG_MSG_LOC_ERR, false};
    case 103:
    case 105:
    case 106:
      return {alt ? CFG_MSG_LOC_STMT2 : CFG_MSG_LOC_STMT, false};
    case 109:
    case 110:
    case 111:
    case 112:
    case 113:
    case 117:
    case 118:
    case 119:
    case 121:
      return {CFG_MSG_LOC_ERR, false};
    case 124:
    case 125:
    case 128:
      return {CFG_MSG_LOC_START, true};
    case 0:
    case 104:
    case 107:
    case 108:
    case 122:
    case 123:
    case 126:
    case 127:
    case 129:
    case 130:
    case 131:
      return {alt ? CFG_MSG_LOC_START2 : CFG_MSG_LOC_START, true};
    default:
      return {CFG_MSG_LOC_ERR2, false};
  }
}

// rur_com_msg results that still produced a text (message missing, number
// out of range).
bool produced(std::int32_t rc) { return rc >= 0 || rc == -4 || rc == -6; }

}  // namespace

// ---- Operations -------------------------------------------------------------------

void read_trace_switch() {
  const char* v = std::getenv("PARSE_TRACE");
  g_trace.store(v != nullptr && (v[0] == 'y' || v[0] == 'Y'), std::memory_order_relaxed);
}

std::uint16_t open(const Face& f, CFG_WORKAREA** work) {
  read_trace_switch();
  tr(f, TraceKind::Enter, "CFG_Open");
  std::uint16_t rc = CFG_OK;
  if (work == nullptr) {
    rc = CFG_RC_NULL_RESULT;
  } else {
    *work = nullptr;
    try {
      auto w = std::make_unique<CFG_WORKAREA>();
      std::lock_guard<std::mutex> lock(g_live_mutex);
      live_set().insert(w.get());
      *work = w.release();
    } catch (const std::exception&) {
      rc = CFG_RC_NO_WORKAREA;
    }
  }
  if (rc != CFG_OK) tr(f, TraceKind::Fail, fail_text(rc), rc);
  tr(f, TraceKind::Exit, "CFG_Open", rc);
  return rc;
}

std::uint16_t close(const Face& f, CFG_WORKAREA* work) {
  return run(f, "CFG_Close", nullptr, [&]() -> std::uint16_t {
    if (work == nullptr) return CFG_RC_NULL_CLOSE;
    {
      std::lock_guard<std::mutex> lock(g_live_mutex);
      auto& s = live_set();
      if (s.count(work) == 0 || work->check != CFG_CHECK_VALUE) return CFG_RC_BAD_WORKAREA;
      s.erase(work);
    }
    work->check = 0;
    std::unique_ptr<CFG_WORKAREA> owned(work);
    return CFG_OK;
  });
}

std::uint16_t get_stmt(const Face& f, CFG_WORKAREA* w, const char* file, const char* keyword,
                       const char* value, std::uint32_t flags, CFG_STMT* stmt) {
  return run(f, "CFG_GetStmt", w, [&]() -> std::uint16_t {
    tr_arg(f, "file=", file);
    tr_arg(f, "keyword=", keyword);
    tr_arg(f, "value=", value);
    tr(f, TraceKind::Arg, "flags", static_cast<std::int32_t>(flags));
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (stmt == nullptr) return CFG_RC_NULL_RESULT;
    stmt->pszStmt = w->empty;
    stmt->lStmtNum = 0;
    stmt->lErrLine = 0;
    if (file == nullptr || *file == '\0') return CFG_RC_NO_FILENAME;
    const std::uint32_t mode = flags & 0xFF;
    if (mode > 1) return CFG_RC_BAD_MODE;
    const bool scrambled = (flags & CFG_FLAG_SCRAMBLED) != 0;
    const bool col1 = (flags & CFG_FLAG_COL1_COMMENT) != 0;

    std::uint16_t rc = CFG_OK;
    bool fresh = false;
    if (w->file.empty() || !ci_equal(w->file, file) || w->fp == nullptr ||
        w->scrambled != scrambled) {
      w->file = file;
      w->search_valid = false;
      fresh = true;
      rc = open_file(f, *w, scrambled);
    }
    const std::string kw = upper(keyword != nullptr ? keyword : "TYPE=");
    const std::string val = upper(value != nullptr ? value : "");
    const bool same = w->search_valid && kw == w->kw && val == w->val;
    std::int32_t skip = 0;
    bool restart = false;
    if (mode == 1 || !same) {
      restart = true;
      w->returned = 0;
    } else if (w->restart) {
      restart = true;
      skip = w->returned;
    }
    w->kw = kw;
    w->val = val;
    w->search_valid = true;
    w->restart = mode == 1;
    if (rc == CFG_OK && restart && !fresh) rc = open_file(f, *w, scrambled);
    if (rc != CFG_OK) {
      w->err_line = 0;
      return rc;
    }
    // A restarted search passes the `skip` statements returned before.
    rc = search(*w, col1, skip);
    stmt->lErrLine = rc == CFG_OK ? 0 : w->err_line;
    if (rc == CFG_OK) {
      stmt->pszStmt = w->stmt_text.data();
      stmt->lStmtNum = w->returned;
      tr_arg(f, "statement=", w->stmt_text.c_str());
    }
    return rc;
  });
}

std::uint16_t get_substmt(const Face& f, CFG_WORKAREA* w, const char* text, const char* start,
                          const char* end, std::uint32_t mode, CFG_SUBSTMT* sub) {
  return run(f, "CFG_GetSubStmt", w, [&]() -> std::uint16_t {
    tr_arg(f, "start=", start);
    tr(f, TraceKind::Arg, "mode", static_cast<std::int32_t>(mode));
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (sub == nullptr) return CFG_RC_NULL_RESULT;
    sub->pszSubStmt = w->empty;
    sub->lNum = 0;
    if (text == nullptr || *text == '\0') return CFG_RC_NULL_STMT;
    if (start == nullptr || *start == '\0') return CFG_RC_NULL_SUBKEY;
    if ((mode & 0xFF) > 1) return CFG_RC_BAD_MODE;
    const std::string t = text;  // may be our own last sub-statement
    const std::string kw = upper(start);
    const std::string ekw = (end == nullptr || *end == '\0') ? std::string(":") : std::string(end);
    const bool first = (mode & 0xFF) == 1;
    std::int32_t idx = 0;
    if (!first && (mode & CFG_FLAG_RESTART) == 0 && w->sub_valid && kw == w->sub_kw)
      idx = w->sub_returned;
    w->sub_valid = true;
    w->sub_kw = kw;
    w->sub_returned = idx;
    const SubScan s = scan_subs(t, kw, ekw);
    if (static_cast<std::size_t>(idx) >= s.subs.size())
      return s.err != 0 ? s.err : CFG_RC_NO_SUBSTMT;
    const Span& sp = s.subs[static_cast<std::size_t>(idx)];
    w->sub_text.assign(t, sp.b, sp.e - sp.b);
    w->sub_returned = idx + 1;
    sub->pszSubStmt = w->sub_text.data();
    sub->lNum = first ? static_cast<std::int32_t>(s.subs.size()) : idx + 1;
    tr_arg(f, "substatement=", w->sub_text.c_str());
    return CFG_OK;
  });
}

std::uint16_t get_string(const Face& f, CFG_WORKAREA* w, const char* text, const char* keyword,
                         std::uint32_t mode, CFG_VALUE* value) {
  return run(f, "CFG_GetString", w, [&]() -> std::uint16_t {
    tr_arg(f, "keyword=", keyword);
    tr(f, TraceKind::Arg, "mode", static_cast<std::int32_t>(mode));
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (value == nullptr) return CFG_RC_NULL_RESULT;
    value->pszValue = w->empty;
    value->lCount = 0;
    value->pszKeyword = nullptr;
    if (text == nullptr || *text == '\0') return CFG_RC_NULL_STMT;
    if ((mode & 0xFF) > 1) return CFG_RC_BAD_MODE;
    const std::string kw = upper(keyword != nullptr ? keyword : "");
    const bool first = (mode & 0xFF) == 1;
    std::int32_t idx = 0;
    if (!first && (mode & CFG_FLAG_RESTART) == 0 && w->str_valid && kw == w->str_kw)
      idx = w->str_returned;
    w->str_valid = true;
    w->str_kw = kw;
    w->str_returned = idx;
    const std::vector<Pair> found = find_keyword(text, kw);
    if (static_cast<std::size_t>(idx) >= found.size()) return CFG_RC_NO_KEYWORD;
    const Pair& p = found[static_cast<std::size_t>(idx)];
    w->value_text = p.value;
    w->str_returned = idx + 1;
    value->pszValue = w->value_text.data();
    value->lCount = first ? static_cast<std::int32_t>(found.size()) : idx + 1;
    if (kw.empty()) {
      w->kw_text = p.keyword;
      value->pszKeyword = w->kw_text.data();
    }
    tr_arg(f, "value=", w->value_text.c_str());
    return CFG_OK;
  });
}

std::uint16_t get_snum(const Face& f, CFG_WORKAREA* w, const char* text, std::int16_t* out) {
  return run(f, "CFG_GetSNum", w, [&]() -> std::uint16_t {
    tr_arg(f, "text=", text);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    return snum(text, out);
  });
}

std::uint16_t get_usnum(const Face& f, CFG_WORKAREA* w, const char* text, std::uint16_t* out) {
  return run(f, "CFG_GetUSNum", w, [&]() -> std::uint16_t {
    tr_arg(f, "text=", text);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    std::int64_t v;
    const std::uint16_t rc = parse_number(text, false, 5, "", "65535", v);
    *out = static_cast<std::uint16_t>(v);
    return rc;
  });
}

std::uint16_t get_lnum(const Face& f, CFG_WORKAREA* w, const char* text, std::int32_t* out) {
  return run(f, "CFG_GetLNum", w, [&]() -> std::uint16_t {
    tr_arg(f, "text=", text);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    std::int64_t v;
    const std::uint16_t rc = parse_number(text, true, 10, "2147483647", "2147483646", v);
    *out = static_cast<std::int32_t>(v);
    return rc;
  });
}

std::uint16_t get_ulnum(const Face& f, CFG_WORKAREA* w, const char* text, std::uint32_t* out) {
  return run(f, "CFG_GetULNum", w, [&]() -> std::uint16_t {
    tr_arg(f, "text=", text);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    std::int64_t v;
    const std::uint16_t rc = parse_number(text, false, 10, "", "4294967295", v);
    *out = static_cast<std::uint32_t>(v);
    return rc;
  });
}

std::uint16_t get_srange(const Face& f, CFG_WORKAREA* w, const char* text, CFG_SRANGE* out) {
  return run(f, "CFG_GetSRange", w, [&]() -> std::uint16_t {
    tr_arg(f, "text=", text);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    out->sLow = out->sHigh = 0;
    if (text == nullptr || *text == '\0') return CFG_RC_NULL_RANGE;
    const std::string t = text;
    const std::size_t sp = t.find(' ');
    std::int16_t a = 0;
    std::int16_t b = 0;
    std::uint16_t rc = snum(t.substr(0, sp).c_str(), &a);
    if (rc != CFG_OK) return rc;
    if (sp == std::string::npos) {
      out->sLow = out->sHigh = a;
      return CFG_OK;
    }
    std::size_t to = t.find_first_not_of(' ', sp);
    if (to == std::string::npos || !ci_at(t, to, "TO")) return CFG_RC_RANGE_TO;
    const std::size_t after = t.find(' ', to);
    if (after == std::string::npos) return CFG_RC_RANGE_TO;
    const std::size_t second = t.find_first_not_of(' ', after);
    if (second == std::string::npos) return CFG_RC_RANGE_TO;
    rc = snum(t.c_str() + second, &b);
    if (rc != CFG_OK) return rc;
    out->sLow = a < b ? a : b;
    out->sHigh = a < b ? b : a;
    return CFG_OK;
  });
}

std::uint16_t get_trace(const Face& f, CFG_WORKAREA* w, const char* text, CFG_TRACEREC* out) {
  return run(f, "CFG_GetTrace", w, [&]() -> std::uint16_t {
    tr_arg(f, "text=", text);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    if (text == nullptr || *text == '\0') return CFG_RC_NULL_TRACE;
    bool digit = false;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p >= '1' && *p <= '9')
        digit = true;
      else if (*p != 't' && *p != 'T')
        return CFG_RC_BAD_TRACE;
    }
    if (!digit) return CFG_RC_BAD_TRACE;
    std::memset(out, 0, sizeof *out);
    out->sw.bMode = TRSW_ON;
    for (int k = 1; k <= 9; ++k) {
      const char* d = std::strchr(text, '0' + k);
      if (d == nullptr) continue;
      const bool timed = d > text && (d[-1] == 't' || d[-1] == 'T');
      out->sw.abSw[k - 1] = timed ? TRSW_TIMED : TRSW_ON;
    }
    return CFG_OK;
  });
}

std::uint16_t error(const Face& f, CFG_WORKAREA* w, std::int32_t code, std::int32_t msgmode,
                    CFG_ERRMSG* out) {
  return run(f, "CFG_Error", w, [&]() -> std::uint16_t {
    tr(f, TraceKind::Arg, "code", code);
    if (!live(w)) return CFG_RC_BAD_WORKAREA;
    if (out == nullptr) return CFG_RC_NULL_RESULT;
    out->pszText1 = out->pszText2 = nullptr;
    out->lRc1 = out->lRc2 = 0;
    w->msg1.clear();
    w->msg2.clear();

    // Text 1: where.
    std::string name;
    std::int32_t msg1 = CFG_MSG_LOC_NOFILE;
    std::int32_t line = 0;
    if (!w->file.empty()) {
      const std::size_t cut = w->file.find_last_of("\\/");
      name = upper(cut == std::string::npos ? w->file : w->file.substr(cut + 1));
      if (name.size() > 260) name.resize(260);
      const Location loc = location_of(code, msgmode == CFG_ERRMODE_ALT);
      msg1 = loc.msg;
      line = loc.start_line ? w->start_line : w->err_line;
    }
    std::vector<char> buf(2048 + name.size(), '\0');
    if (f.format != nullptr) {
      const bool file = msg1 != CFG_MSG_LOC_NOFILE;
      out->lRc1 =
          f.format(f.ctx, msg1, buf.data(), file ? name.c_str() : nullptr, file ? &line : nullptr);
    } else {
      out->lRc1 = -1;
    }
    if (produced(out->lRc1)) {
      buf.back() = '\0';
      w->msg1 = buf.data();
      out->pszText1 = w->msg1.data();
    }
    if (code == 0) return CFG_OK;

    // Text 2: what.
    const std::int32_t msg2 = code_message(code);
    const void* ins1 = nullptr;
    const void* ins2 = nullptr;
    switch (code) {
      case CFG_RC_NO_STMT:
        ins1 = w->kw.c_str();
        ins2 = w->val.c_str();
        break;
      case CFG_RC_NO_KEYWORD:
        ins1 = w->str_kw.c_str();
        break;
      case CFG_RC_CALLER:
        ins1 = w->kw.c_str();
        break;
      case CFG_RC_NO_SUBSTMT:
        ins1 = w->sub_kw.c_str();
        break;
      default:
        if (msg2 == CFG_MSG_OTHER) ins1 = &code;
        break;
    }
    std::fill(buf.begin(), buf.end(), '\0');
    out->lRc2 = f.format != nullptr ? f.format(f.ctx, msg2, buf.data(), ins1, ins2) : -1;
    if (produced(out->lRc2)) {
      buf.back() = '\0';
      w->msg2 = buf.data();
      out->pszText2 = w->msg2.data();
    }
    return CFG_OK;
  });
}

}  // namespace cfgcore
