// The two language code forms: two-letter (configuration, user interfaces)
// and one-letter (message catalogues).
#include <cctype>
#include <cstring>

#include "strutil.h"

namespace {

struct Lang {
  const char* two;
  const char* one;
};

constexpr Lang kLangs[] = {
    {"US", "E"}, {"UK", "U"}, {"GE", "G"}, {"CF", "C"}, {"JP", "J"}, {"FR", "F"},
    {"TC", "A"}, {"BP", "B"}, {"DU", "D"}, {"IT", "I"}, {"MS", "L"}, {"SF", "M"},
    {"SG", "N"}, {"SI", "O"}, {"PO", "P"}, {"AF", "Q"}, {"CN", "R"}, {"CS", "S"},
    {"DA", "H"}, {"NO", "K"}, {"CA", "T"}, {"AR", "V"}, {"SW", "W"}, {"FL", "X"},
    {"BF", "Y"}, {"KO", "Z"}, {"LX", "0"}, {"TK", "6"}, {"MA", "7"}, {"FI", "9"},
};

bool same(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) !=
        std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == 0 && *b == 0;
}

}  // namespace

extern "C" const char* NewLang2Old(const char* two_letter) {
  if (two_letter != nullptr)
    for (const auto& l : kLangs)
      if (same(two_letter, l.two)) return l.one;
  return "E";
}

extern "C" const char* OldLang2New(const char* one_letter) {
  if (one_letter != nullptr)
    for (const auto& l : kLangs)
      if (same(one_letter, l.one)) return l.two;
  return "US";
}
