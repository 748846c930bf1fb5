// The walk over a statement record's elements, never past the record.
#include "vlmwalk.h"

#include <cstring>

namespace vlm {
namespace {

// The operand at `at` inside the element that ends at `end`; `*next` is
// where the following operand starts.
Operand operand(const unsigned char* data, std::size_t at, std::size_t end, std::size_t* next) {
  Operand o;
  *next = end;
  if (at >= end) return o;
  const std::size_t length = data[at];
  if (length < 3 || length > end - at) return o;
  o.present = true;
  o.type = static_cast<char>(data[at + 1]);
  const auto* text = reinterpret_cast<const char*>(data + at + 2);
  o.text.assign(text, strnlen(text, length - 2));
  *next = at + length;
  return o;
}

}  // namespace

void walk(const unsigned char* data, std::size_t length,
          const std::function<void(const Element&)>& visit) {
  std::size_t at = 0;
  while (at < length) {
    const std::size_t size = data[at];
    if (size < 2 || size > length - at) return;
    Element e;
    e.code = data[at + 1];
    const std::size_t end = at + size;
    std::size_t next = 0;
    if (e.code >= 1 && e.code <= kLastPiece) e.first = operand(data, at + 2, end, &next);
    if (e.code >= 1 && e.code <= kLastCondition && e.first.present)
      e.second = operand(data, next, end, &next);
    visit(e);
    at = end;
  }
}

}  // namespace vlm
