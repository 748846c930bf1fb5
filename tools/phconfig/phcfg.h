// What the parts of PHCONFIG share: the trace, the statement parser calls
// on the model's session, the list operations on typed elements, bounded
// texts and the files of the installation directory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "phconfig.h"

namespace phcfg {

// The configuration file that the reader reads and the writer writes.
constexpr const char* kVstsFile = "VSTS.CFG";

// ---- trace ----
void set_trace(bool on);
void trace_text(const std::string& text);  // detail line
void trace_fail(const std::string& text);  // level-2 line
void trace_rc(const std::string& text, int32_t rc);

// The Enter line at construction, the Exit line with the result at ret().
class Flow {
 public:
  explicit Flow(const char* name);
  int32_t ret(int32_t rc);

 private:
  const char* name_;
};

// ---- texts ----
bool same_ci(std::string_view a, std::string_view b);
void copy_text(char* out, std::size_t size, std::string_view text);
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  copy_text(out, N, text);
}
// Copies a value read from a file into its field: a longer value is cut to
// the field, traced and recorded as severity 2 (never cut silently).
void too_long(TSCFG_STATUS* s, const char* keyword, std::string_view value);
void keep_value(TSCFG_STATUS* s, char* out, std::size_t size, std::string_view value,
                const char* keyword);
template <std::size_t N>
void keep_value(TSCFG_STATUS* s, char (&out)[N], std::string_view value, const char* keyword) {
  keep_value(s, out, N, value, keyword);
}
// Text that is no number gives 0.
int32_t lenient(const std::string& text);
// The card type word of a type ("" for none) and the type of a word (0).
const char* type_word(int32_t type);
int32_t type_of_word(std::string_view word);

// ---- statement parser on the model's session ----
class Stmts {
 public:
  explicit Stmts(TSCFG_STATUS* s) : work_(s->model != nullptr ? s->model->parser : nullptr) {}
  // The next statement of `path` with `keyword` (first: from the top).
  uint16_t next(const std::string& path, const char* keyword, bool first, uint32_t flags);
  const std::string& text() const { return stmt_; }
  // The line where the last request failed.
  int32_t error_line() const { return err_line_; }
  // The keyword's value in `text`: 0, 104 absent, or a parser code.
  uint16_t value(const std::string& text, const char* keyword, std::string* out);
  // The next "keyword" sub-statement of the current statement.
  uint16_t sub(const char* keyword, bool first, std::string* out);
  // A range "(n TO m)": 0, or a parser code.
  uint16_t range(const std::string& text, int32_t* low, int32_t* high);

 private:
  CFG_WORKAREA* work_;
  std::string stmt_;
  int32_t err_line_ = 0;
};

// ---- files ----
// A file of the installation directory: "inst_dir" in Linux form joined
// with "/" (the name alone without the variable).
std::string inst_path(const SETUP_STATUS* m, const std::string& name);
// The path a reader opens: the name, else the one file of its directory
// whose name matches it without regard to ASCII case.
std::string read_path(const std::string& path);
// Writes `data` to a new file beside `path`, syncs and closes it and
// renames it over `path`; false (the old file untouched) on any failure.
bool replace_file(const std::string& path, const std::string& data);
// Writes the scrambled lines to a new file beside `path`, closes it and
// renames it over `path`; false (the old file untouched) on any failure.
bool replace_scrambled(const std::string& path, const std::string& lines);

// ---- lists ----
template <typename T>
DBL_ITEM* as_dbl(T* p) {
  return reinterpret_cast<DBL_ITEM*>(p);
}
template <typename T>
void list_add(T** list, T* item) {
  *list = reinterpret_cast<T*>(s_add_dbl_item(as_dbl(*list), as_dbl(item)));
}
template <typename T>
void list_insert_before(T** list, T* existing, T* item) {
  *list = reinterpret_cast<T*>(insert_dbl_item(as_dbl(*list), as_dbl(existing), as_dbl(item)));
}
template <typename T>
void list_unlink(T** list, T* item) {
  *list = reinterpret_cast<T*>(s_extract_dbl_item(as_dbl(*list), as_dbl(item)));
}
template <typename T>
void list_remove(T** list, T* item) {
  *list = reinterpret_cast<T*>(s_remove_dbl_item(as_dbl(*list), as_dbl(item)));
}
template <typename T>
void list_free(T** list) {
  *list = reinterpret_cast<T*>(s_unload_dbl_list(as_dbl(*list)));
}
template <typename T>
int32_t list_count(T* list) {
  return s_sizeof_dbl_list(as_dbl(list));
}
// A zeroed element from the heap; null without memory.
template <typename T>
T* new_item() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// ---- shared steps ----
// 2909 with its trace line for `function`.
int32_t no_memory(const char* function);
// The header card entry of a VSTS entry; traces its absence.
HEADER_CARD* header_of(TSCFG_STATUS* s, const VSTS_ENTRY* e);
// Frees a parameter list with each entry's choices.
void unload_parm_list(PARM_ENTRY** list);
// Sets every option item's reference to `group` to none.
void forget_group(TSCFG_STATUS* s, const CHAN_GROUP* group);

}  // namespace phcfg
