// The node's TCP/IP wrappers around IPTRANS and the conversation loop of a
// TCP/IP requester path. Results go into the path's last return code.
#pragma once

#include <cstdint>

#include "node.h"

namespace hubr {

// Directions of a transfer: a request (sent to a server, received from a
// client) or a response (received from a server, sent to a client).
inline constexpr int kRequest = 0;
inline constexpr int kResponse = 1;

// A client that has begun a record must finish it within this many seconds
// (a requester path without "TIMEOUT="); otherwise the path drops it.
inline constexpr int32_t kRecordSeconds = 30;

// One operation of IPTRANS on the block: its result.
int32_t ipt_call(Node& n, IPT_BLOCK& b, int32_t op);
// Opens the connection of a server path: 0, 320 (service unresolved or
// connect timed out) or the failing operation's result.
int32_t conn_TCPIP(Node& n, PATH_ENTRY* sp);
// Prepares the node's listening socket: 0, 321 or the failing result.
int32_t init_client_TCPIP(Node& n);
// Tells the user what to do about the result `rc` of init_client_TCPIP:
// for 321 the mapping file at fault, for an address that cannot be bound
// the node, its address and where that comes from.
void explain_listen_failure(Node& n, int32_t rc);
// Sends the record (data length + 16 bytes).
int32_t send_TCPIP(Node& n, int direction, PATH_ENTRY* p, uint16_t data_length);
// Receives one whole record into the path's buffer; a request or a reply
// announcing more than the buffer holds gives 888 before its data is read.
int32_t receive_TCPIP(Node& n, int direction, PATH_ENTRY* p);
// Closes the path's connection.
void terminate_TCPIP(Node& n, PATH_ENTRY* p);
// Ends every transfer on the path's connection from another thread; the
// path's own thread closes it.
void shutdown_TCPIP(Node& n, PATH_ENTRY* p);
// Ends the lobby and wakes every requester thread waiting for a caller,
// for good.
void shutdown_listener(Node& n);

// The conversation loop of a TCP/IP requester path, on its own thread.
void tcpip_req(Node& n, PATH_ENTRY* p);

}  // namespace hubr
