/* TRNKLIB: the line utilities of the line sub-servers: the new-call and
 * end-call signals to the other components of a line's session. */
#ifndef VS_TRNKLIB_H
#define VS_TRNKLIB_H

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
TRNKLIB_API void nu_signalnewcall(PIB* pib);
TRNKLIB_API void nu_signalendcall(PIB* pib);

#ifdef __cplusplus
}
#endif

#endif /* VS_TRNKLIB_H */
