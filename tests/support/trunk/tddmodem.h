// A text telephone at the far end of a line, with the software TDD modem's
// own waveforms: what it types and what it prints. Tests that include it
// link ttysoft_core, ttysofti and the codec of voxlib.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "linee2e.h"
#include "ttycore.h"
#include "ttysofti.h"

namespace linee2e {

struct Modem {
  TTY_TXVOX tx{};
  TTY_RXVOX rx{};
  Modem() {
    EXPECT_EQ(init_txvox(nullptr, &tx, 1400, 1800, 45.45f, -12), 0);
    EXPECT_EQ(init_rxvox(nullptr, &rx, 1400, 1800, 45.45f), 0);
    rx.lEnergyHigh = 60000;
    rx.lEnergyLow = 30000;
  }
  ~Modem() { free_txvox(&tx); }
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;
  // What a text telephone types: `lead` ms of carrier, the text, the
  // trailer; A-law, as the bus carries it.
  Audio typed(const std::string& text, int lead) const {
    Audio a;
    for (int ms = 0; ms < lead; ms += 150)
      a.insert(a.end(), tx.pbStart, tx.pbStart + tx.usStartLen);
    ttysoft::Coder coder;
    std::vector<uint8_t> codes;
    for (char c : text) coder.put(static_cast<uint8_t>(c), codes);
    for (uint8_t c : codes) a.insert(a.end(), tx.apbChar[c], tx.apbChar[c] + tx.usCharLen);
    a.insert(a.end(), tx.pbEnd, tx.pbEnd + tx.usEndLen);
    for (auto& b : a) b = voxsim::law_encode(voxsim::kLawA, voxsim::law_decode(voxsim::kLawMu, b));
    return a;
  }
  // What a text telephone prints of the audio.
  std::string decoded(const Audio& a) const {
    ttysoft::Demod d(rx);
    ttysoft::Shift shift = ttysoft::Shift::kLetters;
    ttysoft::RxStats stats;
    ttysoft::Translator tr(shift, '*', stats);
    std::string text;
    d.feed(a.data(), a.size(), [&](uint8_t c) {
      tr.take(c, text);
      return true;
    });
    return text;
  }
};

}  // namespace linee2e
