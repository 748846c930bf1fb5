// The password area of the password requests: the client scrambles, the
// node unscrambles. The node keeps only the low byte of the time parameter
// beside a stored area, so only that byte takes part.
#include <sys/random.h>

#include <cstdint>
#include <cstring>

#include "nodap.h"

namespace {

// Key byte i for the low byte of the time parameter and the parameter byte.
std::uint8_t key_byte(std::uint32_t time_param, std::uint8_t param_byte, int i) {
  std::uint32_t x = (time_param & 0xFFu) * 0x9E3779B1u ^
                    (static_cast<std::uint32_t>(param_byte) << 8) ^
                    static_cast<std::uint32_t>(i) * 0x85EBCA77u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return static_cast<std::uint8_t>(x);
}

}  // namespace

extern "C" {

void ScramblePassword(uint32_t time_param, uint8_t param_byte, const char password[8],
                      uint8_t area[NODAP_PWD_AREA]) {
  // Filler: whatever the random source gives (it does not count).
  if (getrandom(area, NODAP_PWD_AREA, GRND_NONBLOCK) != NODAP_PWD_AREA)
    std::memset(area, 0, NODAP_PWD_AREA);
  for (int i = 0; i < 8; ++i) {
    area[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(password[i]) ^
                                        key_byte(time_param, param_byte, i));
  }
}

void unscramble_password(uint32_t time_param, uint8_t param_byte,
                         const uint8_t area[NODAP_PWD_AREA], char password[8]) {
  for (int i = 0; i < 8; ++i) {
    password[i] = static_cast<char>(area[i] ^ key_byte(time_param, param_byte, i));
  }
}

}  // extern "C"
