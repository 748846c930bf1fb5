// Test environment: every test process runs in a fresh working directory
// of its own and in a named-object namespace of its own, so parallel tests
// never share files or kernel objects.
#pragma once
#include <string>

namespace vstest {
// Directory holding the built programs and modules.
const std::string& bin_dir();
// The fresh working directory the test process runs in.
const std::string& work_dir();
// Full path of a built program or module in the output directory.
std::string bin(const std::string& name);
}  // namespace vstest
