// What the node's start, main loop and stop ask of the node-management
// service, the node passwords, the audit log and the suspend time.
#pragma once

#include <cstdint>

#include "node.h"

namespace hubr {

// Serves the node-management request in the node path's buffer on the
// main thread and leaves the answer there.
void node_manage(Node& n, PATH_ENTRY* node_path);

// Reads the node's passwords: 0, or non-zero when the block is damaged.
// `*pw_state` gets 0, 5, 10 or 15.
int32_t read_node_passwords(Node& n, int16_t* pw_state);
// Makes the password store of an installation that has none ("PWSTORE.EXE"
// in the current directory, owner-only) with the write password `write`
// (blank-padded) and no read password, scrambled with the time parameter's
// low byte and `param`: 0, or the store's failure code (an existing store
// is left as it is).
int32_t create_password_store(const char write[8], uint32_t time_param, uint8_t param);
// The password check of an indirect request addressed to the node when it
// has passwords: 0, or the reply code of the refusal.
int16_t check_indirect_token(Node& n, PATH_ENTRY* rq);
// Whether an indirect command reaches the command server on a node without
// passwords: only when "nm_open_node" opens the node, as for -4338.
bool open_node_commands();
// Holds back the answer to the requester's failed password or token while
// the node as a whole sees more failures than it lets pass (the
// requester's own thread waits, the node goes on).
void hold_failure(Node& n, PATH_ENTRY* rq);
// The audit line of a request to the command server that the node refused.
void audit_command_refused(Node& n, int16_t code);
// An audit line of the node (start -147, stop -148, indirect requests).
void audit(Node& n, int16_t code, const char* oper, const char* text);
// The pending suspend time of "SUSPENDN.TIM": true with year, month, day,
// hour and minute when there is one.
bool read_suspend_time(int32_t out[5]);
void remove_suspend_time();
// Frees both file transfer slots.
void reset_file_transfer();

}  // namespace hubr
