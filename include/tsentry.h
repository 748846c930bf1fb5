/* The entry points of a Telephony Server sub-server plug-in (the TS_
 * family) and the DLL record in which the initialiser binds them.
 *
 * A plug-in exports each entry under its plain name and states its type
 * beside the definition: VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN). Every entry
 * takes the caller's PIB first and returns a 16-bit code in the low half of
 * an int, 0 for success. */
#ifndef VS_TSENTRY_H
#define VS_TSENTRY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pib.h"
#include "sysk_proc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the sub-server's name (cut to size - 1, NUL-terminated) and gives
 * its implementation type and component number. */
typedef int (*TS_IDENTIFY_FN)(PIB* pib, char* name, uint16_t size, uint32_t* type,
                              int16_t* component);
/* Creates instances first .. first + number - 1 of one "TYPE=" statement
 * (null for a built-in); their threads wait for TS_Start. */
typedef int (*TS_INIT_FN)(PIB* pib, uint16_t first, uint16_t number, const char* statement);
typedef int (*TS_START_FN)(PIB* pib);
typedef int (*TS_STOP_FN)(PIB* pib);
typedef int (*TS_ENDTRACE_FN)(PIB* pib);
/* Writes the sub-server's dump to the open file. */
typedef int (*TS_DUMP_FN)(PIB* pib, FILE* file);
/* 0 when the instance meets the device requirement: the keyword alone
 * (condition TS_QUERY_KEYWORD, value null) or keyword and value
 * (TS_QUERY_VALUE). The two last arguments are 0. */
typedef int (*TS_QUERY_FN)(PIB* pib, uint16_t instance, uint16_t condition, const char* keyword,
                           const char* value, int32_t zero1, int32_t zero2);
/* Bound when present, never called. */
typedef int (*TS_STATUS_FN)(PIB* pib);
typedef int (*TS_RECONFIGURE_FN)(PIB* pib);
typedef int (*TS_TRAPEXIT_FN)(PIB* pib);

#define TS_QUERY_KEYWORD 2
#define TS_QUERY_VALUE 3

/* DLL record: the data block of a hntDLL entry (key: the module name
 * without extension). Entries the module does not export stay null. */
typedef struct TS_DLLREC {
  uint16_t usComp;    /* component of a built-in; 0 for configured modules */
  uint16_t usFlag;    /* 1 for the built-in sub-servers */
  CS_MODULE* pModule; /* null when the module did not load */
  TS_INIT_FN pfnInit; /* mandatory */
  TS_START_FN pfnStart;
  TS_STOP_FN pfnStop;
  TS_QUERY_FN pfnQuery;
  TS_IDENTIFY_FN pfnIdentify; /* mandatory */
  TS_STATUS_FN pfnStatus;
  TS_RECONFIGURE_FN pfnReconfigure;
  TS_DUMP_FN pfnDump;
  TS_TRAPEXIT_FN pfnTrapExit;
  TS_ENDTRACE_FN pfnEndTrace; /* mandatory */
} TS_DLLREC;

/* Name lengths offered to TS_Identify. */
#define TS_NAME_CS 20
#define TS_NAME_TRD 20
#define TS_NAME_SS 80
#define TS_NAME_CONFIGURED 40

#ifdef __cplusplus
}
static_assert(offsetof(TS_DLLREC, pModule) == 8 && offsetof(TS_DLLREC, pfnInit) == 16 &&
                  offsetof(TS_DLLREC, pfnEndTrace) == 88,
              "DLL record field order");
#endif

#endif
