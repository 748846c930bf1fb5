// The mark of a stopping node: the node makes the shared memory
// "VS_NODEENDS" as its stop begins and it goes with the node's other names
// at its end. While it exists, what ends because the node ends is expected.
#ifndef VS_NODEENDS_H
#define VS_NODEENDS_H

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

}  // namespace vsnode

#endif
