// saywave: says a text as speech-like audio into an 8,000 Hz G.711 WAVE
// file, with a small formant synthesizer: vowels and voiced consonants are a
// glottal pulse train through three formant resonators, other consonants
// shaped noise, a blank a pause. Letters are read as sounds ("wan", "tu").
// With --marked, every sound of the text is followed by the speech engine
// stand-in's marker of PHRASE ("<<PHRASE>>" as A-law bytes, under 2 ms), so
// that the stand-in recognises PHRASE in whatever part of the speech a
// recognition hears (one that starts listening while the caller speaks).
//
//   saywave [--mulaw | --marked PHRASE] FILE TEXT
//
// Exit codes: 0, 1 usage, 3 the file cannot be written.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "vsbase/fd.h"
#include "wave.h"

namespace {

constexpr int kRate = 8000;
constexpr double kPeak = 16000;  // the loudest sample, about -6 dB

// How a sound is made: its formants (Hz), how long it lasts (ms), how much
// of it is voice and how much noise, and the noise's centre frequency.
struct Sound {
  double f1, f2, f3;
  int ms;
  double voice, noise;
  double noise_hz;
};

// The sounds of letters ("x" is "sh"); a blank or any other character is
// a pause.
struct Letter {
  char c;
  Sound s;
};
constexpr Letter kLetters[] = {
    {'a', {730, 1090, 2440, 150, 1.0, 0, 0}},       {'e', {530, 1840, 2480, 140, 1.0, 0, 0}},
    {'i', {300, 2250, 2950, 130, 0.9, 0, 0}},       {'y', {300, 2250, 2950, 130, 0.9, 0, 0}},
    {'o', {570, 840, 2410, 150, 1.0, 0, 0}},        {'u', {320, 870, 2240, 140, 0.9, 0, 0}},
    {'m', {250, 1100, 2500, 70, 0.5, 0, 0}},        {'n', {250, 1500, 2500, 70, 0.5, 0, 0}},
    {'l', {360, 1300, 2700, 60, 0.6, 0, 0}},        {'r', {420, 1300, 1600, 60, 0.6, 0, 0}},
    {'w', {300, 610, 2200, 60, 0.6, 0, 0}},         {'v', {300, 1200, 2400, 70, 0.3, 0.15, 2000}},
    {'z', {300, 1600, 2600, 90, 0.3, 0.2, 3300}},   {'s', {300, 1600, 2600, 110, 0, 0.35, 3300}},
    {'f', {300, 1200, 2400, 90, 0, 0.15, 2000}},    {'h', {500, 1500, 2500, 70, 0, 0.2, 1500}},
    {'x', {400, 1800, 2600, 110, 0, 0.3, 2500}},    {'b', {300, 900, 2300, 50, 0.25, 0.1, 800}},
    {'d', {300, 1700, 2600, 50, 0.25, 0.15, 3000}}, {'g', {300, 1800, 2400, 50, 0.25, 0.15, 1800}},
    {'p', {300, 900, 2300, 60, 0, 0.3, 800}},       {'t', {300, 1700, 2600, 60, 0, 0.35, 3000}},
    {'k', {300, 1800, 2400, 60, 0, 0.3, 1800}},
};
constexpr Sound kPause = {500, 1500, 2500, 120, 0, 0, 0};

Sound sound_of(char c) {
  for (const Letter& l : kLetters)
    if (l.c == c) return l.s;
  return kPause;
}

bool is_pause(char c) {
  for (const Letter& l : kLetters)
    if (l.c == c) return false;
  return true;
}

// A two-pole resonator at `hz` with bandwidth `bw`: a gain of 1 at 0 Hz
// (formants in a cascade), or at `hz` (shaped noise).
class Resonator {
 public:
  void tune(double hz, double bw, bool unit_at_hz = false) {
    const double r = std::exp(-std::numbers::pi * bw / kRate);
    const double w = 2 * std::numbers::pi * hz / kRate;
    b1_ = 2 * r * std::cos(w);
    b2_ = -r * r;
    a_ = unit_at_hz ? std::abs(1.0 - b1_ * std::polar(1.0, -w) - b2_ * std::polar(1.0, -2 * w))
                    : 1 - b1_ - b2_;
  }
  double step(double x) {
    const double y = a_ * x + b1_ * y1_ + b2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a_ = 1, b1_ = 0, b2_ = 0, y1_ = 0, y2_ = 0;
};

// The synthesizer's state across sounds, so that formants glide.
class Voice {
 public:
  // Appends the sound of `c`; `at` (0 to 1) is where in the text it falls,
  // for the pitch's fall over the sentence.
  void say(char c, double at, std::vector<double>& out) {
    const Sound s = sound_of(c);
    const int n = s.ms * kRate / 1000;
    const double target[3] = {s.f1, s.f2, s.f3};
    for (int i = 0; i < n; ++i) {
      // Formants move towards the sound's in about 30 ms.
      for (int j = 0; j < 3; ++j) {
        f_[j] += (target[j] - f_[j]) * 0.004;
        res_[j].tune(f_[j], 60.0 + 40.0 * j);
      }
      noise_.tune(s.noise_hz > 0 ? s.noise_hz : 1000, 900, true);
      // Fade in and out over 10 ms so that sounds join without clicks.
      const double edge = std::min({1.0, i / 80.0, (n - i) / 80.0});
      const double v = s.voice > 0 ? s.voice * pulse(at) : 0;
      const double z = s.noise > 0 ? s.noise * noise_.step(white()) * 2 : 0;
      double y = v;
      for (Resonator& r : res_) y = r.step(y);
      out.push_back(edge * (y + z));
    }
  }

 private:
  // The glottal source: one smooth pulse a period, at 130 Hz falling to
  // 95 Hz over the text, with a slow wobble.
  double pulse(double at) {
    const double f0 = 130 - 35 * at + 4 * std::sin(2 * std::numbers::pi * 5 * t_ / kRate);
    ++t_;
    phase_ += f0 / kRate;
    if (phase_ >= 1) phase_ -= 1;
    return phase_ < 0.4 ? std::sin(std::numbers::pi * phase_ / 0.4) : 0.0;
  }
  double white() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return static_cast<double>(seed_ >> 8) / (1u << 24) - 0.5;
  }

  double f_[3] = {500, 1500, 2500};
  Resonator res_[3];
  Resonator noise_;
  double phase_ = 0;
  long t_ = 0;
  std::uint32_t seed_ = 12345;
};

// The text's audio as G.711 samples of `law`, its peak at kPeak; `marker`
// follows each sound but a pause.
std::vector<std::uint8_t> say(const std::string& text, int law, const std::string& marker) {
  std::vector<double> lin;
  std::vector<std::size_t> sound_ends;
  Voice v;
  v.say(' ', 0, lin);  // a moment of silence first
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    v.say(c, static_cast<double>(i) / static_cast<double>(text.size()), lin);
    if (!is_pause(c)) sound_ends.push_back(lin.size());
  }
  v.say(' ', 1, lin);
  double peak = 1e-9;
  for (double x : lin) peak = std::max(peak, std::fabs(x));
  std::vector<std::uint8_t> out;
  out.reserve(lin.size() + marker.size() * sound_ends.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < lin.size(); ++i) {
    out.push_back(
        voxsim::law_encode(law, static_cast<std::int16_t>(std::lround(lin[i] * kPeak / peak))));
    if (next < sound_ends.size() && sound_ends[next] == i + 1) {
      out.insert(out.end(), marker.begin(), marker.end());
      ++next;
    }
  }
  return out;
}

// A phrase the stand-in's marker can carry: printable ASCII but "<>;:".
bool markable(const std::string& phrase) {
  return !phrase.empty() && std::all_of(phrase.begin(), phrase.end(), [](char c) {
    return c >= ' ' && c <= '~' && std::strchr("<>;:", c) == nullptr;
  });
}

int usage() {
  std::fprintf(stderr,
               "usage: saywave [--mulaw | --marked PHRASE] FILE TEXT\n"
               "  PHRASE: printable ASCII but \"<>;:\" (the file is A-law)\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int law = voxsim::kLawA;
  std::string marker;
  int a = 1;
  if (a < argc && std::strcmp(argv[a], "--mulaw") == 0) {
    law = voxsim::kLawMu;
    ++a;
  } else if (a + 1 < argc && std::strcmp(argv[a], "--marked") == 0) {
    if (!markable(argv[a + 1])) return usage();
    marker = std::string("<<") + argv[a + 1] + ">>";
    a += 2;
  }
  if (argc - a != 2) return usage();
  const std::vector<std::uint8_t> file =
      voxsim::g711_wave(law, kRate, say(argv[a + 1], law, marker));
  if (!vsbase::write_file(argv[a],
                          std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                          0666)) {
    std::fprintf(stderr, "saywave: cannot write %s\n", argv[a]);
    return 3;
  }
  return 0;
}
