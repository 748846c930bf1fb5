// A parameter file written scrambled by the scramble tool, as the
// installation's files are.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vstest {

// Writes `text` as "<name>.txt" and runs the scramble tool on it into
// `name`; on failure, the tool's exit and output.
testing::AssertionResult scramble_file(const std::string& text, const std::string& name);

}  // namespace vstest
