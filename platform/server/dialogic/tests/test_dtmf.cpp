// The DTMF and tone detectors on audio the test makes: the generator's
// digits through G.711, at the edges of level, twist, frequency, duration
// and pause, with noise, and a speech-like signal that must give none.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../codec.h"
#include "../dtmf.h"

namespace {

using Audio = std::vector<std::int16_t>;
using voxsim::append_silence;
using voxsim::append_tones;
using voxsim::kDtmfHighDbm0;
using voxsim::kDtmfLowDbm0;

// The samples as the bus carries them (A-law and back).
Audio through_bus(const Audio& a) {
  Audio out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    out[i] = voxsim::law_decode(voxsim::kLawA, voxsim::law_encode(voxsim::kLawA, a[i]));
  return out;
}

std::string digits_in(const Audio& a) {
  voxsim::DtmfDetector d;
  std::vector<voxsim::ToneEvent> ev;
  const Audio bus = through_bus(a);
  // In uneven pieces, as a listener reads them.
  for (std::size_t i = 0; i < bus.size(); i += 333)
    d.feed(bus.data() + i, std::min<std::size_t>(333, bus.size() - i), ev);
  std::string keys;
  for (const auto& e : ev) keys.push_back(e.key);
  return keys;
}

// One key with its tones as given, between 100 ms silences.
Audio key(char k, int ms, double low_db = kDtmfLowDbm0, double high_db = kDtmfHighDbm0,
          double low_shift = 0, double high_shift = 0) {
  int lo = 0, hi = 0;
  EXPECT_TRUE(voxsim::dtmf_freqs(k, &lo, &hi));
  Audio a;
  append_silence(a, 100);
  append_tones(a, lo * (1 + low_shift), low_db, hi * (1 + high_shift), high_db, ms);
  append_silence(a, 100);
  return a;
}

// Two presses of a key with a pause between them.
Audio twice(char k, int on_ms, int pause_ms) {
  Audio a = key(k, on_ms);
  a.resize(a.size() - 800);
  append_silence(a, pause_ms);
  const Audio b = key(k, on_ms);
  a.insert(a.end(), b.begin() + 800, b.end());
  return a;
}

void add_noise(Audio& a, double dbm0, unsigned seed) {
  std::mt19937 rng(seed);
  // White noise whose mean power is that of a sine at dbm0.
  std::normal_distribution<double> n(0, voxsim::dbm0_amplitude(dbm0) / std::sqrt(2.0));
  for (auto& s : a) s = static_cast<std::int16_t>(std::clamp(s + n(rng), -32768.0, 32767.0));
}

// Voiced speech: harmonics of a pitch that glides and jumps between
// syllables, shaped by three formants that move, with pauses; about
// -15 dBm0 while voiced.
Audio speech_like(int seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Audio a;
  double phase[40] = {};
  while (a.size() < static_cast<std::size_t>(seconds) * 8000) {
    const int len = 1200 + static_cast<int>(u(rng) * 1600);
    const double f0a = 90 + u(rng) * 160, f0b = 90 + u(rng) * 160;
    const double f1 = 300 + u(rng) * 500, f2 = 900 + u(rng) * 1400, f3 = 2300 + u(rng) * 700;
    for (int i = 0; i < len; ++i) {
      const double t = double(i) / len;
      const double f0 = f0a + (f0b - f0a) * t + 4 * std::sin(2 * M_PI * 5 * i / 8000.0);
      double v = 0;
      for (int h = 1; h < 40 && h * f0 < 3800; ++h) {
        const double f = h * f0;
        auto formant = [&](double c, double bw) { return 1 / (1 + std::pow((f - c) / bw, 2)); };
        const double g = formant(f1, 90) + 0.6 * formant(f2, 120) + 0.3 * formant(f3, 160);
        phase[h] += 2 * M_PI * f / 8000;
        v += g * std::sin(phase[h]) / h;
      }
      const double env = std::sin(M_PI * t);
      a.push_back(static_cast<std::int16_t>(std::clamp(6000 * env * v, -32768.0, 32767.0)));
    }
    append_silence(a, 30 + static_cast<int>(u(rng) * 150));
  }
  return a;
}

struct Case {
  const char* name;
  std::function<Audio()> audio;
  const char* want;
};

TEST(Dtmf, DetectorKeepsTheAcceptanceRules) {
  const Case cases[] = {
      {"every key at the nominal level",
       [] {
         Audio a;
         voxsim::append_dtmf(a, "0123456789*#ABCD", 50, 50);
         return a;
       },
       "0123456789*#ABCD"},
      {"lower case letters are keys too",
       [] {
         Audio a;
         voxsim::append_dtmf(a, "abcd", 60, 60);
         return a;
       },
       "ABCD"},
      {"level just above the floor", [] { return key('5', 60, -27, -27); }, "5"},
      {"level below the floor", [] { return key('5', 60, -34, -34); }, ""},
      {"normal twist inside", [] { return key('9', 60, -6, -13); }, "9"},
      {"normal twist outside", [] { return key('9', 60, -6, -16); }, ""},
      {"reverse twist inside", [] { return key('*', 60, -10, -7); }, "*"},
      {"reverse twist outside", [] { return key('*', 60, -12, -6); }, ""},
      {"frequencies 1.5% off", [] { return key('1', 60, -8, -6, 0.015, -0.015); }, "1"},
      {"low tone 3.5% off", [] { return key('1', 60, -8, -6, 0.035, 0); }, ""},
      {"high tone 3.5% off", [] { return key('D', 60, -8, -6, 0, -0.035); }, ""},
      {"a single tone", [] { return key('8', 60, -8, -60); }, ""},
      {"40 ms of tone", [] { return key('2', 40); }, "2"},
      {"20 ms of tone", [] { return key('2', 20); }, ""},
      {"a pause of 40 ms splits", [] { return twice('7', 50, 40); }, "77"},
      {"a pause of 20 ms does not", [] { return twice('7', 50, 20); }, "7"},
      {"a long press is one digit", [] { return key('0', 2000); }, "0"},
      {"with noise 20 dB below",
       [] {
         Audio a;
         voxsim::append_dtmf(a, "147*2580369#", 50, 50);
         add_noise(a, -28, 1);
         return a;
       },
       "147*2580369#"},
      {"noise alone",
       [] {
         Audio a(8000 * 5, 0);
         add_noise(a, -10, 2);
         return a;
       },
       ""},
      {"speech-like audio", [] { return speech_like(30, 3); }, ""},
      {"speech-like audio, louder", [] { return speech_like(30, 4); }, ""},
      {"a digit over speech-like audio",
       [] {
         Audio s = speech_like(1, 5), d;
         append_silence(d, 400);
         voxsim::append_dtmf(d, "6", 60, 0);
         for (std::size_t i = 0; i < d.size() && i < s.size(); ++i)
           s[i] = static_cast<std::int16_t>(std::clamp(s[i] / 4 + d[i], -32768, 32767));
         return s;
       },
       "6"},
  };
  for (const Case& c : cases) EXPECT_EQ(digits_in(c.audio()), c.want) << c.name;
}

TEST(Dtmf, DigitsAreDecidedAtTheirTime) {
  Audio a;
  append_silence(a, 200);
  voxsim::append_dtmf(a, "3", 100, 0);
  voxsim::DtmfDetector d;
  std::vector<voxsim::ToneEvent> ev;
  d.feed(a.data(), a.size(), ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_GE(ev[0].at, 1600 + 200);  // after some 25 ms of tone
  EXPECT_LE(ev[0].at, 1600 + 400);  // within 50 ms
}

std::vector<voxsim::ToneEvent> tones_in(const std::vector<voxsim::ToneSpec>& specs,
                                        const Audio& a) {
  voxsim::ToneDetector d;
  d.set_specs(specs);
  std::vector<voxsim::ToneEvent> ev;
  const Audio bus = through_bus(a);
  for (std::size_t i = 0; i < bus.size(); i += 500)
    d.feed(bus.data() + i, std::min<std::size_t>(500, bus.size() - i), ev);
  return ev;
}

// Events as text: "+id" on, "-id" off.
std::string text(const std::vector<voxsim::ToneEvent>& ev) {
  std::string s;
  for (const auto& e : ev) s += (e.on ? "+" : "-") + std::to_string(e.tone) + " ";
  return s;
}

// Cycles of a cadence: on_ms of the tones, off_ms of silence.
Audio cadence(double f1, double f2, int on_ms, int off_ms, int cycles) {
  Audio a;
  append_silence(a, 100);
  for (int i = 0; i < cycles; ++i) {
    append_tones(a, f1, -13, f2, -13, on_ms);
    append_silence(a, off_ms);
  }
  append_silence(a, 1000);
  return a;
}

TEST(DialogicTones, DefinedTonesComeOnAndGoOff) {
  const voxsim::ToneSpec single{10, 1000, 30};
  const voxsim::ToneSpec dial{11, 350, 20, 440, 20};
  const voxsim::ToneSpec busy{12, 480, 30, 620, 30, true, 50, 10, 50, 10, 3};
  const std::vector<voxsim::ToneSpec> all{single, dial, busy};
  auto steady = [](double f1, double f2, int ms, double level = -13) {
    Audio a;
    append_silence(a, 100);
    append_tones(a, f1, level, f2, level, ms);
    append_silence(a, 200);
    return a;
  };
  const struct {
    const char* name;
    Audio audio;
    const char* want;
  } cases[] = {
      {"a single tone", steady(1000, 0, 500), "+10 -10 "},
      {"inside its deviation", steady(1025, 0, 500), "+10 -10 "},
      {"outside its deviation", steady(1080, 0, 500), ""},
      {"too short", steady(1000, 0, 15), ""},
      {"too weak", steady(1000, 0, 500, -45), ""},
      {"a dual tone", steady(350, 440, 800), "+11 -11 "},
      {"one of its two", steady(350, 0, 800), ""},
      {"a cadence of three cycles", cadence(480, 620, 500, 500, 4), "+12 -12 "},
      {"too few cycles", cadence(480, 620, 500, 500, 2), ""},
      {"the wrong cadence", cadence(480, 620, 250, 250, 8), ""},
      {"steady where a cadence is wanted", steady(480, 620, 3000), ""},
      {"DTMF is no defined tone",
       [] {
         Audio a;
         voxsim::append_dtmf(a, "1234567890", 200, 100);
         return a;
       }(),
       ""},
      {"speech-like audio", speech_like(20, 6), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text(tones_in(all, c.audio)), c.want) << c.name;
}

TEST(DialogicTones, ADefinitionThatStaysKeepsItsState) {
  const voxsim::ToneSpec single{10, 1000, 30};
  voxsim::ToneDetector d;
  d.set_specs({single});
  Audio a;
  append_tones(a, 1000, -13, 0, 0, 300);
  std::vector<voxsim::ToneEvent> ev;
  d.feed(a.data(), a.size(), ev);
  ASSERT_EQ(text(ev), "+10 ");
  d.set_specs({single, voxsim::ToneSpec{11, 2000, 30}});
  Audio b;
  append_silence(b, 100);
  d.feed(b.data(), b.size(), ev);
  EXPECT_EQ(text(ev), "+10 -10 ");
}

}  // namespace
