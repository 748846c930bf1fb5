// What the configuration model's harnesses share: a file written from the
// input, and the stop on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzzinst {

inline void put(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace fuzzinst
