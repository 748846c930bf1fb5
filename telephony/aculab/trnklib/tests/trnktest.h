// What the line utilities' tests share: a case body run in a copy of the
// process, and the operator messages a call prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "in_child.h"

namespace trnktest {

using vstest::in_child;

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
