/* PHGLOBAL: the Telephony Server's exported global data and the pointers to
 * its shared per-session and per-line tables. The host fills the settings
 * before initialisation; the initialiser allocates the tables once, for the
 * life of the process; the sub-servers read and change them in place. */
#ifndef VS_PHGLOBAL_H
#define VS_PHGLOBAL_H

#include <stdint.h>
#include <stdio.h>

#include "nametbl.h"
#include "pib.h"
#include "sysk.h"
#include "tonedef.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TS_NUM_COMPONENTS 17

/* Row of the session attachment table: column k is the instance of
 * component k attached to the session (-1 none, -2 inoperative). */
typedef int16_t SESSRVROW[TS_NUM_COMPONENTS];

/* Stream-out status, one per session. */
typedef struct TS_STO_STATUS {
  int32_t state; /* 0 inactive, 1 init, 2 start, 3 streaming, 4 stop */
  int32_t echo_needed;
  int32_t play_type;
  int32_t voice_event;
  int32_t stop_event;
  int32_t prompt_played;
} TS_STO_STATUS;

/* Listen entry, one per line (+1). */
typedef struct TS_LISTEN {
  int32_t lDefaultTS;
  int32_t lCurrentTS;
} TS_LISTEN;

/* Line statistics record, one per line (+1): start time in seconds since
 * 1970; the rest belongs to the host. */
typedef struct TS_LINESTATS {
  uint32_t ulStartTime;
  uint8_t abHost[68];
} TS_LINESTATS;

/* Stop request entry, one per instance of a component. */
typedef uint16_t (*TS_STOPFN)(PIB* pib, int16_t instance);
typedef struct TS_STOPREQ {
  TS_STOPFN StopInstReq;
  TS_STOPFN StopPlayReq;
  TS_STOPFN StopDetDis;
} TS_STOPREQ;

/* Settings written by the host before initialisation. */
extern uint16_t usNumSessions;
extern uint16_t usInstalledLines;
extern uint16_t usInstalledNIFs;
extern char pszCfgFile[32];
extern char pszTSName[16];
extern char pszMsgLang[16];
extern int32_t bShowMsgPrefix;
extern char pszZOZNode[10];
extern char pszZOZNetwork[20];
extern void* ppathtab;
extern CS_HANDLE hsemLineStats;

/* Instances (and message queues) per component. */
extern uint16_t ausCompInstances[TS_NUM_COMPONENTS];

/* Tone definitions per class (TONEDEF data blocks), made by the
 * initialiser from the configuration's "TONE_DET" statement. */
extern HNT hntQXHangUp;
extern HNT hntQXDTone;
extern HNT hntQXBusy;
extern HNT hntQXRingBack;
extern HNT hntQXFAX;
extern HNT hntQXUser;

/* Shared tables (allocated by the initialiser, never freed). */
extern SESSRVROW* SesSrvTbl; /* usNumSessions rows */
extern void* gbl_async_data;
extern TS_STO_STATUS* gbl_sto_data; /* usNumSessions entries */
extern int32_t* gbl_sti_data;       /* usNumSessions entries */
extern TS_LISTEN* ts_listen_table;  /* usInstalledLines + 1 entries */
extern int16_t* psHook_state_table; /* usInstalledLines + 1 entries */
extern TS_LINESTATS* pLineStats;    /* usInstalledLines + 1 entries */
extern TS_STOPREQ* pszFuncTable[TS_NUM_COMPONENTS];

/* Writes the global data to the file (for the host's dump); 0. */
int DumpGblData(PIB* pib, FILE* file);

/* Cells of the shared tables that one thread writes while others read them
 * (attachment columns, hook states, listen timeslots, stream states) are
 * read and written whole through these. */
static inline int16_t ts_get16(const int16_t* cell) {
  return __atomic_load_n(cell, __ATOMIC_ACQUIRE);
}
static inline void ts_put16(int16_t* cell, int16_t value) {
  __atomic_store_n(cell, value, __ATOMIC_RELEASE);
}
static inline int32_t ts_get32(const int32_t* cell) {
  return __atomic_load_n(cell, __ATOMIC_ACQUIRE);
}
static inline void ts_put32(int32_t* cell, int32_t value) {
  __atomic_store_n(cell, value, __ATOMIC_RELEASE);
}

#ifdef __cplusplus
}
static_assert(sizeof(TS_STO_STATUS) == 24, "stream-out status");
static_assert(sizeof(TS_LINESTATS) == 72, "line statistics record");
#endif

#endif
