// Codings of the voice channels and of the bus: G.711 A-law and mu-law,
// linear 8-bit (unsigned) and 16-bit PCM, and 4-bit ADPCM (12-bit samples,
// 49 step sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace voxsim {

enum class Format { mulaw, alaw, lin8, lin16, adpcm };

struct Coding {
  Format fmt = Format::mulaw;
  int rate = 8000;
  int bits() const { return fmt == Format::adpcm ? 4 : fmt == Format::lin16 ? 16 : 8; }
  std::int64_t bytes_per_sec() const { return static_cast<std::int64_t>(rate) * bits() / 8; }
  // Samples in n bytes, and bytes of n samples.
  std::int64_t samples(std::int64_t bytes) const { return bytes * 8 / bits(); }
  std::int64_t bytes(std::int64_t samples) const { return samples * bits() / 8; }
};

constexpr int kLawMu = 0;
constexpr int kLawA = 1;

std::int16_t law_decode(int law, std::uint8_t b);
void law_decode(int law, const std::uint8_t* in, std::size_t n, std::int16_t* out);
std::uint8_t law_encode(int law, std::int16_t s);
std::uint8_t law_idle(int law);  // the code of silence
// A byte of one G.711 law as the other (through its linear value).
std::uint8_t law_transcode(int from, int to, std::uint8_t b);

struct AdpcmState {
  int predictor = 0;  // 12-bit
  int index = 0;
};

// Bytes of a coding to 16-bit samples; ADPCM keeps its state across calls.
class Decoder {
 public:
  explicit Decoder(Coding c) : c_(c) {}
  void decode(const std::uint8_t* in, std::size_t n, std::vector<std::int16_t>& out);

 private:
  Coding c_;
  AdpcmState st_;
};

// 16-bit samples to bytes of a coding; ADPCM packs two samples a byte (high
// nibble first) and keeps an odd sample for the next call.
class Encoder {
 public:
  explicit Encoder(Coding c) : c_(c) {}
  void encode(const std::int16_t* in, std::size_t n, std::vector<std::uint8_t>& out);

 private:
  Coding c_;
  AdpcmState st_;
  bool half_ = false;
  std::uint8_t pending_ = 0;
};

}  // namespace voxsim
