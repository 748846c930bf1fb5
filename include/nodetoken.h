/* The request token and the password area of node management, shared by
 * the client (NODAP) and the node (HUBR links NODAP). Exported by
 * libnodap.so.
 *
 * The token is the first nine bytes of the data of a node-management
 * request:
 *    0  4 bytes  stamp: the low 32 bits of the time the client made it, in
 *                microseconds since 1970 on the node's clock
 *    4  4 bytes  the first four bytes of HMAC-SHA-256, keyed with the
 *                eight-byte password (blank-padded), over "VSNMTOK2", the
 *                time parameter (u32), the parameter byte, the full 64-bit
 *                stamp, the 16-byte header as sent (its data length counts
 *                the token) and the data behind the token
 *    8  1 byte   parameter byte chosen by the client
 * Without the password no token can be made for a request. The node takes
 * the stamp's high bits from its own clock (the value nearest to it), so a
 * token is fresh only within NODETOKEN_WINDOW_US of the node's clock, and
 * its replay guard remembers every token it accepted while it is fresh.
 *
 * The client learns the node's clock from the password-state answer
 * (-262): the node puts nodetoken_clock_us() as an int64 at offset 56 of
 * its answer (NODETOKEN_STATE_SIZE bytes). A 56-byte answer has no clock;
 * the client then stamps with its own.
 *
 * The time parameter is derived from the node's start time as broken-down
 * local time; the node answers that time to the password-state query, so
 * both sides derive the same value.
 *
 * The password area (256 bytes) of the password requests:
 *    0  8 bytes  the eight-byte password (blank-padded) XOR the first eight
 *                bytes of HMAC-SHA-256 keyed with the password in force
 *                over "VSNMPWA1", the time parameter (u32), the parameter
 *                byte, the function code (i16) and the nonce
 *    8 16 bytes  nonce: fresh random bytes of this request
 *   24           random filler
 * The password in force is the node's write password (eight blanks while
 * none is set) for the password commands, and the password being verified
 * for the verification request (-4345): the node opens that area with each
 * of its passwords and compares with the same password. Without the key the
 * area tells nothing of the password. The stored form of the node's
 * password block is another matter (ScramblePassword, nodap.h).
 *
 * The first write password (-313 while the node has none) has no password
 * in force to key its area; the node answers the password-state query with
 * its X25519 public key at offset 64 (NODETOKEN_STATE_KEYED_SIZE bytes), a
 * key pair of its own run. The client keys the area with a key pair of its
 * own request: its public key in the filler at NODETOKEN_AREA_PEER, the
 * mark "VSNMPWX1" at NODETOKEN_AREA_MARK, and as the key in force the first
 * eight bytes of HMAC-SHA-256 keyed with the shared secret over the mark,
 * the client's and the node's public keys. */
#ifndef VS_NODETOKEN_H
#define VS_NODETOKEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NODETOKEN_SIZE 9
#define NODETOKEN_STAMP_SIZE 4
#define NODETOKEN_MAC_SIZE 4
#define NODETOKEN_OFF_STAMP 0
#define NODETOKEN_OFF_MAC 4
#define NODETOKEN_OFF_PARAM 8
#define NODETOKEN_PWD_SIZE 8
/* A token is fresh while its stamp is within this many microseconds of the
 * node's clock, either way. */
#define NODETOKEN_WINDOW_US 120000000LL
/* The password-state answer with the node's clock. */
#define NODETOKEN_STATE_CLOCK 56
#define NODETOKEN_STATE_SIZE 64
#define NODETOKEN_STATE_KEY 64
#define NODETOKEN_STATE_KEYED_SIZE 96
#define NODETOKEN_KX_SIZE 32

#define NODETOKEN_AREA_SIZE 256
#define NODETOKEN_AREA_NONCE 8
#define NODETOKEN_AREA_NONCE_SIZE 16
#define NODETOKEN_AREA_PEER 24
#define NODETOKEN_AREA_MARK 56

/* Results of nodetoken_verify and nodetoken_guard_check. */
#define NODETOKEN_OK 0
#define NODETOKEN_BAD 1   /* not made with this password for this request */
#define NODETOKEN_STALE 2 /* made outside the window around the node's clock */
#define NODETOKEN_SEEN 3  /* accepted before */
#define NODETOKEN_FULL 4  /* the guard holds as many fresh tokens as it may */

/* The clock of tokens: microseconds since 1970. */
int64_t nodetoken_clock_us(void);

/* Broken-down time as the password-state answer carries it: seconds,
 * minutes, hours, day of month, month 0..11, years since 1900, day of week,
 * day of year, daylight-saving flag. */
uint32_t nodetoken_time_param(const int32_t tm[9]);
/* The client's parameter byte (low byte of the result) for a local time in
 * seconds since 1970. */
int32_t nodetoken_param_byte(int64_t local_time);

/* record: a GS request record whose header is final (its data length
 * counts the token) and whose data behind the first nine bytes are in
 * place. Writes the token into the first nine data bytes, stamped with
 * `stamp_us` (the node's clock). 0, or -1 for a null argument or a data
 * length below nine. */
int32_t nodetoken_build(uint32_t time_param, uint8_t param_byte, const char password[8],
                        int64_t stamp_us, void* record);
/* record: a received request whose data start with the token. NODETOKEN_OK
 * when the token was made with this password for this request and is fresh
 * at `now_us` (the node's clock); NODETOKEN_BAD, NODETOKEN_STALE, or -1 for
 * a null argument or a data length below nine. A token made more than 2^31
 * microseconds away from `now_us` reads as made at another time: BAD. */
int32_t nodetoken_verify(uint32_t time_param, const char password[8], const void* record,
                         int64_t now_us);

/* Replay guard of the node: every token it accepted, while it is fresh,
 * at most `capacity` at once. */
typedef struct NODETOKEN_GUARD NODETOKEN_GUARD;
NODETOKEN_GUARD* nodetoken_guard_create(uint32_t capacity);
/* For a record whose token nodetoken_verify accepted: NODETOKEN_OK when it
 * is new (it is remembered until it is stale), NODETOKEN_SEEN,
 * NODETOKEN_STALE, or NODETOKEN_FULL (refused: the guard forgets no fresh
 * token). -1 for a null argument or a data length below nine. */
int32_t nodetoken_guard_check(NODETOKEN_GUARD* guard, const void* record, int64_t now_us);
void nodetoken_guard_destroy(NODETOKEN_GUARD* guard);

/* The password area of `password` keyed with `key`, the password in force.
 * 0, or -1 when no random bytes could be had or an argument is null. */
int32_t nodetoken_area_seal(const char key[8], uint32_t time_param, uint8_t param_byte,
                            int16_t function, const char password[8],
                            uint8_t area[NODETOKEN_AREA_SIZE]);
/* The password an area carries for `key`. 0, or -1 for a null argument. */
int32_t nodetoken_area_open(const char key[8], uint32_t time_param, uint8_t param_byte,
                            int16_t function, const uint8_t area[NODETOKEN_AREA_SIZE],
                            char password[8]);

/* A fresh X25519 key pair. 0, or -1. */
int32_t nodetoken_kx_keypair(uint8_t secret[NODETOKEN_KX_SIZE],
                             uint8_t public_key[NODETOKEN_KX_SIZE]);
/* The password area of a first write password for the node of public key
 * `node_public`: 0, or -1. */
int32_t nodetoken_area_seal_kx(const uint8_t node_public[NODETOKEN_KX_SIZE], uint32_t time_param,
                               uint8_t param_byte, int16_t function, const char password[8],
                               uint8_t area[NODETOKEN_AREA_SIZE]);
/* The password such an area carries for the node of key pair `node_secret`
 * and `node_public`: 0, or -1 for an area without the mark (or a null
 * argument, or a peer key that gives no secret). */
int32_t nodetoken_area_open_kx(const uint8_t node_secret[NODETOKEN_KX_SIZE],
                               const uint8_t node_public[NODETOKEN_KX_SIZE], uint32_t time_param,
                               uint8_t param_byte, int16_t function,
                               const uint8_t area[NODETOKEN_AREA_SIZE], char password[8]);

/* ---- Write authority of the node's server plug-ins.
 * A server plug-in of the node process asks the node whether a request
 * carries a token of the node's write password, made for that request as
 * the node-management token is (a client makes it with
 * nodetoken_sign_for_node). The node registers its check when it reads its
 * passwords; a process without a node has none. */

/* record: the request a plug-in received, its data beginning with the
 * token; null asks whether the node grants write authority without a
 * token (a node without a write password that "nm_open_node" opens).
 * path: the plug-in's server path entry, whose client a failure counts
 * against. NODETOKEN_OK, or non-zero: refused. */
typedef int32_t (*NODETOKEN_NODE_CHECK)(const void* record, void* path);
/* Registers the node's check (null: none). */
void nodetoken_set_node_check(NODETOKEN_NODE_CHECK check);
/* The registered check's answer; -1 when no check is registered. */
int32_t nodetoken_node_check(const void* record, void* path);

/* The client's side: writes into the first nine data bytes of `record` (a
 * request whose header is final and whose data behind the token are in
 * place) the token of `password` (eight bytes, blank-padded) for the node
 * whose password-state answer (-262) is `state`, `length` bytes. 0, or -1
 * for a null argument, an answer shorter than 56 bytes or a data length
 * below nine. */
int32_t nodetoken_sign_for_node(const void* state, uint32_t length, const char password[8],
                                void* record);

/* A GS record sent on `session` and its reply received into it (GSLIB's
 * SrqRrsGS, or a stand-in): 0, or the transport's code. */
typedef int16_t (*NODETOKEN_SEND)(int16_t session, void* record);

/* Bytes of the record nodetoken_show_password works in: a GS header (16)
 * and the largest password-state answer. */
#define NODETOKEN_SHOW_SIZE (16 + NODETOKEN_STATE_KEYED_SIZE)

/* Shows `password` (eight bytes, blank-padded) to the server plug-in
 * `server` of the node that `session` reaches: asks the node's name (when
 * `node` is null or empty) and its password state, and sends `server` the
 * request `function` whose data is the token of the password (room for
 * `reply_room` bytes of reply, at most NODETOKEN_STATE_KEYED_SIZE).
 * record: NODETOKEN_SHOW_SIZE bytes. 0 when the server answered: `record`
 * holds its reply (its header's function is the GS reply code, its maximum
 * reply the reply's length); the transport's code when a send failed; -1
 * when no token could be made (the node refused or gave no name or state,
 * or an argument is null). */
int32_t nodetoken_show_password(NODETOKEN_SEND send, int16_t session, const char* node,
                                const char* server, int16_t function, uint16_t reply_room,
                                const char password[8], void* record);

/* The installation's own write password for a session to `node`: 0 with
 * the password (blank-padded) when `node` is null, empty or the
 * installation's "zoz_name" ("VSGBL.CFG") and "WRITEPW.TXT" of the current
 * directory holds one (1 to 8 characters on its first line); -1 otherwise.
 * The installation's tools, which run in its directory, show it this way. */
int32_t nodetoken_own_password(const char* node, char password[8]);

#ifdef __cplusplus
}
#endif

#endif
