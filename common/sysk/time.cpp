// The local time record and the millisecond tick.
#include <time.h>

#include "calltrace.h"
#include "internal.h"
#include "sysk_file.h"
#include "time_calc.h"

namespace {
using sysk::trace::Call;
}

extern "C" {

CS_RC cs_getlocaltime(CS_LOCALTIME* now) {
  Call ct("cs_getlocaltime");
  if (sysk::validating() && !sysk::writable(now, sizeof *now)) {
    sysk::vlog("cs_getlocaltime", "Invalid parameter");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (now == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  if (localtime_r(&ts.tv_sec, &tm) == nullptr) {
    ct.os_error("localtime RC", 0);
    return ct.ret(CS_RC_SYSTEM);
  }
  now->year = tm.tm_year + 1900;
  now->month = tm.tm_mon + 1;
  now->day = tm.tm_mday;
  now->hour = tm.tm_hour;
  now->minute = tm.tm_min;
  now->second = tm.tm_sec;
  now->hundredths = sysk::hundredths(static_cast<int32_t>(ts.tv_nsec / 1000000));
  now->weekday = tm.tm_wday;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_getsystemtime(uint32_t* milliseconds) {
  Call ct("cs_getsystemtime");
  if (sysk::validating() && !sysk::writable(milliseconds, sizeof *milliseconds)) {
    sysk::vlog("cs_getsystemtime", "Invalid parameter");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (milliseconds == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  *milliseconds = static_cast<uint32_t>(ms);  // wraps like the tick count
  return ct.ret(CS_RC_OK);
}

}  // extern "C"
