/* HOSTLINK: the host access server's request and reply data, its result
 * codes, and the EHLLAPI service block that the server shares with each
 * `emuhooks` service process.
 *
 * Requests are GS records (gsrec.h) to the server "HOSTLINK" with the
 * request code as the function code. Offsets count from the start of the
 * data part; numbers are little-endian, texts NUL-terminated in their
 * fixed fields. Every handled request answers GS reply code 0 and carries
 * its outcome in the data part; an unknown code answers 864 with no data. */
#ifndef VS_HOSTLINK_H
#define VS_HOSTLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HL_SERVER_NAME "HOSTLINK"

/* ---- Request codes --------------------------------------------------------- */
#define HL_FN_CLOSE 1
#define HL_FN_PUTDATA 2
#define HL_FN_GETDATA 3
#define HL_FN_GETOIA 4
#define HL_FN_OPEN 5
#define HL_FN_PUTKEYS 6
#define HL_FN_QUERY 7
#define HL_FN_SEARCH 8
#define HL_FN_SETTRACE 9
#define HL_FN_CHECK 10
#define HL_FN_ALERT 11
#define HL_FN_SESSIONS 97
#define HL_FN_REFRESH 98
#define HL_FN_HANDLE 99
#define HL_FN_UNBIND (-2)
#define HL_GS_UNKNOWN 864 /* GS reply code of an unknown request code */

/* ---- Result codes ------------------------------------------------------------ */
#define HL_RC_OK 0
#define HL_RC_FAILED 1
#define HL_RC_COLUMN 3
#define HL_RC_MNEMONIC 4
#define HL_RC_ROW 9
#define HL_RC_HANDLE 10
#define HL_RC_REFUSED 11
#define HL_RC_NOT_FOUND 12
#define HL_RC_UNAVAILABLE 14
#define HL_RC_TIMEOUT 15
#define HL_RC_NO_GROUP 16
#define HL_RC_BUSY 19
#define HL_RC_ALERT_OFF 18 /* SendAlert: no alert transport or its settings invalid */

/* ---- Field sizes --------------------------------------------------------------- */
#define HL_NAME_LEN 9   /* session name: 8 characters */
#define HL_GROUP_LEN 33 /* group name in OpenSession (a session keeps 31) */
#define HL_APPL_LEN 17  /* application name: 16 characters */
#define HL_TRACESET_LEN 256
#define HL_SCREEN_LEN 3564 /* largest screen: 27 x 132 cells */
#define HL_ALERT_TEXT_LEN 1024

#pragma pack(push, 1)

/* Handle and result: CloseSession (1) and CheckHandle (10) in full. */
typedef struct HL_HANDLE_REQ {
  int32_t handle;
  int16_t result;
} HL_HANDLE_REQ;

typedef struct HL_OPEN_REQ { /* 5 */
  int32_t handle;            /* reply: the session's handle, 0 when none */
  int16_t result;
  char group[HL_GROUP_LEN];
  uint16_t seconds; /* time limit; 0 counts as 1 */
  char appl[HL_APPL_LEN];
} HL_OPEN_REQ;

typedef struct HL_SETTRACE_REQ { /* 9 */
  int32_t handle;
  int16_t result;
  char names[HL_NAME_LEN];       /* ','-separated; '*' ends a prefix */
  char setting[HL_TRACESET_LEN]; /* levels ';' detail groups */
} HL_SETTRACE_REQ;

typedef struct HL_ALERT_REQ { /* 11 */
  int16_t result;
  char type[HL_NAME_LEN];
  char resource[HL_NAME_LEN];
  char detail[HL_NAME_LEN];
  uint16_t a, b, c;
  char text[HL_ALERT_TEXT_LEN];
} HL_ALERT_REQ;

typedef struct HL_SESSIONS_REPLY { /* 97: then count names of HL_NAME_LEN */
  int16_t result;
  int32_t count;
} HL_SESSIONS_REPLY;

typedef struct HL_REFRESH_REQ { /* 98 */
  int32_t handle;
  int16_t result;
  int32_t milliseconds;
} HL_REFRESH_REQ;

/* Screen requests: rows and columns 1-based; row and column 0 and 0 mean
 * the cursor (PutData) or the top of the screen (SearchScreen). Texts end
 * at their NUL or at the end of the request's data. */
#define HL_FLAG_NO_WAIT 1u /* PutData, PutKeys: no keyboard wait */
#define HL_FLAG_NORESET 2u /* EHLLAPI sends under "NORESET" */

typedef struct HL_PUTDATA_REQ { /* 2 */
  int32_t handle;
  int16_t result;
  uint16_t row, column;
  uint32_t flags;
  char text[HL_SCREEN_LEN + 1];
} HL_PUTDATA_REQ;

typedef struct HL_GETDATA_REQ { /* 3 */
  int32_t handle;
  int16_t result;
  uint16_t row, column;
  uint16_t length; /* request: 0 = to the end of the screen; reply: characters sent */
  char data[HL_SCREEN_LEN + 1];
} HL_GETDATA_REQ;

typedef struct HL_GETOIA_REPLY { /* 4 */
  int32_t handle;
  int16_t result;
  char text[80];
  char nul;
  char indicators[176]; /* '0' or '1' */
  char end;
} HL_GETOIA_REPLY;

typedef struct HL_PUTKEYS_REQ { /* 6 */
  int32_t handle;
  int16_t result;
  char key;         /* mnemonic */
  uint16_t seconds; /* keyboard wait limit; 0 = 60 */
  uint32_t flags;
} HL_PUTKEYS_REQ;

typedef struct HL_QUERY_REPLY { /* 7 */
  int32_t handle;
  int16_t result;
  uint16_t rows, columns, cursor_row, cursor_column;
} HL_QUERY_REPLY;

typedef struct HL_SEARCH_REQ { /* 8; reply: row and column found */
  int32_t handle;
  int16_t result;
  uint16_t row, column;
  uint16_t width;
  uint16_t seconds;
  char text[HL_SCREEN_LEN + 1];
} HL_SEARCH_REQ;

typedef struct HL_GETHANDLE_REQ { /* 99 */
  int32_t handle;
  int16_t result;
  char name[HL_NAME_LEN];
} HL_GETHANDLE_REQ;

#pragma pack(pop)

/* Reply data lengths */
#define HL_LEN_HANDLE 6
#define HL_LEN_OPEN 58
#define HL_LEN_SETTRACE 271
#define HL_LEN_ALERT 1059
#define HL_LEN_SESSIONS_BASE 15 /* plus HL_NAME_LEN per name */
#define HL_LEN_REFRESH 10
#define HL_LEN_GETHANDLE 15
#define HL_LEN_PUTDATA 15
#define HL_LEN_GETDATA_BASE 13 /* plus the characters */
#define HL_LEN_GETOIA 264
#define HL_LEN_PUTKEYS 13
#define HL_LEN_QUERY 14
#define HL_LEN_SEARCH 15
#define HL_OFS_TEXT 14 /* PutData and SearchScreen: the text */

/* ---- EHLLAPI service block ---------------------------------------------------
 * Shared memory "VS_MEM_EHLLAPI" with the session's handle as instance,
 * 4141 bytes, no padding; the events "VS_EHL_START" and "VS_EHL_FINISH"
 * of the same instance. The process record holds {tag, process id, 0,
 * exit code}; the two handle fields hold the server's slot index of its
 * event handles and mean nothing to the service process. */
#define EHL_MEM_NAME "VS_MEM_EHLLAPI"
#define EHL_START_EVENT "VS_EHL_START"
#define EHL_FINISH_EVENT "VS_EHL_FINISH"
#define EHL_DATA_LEN 4096

#pragma pack(push, 1)
typedef struct EHL_BLOCK {
  char proc_tag[4];
  uint32_t proc_pid;
  uint32_t proc_handle; /* 0 */
  int32_t proc_exit;
  uint32_t start_handle;
  uint32_t finish_handle;
  char short_name;     /* first character of SESSION= */
  int32_t proc_status; /* EHL_PROC_* */
  int32_t cs_rc;       /* common-services code of the process's failure */
  int32_t rc;          /* provider's fourth parameter; the exit code at the end */
  int32_t func;
  int32_t len;
  char data[EHL_DATA_LEN];
} EHL_BLOCK;
#pragma pack(pop)

#define EHL_BLOCK_SIZE 4141
#define EHL_PROC_STARTING 1
#define EHL_PROC_IDLE 2
#define EHL_PROC_BUSY 3
#define EHL_PROC_ENDED 4

/* Exit codes of the service process */
#define EHL_EXIT_ARGS 4
#define EHL_EXIT_ATTACH 301
#define EHL_EXIT_START_EVENT 302
#define EHL_EXIT_FINISH_EVENT 303
#define EHL_EXIT_WAIT 304
#define EHL_EXIT_POST 305
#define EHL_EXIT_SERVER_GONE 306 /* the server ended without ending it */

/* EHLLAPI function numbers used */
#define EHL_CONNECT 1
#define EHL_DISCONNECT 2
#define EHL_SENDKEY 3
#define EHL_WAIT 4
#define EHL_QUERY_CURSOR 7
#define EHL_COPY_PS 8
#define EHL_SET_PARMS 9
#define EHL_COPY_OIA 13
#define EHL_RESET 21
#define EHL_QUERY_STATUS 22
#define EHL_SET_CURSOR 40

#define EHL_OIA_LEN 104
#define EHL_STATUS_LEN 20 /* Query Session Status data */
#define EHL_STATUS_TYPE 9 /* 'D' 3270, 'F' 5250, 'H' ASCII */
#define EHL_STATUS_ROWS 14
#define EHL_STATUS_COLS 16

/* The provider's entry, bound by name. */
typedef void (*EHL_HLLAPI_FN)(int32_t* func, char* data, int32_t* len, int32_t* rc);

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(HL_HANDLE_REQ) == HL_LEN_HANDLE);
static_assert(offsetof(HL_HANDLE_REQ, result) == 4);
static_assert(offsetof(HL_OPEN_REQ, group) == 6);
static_assert(offsetof(HL_OPEN_REQ, seconds) == 39);
static_assert(offsetof(HL_OPEN_REQ, appl) == 41);
static_assert(sizeof(HL_OPEN_REQ) == HL_LEN_OPEN);
static_assert(offsetof(HL_SETTRACE_REQ, names) == 6);
static_assert(offsetof(HL_SETTRACE_REQ, setting) == 15);
static_assert(sizeof(HL_SETTRACE_REQ) == HL_LEN_SETTRACE);
static_assert(offsetof(HL_ALERT_REQ, type) == 2);
static_assert(offsetof(HL_ALERT_REQ, resource) == 11);
static_assert(offsetof(HL_ALERT_REQ, detail) == 20);
static_assert(offsetof(HL_ALERT_REQ, a) == 29);
static_assert(offsetof(HL_ALERT_REQ, b) == 31);
static_assert(offsetof(HL_ALERT_REQ, c) == 33);
static_assert(offsetof(HL_ALERT_REQ, text) == 35);
static_assert(sizeof(HL_ALERT_REQ) == HL_LEN_ALERT);
static_assert(offsetof(HL_SESSIONS_REPLY, count) == 2);
static_assert(sizeof(HL_SESSIONS_REPLY) + HL_NAME_LEN == HL_LEN_SESSIONS_BASE);
static_assert(offsetof(HL_REFRESH_REQ, milliseconds) == 6);
static_assert(sizeof(HL_REFRESH_REQ) == HL_LEN_REFRESH);
static_assert(offsetof(HL_GETHANDLE_REQ, name) == 6);
static_assert(sizeof(HL_GETHANDLE_REQ) == HL_LEN_GETHANDLE);
static_assert(offsetof(HL_PUTDATA_REQ, flags) == 10);
static_assert(offsetof(HL_PUTDATA_REQ, text) == HL_OFS_TEXT);
static_assert(offsetof(HL_GETDATA_REQ, length) == 10);
static_assert(offsetof(HL_GETDATA_REQ, data) == 12);
static_assert(offsetof(HL_GETOIA_REPLY, text) == 6);
static_assert(offsetof(HL_GETOIA_REPLY, nul) == 86);
static_assert(offsetof(HL_GETOIA_REPLY, indicators) == 87);
static_assert(sizeof(HL_GETOIA_REPLY) == HL_LEN_GETOIA);
static_assert(offsetof(HL_PUTKEYS_REQ, key) == 6);
static_assert(offsetof(HL_PUTKEYS_REQ, seconds) == 7);
static_assert(offsetof(HL_PUTKEYS_REQ, flags) == 9);
static_assert(sizeof(HL_PUTKEYS_REQ) == HL_LEN_PUTKEYS);
static_assert(sizeof(HL_QUERY_REPLY) == HL_LEN_QUERY);
static_assert(offsetof(HL_SEARCH_REQ, width) == 10);
static_assert(offsetof(HL_SEARCH_REQ, seconds) == 12);
static_assert(offsetof(HL_SEARCH_REQ, text) == HL_OFS_TEXT);
static_assert(offsetof(EHL_BLOCK, start_handle) == 16);
static_assert(offsetof(EHL_BLOCK, finish_handle) == 20);
static_assert(offsetof(EHL_BLOCK, short_name) == 24);
static_assert(offsetof(EHL_BLOCK, proc_status) == 25);
static_assert(offsetof(EHL_BLOCK, cs_rc) == 29);
static_assert(offsetof(EHL_BLOCK, rc) == 33);
static_assert(offsetof(EHL_BLOCK, func) == 37);
static_assert(offsetof(EHL_BLOCK, len) == 41);
static_assert(offsetof(EHL_BLOCK, data) == 45);
static_assert(sizeof(EHL_BLOCK) == EHL_BLOCK_SIZE);
#endif

#endif
