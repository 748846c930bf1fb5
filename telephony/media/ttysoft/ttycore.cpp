// Character coding, demodulation and character assembly (ttycore.h).
#include "ttycore.h"

namespace ttysoft {
namespace {

constexpr CodeTable kLetters = {'\b', 'E', '\n', 'A', ' ', 'S', 'I', 'U', '<', 'D', 'R',
                                'J',  'N', 'F',  'C', 'K', 'T', 'Z', 'L', 'W', 'H', 'Y',
                                'P',  'Q', 'O',  'B', 'G', 0,   'M', 'X', 'V', 0};
constexpr CodeTable kFigures = {'\b', '3', '\n', '-', ' ', '\a', '8', '7', '<', '$', '4',
                                '\'', ',', '!',  ':', '(', '5',  '"', ')', '2', '=', '6',
                                '0',  '1', '9',  '?', '+', 0,    '.', '/', ';', 0};

constexpr uint8_t kEither = kCaseLetters | kCaseFigures;

constexpr CharTable build() {
  CharTable t{};
  for (auto& e : t) e = kNotCoded;
  for (uint8_t code = 0; code < 32; ++code) {
    const char l = kLetters[code];
    const char f = kFigures[code];
    if (l >= 'A' && l <= 'Z') {
      t[static_cast<uint8_t>(l)] = kCaseLetters | code;
      t[static_cast<uint8_t>(l - 'A' + 'a')] = kCaseLetters | code;
    }
    if (f != 0 && f != l) t[static_cast<uint8_t>(f)] = kCaseFigures | code;
  }
  t[' '] = kEither | kSpace;
  t['\n'] = kEither | kLineFeed;
  t['\r'] = kEither | kReturn;
  t['<'] = kEither | kReturn;
  t['\b'] = kEither | kBackspace;
  // Code page 437's accented letters and signs.
  const auto fold = [&t](int from, int to, char as) {
    for (int b = from; b <= to; ++b) t[static_cast<size_t>(b)] = t[static_cast<uint8_t>(as)];
  };
  fold(0x80, 0x80, 'C');
  fold(0x81, 0x81, 'U');
  fold(0x82, 0x82, 'E');
  fold(0x83, 0x86, 'A');
  fold(0x87, 0x87, 'C');
  fold(0x88, 0x8A, 'A');
  fold(0x8B, 0x8D, 'I');
  fold(0x8E, 0x8F, 'A');
  fold(0x90, 0x92, 'E');
  fold(0x93, 0x95, 'O');
  fold(0x96, 0x97, 'U');
  fold(0x98, 0x98, 'Y');
  fold(0x99, 0x99, 'O');
  t[0x9A] = kCaseLetters | kReturn;
  fold(0x9B, 0x9B, 'C');
  fold(0x9C, 0x9C, 'D');
  fold(0x9D, 0x9D, 'Y');
  fold(0x9E, 0x9E, 'P');
  fold(0x9F, 0x9F, 'F');
  fold(0xA0, 0xA0, 'A');
  fold(0xA1, 0xA1, 'I');
  fold(0xA2, 0xA2, 'O');
  fold(0xA3, 0xA3, 'U');
  fold(0xA4, 0xA5, 'N');
  fold(0xA6, 0xA6, 'A');
  fold(0xA7, 0xA7, 'O');
  fold(0xA8, 0xA8, '?');
  fold(0xAE, 0xAE, '(');
  fold(0xAF, 0xAF, ')');
  fold(0xF6, 0xF6, '/');
  fold(0xF9, 0xFA, '.');
  return t;
}

constexpr CharTable kChars = build();

}  // namespace

const CharTable& char_table() { return kChars; }
const CodeTable& letters_table() { return kLetters; }
const CodeTable& figures_table() { return kFigures; }

void Coder::put(uint8_t byte, std::vector<uint8_t>& codes) {
  uint8_t e = kChars[byte];
  if (e == kNotCoded) e = kChars[' '];
  const uint8_t code = e & kCodeMask;
  if (code == kLineFeed) codes.push_back(kReturn);
  const bool letters = (e & kCaseLetters) != 0;
  const bool figures = (e & kCaseFigures) != 0;
  if (!(letters && figures)) {
    if (letters && shift_ != Shift::kLetters) {
      codes.push_back(kLtrs);
      shift_ = Shift::kLetters;
    } else if (figures && shift_ != Shift::kFigures) {
      codes.push_back(kFigs);
      shift_ = Shift::kFigures;
    }
  }
  codes.push_back(code);
  if (code == kLineFeed) codes.push_back(shift_ == Shift::kLetters ? kLtrs : kFigs);
}

Demod::Demod(const TTY_RXVOX& rx)
    : mc1_(rx.lMarkC1),
      mc2_(rx.lMarkC2),
      sc1_(rx.lSpaceC1),
      sc2_(rx.lSpaceC2),
      hi_(int64_t{rx.lEnergyHigh} * rx.usSubCell),
      lo_(int64_t{rx.lEnergyLow} * rx.usSubCell),
      cell_(rx.usSubCell > 0 ? rx.usSubCell : 1),
      per_bit_(rx.usCellsPerBit > 0 ? rx.usCellsPerBit : 1),
      bits_(rx.usBitsPerChar) {}

int Demod::cell(int raw) {
  int cls = raw;
  if (raw == kCellUnclear) {
    // While data bits are collected up to three unclear sub-cells in a
    // row are borne (2, 3, 4); the fourth is no signal.
    cls = state_ == State::kData && unclear_ < 3 ? 2 + unclear_++ : kCellNone;
  } else {
    unclear_ = 0;
  }
  switch (state_) {
    case State::kIdle:
      if (cls == kCellSpace) {
        state_ = State::kStart;
        count_ = per_bit_ / 2;
      }
      break;
    case State::kStart:
      if (cls != kCellSpace) {
        state_ = State::kIdle;
      } else if (--count_ <= 0) {
        state_ = State::kData;
        char_ = 0;
        got_ = 0;
        count_ = per_bit_;
        unclear_ = 0;
      }
      break;
    case State::kData:
      if (cls == kCellNone) {
        state_ = State::kIdle;
        unclear_ = 0;
        break;
      }
      if (--count_ > 0) break;
      if (cls != kCellMark && cls != kCellSpace) {
        state_ = State::kIdle;
        unclear_ = 0;
        break;
      }
      char_ = static_cast<uint8_t>((char_ >> 1) | cls);
      count_ = per_bit_;
      if (++got_ >= bits_) {
        state_ = State::kStop;
        count_ = per_bit_ / 2;
        return char_;
      }
      break;
    case State::kStop:
      if (--count_ <= 0) state_ = State::kIdle;
      break;
  }
  return -1;
}

bool Translator::take(uint8_t code, std::string& text) {
  ++stats_.chars;
  switch (code) {
    case kBackspace:
      ++stats_.backspaces;
      if (!text.empty()) text.pop_back();
      return false;
    case kLineFeed:
      ++stats_.line_feeds;
      return false;
    case kFigs:
      ++stats_.figures;
      shift_ = Shift::kFigures;
      return false;
    case kLtrs:
      ++stats_.letters;
      shift_ = Shift::kLetters;
      return false;
    default:
      break;
  }
  if (shift_ == Shift::kFigures && code == kBell) {
    ++stats_.invalid;
    text.push_back(static_cast<char>(invalid_));
    return true;
  }
  const CodeTable& t = shift_ == Shift::kFigures ? kFigures : kLetters;
  text.push_back(t[code]);
  return true;
}

}  // namespace ttysoft
