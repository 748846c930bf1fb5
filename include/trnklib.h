/* TRNKLIB: the line utilities of the line sub-servers: the tone
 * definitions on a line's voice channel and the new-call and end-call
 * signals to the other components of a line's session. */
#ifndef VS_TRNKLIB_H
#define VS_TRNKLIB_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRNKLIB_API __attribute__((visibility("default")))

/* Tells every other component instance attached to the line's session that
 * a call starts (ends): components 1, 4, 7 to 16 get TSID_NEWCALL
 * (TSID_ENDCALL); the voice instance gets VPID_NEWCALL (VPID_ENDCALL) and
 * is waited for (VPID_CALLMSGREP, bounded by PHSUBR_RESPONSE_WAIT) before
 * components 7 to 16 hear of it. */
/* Checks the six tone tables once per process: each valid tone gets its
 * identifier (1, 2, ... over the tables in class order), an invalid one
 * type 999 and identifier 9999 after its operator message. 0, or 1 when a
 * table cannot be read (then checked again by the next call). */
TRNKLIB_API int16_t nu_checktones(PIB* pib, int16_t unused1, int16_t unused2);
/* Flag 2: builds the hang-up and user tones on the channel; flag 1: changes
 * the standard call-progress tones (enhanced only). *hup_list receives the
 * process's hang-up tone list (identifiers ended by 255), or null. 0 or 1. */
TRNKLIB_API int16_t nu_settones(PIB* pib, int16_t chan, uint16_t flags, uint16_t enhanced,
                                unsigned char** hup_list);
/* Prints the six tables. */
TRNKLIB_API void nu_printtones(PIB* pib, FILE* file);

TRNKLIB_API void nu_signalnewcall(PIB* pib);
TRNKLIB_API void nu_signalendcall(PIB* pib);

#ifdef __cplusplus
}
#endif

#endif /* VS_TRNKLIB_H */
