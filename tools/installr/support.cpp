// The library's trace, error texts, statement parser and files.
#include <fcntl.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "instlib.h"
#include "modbind.h"
#include "sysk_file.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace installr {

// ---- trace ----

TRACE_BLOCK& trace_block() {
  static TRACE_BLOCK block{};
  return block;
}

void trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  TRACE_BLOCK& b = trace_block();
  if (b.on != 0) trace_block_write(type, kind, text, value, &b);
}

void trace_text(const std::string& text) { trace(TRACE_DETAIL, 0, text.c_str()); }
void trace_fail(const std::string& text) { trace(TRACE_EVENT, 0, text.c_str()); }
void trace_value(const char* label, int32_t value) { trace(TRACE_DETAIL_VAL, 0, label, value); }

Flow::Flow(const char* name) : name_(name) { trace(TRACE_FLOW, TRACE_ENTER, name); }

int32_t Flow::ret(int32_t rc) {
  trace(TRACE_FLOW, TRACE_EXIT_RC, name_, rc);
  return rc;
}

// ---- errors ----

char* error_buf() {
  static char buf[INST_ERROR_TEXT];
  return buf;
}

char* error_buf2() {
  static char buf[CS_MAX_FILENAME + 1];
  return buf;
}

void copy_text(char* out, std::size_t size, std::string_view text) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int32_t need_status(const SETUP_STATUS* s, const char* function) {
  if (s != nullptr) return INST_OK;
  copy_text(error_buf(), INST_ERROR_TEXT, function);
  trace_fail(std::string("Null STATUS supplied in ") + function + "().");
  return INST_RC_NO_STATUS;
}

int32_t fail(SETUP_STATUS* s, int32_t rc, int32_t level, std::string_view text,
             std::string_view text2) {
  s->error_level = level;
  if (!text.empty()) copy_text(s->error_text, text);
  if (!text2.empty()) copy_text(s->error_text2, text2);
  return rc;
}

void warn_width(SETUP_STATUS* s, const char* file, const char* keyword) {
  trace_fail(std::string("Value too long, cut: ") + file + " " + keyword);
  // A warning never hides an error met before it.
  if (s->error_level < INST_LEVEL_ERROR)
    fail(s, 0, INST_LEVEL_WARNING, std::string(file) + " " + keyword);
}

bool quotable(const char* text, bool semicolon) {
  if (text == nullptr) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p == '"' || *p == '*' || *p < 0x20 || *p == 0x7F || (semicolon && *p == ';')) return false;
  return true;
}

bool plain(const char* text) {
  if (text == nullptr) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p <= 0x20 || *p == 0x7F || std::strchr("\";:=*(),", *p) != nullptr) return false;
  return true;
}

int32_t refuse(SETUP_STATUS* s, const char* text, const char* file) {
  trace_fail(std::string("Text refused for ") + file + ": " + (text != nullptr ? text : ""));
  return fail(s, INST_RC_BAD_TEXT, INST_LEVEL_ERROR, text != nullptr ? text : "");
}

int32_t check_plain(SETUP_STATUS* s, std::initializer_list<const char*> texts, const char* file) {
  for (const char* t : texts)
    if (!plain(t)) return refuse(s, t, file);
  return INST_OK;
}

void set_error_file(const char* path) {
  copy_text(error_buf2(), CS_MAX_FILENAME + 1, path != nullptr ? path : "");
}

bool same_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// ---- statement parser ----

namespace {
constexpr std::array kParserEntries{
    VS_ENTRY(&Parser::open, GCFG_Open),          VS_ENTRY(&Parser::get_stmt, GCFG_GetStmt),
    VS_ENTRY(&Parser::get_sub, GCFG_GetSubStmt), VS_ENTRY(&Parser::get_string, GCFG_GetString),
    VS_ENTRY(&Parser::get_lnum, GCFG_GetLNum),   VS_ENTRY(&Parser::close, GCFG_Close)};
}  // namespace

const Parser* parser() {
  static vsbase::Forever<vs::Plugin<Parser>> textpars("TEXTPARS", kParserEntries);
  if (!*textpars) {
    trace_fail(textpars->error().text());
    return nullptr;
  }
  return &**textpars;
}

Stmts::Stmts(SETUP_STATUS* s, const char* file) : work_(s->parser), path_(read_path(file)) {}

uint16_t Stmts::next(const char* keyword, const char* value, bool first, uint32_t flags) {
  const Parser* p = parser();
  if (p == nullptr || work_ == nullptr) return CFG_RC_BAD_WORKAREA;
  CFG_STMT st{};
  const uint16_t rc = p->get_stmt(work_, path_.c_str(), keyword, value,
                                  (first ? CFG_MODE_FIRST : CFG_MODE_NEXT) | flags, &st);
  stmt_ = rc == 0 && st.pszStmt != nullptr ? st.pszStmt : "";
  return rc;
}

uint16_t Stmts::value(const char* text, const char* keyword, std::string* out) {
  const Parser* p = parser();
  if (p == nullptr || work_ == nullptr) return CFG_RC_BAD_WORKAREA;
  CFG_VALUE v{};
  const uint16_t rc = p->get_string(work_, text, keyword, CFG_FLAG_RESTART, &v);
  *out = rc == 0 && v.pszValue != nullptr ? v.pszValue : "";
  return rc;
}

uint16_t Stmts::number(const char* text, int32_t* out) {
  const Parser* p = parser();
  if (p == nullptr || work_ == nullptr) return CFG_RC_BAD_WORKAREA;
  return p->get_lnum(work_, text, out);
}

uint16_t Stmts::sub(const char* keyword, bool first, std::string* out, const char* end) {
  const Parser* p = parser();
  if (p == nullptr || work_ == nullptr) return CFG_RC_BAD_WORKAREA;
  CFG_SUBSTMT sub{};
  const uint16_t rc =
      p->get_sub(work_, stmt_.c_str(), keyword, end, first ? CFG_FLAG_RESTART : 0, &sub);
  *out = rc == 0 && sub.pszSubStmt != nullptr ? sub.pszSubStmt : "";
  return rc;
}

// ---- files ----

std::string inst_path(const SETUP_STATUS* s, const char* name) {
  const char* dir = get_var_value(s->global_vars, "inst_dir");
  if (dir == nullptr || *dir == '\0') return name;
  std::string path = vsbase::native_path(dir);
  if (path.back() != '/') path += '/';
  return path + name;
}

std::string read_path(const char* name) {
  return vsbase::existing_path(vsbase::native_path(name != nullptr ? name : ""));
}

bool file_exists(const char* name) { return exists(name) != 0; }

LineReader::LineReader(const char* name) : f_(vsbase::open_stream(read_path(name).c_str(), "r")) {}

int LineReader::next(std::string* line) {
  char buf[INST_LINE_MAX];
  if (std::fgets(buf, sizeof buf, f_.get()) == nullptr) return std::ferror(f_.get()) ? -1 : 0;
  line->assign(buf);
  if (line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0)
    line->replace(line->size() - 2, 2, "\n");
  return 1;
}

bool FileWriter::commit() {
  namespace os = vsbase::os;
  const std::string target = vsbase::native_path(name_);
  // The file as its readers found it, perhaps under another case: the new
  // file takes its place, so the directory keeps one file of the name.
  const std::string found = vsbase::existing_path(target);
  const std::string tmp = target + ".new";
  const int fd = os::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = vsbase::write_full(fd, data_.data(), data_.size()) && os::fsync(fd) == 0;
  ok = os::close(fd) == 0 && ok;
  ok = ok && os::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) os::unlink(tmp.c_str());
  if (ok && found != target) os::unlink(found.c_str());
  return ok;
}

std::string first_backup(const char* backup_name) {
  std::string name(backup_name);
  const std::size_t dot = name.rfind('.');
  return name.substr(0, dot) + ".ORG";
}

bool backup(const char* file, const char* backup_name) {
  if (!file_exists(file)) return false;
  const std::string from = read_path(file);
  cs_file_copy(from.c_str(), vsbase::native_path(backup_name).c_str(), 1);
  // The file as the first write found it stays, whatever writes follow.
  cs_file_copy(from.c_str(), vsbase::native_path(first_backup(backup_name)).c_str(), 0);
  return true;
}

int32_t commit(SETUP_STATUS* s, FileWriter& w, const char* file) {
  if (w.commit()) return INST_OK;
  trace_fail("Cant open file for writing");
  return fail(s, INST_RC_WRITE_OPEN, INST_LEVEL_ERROR, file);
}

std::string variable_line(std::string_view name, std::string_view value) {
  std::string line(name);
  if (line.size() < INST_VAR_NAME_MAX) line.append(INST_VAR_NAME_MAX - line.size(), ' ');
  line += " \"";
  line.append(value);
  line += "\"\n";
  return line;
}

}  // namespace installr

extern "C" int32_t inst_text_fits(const char* text, int32_t quoted) {
  return (quoted != 0 ? installr::quotable(text) : installr::plain(text)) ? 1 : 0;
}
