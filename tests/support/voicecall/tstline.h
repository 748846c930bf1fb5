// TSTLINE: a line responder for the voice sub-server's tests, loaded as the
// line sub-server (component 5, "TYPE=NIF"). Line i owns voice channel
// "dxxxB<i/4+1>C<i%4+1>" of the simulated board, sets its transfer size to
// 4 KB, and hears its trunk on timeslot TSTLINE_TRUNK_BASE + i. It answers
// the channel data request (10000), the disconnect watch (44011, 44014) and
// the listen request (10002), records what it is sent, and on a simulated
// hang-up puts loop current off on the trunk and stops the voice instance
// through its nifstop thread (44013) while it watches. The set-state
// request (VAhook, VAhang) takes the line off or on hook.
#pragma once

#include <cstdint>

#include "pib.h"

#define TSTLINE_TRUNK_BASE 100

extern "C" {

struct TSTLINE_CFG {
  int16_t sBusType;    // channel data record's bus type
  int16_t sPEBSlot;    // its PEB timeslot
  int32_t lShare;      // its share flag
  int32_t lDetDiscon;  // its disconnect-watch flag
  int32_t lHupLists;   // 0: no hang-up lists in the record
  int32_t lAnswer;     // 0: the channel data request is not answered
  int32_t lHoldWatch;  // 1: the watch request waits for TSTLINE_Release
  int32_t lCallFirst;  // 1: the next channel data request is met by VPID_NEWCALL
                       // to the asker and dropped, as a line signalling a call does
  int32_t lRetFirst;   // 1: a reply of 20 bytes nobody asked for goes to the asker
                       // of a watch before its answer
};

// The configuration of line `line` (each line starts with bus 11, PEB -1,
// share 0, watch 1, hang-up lists and answers, watch requests answered at
// once, no call first, no reply first).
typedef int (*TSTLINE_CONFIGURE_FN)(int16_t line, const TSTLINE_CFG* cfg);
// A call comes up on the line (off hook) or the caller hangs up.
typedef int (*TSTLINE_CALL_FN)(int16_t line);
typedef int (*TSTLINE_HANGUP_FN)(int16_t line);
// The line puts the hook back (on hook).
typedef int (*TSTLINE_ONHOOK_FN)(int16_t line);
// Sends VPID_NEWCALL (new != 0) or VPID_ENDCALL to the session's voice
// instance; the answer shows as the event "<line> callmsgrep".
typedef int (*TSTLINE_CALLMSG_FN)(int16_t line, int32_t is_new);
// Sends VPID_NIFSTOP {101, instance} to the voice sub-server's nifstop
// thread, as the line does when the caller hangs up.
typedef int (*TSTLINE_NIFSTOP_FN)(int16_t line, int16_t voice_instance);
// Lets a held watch request be answered.
typedef void (*TSTLINE_RELEASE_FN)(void);
// The line's voice channel descriptor.
typedef int (*TSTLINE_CHAN_FN)(int16_t line);
// The events so far, one line each ("0 chandata", "0 detdis 4", ...) into
// buffer (NUL-terminated, cut to size); the number of events.
typedef uint32_t (*TSTLINE_EVENTS_FN)(char* buffer, uint32_t size);
// Waits until at least `count` events happened or `timeout` ms passed.
typedef uint32_t (*TSTLINE_WAIT_FN)(uint32_t count, int32_t timeout);
}
