// PHSS stand-in: what a test asks of the built-in SS sub-server.
#pragma once

#include <cstdint>

extern "C" {
// Waits until SS has served at least `count` statistics dump requests
// (TSID_SSDUMPSTATS) or `timeout` ms passed; the number served.
typedef uint32_t (*PHSS_WAITDUMPS_FN)(uint32_t count, int32_t timeout);
}
