// A simulator control command built by hand for the remote tests: the
// 12-byte header {u32 magic, u16 op, u16 version 1, u32 length}, the
// length as given (it may lie), then the payload; and its bytes as hex
// text, as a peer program takes them in its arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ctltest {

inline std::vector<unsigned char> command(std::uint32_t magic, std::uint16_t op, std::uint32_t len,
                                          std::vector<unsigned char> payload) {
  std::vector<unsigned char> b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(magic >> (8 * i)));
  b.push_back(static_cast<unsigned char>(op));
  b.push_back(static_cast<unsigned char>(op >> 8));
  b.push_back(1);
  b.push_back(0);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(len >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline std::string hex(const std::vector<unsigned char>& b) {
  std::string s;
  char x[3];
  for (unsigned char c : b) {
    std::snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

inline std::vector<unsigned char> unhex(const std::string& s) {
  std::vector<unsigned char> b;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return b;
}

}  // namespace ctltest
