// Action definitions: the key of a user definition and the module rule of
// user definitions.
#pragma once

#include <cstdint>
#include <string>

namespace appstor {

// The key of user action `name` with n keys of its sum already taken: seven
// upper-case hexadecimal digits and a NUL (8 bytes) of n plus the sum of
// i x character i (i from 1, each a signed byte), taken modulo 2^28.
std::string user_action_key(const char* name, uint32_t n);

// A module name of letters, digits and "_" (1 to 8) and an entry point
// that is a C identifier (1 to 16).
bool plain_action_module(const char* module, const char* entry);

}  // namespace appstor
