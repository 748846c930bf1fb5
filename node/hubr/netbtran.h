// The node's NetBIOS transport: one wrapper per NetBIOS command on a path's
// own control block, over the real transport (NBTRNS's real_netb through
// cs_netbios) or the local emulation (NETBIOS3), and the conversation loop
// of a NetBIOS requester path.
//
// `kind` is the path's transport: PE_KIND_NETBIOS (0) real NetBIOS, any
// other value the local emulation. Results of the transport are node return
// codes: 0, or 300 + the NCB return code; 840 when the path carries the
// cancel mark (nothing is submitted then).
#pragma once

#include <cstdint>

#include "ncb.h"
#include "nodeenv.h"
#include "pathent.h"

namespace hubr {

// Directions of send_LAN and receive_LAN.
enum : int { kToServer = 0, kToClient = 1 };

// Submits the block on the transport; the NCB return code. Real NetBIOS
// without a loaded NBTRNS answers NRC_ENVNOTDEF.
uint8_t submit_ncb(NodeEnv& env, NCB* ncb, int kind);
// 0, or 300 + r.
inline int32_t node_rc(uint8_t r) { return r == 0 ? 0 : GS_RC_NETBIOS_BASE + r; }

// SEND of the path's buffer: data length + 16 bytes (never more than the
// buffer). A time-out is counted and is no error. Result in last_rc.
void send_LAN(NodeEnv& env, int direction, int kind, PATH_ENTRY* path, uint16_t data_length);
// RECEIVE into the path's buffer. Result in last_rc; returns the bytes
// received (0 on failure). A reply from a server that announces more data
// than arrived has its reply length cut to what arrived.
int32_t receive_LAN(NodeEnv& env, int direction, int kind, PATH_ENTRY* path);
// CALL of the partner's name from the path's own; the session is kept.
void conn_LAN(NodeEnv& env, int kind, PATH_ENTRY* path);
// LISTEN for any caller on the path's own name; the session and the
// caller's name are kept (a requester path also keeps it as its client).
void wait_for_conn(NodeEnv& env, int kind, PATH_ENTRY* path);
// HANG UP of the path's session; a requester path forgets its partner.
int32_t terminate_conn(NodeEnv& env, int kind, PATH_ENTRY* path);
// CANCEL of the command outstanding on `target`'s control block.
int32_t cancel_LAN(NodeEnv& env, int kind, PATH_ENTRY* target, PATH_ENTRY* trace);
// ADD NAME (name_type 2: ADD GROUP NAME) of the path's own name; a
// duplicate is no failure; others give message 2010.
void add_name(NodeEnv& env, int name_type, int kind, PATH_ENTRY* node_entry, PATH_ENTRY* path);
// DELETE NAME of the path's own name; the result is only traced.
void delete_name(NodeEnv& env, int kind, PATH_ENTRY* node_entry, PATH_ENTRY* path);
// start: protects the adapter with a GS session to "DUMMY_SERVER"; else a
// RESET that frees the adapter. The result goes into the node block's
// result code (messages 2005 or 2303 on failure).
void reset_LAN(NodeEnv& env, int kind, bool start, PATH_ENTRY* node_entry);

// The conversation loop of a NetBIOS requester path, on its own thread;
// returns when the path ends (its stop reason set, or a stop requested).
void netb_req(NodeEnv& env, PATH_ENTRY* path);

// Unbinds every server still in the requester path's bound-table row
// through the router and clears the row's slots.
void unbind_all(NodeEnv& env, PATH_ENTRY* path);

}  // namespace hubr
