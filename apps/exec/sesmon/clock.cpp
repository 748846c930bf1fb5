// The monitor's one time source: a monotonic clock that the test-only time
// scale of the node process (VS_TEST_TIME_SCALE) speeds up, read by every
// wait of the monitor.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "sesmon.h"
#include "sysk_proc.h"
#include "vsbase/deadline.h"
#include "vsbase/testclock.h"

namespace sesmon {

std::int64_t now_ms() {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(t).count() *
         vsbase::test_time_scale();
}

std::int32_t scaled(std::int32_t ms) { return static_cast<std::int32_t>(vsbase::scaled_ms(ms)); }

void nap(std::int32_t ms) {
  if (ms > 0) cs_thread_sleep(static_cast<std::uint32_t>(scaled(ms)));
}

bool nap_until(std::int32_t ms, const std::function<bool()>& done) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(ms > 0 ? scaled(ms) : 0);
  for (;;) {
    if (done()) return true;
    const int left = end.ms_left();
    if (left == 0) return false;
    cs_thread_sleep(static_cast<std::uint32_t>(std::min(left, 10)));
  }
}

std::int32_t wall_now() { return static_cast<std::int32_t>(std::time(nullptr)); }

}  // namespace sesmon
