// The named objects a test's namespace holds in /dev/shm, to check what a
// process left behind.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "vsbase/names.h"

namespace vstest {

// The names, without the namespace's prefix.
inline std::vector<std::string> shm_names() {
  const std::string prefix = "vs." + vsbase::install_namespace() + ".";
  std::vector<std::string> out;
  if (DIR* d = ::opendir("/dev/shm")) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) out.push_back(name.substr(prefix.size()));
    }
    ::closedir(d);
  }
  return out;
}

}  // namespace vstest
