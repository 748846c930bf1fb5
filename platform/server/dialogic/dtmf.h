// DTMF digits and defined tones in 8 kHz linear audio: detectors that work
// in blocks of kToneBlock samples with the Goertzel filter, and a
// generator. Levels are in dBm0 (0 dBm0: a sine 3.17 dB below full scale).
//
// A block holds a DTMF digit when: one low-group and one high-group tone
// each reach kDtmfMinDbm0; the high-group tone is at most kDtmfNormalTwist
// dB below the low-group tone and at most kDtmfReverseTwist dB above it;
// each stands kDtmfPeakDb above the other tones of its group; the two carry
// kDtmfEnergyShare of the block's energy; each lies within kDtmfTolerance of
// its nominal frequency; and the high-group tone's second harmonic is
// kDtmfHarmonicDb below it. Blocks start every kToneHop samples. A digit
// counts once kDtmfFullBlocks blocks of one run are within kDtmfFullDb of
// its strongest block (40 ms of tone is accepted, under 23 ms refused). A
// press goes on while both its tones reach the floor, and a next digit
// counts only after kDtmfGapBlocks blocks without them (a pause of 40 ms
// splits digits, one under 25 ms does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace voxsim {

constexpr int kToneRate = 8000;
constexpr int kToneBlock = 102;  // 12.75 ms
constexpr int kToneHop = 51;     // blocks overlap by half

constexpr double kDtmfMinDbm0 = -30;
constexpr double kDtmfNormalTwist = 8;
constexpr double kDtmfReverseTwist = 4;
constexpr double kDtmfPeakDb = 6;
constexpr double kDtmfEnergyShare = 0.7;
constexpr double kDtmfTolerance = 0.025;
constexpr double kDtmfHarmonicDb = 10;
constexpr double kDtmfFullDb = 1.5;
constexpr int kDtmfFullBlocks = 3;
constexpr int kDtmfGapBlocks = 3;
// What the generator sends: the high-group tone 2 dB above the low.
constexpr double kDtmfLowDbm0 = -8;
constexpr double kDtmfHighDbm0 = -6;
// Tones of a definition: each frequency at least this level, the two of a
// dual tone within kToneTwistDb of each other, carrying kToneEnergyShare of
// the block's energy.
constexpr double kToneMinDbm0 = -36;
constexpr double kToneTwistDb = 10;
constexpr double kToneEnergyShare = 0.85;

// Amplitude of a sine at a level.
double dbm0_amplitude(double dbm0);

// The two frequencies of a DTMF key (0-9, *, #, A-D in either case).
bool dtmf_freqs(char key, int* low, int* high);

// Appends ms of one or two sines (f2 0: one) at the levels given; the
// phase starts at 0 each call.
void append_tones(std::vector<std::int16_t>& out, double f1, double dbm1, double f2, double dbm2,
                  int ms);
void append_silence(std::vector<std::int16_t>& out, int ms);
// Each key as on_ms of its two tones at the nominal levels followed by
// gap_ms of silence; other characters are skipped. False if none was a key.
bool append_dtmf(std::vector<std::int16_t>& out, std::string_view keys, int on_ms, int gap_ms);

struct ToneEvent {
  char key = 0;         // DTMF: the key
  unsigned tone = 0;    // a defined tone: its id
  bool on = true;       // a defined tone: came on or went off
  std::int64_t at = 0;  // samples fed when it was decided (the end of a block)
};

// Overlapping blocks of the samples fed.
class BlockFeed {
 public:
  // Takes samples from in[*i]; true when a block is full (then block()).
  bool next(const std::int16_t* in, std::size_t n, std::size_t* i);
  const float* block() const { return buf_; }
  std::int64_t fed() const { return fed_; }
  // Counts n samples of silence without keeping them.
  void skip(std::size_t n);

 private:
  float buf_[kToneBlock] = {};
  int fill_ = 0;
  std::int64_t fed_ = 0;
};

class DtmfDetector {
 public:
  // Feeds samples; digits decided are appended to out.
  void feed(const std::int16_t* in, std::size_t n, std::vector<ToneEvent>& out);
  void reset() { *this = DtmfDetector(); }
  // Nothing in progress, so silence may be skipped.
  bool settled() const { return key_ == 0; }
  void skip(std::size_t n) { blocks_.skip(n); }

  // The key one block holds by the rules above (*level: the power of its
  // two tones), or 0.
  static char classify(const float* block, double* level);
  // Both tones of key reach the floor (a block at the edge of a press).
  static bool holds(const float* block, char key);

 private:
  void block_done(char hit, double level, std::vector<ToneEvent>& out);
  BlockFeed blocks_;
  char key_ = 0;  // the run in progress (0: none)
  bool counted_ = false;
  int misses_ = kDtmfGapBlocks;
  std::vector<double> levels_;  // of the run's blocks
};

// A defined tone: one frequency (f2 0) or two, each within its deviation
// (Hz, plus 20 Hz of the blocks' resolution); with a cadence, on and off
// times (10 ms units) within their deviations for rep cycles.
struct ToneSpec {
  unsigned id = 0;
  unsigned f1 = 0, d1 = 0, f2 = 0, d2 = 0;
  bool cadence = false;
  unsigned on = 0, ond = 0, off = 0, offd = 0, rep = 0;
};

// The defined tones in the audio: an event when a tone comes on (a steady
// tone after eight blocks, about 58 ms, a cadence after its cycles) and
// when it goes off (three blocks without it, or the cadence broken).
class ToneDetector {
 public:
  // Keeps the state of tones whose definition stays the same.
  void set_specs(const std::vector<ToneSpec>& specs);
  bool empty() const { return tones_.empty(); }
  bool settled() const;
  void skip(std::size_t n);
  void feed(const std::int16_t* in, std::size_t n, std::vector<ToneEvent>& out);

  // Whether a block holds the tone: each frequency at kToneMinDbm0 and
  // clear of the audio beside it, within kToneTwistDb of the other, the
  // tones kToneEnergyShare of the block.
  static bool present(const ToneSpec& spec, const float* block);

 private:
  struct Track {
    ToneSpec spec;
    bool on = false;
    bool present = false;
    int run = 0;  // blocks of the present state
    bool on_ok = false;
    unsigned cycles = 0;
  };
  void block_done(Track& t, bool present, std::vector<ToneEvent>& out);
  void steady(Track& t, std::vector<ToneEvent>& out);
  void cadence(Track& t, bool edge, std::vector<ToneEvent>& out);
  std::vector<Track> tones_;
  BlockFeed blocks_;
};

// A plain Goertzel power of one frequency over n samples (the detectors'
// building block, also the benchmark's baseline).
double goertzel_power(const float* x, int n, double freq);

}  // namespace voxsim
