// Whether another process has ended, for owners recorded by process id in
// shared state (a table entry, a queue's claim).
#pragma once

#include <sys/types.h>

namespace vsbase {

// True when process pid has ended: gone, or a zombie its parent has not
// reaped yet (signal 0 still reaches a zombie, so kill(pid, 0) cannot
// tell). False while it runs, and for a pid of 0 or below.
bool process_ended(pid_t pid) noexcept;

}  // namespace vsbase
