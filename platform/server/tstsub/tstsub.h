// The test sub-server plug-ins (one source, built per component): every
// TS_ entry, and entries through which a test sees what the instances were
// sent and holds them busy.
#pragma once

#include <cstdint>

extern "C" {
// The events so far, one line each ("3 attach 1 2", "3 detach 1", ...,
// each followed by a tab and its monotonic time in ns), into buffer
// (NUL-terminated, cut to size); the number of events.
typedef uint32_t (*TST_EVENTS_FN)(char* buffer, uint32_t size);
// Waits until at least `count` events happened or `timeout` ms passed; the
// number of events.
typedef uint32_t (*TST_WAIT_FN)(uint32_t count, int32_t timeout);
// Opens the gate that instances asked to hold (TST_FUNC_HOLD) wait behind.
typedef void (*TST_RELEASE_FN)(void);
}

// A request function that holds the instance until TST_Release.
#define TST_FUNC_HOLD 77
// Its event is written when the hold begins: "<inst> hold".
