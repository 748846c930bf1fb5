// Where the name queries read a path entry: the entry is a fixed-offset
// record (node path, server and requester tables contiguous, the node path
// first), walked back in steps of one entry to the entry of table index 0.
#pragma once

#include <cstddef>

namespace comnlib::pathent {
constexpr std::size_t kSize = 532;          // one path entry
constexpr std::size_t kOffName = 0;         // char[8]
constexpr std::size_t kNameLen = 8;
constexpr std::size_t kOffTableIndex = 188; // int32
constexpr std::size_t kOffNetbName = 352;   // char[16] on the node path ("LISTEN=")
constexpr std::size_t kNetbNameLen = 16;
}  // namespace comnlib::pathent
