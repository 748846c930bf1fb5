// The software TDD modem's character coding, demodulation and character
// assembly: the tables, the coder of outgoing text, the sub-cell
// demodulator and the translation of received codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ttysofti.h"

namespace ttysoft {

// Baudot codes.
constexpr uint8_t kBackspace = 0;
constexpr uint8_t kLineFeed = 2;
constexpr uint8_t kSpace = 4;
constexpr uint8_t kBell = 5;
constexpr uint8_t kReturn = 8;
constexpr uint8_t kFigs = 27;
constexpr uint8_t kLtrs = 31;

// Character table entries: case bits and the code; kNotCoded for a byte
// that has no code.
constexpr uint8_t kCaseLetters = 0x80;
constexpr uint8_t kCaseFigures = 0x40;
constexpr uint8_t kCodeMask = 0x1F;
constexpr uint8_t kNotCoded = 0x20;

using CharTable = std::array<uint8_t, 256>;
using CodeTable = std::array<char, 32>;  // 0 for the codes without a character

const CharTable& char_table();
const CodeTable& letters_table();
const CodeTable& figures_table();

enum class Shift : uint8_t { kNone, kLetters, kFigures };

// Codes text byte by byte; the shift in force runs on across calls.
class Coder {
 public:
  // Appends the codes of one byte (at most four).
  void put(uint8_t byte, std::vector<uint8_t>& codes);
  Shift shift() const { return shift_; }

 private:
  Shift shift_ = Shift::kNone;
};

// Sub-cell classes.
constexpr int kCellSpace = 0;
constexpr int kCellNone = 1;
constexpr int kCellMark = 16;
constexpr int kCellUnclear = -1;  // neither, before the data-bit rule

// The demodulator: resonators per sample, a class per sub-cell, bit
// timing per sub-cell. Its state runs on across buffers.
class Demod {
 public:
  explicit Demod(const TTY_RXVOX& rx);
  // One sub-cell of raw class kCellSpace, kCellMark or kCellUnclear: the
  // assembled code, or -1.
  int cell(int raw);
  // Samples (8-bit, the sign in the top bit): calls on_code for each
  // assembled code until it returns false; the samples taken.
  template <typename F>
  size_t feed(const uint8_t* samples, size_t n, F&& on_code) {
    for (size_t i = 0; i < n; ++i) {
      const int32_t x = (samples[i] & 0x80) != 0 ? -64 : 63;
      const int32_t m = ((mc1_ * m1_ - mc2_ * m2_) >> 15) + x;
      const int32_t s = ((sc1_ * s1_ - sc2_ * s2_) >> 15) + x;
      m2_ = m1_;
      m1_ = m;
      s2_ = s1_;
      s1_ = s;
      em_ += m * m;
      es_ += s * s;
      if (++in_cell_ < cell_) continue;
      in_cell_ = 0;
      int raw = kCellUnclear;
      if (es_ > hi_ && em_ < lo_)
        raw = kCellSpace;
      else if (es_ < lo_ && em_ > hi_)
        raw = kCellMark;
      em_ = es_ = 0;
      const int code = cell(raw);
      if (code >= 0 && !on_code(static_cast<uint8_t>(code))) return i + 1;
    }
    return n;
  }

 private:
  enum class State : uint8_t { kIdle, kStart, kData, kStop };
  int32_t mc1_, mc2_, sc1_, sc2_;
  int64_t hi_, lo_;  // thresholds times the sub-cell size
  int cell_, per_bit_, bits_;
  int32_t m1_ = 0, m2_ = 0, s1_ = 0, s2_ = 0;
  int64_t em_ = 0, es_ = 0;
  int in_cell_ = 0;
  State state_ = State::kIdle;
  int count_ = 0;
  int unclear_ = 0;
  int got_ = 0;
  uint8_t char_ = 0;
};

// Receive counts of an instance.
struct RxStats {
  uint16_t requests = 0;
  uint16_t buffers = 0;
  int32_t chars = 0;
  uint16_t backspaces = 0;
  uint16_t line_feeds = 0;
  uint16_t figures = 0;
  uint16_t letters = 0;
  uint16_t invalid = 0;
};

// Received codes to text with the receive shift table.
class Translator {
 public:
  Translator(Shift& shift, uint8_t invalid, RxStats& stats)
      : shift_(shift), invalid_(invalid), stats_(stats) {}
  // Takes one code: true when a character was stored at the text's end.
  bool take(uint8_t code, std::string& text);

 private:
  Shift& shift_;  // kLetters or kFigures
  uint8_t invalid_;
  RxStats& stats_;
};

}  // namespace ttysoft
