// Fixtures of the NODAP tests: files in the test's working directory.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "testenv.h"

namespace ntest {

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream i(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

// The product catalogue beside the test, so messages come out as shipped.
inline void copy_catalogue() { write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL"))); }

}  // namespace ntest
