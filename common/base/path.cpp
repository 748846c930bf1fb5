#include "vsbase/path.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

#include "vsbase/forever.h"

namespace vsbase {

std::string native_path(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string existing_path(std::string_view path) {
  std::string want(path);
  if (want.empty() || ::access(want.c_str(), F_OK) == 0) return want;
  const auto slash = want.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : want.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? want : want.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d || name.empty()) return want;
  std::string best;
  while (const dirent* e = ::readdir(d.get())) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || best > e->d_name))
      best = e->d_name;
  }
  if (best.empty()) return want;
  return slash == std::string::npos ? best : want.substr(0, slash + 1) + best;
}

const std::string& program_dir() {
  static Forever<std::string> dir([] {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    buf.resize(static_cast<std::size_t>(n));
    const auto slash = buf.rfind('/');
    if (slash == std::string::npos) return std::string();
    buf.resize(slash == 0 ? 1 : slash);
    return buf;
  }());
  return *dir;
}

}  // namespace vsbase
