// NetBIOS engine shared by the local emulation (HUBRBIOS) and the real
// transport (NBTRNS). Sessions run between processes of one machine over
// Unix-domain sequenced-packet sockets in the installation's namespace.
#pragma once

#include "ncb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flavour of the submitting transport. */
#define NBE_EMULATION 0 /* session word in ncb_reserve[0..1], adapter ignored */
#define NBE_REAL 1      /* session in ncb_lsn, adapters 0 to 3 */

/* Runs one command to completion; returns its return code, which is also
 * stored in ncb_retcode and ncb_cmd_cplt. Any thread may call it; a
 * command pending in one thread can be cancelled from another. */
unsigned char nbe_submit(NCB* ncb, int flavour);

/* The process id of the other end of the session that the block names
 * (adapter and session number as for a SEND): 0 with *pid set, or
 * NRC_SNUMOUT when this process has no such session. */
unsigned char nbe_session_peer(const NCB* ncb, int flavour, uint32_t* pid);

#ifdef __cplusplus
}
#endif
