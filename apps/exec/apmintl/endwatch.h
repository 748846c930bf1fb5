// The executor's watch on its session block: once the session monitor asks
// the session to stop while the node stops, the requests the executor has
// running end at once (the node answers no more of them, and a function in
// progress would hold the stop until it finished), so the executor comes to
// its stop between actions straight away.
#pragma once

#include "sessblk.h"

// Starts watching `block` (the watch of an earlier block ends first).
void apm_end_watch_start(SESSBLK* block);
// Ends the watch before the block goes.
void apm_end_watch_stop();
