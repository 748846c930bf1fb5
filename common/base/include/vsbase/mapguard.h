// Guarded access to a shared mapping of a file. A page of the mapping that
// the file no longer holds (another process cut the file short) raises
// SIGBUS on access; inside a guarded call that ends the call, not the
// process. The guard's handler is installed at the first guarded call and
// hands every other SIGBUS to the handler it replaced.
#pragma once

#include <signal.h>

namespace vsbase {

// Runs f(arg): true when it ran to its end, false when it touched a page
// past the end of a mapped file and stopped there (what it stored before
// that stays stored). f must not hold locks or own resources at the fault.
bool mapped_access(void (*f)(void*), void* arg) noexcept;

// For a process's own SIGBUS handler, called first with its arguments:
// leaves the guarded call the fault happened in; returns when there is none.
void leave_mapped_access(const siginfo_t* si, const void* ctx) noexcept;

}  // namespace vsbase
