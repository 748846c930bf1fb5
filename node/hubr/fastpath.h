// The fast path: code inside the node's process sends a record through a
// fast-path requester path it has claimed; a bound extended-interface
// plug-in is called at once on the caller's thread. Also the performance
// records of requester paths.
#pragma once

#include <cstdint>

#include "node.h"

namespace hubr {

// The node's fast-path service routine (PE_FP_SERVICE_FN).
extern "C" void fp_server(PATH_ENTRY* fast_path, int32_t forced);
// The same for a given node.
void fp_serve(Node& n, PATH_ENTRY* fp, bool forced);

// Performance records (24 bytes) in a requester path's buffer: started
// when a request is handed on, completed when its reply is back. Nothing
// happens for a path without a performance buffer and file.
inline constexpr int kPerfRecord = 24;
inline constexpr int kPerfRecords = 100;
void perf_start(const Node& n, PATH_ENTRY* rq, const GS_HDR* rec);
void perf_end(const Node& n, PATH_ENTRY* rq, const GS_HDR* rec);
// The first record of the buffer, written out at the stop.
void perf_flush_first(PATH_ENTRY* rq);

// "FP_REENT.OUT": the block written when a bound server is entered again.
inline constexpr const char* kReentryFile = "FP_REENT.OUT";

}  // namespace hubr
