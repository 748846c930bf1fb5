/* Alert transports of the host access server: ALRTX's "SendAlert" and the
 * user exit USRALERT's "AlertsProbe", both loaded by name from the
 * installation directory. SendAlert answers 0 when it took the alert. */
#ifndef VS_ALRTX_H
#define VS_ALRTX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*ALRTX_SENDALERT_FN)(const char* type, const char* resource, const char* detail,
                                      const char* product, const char* version, const char* ppno,
                                      int32_t a, int32_t b, int32_t c, const char* code,
                                      const char* text);
typedef int32_t (*USRALERT_PROBE_FN)(const char* type, const char* resource, const char* detail,
                                     int32_t a, int32_t b, int32_t c, const char* text,
                                     int32_t reserved);

/* The stand-ins append each call as a line to "ALRTX.LOG" or
 * "USRALERT.LOG" in the current directory: the arguments joined by "|".
 * ALRTX refuses (answers 1) while VS_ALRTX_REFUSE is set to 1. */
#define ALRTX_LOG "ALRTX.LOG"
#define USRALERT_LOG "USRALERT.LOG"

#ifdef __cplusplus
}
#endif

#endif
