/* Response records of node management (NODAP, libnodap.so).
 *
 * A response record is a numbered record type (4100 to 4119) with a fixed
 * part and a string block behind it. It travels between processes inside
 * the data of a GS request record (gsrec.h), so its layout is a wire
 * format: little-endian, packed, offsets from the first byte of the record.
 *
 *    0  int32     record type
 *    4  8 x u32   text fields (0 = not set)
 *   36  u32       offset of the string block from the record
 *   40  ...       the fixed part of the type, then the string block
 *
 * Every text field of a record (the eight above and those of the fixed
 * parts and rows) holds the record-relative offset of its text, which lies
 * in an entry of the string block; read it with nmr_text(). An entry is
 * {int32 back distance, text, NUL}: the back distance is the entry's offset
 * minus the offset of the field that refers to it, so the fields can be
 * rebuilt from the block alone after a copy or a transfer.
 *
 * Build: set the type and the count field, PrepStrBld, fill the fixed
 * fields and AddString each text, PrepStrResp, send the length it gave.
 * Receive: AcceptStrResp (checks the record against the area it arrived in
 * and refuses any offset or length that points outside it). */
#ifndef VS_NMRESP_H
#define VS_NMRESP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Record types ------------------------------------------------------- */
#define NMR_SERVER_UI 4100 /* server UI block at +40 */
#define NMR_NO_DATA 4101   /* no size: cannot be sealed */
#define NMR_UI_TABLE 4102
#define NMR_LIST 4103
#define NMR_MESSAGE 4104 /* message text from +40, no block used */
#define NMR_NODE_INFO 4105
#define NMR_NODE_DETAIL 4106
#define NMR_RC_ONLY 4108
#define NMR_PATH_TRACE 4109
#define NMR_SUSP_RESUME 4110
#define NMR_LOG_LINES 4111
#define NMR_NODE_TIME 4112
#define NMR_CMD_OUTPUT 4113
#define NMR_SRV_GROUPS 4114
#define NMR_CLI_GROUPS 4115
#define NMR_SRV_DETAIL 4116
#define NMR_CLI_DETAIL 4117
#define NMR_PWD_VERIFY 4118
#define NMR_UI_TABLE_OLD 4119 /* older UI table layout while converting */

/* ---- Record header -------------------------------------------------------- */
#define NMR_OFF_TYPE 0
#define NMR_OFF_TEXTS 4 /* eight text fields */
#define NMR_TEXT_FIELDS 8
#define NMR_OFF_BLOCK 36
#define NMR_OFF_FIXED 40
#define NMR_HDR_SIZE 40

/* Size of the area every builder works in (the data area of a session buffer). */
#define NMR_AREA_SIZE 0x4000
/* Bytes PrepStrBld keeps back: the block header, the spare bytes and slack. */
#define NMR_BUILD_RESERVE 45
/* Bytes a sealed record carries beyond fixed part and entries: header + 5. */
#define NMR_SEAL_EXTRA 29
/* The largest sealed record (a GS record carries at most 0xFFFF data bytes). */
#define NMR_MAX_RECORD 0xFFFF

#pragma pack(push, 1)
typedef struct NM_RESP_HDR {
  int32_t lType;                     /* 0 */
  uint32_t aulText[NMR_TEXT_FIELDS]; /* 4 */
  uint32_t ulBlock;                  /* 36 */
} NM_RESP_HDR;

/* String block header. first/next are record-relative offsets; a block made
 * by InitStringBlk outside a record counts them from the block itself. */
typedef struct NM_STRBLK {
  int32_t lCapacity; /* 0: rows of a UI table or lines of a list, else 0 */
  int32_t lFree;     /* 4: free bytes left */
  int32_t lUsed;     /* 8: bytes used by entries */
  int32_t lCount;    /* 12: number of entries */
  uint32_t ulFirst;  /* 16: first entry (block + 24) */
  uint32_t ulNext;   /* 20: where the next entry goes */
} NM_STRBLK;
#pragma pack(pop)

#define NMB_OFF_CAPACITY 0
#define NMB_OFF_FREE 4
#define NMB_OFF_USED 8
#define NMB_OFF_COUNT 12
#define NMB_OFF_FIRST 16
#define NMB_OFF_NEXT 20
#define NMB_HDR_SIZE 24
#define NMB_ENTRY_EXTRA 5 /* back distance and NUL */

/* ---- UI table (4102; older layout 4119) ------------------------------------ */
#define NMR_UI_TITLE 40
#define NMR_UI_ROWS 44
#define NMR_UI_TIME 48
#define NMR_UI_TIMETEXT 52
#define NMR_UI_DATETEXT 56
#define NMR_UI_ZERO 60
#define NMR_UI_ROW0 64     /* first row, current layout */
#define NMR_UI_ROW0_OLD 60 /* first row, older layout */
#define NMR_UI_ROW_SIZE 72
#define NMR_ROW_KEY 0
#define NMR_ROW_COLS 4
#define NMR_ROW_TEXT0 8 /* 16 text fields */
#define NMR_UI_MAX_COLS 16
#define NMR_UI_MAX_ROWS 256

/* Column types of PutUIRow */
#define NMR_COL_END 0
#define NMR_COL_LONG 1  /* signed, own width; 16..19 widths 4, 6, 10, 14 */
#define NMR_COL_ULONG 2 /* unsigned, own width; 6..9 widths 3, 5, 9, 13 */
#define NMR_COL_TEXT 4
#define NMR_COL_TIME 5
#define NMR_COL_HEX2 20
#define NMR_COL_HEX4 21
#define NMR_COL_HEX8 22

/* ---- List (4103) -------------------------------------------------------- */
#define NMR_LI_TITLE 40
#define NMR_LI_LINES 44
#define NMR_LI_LINE0 48
#define NMR_LI_MAX 1024

/* ---- Message (4104) and return code only (4108) ---------------------------- */
#define NMR_MSG_TEXT 40
#define NMR_RC_TEXT 40

/* ---- Node information (4105) ----------------------------------------------- */
#define NMR_NI_COUNT 40
#define NMR_NI_ENTRY0 44
#define NMR_NI_ENTRY_SIZE 80
#define NMR_NE_NAME 0
#define NMR_NE_STATETEXT 4
#define NMR_NE_STATE 8
#define NMR_NE_CONNTEXT 12
#define NMR_NE_CONN 16
#define NMR_NE_PWDTEXT 20
#define NMR_NE_PWD 24
#define NMR_NE_HEALTH 28
#define NMR_NE_DESC 32
#define NMR_NE_NOW 36
#define NMR_NE_NOWTIME 40
#define NMR_NE_NOWDATE 44
#define NMR_NE_START 48
#define NMR_NE_STARTTIME 52
#define NMR_NE_STARTDATE 56
#define NMR_NE_PENDING 60
#define NMR_NE_PENDTIME 64
#define NMR_NE_PENDDATE 68
#define NMR_NE_LEVEL 72
#define NMR_NE_LEVELTEXT 76

/* Node states, connection types and password states in node entries */
#define NMR_STATE_AVAILABLE 1
#define NMR_STATE_SUSPENDED 7
#define NMR_STATE_NOT_AVAILABLE 8

/* ---- Other node answers --------------------------------------------------- */
#define NMR_ND_COUNT 224 /* 4106: count; entries of 168 bytes from 228 */
#define NMR_ND_ENTRY0 228
#define NMR_ND_ENTRY_SIZE 168
#define NMR_PT_FLAGS 40   /* 4109: 10 trace level flag bytes */
#define NMR_SR_SUSPEND 40 /* 4110: suspend time record */
#define NMR_SR_RESUME 70  /* 4110: resume time record */
#define NMR_LL_COUNT 40   /* 4111, 4113: line count, lines from +44 */
#define NMR_LL_LINE0 44
#define NMR_NT_TIME 40  /* 4112: time record */
#define NMR_PG_COUNT 40 /* 4114, 4115: group count, entries from +44 */
#define NMR_PG_ENTRY0 44
#define NMR_SG_ENTRY_SIZE 64
#define NMR_CG_ENTRY_SIZE 52
#define NMR_PD_COUNT 40 /* 4116, 4117: count, continuation, entries */
#define NMR_PD_NEXT 44
#define NMR_PD_ENTRY0 48
#define NMR_PD_ENTRY_SIZE 130
#define NMR_PV_RESULT 40 /* 4118: password comparison result */

/* ---- Time and date record (30 bytes, wire format) --------------------------- */
#pragma pack(push, 1)
typedef struct NM_TIMEDATE {
  char achTime[8]; /* 0: hh:mm:ss */
  char chTimeEnd;  /* 8: NUL for kind 2, else blank */
  char achDate[8]; /* 9: mm/dd/yy */
  char chDateEnd;  /* 17: NUL for kinds 1 and 2, else blank */
  int16_t sHour;   /* 18 */
  int16_t sMinute; /* 20 */
  int16_t sSecond; /* 22 */
  int16_t sMonth;  /* 24 */
  int16_t sDay;    /* 26 */
  int16_t sYear;   /* 28: four digits */
} NM_TIMEDATE;
#pragma pack(pop)
#define NM_TIMEDATE_SIZE 30

/* ---- Resource summary ------------------------------------------------------ *
 * Handed by a server to the node inside one process and copied at once, so
 * it has native pointers (offsets below); the area is 396 bytes. */
typedef struct NM_RESFURTHER {
  const char* pszText;
  int32_t lValue1;
  int32_t lValue2;
} NM_RESFURTHER;

typedef struct NM_RESSUMMARY {
  uint8_t abHeader[40];
  int32_t lMsgNumber;    /* 40: catalogue message number, never 0 */
  int32_t lHealth;       /* 44: percent, -1 not rated */
  const char* pszStatus; /* 48: never null */
  int32_t alCounters[5]; /* 56 */
  NM_RESFURTHER further; /* 80 */
  int32_t lSmall;        /* 96 */
} NM_RESSUMMARY;
#define NMR_RS_MSG 40
#define NMR_RS_HEALTH 44
#define NMR_RS_STATUS 48
#define NMR_RS_COUNTERS 56
#define NMR_RS_FURTHER 80
#define NMR_RS_SMALL 96
#define NMR_RS_AREA 396

/* ---- Field access ---------------------------------------------------------- */
static inline int32_t nmr_get32(const void* rec, uint32_t off) {
  int32_t v;
  memcpy(&v, (const char*)rec + off, sizeof v);
  return v;
}
static inline void nmr_put32(void* rec, uint32_t off, int32_t v) {
  memcpy((char*)rec + off, &v, sizeof v);
}
static inline NM_STRBLK* nmr_block(void* rec) {
  return (NM_STRBLK*)((char*)rec + (uint32_t)nmr_get32(rec, NMR_OFF_BLOCK));
}
/* The text a field of a built or accepted record refers to; NULL when the
 * field holds no offset into the record's entries (a field the builder left
 * out). */
static inline const char* nmr_text(const void* rec, uint32_t field) {
  const uint32_t o = (uint32_t)nmr_get32(rec, field);
  const uint32_t b = (uint32_t)nmr_get32(rec, NMR_OFF_BLOCK);
  const int32_t used = nmr_get32(rec, b + NMB_OFF_USED);
  if (used <= 0) return NULL;
  if (o < b + NMB_HDR_SIZE + 4 || o >= b + NMB_HDR_SIZE + (uint32_t)used) return NULL;
  return (const char*)rec + o;
}

/* ---- String blocks and records (plain names only) ---------------------------- */
/* Codes */
#define NMR_RC_OK 0
#define NMR_RC_NO_ROOM 783 /* no room in the block (or the area) */
#define NMR_RC_NO_SIZE 873 /* type without a size rule, or a record refused */
#define NMR_RC_NO_MEMORY 812

/* Makes an empty block of `free_size` free bytes; returns the block. */
void* InitStringBlk(void* block, int32_t free_size);
/* Appends the text (NULL or (const char*)-1 = empty) and points the 32-bit
 * field at it. 783 without room (nothing changes). */
int32_t AddString(void* block, const char* text, void* field);
/* Starts a record whose type and count field are set, in an area of `size`
 * bytes. 873 type without size; 783 the area cannot hold the fixed part. */
int32_t PrepStrBld(void* record, int32_t size);
/* Seals a built record for sending; *length = bytes to send. */
int32_t PrepStrResp(void* record, int32_t* length);
/* Makes a received record usable where it lies; *length as PrepStrResp.
 * The record may fill at most the data area of a session buffer (0x3FF0). */
int32_t AcceptStrResp(void* record, int32_t* length);
/* The same for a record known to lie in `avail` bytes. */
int32_t AcceptStrRespLen(void* record, int32_t avail, int32_t* length);
/* Heap copy (free with free()) of a usable record with `extra` bytes of room
 * for more texts. 873, 812. */
int32_t CopyStrResp(const void* record, void** copy, int32_t extra);

/* ---- Server-side builders (plain and decorated names) ------------------------ */
#define NMR_RC_HAS_TYPE 775
#define NMR_RC_NOT_LIST 785
#define NMR_RC_NOT_UI 786
#define NMR_RC_FULL 788
#define NMR_RC_BAD_COL 872

int32_t NoResponseData(void* response);
int32_t PutMessageResp(void* response, const char* text);
int32_t PutUIBegin(void* response, int32_t max_rows, int32_t time);
/* Then up to 16 pairs: int column type, value (const char* for type 4,
 * int32_t otherwise); a type 0 ends the row. */
int32_t PutUIRow(void* response, int32_t key, ...);
int32_t PutLIBegin(void* response, int32_t lines, const char* title);
int32_t PutLIRow(void* response, const char* text);
int32_t PutResourceSummary(void* response, int32_t msg_number, const char* status, int32_t health,
                           const int32_t counters[5], const NM_RESFURTHER* further,
                           int32_t small_number);
int32_t FormatUIV3ToV2(void* response);
int32_t FormatUIV2ToV3(void* response);

#ifdef __cplusplus
}
static_assert(sizeof(NM_RESP_HDR) == NMR_HDR_SIZE, "response header");
static_assert(offsetof(NM_RESP_HDR, ulBlock) == NMR_OFF_BLOCK, "response header");
static_assert(sizeof(NM_STRBLK) == NMB_HDR_SIZE, "string block header");
static_assert(offsetof(NM_STRBLK, ulNext) == NMB_OFF_NEXT, "string block header");
static_assert(sizeof(NM_TIMEDATE) == NM_TIMEDATE_SIZE, "time and date record");
static_assert(offsetof(NM_TIMEDATE, sYear) == 28, "time and date record");
static_assert(offsetof(NM_RESSUMMARY, lMsgNumber) == NMR_RS_MSG, "resource summary");
static_assert(offsetof(NM_RESSUMMARY, pszStatus) == NMR_RS_STATUS, "resource summary");
static_assert(offsetof(NM_RESSUMMARY, alCounters) == NMR_RS_COUNTERS, "resource summary");
static_assert(offsetof(NM_RESSUMMARY, further) == NMR_RS_FURTHER, "resource summary");
static_assert(offsetof(NM_RESSUMMARY, lSmall) == NMR_RS_SMALL, "resource summary");
static_assert(sizeof(NM_RESSUMMARY) <= NMR_RS_AREA, "resource summary");
#endif

#endif
