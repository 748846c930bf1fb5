// What the parts of INSTALLR share: the library trace, the error texts,
// the statement parser, the line reader and the file writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "cstrace.h"
#include "installr.h"
#include "textpars.h"

namespace installr {

// ---- trace ----
TRACE_BLOCK& trace_block();
void trace(int32_t type, int32_t kind, const char* text, int32_t value = 0);
void trace_text(const std::string& text);            // level 3 text line
void trace_fail(const std::string& text);            // level 2 failure line
void trace_value(const char* label, int32_t value);  // level 3 value line

// The Enter line at construction, the Exit line with the result at ret().
class Flow {
 public:
  explicit Flow(const char* name);
  const char* name() const { return name_; }
  int32_t ret(int32_t rc);

 private:
  const char* name_;
};

// 4000 for a missing record: the function's name into the library error
// text and the trace line; 0 when the record is there.
int32_t need_status(const SETUP_STATUS* s, const char* function);

// Copies at most size - 1 characters and a NUL.
void copy_text(char* out, std::size_t size, std::string_view text);
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  copy_text(out, N, text);
}

// Records a failure in the record: level, first and second insert.
int32_t fail(SETUP_STATUS* s, int32_t rc, int32_t level, std::string_view text,
             std::string_view text2 = {});
// Records a level-1 warning that `file` holds a value longer than the
// model keeps for `keyword`; the result stays as it was.
void warn_width(SETUP_STATUS* s, const char* file, const char* keyword);
// Copies the value into the field; a longer value is cut to the field
// and reported by warn_width.
template <std::size_t N>
void keep_field(SETUP_STATUS* s, char (&out)[N], const char* value, const char* file,
                const char* keyword) {
  const std::string_view v = value != nullptr ? value : "";
  if (v.size() > N - 1) warn_width(s, file, keyword);
  copy_text(out, N, v);
}

// The library error texts (process-wide).
char* error_buf();
char* error_buf2();

// A text that may go between double quotes in a statement file: no '"',
// no '*' (it starts a comment even there), no ';' (when `semicolon` is
// set) and no control character.
bool quotable(const char* text, bool semicolon = true);
// A text that may stand unquoted as a keyword's value: quotable, and no
// blank, ',', ';', ':', '=' or bracket.
bool plain(const char* text);
// A text refused for `file`: 4024, error_level 2, the text as error_text.
int32_t refuse(SETUP_STATUS* s, const char* text, const char* file);
// 0 when every text may stand unquoted, else refuse() for the first that
// may not.
int32_t check_plain(SETUP_STATUS* s, std::initializer_list<const char*> texts, const char* file);
// The library's error file (the path of the file a bad line stood in).
void set_error_file(const char* path);

// ---- statement parser ----
struct Parser {
  GCFG_OPEN_FN open;
  GCFG_GETSTMT_FN get_stmt;
  GCFG_GETSUBSTMT_FN get_sub;
  GCFG_GETSTRING_FN get_string;
  GCFG_GETLNUM_FN get_lnum;
  GCFG_CLOSE_FN close;
};
// TEXTPARS, loaded by name once for the process; null when it cannot be.
const Parser* parser();

// The statement-parser calls of a reader on one file of the record's
// session. Values handed out stay valid until the next call of that kind.
class Stmts {
 public:
  Stmts(SETUP_STATUS* s, const char* file);
  // Next statement whose keyword has `value` (any when null); first=true
  // starts at the top. 0, 103 at the end, or a parse failure.
  uint16_t next(const char* keyword, const char* value, bool first, uint32_t flags = 0);
  const char* text() const { return stmt_.c_str(); }
  // Value of `keyword` in `text`: 0, 104 absent, or a parse failure.
  uint16_t value(const char* text, const char* keyword, std::string* out);
  uint16_t number(const char* text, int32_t* out);
  // First (first=true) or next sub-statement of the statement, closed by
  // `end`.
  uint16_t sub(const char* keyword, bool first, std::string* out, const char* end = ":");
  const std::string& path() const { return path_; }

 private:
  CFG_WORKAREA* work_;
  std::string path_;
  std::string stmt_;
};

// Every "TYPE=" statement of `file` in order, each handed to `each` (0
// goes on): 0 at the end; a file without a statement traces `none_text`
// and answers 4008 (level 1), one the parser cannot read traces
// `parse_text` and answers the parser's code (level 2); `file` goes into
// error_text either way.
template <typename Each>
int32_t each_statement(SETUP_STATUS* s, Stmts& st, const char* file, const char* none_text,
                       const char* parse_text, Each each, uint32_t flags = 0) {
  for (bool first = true;; first = false) {
    const uint16_t rc = st.next("TYPE=", nullptr, first, flags);
    if (rc == CFG_RC_NO_STMT && first) {
      trace_fail(none_text);
      return fail(s, INST_RC_NO_STMT, INST_LEVEL_WARNING, file);
    }
    if (rc == CFG_RC_NO_STMT) return INST_OK;
    if (rc != 0) {
      trace_fail(parse_text);
      return fail(s, rc, INST_LEVEL_ERROR, file);
    }
    if (int32_t r = each()) return r;
  }
}

// ---- files ----
// A file of the installation directory (the global variable "inst_dir"):
// the configured directory in Linux form joined with "/", or the name
// itself when the variable is missing.
std::string inst_path(const SETUP_STATUS* s, const char* name);
// The path a reader opens: the name itself, else the one file of its
// directory whose name matches without regard to ASCII case.
std::string read_path(const char* name);
bool file_exists(const char* name);

// Lines of a text file, at most INST_LINE_MAX - 1 bytes each (a longer
// line arrives in pieces); a CR before the line feed is dropped.
class LineReader {
 public:
  explicit LineReader(const char* name);
  bool open() const { return f_ != nullptr; }
  // 1 a line, 0 end of file, -1 a read failure. The line keeps its "\n".
  int next(std::string* line);

 private:
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Closer> f_;
};

// A file written anew: the text is kept in memory, then written to a new
// file beside the target, synced, closed and renamed over it. The target
// is left as it was when any step fails.
class FileWriter {
 public:
  explicit FileWriter(std::string name) : name_(std::move(name)) {}
  void line(std::string_view text) {
    data_.append(text);
    data_.push_back('\n');
  }
  std::string& data() { return data_; }
  bool commit();

 private:
  std::string name_;
  std::string data_;
};

// Copies `file` to `backup` (replacing it) when it exists, and to its
// first backup (first_backup) only when that does not exist yet; 1 when
// it existed.
bool backup(const char* file, const char* backup);
// The name that keeps the file as the tools first found it: `backup` with
// the extension ".ORG" ("SESMON.BAK": "SESMON.ORG").
std::string first_backup(const char* backup);

// Writes the file through the writer; 4023 with error_level 2 and the file
// as error_text when it cannot be written.
int32_t commit(SETUP_STATUS* s, FileWriter& w, const char* file);

// The variable line of write_variable.
std::string variable_line(std::string_view name, std::string_view value);

// Case-insensitive ASCII comparison.
bool same_ci(std::string_view a, std::string_view b);

// The list operations on typed elements (every element starts with next
// and prev).
template <typename T>
void list_add(T** list, T* item) {
  *list = reinterpret_cast<T*>(
      s_add_dbl_item(reinterpret_cast<DBL_ITEM*>(*list), reinterpret_cast<DBL_ITEM*>(item)));
}
template <typename T>
void list_free(T** list) {
  *list = reinterpret_cast<T*>(s_unload_dbl_list(reinterpret_cast<DBL_ITEM*>(*list)));
}
// A zeroed element from the heap (the lists free it with free()); null
// when there is no memory.
template <typename T>
T* new_item() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

}  // namespace installr
