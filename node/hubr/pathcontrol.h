// Path control: looking a path up by number, stopping and cancelling
// server, requester and fast-path paths, cancelling and restarting the
// paths of a local server group, attaching and detaching a local server
// plug-in while the node runs. The node's stop, its restart thread and
// node management call them, on the main or the restart thread, while
// requester threads go on routing.
//
// Operations that end a path answer 0 only when the path is ended: its
// connection closed and its thread out of its transport call (a cancelled
// requester path's thread ended, unless the node is stopping). A stop or
// cancel that could not be completed within its bounded wait answers 860
// (the path carries its stop or cancel mark and ends when it can).
#pragma once

#include <cstdint>

#include "nodeenv.h"

namespace hubr {

// Path number -> entry: 0 found; 2 for a number not above 0; 1 past the
// last requester path.
int32_t path_lookup(NodeEnv& env, int32_t number, PATH_ENTRY** out);

int32_t stop_serv(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* sp);
int32_t stop_req(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* rq);
int32_t cancel_serv(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* sp, uint8_t mark);
int32_t cancel_req(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* rq, uint8_t mark);
int32_t cancel_fp_req(NodeEnv& env, PATH_ENTRY* calling, PATH_ENTRY* fp, uint8_t mark);

// Cancels (mark 2) every path of the group whose first path is `first`.
int32_t can_serv_paths(NodeEnv& env, PATH_ENTRY* calling, int32_t first);
// Makes every path of the group available again.
int32_t start_lcl_srv_paths(NodeEnv& env, PATH_ENTRY* calling, int32_t first);
// Index of the first local server path named `name` (eight characters,
// case ignored), or 0.
int32_t get_locl_serv_path(NodeEnv& env, PATH_ENTRY* calling, const char* name);
// Loads, binds and initialises the plug-in of an extended-interface local
// group whose module is not loaded: 0, 846 (not such a group) or 897 with
// `detail` 891 (module not loadable), 838 (no `server`) or the plug-in's
// init/InitUI result (the group is detached again).
int32_t attach_server(NodeEnv& env, PATH_ENTRY* calling, int32_t first, int32_t* detail,
                      int32_t* detail2);
// Ends a loaded local group whose paths have all ended: `term`, entries
// cleared, module freed. 0 or 846.
int32_t detach_server(NodeEnv& env, PATH_ENTRY* calling, int32_t first);

}  // namespace hubr
