/* SYSK: named event and mutex semaphores, multiple wait, the process lock
 * and named shared memory. Names are kernel object names: "CS/" + name +
 * decimal instance, shared by every process of one installation. */
#ifndef VS_SYSK_SEM_H
#define VS_SYSK_SEM_H

#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States at creation */
#define CS_EVENT_RESET 1u  /* not signalled */
#define CS_EVENT_POSTED 2u /* signalled */
#define CS_MUTEX_OWNED 1u  /* owned by the creating thread */
#define CS_MUTEX_FREE 2u

#define CS_MULTIWAIT_MAX 4u

/* Manual-reset events */
CS_RC cs_eventsem_create(CS_HANDLE *phev, const char *name, uint32_t instance, uint32_t state);
CS_RC cs_eventsem_open(CS_HANDLE *phev, const char *name, uint32_t instance);
CS_RC cs_eventsem_destroy(CS_HANDLE hev);
CS_RC cs_eventsem_close(CS_HANDLE hev);
CS_RC cs_eventsem_reset(CS_HANDLE hev);
CS_RC cs_eventsem_post(CS_HANDLE hev);
CS_RC cs_eventsem_wait(CS_HANDLE hev, int32_t timeout);

/* Recursive mutexes, owned per thread */
CS_RC cs_mutexsem_create(CS_HANDLE *phmtx, const char *name, uint32_t instance, uint32_t state);
CS_RC cs_mutexsem_open(CS_HANDLE *phmtx, const char *name, uint32_t instance);
CS_RC cs_mutexsem_destroy(CS_HANDLE hmtx);
CS_RC cs_mutexsem_close(CS_HANDLE hmtx);
CS_RC cs_mutexsem_request(CS_HANDLE hmtx, int32_t timeout);
CS_RC cs_mutexsem_release(CS_HANDLE hmtx);

/* Waits for any one of count (0 to 4) events, mutexes or process handles.
 * *index is the position of the signalled one, -1 when none. */
CS_RC cs_sem_multiwait(uint32_t count, const CS_HANDLE *handles, int32_t *index, int32_t timeout);

/* The process lock: one recursive lock per process. Both return 0. */
CS_RC cs_critsec_enter(void);
CS_RC cs_critsec_exit(void);

/* Named shared memory, mapped whole, read and write. */
CS_RC cs_shmem_create(void **paddr, const char *name, uint32_t instance, uint32_t size);
CS_RC cs_shmem_attach(void **paddr, const char *name, uint32_t instance);
/* The same under a plain kernel name (no "CS/", no instance), in the
 * installation's namespace like every other name. */
CS_RC cs_shmem_create_plain(void **paddr, const char *name, uint32_t size);
CS_RC cs_shmem_attach_plain(void **paddr, const char *name);
CS_RC cs_shmem_detach(void *addr);
CS_RC cs_shmem_destroy(void *addr);

/* At the end of a process: removes the names of the named objects this
 * process holds that no other process holds, so that none outlives it
 * (others keep theirs). The objects stay usable until the process ends;
 * the names are gone. Returns how many names it removed. A process that
 * made or opened a named object does this by itself when it ends through
 * exit; one that ends through _exit or _Exit calls it first. */
int32_t cs_objects_withdraw(void);

/* Removes now the names of this user's named objects that no process
 * holds any more (those of processes that were killed), which a later
 * open or create would otherwise remove one by one. Returns how many. */
int32_t cs_objects_sweep(void);

#ifdef __cplusplus
}
#endif

#endif
