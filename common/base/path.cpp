#include "vsbase/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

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

int open_beneath(int dir, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
}

int open_in_dir(const std::string& path, int flags, mode_t mode) {
  // A relative name without "..": every part of it beneath the current
  // directory.
  const bool climbs = path == ".." || path.starts_with("../") || path.ends_with("/..") ||
                      path.find("/../") != std::string::npos;
  if (!path.empty() && path[0] != '/' && !climbs) return open_beneath(AT_FDCWD, path, flags, mode);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return open_beneath(AT_FDCWD, path.empty() ? "." : path, flags, mode);
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string leaf = slash + 1 < path.size() ? path.substr(slash + 1) : ".";
  UniqueFd d(os::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!d) return -1;
  return open_beneath(d.get(), leaf, flags, mode);
}

}  // namespace vsbase
