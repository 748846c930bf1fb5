// The node dump: every path entry of both tables as hex lines with a
// heading, what each entry points to, and then what each local server
// writes through its `dump` entry, into "<node name>.SNP" (a snapshot) or
// "<node name>.DMP" (a failure dump) in the current directory.
#pragma once

#include <cstdint>

#include "nodeenv.h"

namespace hubr {

// Dump kinds of dump_sys.
inline constexpr int32_t kDumpFailure = 0;
inline constexpr int32_t kDumpSnapshot = 1;

// Writes the dump of `kind` (0 failure, any other value a snapshot). A
// failure dump tells the servers whether an unhandled exception is being
// dumped (`exception`) or the second break. The file is readable by its
// owner only; request data of clients is left out (the I/O area shows the
// request's header alone).
void dump_sys(NodeEnv& env, int32_t kind, bool exception = false);

}  // namespace hubr
