/* Wrap-around logs of COMNLIB: fixed-size files written round and round,
 * shared by all processes through the table in the named shared memory
 * "WRAPLOG.TAB". Only the process that opened a log first (its owner)
 * writes it; any process may read its newest messages. */
#ifndef VS_WRAPLOG_H
#define VS_WRAPLOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log types */
#define WRAP_TYPE_SHORT 1 /* messages of 0 to 244 characters */
#define WRAP_TYPE_LONG 2  /* messages of 1 to 4084 characters */

#define WRAP_SHORT_BLOCK 256 /* data area a multiple of this, marker size */
#define WRAP_LONG_BLOCK 4096
#define WRAP_SHORT_MIN 12800 /* smallest data area of a new file */
#define WRAP_LONG_MIN 204800
#define WRAP_SHORT_MSG_MAX 244
#define WRAP_LONG_MSG_MAX 4084
#define WRAP_TOP_MAX_COUNT 64    /* GetWrapSessTop count: 1 to 64 */
#define WRAP_TOP_MAX_BYTES 16000 /* longest answer of GetWrapSessTop */
#define WRAP_NAME_MAX 13         /* file name of a log, characters */
#define WRAP_NULL_TEXT "!!! NULL !!!"

/* Result codes */
#define WRAP_RC_OK 0
#define WRAP_RC_BAD_SIZE 1200    /* new file below the minimum size, or bad type */
#define WRAP_RC_OPEN_FAILED 1201 /* file cannot be opened, created or written */
#define WRAP_RC_TABLE_FULL 1202  /* no free entry */
#define WRAP_RC_BAD_HANDLE 1203  /* handle outside 1 to 128, or entry not in use */
#define WRAP_RC_NULL_PARM 1204   /* null buffer or output pointer */
#define WRAP_RC_BAD_COUNT 1205   /* message count outside 1 to 64 */
#define WRAP_RC_NO_MEMORY 1206   /* no memory for the work area */
#define WRAP_RC_READ_FAILED 1207 /* the file cannot be opened for reading, or read */
#define WRAP_RC_DAMAGED 1208     /* length, stored length or write offset disagree */
#define WRAP_RC_NOT_OWNER 1209   /* the caller does not own the log */
#define WRAP_RC_BAD_LENGTH 1210  /* message length outside the type's limits */

/* Opens (creating when missing) the log `name` of `type` with a data area
 * of `size` bytes, rounded up to the type's block. *handle is 1 to 128, or
 * -1 on failure. A second open in the owner raises its use count; an open
 * of a log owned by another process gives a handle for reading. */
int32_t OpnWrapSess(int32_t* handle, int32_t type, uint32_t size, const char* name);
/* Lowers the owner's use count; the last close closes the file and frees
 * the entry. A close by another process changes nothing (0). */
int32_t ClsWrapSess(int32_t handle);
/* Appends one message (no line end; null is written as WRAP_NULL_TEXT);
 * 1206 when memory is short. */
int32_t PutWrapSess(int32_t handle, const char* text);
/* Copies the newest `count` messages, oldest first, each ending in "\r\n",
 * to the start of `buffer` (for a type 1 log it holds count * 244 bytes;
 * the answer never exceeds that nor WRAP_TOP_MAX_BYTES; older messages
 * that do not fit are left out). No NUL is added. */
int32_t GetWrapSessTop(int32_t handle, int32_t count, char* buffer, int32_t* length,
                       int32_t* number);

/* ---- Layouts ------------------------------------------------------------ */

#define WRAPLOG_TAB_NAME "WRAPLOG.TAB"  /* shared memory, instance 0 */
#define WRAPLOG_OPEN_SEM "VS_OPENSEM"   /* mutex, instance 0: opens and closes */
#define WRAPLOG_FILE_SEM "VS_FILESEM"   /* mutex, instance handle - 1: one log's file */
#define WRAPLOG_TRACE_SEM "VS_TRACESEM" /* mutex, instance 0: the wrap trace */
#define WRAPLOG_ENTRIES 128

#pragma pack(push, 1)
/* One open log. */
typedef struct WRAPLOG_ENTRY {
  int32_t file_handle;  /* descriptor in the owning process; -1 when free */
  int32_t type;         /* 1 or 2 */
  int32_t pid;          /* owner; 0 when free */
  int32_t write_offset; /* where the marker of the newest message starts */
  int32_t file_length;  /* data area + 8 */
  int32_t use_count;    /* opens of the owner */
  char name[14];        /* file name, NUL-terminated */
} WRAPLOG_ENTRY;

/* "WRAPLOG.TAB", 5418 bytes. */
typedef struct WRAPLOG_TAB {
  int32_t count;                         /* entries in use */
  int32_t entry_offset[WRAPLOG_ENTRIES]; /* 516 + 38 * i */
  WRAPLOG_ENTRY entry[WRAPLOG_ENTRIES];
  uint8_t unused[38];
} WRAPLOG_TAB;
#pragma pack(pop)

/* Log file: data area of S bytes, then the write offset (u32 LE) and the
 * file length S + 8 (u32 LE). */
#define WRAP_TRAILER_SIZE 8

#ifdef __cplusplus
} /* extern "C" */
#include <cstddef>
static_assert(sizeof(WRAPLOG_ENTRY) == 38);
static_assert(offsetof(WRAPLOG_ENTRY, write_offset) == 12);
static_assert(offsetof(WRAPLOG_ENTRY, use_count) == 20);
static_assert(offsetof(WRAPLOG_ENTRY, name) == 24);
static_assert(sizeof(WRAPLOG_TAB) == 5418);
static_assert(offsetof(WRAPLOG_TAB, entry_offset) == 4);
static_assert(offsetof(WRAPLOG_TAB, entry) == 516);
static_assert(offsetof(WRAPLOG_TAB, unused) == 5380);
#endif

#endif
