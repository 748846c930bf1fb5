// The modem on its own: the coding of text, the waveforms of TTYSOFTI
// decoded back by the demodulator, the sub-cell rules of the bit timing and
// the translation of received codes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec.h"
#include "ttycore.h"
#include "ttysofti.h"

namespace ttycore_test {

namespace {

using ttysoft::Coder;
using ttysoft::Demod;
using ttysoft::RxStats;
using ttysoft::Shift;
using ttysoft::Translator;
using Codes = std::vector<uint8_t>;

Codes code(const std::string& text) {
  Coder c;
  Codes out;
  for (char ch : text) c.put(static_cast<uint8_t>(ch), out);
  return out;
}

TEST(TtyCoding, TextToBaudotCodes) {
  struct Case {
    std::string text;
    Codes codes;
  };
  const std::vector<Case> cases{
      // Letters shift, H E L L O, space (no shift), figures shift, 1 2 3.
      {"HELLO 123", {31, 20, 1, 18, 18, 24, 4, 27, 23, 19, 1}},
      {"hello", {31, 20, 1, 18, 18, 24}},
      // A line feed: carriage return, line feed, the shift repeated.
      {"A\nB", {31, 3, 8, 2, 31, 25}},
      {"7\n8", {27, 7, 8, 2, 27, 6}},
      // Not representable: a space.
      {"#", {4}},
      {"A#%&*>@[\\]^_`{|}~B", {31, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 25}},
      // Carriage return and "<" in either case; the bell in figures.
      {"\r<", {8, 8}},
      {"\a", {27, 5}},
      // Code page 437 folded: e acute to E, inverted question mark to ?,
      // division sign to /, 0x9A a letters-case carriage return.
      {"\x82\xA8\xF6\x9A", {31, 1, 27, 25, 29, 31, 8}},
      {"\x88\xF9", {31, 3, 27, 28}},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.text), c.codes) << c.text;
}

TTY_RXVOX rx_block(float speed) {
  TTY_RXVOX rx{};
  EXPECT_EQ(init_rxvox(nullptr, &rx, 1400, 1800, speed), 0);
  rx.lEnergyHigh = 60000;
  rx.lEnergyLow = 30000;
  rx.bInvalid = '*';
  return rx;
}

// Lead-in, the codes' audio, trailer.
std::vector<uint8_t> audio(const TTY_TXVOX& tx, const Codes& codes) {
  std::vector<uint8_t> a(tx.pbStart, tx.pbStart + tx.usStartLen);
  for (uint8_t c : codes) a.insert(a.end(), tx.apbChar[c], tx.apbChar[c] + tx.usCharLen);
  a.insert(a.end(), tx.pbEnd, tx.pbEnd + tx.usEndLen);
  return a;
}

std::string receive(const TTY_RXVOX& rx, const std::vector<uint8_t>& a, size_t piece) {
  Demod d(rx);
  Shift shift = Shift::kLetters;
  RxStats stats;
  Translator tr(shift, rx.bInvalid, stats);
  std::string text;
  for (size_t at = 0; at < a.size(); at += piece)
    d.feed(a.data() + at, std::min(piece, a.size() - at), [&](uint8_t c) {
      tr.take(c, text);
      return true;
    });
  return text;
}

TEST(TtyModem, WhatOneSideSendsTheOtherDecodes) {
  for (float speed : {45.45f, 50.0f}) {
    TTY_TXVOX tx{};
    ASSERT_EQ(init_txvox(nullptr, &tx, 1400, 1800, speed, -12), 0);
    const TTY_RXVOX rx = rx_block(speed);
    EXPECT_EQ(tx.usBitLen, std::lround(8000 / speed));
    EXPECT_EQ(rx.usSubCell * rx.usCellsPerBit, tx.usBitLen);
    // Received in buffers of any size: the state runs on across them.
    const std::string all = "THE QUICK BROWN FOX 0123456789 -$',!:(\")=+./;?";
    for (size_t piece : {4096u, 1000u, 37u})
      EXPECT_EQ(receive(rx, audio(tx, code(all)), piece), all) << speed << " " << piece;
    // A carriage return is stored as "<" (a line feed is sent after one
    // more and only counted), a bell as the invalid character, a backspace
    // takes the last one back.
    EXPECT_EQ(receive(rx, audio(tx, code("AB\b\r\nC\a")), 4096), "A<<C*");
    free_txvox(&tx);
  }
}

TEST(TtyModem, PiecesJoinWithoutAPhaseStep) {
  TTY_TXVOX tx{};
  ASSERT_EQ(init_txvox(nullptr, &tx, 1400, 1800, 45.45f, 0), 0);
  const std::vector<uint8_t> a = audio(tx, code("RYRYRY 1234"));
  double peak = 0, step = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    const double x = voxsim::law_decode(voxsim::kLawMu, a[i]);
    const double y = voxsim::law_decode(voxsim::kLawMu, a[i - 1]);
    peak = std::max(peak, std::abs(x));
    step = std::max(step, std::abs(x - y));
  }
  // A sine's largest step between samples at 1800 Hz is 2 sin(pi 1800 /
  // 8000) of its peak (1.30); a phase step would go beyond.
  EXPECT_GT(peak, 20000);
  EXPECT_LT(step / peak, 1.36);
  // The level follows TXDB.
  TTY_TXVOX quiet{};
  ASSERT_EQ(init_txvox(nullptr, &quiet, 1400, 1800, 45.45f, -20), 0);
  double qpeak = 0;
  for (size_t i = 0; i < quiet.usStartLen; ++i)
    qpeak = std::max<double>(qpeak, std::abs(voxsim::law_decode(voxsim::kLawMu, quiet.pbStart[i])));
  EXPECT_NEAR(20 * std::log10(qpeak / peak), -20, 0.5);
  free_txvox(&quiet);
  free_txvox(&tx);
  // Settings out of range.
  EXPECT_EQ(init_txvox(nullptr, &quiet, 1400, 1800, 5.0f, 0), TTY_RC_SPEED);
  EXPECT_EQ(init_txvox(nullptr, &quiet, 1400, 1400, 45.45f, 0), TTY_RC_FREQ);
  EXPECT_EQ(init_txvox(nullptr, &quiet, 1400, 1800, 45.45f, 10), TTY_RC_LEVEL);
}

// The bit timing on sub-cell classes: 8 sub-cells a bit, start confirmed
// after half a bit, each data bit taken in its middle.
TEST(TtyModem, UnclearSubCellsBetweenBitSamples) {
  const TTY_RXVOX rx = rx_block(45.45f);
  ASSERT_EQ(rx.usCellsPerBit, 8);
  constexpr int S = ttysoft::kCellSpace, M = ttysoft::kCellMark, U = ttysoft::kCellUnclear;
  // Code 0b10110 (P in letters): space, mark, mark, space, mark.
  const auto cells = [&](int unclear_run, int at) {
    std::vector<int> c{M, M, M, S, S, S, S, S};
    const int bits[5] = {S, M, M, S, M};
    for (int b = 0; b < 5; ++b)
      for (int k = 1; k <= 8; ++k) c.push_back(bits[b]);
    // `unclear_run` sub-cells after the second bit's sample point.
    for (int k = 0; k < unclear_run; ++k) c[static_cast<size_t>(at + k)] = U;
    for (int k = 0; k < 12; ++k) c.push_back(M);
    return c;
  };
  const size_t second_sample = 8 + 7 + 8;  // the start's sub-cells, then bit by bit
  struct Case {
    int run;
    size_t at;
    int want;  // the code, -1 dropped
  };
  for (const Case& k : {Case{0, 0, 22}, Case{3, second_sample + 1, 22},
                        Case{4, second_sample + 1, -1}, Case{1, second_sample, -1}}) {
    Demod d(rx);
    int got = -1;
    for (int c : cells(k.run, static_cast<int>(k.at)))
      if (const int r = d.cell(c); r >= 0) got = r;
    EXPECT_EQ(got, k.want) << k.run << " unclear at " << k.at;
  }
}

}  // namespace

}  // namespace ttycore_test
