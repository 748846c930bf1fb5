// The API trace file of the test process, read whole.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "testenv.h"

namespace phtrace {

// "TSAP%04u.OUT" of the process id modulo 10000.
inline std::string trace_file() {
  unsigned pid = static_cast<unsigned>(getpid());
  if (pid > 9999) pid %= 10000;
  char name[16];
  std::snprintf(name, sizeof name, "TSAP%04u.OUT", pid);
  return vstest::read_file(name);
}

}  // namespace phtrace
