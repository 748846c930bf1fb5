// The build's directories and the source tree, found at run time from the
// running program: the build puts every program in its output directory,
// one level below the build directory, whose CMakeCache.txt names the
// source tree. No path of the checkout is compiled in, so a clone at
// another path compiles to the same objects (and hits the compiler cache).
// Header only: the fuzz harnesses, which link no test kit, use it too
// (with vsbase).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vsbase/path.h"

namespace vstest {
// The build's output directory, holding its programs and modules: the
// running program's own when it is one, else the one named by the test that
// started it (VS_BIN, for a program copied out of the build).
inline const std::string& output_dir() {
  static const std::string dir = [] {
    const std::string& own = vsbase::program_dir();
    const char* named = std::getenv("VS_BIN");
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(own).parent_path() / "CMakeCache.txt", ec) ||
        named == nullptr || *named == '\0')
      return own;
    return std::string(named);
  }();
  return dir;
}

// The build directory, above the output directory.
inline std::string build_dir() {
  return std::filesystem::path(output_dir()).parent_path().string();
}

// The root of the source tree the build was configured from ("" when the
// build's cache cannot be read, which is said on the error stream).
inline const std::string& source_dir() {
  static const std::string dir = [] {
    const std::string cache = build_dir() + "/CMakeCache.txt";
    std::ifstream in(cache);
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    std::fprintf(stderr, "vstest: the source tree is unknown: no %s in %s\n", key.c_str(),
                 cache.c_str());
    return std::string();
  }();
  return dir;
}

// A file or directory of the source tree, by its path below the root.
inline std::string source_path(const std::string& rel) { return source_dir() + "/" + rel; }
}  // namespace vstest
