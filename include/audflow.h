/* AUDFLOW: the stream client library. A process outside the Telephony
 * Server opens a stream-out or stream-in stream with the ticket an
 * application handed it, and gets or puts blocks and stream messages
 * through the stream block (streamblk.h). Every entry returns 0 or a code
 * 1400 to 1409. Timeouts are milliseconds, -1 for none, and limit each
 * single wait. */
#ifndef VS_AUDFLOW_H
#define VS_AUDFLOW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDFLOW_OK 0
#define AUDFLOW_RC_SEM 1400     /* semaphore or shared memory failure */
#define AUDFLOW_RC_INVALID 1401 /* bad pointer, handle or ticket */
#define AUDFLOW_RC_TIMEOUT 1402 /* a wait ran out */
#define AUDFLOW_RC_STOPPED 1403 /* stopped by the server, or the server ended */
#define AUDFLOW_RC_EOD 1404     /* end of data */
#define AUDFLOW_RC_NOSLOT 1406  /* no free session slot */
#define AUDFLOW_RC_SESSION 1407 /* session mutex not obtained, or no memory */
#define AUDFLOW_RC_MSGFULL 1408 /* the message ring is full */
#define AUDFLOW_RC_REMOTE 1409  /* the ticket names a connection other than local */

#define AUDFLOW_HANDLES 256

/* The library compiles with hidden symbols: its entries are marked. */
#if defined(__GNUC__)
#define AUDFLOW_API __attribute__((visibility("default")))
#else
#define AUDFLOW_API
#endif

/* Filled by open: the caller sets ulLength; the fields that fit follow,
 * the bytes beyond them up to ulLength are zeroed. */
typedef struct AUDFLOW_PARMS {
  uint32_t ulLength;
  uint32_t ulVersion;
  uint32_t ulRate;
  uint32_t ulSampleSize;
  uint32_t ulEncoding;
  uint32_t ulBlockLength; /* stream-in */
} AUDFLOW_PARMS;
#define AUDFLOW_OUT_PARMS_LEN 20
#define AUDFLOW_IN_PARMS_LEN 24

/* Filled by the stream-out get: the caller sets ulLength (at least 24 for
 * every field: the data pointer is native). */
typedef struct AUDFLOW_BLOCK {
  uint32_t ulLength;
  uint32_t ulDataLength;
  void* pData; /* inside the stream block */
  uint32_t ulBlock;
  uint32_t ulFlags; /* 0x80000000 end, 0x40000000 stopped, 4 after the prompt, 2 more waiting */
} AUDFLOW_BLOCK;
#define AUDFLOW_BLOCK_LEN 24
#define AUDFLOW_FLAG_MORE 2u

AUDFLOW_API int AudflowOutOpen(uint32_t* handle, const void* ticket, AUDFLOW_PARMS* parms,
                               int32_t timeout);
AUDFLOW_API int AudflowOutGet(uint32_t handle, AUDFLOW_BLOCK* block, int32_t timeout);
AUDFLOW_API int AudflowOutMsg(uint32_t handle, uint32_t message, uint32_t datum, int32_t timeout);
AUDFLOW_API int AudflowOutClose(uint32_t handle, int32_t timeout);
AUDFLOW_API int AudflowInOpen(uint32_t* handle, const void* ticket, AUDFLOW_PARMS* parms,
                              int32_t timeout);
AUDFLOW_API int AudflowInPut(uint32_t handle, uint32_t length, const void* buffer, uint32_t message,
                             int32_t timeout);
AUDFLOW_API int AudflowInMsg(uint32_t handle, uint32_t* message, int32_t timeout);
AUDFLOW_API int AudflowInClose(uint32_t handle, int32_t timeout);

#ifdef __cplusplus
}
static_assert(offsetof(AUDFLOW_BLOCK, pData) == 8 && offsetof(AUDFLOW_BLOCK, ulBlock) == 16 &&
                  offsetof(AUDFLOW_BLOCK, ulFlags) == 20 &&
                  sizeof(AUDFLOW_BLOCK) == AUDFLOW_BLOCK_LEN,
              "block record with a native pointer");
static_assert(sizeof(AUDFLOW_PARMS) == AUDFLOW_IN_PARMS_LEN, "parameter record");
#endif

#endif
