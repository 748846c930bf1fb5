// The EHLLAPI service process of a session, as a test sees it through the
// session's service block: its process id, and the wait until it serves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "hostlink.h"
#include "sysk_sem.h"

namespace hlwait {

// The service process's state. The field lies unaligned in the packed
// block, so it is copied out rather than loaded atomically; the waits
// between two reads make each one read the block afresh.
inline int32_t proc_status(const EHL_BLOCK* b) {
  int32_t status = 0;
  std::memcpy(&status, reinterpret_cast<const char*>(b) + offsetof(EHL_BLOCK, proc_status),
              sizeof status);
  return status;
}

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
  while (ok && proc_status(b) != EHL_PROC_IDLE) {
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
