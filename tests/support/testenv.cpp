#include "testenv.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "treepaths.h"

namespace vstest {
namespace {
std::string& entered() {
  static std::string dir;
  return dir;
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
}  // namespace vstest
