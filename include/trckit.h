/* TRCKIT: the Telephony Server trace facility. Each PIB traces into its
 * own file "TS%02d%04d.OUT" (component, instance) in the current directory,
 * through three 4000-byte buffers, or into a ring of those buffers held in
 * memory until an error line, a flush or a stop. */
#ifndef VS_TRCKIT_H
#define VS_TRCKIT_H

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRC_ROTATE_SIZE 1400000u /* a larger file is renamed at the next write */
/* The total bytes of one component's trace files (GPARM_TRACE_TOTAL of
 * "VSGBL.CFG"; 0: no bound): files rotated aside are removed, oldest
 * first, beyond it, and a file is rotated past a quarter of it when that is
 * below TRC_ROTATE_SIZE. */
#define TRC_DUMP_MAX 16000  /* most bytes of a type-4 dump */
#define TRC_MSG_REPORT 3994 /* operator message of every trace report */

/* Prepares the trace of a new block and applies its own switch record. */
int tr_trace_init(PIB* pib);

/* Starts, changes or stops the trace (mode byte 0 stops it). */
int tr_change_sw(PIB* pib, const TRACESW* record, int in_memory);

/* Writes what is held: in memory mode the previous and current buffer. */
int tr_trace_flush(PIB* pib);

/* Writes what is held and ends the block's trace for good. */
void tr_trace_stop(PIB* pib);

/* Writes one line of `type` (1 entry/exit by sub-type 0/other, 2 error,
 * 3 event, 4 dump of `value` bytes at `text`, 7 message system, ...). */
void ts_comp_tr(PIB* pib, int type, int subtype, const char* text, int value);

#ifdef __cplusplus
}
#endif

#endif
