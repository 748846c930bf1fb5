/* PIB: the per-instance control block of every Telephony Server thread, and
 * the trace switch record.
 *
 * One block per thread (host threads, sub-server instances, manager
 * threads). Every Telephony Server function takes the caller's PIB first.
 * The first 36 bytes keep their historic byte layout; the trace control
 * area keeps its field order with native-width pointers and handles. Use
 * the PIB_OFF_* constants, never literal offsets. */
#ifndef VS_PIB_H
#define VS_PIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Trace switch record: mode byte and the switches of trace types 1 to 9. */
#define TRSW_OFF 0       /* mode: tracing off */
#define TRSW_MEMORY 'M'  /* mode: kept in memory */
#define TRSW_THROUGH 'I' /* mode: every line written at once */
#define TRSW_ON '1'      /* a switch (or mode) as the parser sets it */
#define TRSW_TIMED 'T'   /* a switch as the parser sets it */

#pragma pack(push, 1)
typedef struct TRACESW {
  uint8_t bMode;   /* 0 off; 'M', 'I' or any other non-zero on */
  uint8_t abSw[9]; /* switch of trace type 1..9: 0 off, else on */
} TRACESW;
#pragma pack(pop)

/* The record travels between modules as a 12-byte area. */
#define TRACESW_AREA 12

/* Trace types (low three bits select the switch). */
#define TRT_ENTRY 1 /* entry (sub-type 0) and exit lines */
#define TRT_ERROR 2 /* errors; flushes an in-memory trace */
#define TRT_EVENT 3 /* events and texts */
#define TRT_DUMP 4  /* hexadecimal dump */
#define TRT_MSG 7   /* message-system traffic */

/* Trace states (TRCCTL.lState). */
#define TRC_NOT_STARTED 0
#define TRC_ACTIVE 1
#define TRC_FAILED (-1)
#define TRC_STOPPED (-2)

#define TRC_BUFSIZE 4000
#define TRC_NBUF 3

/* One of the three trace buffers. */
typedef struct TRCBUF {
  void* pWrite;       /* asynchronous-write control record */
  char* pBuf;         /* TRC_BUFSIZE bytes */
  char* pThresh;      /* flush threshold of this buffer */
  int32_t lPending;   /* a write of this buffer is in flight */
  uint32_t ulWritten; /* bytes handed to the last write */
  int32_t lMemLen;    /* in-memory mode: recorded length */
  int32_t lPad;
} TRCBUF;

/* Trace control: the instance's trace state, owned by TRCKIT. */
typedef struct TRCCTL {
  int32_t lState;  /* TRC_* */
  int32_t lLock;   /* in-process line lock (futex word) */
  void* hSem;      /* "VS_TS_TRACE" mutex (components 15, 16) */
  int32_t lFlags;  /* bit 0: in-memory mode */
  char szFile[16]; /* "TS%02d%04d.OUT" */
  int32_t lPad1;
  intptr_t hFile;     /* open trace file, -1 when closed */
  uint32_t ulOffset;  /* file offset of the next write */
  int32_t lCurBuf;    /* current buffer 0..2 */
  char* pPos;         /* write position in the current buffer */
  char* pThresh;      /* flush threshold of the current buffer */
  int32_t lDepth;     /* nesting of entry/exit lines */
  int32_t lIndent;    /* indentation in blanks (1 at start) */
  int32_t lBusyCount; /* a buffer was still being written when needed */
  int32_t lWaiting;   /* 1 while waiting for such a buffer */
  TRCBUF aBuf[TRC_NBUF];
  int32_t lOwner;   /* thread holding lLock */
  int32_t lRecurse; /* its nesting */
} TRCCTL;

#define TRC_FLAG_INMEM 1

#pragma pack(push, 1)
typedef struct __attribute__((aligned(8))) PIB {
  int16_t sSession;   /* 0: session served; outside 0..usNumSessions-1 = none */
  int16_t sComp;      /* 2: component number */
  int16_t sInst;      /* 4: instance number */
  uint32_t ulMsgId;   /* 6: stamped on puts, replaced by gets */
  uint8_t bSw2Sum;    /* 10: 1 when any of abSw2 is non-zero */
  uint8_t abSw2[9];   /* 11: second switch set (carried, not interpreted) */
  TRACESW TraceSw;    /* 20: trace switch record */
  int16_t sReqType;   /* 30: request or signal being handled, 0 waiting */
  int16_t sProgress;  /* 32: progress marker */
  uint8_t abRes1[2];  /* 34 */
  uint8_t abRes2[4];  /* 36: keeps the trace control 8-aligned */
  TRCCTL Trace;       /* 40: trace control (TRCKIT) */
  uint8_t abRes3[12]; /* reserved */
  uint8_t abRes4[4];
  void* pvInstData; /* free for the owning sub-server */
} PIB;
#pragma pack(pop)

/* Field offsets (the interface between separately built modules). */
#define PIB_OFF_SESSION 0
#define PIB_OFF_COMP 2
#define PIB_OFF_INST 4
#define PIB_OFF_MSGID 6
#define PIB_OFF_SW2SUM 10
#define PIB_OFF_SW2 11
#define PIB_OFF_TRACESW 20
#define PIB_OFF_REQTYPE 30
#define PIB_OFF_PROGRESS 32
#define PIB_OFF_TRACE 40
#define PIB_OFF_INSTDATA (PIB_OFF_TRACE + sizeof(TRCCTL) + 16)
/* Bytes 10..29 (second switch set and trace switch record) are what a new
 * instance block copies from the block it was given. */
#define PIB_SWITCH_FIRST 10
#define PIB_SWITCH_BYTES 20

/* The block's own message address: instance << 16 | component. */
static inline uint32_t pib_address(const PIB* p) {
  return ((uint32_t)(uint16_t)p->sInst << 16) | (uint16_t)p->sComp;
}

/* The request type and progress marker, which dumps read on other threads
 * while the instance changes them: written and read whole. */
static inline void pib_set_req_type(PIB* p, int16_t type) {
  __atomic_store_n((int16_t*)((char*)p + PIB_OFF_REQTYPE), type, __ATOMIC_RELAXED);
}
static inline void pib_set_progress(PIB* p, int16_t progress) {
  __atomic_store_n((int16_t*)((char*)p + PIB_OFF_PROGRESS), progress, __ATOMIC_RELAXED);
}
static inline int16_t pib_req_type(const PIB* p) {
  return __atomic_load_n((const int16_t*)((const char*)p + PIB_OFF_REQTYPE), __ATOMIC_RELAXED);
}
static inline int16_t pib_progress(const PIB* p) {
  return __atomic_load_n((const int16_t*)((const char*)p + PIB_OFF_PROGRESS), __ATOMIC_RELAXED);
}

/* The message id, which dumps read on other threads while the instance's
 * gets replace it. The field sits at offset 6, so it is only 2-aligned: it
 * is written and read as two whole 16-bit halves (low half first in memory);
 * a dump may see the halves of two different ids. */
static inline void pib_set_msg_id(PIB* p, uint32_t id) {
  uint16_t* h = (uint16_t*)((char*)p + PIB_OFF_MSGID);
  __atomic_store_n(h, (uint16_t)id, __ATOMIC_RELAXED);
  __atomic_store_n(h + 1, (uint16_t)(id >> 16), __ATOMIC_RELAXED);
}
static inline uint32_t pib_msg_id(const PIB* p) {
  const uint16_t* h = (const uint16_t*)((const char*)p + PIB_OFF_MSGID);
  return (uint32_t)__atomic_load_n(h, __ATOMIC_RELAXED) |
         ((uint32_t)__atomic_load_n(h + 1, __ATOMIC_RELAXED) << 16);
}

/* The trace switch record, which tr_change_sw may change on another thread
 * while the instance reads it: each byte is read and written whole. */
static inline uint8_t pib_trace_mode(const PIB* p) {
  return __atomic_load_n(&p->TraceSw.bMode, __ATOMIC_RELAXED);
}
/* The switch of trace type 1..9. */
static inline uint8_t pib_trace_switch(const PIB* p, int type) {
  return __atomic_load_n(&p->TraceSw.abSw[type - 1], __ATOMIC_RELAXED);
}
/* The trace state (TRC_*), which a start or stop on another thread sets. */
static inline int32_t pib_trace_state(const PIB* p) {
  return __atomic_load_n(&p->Trace.lState, __ATOMIC_ACQUIRE);
}
static inline void pib_get_trace_sw(const PIB* p, TRACESW* out) {
  int i;
  out->bMode = pib_trace_mode(p);
  for (i = 0; i < 9; i++) out->abSw[i] = pib_trace_switch(p, i + 1);
}
static inline void pib_set_trace_sw(PIB* p, const TRACESW* sw) {
  int i;
  __atomic_store_n(&p->TraceSw.bMode, sw->bMode, __ATOMIC_RELAXED);
  for (i = 0; i < 9; i++) __atomic_store_n(&p->TraceSw.abSw[i], sw->abSw[i], __ATOMIC_RELAXED);
}

/* Derive the summary bytes before an instance enters its loop (on its own
 * thread, as dumps may read them: stored whole). */
static inline void pib_derive_summary(PIB* p) {
  int i;
  uint8_t any = 0;
  for (i = 0; i < 9; i++) any |= p->abSw2[i];
  if (any) __atomic_store_n(&p->bSw2Sum, (uint8_t)1, __ATOMIC_RELAXED);
  any = 0;
  for (i = 0; i < 9; i++) any |= p->TraceSw.abSw[i];
  if (any) __atomic_store_n(&p->TraceSw.bMode, (uint8_t)1, __ATOMIC_RELAXED);
}

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(TRACESW) == 10, "trace switch record");
static_assert(offsetof(PIB, sComp) == PIB_OFF_COMP, "PIB layout");
static_assert(offsetof(PIB, sInst) == PIB_OFF_INST, "PIB layout");
static_assert(offsetof(PIB, ulMsgId) == PIB_OFF_MSGID, "PIB layout");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "message id halves");
static_assert(offsetof(PIB, bSw2Sum) == PIB_OFF_SW2SUM, "PIB layout");
static_assert(offsetof(PIB, abSw2) == PIB_OFF_SW2, "PIB layout");
static_assert(offsetof(PIB, TraceSw) == PIB_OFF_TRACESW, "PIB layout");
static_assert(offsetof(PIB, sReqType) == PIB_OFF_REQTYPE, "PIB layout");
static_assert(offsetof(PIB, sProgress) == PIB_OFF_PROGRESS, "PIB layout");
static_assert(offsetof(PIB, Trace) == PIB_OFF_TRACE, "PIB layout");
static_assert(offsetof(PIB, pvInstData) == PIB_OFF_INSTDATA, "PIB layout");
static_assert(PIB_OFF_TRACE % 8 == 0 && PIB_OFF_INSTDATA % 8 == 0, "PIB alignment");
#endif

#endif
