// Names of files, programs and modules on Linux.
#include "file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sysk {

std::string dir_part(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return {};
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string file_part(const std::string& path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

namespace {
bool is_dir(const std::string& p) {
  struct stat st {};
  return stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_program(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::uint32_t missing_error(const std::string& path) {
  // A name ending in "/" asks for a directory: its own absence is a path.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') {
    p.pop_back();
    if (!is_dir(p)) return kErrPathNotFound;
  }
  return is_dir(dir_part(p)) ? kErrFileNotFound : kErrPathNotFound;
}

std::uint32_t path_error(int e, const std::string& path) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return missing_error(path);
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrAccessDenied;
    case ENAMETOOLONG:
      return kErrInvalidName;
    default:
      return 0;
  }
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool iequals(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool wild_match(const char* p, const char* n) {
  // Iterative match with one back-tracking point per "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p != '\0' && (*p == '?' || fold(*p) == fold(*n))) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // "name.*" also matches "name" (the Windows rule for a trailing ".*").
  if (p[0] == '.' && p[1] == '*') {
    p += 2;
    while (*p == '*') ++p;
  }
  return *p == '\0';
}

namespace {
bool ends_with_ci(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() > n && iequals(s.substr(s.size() - n), suffix);
}
void add_unique(std::vector<std::string>& v, const std::string& s) {
  if (s.empty()) return;
  for (const auto& x : v)
    if (x == s) return;
  v.push_back(s);
}
}  // namespace

std::vector<std::string> module_file_names(const std::string& name) {
  std::vector<std::string> out;
  if (name.find(".so") != std::string::npos &&
      (ends_with_ci(name, ".so") || name.find(".so.") != std::string::npos)) {
    add_unique(out, name);
    return out;
  }
  std::string stem = name;
  if (ends_with_ci(stem, ".dll") || ends_with_ci(stem, ".exe")) stem.resize(stem.size() - 4);
  add_unique(out, "lib" + lower(stem) + ".so");
  add_unique(out, name);
  return out;
}

std::vector<std::string> program_file_names(const std::string& name) {
  std::vector<std::string> out;
  add_unique(out, name);
  add_unique(out, lower(name));
  if (ends_with_ci(name, ".exe")) {
    std::string stem = name.substr(0, name.size() - 4);
    add_unique(out, stem);
    add_unique(out, lower(stem));
  }
  return out;
}

std::optional<std::string> find_program(const char* name) {
  std::string path = native_path(name);
  if (path.empty()) return std::nullopt;
  if (path.find('/') != std::string::npos) {
    std::string dir = dir_part(path);
    for (const auto& f : program_file_names(file_part(path))) {
      std::string cand = dir == "/" ? "/" + f : dir + "/" + f;
      if (is_program(cand)) return cand;
    }
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  if (!program_dir().empty()) dirs.push_back(program_dir());
  dirs.push_back(".");
  if (const char* env = std::getenv("PATH")) {
    std::string p(env);
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      dirs.push_back(end > start ? p.substr(start, end - start) : ".");
      start = end + 1;
    }
  }
  const auto names = program_file_names(path);
  for (const auto& d : dirs)
    for (const auto& f : names) {
      std::string cand = d + "/" + f;
      if (is_program(cand)) return cand;
    }
  return std::nullopt;
}

}  // namespace sysk
