/* TEXTPARS: the generic statement parser (libtextpars.so), the grammar of
 * the CONFREAD parser without the per-instance argument. Loaded by name
 * (the GCFG_*_FN types) or linked. Codes and records: cfgparse.h.
 * Trace: PARSE_TRACE beginning with "y"/"Y" at GCFG_Open writes the trace
 * file "GCFG" + process id (four digits) + ".OUT" in the current directory. */
#ifndef VS_TEXTPARS_H
#define VS_TEXTPARS_H

#include <stdint.h>

#include "cfgparse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* reserved: callers pass null. */
uint16_t GCFG_Open(const char* reserved, CFG_WORKAREA** work);
uint16_t GCFG_Close(CFG_WORKAREA* work);
uint16_t GCFG_GetStmt(CFG_WORKAREA* work, const char* file, const char* keyword, const char* value,
                      uint32_t flags, CFG_STMT* stmt);
uint16_t GCFG_GetSubStmt(CFG_WORKAREA* work, const char* text, const char* start, const char* end,
                         uint32_t mode, CFG_SUBSTMT* sub);
uint16_t GCFG_GetString(CFG_WORKAREA* work, const char* text, const char* keyword, uint32_t mode,
                        CFG_VALUE* value);
uint16_t GCFG_GetSNum(CFG_WORKAREA* work, const char* text, int16_t* number);
uint16_t GCFG_GetUSNum(CFG_WORKAREA* work, const char* text, uint16_t* number);
uint16_t GCFG_GetLNum(CFG_WORKAREA* work, const char* text, int32_t* number);
uint16_t GCFG_GetULNum(CFG_WORKAREA* work, const char* text, uint32_t* number);
uint16_t GCFG_GetSRange(CFG_WORKAREA* work, const char* text, CFG_SRANGE* range);
uint16_t GCFG_GetTrace(CFG_WORKAREA* work, const char* text, CFG_TRACEREC* record);
/* Messages in the language "E", without the message prefix. */
uint16_t GCFG_Error(CFG_WORKAREA* work, int32_t code, int32_t msgmode, CFG_ERRMSG* msg);

/* Entry types for binding by name. */
typedef uint16_t (*GCFG_OPEN_FN)(const char*, CFG_WORKAREA**);
typedef uint16_t (*GCFG_CLOSE_FN)(CFG_WORKAREA*);
typedef uint16_t (*GCFG_GETSTMT_FN)(CFG_WORKAREA*, const char*, const char*, const char*, uint32_t,
                                    CFG_STMT*);
typedef uint16_t (*GCFG_GETSUBSTMT_FN)(CFG_WORKAREA*, const char*, const char*, const char*,
                                       uint32_t, CFG_SUBSTMT*);
typedef uint16_t (*GCFG_GETSTRING_FN)(CFG_WORKAREA*, const char*, const char*, uint32_t,
                                      CFG_VALUE*);
typedef uint16_t (*GCFG_GETSNUM_FN)(CFG_WORKAREA*, const char*, int16_t*);
typedef uint16_t (*GCFG_GETUSNUM_FN)(CFG_WORKAREA*, const char*, uint16_t*);
typedef uint16_t (*GCFG_GETLNUM_FN)(CFG_WORKAREA*, const char*, int32_t*);
typedef uint16_t (*GCFG_GETULNUM_FN)(CFG_WORKAREA*, const char*, uint32_t*);
typedef uint16_t (*GCFG_GETSRANGE_FN)(CFG_WORKAREA*, const char*, CFG_SRANGE*);

#ifdef __cplusplus
}
#endif

#endif
