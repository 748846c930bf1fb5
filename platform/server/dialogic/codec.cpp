#include "codec.h"

#include <algorithm>
#include <array>

#include "g711.h"

namespace voxsim {
namespace {

using g711::alaw_to_linear;
using g711::linear_to_alaw;
using g711::linear_to_mulaw;
using g711::mulaw_to_linear;

struct Tables {
  std::array<std::int16_t, 256> mu{};
  std::array<std::int16_t, 256> a{};
  std::array<std::uint8_t, 256> mu_to_a{};
  std::array<std::uint8_t, 256> a_to_mu{};
  Tables() {
    for (int i = 0; i < 256; ++i) {
      mu[i] = mulaw_to_linear(static_cast<std::uint8_t>(i));
      a[i] = alaw_to_linear(static_cast<std::uint8_t>(i));
      mu_to_a[i] = linear_to_alaw(mu[i]);
      a_to_mu[i] = linear_to_mulaw(a[i]);
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

constexpr std::array<int, 49> kSteps = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr std::array<int, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

std::int16_t adpcm_decode(AdpcmState& st, int code) {
  const int step = kSteps[st.index];
  int diff = step >> 3;
  if (code & 1) diff += step >> 2;
  if (code & 2) diff += step >> 1;
  if (code & 4) diff += step;
  if (code & 8) diff = -diff;
  st.predictor = std::clamp(st.predictor + diff, -2048, 2047);
  st.index = std::clamp(st.index + kIndexAdjust[code & 7], 0, 48);
  return static_cast<std::int16_t>(st.predictor << 4);
}

int adpcm_encode(AdpcmState& st, std::int16_t sample) {
  const int target = sample >> 4;
  int diff = target - st.predictor;
  int code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  int step = kSteps[st.index];
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) code |= 1;
  adpcm_decode(st, code);  // the decoder's state follows
  return code;
}

}  // namespace

std::int16_t law_decode(int law, std::uint8_t b) {
  return law == kLawA ? tables().a[b] : tables().mu[b];
}

void law_decode(int law, const std::uint8_t* in, std::size_t n, std::int16_t* out) {
  const auto& t = law == kLawA ? tables().a : tables().mu;
  for (std::size_t i = 0; i < n; ++i) out[i] = t[in[i]];
}

std::uint8_t law_transcode(int from, int to, std::uint8_t b) {
  if (from == to) return b;
  return from == kLawMu ? tables().mu_to_a[b] : tables().a_to_mu[b];
}

std::uint8_t law_encode(int law, std::int16_t s) {
  return law == kLawA ? linear_to_alaw(s) : linear_to_mulaw(s);
}

std::uint8_t law_idle(int law) { return law == kLawA ? 0xD5 : 0xFF; }

void Decoder::decode(const std::uint8_t* in, std::size_t n, std::vector<std::int16_t>& out) {
  switch (c_.fmt) {
    case Format::mulaw:
    case Format::alaw: {
      const auto& t = c_.fmt == Format::alaw ? tables().a : tables().mu;
      for (std::size_t i = 0; i < n; ++i) out.push_back(t[in[i]]);
      break;
    }
    case Format::lin8:
      for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::int16_t>((in[i] - 128) << 8));
      break;
    case Format::lin16:
      for (std::size_t i = 0; i + 1 < n; i += 2)
        out.push_back(static_cast<std::int16_t>(in[i] | (in[i + 1] << 8)));
      break;
    case Format::adpcm:
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(adpcm_decode(st_, in[i] >> 4));
        out.push_back(adpcm_decode(st_, in[i] & 0x0F));
      }
      break;
  }
}

void Encoder::encode(const std::int16_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
  switch (c_.fmt) {
    case Format::mulaw:
    case Format::alaw: {
      const int law = c_.fmt == Format::alaw ? kLawA : kLawMu;
      for (std::size_t i = 0; i < n; ++i) out.push_back(law_encode(law, in[i]));
      break;
    }
    case Format::lin8:
      for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>((in[i] >> 8) + 128));
      break;
    case Format::lin16:
      for (std::size_t i = 0; i < n; ++i) {
        const auto u = static_cast<std::uint16_t>(in[i]);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
      }
      break;
    case Format::adpcm:
      for (std::size_t i = 0; i < n; ++i) {
        const int code = adpcm_encode(st_, in[i]);
        if (!half_) {
          pending_ = static_cast<std::uint8_t>(code << 4);
          half_ = true;
        } else {
          out.push_back(static_cast<std::uint8_t>(pending_ | code));
          half_ = false;
        }
      }
      break;
  }
}

}  // namespace voxsim
