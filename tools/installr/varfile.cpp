// Variable files held as lists of variable records, the library's error
// buffers and trace entry points, and the utilities handed on to COMNLIB.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gparm.h"
#include "instlib.h"
#include "sysk_file.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

using namespace installr;

namespace {

// A variable line taken apart: its name and its value (between the first
// and the last double quote), or a failure code.
struct VarLine {
  std::string name;
  std::string value;
};

// Prepares a line as the reader sees it: tabs before the first quote
// become blanks (unless the line opens with one), leading blanks go. An
// empty result means a line to skip.
std::string normalise(std::string line) {
  if (!line.empty() && line[0] != '"') {
    const std::size_t quote = line.find('"');
    const std::size_t end = quote == std::string::npos ? line.size() : quote;
    for (std::size_t i = 0; i < end; ++i)
      if (line[i] == '\t') line[i] = ' ';
  }
  // A copy of the rest, not an erase in place: g++ 12 at -O3 takes that for
  // an overlapping copy (a false -Wrestrict).
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::string rest = line.substr(start);
  return rest == "\n" ? std::string() : rest;
}

int32_t split_line(const std::string& line, VarLine* out) {
  const std::size_t name_end = line.find_first_of(" \n");
  out->name = line.substr(0, name_end);
  if (out->name.size() > INST_VAR_NAME_MAX) return INST_RC_VAR_NAME_LONG;
  std::size_t pos = name_end == std::string::npos ? line.size() : name_end;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos >= line.size() || line[pos] != '"') return INST_RC_VAR_NO_LEAD;
  std::string rest = line.substr(pos);
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  if (rest.size() < 2 || rest.back() != '"') return INST_RC_VAR_NO_TRAIL;
  out->value = rest.substr(1, rest.size() - 2);
  return INST_OK;
}

const char* var_fail_text(int32_t rc) {
  switch (rc) {
    case INST_RC_VAR_NAME_LONG:
      return "Variable name too long:";
    case INST_RC_VAR_NO_LEAD:
      return "Missing leading quotes on data.";
    default:
      return "Missing trailing quotes on data.";
  }
}

// A value buffer for `len` characters and the spare, or null.
char* new_value(const char* value, int32_t len) {
  char* buf = static_cast<char*>(std::malloc(static_cast<std::size_t>(len) + INST_VAR_SPARE + 1));
  if (buf == nullptr) return nullptr;
  if (len > 0) std::memcpy(buf, value, static_cast<std::size_t>(len));
  buf[len] = '\0';
  return buf;
}

int32_t out_of_memory(const char* function) {
  copy_text(error_buf(), INST_ERROR_TEXT, function);
  trace_fail(std::string("CFGUTL-malloc failure in ") + function + "().");
  return INST_RC_VAR_MEMORY;
}

}  // namespace

extern "C" {

int32_t load_var_file(VAR_REC** list, const char* path) {
  Flow f("load_var_file");
  LineReader in(path);
  if (!in.open()) {
    trace_fail(std::string("Unable to open file for read:") + (path != nullptr ? path : ""));
    copy_text(error_buf(), INST_ERROR_TEXT, path != nullptr ? path : "");
    return f.ret(INST_RC_VAR_OPEN);
  }
  std::string raw;
  int got;
  while ((got = in.next(&raw)) > 0) {
    if (raw[0] == '*') continue;
    const std::string line = normalise(raw);
    if (line.empty()) continue;
    VarLine v;
    const int32_t rc = split_line(line, &v);
    if (rc != INST_OK) {
      trace_fail(var_fail_text(rc));
      trace_fail(v.name);
      copy_text(error_buf(), INST_ERROR_TEXT, v.name);
      set_error_file(path);
      return f.ret(rc);
    }
    trace_text(v.name + " \"" + v.value + "\"");
    const int32_t src =
        store_var_list(list, v.name.c_str(), v.value.c_str(), static_cast<int32_t>(v.name.size()),
                       static_cast<int32_t>(v.value.size()));
    if (src != INST_OK) return f.ret(src);
  }
  if (got < 0) {
    trace_fail(std::string("Error reading file:") + path);
    copy_text(error_buf(), INST_ERROR_TEXT, path);
    return f.ret(INST_RC_VAR_READ);
  }
  return f.ret(INST_OK);
}

int32_t store_var_list(VAR_REC** list, const char* name, const char* value, int32_t name_len,
                       int32_t value_len) {
  if (name_len < 0) name_len = 0;
  if (name_len > INST_VAR_NAME_MAX) name_len = INST_VAR_NAME_MAX;
  if (value_len < 0) value_len = 0;
  VAR_REC* r = new_item<VAR_REC>();
  char* buf = r != nullptr ? new_value(value, value_len) : nullptr;
  if (buf == nullptr) {
    std::free(r);
    return out_of_memory("store_var_list");
  }
  r->name_len = name_len;
  std::memcpy(r->name, name, static_cast<std::size_t>(name_len));
  r->value_len = value_len;
  r->value_cap = value_len + INST_VAR_SPARE;
  r->value = buf;
  list_add(list, r);
  return INST_OK;
}

int32_t update_var_list(VAR_REC** list, const char* name, const char* value, int32_t name_len,
                        int32_t value_len) {
  VAR_REC* r = search_var_list(*list, name, name_len);
  if (r == nullptr) return store_var_list(list, name, value, name_len, value_len);
  if (value_len < 0) value_len = 0;
  if (value_len > r->value_cap) {
    // The new buffer first: a failure leaves the variable as it was.
    char* buf = new_value(value, value_len);
    if (buf == nullptr) return out_of_memory("update_var_list");
    std::free(r->value);
    r->value = buf;
    r->value_cap = value_len + INST_VAR_SPARE;
  } else {
    std::memmove(r->value, value, static_cast<std::size_t>(value_len));
    r->value[value_len] = '\0';
  }
  r->value_len = value_len;
  return INST_OK;
}

VAR_REC* search_var_list(VAR_REC* list, const char* name, int32_t name_len) {
  if (name == nullptr) return nullptr;
  for (; list != nullptr; list = list->next)
    if (list->name_len == name_len &&
        std::memcmp(list->name, name, static_cast<std::size_t>(name_len)) == 0)
      return list;
  return nullptr;
}

int32_t set_var_value(VAR_REC* list, const char* name, const char* value) {
  Flow f("set_var_value");
  // A new variable could not be handed back on an empty list.
  if (list == nullptr || name == nullptr || value == nullptr)
    return f.ret(out_of_memory("set_var_value"));
  return f.ret(update_var_list(&list, name, value, static_cast<int32_t>(std::strlen(name)),
                               static_cast<int32_t>(std::strlen(value))));
}

int32_t write_variable(VAR_REC* list, const char* name, const char* value, FILE* file) {
  if (name == nullptr || file == nullptr) return 0;
  if (list != nullptr) {
    VAR_REC* r = search_var_list(list, name, static_cast<int32_t>(std::strlen(name)));
    if (r == nullptr) return 0;
    value = r->value;
  }
  const std::string line = variable_line(name, value != nullptr ? value : "");
  std::fwrite(line.data(), 1, line.size(), file);
  return 0;
}

int32_t exists(const char* path) {
  if (path == nullptr) return 0;
  const vsbase::UniqueFd f(vsbase::os::open(read_path(path).c_str(), O_RDONLY | O_CLOEXEC));
  return f ? 1 : 0;
}

VAR_REC* unload_var_list(VAR_REC* list) {
  while (list != nullptr) {
    VAR_REC* next = list->next;
    std::free(list->value);
    std::free(list);
    list = next;
  }
  return nullptr;
}

char* get_var_value(VAR_REC* list, const char* name) {
  if (name == nullptr) return nullptr;
  VAR_REC* r = search_var_list(list, name, static_cast<int32_t>(std::strlen(name)));
  return r != nullptr ? r->value : nullptr;
}

char* get_error_buf(void) { return error_buf(); }
char* get_error_buf2(void) { return error_buf2(); }

int32_t init_trace(const char* env_name, const char* trace_file) {
  const char* setting = env_name != nullptr ? std::getenv(env_name) : nullptr;
  trace_block_init(trace_file, setting, &trace_block());
  return trace_block().on != 0 ? 1 : 0;
}

void setup_trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  trace(type, kind, text, value);
}

int s_getgparm(const char* file, const char* name, char* out, int size) {
  return getgparm(file, name, out, size);
}

int s_GetSysData(const char* key, char* out) { return GetSysData(key, out); }

}  // extern "C"
