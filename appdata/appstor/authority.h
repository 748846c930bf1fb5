// Write authority: which requests change what the installation runs
// (programs, action definitions, control and setup files, and user
// database requests that name such a database), and which clients have
// shown the node's write password for them.
#pragma once

#include <span>
#include <string>

#include "frame.h"

namespace appstor {

// True when the request changes what code or commands the installation
// runs and its client has no write authority (the reply is then
// VAD_RC_NEED_EXCLUSIVE and nothing is touched).
bool needs_write_authority(const Call& c);

// Whether the client has write authority.
bool has_write_authority(const Owner& who);
// Whether a lock entry is what the installation runs: a REXX source or
// tokenised program, a setup file, a control file (the member), a state
// table or an action database (its definitions), by either kind's requests.
bool runs_entry(const std::string& entry, const std::string& member);

// The client's path ended: its authority goes with it.
void drop_write_authority(const Owner& who);
// Every client's authority goes (the server stops).
void drop_all_write_authority();

// The write authority request.
std::span<const Operation> authority_operations();

}  // namespace appstor
