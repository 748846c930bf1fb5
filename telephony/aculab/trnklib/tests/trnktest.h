// What the line utilities' tests share: a case body run in a copy of the
// process, and the operator messages a call prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child.h"

namespace trnktest {

// Runs `body` in a copy of this process; its failures fail the test.
inline void in_child(const std::function<void()>& body) {
  vstest::Child c = vstest::Child::fork([&] {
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
  EXPECT_EQ(c.wait().code, 0) << c.output();
}

// The "\r\n"-ended lines f prints on standard output.
inline std::vector<std::string> messages(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (size_t at = 0, e; (e = out.find("\r\n", at)) != std::string::npos; at = e + 2)
    lines.push_back(out.substr(at, e - at));
  return lines;
}

}  // namespace trnktest
