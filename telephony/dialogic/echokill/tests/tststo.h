// TSTSTO: a stream-out responder for the echo-cancellation sub-server's
// tests, loaded as the stream-out sub-server (component 16, "TYPE=STO").
// Each instance answers STOID_INFOREQ with STOID_INFOREP in the format a
// test gave it and its own write callback, which keeps every byte it is
// handed, and marks its session's stream-out status streaming to the
// requester; it notes each request it is sent.
#pragma once

#include <cstdint>

#include "vpmsgs.h"

extern "C" {
// The format instance `inst` answers with (its pfnWrite is not read; the
// responder's own callback goes out); answer 0 leaves the requests
// unanswered. Drops what the instance took so far.
typedef int (*TSTSTO_FORMAT_FN)(int16_t inst, const STOID_INFOREP_DATA* format, int32_t answer);
// The bytes the instance's callback took so far; up to size of them into
// buffer.
typedef uint32_t (*TSTSTO_TAKEN_FN)(int16_t inst, uint8_t* buffer, uint32_t size);
// Waits until the instance took at least `bytes` or `timeout` ms passed;
// the bytes taken.
typedef uint32_t (*TSTSTO_WAIT_FN)(int16_t inst, uint32_t bytes, int32_t timeout);
// The events so far, one line each ("3 inforeq 6:0 14:1": the instance,
// then the two addresses of the request as component:instance), into
// buffer (NUL-terminated, cut to size); the number of events.
typedef uint32_t (*TSTSTO_EVENTS_FN)(char* buffer, uint32_t size);
}
