/* G.711 A-law and mu-law codes to and from 16-bit linear samples: the one
 * copy for the simulated boards' codecs and the speech engine stand-in. */
#ifndef VS_G711_H
#define VS_G711_H

#ifdef __cplusplus
#include <cstdint>

namespace g711 {

inline std::int16_t mulaw_to_linear(std::uint8_t b) {
  b = static_cast<std::uint8_t>(~b);
  const int sign = b & 0x80;
  const int exponent = (b >> 4) & 7;
  const int mantissa = b & 0x0F;
  int s = ((mantissa << 3) + 0x84) << exponent;
  s -= 0x84;
  return static_cast<std::int16_t>(sign ? -s : s);
}

inline std::uint8_t linear_to_mulaw(std::int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

inline std::int16_t alaw_to_linear(std::uint8_t b) {
  b ^= 0x55;
  const int sign = b & 0x80;
  const int exponent = (b >> 4) & 7;
  const int mantissa = b & 0x0F;
  int s = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return static_cast<std::int16_t>(sign ? s : -s);
}

inline std::uint8_t linear_to_alaw(std::int16_t sample) {
  int s = sample;
  int sign = 0x80;
  if (s < 0) {
    sign = 0;
    s = -s - 1;
  }
  if (s > 32767) s = 32767;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = exponent == 0 ? (s >> 4) & 0x0F : (s >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

}  // namespace g711

#endif
#endif
