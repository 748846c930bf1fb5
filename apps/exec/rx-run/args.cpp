// The command line of the REXX executor.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "rxrun.h"
#include "strutil.h"

namespace rxrun {

namespace {

void set_log(const char* value, char* log) {
  if (value != nullptr && strcasecmp(value, "DISPLAY") == 0) return;
  if (value != nullptr && std::strlen(value) <= kLogNameMax && valsfnam(value) == 0) {
    std::snprintf(log, kLogNameMax + 1, "%s", value);
    return;
  }
  std::snprintf(log, kLogNameMax + 1, "QX%d.LOG", static_cast<int>(getpid()));
}

}  // namespace

int32_t ProcKeyWordParm(int32_t argc, char* const* argv, char* log) {
  int32_t count = argc;
  int counter = 2;
  for (int32_t i = argc - 1; i >= 1 && counter > 0; --i) {
    if (argv[i][0] != '-') {
      --counter;
      continue;
    }
    const char* value = i + 1 < count && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr;
    if (argv[i][1] == 'l' || argv[i][1] == 'L') set_log(value, log);
    count = i;
    counter = 2;
  }
  return count;
}

}  // namespace rxrun
