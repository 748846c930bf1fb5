/* SYSK: the operating-system layer of the system.
 * Every operation returns a CS return code and never throws. */
#ifndef VS_SYSK_H
#define VS_SYSK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CS return codes */
#define CS_RC_OK 0
#define CS_RC_INVALID_PARAMETER 0x1000
#define CS_RC_NO_MEMORY 0x1100
#define CS_RC_ALREADY_EXISTS 0x1200
#define CS_RC_NOT_OWNER 0x1300
#define CS_RC_NOT_FOUND 0x1400
#define CS_RC_TIMEOUT 0x1500
#define CS_RC_OWNER_DIED 0x1D00
#define CS_RC_ACCESS_DENIED 0x1F00
#define CS_RC_INVALID_HANDLE 0x2000
#define CS_RC_DRIVE_NOT_FOUND 0x2100
#define CS_RC_NO_MORE_FILES 0x2200
#define CS_RC_PATH_NOT_FOUND 0x2300
#define CS_RC_SYSTEM 0x8000

typedef int32_t CS_RC;

/* Limits of kernel object names: "CS/" + name + decimal instance. */
#define CS_MAX_OBJNAME 246
#define CS_OBJNAME_BUF 260
#define CS_MAX_INSTANCE 999999u

/* An operating-system handle: native width, 0 is never valid.
 * Event and mutex handles are opaque values given out by the library; a
 * process handle (the handle field of the process record) is a pidfd. */
typedef void *CS_HANDLE;

/* Time-out of a wait in milliseconds; CS_WAIT_FOREVER waits for ever. */
#define CS_WAIT_FOREVER (-1)

/* Four-character tags that begin the handle records, in this byte order
 * ("CSPR", "CSMD" and "CSPI" records: sysk_proc.h). */
#define CS_TAG_SHMEM "CSSM"
#define CS_TAG_LEN 4

#ifdef __cplusplus
}
#endif

/* The operations, by area. */
#include "cstrace.h"   /* trace settings, call trace, trace line writer */
#include "sysk_file.h" /* files, time, system services */
#include "sysk_proc.h" /* threads, processes, modules, pipes */
#include "sysk_sem.h"  /* events, mutexes, multiwait, process lock, shared memory */

#endif
