// EBCDIC conversion: code page 1047 as SYSK's built-in tables hold it, but
// EBCDIC new-line 0x15 converts to carriage return (and EBCDIC carriage
// return 0x0D to what 0x15 gave), so the tables stay one-to-one.
#include "ebcdic.h"

#include <array>
#include <utility>

#include "apm.h"
#include "apm_tables.h"

namespace {

constexpr unsigned char kEbcdicNewLine = 0x15;
constexpr unsigned char kEbcdicReturn = 0x0D;

struct Tables {
  std::array<unsigned char, 256> e2a{};
  std::array<unsigned char, 256> a2e{};
  Tables() {
    for (int i = 0; i < 256; ++i) e2a[i] = sysk_ebcdic_to_pc[i];
    std::swap(e2a[kEbcdicNewLine], e2a[kEbcdicReturn]);
    for (int i = 0; i < 256; ++i) a2e[e2a[i]] = static_cast<unsigned char>(i);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

int16_t convert(char* buffer, int16_t length, const std::array<unsigned char, 256>& table) {
  for (int16_t i = 0; buffer != nullptr && i < length; ++i)
    buffer[i] = static_cast<char>(table[static_cast<unsigned char>(buffer[i])]);
  return length;
}

}  // namespace

unsigned char apm_ebcdic_to_ascii(unsigned char c) { return tables().e2a[c]; }

extern "C" {

int16_t vmsmetoa(char* buffer, int16_t length) { return convert(buffer, length, tables().e2a); }
int16_t vmsmatoe(char* buffer, int16_t length) { return convert(buffer, length, tables().a2e); }

}  // extern "C"
