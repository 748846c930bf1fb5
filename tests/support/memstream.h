// Text a function writes to a FILE*, caught in a memory stream.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vstest {
// Text written to a memory stream by `f` (a callable taking the FILE*).
template <typename F>
std::string written(F f) {
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* file = open_memstream(&buf, &len);
  f(file);
  std::fclose(file);
  std::string s(buf, len);
  std::free(buf);
  return s;
}
}  // namespace vstest
