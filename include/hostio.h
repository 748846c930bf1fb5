/* HOSTIO: the host access client (a stand-in, libhostio.so). A session is
 * a GS session to the host access server's node through GSLIB; the host
 * screen calls come with the host-screen actions. Every call returns a
 * 16-bit code, 0 for success (a GSLIB code otherwise). */
#ifndef VS_HOSTIO_H
#define VS_HOSTIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a session to the node `server` for `client`: timeout in 500 ms
 * units (0: none), count sessions to reserve, type 64; `buffer` receives
 * the session buffer of `length` bytes (null: not wanted). */
int16_t ComOpen(int32_t adapter, const char* server, const char* client, int32_t timeout,
                int32_t count, int32_t type, void** buffer, uint32_t length, int16_t* session);
int16_t ComClose(int16_t session);

#ifdef __cplusplus
}
#endif

#endif
