// The mark of a stopping node: the node makes the shared memory
// "VS_NODEENDS" as its stop begins, holding its process id, and it goes
// with the node's other names at its end. While it exists, what ends
// because the node ends is expected.
#ifndef VS_NODEENDS_H
#define VS_NODEENDS_H

#include <sys/types.h>

#include <cstdint>
#include <cstring>

#include "sysk_sem.h"

namespace vsnode {

inline constexpr const char* kEndingName = "VS_NODEENDS";

// A node of the installation is stopping.
inline bool node_ending() {
  void* ending = nullptr;
  if (cs_shmem_attach(&ending, kEndingName, 0) != CS_RC_OK) return false;
  cs_shmem_detach(ending);
  return true;
}

// The process id of the node of the installation that is stopping, 0 when
// none is (or its mark holds none yet).
inline pid_t ending_node() {
  void* ending = nullptr;
  if (cs_shmem_attach(&ending, kEndingName, 0) != CS_RC_OK) return 0;
  int32_t pid = 0;
  std::memcpy(&pid, ending, sizeof pid);
  cs_shmem_detach(ending);
  return static_cast<pid_t>(pid);
}

}  // namespace vsnode

#endif
