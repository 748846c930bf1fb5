// Whether a short spin can pay off for the calling thread.
#pragma once

#include <sched.h>

namespace vsbase {

// True when the calling thread may run on more than one processor (as it
// first asked): only then can the thread it waits for run while it spins.
inline bool spinning_helps() noexcept {
  static const bool multi = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
  }();
  return multi;
}

}  // namespace vsbase
