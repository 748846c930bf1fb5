/* PHSUBR: support routines of the Telephony Server host used by the core
 * and the sub-servers. Every call takes the caller's PIB first. */
#ifndef VS_PHSUBR_H
#define VS_PHSUBR_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one line to the internal-error log "TSINTERR.LOG" in the current
 * directory: level 1 error, 0 warning; printf format with its values. */
void ts_loginterr(PIB* pib, int level, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Writes a dump of the block to the file. */
void ts_printpib(PIB* pib, FILE* file);

/* The text naming the type of an instance (its component's short name). */
const char* ts_servtype(PIB* pib, int16_t component, int16_t instance);

/* Test hook: receives every internal-error line (formatted text without
 * time stamp) in addition to the log file. Null removes it. */
typedef void (*PHSUBR_LOG_HOOK)(PIB* pib, int level, const char* text);
void phsubr_set_log_hook(PHSUBR_LOG_HOOK hook);

#ifdef __cplusplus
}
#endif

#endif
