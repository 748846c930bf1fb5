// The message system's queue tables as a test host sees them: a host that
// builds them again (TSMsgInitBSS, TSMsgInitDSS) keeps the tables of the
// earlier start, whose queues a thread of an earlier case may still hold.
#pragma once

namespace phmsgs {

struct QueueTable;

// The table of component `comp` (0 to TS_NUM_COMPS - 1), null until it is
// built or for another number.
QueueTable* queue_table(int comp) noexcept;

}  // namespace phmsgs
