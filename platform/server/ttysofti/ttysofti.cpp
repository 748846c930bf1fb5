// TTYSOFTI: waveforms and detector settings of the software text telephone
// modem (ttysofti.h).
#include "ttysofti.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "codec.h"

namespace {

constexpr double kRate = 8000.0;
// 0 dBm0: a sine 3.17 dB below the law's full scale.
constexpr double kZeroDbm0 = 22260.0;
// Carrier before the first character and after the last, in samples: whole
// cycles of both tones (multiples of 40 samples at 1400 and 1800 Hz).
constexpr int kLeadIn = 1200;  // 150 ms
constexpr int kTrailer = 800;  // 100 ms
// The resonators' bandwidth: wide enough to follow a sub-cell, narrow
// enough that the other tone gives a sixteenth of the energy.
constexpr double kBandwidth = 200.0;
constexpr int kCellsPerBit = 8;
constexpr int kDataBits = 5;

bool bad_freqs(uint16_t mark, uint16_t space) {
  return mark < 300 || mark > 3600 || space < 300 || space > 3600 || mark == space;
}
bool bad_speed(float speed) { return !std::isfinite(speed) || speed < 10.0f || speed > 300.0f; }

// A tone piece with a running phase (in cycles, starting at 0).
class Synth {
 public:
  explicit Synth(double amplitude) : amp_(amplitude) {}
  void tone(double freq, int samples) {
    for (int i = 0; i < samples; ++i) {
      const double s = amp_ * std::sin(2.0 * std::numbers::pi * phase_);
      out_.push_back(voxsim::law_encode(voxsim::kLawMu, static_cast<int16_t>(std::lround(s))));
      phase_ += freq / kRate;
    }
  }
  // The tone over `samples` with its frequency nudged so that the piece
  // ends on a whole cycle: pieces then join without a phase step.
  void tone_to_cycle(double freq, int samples) {
    const double frac = phase_ - std::floor(phase_);
    const double cycles = std::round(frac + freq * samples / kRate) - frac;
    tone(cycles * kRate / samples, samples);
  }
  std::vector<uint8_t>& out() { return out_; }

 private:
  double amp_;
  double phase_ = 0.0;
  std::vector<uint8_t> out_;
};

}  // namespace

extern "C" {

int init_txvox(PIB*, TTY_TXVOX* tx, uint16_t mark, uint16_t space, float speed, int16_t level_db) {
  if (tx == nullptr || bad_speed(speed)) return TTY_RC_SPEED;
  if (bad_freqs(mark, space)) return TTY_RC_FREQ;
  if (level_db < -60 || level_db > 3) return TTY_RC_LEVEL;
  const int bit = static_cast<int>(std::lround(kRate / speed));
  // Start bit, five data bits, one and a half stop bits.
  const int chr = static_cast<int>(std::lround(kRate * 7.5 / speed));
  if (chr > 0xFFFF) return TTY_RC_SPEED;
  const double amp = kZeroDbm0 * std::pow(10.0, level_db / 20.0);

  const size_t total = kLeadIn + kTrailer + static_cast<size_t>(chr) * TTY_CODES;
  auto* audio = static_cast<uint8_t*>(std::malloc(total));
  if (audio == nullptr) return TTY_RC_MEMORY;
  uint8_t* at = audio;
  const auto put = [&at](std::vector<uint8_t>& v) {
    std::memcpy(at, v.data(), v.size());
    const uint8_t* piece = at;
    at += v.size();
    return piece;
  };

  std::memset(tx, 0, sizeof *tx);
  tx->usMarkFreq = mark;
  tx->usSpaceFreq = space;
  tx->fSpeed = speed;
  tx->sLevelDb = level_db;
  tx->usBitLen = static_cast<uint16_t>(bit);
  tx->usCharLen = static_cast<uint16_t>(chr);
  {
    Synth s(amp);
    s.tone_to_cycle(mark, kLeadIn);
    tx->usStartLen = kLeadIn;
    tx->pbStart = put(s.out());
  }
  {
    Synth s(amp);
    s.tone_to_cycle(mark, kTrailer);
    tx->usEndLen = kTrailer;
    tx->pbEnd = put(s.out());
  }
  for (int code = 0; code < TTY_CODES; ++code) {
    Synth s(amp);
    s.tone(space, bit);
    for (int b = 0; b < kDataBits; ++b) s.tone((code >> b) & 1 ? mark : space, bit);
    s.tone_to_cycle(mark, chr - (kDataBits + 1) * bit);
    tx->apbChar[code] = put(s.out());
  }
  return 0;
}

void free_txvox(TTY_TXVOX* tx) {
  if (tx == nullptr) return;
  // The lead-in starts the one allocation that holds all the pieces.
  std::free(const_cast<uint8_t*>(tx->pbStart));
  std::memset(tx, 0, sizeof *tx);
}

int init_rxvox(PIB*, TTY_RXVOX* rx, uint16_t mark, uint16_t space, float speed) {
  if (rx == nullptr || bad_speed(speed)) return TTY_RC_SPEED;
  if (bad_freqs(mark, space)) return TTY_RC_FREQ;
  const double r = std::exp(-std::numbers::pi * kBandwidth / kRate);
  const auto c1 = [r](double f) {
    return static_cast<int32_t>(
        std::lround(2.0 * r * std::cos(2.0 * std::numbers::pi * f / kRate) * 32768.0));
  };
  const int32_t c2 = static_cast<int32_t>(std::lround(r * r * 32768.0));
  std::memset(rx, 0, sizeof *rx);
  rx->fSpeed = speed;
  rx->lMarkC1 = c1(mark);
  rx->lMarkC2 = c2;
  rx->lSpaceC1 = c1(space);
  rx->lSpaceC2 = c2;
  rx->usMarkFreq = mark;
  rx->usSpaceFreq = space;
  rx->usSubCell = static_cast<uint16_t>(std::max(1L, std::lround(kRate / speed / kCellsPerBit)));
  rx->usCellsPerBit = kCellsPerBit;
  rx->usBitsPerChar = kDataBits;
  return 0;
}

}  // extern "C"
