/* IPTRANS: the node's TCP/IP transport module (libiptrans.so, loaded by
 * name). The node makes no socket call of its own: every operation is one
 * call of vs_tcpip with a request block. Sockets are IPv4 stream sockets;
 * a socket value is never 0, so 0 can mean "none". */
#ifndef VS_IPTRANS_H
#define VS_IPTRANS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operations. */
#define IPT_ACCEPT                                                                             \
  1                           /* socket: listening socket; out: value = new socket, peer; on a \
                                 non-blocking listening socket IPT_RC_TIMEOUT when no caller waits */
#define IPT_BIND 2            /* socket, after IPT_SERVICE on the same block */
#define IPT_CONNECT 3         /* socket, after IPT_HOST and IPT_SERVICE on the same block */
#define IPT_HOST 5            /* name: host; out: address */
#define IPT_SERVICE 6         /* name: "vsi_" + a name; out: port (and address, if none yet) */
#define IPT_SET_MODE 7        /* socket, mode: 1 non-blocking, 0 blocking */
#define IPT_LISTEN 8          /* socket */
#define IPT_RECEIVE 9         /* socket, buffer, length, flags; out: value = bytes received */
#define IPT_WAIT 10           /* socket, mode = seconds, wait_for */
#define IPT_SEND 11           /* socket, buffer, length, flags 0: every byte */
#define IPT_SOCKET 12         /* out: value = a new socket */
#define IPT_CLOSE 13          /* socket */
#define IPT_PREPARE_LISTEN 14 /* socket: made reusable for listening */
#define IPT_SHUTDOWN                                          \
  15 /* socket: ends every transfer and accept on it (another \
        thread's too); the socket stays open until closed */
#define IPT_POLL                                                       \
  16 /* buffer: IPT_POLL_ENTRY[length]; mode: time-out in milliseconds \
        (-1 none); out: value = entries with a ready word, 0 on time-out */

/* flags of IPT_RECEIVE: IPT_NOWAIT takes only what has arrived (IPT_RC_TIMEOUT
 * when nothing has). */
#define IPT_NOWAIT 1

/* wait_for of IPT_WAIT. */
#define IPT_WAIT_WRITABLE 1 /* until connected */
#define IPT_WAIT_READABLE 2

/* One socket of IPT_POLL: what to wait for (events) and what is so (ready). */
#define IPT_POLL_DATA 1 /* data to read, or a caller to accept */
#define IPT_POLL_GONE 2 /* the partner closed or reset, or the socket was shut down */
typedef struct IPT_POLL_ENTRY {
  int32_t socket;
  int16_t events; /* IPT_POLL_* bits; IPT_POLL_GONE is always reported */
  int16_t ready;  /* out: IPT_POLL_* bits */
} IPT_POLL_ENTRY;

/* Results: 0; the codes below; any other value is the number of the node
 * message that reports the failure (IPT_MSG_*). */
#define IPT_RC_OK 0
#define IPT_RC_CLOSED 310  /* the partner closed or reset the connection */
#define IPT_RC_TIMEOUT 398 /* IPT_WAIT timed out */
#define IPT_RC_NONAME 399  /* host or service name not resolved */
#define IPT_MSG_SOCKET 2260
#define IPT_MSG_ADDRESS 2261 /* bind, listen or socket option refused */
#define IPT_MSG_CONNECT 2262
#define IPT_MSG_ACCEPT 2263
#define IPT_MSG_SEND 2264
#define IPT_MSG_RECEIVE 2265
#define IPT_MSG_WAIT 2266
#define IPT_MSG_REQUEST 2267 /* unknown operation or argument */
#define IPT_MSG_MODE 2268

#define IPT_PEER_LEN 16

typedef struct IPT_BLOCK {
  int32_t op;       /* IPT_* operation */
  int32_t result;   /* out: IPT_RC_* or a message number */
  int32_t value;    /* out: a socket (IPT_ACCEPT, IPT_SOCKET) or bytes received */
  int32_t socket;   /* in: the socket the operation works on */
  int32_t mode;     /* IPT_SET_MODE: 1 or 0; IPT_WAIT: time-out in seconds */
  int32_t wait_for; /* IPT_WAIT */
  int32_t length;   /* IPT_RECEIVE, IPT_SEND */
  int32_t flags;    /* IPT_RECEIVE: 0 or IPT_NOWAIT; IPT_SEND: 0 */
  void* buffer;     /* IPT_RECEIVE, IPT_SEND */
  const char* name; /* IPT_HOST, IPT_SERVICE */
  uint32_t address; /* out of IPT_HOST / IPT_SERVICE: IPv4 address, network order */
  uint16_t port;    /* out of IPT_SERVICE: port, host order */
  uint8_t resolved; /* 1 once IPT_HOST or IPT_SERVICE set the address */
  uint8_t spare;
  int32_t os_error;        /* out: the errno of a failure, else 0 */
  char peer[IPT_PEER_LEN]; /* out of IPT_ACCEPT: the caller's address, terminated */
} IPT_BLOCK;

/* The module's one entry: carries out the block's operation and returns its
 * result (also in the block). */
int32_t vs_tcpip(IPT_BLOCK* block);
typedef int32_t (*IPT_ENTRY_FN)(IPT_BLOCK* block);

#ifdef __cplusplus
}
#endif

#endif
