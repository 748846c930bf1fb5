// Voice logic modules for the prompt tests: statement records built element
// by element, and a module written into a VLM database of a DBIFC store
// (the type-76 header with its 109-byte second part, then the record).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "appwrite.h"
#include "dbifc.h"

namespace vlmfix {

using appwrite::condition;
using appwrite::element;
using appwrite::number;
using appwrite::operand;
using appwrite::piece;
using appwrite::record;
using appwrite::string;
using appwrite::text;
using appwrite::voice;

// What vmsmrvld gives for a module: repeat count, time-out, the record.
inline std::string loaded(int16_t repeat, int16_t timeout, const std::string& rec) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &repeat, 2);
  std::memcpy(out.data() + 2, &timeout, 2);
  return out + rec;
}

// Writes module `name` into the VLM database `db` (created when missing).
inline void write(int16_t session, const std::string& db, const std::string& name, int32_t repeat,
                  int32_t timeout, const std::string& rec) {
  ASSERT_EQ(appwrite::module(session, db, name, repeat, timeout, rec), 0);
}

}  // namespace vlmfix
