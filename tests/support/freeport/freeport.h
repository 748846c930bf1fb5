// A loopback TCP port where nobody listens, for a test that publishes a
// node or service in "GSPORTS.CFG".
#pragma once

#include <cstdint>

namespace vstest {

// Bound once on 127.0.0.1, then released.
uint16_t free_port();

}  // namespace vstest
