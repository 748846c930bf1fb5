// A simulator control command built by hand for the remote tests: the
// 12-byte header {u32 magic, u16 op, u16 version 1, u32 length}, the
// length as given (it may lie), then the payload.
#pragma once

#include <cstdint>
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

}  // namespace ctltest
