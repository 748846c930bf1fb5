// Routing of GS request records: the server of a record's name, the claim
// and release of its instances, binds and unbinds in the requester's row
// of the bound table, and the hand-on to a local plug-in, a remote server
// path or the node's main thread.
#pragma once

#include <cstdint>
#include <string>

#include "node.h"

namespace hubr {

// Routes the record in the requester path's buffer and leaves the reply
// there (reply code, reply length, data). `forced` passes a negative
// function code to the server instead of serving it as a bind, an unbind
// or a node-management request. Returns the reply length.
uint16_t goto_server(Node& n, PATH_ENTRY* rq, bool forced);
// The same as NodeEnv's router hook.
uint16_t route(NodeEnv& env, PATH_ENTRY* rq, bool forced);

// Finds and claims an instance of the server `name` for the requester:
// 0, or 854/860 (802/801 for an indirect request). `*sp` is the instance.
int16_t get_server(Node& n, PATH_ENTRY* rq, const char name[GS_NAME_LEN], PATH_ENTRY** sp,
                   bool indirect);
// The client of a requester path as the node shows it: the partner name
// of a NetBIOS or fast-path requester, the peer text of a TCP/IP one
// (blanks dropped; empty when it has none).
std::string client_text(Node& n, const PATH_ENTRY* rq);

// Releases an instance after a one-off request or the last unbind.
void free_server(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp);

// Enters the server in the requester's row under `name`: 0, or 849 when
// the row is full. A name already in the row counts one more bind.
int16_t get_bind_slot(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp, const char name[GS_NAME_LEN]);
// Counts one bind of the server less; the slot is cleared at 0. Returns
// the binds left (0 also when the server is not in the row).
int32_t free_bind_slot(Node& n, PATH_ENTRY* rq, PATH_ENTRY* sp);

// Unbinds every server still bound through the requester path (its client
// went away or the path ended): one unbind per slot, whatever its count.
void release_binds(Node& n, PATH_ENTRY* rq);
// Clears the requester's row of an ended path.
void clear_row(Node& n, PATH_ENTRY* rq);

// The row index of a requester path, and its lock.
int32_t row_index(const Node& n, const PATH_ENTRY* rq);

// Whether a configured server name serves a requested one: equal up to a
// "*" in either.
bool name_matches(const char configured[GS_NAME_LEN], const char requested[GS_NAME_LEN]);

}  // namespace hubr
