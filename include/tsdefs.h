/* Element-stream conventions of the Telephony Server: element types and
 * the system signals that travel between component instances. */
#ifndef VS_TSDEFS_H
#define VS_TSDEFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element header: u16 type, u16 length, then the data. */
#pragma pack(push, 1)
typedef struct TLD_HDR {
  uint16_t usType;
  uint16_t usLen;
} TLD_HDR;

/* TSD_RET data: first element of every reply. */
typedef struct TSD_RET_DATA {
  int16_t sFunRc;
  int32_t lAux;
  uint16_t usFunc;
  int16_t sInst; /* answering instance */
  int16_t sZero;
  uint32_t ulSrvType; /* 256 for the control sub-server */
} TSD_RET_DATA;
#pragma pack(pop)

#define TSD_REQ 1 /* u16 function number; first element of a request */
#define TSD_RET 2 /* TSD_RET_DATA; first element of a reply */

/* Offset of the function number of a request message: behind the TSD_REQ
 * element header. */
#define TSD_REQ_FUNC_OFFSET 4

/* System signals: messages whose first element type is the signal number. */
#define TSID_ATTACH 40000
#define TSID_DETACH 40001
#define TSID_UNBIND 40002
#define TSID_INOPERATIVE 40003
#define TSID_SETTRACE 40006
#define TSID_OPERATIONAL 40007
#define TSID_DETACHREP 40008
#define TSID_FLUSHTRACE 40009
#define TSID_TESTDRIVER 40010
#define TSID_TESTRESPONDER 40011
#define TSID_NEWCALL 44020
#define TSID_ENDCALL 44021

#ifdef __cplusplus
}
static_assert(sizeof(TSD_RET_DATA) == 16, "TSD_RET element data");
#endif

#endif
