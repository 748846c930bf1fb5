/* SYSK: pollable named auto-reset events and the wait for any of them,
 * process handles and descriptors.
 *
 * A pollable event lives under a plain kernel object name (no "CS/", no
 * instance) in the installation's namespace, beside SYSK's other named
 * objects: a FIFO that only its owner may open. Its handle is a file
 * descriptor (always >= 3), readable while the event is set, so it can
 * join a poll with any other descriptor. A set writes one byte without
 * blocking (a full pipe counts as set, so a set on a set event coalesces);
 * a wait that finds it set drains it (auto-reset).
 *
 * Lifetime: every process holding the event keeps a shared lock on it; a
 * name that no live process holds is dead and is removed at the next
 * create or open, so only a live holder makes a create answer
 * CS_RC_ALREADY_EXISTS. The last close removes the name. */
#ifndef VS_SYSK_PEVENT_H
#define VS_SYSK_PEVENT_H

#include <stdint.h>

#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t CS_PEVENT;

/* Created not set. CS_RC_ALREADY_EXISTS while a live process holds the
 * name; CS_RC_INVALID_PARAMETER when another kind of object holds it. */
CS_RC cs_pevent_create(CS_PEVENT *ev, const char *name);
/* CS_RC_NOT_FOUND when no live process holds the name. */
CS_RC cs_pevent_open(CS_PEVENT *ev, const char *name);
CS_RC cs_pevent_set(CS_PEVENT ev);
/* Drains the event without waiting: 0 when it was set, CS_RC_TIMEOUT when
 * it was not. */
CS_RC cs_pevent_reset(CS_PEVENT ev);
/* timeout: -1 for ever, else milliseconds. 0 or CS_RC_TIMEOUT. */
CS_RC cs_pevent_wait(CS_PEVENT ev, int32_t timeout);
CS_RC cs_pevent_close(CS_PEVENT ev);

/* ---- Wait for any --------------------------------------------------------- */

#define CS_WAIT_PEVENT 1  /* a pollable event: drained when it is the one found */
#define CS_WAIT_PROCESS 2 /* a process handle (pidfd): ready once the process ended */
#define CS_WAIT_FD 3      /* any descriptor: ready when readable; nothing is read */

#define CS_WAIT_ANY_MAX 64u

typedef struct CS_WAITITEM {
  int32_t kind;
  int32_t handle;
} CS_WAITITEM;

/* Waits for the first ready of count (1 to 64) items; *index is its
 * position (the lowest when several are ready), -1 on a time-out.
 * timeout: -1 for ever, else milliseconds. 0, CS_RC_TIMEOUT, or
 * CS_RC_INVALID_HANDLE for a descriptor that is not open. */
CS_RC cs_wait_any(uint32_t count, const CS_WAITITEM *items, int32_t *index, int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif
