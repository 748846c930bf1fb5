// The wait for a channel function's messages, on the media clock and in
// real time both.
#include <gtest/gtest.h>
#include <time.h>

#include "phmsgs.h"
#include "subframe.h"
#include "voxsim.h"
#include "vsbase/deadline.h"

namespace {

void sleep_until(const vsbase::Deadline& d) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, d.abs(), nullptr) != 0) {
  }
}

// Media time that stands still holds the wait after its real time has
// passed; released, the wait ends once the media time has passed too. A
// message ends it at once.
TEST(MediaWait, EndsOnceRealAndMediaTimeHavePassed) {
  ASSERT_EQ(vsim_set_clock_scale(1000), 0);
  ASSERT_EQ(vsim_hold_clock(1), 0);
  const subframe::MediaWait held(50);
  sleep_until(vsbase::Deadline::after_ms(50));
  EXPECT_GT(held.left(), 0);
  int gets = 0;
  const auto none = [&gets](int32_t ms) {
    ++gets;
    sleep_until(vsbase::Deadline::after_ms(ms));
    return MSG_NO_MSG_FOUND;
  };
  ASSERT_EQ(vsim_hold_clock(0), 0);
  EXPECT_EQ(held.get(none), MSG_NO_MSG_FOUND);
  EXPECT_EQ(held.left(), 0);
  EXPECT_GE(gets, 1);

  // At a fast clock the real time decides.
  const vsbase::Deadline real = vsbase::Deadline::after_ms(30);
  const subframe::MediaWait fast(30);
  EXPECT_EQ(fast.get(none), MSG_NO_MSG_FOUND);
  EXPECT_TRUE(real.expired());

  const subframe::MediaWait answered(60000);
  EXPECT_EQ(answered.get([](int32_t ms) { return ms > 0 ? MSG_OK : MSG_NO_MSG_FOUND; }), MSG_OK);
}

}  // namespace
