// The simulated host's 3270 and SNA builders for tests: RU records as the
// LU side carries them, BIND images, outbound 3270 data streams (commands,
// WCC, orders, text in code page 037) and the decoding of what a terminal
// sends. Written from the data stream's tables, apart from the server's
// engine, so that tests compare bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "winrui.h"

namespace hsim3270 {

using Bytes = std::vector<std::uint8_t>;

// RH bits
constexpr std::uint8_t kRsp = 0x80, kBci = 0x02, kEci = 0x01, kOic = 0x03, kSdi = 0x04;
constexpr std::uint8_t kDr1 = 0x80, kEr = 0x10;  // RH byte 1: definite, exception
constexpr std::uint8_t kBbi = 0x80, kEbi = 0x40, kCdi = 0x20;

// Commands, orders
constexpr std::uint8_t kW = 0xF1, kEW = 0xF5, kEWA = 0x7E, kEAU = 0x6F, kRB = 0xF2, kRM = 0xF6,
                       kRMA = 0x6E;
constexpr std::uint8_t kSBA = 0x11, kEUA = 0x12, kIC = 0x13, kSF = 0x1D, kRA = 0x3C, kPT = 0x05,
                       kGE = 0x08;
constexpr std::uint8_t kProtected = 0x20, kNumeric = 0x10;
constexpr std::uint8_t kAidEnter = 0x7D, kAidPA1 = 0x6C;

// One RU record: flow, message type, TH, RH, length, data.
inline Bytes ru(std::uint8_t flow, std::uint8_t type, std::uint8_t rh0, std::uint8_t rh1,
                std::uint8_t rh2, const Bytes& data, std::uint16_t seq = 0) {
  Bytes r{flow,
          type,
          0x2C,
          0x00,
          0x01,
          0x01,
          static_cast<std::uint8_t>(seq >> 8),
          static_cast<std::uint8_t>(seq),
          rh0,
          rh1,
          rh2,
          static_cast<std::uint8_t>(data.size()),
          static_cast<std::uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// A session-control request asking for a definite response.
inline Bytes control(std::uint8_t type, const Bytes& data, std::uint8_t flow = LUA_FLOW_LU_EXP) {
  return ru(flow, type, 0x6B, kDr1, 0, data);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A display LU's BIND: 24 x 80 default, 32 x 80 alternate (usage 0x7F),
// brackets used and begun by either side, exception responses, RUs of 1024.
inline Bytes bind_image(std::initializer_list<std::pair<int, std::uint8_t>> changes = {}) {
  Bytes b(27, 0);
  const std::pair<int, std::uint8_t> base[] = {
      {0, 0x31},  {1, 0x01},  {2, 0x03},  {3, 0x03}, {4, 0xB1}, {5, 0x90}, {6, 0x30}, {7, 0x80},
      {10, 0x87}, {11, 0x87}, {14, 0x02}, {20, 24},  {21, 80},  {22, 32},  {23, 80},  {24, 0x7F}};
  for (const auto& [at, v] : base) b[static_cast<std::size_t>(at)] = v;
  for (const auto& [at, v] : changes) {
    if (static_cast<std::size_t>(at) >= b.size()) b.resize(static_cast<std::size_t>(at) + 1, 0);
    b[static_cast<std::size_t>(at)] = v;
  }
  return b;
}

// 12-bit buffer address codes.
inline std::uint8_t address_code(int six) {
  static const char* const kCodes =
      "\x40\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\x4A\x4B\x4C\x4D\x4E\x4F"
      "\x50\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\x5A\x5B\x5C\x5D\x5E\x5F"
      "\x60\x61\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\x6A\x6B\x6C\x6D\x6E\x6F"
      "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\x7A\x7B\x7C\x7D\x7E\x7F";
  return static_cast<std::uint8_t>(kCodes[six & 0x3F]);
}
inline Bytes address(int a) { return {address_code(a >> 6), address_code(a)}; }
inline int decode(std::uint8_t b1, std::uint8_t b2) {
  if ((b1 & 0xC0) == 0) return (b1 << 8) | b2;
  return ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// Code page 037 for letters, digits and common punctuation.
inline std::uint8_t ebcdic(char c) {
  if (c >= 'A' && c <= 'I') return static_cast<std::uint8_t>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<std::uint8_t>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<std::uint8_t>(0xE2 + (c - 'S'));
  if (c >= 'a' && c <= 'i') return static_cast<std::uint8_t>(0x81 + (c - 'a'));
  if (c >= 'j' && c <= 'r') return static_cast<std::uint8_t>(0x91 + (c - 'j'));
  if (c >= 's' && c <= 'z') return static_cast<std::uint8_t>(0xA2 + (c - 's'));
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(0xF0 + (c - '0'));
  switch (c) {
    case '.':
      return 0x4B;
    case ':':
      return 0x7A;
    case '=':
      return 0x7E;
    case '-':
      return 0x60;
    case '/':
      return 0x61;
    case '#':
      return 0x7B;
    case '_':
      return 0x6D;
    default:
      return 0x40;
  }
}
inline char local(std::uint8_t e) {
  for (int c = 32; c < 127; ++c)
    if (ebcdic(static_cast<char>(c)) == e && (c == ' ' || e != 0x40)) return static_cast<char>(c);
  return '?';
}

// An outbound 3270 data stream.
class Stream {
 public:
  Stream(std::uint8_t command, std::uint8_t wcc) : b_{command, wcc} {}
  explicit Stream(std::uint8_t command) : b_{command} {}
  Stream& sba(int a) { return add({kSBA}).add(address(a)); }
  Stream& sf(std::uint8_t attribute) { return add({kSF, address_code(attribute & 0x3F)}); }
  Stream& ic() { return add({kIC}); }
  Stream& pt() { return add({kPT}); }
  Stream& ge(std::uint8_t b) { return add({kGE, b}); }
  Stream& ra(int a, std::uint8_t e) { return add({kRA}).add(address(a)).add({e}); }
  Stream& eua(int a) { return add({kEUA}).add(address(a)); }
  Stream& text(const std::string& t) {
    for (char c : t) b_.push_back(ebcdic(c));
    return *this;
  }
  Stream& raw(const Bytes& b) { return add(b); }
  const Bytes& bytes() const { return b_; }

 private:
  Stream& add(const Bytes& b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
  }
  Bytes b_;
};

// LU data in one RU (or chained by the caller), within a bracket; an
// exception response asked for unless rh1 says otherwise.
inline Bytes lu_data(const Bytes& data, std::uint8_t rh0 = kOic, std::uint8_t rh2 = kBbi | kEbi,
                     std::uint8_t rh1 = kDr1 | kEr) {
  return ru(LUA_FLOW_LU_NORM, LUA_MT_LU_DATA, rh0, rh1, rh2, data);
}

// What a terminal sent: AID, cursor and the fields after SBA orders.
struct Inbound {
  std::uint8_t aid = 0;
  int cursor = -1;
  std::vector<std::pair<int, std::string>> fields;
};
inline Inbound read_inbound(const Bytes& d) {
  Inbound in;
  if (d.empty()) return in;
  in.aid = d[0];
  if (d.size() >= 3) in.cursor = decode(d[1], d[2]);
  for (std::size_t i = 3; i < d.size();) {
    if (d[i] == kSBA && i + 2 < d.size()) {
      in.fields.emplace_back(decode(d[i + 1], d[i + 2]), "");
      i += 3;
    } else {
      if (in.fields.empty()) in.fields.emplace_back(-1, "");
      in.fields.back().second += local(d[i++]);
    }
  }
  return in;
}

// A captured RU record split into its parts.
struct Ru {
  std::uint8_t flow = 0;
  std::uint8_t rh[3] = {};
  std::uint8_t th[6] = {};
  Bytes data;
};
inline std::vector<Ru> split(const Bytes& records) {
  std::vector<Ru> out;
  for (std::size_t at = 0; at + 13 <= records.size();) {
    Ru r;
    r.flow = records[at];
    for (int i = 0; i < 6; ++i) r.th[i] = records[at + 2 + static_cast<std::size_t>(i)];
    for (int i = 0; i < 3; ++i) r.rh[i] = records[at + 8 + static_cast<std::size_t>(i)];
    const std::size_t n = records[at + 11] | (records[at + 12] << 8);
    r.data.assign(records.begin() + static_cast<long>(at) + 13,
                  records.begin() + static_cast<long>(at + 13 + n));
    out.push_back(std::move(r));
    at += 13 + n;
  }
  return out;
}

}  // namespace hsim3270
