/* Session block: the named shared memory that the session monitor keeps
 * for each session, "QX" + running number + ".MEC" (instance 0), guarded
 * together with every other block by the named mutex "QX_TMEC.SEM".
 * Packed, little-endian; every process that touches a block uses this
 * layout. Fields at odd offsets and the 32-bit fields are read and written
 * through the accessors below; the single words that one side polls
 * without the lock (status, stop_request, quiesce, sync_hold) through
 * sessblk_poll16. */
#ifndef VS_SESSBLK_H
#define VS_SESSBLK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SESSBLK_SIZE 5143 /* whole block, zero-filled at creation */

#define SESSBLK_PREFIX "QX" /* block names: prefix, number, suffix */
#define SESSBLK_SUFFIX ".MEC"
#define SESSBLK_MUTEX "QX_TMEC.SEM" /* the one mutex of all blocks */

/* Offsets */
#define SESSBLK_NEXT 0
#define SESSBLK_BLOCK_NAME 4
#define SESSBLK_SESSION_NAME 29 /* session name, NUL-terminated; stem of the log file */
#define SESSBLK_PROGRAM 46
#define SESSBLK_STARTUP_FILE 111
#define SESSBLK_PROGRAM_TYPE 176
#define SESSBLK_LANGUAGE 201
#define SESSBLK_LAN_ADAPTER 202
#define SESSBLK_LAN_SESSIONS 204
#define SESSBLK_RESTARTS 206
#define SESSBLK_PID 208
#define SESSBLK_PROCESS 212
#define SESSBLK_END_REASON 228
#define SESSBLK_RESTART_COUNT 230
#define SESSBLK_SYNC_HOLD 232
#define SESSBLK_TRACE 234
#define SESSBLK_QUIESCE 236
#define SESSBLK_STOP_REQUEST 238
#define SESSBLK_STOP_TIME 240
#define SESSBLK_STATUS 244
#define SESSBLK_VOICE_SERVER 246 /* status area: voice_server .. status_text */
#define SESSBLK_VOICE_LINE 263
#define SESSBLK_APPLICATION 267
#define SESSBLK_CALLS 273
#define SESSBLK_EXEC_STATE 281
#define SESSBLK_STATUS_ATTR 283
#define SESSBLK_STATUS_TEXT 285
#define SESSBLK_SAVED_STEP 293
#define SESSBLK_CHANGED 295
#define SESSBLK_LOG_RING 299     /* history lines */
#define SESSBLK_LOG_POS 5131     /* i16: index of the line written next, 0 to 31 */
#define SESSBLK_LOG_ALERT 5133   /* i16: 1 once the log alert has been raised */
#define SESSBLK_LOG_WRAPPED 5135 /* i16: 1 once the history has wrapped */
#define SESSBLK_RESERVED 5137
#define SESSBLK_LOG_MAX 5139 /* i32: largest log file size in bytes, -1 no limit */

/* Sizes */
#define SESSBLK_BLOCK_NAME_LEN 25
#define SESSBLK_SESSION_NAME_LEN 17
#define SESSBLK_PATH_LEN 65 /* program and startup file */
#define SESSBLK_PROGRAM_TYPE_LEN 25
#define SESSBLK_VOICE_SERVER_LEN 17
#define SESSBLK_VOICE_LINE_LEN 4
#define SESSBLK_APPLICATION_LEN 6
#define SESSBLK_CALLS_LEN 8
#define SESSBLK_STATUS_TEXT_LEN 8
#define SESSBLK_STATUS_AREA_LEN 47 /* voice_server .. status_text, cleared as one */
#define SESSBLK_LOG_LINES 32
#define SESSBLK_LOG_LINE_LEN 151 /* 150 characters and a NUL */
#define SESSBLK_LOG_TEXT_MAX 150

#define SESSBLK_LOG_SUFFIX ".LOG"

/* status */
#define SESSBLK_STOPPED 0
#define SESSBLK_RUNNING 1
#define SESSBLK_STARTING 2

/* exec_state */
#define SESSBLK_EXEC_NONE 0
#define SESSBLK_EXEC_ACTIVE 1
#define SESSBLK_EXEC_WAITING 2
#define SESSBLK_EXEC_OWN_STATUS 3

/* The executor's process as the block keeps it: {tag "CSPR", process id,
 * 0, exit code}; the monitor keeps the process handle in its own memory. */
#pragma pack(push, 1)
typedef struct SESSBLK_PROC {
  char tag[4];
  uint32_t pid;
  uint32_t handle; /* always 0 */
  uint32_t exitcode;
} SESSBLK_PROC;

typedef struct SESSBLK {
  uint32_t next; /* always 0: the monitor keeps its list in its own memory */
  char block_name[SESSBLK_BLOCK_NAME_LEN];
  char session_name[SESSBLK_SESSION_NAME_LEN];
  char program[SESSBLK_PATH_LEN];
  char startup_file[SESSBLK_PATH_LEN];
  char program_type[SESSBLK_PROGRAM_TYPE_LEN];
  char language;
  int16_t lan_adapter;
  int16_t lan_sessions;
  int16_t restarts;
  uint32_t pid;
  SESSBLK_PROC process;
  int16_t end_reason;
  int16_t restart_count;
  int16_t sync_hold;
  int16_t trace;
  int16_t quiesce;
  int16_t stop_request;
  int32_t stop_time; /* seconds since 1970, signed 32 bits */
  int16_t status;
  char voice_server[SESSBLK_VOICE_SERVER_LEN];
  char voice_line[SESSBLK_VOICE_LINE_LEN];
  char application[SESSBLK_APPLICATION_LEN];
  char calls[SESSBLK_CALLS_LEN];
  int16_t exec_state;
  int16_t status_attr;
  char status_text[SESSBLK_STATUS_TEXT_LEN];
  int16_t saved_step;
  int32_t changed; /* seconds since 1970, signed 32 bits */
  char log_ring[SESSBLK_LOG_LINES][SESSBLK_LOG_LINE_LEN];
  int16_t log_pos;
  int16_t log_alert;
  int16_t log_wrapped;
  char reserved[2];
  int32_t log_max;
} SESSBLK;
#pragma pack(pop)

/* Any 16- or 32-bit field by its offset (SESSBLK_*). */
static inline int16_t sessblk_get16(const SESSBLK* b, size_t at) {
  int16_t v;
  memcpy(&v, (const char*)b + at, sizeof v);
  return v;
}
static inline void sessblk_put16(SESSBLK* b, size_t at, int16_t v) {
  memcpy((char*)b + at, &v, sizeof v);
}
static inline int32_t sessblk_get32(const SESSBLK* b, size_t at) {
  int32_t v;
  memcpy(&v, (const char*)b + at, sizeof v);
  return v;
}
static inline void sessblk_put32(SESSBLK* b, size_t at, int32_t v) {
  memcpy((char*)b + at, &v, sizeof v);
}
/* A polled word at an even offset, read afresh each time (another process
 * writes it without the lock). */
static inline int16_t sessblk_poll16(const SESSBLK* b, size_t at) {
  return __atomic_load_n((const int16_t*)(const void*)((const char*)b + at), __ATOMIC_ACQUIRE);
}
static inline void sessblk_post16(SESSBLK* b, size_t at, int16_t v) {
  __atomic_store_n((int16_t*)(void*)((char*)b + at), v, __ATOMIC_RELEASE);
}

#ifdef __cplusplus
}

#define SESSBLK_AT(field, off) static_assert(offsetof(SESSBLK, field) == (off), #field)
SESSBLK_AT(next, SESSBLK_NEXT);
SESSBLK_AT(block_name, SESSBLK_BLOCK_NAME);
SESSBLK_AT(session_name, SESSBLK_SESSION_NAME);
SESSBLK_AT(program, SESSBLK_PROGRAM);
SESSBLK_AT(startup_file, SESSBLK_STARTUP_FILE);
SESSBLK_AT(program_type, SESSBLK_PROGRAM_TYPE);
SESSBLK_AT(language, SESSBLK_LANGUAGE);
SESSBLK_AT(lan_adapter, SESSBLK_LAN_ADAPTER);
SESSBLK_AT(lan_sessions, SESSBLK_LAN_SESSIONS);
SESSBLK_AT(restarts, SESSBLK_RESTARTS);
SESSBLK_AT(pid, SESSBLK_PID);
SESSBLK_AT(process, SESSBLK_PROCESS);
SESSBLK_AT(end_reason, SESSBLK_END_REASON);
SESSBLK_AT(restart_count, SESSBLK_RESTART_COUNT);
SESSBLK_AT(sync_hold, SESSBLK_SYNC_HOLD);
SESSBLK_AT(trace, SESSBLK_TRACE);
SESSBLK_AT(quiesce, SESSBLK_QUIESCE);
SESSBLK_AT(stop_request, SESSBLK_STOP_REQUEST);
SESSBLK_AT(stop_time, SESSBLK_STOP_TIME);
SESSBLK_AT(status, SESSBLK_STATUS);
SESSBLK_AT(voice_server, SESSBLK_VOICE_SERVER);
SESSBLK_AT(voice_line, SESSBLK_VOICE_LINE);
SESSBLK_AT(application, SESSBLK_APPLICATION);
SESSBLK_AT(calls, SESSBLK_CALLS);
SESSBLK_AT(exec_state, SESSBLK_EXEC_STATE);
SESSBLK_AT(status_attr, SESSBLK_STATUS_ATTR);
SESSBLK_AT(status_text, SESSBLK_STATUS_TEXT);
SESSBLK_AT(saved_step, SESSBLK_SAVED_STEP);
SESSBLK_AT(changed, SESSBLK_CHANGED);
SESSBLK_AT(log_ring, SESSBLK_LOG_RING);
SESSBLK_AT(log_pos, SESSBLK_LOG_POS);
SESSBLK_AT(log_alert, SESSBLK_LOG_ALERT);
SESSBLK_AT(log_wrapped, SESSBLK_LOG_WRAPPED);
SESSBLK_AT(reserved, SESSBLK_RESERVED);
SESSBLK_AT(log_max, SESSBLK_LOG_MAX);
#undef SESSBLK_AT
static_assert(sizeof(SESSBLK) == SESSBLK_SIZE);
static_assert(sizeof(SESSBLK_PROC) == 16);
static_assert(SESSBLK_STATUS_TEXT + SESSBLK_STATUS_TEXT_LEN - SESSBLK_VOICE_SERVER ==
              SESSBLK_STATUS_AREA_LEN);
static_assert(SESSBLK_LOG_RING + SESSBLK_LOG_LINES * SESSBLK_LOG_LINE_LEN == SESSBLK_LOG_POS);
static_assert(SESSBLK_LOG_TEXT_MAX + 1 == SESSBLK_LOG_LINE_LEN);
static_assert(SESSBLK_STATUS % 2 == 0 && SESSBLK_STOP_REQUEST % 2 == 0 &&
              SESSBLK_QUIESCE % 2 == 0 && SESSBLK_SYNC_HOLD % 2 == 0);
#else
_Static_assert(sizeof(SESSBLK) == SESSBLK_SIZE, "session block size");
_Static_assert(offsetof(SESSBLK, log_max) == SESSBLK_LOG_MAX, "session block layout");
#endif

#endif
