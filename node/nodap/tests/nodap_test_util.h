// Fixtures of the NODAP tests: files in the test's working directory.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "testenv.h"

namespace ntest {

using vstest::read_file;
using vstest::write_file;

// The product catalogue beside the test, so messages come out as shipped.
inline void copy_catalogue() { write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL"))); }

}  // namespace ntest
