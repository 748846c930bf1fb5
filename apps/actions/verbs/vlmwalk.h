// The elements of a voice logic module's statement record, as outside
// input: each element is its length byte, its code byte and one or two
// operands (a length byte counting from itself, a type letter, the text and
// its NUL). The walk stops at a length byte of 0 or 1 and at an element
// that does not fit in the record; an operand that does not fit in its
// element, or is shorter than its length byte and type, is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vlm {

constexpr uint8_t kLastCondition = 12;
constexpr uint8_t kFirstPiece = 13;
constexpr uint8_t kLastPiece = 26;

struct Operand {
  bool present = false;
  char type = 0;
  std::string text;  // cut at its NUL or at the operand's end
};

struct Element {
  uint8_t code = 0;
  Operand first;   // a piece's argument, a condition's first operand
  Operand second;  // a condition's second operand
};

// Calls `visit` for each element of the `length` bytes at `data`.
void walk(const unsigned char* data, std::size_t length,
          const std::function<void(const Element&)>& visit);

}  // namespace vlm
