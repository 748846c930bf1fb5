// The preload of the "PRELOAD" statements: a state table copied into named
// shared blocks, a REXX program restored into the preload directory that
// every REXX executor reads when it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sesmon.h"

namespace sesmon {

constexpr std::uint32_t kPreloadBlockSize = 64130;
constexpr int kPreloadBlocks = 16;
constexpr int kRecordsPerBlock = 11;
constexpr std::uint32_t kOffBlocks = 0;    // i16, block 0
constexpr std::uint32_t kOffSteps = 2;     // i16, block 0
constexpr std::uint32_t kOffHeader = 4;    // 26 bytes, block 0
constexpr std::uint32_t kOffNumbers = 30;  // i32 per step, block 0
// i32 per step, block 0: the step's offset from the start of block 0,
// counting the blocks one after the other (kPreloadBlockSize each).
constexpr std::uint32_t kOffAddresses = 4030;
constexpr std::uint32_t kOffRecords = 8030;

// The entry record, named apart from the function Preload.
using PreloadEntry = Preload;

// Reads record `key` of `file` (GetRecDA's equality read, key length 3).
using RecordReader = std::function<std::int16_t(std::int16_t session, const std::string& file,
                                                const std::string& key, int size,
                                                std::int16_t* length, void* buffer)>;
RecordReader plain_reader();

// Removes the REXX preload's work files.
void InitPreload();
void TermPreload();
// 0, or an error code with `failure` the insert of message 2297.
std::int32_t Preload(struct Preload& p, const std::string& node, std::string* failure,
                     const RecordReader& read = plain_reader());
void FreePreload(struct Preload& p);

// The monitor thread's preload of every entry (messages 2297, 2298 and
// 2420) and their release (thread.cpp).
void preload_all(Monitor& m);
void free_all(Monitor& m);

}  // namespace sesmon
