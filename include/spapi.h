/* SPAPI (libspapi.so): the speech client API. A speech session is a GSLIB
 * session bound to the speech server "KQSERVER"; its handle is the GSLIB
 * session number (0 to 2048). Every call is exported under its plain name.
 *
 * Results common to every call: 0 success; 6 an argument refused (nothing
 * sent); 7 the handle is not an open session; 198 the support process
 * died (the session is closed); 199 a system error or an answer not
 * expected; 200 and above a GSLIB transport code passed through.
 *
 * Trace: KQAPI_TRACE starting with "Y" (any case) writes "KQAP<pid mod
 * 10000>.OUT" in the current directory. */
#ifndef VS_SPAPI_H
#define VS_SPAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles 0 to KQ_MAX_HANDLE. */
#define KQ_MAX_HANDLE 2048
/* Session type bit: `buffer` is the caller's own session buffer. */
#define KQ_TYPE_OWN_BUFFER 0x10
/* Session buffer asked of GSLIB when the caller supplies none and gives a
 * length below 16. */
#define KQ_DEFAULT_BUFFER 16384

/* Further results. */
#define KQ_RC_NO_EC 3 /* KQlinkCT: no echo canceller available */

/* Opens a speech session on `node` for `client` (1 to 16 characters; node
 * 1 to 8) named `applic` (or, when null or empty, the client name) and
 * stores its handle. With `echo_cancel` non-zero the echo canceller is
 * attached to the telephony session `tel_session` (negative: none). With a
 * non-empty `engine` a default recognition connection with the context
 * profile `profile` is attached at once. `type` goes to GSLIB; without
 * KQ_TYPE_OWN_BUFFER `buffer` is the address of a pointer that receives
 * GSLIB's session buffer (or null). */
int16_t KQopen(int16_t* handle, const char* engine, int32_t echo_cancel, const char* profile,
               const char* applic, int16_t tel_session, const char* client, const char* node,
               int16_t adapter, int16_t timeout, int16_t count, int16_t type, void* buffer,
               uint16_t length);
/* Unbinds and closes; detaches an echo canceller this session attached and
 * ends the telephony session's audio stream. The unbind's result, or 7. */
int16_t KQclose(int16_t handle);
/* Attaches the echo canceller to the session's telephony session: 0 (also
 * when another owner holds it), KQ_RC_NO_EC, 7 or 199. */
int16_t KQlinkCT(int16_t handle);
/* Detaches the echo canceller when this session attached it: 0 or 7. */
int16_t KQunlinkCT(int16_t handle);
/* Sets the support process's trace: the digits 0 to 9 of `switches` name
 * the switches set. 0, 7, or a mapped server code. */
int16_t KQtrace(int16_t handle, int32_t flush, int32_t set, int32_t in_memory,
                const char* switches);

#ifdef __cplusplus
}
#endif

#endif
