// CHRMAPS: code-page tables built from the system's character converter.
// Bytes whose characters both pages share map onto each other; the rest are
// paired in byte order, which keeps each table a permutation.
#include "chrmaps.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <string>

namespace {

struct Page {
  uint32_t cp;
  const char* iconv_name;
};

constexpr std::array<Page, 3> kAscii = {{{437, "IBM437"}, {850, "IBM850"}, {1252, "CP1252"}}};
constexpr std::array<Page, 12> kEbcdic = {{{37, "IBM037"},
                                           {273, "IBM273"},
                                           {277, "IBM277"},
                                           {278, "IBM278"},
                                           {280, "IBM280"},
                                           {284, "IBM284"},
                                           {285, "IBM285"},
                                           {297, "IBM297"},
                                           {500, "IBM500"},
                                           {871, "IBM871"},
                                           {1047, "IBM1047"},
                                           {1140, "IBM1140"}}};

template <size_t N>
const char* find_page(const std::array<Page, N>& list, uint32_t cp) {
  for (const auto& p : list)
    if (p.cp == cp) return p.iconv_name;
  return nullptr;
}

class Converter {
 public:
  explicit Converter(const char* from) : cd_(iconv_open("UCS-4LE", from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<uint32_t> decode(uint8_t b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || sizeof out - ol != 4)
      return std::nullopt;
    return static_cast<uint32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
  }

 private:
  iconv_t cd_;
};

// Characters of the 256 bytes of a page; bytes the page leaves undefined
// stand for the C1 control of their own number when that is free.
bool decode_page(const char* name, std::array<std::optional<uint32_t>, 256>& chars) {
  Converter c(name);
  if (!c.ok()) return false;
  std::map<uint32_t, int> seen;
  for (int b = 0; b < 256; ++b) {
    chars[b] = c.decode(static_cast<uint8_t>(b));
    if (chars[b]) {
      if (seen.count(*chars[b]) != 0)
        chars[b].reset();
      else
        seen[*chars[b]] = b;
    }
  }
  for (int b = 0x80; b < 0xA0; ++b)
    if (!chars[b] && seen.count(static_cast<uint32_t>(b)) == 0) chars[b] = static_cast<uint32_t>(b);
  return true;
}

int build(uint32_t ascii_cp, uint32_t ebcdic_cp, uint8_t* a2e, uint8_t* e2a) {
  const char* an = find_page(kAscii, ascii_cp);
  const char* en = find_page(kEbcdic, ebcdic_cp);
  if (an == nullptr || en == nullptr) return CHRMAPS_NO_PAIR;
  std::array<std::optional<uint32_t>, 256> ac, ec;
  if (!decode_page(an, ac) || !decode_page(en, ec)) return CHRMAPS_NO_CONVERT;
  std::map<uint32_t, int> ebyte;
  for (int b = 0; b < 256; ++b)
    if (ec[b]) ebyte[*ec[b]] = b;
  std::array<int, 256> fwd;
  std::array<bool, 256> used{};
  fwd.fill(-1);
  for (int b = 0; b < 256; ++b) {
    if (!ac[b]) continue;
    auto it = ebyte.find(*ac[b]);
    if (it != ebyte.end() && !used[it->second]) {
      fwd[b] = it->second;
      used[it->second] = true;
    }
  }
  int next = 0;
  for (int b = 0; b < 256; ++b) {
    if (fwd[b] >= 0) continue;
    while (used[next]) ++next;
    fwd[b] = next;
    used[next] = true;
  }
  for (int b = 0; b < 256; ++b) {
    a2e[b] = static_cast<uint8_t>(fwd[b]);
    e2a[fwd[b]] = static_cast<uint8_t>(b);
  }
  return CHRMAPS_OK;
}

}  // namespace

extern "C" int LoadCPTable(uint32_t ascii_cp, uint32_t ebcdic_cp, uint8_t* asc2ebc,
                           uint8_t* ebc2asc) {
  if (asc2ebc == nullptr || ebc2asc == nullptr) return CHRMAPS_BAD_ARG;
  return build(ascii_cp, ebcdic_cp, asc2ebc, ebc2asc);
}

extern "C" int LoadCPMapping(int count, uint32_t* ascii_list, uint32_t* ebcdic_list) {
  const int pairs = static_cast<int>(kAscii.size() * kEbcdic.size());
  if (count < 0) return -CHRMAPS_BAD_ARG;
  if (count == 0) return pairs;
  if (ascii_list == nullptr || ebcdic_list == nullptr) return -CHRMAPS_BAD_ARG;
  int i = 0;
  for (const auto& a : kAscii)
    for (const auto& e : kEbcdic) {
      if (i >= count) return pairs;
      ascii_list[i] = a.cp;
      ebcdic_list[i] = e.cp;
      ++i;
    }
  return pairs;
}

extern "C" int QueryCPTab(uint32_t ascii_cp, uint32_t ebcdic_cp, uint8_t* table) {
  if (table == nullptr) return CHRMAPS_BAD_ARG;
  return build(ascii_cp, ebcdic_cp, table, table + 256);
}
