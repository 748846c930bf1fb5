/* PHMEM: the Telephony Server host's memory and semaphore library.
 * Every call takes the caller's PIB first. */
#ifndef VS_PHMEM_H
#define VS_PHMEM_H

#include <stddef.h>
#include <stdint.h>

#include "pib.h"
#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory of the host: null when none can be had; ts_calloc zero-fills. */
void* ts_malloc(PIB* pib, size_t size);
void* ts_calloc(PIB* pib, size_t size);
void* ts_realloc(PIB* pib, void* ptr, size_t size);
void ts_free(PIB* pib, void* ptr);

/* Named semaphores of the installation's namespace. Event state 1 reset,
 * 2 posted; mutex state 1 owned, 2 free. Result 0, else a CS return code.
 * The same name may be created many times: each create makes an object of
 * its own. */
int ts_eventsem_create(PIB* pib, CS_HANDLE* handle, int state, const char* name);
int ts_mutexsem_create(PIB* pib, CS_HANDLE* handle, int state, const char* name);

/* Test hook: called before every allocation; a non-zero answer makes that
 * allocation fail. Null removes the hook. */
typedef int (*PHMEM_FAIL_HOOK)(PIB* pib, size_t size);
void phmem_set_fail_hook(PHMEM_FAIL_HOOK hook);

/* Test hook: called with every block ts_free is given, before it is freed.
 * Null removes the hook. */
typedef void (*PHMEM_FREE_HOOK)(PIB* pib, void* ptr);
void phmem_set_free_hook(PHMEM_FREE_HOOK hook);

#ifdef __cplusplus
}
#endif

#endif
