/* Session block: the named shared memory that the session monitor keeps
 * for each session. Packed, little-endian; every process that touches a
 * block uses these offsets. Only the fields of the session log are named
 * here so far; the owner of the block adds the rest. */
#ifndef VS_SESSBLK_H
#define VS_SESSBLK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SESSBLK_SIZE 5143 /* whole block, zero-filled at creation */

#define SESSBLK_SESSION_NAME 29 /* session name, NUL-terminated; stem of the log file */
#define SESSBLK_SESSION_NAME_LEN 17
#define SESSBLK_LOG_RING 299 /* history lines */
#define SESSBLK_LOG_LINES 32
#define SESSBLK_LOG_LINE_LEN 151 /* 150 characters and a NUL */
#define SESSBLK_LOG_TEXT_MAX 150
#define SESSBLK_LOG_POS 5131     /* i16: index of the line written next, 0 to 31 */
#define SESSBLK_LOG_ALERT 5133   /* i16: 1 once the log alert has been raised */
#define SESSBLK_LOG_WRAPPED 5135 /* i16: 1 once the history has wrapped */
#define SESSBLK_LOG_MAX 5139     /* i32: largest log file size in bytes, -1 no limit */

#define SESSBLK_LOG_SUFFIX ".LOG"

#ifdef __cplusplus
}

static_assert(SESSBLK_SESSION_NAME + SESSBLK_SESSION_NAME_LEN <= SESSBLK_LOG_RING);
static_assert(SESSBLK_LOG_RING + SESSBLK_LOG_LINES * SESSBLK_LOG_LINE_LEN == SESSBLK_LOG_POS);
static_assert(SESSBLK_LOG_POS + 2 == SESSBLK_LOG_ALERT);
static_assert(SESSBLK_LOG_ALERT + 2 == SESSBLK_LOG_WRAPPED);
static_assert(SESSBLK_LOG_WRAPPED + 4 == SESSBLK_LOG_MAX); /* 2 reserved bytes between */
static_assert(SESSBLK_LOG_MAX + 4 == SESSBLK_SIZE);
static_assert(SESSBLK_LOG_TEXT_MAX + 1 == SESSBLK_LOG_LINE_LEN);
#endif

#endif
