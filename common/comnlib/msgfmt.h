// Typed inserts of catalogue messages. The catalogue text is never handed
// to printf: its conversions are parsed here and each one that matches an
// insert is formatted on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msgfmt {

enum class Kind { Str, U16, I32 };

struct Insert {
  Kind kind;
  std::string text;     // Str
  std::uint32_t value;  // U16, I32 (two's complement bits)
};

// The insert kinds of an insert type byte; false for an unknown byte.
bool kinds_of(char insert_type, std::vector<Kind>& kinds);

// The conversions of a text that take an insert, in order: 's', or one of
// "diouxXc" (numbers). "%%" and anything else are not conversions.
std::vector<char> conversions(std::string_view text);

// Whether a conversion character can take an insert of the kind.
bool matches(char conversion, Kind kind);

// The text with its conversions filled from the inserts in order, "%%" as
// "%"; conversions beyond the inserts, or malformed ones, stay as written.
// The result is cut to `max` characters.
std::string format(std::string_view text, const std::vector<Insert>& inserts, std::size_t max);

}  // namespace msgfmt
