/* CONFREAD: the statement parser of the Telephony Server (libconfread.so).
 * Every function takes the caller's PIB first (used for the parser trace
 * only) and the work area second, and returns a CFG_RC_* code (cfgparse.h). */
#ifndef VS_CONFREAD_H
#define VS_CONFREAD_H

#include <stdint.h>

#include "cfgparse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a work area; 111 when it cannot be allocated. Reads PARSE_TRACE. */
uint16_t CFG_Open(PIB* pib, CFG_WORKAREA** work);
/* Closes the file, frees the work area and every text; 112 null, 113 not live. */
uint16_t CFG_Close(PIB* pib, CFG_WORKAREA* work);
/* Next (mode 0) or first (mode 1) statement starting with keyword (null:
 * "TYPE=") whose first line holds value (null or "": any). */
uint16_t CFG_GetStmt(PIB* pib, CFG_WORKAREA* work, const char* file, const char* keyword,
                     const char* value, uint32_t flags, CFG_STMT* stmt);
/* Sub-statement from start keyword to end keyword (null: ":"). */
uint16_t CFG_GetSubStmt(PIB* pib, CFG_WORKAREA* work, const char* text, const char* start,
                        const char* end, uint32_t mode, CFG_SUBSTMT* sub);
/* Value of a keyword; null or "" keyword walks the keyword=value pairs. */
uint16_t CFG_GetString(PIB* pib, CFG_WORKAREA* work, const char* text, const char* keyword,
                       uint32_t mode, CFG_VALUE* value);
uint16_t CFG_GetSNum(PIB* pib, CFG_WORKAREA* work, const char* text, int16_t* number);
uint16_t CFG_GetUSNum(PIB* pib, CFG_WORKAREA* work, const char* text, uint16_t* number);
uint16_t CFG_GetLNum(PIB* pib, CFG_WORKAREA* work, const char* text, int32_t* number);
uint16_t CFG_GetULNum(PIB* pib, CFG_WORKAREA* work, const char* text, uint32_t* number);
/* "n" or "n TO m" into an ordered pair. */
uint16_t CFG_GetSRange(PIB* pib, CFG_WORKAREA* work, const char* text, CFG_SRANGE* range);
/* Trace setting ("tT1..9") into a trace switch record. */
uint16_t CFG_GetTrace(PIB* pib, CFG_WORKAREA* work, const char* text, CFG_TRACEREC* record);
/* Location and code messages of a parser code (mode CFG_ERRMODE_*). */
uint16_t CFG_Error(PIB* pib, CFG_WORKAREA* work, int32_t code, int32_t msgmode, CFG_ERRMSG* msg);

#ifdef __cplusplus
}
#endif

#endif
