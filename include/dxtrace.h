/* DXTRACE: the trace lines written around the voice library's calls by
 * every sub-server that drives voice devices (a static library linked into
 * each). Lines go to the caller's trace (ts_comp_tr, type 3) and only while
 * it is on; the routines read device attributes and never change a device.
 * An attribute that cannot be read (AT_FAILURE) leaves its part out. */
#ifndef VS_DXTRACE_H
#define VS_DXTRACE_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"
#include "voxlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The trace type of every line. */
#define DXTRACE_TYPE 3

/* One line naming the call: function, " call from " caller (when given),
 * " chan desc=" device and, with a format, a blank and the formatted text;
 * then the termination table entry by entry (tpt), then the call-analysis
 * parameters (cap). `kind` is not read. */
void DxTraceCall(PIB* pib, int kind, const char* function, const char* caller, int device,
                 const DV_TPT* tpt, const DX_CAP* cap, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 8, 9)))
#endif
    ;

/* The result of a call; a negative result adds the device's last error with
 * its name and text. state_flag adds the channel, hook and line state and
 * the call-analysis results, term_flag the termination reasons, the bytes
 * of the last play or record and the buffered digits. */
void DxTraceResult(PIB* pib, const char* function, const char* caller, int16_t result,
                   int16_t device, int state_flag, int term_flag);

/* The device-information record: three trace lines, or three dump lines
 * into the file. */
void DxTraceDevInfo(PIB* pib, const CT_DEVINFO* info);
void DxPrintDevInfo(FILE* file, const CT_DEVINFO* info);

/* The name of a last-error value ("unknown!!" for any other). */
const char* DxErrorName(long error);

#ifdef __cplusplus
}
#endif

#endif
