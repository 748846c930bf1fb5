// The outside input of the EHLLAPI service process: its argument (the
// session number) and each request the server leaves in the session's
// service block.
#pragma once

#include <cstdint>

#include "hostlink.h"

namespace emuhooks {

// The session number of the argument: 1 to 10 decimal digits that fit 32
// bits, nothing else; false otherwise.
bool session_arg(const char* text, std::uint32_t* session);

// One request of the block: the provider called with aligned copies of the
// function, length and return code, its answer put back. A length outside
// 0 to EHL_DATA_LEN is answered with return code 2 (a parameter error)
// without calling the provider, which trusts it; no provider answers 1.
void serve_request(EHL_BLOCK* b, EHL_HLLAPI_FN hllapi);

}  // namespace emuhooks
