// The code pages 1252 and 1254 of the Java natives (wincp.h).
#include "wincp.h"

#include <array>
#include <mutex>

#include "sysk.h"

namespace {

// The rows 0x80 to 0x9F of 1252; 0 marks a byte the page leaves undefined.
constexpr std::array<uint16_t, 32> k1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Where 1254 differs from 1252 (0 again undefined).
struct Change {
  uint8_t byte;
  uint16_t value;
};
constexpr std::array<Change, 8> k1254Changes{{{0x8E, 0},
                                              {0x9E, 0},
                                              {0xD0, 0x011E},
                                              {0xDD, 0x0130},
                                              {0xDE, 0x015E},
                                              {0xF0, 0x011F},
                                              {0xFD, 0x0131},
                                              {0xFE, 0x015F}}};

using Forward = std::array<uint16_t, 256>;

constexpr Forward make_1252() {
  Forward t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<uint16_t>(b);
  for (unsigned i = 0; i < k1252High.size(); ++i)
    if (k1252High[i] != 0) t[0x80 + i] = k1252High[i];
  return t;
}

constexpr Forward make_1254() {
  Forward t = make_1252();
  for (const Change& c : k1254Changes) t[c.byte] = c.value != 0 ? c.value : c.byte;
  return t;
}

constexpr Forward kTable1252 = make_1252();
constexpr Forward kTable1254 = make_1254();

// Row of the reverse table for a character's high byte; -1 none.
constexpr int row_of(uint16_t c) {
  switch (c >> 8) {
    case 0x20:
      return 0;
    case 0x01:
      return 1;
    case 0x02:
      return 2;
    case 0x21:
      return 3;
    default:
      return -1;
  }
}

using Reverse = std::array<std::array<uint8_t, 256>, 4>;

constexpr Reverse make_reverse() {
  Reverse r{};
  for (auto& row : r) row.fill(WINCP_SPACE);
  for (const Forward* t : {&kTable1252, &kTable1254})
    for (unsigned b = 0; b < 256; ++b) {
      const uint16_t c = (*t)[b];
      if (c > 0xFF) r[row_of(c)][c & 0xFF] = static_cast<uint8_t>(b);
    }
  return r;
}

constexpr Reverse kReverse = make_reverse();

constexpr int count_reverse() {
  int n = 0;
  for (const auto& row : kReverse)
    for (uint8_t b : row) n += b != WINCP_SPACE;
  return n;
}
static_assert(count_reverse() == 33, "the pages' characters above U+00FF");

// The page of the way in: the system's first code page when it is 1254.
uint32_t choose_page() {
  uint32_t first = 0;
  uint32_t count = 1;
  (void)cs_getcodepagelist(&count, &first);  // (a longer list answers 0x1100)
  return first == 1254 ? 1254 : 1252;
}

}  // namespace

extern "C" {

const uint16_t* wincp_table(uint32_t page) {
  return page == 1254 ? kTable1254.data() : kTable1252.data();
}

const uint8_t* wincp_reverse_row(int32_t row) {
  return row >= 0 && row < 4 ? kReverse[static_cast<std::size_t>(row)].data() : nullptr;
}

int32_t wincp_has(uint16_t c) {
  if (c < 0x100) return 1;
  const int row = row_of(c);
  return row >= 0 && kReverse[static_cast<std::size_t>(row)][c & 0xFF] != WINCP_SPACE ? 1 : 0;
}

void unicode_to_codepage(const uint16_t* chars, int32_t count, char* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t c = chars[i];
    const int row = row_of(c);
    uint8_t b = WINCP_SPACE;
    if (c < 0x100) {
      b = static_cast<uint8_t>(c);
    } else if (row >= 0) {
      b = kReverse[static_cast<std::size_t>(row)][c & 0xFF];
    }
    out[i] = static_cast<char>(b);
  }
  out[count > 0 ? count : 0] = '\0';
}

uint32_t wincp_chosen(void) {
  static std::once_flag once;
  static uint32_t page = 0;
  std::call_once(once, [] { page = choose_page(); });
  return page;
}

void wincp_to_unicode(uint32_t page, const char* text, int32_t count, uint16_t* out) {
  const uint16_t* table = wincp_table(page);
  for (int32_t i = 0; i < count; ++i) out[i] = table[static_cast<uint8_t>(text[i])];
  out[count > 0 ? count : 0] = 0;
}

void codepage_to_unicode(const char* text, int32_t count, uint16_t* out) {
  wincp_to_unicode(wincp_chosen(), text, count, out);
}

}  // extern "C"
