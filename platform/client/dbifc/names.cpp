// Database names inside a data directory, and the node table.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "dbifc.h"
#include "dbifc_int.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace dbifc {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameScan = 4096;
constexpr std::size_t kMaxPlain = 255;

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string cwd() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string("/") : p.string();
}

// Lexical form without a trailing "/".
std::string lexical(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool has_dotdot(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// True when `prefix` (a directory as the caller wrote it) names `dir`.
bool names_dir(const std::string& prefix, const std::string& dir) {
  if (has_dotdot(prefix)) return false;
  const std::string p = absolute_dir(prefix);
  if (p == dir) return true;
  struct stat a {
  }, b{};
  return vsbase::os::stat(p.c_str(), &a) == 0 && vsbase::os::stat(dir.c_str(), &b) == 0 &&
         S_ISDIR(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool plain_ok(const std::string& s) {
  if (s.empty() || s.size() > kMaxPlain || s == "." || s == "..") return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':';
  });
}

}  // namespace

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string absolute_dir(std::string_view configured) {
  std::string p = vsbase::native_path(configured);
  if (p.empty()) return lexical(cwd());
  if (p.front() != '/') p = cwd() + "/" + p;
  return lexical(p);
}

std::optional<std::string> plain_name(const std::string& dir, const char* name) {
  if (name == nullptr) return std::nullopt;
  const std::size_t n = ::strnlen(name, kMaxNameScan);
  if (n == kMaxNameScan) return std::nullopt;
  std::string s = trim_right(std::string(name, n));
  const std::size_t sep = s.find_last_of("/\\");
  if (sep != std::string::npos) {
    if (!names_dir(s.substr(0, sep + 1), dir)) return std::nullopt;
    s.erase(0, sep + 1);
  }
  if (!plain_ok(s)) return std::nullopt;
  return s;
}

std::optional<std::string> find_file(const std::string& dir, const std::string& plain) {
  struct stat st {};
  if (vsbase::os::stat((dir + "/" + plain).c_str(), &st) == 0) return plain;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d.get()))
    if (::strcasecmp(e->d_name, plain.c_str()) == 0) found.emplace_back(e->d_name);
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

std::optional<std::string> node_name(const char* node) {
  if (node == nullptr) return std::nullopt;
  std::string s = trim_right(std::string(node, ::strnlen(node, 16)));
  if (s.empty()) return std::nullopt;
  return s;
}

namespace {

// What follows `node`'s name on its line of the node table (empty when
// nothing does); nothing when the node is not listed.
std::optional<std::string> node_table_rest(const std::string& node) {
  std::string text;  // a missing table lists no node
  vsbase::read_file(DBIFC_NODE_FILE, text);
  std::istringstream f(text);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == '*' || line[a] == '#') continue;
    const std::size_t b = std::min(line.find_first_of(" \t", a), line.size());
    if (::strcasecmp(line.substr(a, b - a).c_str(), node.c_str()) != 0) continue;
    const std::size_t c = line.find_first_not_of(" \t", b);
    if (c == std::string::npos) return std::string();
    std::string rest = line.substr(c);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    return rest;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> node_table_dir(const std::string& node) {
  const std::optional<std::string> rest = node_table_rest(node);
  if (!rest || rest->empty()) return std::nullopt;
  return absolute_dir(*rest);
}

bool node_table_network(const std::string& node) {
  const std::optional<std::string> rest = node_table_rest(node);
  return rest && rest->empty();
}

}  // namespace dbifc
