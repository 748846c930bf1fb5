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

/* Line <-> agent extension (component 11). A function request is element
 * EXTID_FUNREQ (u16 EXTIF_*) followed by its data elements; the answer
 * starts with EXTID_FUNRESP. The watch messages are one element each. */
#define EXTID_FUNREQ 51000     /* u16 function */
#define EXTID_FUNRESP 51001    /* EXT_FUNRESP_DATA */
#define EXTID_EXGINFOREQ 51010 /* EXT_EXGINFOREQ_DATA (101) */
#define EXTID_EXGINFOREP 51011 /* EXT_EXGINFOREP_DATA (101) */
#define EXTID_ACULINFO 51012   /* EXT_ACULINFO_DATA, both ways (101) */
#define EXTID_APIDATA 51020    /* the application's element 240 data (102) */
#define EXTID_EXTINITREP 51021 /* EXT_INITREP_DATA (102) */
#define EXTID_EXTDETAILS 51022 /* EXT_DETAILS_DATA (102, 104) */
#define EXTID_EXTCALLST 51023  /* EXT_PARTYST_DATA (102, 104) */
#define EXTID_EXTAGNTST 51024  /* EXT_PARTYST_DATA (102, 104) */
#define EXTID_EXTLINEDET 51025 /* EXT_LINEDET_DATA (102, 104) */
#define EXTID_DETDISREQ 52011  /* line -> extension: u16 lines configured + 1 */
#define EXTID_DETDISREP 52012  /* extension -> line: EXT_DETDISREP_DATA */
#define EXTID_DISCONNECT 52013 /* extension -> line: EXT_DISCONNECT_DATA */
#define EXTID_STOPDETDIS 52014 /* line -> extension: as EXTID_DETDISREQ */
#define EXTID_TRANSIT 52016    /* both ways: a DPNSS transit record (ACU_TRANSIT_SIZE) */

#define EXTIF_EXGINFO 101
#define EXTIF_CALL 102
#define EXTIF_TRANSFER 103
#define EXTIF_REFERRAL 104
#define EXTIF_RELEASE 105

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

/* ---- agent-extension records --------------------------------------------- */

#pragma pack(push, 1)

typedef struct EXT_FUNRESP_DATA {
  int16_t sResult;
  int32_t lDetail;
} EXT_FUNRESP_DATA;

/* EXTID_EXGINFOREQ: the line's channel and call. The two hang-up table
 * addresses and the call-progress block address are native pointers: the
 * record never leaves the host process (96 bytes; the 32-bit layout had 84).
 * Use the EXT_EXGINFO_OFF_* names, never literal offsets. */
struct DX_CAP;
typedef struct EXT_EXGINFOREQ_DATA {
  int32_t lOne;     /* 1 */
  int16_t sBusType; /* NIF_BUS_* */
  int16_t sBusStream;
  int16_t sPEBSlot;            /* the line's PEB timeslot */
  int32_t lNifTxSlot;          /* SC-bus timeslot the trunk transmits on */
  int16_t sBoard;              /* voice board descriptor */
  int16_t sChanNum;            /* voice channel number */
  int16_t sChan;               /* voice channel descriptor */
  int16_t sCallHandle;         /* the caller's call handle, low 16 bits */
  int32_t lVoxTxSlot;          /* SC-bus timeslot the voice channel transmits on */
  struct DV_TPT* pHupTpt;      /* not used by the extension */
  struct DV_TPT* pHupNoSilTpt; /* not used by the extension */
  int16_t sToneType;
  struct DX_CAP* pCap; /* the line's call-progress block */
  int16_t sCpaType;
  int16_t sAnsMachTime; /* 10 ms units */
  char szCallerNum[32]; /* number to present on agent calls */
  int32_t lGetTransitMsgTimeout;
  int32_t lGetNIFMsgTimeout;
} EXT_EXGINFOREQ_DATA;

#define EXT_EXGINFO_OFF_BUSTYPE 4
#define EXT_EXGINFO_OFF_BUSSTREAM 6
#define EXT_EXGINFO_OFF_PEBSLOT 8
#define EXT_EXGINFO_OFF_NIFTXSLOT 10
#define EXT_EXGINFO_OFF_CHAN 18
#define EXT_EXGINFO_OFF_CALLHANDLE 20
#define EXT_EXGINFO_OFF_VOXTXSLOT 22
#define EXT_EXGINFO_OFF_HUPTPT 26
#define EXT_EXGINFO_OFF_TONETYPE (EXT_EXGINFO_OFF_HUPTPT + 2 * sizeof(void*))
#define EXT_EXGINFO_OFF_CAP (EXT_EXGINFO_OFF_TONETYPE + 2)
#define EXT_EXGINFO_OFF_CPATYPE (EXT_EXGINFO_OFF_CAP + sizeof(void*))
#define EXT_EXGINFO_OFF_ANSMACHTIME (EXT_EXGINFO_OFF_CPATYPE + 2)
#define EXT_EXGINFO_OFF_CALLERNUM (EXT_EXGINFO_OFF_ANSMACHTIME + 2)
#define EXT_EXGINFO_OFF_TRANSITTIMEOUT (EXT_EXGINFO_OFF_CALLERNUM + 32)
#define EXT_EXGINFO_OFF_NIFMSGTIMEOUT (EXT_EXGINFO_OFF_TRANSITTIMEOUT + 4)
#define EXT_EXGINFOREQ_SIZE (EXT_EXGINFO_OFF_NIFMSGTIMEOUT + 4)

typedef struct EXT_EXGINFOREP_DATA {
  int32_t lExtId; /* always 1 */
  uint8_t abZero[80];
} EXT_EXGINFOREP_DATA;

typedef struct EXT_ACULINFO_DATA {
  int16_t sPort;
  int16_t sStream;
  int16_t sTimeslot;
  int16_t sSize;   /* timeslots per network port (line -> extension; 0 back) */
  int16_t sSigSys; /* signalling system number, 17 DPNSS */
} EXT_ACULINFO_DATA;

/* Offsets in the application's element 240 data (EXTID_APIDATA). */
#define EXT_API_OFF_SCREEN 4
#define EXT_API_OFF_VALIDMASK 8
#define EXT_API_OFF_NUMLEN 10
#define EXT_API_OFF_NUMBER 12
#define EXT_API_SCREEN_LEVEL 40
#define EXT_API_NUMBER_MAX 31

typedef struct EXT_INITREP_DATA {
  uint16_t usCallResult; /* EXT_CR_* */
  uint16_t usAnswerType; /* EXT_ANS_* */
} EXT_INITREP_DATA;
#define EXT_CR_CONNECTED 1
#define EXT_CR_BUSY 2
#define EXT_CR_NOANSWER 3
#define EXT_CR_NORINGBACK 4
#define EXT_CR_NODIALTONE 5
#define EXT_CR_INVALIDTYPE 6
#define EXT_CR_CLEARED 7
#define EXT_CR_CALLERGONE 8
#define EXT_ANS_PERSON 1
#define EXT_ANS_OPERATOR 2
#define EXT_ANS_MACHINE 4
#define EXT_ANS_FAX 8

typedef struct EXT_DETAILS_DATA {
  int16_t sLines;
  int16_t sSwitched;
  int32_t lFlags; /* 17 DPNSS, else 18 (call) or 0 (referral) */
} EXT_DETAILS_DATA;

typedef struct EXT_PARTYST_DATA {
  int32_t lHear;
  int32_t lPlayTo;
  int32_t lMonitorHup;
} EXT_PARTYST_DATA;

typedef struct EXT_LINEDET_DATA {
  int16_t sOne;
  int16_t sPort;
  int16_t sTimeslot;
  int16_t sZero1;
  int16_t sZero2;
} EXT_LINEDET_DATA;

typedef struct EXT_DETDISREP_DATA {
  int16_t sState; /* NIF_DETDIS_*: 1 failed, 2 on hook, 3 gone, 4 watching */
  int16_t sInst;  /* the extension instance */
} EXT_DETDISREP_DATA;

typedef struct EXT_DISCONNECT_DATA {
  int16_t sCode; /* NIF_NIFSTOP_CODE */
  int16_t sInst; /* the line instance */
} EXT_DISCONNECT_DATA;
#pragma pack(pop)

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
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sBusType) == EXT_EXGINFO_OFF_BUSTYPE, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sBusStream) == EXT_EXGINFO_OFF_BUSSTREAM, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sPEBSlot) == EXT_EXGINFO_OFF_PEBSLOT, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, lNifTxSlot) == EXT_EXGINFO_OFF_NIFTXSLOT, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sChan) == EXT_EXGINFO_OFF_CHAN, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sCallHandle) == EXT_EXGINFO_OFF_CALLHANDLE, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, lVoxTxSlot) == EXT_EXGINFO_OFF_VOXTXSLOT, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, pHupTpt) == EXT_EXGINFO_OFF_HUPTPT, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sToneType) == EXT_EXGINFO_OFF_TONETYPE, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, pCap) == EXT_EXGINFO_OFF_CAP, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sCpaType) == EXT_EXGINFO_OFF_CPATYPE, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, sAnsMachTime) == EXT_EXGINFO_OFF_ANSMACHTIME,
              "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, szCallerNum) == EXT_EXGINFO_OFF_CALLERNUM, "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, lGetTransitMsgTimeout) ==
                  EXT_EXGINFO_OFF_TRANSITTIMEOUT,
              "exchange");
static_assert(offsetof(EXT_EXGINFOREQ_DATA, lGetNIFMsgTimeout) == EXT_EXGINFO_OFF_NIFMSGTIMEOUT,
              "exchange");
static_assert(sizeof(EXT_EXGINFOREQ_DATA) == EXT_EXGINFOREQ_SIZE && EXT_EXGINFOREQ_SIZE == 96,
              "exchange record: 84 bytes with 32-bit pointers, 96 with native ones");
static_assert(sizeof(EXT_FUNRESP_DATA) == 6 && sizeof(EXT_EXGINFOREP_DATA) == 84 &&
                  sizeof(EXT_ACULINFO_DATA) == 10 && sizeof(EXT_INITREP_DATA) == 4 &&
                  sizeof(EXT_DETAILS_DATA) == 8 && sizeof(EXT_PARTYST_DATA) == 12 &&
                  sizeof(EXT_LINEDET_DATA) == 10 && sizeof(EXT_DETDISREP_DATA) == 4 &&
                  sizeof(EXT_DISCONNECT_DATA) == 4,
              "extension records");
static_assert(sizeof(NIF_DETDISREP_DATA) == 4 && sizeof(NIF_NIFSTOP_DATA) == 4, "line records");
#endif

#endif
