/* HOSTIO: the host access client (a stand-in, libhostio.so). A session is
 * a GS session to the host access server's node through GSLIB; the host
 * screen calls are requests to the server "HOSTLINK" on it (hostlink.h),
 * bound at the first of them. ComOpen and ComClose return 0 or a GSLIB
 * code; the host screen calls return the server's result code (0 success,
 * HL_RC_* of hostlink.h), HOSTIO_RC_GROUP for a group name that cannot be
 * sent, or HOSTIO_RC_SERVER when the session, the request or its reply
 * failed. */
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

#define HOSTIO_RC_GROUP 6    /* group name empty or longer than 32 characters */
#define HOSTIO_RC_SERVER 202 /* no session, or the server did not answer */
#define HOSTIO_OIA_TEXT 81   /* status line text and its NUL */
#define HOSTIO_OIA_DATA 177  /* indicator characters and their NUL */

/* Claims a host session of `group` for the client `appl` within `seconds`
 * and stores its handle (0 when none). */
int16_t ComConnect(int16_t session, const char* group, int32_t* handle, uint16_t seconds,
                   const char* appl);
int16_t ComDisconnect(int16_t session, int32_t handle);
int16_t ComCheckHandle(int16_t session, int32_t handle);
/* Looks for `text` from *row and *column (0 and 0: the top) within
 * `width` characters (0: to the end), waiting up to `seconds`; on 0 the
 * places hold where it begins. */
int16_t ComSearchScreen(int16_t session, int32_t handle, uint16_t* row, uint16_t* column,
                        const char* text, uint16_t width, uint16_t seconds);
/* Types `text` at row and column (0 and 0: at the cursor); an empty text
 * moves the cursor only. A text longer than a request holds goes in
 * pieces, the later ones at the cursor. flags: HL_FLAG_*. */
int16_t ComPutData(int16_t session, int32_t handle, uint16_t row, uint16_t column, const char* text,
                   uint32_t flags);
/* Presses the key of the mnemonic; seconds 0: the server's default. */
int16_t ComPutKeys(int16_t session, int32_t handle, char key, uint16_t seconds, uint32_t flags);
/* Reads *length characters (0: to the end of the screen) from row and
 * column into `buffer` of `size` bytes, NUL-terminated; *length receives
 * the number of characters stored. */
int16_t ComGetData(int16_t session, int32_t handle, uint16_t row, uint16_t column, char* buffer,
                   uint16_t size, uint16_t* length);
/* The status line as text (HOSTIO_OIA_TEXT bytes) and its indicators as
 * '0' and '1' characters (HOSTIO_OIA_DATA bytes); either may be null. */
int16_t ComGetOIA(int16_t session, int32_t handle, char* text, char* data);

#ifdef __cplusplus
}
#endif

#endif
