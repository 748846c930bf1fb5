// Registry stand-in: the processor values from the system, every other key
// from the owner-only hierarchical store file of the installation.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/stream.h"
#include "vsreg.h"

namespace {

struct CpuSource {
  std::mutex lock;
  std::string file = "/proc/cpuinfo";
  int32_t count = -1;
};

CpuSource& cpu_source() {
  static CpuSource s;
  return s;
}

int32_t put(const std::string& value, char* out, uint32_t size) {
  if (value.size() + 1 > size) return VSREG_MORE_DATA;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return VSREG_OK;
}

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The whole megahertz of the n-th "cpu MHz" line, or -1.
long cpu_mhz(const std::string& file, long n) {
  FILE* f = vsbase::open_stream(file.c_str(), "r");
  if (f == nullptr) return -1;
  char line[VSREG_LINE_MAX];
  long seen = 0, mhz = -1;
  while (mhz < 0 && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr || seen++ != n) continue;
    char* end = nullptr;
    const double v = std::strtod(colon + 1, &end);
    if (end != colon + 1 && v >= 0 && v < 1e9) mhz = static_cast<long>(v);
  }
  std::fclose(f);
  return mhz;
}

int32_t read_processor(const char* key, const char* name, char* out, uint32_t size) {
  CpuSource& c = cpu_source();
  std::string file;
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> g(c.lock);
    file = c.file;
    count = c.count;
  }
  if (strcasecmp(key, VSREG_ENV_KEY) == 0) {
    if (strcasecmp(name, "NUMBER_OF_PROCESSORS") != 0) return VSREG_NOT_FOUND;
    const long n = count >= 0 ? count : sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? put(std::to_string(n), out, size) : VSREG_NOT_FOUND;
  }
  const char* index = key + std::strlen(VSREG_CPU_KEY);
  char* end = nullptr;
  const long n = std::strtol(index, &end, 10);
  if (end == index || *end != '\0' || n < 0 || strcasecmp(name, "~MHz") != 0)
    return VSREG_NOT_FOUND;
  const long mhz = cpu_mhz(file, n);
  return mhz >= 0 ? put(std::to_string(mhz), out, size) : VSREG_NOT_FOUND;
}

// ---- the store file ----

struct Value {
  std::string name;  // "" the default value
  uint32_t type = VSREG_SZ;
  std::string text;                // VSREG_SZ
  uint32_t dword = 0;              // VSREG_DWORD
  std::vector<std::string> items;  // VSREG_MULTI_SZ
  std::size_t line = 0;            // index of its line in the file
};

struct Section {
  int32_t root = VSREG_LOCAL_MACHINE;
  std::string key;  // without root, without trailing "\"
  std::vector<Value> values;
  std::size_t last_line = 0;  // last line that belongs to the section
};

struct Store {
  std::vector<std::string> lines;
  std::vector<Section> sections;
};

constexpr const char* kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};

bool same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool starts_ci(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A key path with every level trimmed and empty levels dropped, so that
// every name the store lists addresses its key.
std::string strip_key(const std::string& key) {
  std::string out;
  for (std::size_t b = 0; b <= key.size();) {
    const std::size_t e = std::min(key.find('\\', b), key.size());
    const std::string level = trim(key.substr(b, e - b));
    if (!level.empty()) out += (out.empty() ? "" : "\\") + level;
    b = e + 1;
  }
  return out;
}

// Splits "[ROOT\key]" text into root and key.
Section section_of(const std::string& text) {
  Section sec;
  sec.key = strip_key(text);
  for (int32_t r = 1; r <= 4; ++r) {
    const std::string root = kRoots[r - 1];
    const std::string& key = sec.key;
    if (same(key, root) ||
        (starts_ci(key, root.c_str()) && key.size() > root.size() && key[root.size()] == '\\')) {
      sec.root = r;
      sec.key = key.size() > root.size() ? key.substr(root.size() + 1) : std::string();
      break;
    }
  }
  return sec;
}

bool parse_hex(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 +
        static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  *out = v;
  return true;
}

// A "name=value" line; false when it fits no form.
bool parse_value(const std::string& line, Value* v) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  v->name = trim(line.substr(0, eq));
  if (v->name == "@") v->name.clear();
  const std::string raw = trim(line.substr(eq + 1));
  if (starts_ci(raw, "dword:")) {
    v->type = VSREG_DWORD;
    return parse_hex(trim(raw.substr(6)), &v->dword);
  }
  if (starts_ci(raw, "multi:")) {
    v->type = VSREG_MULTI_SZ;
    const std::string list = raw.substr(6);
    for (std::size_t b = 0; b < list.size();) {
      const std::size_t bar = list.find('|', b);
      const std::size_t e = bar == std::string::npos ? list.size() : bar;
      v->items.push_back(list.substr(b, e - b));
      b = e + 1;
    }
    return true;
  }
  v->type = VSREG_SZ;
  v->text = starts_ci(raw, "str:") ? raw.substr(4) : raw;
  return true;
}

// Opens the store file when only its owner, this user, may write it.
FILE* open_store(int32_t* rc) {
  vsbase::UniqueFd fd(vsbase::os::open(VSREG_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || vsbase::os::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *rc = VSREG_NOT_FOUND;
    return nullptr;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *rc = VSREG_ACCESS_DENIED;
    return nullptr;
  }
  FILE* f = ::fdopen(fd.get(), "r");
  if (f != nullptr) fd.release();
  *rc = f != nullptr ? VSREG_OK : VSREG_NOT_FOUND;
  return f;
}

void read_line_into(Store* st, const std::string& raw) {
  st->lines.push_back(raw);
  const std::size_t index = st->lines.size() - 1;
  const std::string line = trim(raw);
  const bool control = std::any_of(raw.begin(), raw.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r';
  });
  if (raw.size() > VSREG_LINE_MAX || control) {
    // The values under a key line that cannot be read belong to no key.
    if (!line.empty() && line[0] == '[') st->sections.push_back(Section{0, {}, {}, index});
    return;
  }
  if (line.empty() || line[0] == ';' || line[0] == '#') return;
  if (line.front() == '[' && line.back() == ']') {
    st->sections.push_back(section_of(line.substr(1, line.size() - 2)));
    st->sections.back().last_line = index;
    return;
  }
  if (st->sections.empty()) return;
  Value v;
  v.line = index;
  if (!parse_value(line, &v)) return;
  st->sections.back().values.push_back(std::move(v));
  st->sections.back().last_line = index;
}

int32_t load(Store* st) {
  int32_t rc = VSREG_NOT_FOUND;
  FILE* f = open_store(&rc);
  if (f == nullptr) return rc;
  std::string line;
  int c = 0;
  while ((c = std::fgetc(f)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    read_line_into(st, line);
    line.clear();
  }
  if (!line.empty()) read_line_into(st, line);
  std::fclose(f);
  return VSREG_OK;
}

bool valid_root(int32_t root) { return root >= VSREG_CLASSES_ROOT && root <= VSREG_USERS; }

bool key_is(const Section& sec, int32_t root, const std::string& key) {
  return sec.root == root && same(sec.key, key);
}

// The first sub-key name below `key` that the section names, or "".
std::string child_of(const Section& sec, int32_t root, const std::string& key) {
  if (sec.root != root) return {};
  if (key.empty()) return sec.key.substr(0, sec.key.find('\\'));
  if (sec.key.size() <= key.size() + 1 || sec.key[key.size()] != '\\' ||
      !same(sec.key.substr(0, key.size()), key))
    return {};
  const std::string rest = sec.key.substr(key.size() + 1);
  return rest.substr(0, rest.find('\\'));
}

bool exists(const Store& st, int32_t root, const std::string& key) {
  for (const Section& sec : st.sections)
    if (key_is(sec, root, key) || !child_of(sec, root, key).empty()) return true;
  return false;
}

const Value* find_value(const Store& st, int32_t root, const std::string& key,
                        const std::string& name) {
  for (const Section& sec : st.sections)
    if (key_is(sec, root, key))
      for (const Value& v : sec.values)
        if (same(v.name, name)) return &v;
  return nullptr;
}

// The value in the layout of vsreg_query.
std::string bytes_of(const Value& v) {
  if (v.type == VSREG_DWORD) return std::string(reinterpret_cast<const char*>(&v.dword), 4);
  if (v.type == VSREG_SZ) return v.text + '\0';
  std::string out;
  for (const std::string& item : v.items) out += item + '\0';
  return out + '\0';
}

int32_t give(const std::string& bytes, void* data, uint32_t* size) {
  const uint32_t room = *size;
  *size = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) return VSREG_OK;
  if (bytes.size() > room) return VSREG_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return VSREG_OK;
}

// The strings of a multi-string layout (up to the empty one or `size`).
std::vector<std::string> items_of(const char* p, uint32_t size) {
  std::vector<std::string> items;
  uint32_t i = 0;
  while (i < size && p[i] != '\0') {
    const uint32_t b = i;
    while (i < size && p[i] != '\0') ++i;
    items.emplace_back(p + b, i - b);
    ++i;
  }
  return items;
}

bool one_line(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// The "name=value" line of a value to set; "" when the store cannot keep it.
std::string value_line(const std::string& name, uint32_t type, const char* data, uint32_t size) {
  if (!one_line(name) || name.find('=') != std::string::npos || name != trim(name) || name == "@" ||
      (!name.empty() && (name[0] == '[' || name[0] == ';' || name[0] == '#')))
    return {};
  std::string value;
  if (type == VSREG_DWORD) {
    if (size < 4) return {};
    uint32_t v = 0;
    std::memcpy(&v, data, 4);
    char hex[16];
    std::snprintf(hex, sizeof hex, "dword:%08x", v);
    value = hex;
  } else if (type == VSREG_MULTI_SZ) {
    value = "multi:";
    const std::vector<std::string> items = items_of(data, size);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].find('|') != std::string::npos || !one_line(items[i])) return {};
      value += (i > 0 ? "|" : "") + items[i];
    }
  } else if (type == VSREG_SZ) {
    const std::string text(data, strnlen(data, size));
    if (!one_line(text)) return {};
    if (text != trim(text)) return {};
    const bool marked =
        starts_ci(text, "dword:") || starts_ci(text, "multi:") || starts_ci(text, "str:");
    value = (marked ? "str:" : "") + text;
  } else {
    return {};
  }
  std::string line = (name.empty() ? std::string("@") : name) + "=" + value;
  return line.size() > VSREG_LINE_MAX ? std::string() : line;
}

std::string key_line(int32_t root, const std::string& key) {
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
  // for an overlapping copy (a false -Wrestrict).
  std::string line = "[";
  if (root != VSREG_LOCAL_MACHINE) {
    line += kRoots[root - 1];
    line += '\\';
  }
  return line + key + "]";
}

// Writes the lines into a new owner-only file and renames it over the store.
int32_t save(const Store& st) {
  char tmp[] = VSREG_FILE ".XXXXXX";
  vsbase::UniqueFd fd(::mkstemp(tmp));
  if (!fd) return VSREG_ACCESS_DENIED;
  std::string text;
  for (const std::string& l : st.lines) text += l + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = vsbase::os::fchmod(fd.get(), 0600) == 0;
  while (ok && left > 0) {
    const ssize_t n = vsbase::os::write(fd.get(), p, left);
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ok && vsbase::os::fsync(fd.get()) == 0;
  fd.reset();
  if (ok && vsbase::os::rename(tmp, VSREG_FILE) == 0) return VSREG_OK;
  vsbase::os::unlink(tmp);
  return VSREG_ACCESS_DENIED;
}

// Replaces the value's line, or adds it to the key's last section, or adds
// a section for a key that only its sub-keys named.
void place(Store* st, int32_t root, const std::string& key, const std::string& name,
           const std::string& line) {
  const Section* last = nullptr;
  for (const Section& sec : st->sections)
    if (key_is(sec, root, key)) {
      for (const Value& v : sec.values)
        if (same(v.name, name)) {
          st->lines[v.line] = line;
          return;
        }
      last = &sec;
    }
  if (last != nullptr) {
    st->lines.insert(st->lines.begin() + static_cast<std::ptrdiff_t>(last->last_line + 1), line);
    return;
  }
  st->lines.push_back(key_line(root, key));
  st->lines.push_back(line);
}

}  // namespace

extern "C" {

int32_t vsreg_read(const char* key, const char* name, char* out, uint32_t size) {
  if (key == nullptr || name == nullptr || out == nullptr || size == 0) return VSREG_NOT_FOUND;
  out[0] = '\0';
  if (strcasecmp(key, VSREG_ENV_KEY) == 0 ||
      strncasecmp(key, VSREG_CPU_KEY, std::strlen(VSREG_CPU_KEY)) == 0)
    return read_processor(key, name, out, size);
  Store st;
  if (int32_t rc = load(&st)) return rc;
  const Value* v = find_value(st, VSREG_LOCAL_MACHINE, strip_key(key), name);
  if (v == nullptr) return VSREG_NOT_FOUND;
  if (v->type == VSREG_DWORD) return put(std::to_string(v->dword), out, size);
  if (v->type == VSREG_MULTI_SZ) return put(v->items.empty() ? "" : v->items[0], out, size);
  return put(v->text, out, size);
}

int32_t vsreg_key_exists(int32_t root, const char* key) {
  if (!valid_root(root) || key == nullptr) return VSREG_INVALID_PARAMETER;
  Store st;
  if (int32_t rc = load(&st)) return rc;
  return exists(st, root, strip_key(key)) ? VSREG_OK : VSREG_NOT_FOUND;
}

int32_t vsreg_query(int32_t root, const char* key, const char* name, uint32_t* type, void* data,
                    uint32_t* size) {
  if (!valid_root(root) || key == nullptr || size == nullptr) return VSREG_INVALID_PARAMETER;
  Store st;
  if (int32_t rc = load(&st)) return rc;
  const Value* v = find_value(st, root, strip_key(key), name != nullptr ? name : "");
  if (v == nullptr) return VSREG_NOT_FOUND;
  if (type != nullptr) *type = v->type;
  return give(bytes_of(*v), data, size);
}

int32_t vsreg_set(int32_t root, const char* key, const char* name, uint32_t type, const void* data,
                  uint32_t size) {
  if (!valid_root(root) || key == nullptr || (data == nullptr && size > 0))
    return VSREG_INVALID_PARAMETER;
  const std::string value_name = name != nullptr ? name : "";
  const std::string line =
      value_line(value_name, type, static_cast<const char*>(data != nullptr ? data : ""),
                 data != nullptr ? size : 0);
  if (line.empty()) return VSREG_INVALID_PARAMETER;
  Store st;
  if (int32_t rc = load(&st)) return rc;
  const std::string k = strip_key(key);
  if (!exists(st, root, k)) return VSREG_NOT_FOUND;
  place(&st, root, k, value_name, line);
  return save(st);
}

int32_t vsreg_enum_key(int32_t root, const char* key, uint32_t index, char* out, uint32_t size) {
  if (!valid_root(root) || key == nullptr || out == nullptr || size == 0)
    return VSREG_INVALID_PARAMETER;
  out[0] = '\0';
  Store st;
  if (int32_t rc = load(&st)) return rc;
  const std::string k = strip_key(key);
  if (!exists(st, root, k)) return VSREG_NOT_FOUND;
  std::vector<std::string> seen;
  for (const Section& sec : st.sections) {
    const std::string child = child_of(sec, root, k);
    if (child.empty()) continue;
    bool known = false;
    for (const std::string& s : seen) known = known || same(s, child);
    if (!known) seen.push_back(child);
  }
  return index < seen.size() ? put(seen[index], out, size) : VSREG_NO_MORE_ITEMS;
}

int32_t vsreg_enum_value(int32_t root, const char* key, uint32_t index, char* name, uint32_t size,
                         uint32_t* type) {
  if (!valid_root(root) || key == nullptr || name == nullptr || size == 0)
    return VSREG_INVALID_PARAMETER;
  name[0] = '\0';
  Store st;
  if (int32_t rc = load(&st)) return rc;
  const std::string k = strip_key(key);
  if (!exists(st, root, k)) return VSREG_NOT_FOUND;
  std::vector<const Value*> values;
  for (const Section& sec : st.sections)
    if (key_is(sec, root, k))
      for (const Value& v : sec.values) {
        bool known = false;
        for (const Value* s : values) known = known || same(s->name, v.name);
        if (!known) values.push_back(&v);
      }
  if (index >= values.size()) return VSREG_NO_MORE_ITEMS;
  if (type != nullptr) *type = values[index]->type;
  return put(values[index]->name, name, size);
}

void vsreg_test_set_cpu(const char* cpuinfo, int32_t count) {
  CpuSource& c = cpu_source();
  std::lock_guard<std::mutex> g(c.lock);
  c.file = cpuinfo != nullptr ? cpuinfo : "/proc/cpuinfo";
  c.count = count;
}

}  // extern "C"
