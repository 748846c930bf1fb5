// The messages of a failed telephony request.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apm.h"

namespace {

// Whether the application handles action errors itself: `handle_acterr`
// names one of its steps (in REXX mode: is "1").
bool handles_errors() {
  const char* v = vmsvgvar("handle_acterr");
  if (v == nullptr || *v == '\0') return false;
  if (vmsmgetvcb()->mode & VCB_MODE_REXX) return std::strcmp(v, "1") == 0;
  if (vcb->appl == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const long step = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || step < INT32_MIN || step > INT32_MAX) return false;
  return vmsmfind(static_cast<int32_t>(step)) >= 0;
}

void log_gerr(int32_t number) {
  char id[16];
  std::snprintf(id, sizeof id, "gerr%04d", static_cast<int>(number));
  vmsmlog(id, nullptr);
}

}  // namespace

extern "C" int32_t vmsmverr(int32_t result, int32_t detail) {
  const bool handled = handles_errors();
  char insert[48];
  if (result >= 200) {
    log_gerr(result);
  } else if (result == -1) {
    if (detail >= 0 && detail <= 49) {
      log_gerr(600 + detail);
    } else {
      std::snprintf(insert, sizeof insert, "-1 reason: %d", static_cast<int>(detail));
      vmsmlog("vms0094", insert);
    }
  } else if (result >= 1 && result <= 29) {
    log_gerr(650 + result);
  } else {
    std::snprintf(insert, sizeof insert, "received: %d", static_cast<int>(result));
    vmsmlog("vms0094", insert);
  }
  if (!handled) vmsmlog("vms0004", nullptr);
  return 0;
}
