// A call on line 1 of the sample installation's simulated trunk board.
#pragma once

#include <gtest/gtest.h>

#include "acusim.h"
#include "child.h"

namespace samplenode {

// Once line 1 waits for a call, rings it from 5550101 to 100; the caller
// hangs up after two seconds. The simulator stays connected.
inline void ring_line1() {
  constexpr long kArmWait = 60000;  // ms
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(acusim_wait_armed(0, 1, kArmWait), 0);
  vstest::Child caller(
      {vstest::bin("simcaller"), "--ring", "5550101", "100", "--seconds", "2", "1"},
      vstest::Options().merge_stderr());
  EXPECT_EQ(caller.wait().code, 0) << caller.output();
}

}  // namespace samplenode
