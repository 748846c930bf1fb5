// The GS request record as the node handles it: the header and data of a
// record for an EBCDIC server path, indirect requests, and the answer the
// node writes itself when it ends a request with a reply code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gsrec.h"

namespace hubr {

// Before sending to an EBCDIC server path: swaps the maximum reply length,
// the function code and the data length, and converts the name to EBCDIC.
void header_to_ebcdic(GS_HDR* h);
// After the reply: swaps the reply code, converts the name back and swaps
// the reply length. Offset 10 stays as the server wrote it.
void header_from_ebcdic(GS_HDR* h);

// Data conversion of a server path with "CONVERT_DATA": when the record's
// format differs from the server's, converts the request data (data length
// bytes, at most `room`, read before any swap) into the server's code and
// sets the format byte to the server's. True when it converted.
bool data_to_server(GS_HDR* h, uint8_t server_format, size_t room);
// After a reply that the transport delivered, whatever its reply code:
// converts the reply data (reply length bytes, at most `room`) back and
// sets the format byte to the requester's (1 for an ASCII server, 0 for an
// EBCDIC one).
void data_from_server(GS_HDR* h, uint8_t server_format, size_t room);

// An indirect request (-127, -126, -125) addressed to the node: moves the
// target's name and function into the header, the data down by 10 bytes,
// and gives the function to route with (the inner code, a bind or an
// unbind). A record with fewer than 10 data bytes is no indirect request:
// false and the record unchanged.
bool unwrap_indirect(GS_HDR* h, int16_t* route_function);
// The node's own name back into the header after an indirect request.
void restore_node_name(GS_HDR* h, const char node_name[GS_NAME_LEN]);

// The node ends a request itself with a reply code: reply length 0 and
// the path's four detail bytes at offsets 10 to 13.
void node_reply(GS_HDR* h, int16_t code, const uint8_t detail[4]);

}  // namespace hubr
