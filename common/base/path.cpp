#include "vsbase/path.h"

#include <unistd.h>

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
