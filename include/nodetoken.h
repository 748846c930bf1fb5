/* The request token of node management, shared by the client (NODAP) and
 * the node (HUBR links NODAP). Exported by libnodap.so.
 *
 * The token is the first nine bytes of the data of a node-management
 * request:
 *    0  4 bytes  nonce: fresh random bytes of this request
 *    4  4 bytes  the first four bytes of HMAC-SHA-256, keyed with the
 *                eight-byte operator password (blank-padded), over
 *                "VSNMTOK1", the time parameter (u32), the parameter byte,
 *                the nonce, the server name (8), the function code (i16),
 *                the data length without the token (u16) and those data
 *    8  1 byte   parameter byte chosen by the client
 * Without the password no token can be made for a request; the node keeps
 * the tokens it accepted (nodetoken_guard_*) and refuses one seen before.
 *
 * The time parameter is derived from the node's start time as broken-down
 * local time; the node answers that time to the password-state query
 * (-262), so both sides derive the same value. */
#ifndef VS_NODETOKEN_H
#define VS_NODETOKEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NODETOKEN_SIZE 9
#define NODETOKEN_NONCE_SIZE 4
#define NODETOKEN_MAC_SIZE 4
#define NODETOKEN_OFF_NONCE 0
#define NODETOKEN_OFF_MAC 4
#define NODETOKEN_OFF_PARAM 8
#define NODETOKEN_PWD_SIZE 8

/* Broken-down time as the password-state answer carries it: seconds,
 * minutes, hours, day of month, month 0..11, years since 1900, day of week,
 * day of year, daylight-saving flag. */
uint32_t nodetoken_time_param(const int32_t tm[9]);
/* The client's parameter byte (low byte of the result) for a local time in
 * seconds since 1970. */
int32_t nodetoken_param_byte(int64_t local_time);

/* record: a GS request record whose header (name, function, data length)
 * and data (without token) are in place. Writes the nine token bytes.
 * 0, or -1 when no random bytes could be had or an argument is null. */
int32_t nodetoken_build(uint32_t time_param, uint8_t param_byte, const char password[8],
                        const void* record, uint8_t token[NODETOKEN_SIZE]);
/* record: a received request whose data start with the token (its data
 * length counts the token). 0 when the token was made with this password
 * for this request; non-zero otherwise. */
int32_t nodetoken_verify(uint32_t time_param, const char password[8], const void* record);

/* Replay guard of the node: the last `capacity` accepted tokens. */
typedef struct NODETOKEN_GUARD NODETOKEN_GUARD;
NODETOKEN_GUARD* nodetoken_guard_create(uint32_t capacity);
/* 0 when the token of the record is new (it is remembered), 1 when seen. */
int32_t nodetoken_guard_check(NODETOKEN_GUARD* guard, const void* record);
void nodetoken_guard_destroy(NODETOKEN_GUARD* guard);

#ifdef __cplusplus
}
#endif

#endif
