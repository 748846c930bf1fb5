// Fixtures of the NODAP tests: files in the test's working directory.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testenv.h"

namespace ntest {

using vstest::read_file;
using vstest::write_file;

// The product catalogue beside the test, so messages come out as shipped.
inline void copy_catalogue() { write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL"))); }

// A file's bytes; a file of the given bytes, in place of what it held.
inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream i(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(i),
                                   std::istreambuf_iterator<char>());
}
inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace ntest
