#include "dtmf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace voxsim {
namespace {

constexpr std::array<int, 4> kLow = {697, 770, 852, 941};
constexpr std::array<int, 4> kHigh = {1209, 1336, 1477, 1633};
constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
constexpr double kFullScale = 32767;
constexpr double kZeroDbm0Db = -3.17;
constexpr int kToneOnBlocks = 8;
constexpr int kToneOffBlocks = 3;
constexpr double kHopMs = 1000.0 * kToneHop / kToneRate;
constexpr unsigned kResolutionHz = 20;
constexpr double kNeighbourHz = 100;

// Mean power of a sine at 0 dBm0.
double zero_dbm0_power() {
  static const double p = [] {
    const double a = kFullScale * std::pow(10.0, kZeroDbm0Db / 20);
    return a * a / 2;
  }();
  return p;
}

double dtmf_floor() {
  static const double f = zero_dbm0_power() * std::pow(10.0, kDtmfMinDbm0 / 10);
  return f;
}

double db(double ratio) { return ratio > 0 ? 10 * std::log10(ratio) : -300.0; }

// db(ratio) < kDtmfPeakDb; the logarithm is taken only near the bound.
bool below_peak_db(double ratio) {
  static const double bound = std::pow(10.0, kDtmfPeakDb / 10);
  if (ratio < bound * (1 - 1e-9)) return true;
  if (ratio > bound * (1 + 1e-9)) return false;
  return db(ratio) < kDtmfPeakDb;
}

// Mean power of a tone from its Goertzel power over a block.
double tone_power(double g) { return 2 * g / (double(kToneBlock) * kToneBlock); }

double block_power(const float* x) {
  double e = 0;
  for (int i = 0; i < kToneBlock; ++i) e += double(x[i]) * x[i];
  return e / kToneBlock;
}

// The 8 DTMF frequencies in one pass (low group first).
std::array<double, 8> dtmf_powers(const float* x) {
  static const std::array<float, 8> coef = [] {
    std::array<float, 8> c{};
    for (int i = 0; i < 8; ++i)
      c[i] =
          static_cast<float>(2 * std::cos(2 * M_PI * (i < 4 ? kLow[i] : kHigh[i - 4]) / kToneRate));
    return c;
  }();
  // The eight filters side by side in registers, the low group and the
  // high: each lane does what goertzel_power does for its frequency.
  using Lanes = float __attribute__((vector_size(16)));
  const Lanes cl = {coef[0], coef[1], coef[2], coef[3]};
  const Lanes ch = {coef[4], coef[5], coef[6], coef[7]};
  Lanes l1 = {}, l2 = {}, h1 = {}, h2 = {};
  for (int n = 0; n < kToneBlock; ++n) {
    const Lanes l0 = x[n] + cl * l1 - l2;
    const Lanes h0 = x[n] + ch * h1 - h2;
    l2 = l1;
    l1 = l0;
    h2 = h1;
    h1 = h0;
  }
  std::array<double, 8> p{};
  for (int i = 0; i < 8; ++i) {
    const float s1 = i < 4 ? l1[i] : h1[i - 4], s2 = i < 4 ? l2[i] : h2[i - 4];
    p[i] = tone_power(double(s1) * s1 + double(s2) * s2 - double(coef[i]) * s1 * s2);
  }
  return p;
}

// Index of the strongest of four, and whether it stands kDtmfPeakDb above
// the others.
int strongest(const double* p, bool* clear) {
  const int best = static_cast<int>(std::max_element(p, p + 4) - p);
  *clear = true;
  for (int i = 0; i < 4; ++i)
    if (i != best && below_peak_db(p[best] / std::max(p[i], 1e-9))) *clear = false;
  return best;
}

// The tone at freq is nearer to it than to freq * (1 +- 2 tolerance).
bool within(const float* x, double freq, double power, double tolerance) {
  return power >= tone_power(goertzel_power(x, kToneBlock, freq * (1 - 2 * tolerance))) &&
         power >= tone_power(goertzel_power(x, kToneBlock, freq * (1 + 2 * tolerance)));
}

bool twist_ok(double low, double high) {
  const double twist = db(high / low);
  return twist >= -kDtmfNormalTwist && twist <= kDtmfReverseTwist;
}

// The audio at `probe` stays drop_db below power (a probe near the other
// frequency of a definition tells nothing and passes).
bool above(const float* x, double probe, double power, double drop_db, unsigned other) {
  if (probe <= 0 || (other != 0 && std::abs(probe - other) < kNeighbourHz)) return true;
  return db(power / std::max(tone_power(goertzel_power(x, kToneBlock, probe)), 1e-9)) >= drop_db;
}

// Strongest power over [f - dev, f + dev] when the tone there stands above
// the probes just outside; 0 when it does not.
double tone_in_band(const float* x, unsigned f, unsigned dev, unsigned other) {
  double best = 0;
  const unsigned steps = dev / kResolutionHz;
  for (unsigned k = 0; k <= 2 * steps; ++k) {
    const double freq = double(f) - steps * double(kResolutionHz) + k * double(kResolutionHz);
    best = std::max(best, tone_power(goertzel_power(x, kToneBlock, freq)));
  }
  const double edge = dev + 2.0 * kResolutionHz;
  return above(x, f - edge, best, 0, other) && above(x, f + edge, best, 0, other) ? best : 0;
}

// The tone at f stands kDtmfPeakDb above the audio a little outside its
// band: a harmonic-rich sound near f does not.
bool stands_out(const float* x, unsigned f, unsigned dev, double power, unsigned other) {
  const double away = dev + 2.0 * kResolutionHz + kNeighbourHz;
  return above(x, f - away, power, kDtmfPeakDb, other) &&
         above(x, f + away, power, kDtmfPeakDb, other);
}

// Whether a run of blocks fits a cadence time (10 ms units) and its
// deviation, widened by two hops each way for the edges.
bool in_window(int blocks, unsigned t, unsigned dev) {
  const double ms = blocks * kHopMs;
  return ms >= 10.0 * t - 10.0 * dev - 2 * kHopMs && ms <= 10.0 * (t + dev) + 2 * kHopMs;
}
bool past_window(int blocks, unsigned t, unsigned dev) {
  return blocks * kHopMs > 10.0 * (t + dev) + 2 * kHopMs;
}

}  // namespace

double dbm0_amplitude(double dbm0) {
  return kFullScale * std::pow(10.0, (kZeroDbm0Db + dbm0) / 20);
}

double goertzel_power(const float* x, int n, double freq) {
  const float coef = static_cast<float>(2 * std::cos(2 * M_PI * freq / kToneRate));
  float s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const float s0 = x[i] + coef * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return double(s1) * s1 + double(s2) * s2 - double(coef) * s1 * s2;
}

bool dtmf_freqs(char key, int* low, int* high) {
  const char k = (key >= 'a' && key <= 'd') ? static_cast<char>(key - 'a' + 'A') : key;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (kKeys[r][c] == k && k != '\0') {
        *low = kLow[r];
        *high = kHigh[c];
        return true;
      }
  return false;
}

void append_tones(std::vector<std::int16_t>& out, double f1, double dbm1, double f2, double dbm2,
                  int ms) {
  const int n = ms * kToneRate / 1000;
  const double a1 = dbm0_amplitude(dbm1), a2 = f2 > 0 ? dbm0_amplitude(dbm2) : 0;
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / kToneRate;
    const double v = a1 * std::sin(2 * M_PI * f1 * t) + a2 * std::sin(2 * M_PI * f2 * t);
    out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))));
  }
}

void append_silence(std::vector<std::int16_t>& out, int ms) {
  out.insert(out.end(), static_cast<std::size_t>(ms * kToneRate / 1000), 0);
}

bool append_dtmf(std::vector<std::int16_t>& out, std::string_view keys, int on_ms, int gap_ms) {
  bool any = false;
  for (char k : keys) {
    int lo, hi;
    if (!dtmf_freqs(k, &lo, &hi)) continue;
    append_tones(out, lo, kDtmfLowDbm0, hi, kDtmfHighDbm0, on_ms);
    append_silence(out, gap_ms);
    any = true;
  }
  return any;
}

// ---- DTMF -------------------------------------------------------------------

char DtmfDetector::classify(const float* x, double* level) {
  const double total = block_power(x);
  const double floor = dtmf_floor();
  if (total < 2 * floor) return 0;
  const std::array<double, 8> p = dtmf_powers(x);
  bool row_clear, col_clear;
  const int r = strongest(p.data(), &row_clear);
  const int c = strongest(p.data() + 4, &col_clear);
  const double low = p[r], high = p[4 + c];
  if (low < floor || high < floor || !row_clear || !col_clear) return 0;
  if (!twist_ok(low, high) || low + high < kDtmfEnergyShare * total) return 0;
  if (!within(x, kLow[r], low, kDtmfTolerance) || !within(x, kHigh[c], high, kDtmfTolerance))
    return 0;
  const double harmonic = tone_power(goertzel_power(x, kToneBlock, 2.0 * kHigh[c]));
  if (db(high / std::max(harmonic, 1e-9)) < kDtmfHarmonicDb) return 0;
  *level = low + high;
  return kKeys[r][c];
}

bool DtmfDetector::holds(const float* x, char key) {
  int lo, hi;
  if (!dtmf_freqs(key, &lo, &hi)) return false;
  return tone_power(goertzel_power(x, kToneBlock, lo)) >= dtmf_floor() &&
         tone_power(goertzel_power(x, kToneBlock, hi)) >= dtmf_floor();
}

bool BlockFeed::next(const std::int16_t* in, std::size_t n, std::size_t* i) {
  if (fill_ == kToneBlock) {
    std::copy(buf_ + kToneHop, buf_ + kToneBlock, buf_);
    fill_ = kToneBlock - kToneHop;
  }
  const std::size_t take =
      *i < n ? std::min<std::size_t>(n - *i, static_cast<std::size_t>(kToneBlock - fill_)) : 0;
  for (std::size_t k = 0; k < take; ++k) buf_[fill_ + static_cast<int>(k)] = in[*i + k];
  fill_ += static_cast<int>(take);
  *i += take;
  fed_ += static_cast<std::int64_t>(take);
  return fill_ == kToneBlock;
}

void BlockFeed::skip(std::size_t n) {
  fill_ = 0;
  fed_ += static_cast<std::int64_t>(n);
}

void DtmfDetector::feed(const std::int16_t* in, std::size_t n, std::vector<ToneEvent>& out) {
  std::size_t i = 0;
  while (blocks_.next(in, n, &i)) {
    double level = 0;
    char hit = classify(blocks_.block(), &level);
    if (hit == 0 && key_ != 0 && holds(blocks_.block(), key_)) hit = key_;  // 0: no full block
    block_done(hit, level, out);
  }
}

void DtmfDetector::block_done(char hit, double level, std::vector<ToneEvent>& out) {
  if (hit == 0 || (hit != key_ && counted_)) {
    // No digit here, or another one before a pause: not part of the run.
    if (hit == 0 && (misses_ = std::min(misses_ + 1, kDtmfGapBlocks)) == kDtmfGapBlocks) {
      key_ = 0;
      counted_ = false;
    } else if (hit != 0) {
      misses_ = 0;
    }
    return;
  }
  if (hit != key_) {
    // A run starts after a pause, or replaces one that never counted.
    key_ = hit;
    counted_ = false;
    levels_.clear();
  }
  misses_ = 0;
  if (counted_) return;
  levels_.push_back(level);
  const double top = *std::max_element(levels_.begin(), levels_.end());
  const long full = std::count_if(levels_.begin(), levels_.end(),
                                  [&](double l) { return l > 0 && db(top / l) <= kDtmfFullDb; });
  if (full >= kDtmfFullBlocks) {
    counted_ = true;
    out.push_back(ToneEvent{key_, 0, true, blocks_.fed()});
  }
}

// ---- defined tones ------------------------------------------------------------

bool ToneDetector::present(const ToneSpec& s, const float* x) {
  const double total = block_power(x);
  const double floor = zero_dbm0_power() * std::pow(10.0, kToneMinDbm0 / 10);
  if (total < floor) return false;
  const double p1 = tone_in_band(x, s.f1, s.d1, s.f2);
  if (p1 < floor || !stands_out(x, s.f1, s.d1, p1, s.f2)) return false;
  double p2 = 0;
  if (s.f2 != 0) {
    p2 = tone_in_band(x, s.f2, s.d2, s.f1);
    if (p2 < floor || !stands_out(x, s.f2, s.d2, p2, s.f1)) return false;
    if (std::abs(db(p1 / p2)) > kToneTwistDb) return false;
  }
  return p1 + p2 >= kToneEnergyShare * total;
}

namespace {

bool same_spec(const ToneSpec& a, const ToneSpec& s) {
  return a.id == s.id && a.f1 == s.f1 && a.d1 == s.d1 && a.f2 == s.f2 && a.d2 == s.d2 &&
         a.cadence == s.cadence && a.on == s.on && a.ond == s.ond && a.off == s.off &&
         a.offd == s.offd && a.rep == s.rep;
}

}  // namespace

void ToneDetector::set_specs(const std::vector<ToneSpec>& specs) {
  // The same definitions as before (the ear asks every time it hears).
  if (std::equal(specs.begin(), specs.end(), tones_.begin(), tones_.end(),
                 [](const ToneSpec& s, const Track& t) { return same_spec(t.spec, s); }))
    return;
  std::vector<Track> next;
  for (const ToneSpec& s : specs) {
    auto same = [&](const Track& t) { return same_spec(t.spec, s); };
    auto it = std::find_if(tones_.begin(), tones_.end(), same);
    Track t;
    t.spec = s;
    next.push_back(it != tones_.end() ? *it : t);
  }
  tones_.swap(next);
}

bool ToneDetector::settled() const {
  return std::all_of(tones_.begin(), tones_.end(), [](const Track& t) {
    return !t.on && !t.present && !t.on_ok && t.cycles == 0;
  });
}

void ToneDetector::skip(std::size_t n) {
  blocks_.skip(n);
  for (Track& t : tones_)
    t.run = static_cast<int>(std::min<std::size_t>(t.run + n / kToneHop, 1 << 20));
}

void ToneDetector::feed(const std::int16_t* in, std::size_t n, std::vector<ToneEvent>& out) {
  std::size_t i = 0;
  while (blocks_.next(in, n, &i))
    for (Track& t : tones_) block_done(t, present(t.spec, blocks_.block()), out);
}

void ToneDetector::block_done(Track& t, bool present, std::vector<ToneEvent>& out) {
  const bool edge = present != t.present;
  if (edge) {
    if (t.spec.cadence) cadence(t, true, out);
    t.present = present;
    t.run = 0;
  }
  ++t.run;
  if (t.spec.cadence)
    cadence(t, false, out);
  else
    steady(t, out);
}

void ToneDetector::steady(Track& t, std::vector<ToneEvent>& out) {
  if (!t.on && t.present && t.run >= kToneOnBlocks) {
    t.on = true;
    out.push_back(ToneEvent{0, t.spec.id, true, blocks_.fed()});
  } else if (t.on && !t.present && t.run >= kToneOffBlocks) {
    t.on = false;
    out.push_back(ToneEvent{0, t.spec.id, false, blocks_.fed()});
  }
}

// At an edge, the run that ends is judged; between edges, a run too long
// breaks the cadence.
void ToneDetector::cadence(Track& t, bool edge, std::vector<ToneEvent>& out) {
  const ToneSpec& s = t.spec;
  bool broken = false;
  if (edge && t.present) {
    t.on_ok = in_window(t.run, s.on, s.ond);
    broken = !t.on_ok;
  } else if (edge) {
    if (t.on_ok && in_window(t.run, s.off, s.offd)) {
      if (++t.cycles >= std::max(1u, s.rep) && !t.on) {
        t.on = true;
        out.push_back(ToneEvent{0, s.id, true, blocks_.fed()});
      }
    } else {
      broken = true;
    }
  } else {
    broken = past_window(t.run, t.present ? s.on : s.off, t.present ? s.ond : s.offd);
  }
  if (!broken) return;
  t.cycles = 0;
  t.on_ok = false;
  if (t.on) {
    t.on = false;
    out.push_back(ToneEvent{0, s.id, false, blocks_.fed()});
  }
}

}  // namespace voxsim
