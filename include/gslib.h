/* GSLIB: the general server interface client (libgslib.so). Carries GS
 * request records (gsrec.h) between a client and a node; the reply comes
 * back into the same buffer.
 *
 * Route of a session, chosen at open:
 *   - TCP/IP when the service "vsi_" + node name resolves: the mapping file
 *     GSLIB_PORT_FILE in the current directory, then the one in GSLIB's own
 *     (installation) directory, then the environment variable of that
 *     name, then the services database. The record travels unframed; its
 *     header says how many bytes follow.
 *   - NetBIOS otherwise: the node's name blank-padded to 16 is called from
 *     the client name; adapter 255 uses the local emulation, 150 to 153 the
 *     NetBIOS adapters 0 to 3, any other value adapter 0.
 *
 * Results are GS reply codes: 0, a server's reply code (SrqRrsGSP), or a
 * transport code 300 + n (NetBIOS return code n) or 888. */
#ifndef VS_GSLIB_H
#define VS_GSLIB_H

#include <stdint.h>

#include "gsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mapping file: lines "vsi_<node> <port>[/tcp] [<host>]"; blank lines and
 * lines starting with "*" or "#" are comments. The environment variable
 * "vsi_<node>" holds "<port>" or "<host>:<port>". The host defaults to
 * 127.0.0.1. */
#define GSLIB_PORT_FILE "GSPORTS.CFG"
#define GSLIB_SERVICE_PREFIX "vsi_"

#define GSLIB_ADAPTER_LOCAL 255     /* local NetBIOS emulation */
#define GSLIB_ADAPTER_FIRST 150     /* 150..153: NetBIOS adapters 0..3 */
#define GSLIB_DEFAULT_BUFFER 0x4000 /* session buffer when 0 is asked for */
#define GSLIB_MAX_NAME 16           /* node and client names */
#define GSLIB_MAX_TIMEOUT 127       /* in 500 ms units; 0 waits without limit */
#define GSLIB_MAX_SESSIONS 1024     /* sessions 1 to 1024 at once per process */

/* Transport codes of the library itself (besides those of the route):
 *   GS_RC_NB_BADARG (303)     an argument out of range or missing
 *   GS_RC_NB_BADSESSION (308) no such session
 *   GS_RC_NB_NORESOURCE (309) session table full
 *   GS_RC_NB_TIMEOUT (305)    no reply within the time-out (session closed)
 *   GS_RC_NB_CLOSED (310)     the node closed the session, or it was closed
 *   GS_RC_NB_NOCALL (320)     nobody answers the node's name or port
 *   GS_RC_NB_BADNAME (321)    empty or over-long node or client name
 *   GS_RC_NB_ABORTED (324)    connection broken
 *   GS_RC_NB_NOOSRES (353)    no memory or sockets
 *   GS_RC_NB_NOENV (352)      the NetBIOS route is not available
 *   GS_RC_TOO_LARGE (888)     request larger than the session buffer, or
 *                             reply larger than the caller accepts (it is
 *                             read and dropped; the session stays usable) */

/* Type bit of a caller that keeps its own session buffer: `buffer` is then
 * that buffer, never written through. */
#define GSLIB_TYPE_OWN_BUFFER 0x10

/* Opens a session to `node`. timeout: reply wait in 500 ms units (0: no
 * limit; a connect waits at most 30 s then). count: sessions to reserve
 * (>= 1). type: 64. On 0, *buffer (when given, and without
 * GSLIB_TYPE_OWN_BUFFER) receives the address of a session buffer of `size`
 * bytes (GSLIB_DEFAULT_BUFFER for 0) that lives until CloSesGS, and
 * *session the session number. */
int16_t OpnSesGSE(int32_t adapter, const char* node, const char* client, int32_t timeout,
                  int32_t count, int32_t type, void** buffer, uint32_t size, int16_t* session);

/* Sends the record at `record` (header and data length bytes) and receives
 * the reply into it: at most the header's maximum reply length bytes (and
 * no more than the session buffer holds when the record lies in it). */
int16_t SrqRrsGS(int16_t session, void* record);

/* Builds the header (server name blank-padded to 8, function, data length,
 * format 0, maximum reply = reply_size) in front of `data`, sends it and
 * receives the reply data into `reply`; the reply header is also left in
 * the first 16 bytes of the session buffer. Outputs may be null: reply
 * length, server reply code and detail (reply bytes 10 to 13). The result
 * is the server reply code (0 success) or a transport code, for which the
 * stored server reply code is 0. */
int16_t SrqRrsGSP(int16_t session, const char* server, int16_t function, const void* data,
                  uint16_t length, void* reply, uint16_t reply_size, uint16_t* reply_length,
                  int16_t* server_rc, uint32_t* detail);

/* Ends the session and frees its buffer; a request still running on it
 * ends with 310. 0, or 308 for an unknown session. */
int16_t CloSesGS(int16_t session);

/* From another thread, for a client whose node stops: ends the request
 * that each session of this process has running (it ends with 310) and
 * refuses later requests with 310; the sessions stay until CloSesGS. The
 * number of sessions it ended. */
int16_t AbortSesGS(void);

#ifdef __cplusplus
}
#endif

#endif
