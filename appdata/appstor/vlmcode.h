// The stored form of a voice logic module's statement list: elements of
// their own total length and code (1-12 a condition, 13 and above an
// operation) with one or two parameters, each its text length + 3, its
// type and its text with a NUL; two zero bytes end the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vadproto.h"

namespace appstor {

// A statement list's record may not reach this many bytes.
constexpr std::size_t kVlmRecordMax = VAD_REC_SIZE;

struct VlmRecord {
  std::vector<uint8_t> bytes;
  bool complete = true;  // every statement passed the checks
};

// Encodes `count` statements: false (and the record unfinished) when it
// would reach kVlmRecordMax bytes with its end.
bool encode_statements(const VADVLMStatement* stmts, std::size_t count, VlmRecord& out);

// Decodes a record into at most `max` statements: the number decoded;
// *more is set when elements were left for lack of room.
int32_t decode_statements(const uint8_t* rec, std::size_t length, VADVLMStatement* out, int32_t max,
                          bool* more);

}  // namespace appstor
