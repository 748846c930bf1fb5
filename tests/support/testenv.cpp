#include "testenv.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "treepaths.h"
#include "vsbase/deadnames.h"

namespace vstest {
namespace {
std::string& entered() {
  static std::string dir;
  return dir;
}
// True when the /dev/shm name ("vs.", the namespace, "." and the object's
// name) is one of namespace `ns`, which ends in a digit, or of a namespace
// made from it by what follows that digit ("p" or "s" and a helper's
// number, "_NODE1").
bool of_namespace(const std::string& name, const std::string& ns) {
  const std::string prefix = "vs." + ns;
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         !std::isdigit(static_cast<unsigned char>(name[prefix.size()]));
}
}  // namespace

const std::string& bin_dir() { return output_dir(); }

const std::string& work_dir() {
  static const std::string start = std::filesystem::current_path().string();
  return entered().empty() ? start : entered();
}

std::string bin(const std::string& name) { return bin_dir() + "/" + name; }

std::string run_root() { return (std::filesystem::path(build_dir()) / "testrun").string(); }

bool enter_work_dir(const std::string& pattern) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(pattern).parent_path(), ec);
  std::string dir = pattern;
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) return false;
  entered() = dir;
  return true;
}

int remove_names(const std::string& ns) {
  int removed = 0;
  if (DIR* d = opendir("/dev/shm")) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (of_namespace(name, ns) && unlink(("/dev/shm/" + name).c_str()) == 0) ++removed;
    }
    closedir(d);
  }
  return removed;
}

bool names_left(const std::string& ns) {
  bool left = false;
  if (DIR* d = opendir("/dev/shm")) {
    while (const dirent* e = readdir(d))
      if (of_namespace(e->d_name, ns)) left = true;
    closedir(d);
  }
  return left;
}

int sweep_names(const std::string& ns) {
  return vsbase::sweep_dead_names(
      "/dev/shm", [&ns](const char* name) { return of_namespace(name, ns); },
      [](int, const struct stat&) { return true; });
}
}  // namespace vstest
