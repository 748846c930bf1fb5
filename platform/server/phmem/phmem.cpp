// PHMEM stand-in: the host's allocator and named semaphore creation.
#include "phmem.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<PHMEM_FAIL_HOOK> g_fail_hook{nullptr};
std::atomic<PHMEM_FREE_HOOK> g_free_hook{nullptr};
// Instances of the semaphores made here; a name may be created repeatedly.
std::atomic<uint32_t> g_sem_instance{0};

bool refuse(PIB* pib, size_t size) {
  PHMEM_FAIL_HOOK hook = g_fail_hook.load(std::memory_order_acquire);
  return hook != nullptr && hook(pib, size) != 0;
}

template <typename Create>
int create_named(CS_HANDLE* handle, int state, const char* name, Create create) {
  if (handle == nullptr || name == nullptr) return CS_RC_INVALID_PARAMETER;
  for (;;) {
    uint32_t inst = g_sem_instance.fetch_add(1, std::memory_order_relaxed) % (CS_MAX_INSTANCE + 1);
    CS_RC rc = create(handle, name, inst, state);
    if (rc != CS_RC_ALREADY_EXISTS) return rc;
  }
}
}  // namespace

extern "C" {

void* ts_malloc(PIB* pib, size_t size) {
  if (refuse(pib, size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* ts_calloc(PIB* pib, size_t size) {
  if (refuse(pib, size)) return nullptr;
  return std::calloc(1, size == 0 ? 1 : size);
}

void* ts_realloc(PIB* pib, void* ptr, size_t size) {
  if (refuse(pib, size)) return nullptr;
  return std::realloc(ptr, size == 0 ? 1 : size);
}

void ts_free(PIB* pib, void* ptr) {
  if (PHMEM_FREE_HOOK hook = g_free_hook.load(std::memory_order_acquire)) hook(pib, ptr);
  std::free(ptr);
}

int ts_eventsem_create(PIB*, CS_HANDLE* handle, int state, const char* name) {
  return create_named(handle, state, name, [](CS_HANDLE* h, const char* n, uint32_t i, int s) {
    return cs_eventsem_create(h, n, i, s);
  });
}

int ts_mutexsem_create(PIB*, CS_HANDLE* handle, int state, const char* name) {
  return create_named(handle, state, name, [](CS_HANDLE* h, const char* n, uint32_t i, int s) {
    return cs_mutexsem_create(h, n, i, s);
  });
}

void phmem_set_fail_hook(PHMEM_FAIL_HOOK hook) {
  g_fail_hook.store(hook, std::memory_order_release);
}

void phmem_set_free_hook(PHMEM_FREE_HOOK hook) {
  g_free_hook.store(hook, std::memory_order_release);
}

}  // extern "C"
