/* LCTL: the control sub-server (component 1) and the tables it exports:
 * the resource tables of every component, the configured instance counts
 * and the system name tables (the session attachment table SesSrvTbl is
 * PHGLOBAL's). The initialiser fills them; the control instances attach
 * and detach the sessions' sub-server instances in them.
 *
 * Requests to a control instance are element streams (tagsrv.h) whose
 * first element is TSD_REQ with one of the CSF_* functions; the reply's
 * first element is TSD_RET (tsdefs.h) with the type CS_SERVER_TYPE. */
#ifndef VS_LCTL_H
#define VS_LCTL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "nametbl.h"
#include "phglobal.h"
#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resource record: one per instance of a component, packed. NIF records
 * carry the phone-number id behind it (24 bytes). */
#pragma pack(push, 1)
typedef struct TS_RESREC {
  int16_t sStatus;  /* -1 free, -2/-3 inoperative, the attach period, 1 built-in */
  int16_t sSess;    /* attached session; 9999 never attached; -4 shared */
  int16_t sGpId;    /* index in hntCfgGroup */
  int16_t sDLLId;   /* index in hntDLL */
  uint32_t ulType;  /* implementation type from TS_Identify */
  int16_t sNameId;  /* index in hntServName */
  int16_t sChanSt;  /* first NIF instance it may work with */
  int16_t sChanEnd; /* last NIF instance it may work with */
  int16_t sGPrmId;  /* -1 */
  int16_t sIPrmId;  /* -1 */
} TS_RESREC;

typedef struct TS_NIFREC {
  TS_RESREC r;
  int16_t sPhNum; /* index in hntPhoneNum */
} TS_NIFREC;
#pragma pack(pop)

/* Status and Sess markers. */
#define RES_FREE (-1)
#define RES_INOPERATIVE (-2)
#define RES_INOPERATIVE2 (-3)
#define SESS_NEVER 9999
#define SESS_SHARED (-4)
#define SESS_DETACHED 998
#define SESS_LOST 888         /* the detach signal could not be queued */
#define SESS_INOPERATIVE 9888 /* marked inoperative */
#define SESS_OPERATIONAL 9997 /* operational again */

/* Exports of LCTL. */
extern uint16_t ausInstQuantity[TS_NUM_COMPONENTS]; /* configured instances */
extern TS_RESREC* CS_Table;
extern TS_RESREC* TRD_Table;
extern TS_RESREC* SS_Table;
extern TS_RESREC* IV_Table;
extern TS_NIFREC* NIF_Table;
extern TS_RESREC* VP_Table;
extern TS_RESREC* VR_Table;
extern TS_RESREC* TTS_Table;
extern TS_RESREC* TDD_Table;
extern TS_RESREC* ADS_Table;
extern TS_RESREC* EXT_Table;
extern TS_RESREC* ASY_Table;
extern TS_RESREC* FAX_Table;
extern TS_RESREC* EC_Table;
extern TS_RESREC* STI_Table;
extern TS_RESREC* STO_Table;
extern HNT hntDLL;       /* module name -> TS_DLLREC (tsentry.h) */
extern HNT hntPhoneNum;  /* phone numbers of the lines and "unknown" */
extern HNT hntParamFile; /* parameter files (kept empty) */
extern HNT hntCfgGroup;  /* configuration groups */
extern HNT hntServName;  /* sub-server names from TS_Identify */

/* Writes the control sub-server's tables to the file and flushes it. */
int CS_Dump(PIB* pib, FILE* file);

/* The type TS_Identify gives for the control sub-server. */
#define CS_SERVER_TYPE 256

/* Functions (TSD_REQ). */
#define CSF_ATTACH 1
#define CSF_DETACH 2
#define CSF_SYSINFO 4      /* the attachment table */
#define CSF_SETTRACE 5     /* set trace switches */
#define CSF_DIAGREC 6      /* diagnostic recording of a line */
#define CSF_SETTRACEMEM 7  /* set trace switches, in-memory mode */
#define CSF_FLUSHTRACE 8   /* flush traces */
#define CSF_DUMPSTATS 9    /* SS dumps its statistics */
#define CSF_MSGTEST 0x8800 /* start the message-system test */

/* Elements. */
#define CSD_ATCHCMD 100    /* CSD_ATCHCMD_DATA */
#define CSD_ATCHREQ 101    /* requirement: u16 kind, then its data */
#define CSD_ATCHREP 102    /* CSD_ATCHREP_DATA */
#define TSD_ATNIFNUM 103   /* phone number text of the attached line */
#define CSD_ATCHDEVREQ 104 /* device requirement text "keyword[=value]" */
#define CSD_DETACHCMD 120  /* CSD_DETACHCMD_DATA */
#define CSD_ATREQ 160      /* attachment-table request */
#define CSD_ATREQ2 161     /* accepted, nothing returned */
#define CSD_ATREP 162      /* i16 sessions, i16 16, the table's rows */
#define CSD_SETTRACESW 180 /* CSD_SETTRACESW_DATA */
#define CSD_DIAGREC 200    /* u16 action, u16 line (1-based) */
#define CSD_DIAGRECREP 201 /* CSD_DIAGRECREP_DATA */

/* Requirement kinds of CSD_ATCHREQ. */
#define ATCHREQ_IMPL 1   /* u32 a, u32 b: implementation type range */
#define ATCHREQ_INST 2   /* i16 a, i16 b: instance range */
#define ATCHREQ_PHONE 11 /* u16 length, text: phone number */
#define ATCH_MAX_DEVREQ 5

#define CS_DETACH_ALL 32767

/* Trace scopes of CSD_SETTRACESW. */
#define TRSCOPE_INSTANCE 1
#define TRSCOPE_ALL 2
#define TRSCOPE_COMPONENT 3
#define TRSCOPE_SESSION 4
#define TRSCOPE_SESSION_COMP 5
#define TRSCOPE_LINE 6

/* Messages to and from the line sub-server and SS. */
#define TSID_DIAGREC 44017     /* u16 action, to the line instance */
#define TSID_DIAGRECREP 44018  /* u16 result, u16 name length, 12 bytes name */
#define TSID_SSDUMPSTATS 15001 /* 4 bytes, to SS instance 0 */
#define DIAGREC_START 1
#define DIAGREC_STOP 2
#define DIAGREC_NAME 12

#pragma pack(push, 1)
typedef struct CSD_ATCHCMD_DATA {
  int16_t sDevice;    /* component 4 to 16 */
  int16_t sPeriod;    /* 1 to 3 */
  uint16_t usBinding; /* 1 */
  uint16_t usForce;   /* 1 */
} CSD_ATCHCMD_DATA;

typedef struct CSD_ATCHREP_DATA {
  int16_t sInst;
  int16_t sMinus1;
  uint32_t ulType;
  uint16_t usAlready; /* 1 when the instance was attached already */
} CSD_ATCHREP_DATA;

typedef struct CSD_DETACHCMD_DATA {
  int16_t sDevice; /* 4 to 16, or CS_DETACH_ALL */
  int16_t sInst;   /* -1: whichever is attached */
} CSD_DETACHCMD_DATA;

typedef struct CSD_SETTRACESW_DATA {
  uint16_t usScope; /* TRSCOPE_* */
  int16_t sSession; /* TRSCOPE_LINE: the 1-based line */
  int16_t sComp;
  int16_t sInst;
  TRACESW sw;
} CSD_SETTRACESW_DATA;

typedef struct CSD_DIAGREC_DATA {
  uint16_t usAction; /* DIAGREC_START or DIAGREC_STOP */
  uint16_t usLine;   /* 1-based */
} CSD_DIAGREC_DATA;

typedef struct CSD_DIAGRECREP_DATA {
  uint16_t usResult;
  uint16_t usNameLen;
  char achName[DIAGREC_NAME];
} CSD_DIAGRECREP_DATA;

/* The data of TSID_SETTRACE. */
typedef struct TSID_SETTRACE_DATA {
  uint32_t ulFlags; /* bit 0: in-memory mode */
  TRACESW sw;
} TSID_SETTRACE_DATA;

/* The data of TSID_INOPERATIVE and TSID_OPERATIONAL. */
typedef struct TSID_INSTANCE_DATA {
  int16_t sComp;
  int16_t sInst;
} TSID_INSTANCE_DATA;
#pragma pack(pop)

/* The resource record of an instance, or null (no table, or the instance
 * lies beyond the records allocated, capacity 0 = unchecked). */
static inline TS_RESREC* ts_resource(int component, int instance) {
  static TS_RESREC** const tables[TS_NUM_COMPONENTS] = {
      (TS_RESREC**)0, &CS_Table,  &TRD_Table, &SS_Table,  &IV_Table,  (TS_RESREC**)0,
      &VP_Table,      &VR_Table,  &TTS_Table, &TDD_Table, &ADS_Table, &EXT_Table,
      &ASY_Table,     &FAX_Table, &EC_Table,  &STI_Table, &STO_Table};
  if (component <= 0 || component >= TS_NUM_COMPONENTS || instance < 0) return (TS_RESREC*)0;
  if (component == 5) return NIF_Table != 0 ? &NIF_Table[instance].r : (TS_RESREC*)0;
  TS_RESREC* t = *tables[component];
  return t != 0 ? &t[instance] : (TS_RESREC*)0;
}

/* Status and Sess change while other threads read them: whole-cell reads
 * and writes (ts_get16/ts_put16 on the aligned 16-bit cells). */
static inline int16_t* ts_res_status(TS_RESREC* r) {
  return (int16_t*)((char*)r + offsetof(TS_RESREC, sStatus));
}
static inline int16_t* ts_res_sess(TS_RESREC* r) {
  return (int16_t*)((char*)r + offsetof(TS_RESREC, sSess));
}

#ifdef __cplusplus
}
static_assert(sizeof(TS_RESREC) == 22 && sizeof(TS_NIFREC) == 24, "resource records");
static_assert(offsetof(TS_RESREC, ulType) == 8 && offsetof(TS_NIFREC, sPhNum) == 22,
              "resource record layout");
static_assert(sizeof(CSD_ATCHCMD_DATA) == 8 && sizeof(CSD_ATCHREP_DATA) == 10 &&
                  sizeof(CSD_SETTRACESW_DATA) == 18 && sizeof(CSD_DIAGRECREP_DATA) == 16 &&
                  sizeof(TSID_SETTRACE_DATA) == 14,
              "control elements");
#endif

#endif
