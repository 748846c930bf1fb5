// The EHLLAPI service process of a session, as a test sees it through the
// session's service block: its process id, and the wait until it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "hostlink.h"
#include "sysk_sem.h"

namespace hlwait {

// Waits until the service process of session `id` waits for requests.
inline bool idle(int id) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  void* mem = nullptr;
  while (cs_shmem_attach(&mem, EHL_MEM_NAME, static_cast<uint32_t>(id)) != CS_RC_OK) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto* b = static_cast<EHL_BLOCK*>(mem);
  bool ok = true;
  while (ok && __atomic_load_n(&b->proc_status, __ATOMIC_ACQUIRE) != EHL_PROC_IDLE) {
    ok = std::chrono::steady_clock::now() < until;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  cs_shmem_detach(mem);
  return ok;
}

inline uint32_t service_pid(int id) {
  void* mem = nullptr;
  if (cs_shmem_attach(&mem, EHL_MEM_NAME, static_cast<uint32_t>(id)) != CS_RC_OK) return 0;
  const uint32_t pid = static_cast<EHL_BLOCK*>(mem)->proc_pid;
  cs_shmem_detach(mem);
  return pid;
}

}  // namespace hlwait
