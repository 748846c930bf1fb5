/* PHMSGS: the message system between Telephony Server component instances,
 * the Telephony Server's system messages and the message-system dump.
 *
 * Every component instance owns one queue, named by its message address
 * (instance << 16 | component). Calls take the caller's PIB first (its
 * component and instance select the caller's own queue) and return the
 * MSG_* codes below. */
#ifndef VS_PHMSGS_H
#define VS_PHMSGS_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"
#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Component numbers. */
#define COMP_SESSIONS 0
#define COMP_CS 1
#define COMP_TRD 2
#define COMP_SS 3
#define COMP_IV 4
#define COMP_NIF 5
#define COMP_VP 6
#define COMP_VR 7
#define COMP_TTS 8
#define COMP_TDD 9
#define COMP_ADS 10
#define COMP_EXT 11
#define COMP_ASY 12
#define COMP_FAX 13
#define COMP_EC 14
#define COMP_STI 15
#define COMP_STO 16
#define TS_NUM_COMPS 17

/* Message address: instance << 16 | component. */
#define MSG_ADDR(comp, inst) ((((uint32_t)(uint16_t)(inst)) << 16) | (uint16_t)(comp))
#define MSG_ADDR_COMP(a) ((int16_t)((a)&0xFFFFu))
#define MSG_ADDR_INST(a) ((int16_t)(((a) >> 16) & 0xFFFFu))

/* Priorities; any other value is queued as MSG_PRIORITY_MED. */
#define MSG_PRIORITY_HIGH 100
#define MSG_PRIORITY_MED 50
#define MSG_PRIORITY_LOW 10

/* Longest message. */
#define MSG_MAX_LENGTH 32768u

/* Return codes. */
#define MSG_OK 0
#define MSG_FREE_STORAGE 900
#define MSG_GET_STORAGE 901
#define MSG_QUE_OVERFLOW 902
#define MSG_COMP 903
#define MSG_PRIORITY 904
#define MSG_MSG_LENGTH_ZERO 905
#define MSG_NULL_PTR 906
#define MSG_INST_RANGE 907
#define MSG_INST_NOT_READY 908
#define MSG_COMP_NOT_INSTALLED 909
#define MSG_AREA_LNG_ZERO 910
#define MSG_TRUNCATE 911
#define MSG_NO_MSG_FOUND 912
#define MSG_INST 913
#define MSG_NOT_DISPOSED 914
#define MSG_NOT_DISPOSABLE 915
#define MSG_SEVERITY 916
#define MSG_GET_SIGNAL 917
#define MSG_TOO_LONG 918
#define MSG_ERROR 949

/* Kinds of TSMsgSystem. */
#define TSMSG_KIND_2 2
#define TSMSG_KIND_8 8
#define TSMSG_KIND_16 16

/* Most signal events of one get. */
#define MSG_MAX_SIGNALS 3

/* Puts. */
int TSMsgPut(uint32_t dest, PIB* pib, int16_t priority, uint16_t length, const void* data);
int TSMsgPutLoc(uint32_t dest, PIB* pib, int16_t priority, uint16_t length, void* data,
                void* spare);
int16_t TSMsgPutLocWait(void);

/* Gets: timeout in ms, -1 for ever, 0 at once. */
int TSMsgGet(PIB* pib, void* buffer, uint16_t size, int32_t timeout, uint32_t* sender,
             uint16_t* length);
int TSMsgGetFrom(PIB* pib, uint32_t from, void* buffer, uint16_t size, int32_t timeout,
                 uint16_t* length);
int TSMsgGetWithSignal(PIB* pib, void* buffer, uint16_t size, int32_t timeout, uint32_t* sender,
                       uint16_t* length, int32_t count, CS_HANDLE* signals, int32_t* index);
int TSMsgGetLoc(PIB* pib, int32_t timeout, void** address, uint16_t* length, uint32_t* sender,
                void** handle);
int TSMsgGetLocWithSignal(PIB* pib, int32_t timeout, void** address, uint16_t* length,
                          uint32_t* sender, void** handle, int32_t count, CS_HANDLE* signals,
                          int32_t* index);
int16_t TSMsgGetLocDisp(PIB* pib, void** handle);

/* Set-up and stop. */
uint16_t TSMsgInitBSS(PIB* pib);
uint16_t TSMsgInitDSS(PIB* pib);
void TSMsgShutdown(void);

/* Operator messages and the dump. */
int TSMsgSystem(int16_t msgno, PIB* pib, int16_t kind, const char* text, const void* value);
int TSMsgDump(FILE* file);

#ifdef __cplusplus
}
#endif

#endif
