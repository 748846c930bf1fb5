// A test case body run in a copy of the test process, so what it does to
// the process (globals, threads, signals) ends with the copy.
//
//   vstest::in_child([] { EXPECT_EQ(boot(), 0); });
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "child.h"

namespace vstest {

// Runs `body` in a copy of this process; its failures fail the test, with
// the copy's output beside them.
inline void in_child(const std::function<void()>& body) {
  Child c = Child::fork([&] {
    // The copy starts with the test's results so far: only its own count.
    const testing::TestResult* result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result->total_part_count();
    body();
    std::fflush(nullptr);
    for (int i = before; i < result->total_part_count(); ++i)
      if (result->GetTestPartResult(i).failed()) return 1;
    return 0;
  });
  ASSERT_TRUE(c.started()) << c.error();
  // The output is read first: a copy that fills the pipe cannot stall.
  const std::string out = c.output();
  EXPECT_EQ(c.wait().code, 0) << out;
}

}  // namespace vstest
