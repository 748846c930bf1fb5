// The UTF-16LE files of the support process read back as their low bytes
// (their texts are ASCII).
#pragma once

#include <string>

#include "testenv.h"

inline std::string utf16_file(const std::string& name) {
  const std::string raw = vstest::read_file(name);
  std::string out;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) out += raw[i];
  return out;
}
