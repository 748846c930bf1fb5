// Voice logic modules for the prompt tests: statement records built element
// by element, and a module written into a VLM database of a DBIFC store
// (the type-76 header with its 109-byte second part, then the record).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dbifc.h"

namespace vlmfix {

// An operand: its length byte (counting from itself), type, text, NUL.
inline std::string operand(char type, const std::string& text) {
  return std::string(1, static_cast<char>(text.size() + 3)) + type + text + '\0';
}
inline std::string element(uint8_t code, const std::string& operands) {
  return std::string(1, static_cast<char>(operands.size() + 2)) + static_cast<char>(code) +
         operands;
}
// A piece (codes 13 to 26) with a constant or variable argument.
inline std::string piece(uint8_t code, const std::string& text, char type = 'C') {
  return element(code, operand(type, text));
}
inline std::string voice(const std::string& name) { return piece(13, name); }
inline std::string text(const std::string& name) { return piece(25, name); }
inline std::string string(const std::string& words) { return piece(26, words); }
inline std::string number(const std::string& value, char type = 'C') {
  return piece(14, value, type);
}
// A condition (codes 1 to 12) of two operands.
inline std::string condition(uint8_t code, const std::string& a, const std::string& b,
                             char type_a = 'C', char type_b = 'C') {
  return element(code, operand(type_a, a) + operand(type_b, b));
}
// The statement record of the elements: followed by two zero bytes.
inline std::string record(const std::string& elements) { return elements + std::string(2, '\0'); }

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
  CreateDA(session, db.c_str(), 19, 4096, 32);
  unsigned char common[DBIFC_COMMON_HDR_SIZE] = {};
  unsigned char hdr[109] = {};
  const int32_t fields[][2] = {{0, 1},  {4, 1},        {8, static_cast<int32_t>(rec.size())},
                               {12, 1}, {16, timeout}, {20, repeat},
                               {24, 1}};
  for (const auto& f : fields) std::memcpy(hdr + f[0], &f[1], 4);
  ASSERT_EQ(
      AddUpdDBHdrDA(session, db.c_str(), name.c_str(), 76, DBIFC_HDR_FULL, common, hdr, sizeof hdr),
      0);
  ASSERT_EQ(PutRecDA(session, db.c_str(), name.c_str(), static_cast<int>(name.size()),
                     DBIFC_PUT_REPLACE, static_cast<int>(rec.size()), rec.data()),
            0);
  ClsFilDA(session, db.c_str());
}

}  // namespace vlmfix
