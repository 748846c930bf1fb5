/* Line messages: the numbered internal messages that the line sub-server
 * (component 5) exchanges with its manager instance, the voice, echo-cancel,
 * agent-extension and control sub-servers and the host, and the channel
 * data record with which a line describes its voice channel and timeslots.
 *
 * Every message is an element stream without a header whose first element's
 * type is the message number; the records below are that element's data,
 * packed, little-endian. A line instance i has the address i << 16 | 5; the
 * line manager's instance number is usInstalledLines.
 *
 * The channel data record carries two termination-table pointers: it never
 * leaves the host process, so they are native pointers, and the record is
 * 47 bytes (the 32-bit layout had 39). Use the NIF_CHANDATA_OFF_* names,
 * never literal offsets. */
#ifndef VS_LINEMSG_H
#define VS_LINEMSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DV_TPT; /* termination table entry of the voice library (voxlib.h) */

/* ---- message numbers ----------------------------------------------------- */

#define NIFID_PEBDATAREQ 10000      /* voice/echo instance -> line: channel data */
#define NIFID_PEBDATAREP 10001      /* line -> requester: NIF_CHANDATA */
#define NIFID_SCLISTENREQ 10002     /* i32 timeslot the trunk is to hear, -1 its own voice */
#define NIFID_SCLISTENREP 10003     /* i32 result */
#define NIFID_PEBTXSTARTREQ 10004   /* host side -> line */
#define NIFID_PEBTXSTARTREP 10005   /* i32 result */
#define NIFID_PEBTXCOMPREQ 10006    /* host side -> line */
#define NIFID_PEBTXCOMPREP 10007    /* i32 result */
#define NIFID_MGRHOOKREQ 41200      /* host side -> line manager */
#define NIFID_MGRHOOKREP 41201      /* i16 tag, i16 result */
#define NIFID_MGRCHECKREQ 41202     /* i16 tag, i16 line index */
#define NIFID_MGRCHECKREP 41203     /* i16 tag, i16 result */
#define NIFID_STOPREQ 41500         /* i16 tag, i16 line index */
#define NIFID_STOPREP 41501         /* i16 tag, i16 result */
#define NIFID_HOOKSTATEREQ 44000    /* host side -> line */
#define NIFID_HOOKSTATEREP 44001    /* i16 8 off hook, 2 on hook */
#define NIFID_DETDISREQ 44011       /* voice -> line: watch for a far-end disconnect */
#define NIFID_DETDISREP 44012       /* line -> voice: NIF_DETDISREP_DATA */
#define VPID_NIFSTOP 44013          /* line -> the requester's stop thread */
#define NIFID_STOPDETDIS 44014      /* voice -> line: end the watch */
#define NIFID_HOOKFLASHREQ 44015    /* voice -> line: hook flash in a tone string */
#define NIFID_HOOKFLASHREP 44016    /* i16 result */
#define NIFID_DIAGRECREQ 44017      /* control -> line: diagnostic recording */
#define NIFID_DIAGRECREP 44018      /* line -> control, 20 bytes */
#define VPID_NEWCALL 44022          /* line -> the session's voice instance */
#define VPID_ENDCALL 44023          /* line -> the session's voice instance */
#define VPID_CALLMSGREP 44024       /* voice -> line: i16 0 */
#define NIFID_SIGENDCALL 44025      /* line manager -> line: i16 0 */
#define NIFID_SETHOOKSTATEREQ 44026 /* line manager -> line */
#define NIFID_SETHOOKSTATERESP 44027
#define EXTID_DETDISREQ 52011 /* line <-> agent extension: 52011 to 52014 */

/* ---- channel data record (data of NIFID_PEBDATAREP) ---------------------- */

#define NIF_BUS_PEB 10
#define NIF_BUS_SC 11
#define NIF_BUS_NONE 12

#pragma pack(push, 1)
typedef struct NIF_CHANDATA {
  int16_t sBusType;            /* NIF_BUS_* */
  int16_t sPEBSlot;            /* the line's PEB timeslot, -1 none */
  int32_t lNifTxSlot;          /* SC-bus timeslot carrying the trunk's received speech */
  int32_t lShare;              /* 1: the voice channel is shared with the line */
  int16_t sBoard;              /* voice board descriptor */
  int16_t sChanNum;            /* voice channel number 1 to 4 */
  int16_t sChan;               /* voice channel descriptor */
  int32_t lVoxTxSlot;          /* SC-bus timeslot the voice channel transmits on */
  struct DV_TPT* pHupTpt;      /* hang-up termination table */
  struct DV_TPT* pHupNoSilTpt; /* the same without the silence terminations */
  int32_t lDetDiscon;          /* 1: ask the line for disconnect detection */
  int16_t sToneType;           /* first character of the channel key INDT */
  int16_t sBusLaw;             /* 1 mu-law, 0 A-law */
  uint8_t bSeparator;          /* '&': splits a tone string at a hook flash */
} NIF_CHANDATA;
#pragma pack(pop)

#define NIF_CHANDATA_OFF_BUSTYPE 0
#define NIF_CHANDATA_OFF_PEBSLOT 2
#define NIF_CHANDATA_OFF_NIFTXSLOT 4
#define NIF_CHANDATA_OFF_SHARE 8
#define NIF_CHANDATA_OFF_BOARD 12
#define NIF_CHANDATA_OFF_CHANNUM 14
#define NIF_CHANDATA_OFF_CHAN 16
#define NIF_CHANDATA_OFF_VOXTXSLOT 18
#define NIF_CHANDATA_OFF_HUPTPT 22
#define NIF_CHANDATA_OFF_HUPNOSILTPT (NIF_CHANDATA_OFF_HUPTPT + sizeof(void*))
#define NIF_CHANDATA_OFF_DETDISCON (NIF_CHANDATA_OFF_HUPTPT + 2 * sizeof(void*))
#define NIF_CHANDATA_OFF_TONETYPE (NIF_CHANDATA_OFF_DETDISCON + 4)
#define NIF_CHANDATA_OFF_BUSLAW (NIF_CHANDATA_OFF_DETDISCON + 6)
#define NIF_CHANDATA_OFF_SEPARATOR (NIF_CHANDATA_OFF_DETDISCON + 8)
#define NIF_CHANDATA_SIZE (NIF_CHANDATA_OFF_SEPARATOR + 1)

/* ---- small records --------------------------------------------------------- */

/* NIFID_DETDISREQ, NIFID_STOPDETDIS, NIFID_SIGENDCALL, VPID_CALLMSGREP and
 * the other one-word messages: i16 (whole message 6 bytes). */
#define LINE_MSG_WORD_LEN 6

/* NIFID_DETDISREP: whole message 8 bytes. */
typedef struct NIF_DETDISREP_DATA {
  int16_t sResult; /* NIF_DETDIS_* */
  int16_t sInst;   /* the line instance that watches */
} NIF_DETDISREP_DATA;
#define NIF_DETDIS_ERROR 1
#define NIF_DETDIS_ONHOOK 2
#define NIF_DETDIS_GONE 3
#define NIF_DETDIS_WATCHING 4

/* VPID_NIFSTOP: whole message 8 bytes. */
typedef struct NIF_NIFSTOP_DATA {
  int16_t sCode; /* NIF_NIFSTOP_CODE */
  int16_t sInst; /* the instance that sent NIFID_DETDISREQ */
} NIF_NIFSTOP_DATA;
#define NIF_NIFSTOP_CODE 101

/* NIFID_HOOKFLASHREQ: i16 0, u16 n, then the n characters of the tone
 * string (element length 4 + n). */
typedef struct NIF_HOOKFLASHREQ_HDR {
  int16_t sZero;
  uint16_t usCount;
} NIF_HOOKFLASHREQ_HDR;
#define NIF_HOOKFLASH_SENT 0
#define NIF_HOOKFLASH_NOTPOSSIBLE 1
#define NIF_HOOKFLASH_FAILED 2
#define NIF_HOOKFLASH_TRANSFERRED 3

/* NIFID_SCLISTENREP results. */
#define NIF_SCLISTEN_DONE 0
#define NIF_SCLISTEN_SWITCH 1
#define NIF_SCLISTEN_NOTSC 2

/* Hook states of NIFID_HOOKSTATEREP. */
#define NIF_HOOK_OFF 8
#define NIF_HOOK_ON 2

#ifdef __cplusplus
}
static_assert(offsetof(NIF_CHANDATA, sPEBSlot) == NIF_CHANDATA_OFF_PEBSLOT, "channel data");
static_assert(offsetof(NIF_CHANDATA, lNifTxSlot) == NIF_CHANDATA_OFF_NIFTXSLOT, "channel data");
static_assert(offsetof(NIF_CHANDATA, lShare) == NIF_CHANDATA_OFF_SHARE, "channel data");
static_assert(offsetof(NIF_CHANDATA, sBoard) == NIF_CHANDATA_OFF_BOARD, "channel data");
static_assert(offsetof(NIF_CHANDATA, sChanNum) == NIF_CHANDATA_OFF_CHANNUM, "channel data");
static_assert(offsetof(NIF_CHANDATA, sChan) == NIF_CHANDATA_OFF_CHAN, "channel data");
static_assert(offsetof(NIF_CHANDATA, lVoxTxSlot) == NIF_CHANDATA_OFF_VOXTXSLOT, "channel data");
static_assert(offsetof(NIF_CHANDATA, pHupTpt) == NIF_CHANDATA_OFF_HUPTPT, "channel data");
static_assert(offsetof(NIF_CHANDATA, pHupNoSilTpt) == NIF_CHANDATA_OFF_HUPNOSILTPT, "channel data");
static_assert(offsetof(NIF_CHANDATA, lDetDiscon) == NIF_CHANDATA_OFF_DETDISCON, "channel data");
static_assert(offsetof(NIF_CHANDATA, sToneType) == NIF_CHANDATA_OFF_TONETYPE, "channel data");
static_assert(offsetof(NIF_CHANDATA, sBusLaw) == NIF_CHANDATA_OFF_BUSLAW, "channel data");
static_assert(offsetof(NIF_CHANDATA, bSeparator) == NIF_CHANDATA_OFF_SEPARATOR, "channel data");
static_assert(sizeof(NIF_CHANDATA) == NIF_CHANDATA_SIZE && NIF_CHANDATA_SIZE == 47,
              "channel data record: 39 bytes with 32-bit pointers, 47 with native ones");
static_assert(sizeof(NIF_DETDISREP_DATA) == 4 && sizeof(NIF_NIFSTOP_DATA) == 4, "line records");
#endif

#endif
