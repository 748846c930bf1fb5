// simcaller: a simulated caller on a line of a running node. It says the
// audio of a WAVE file down the line, presses digits, records what the line
// plays to it into a WAVE file in the bus's law, and prints the digits the
// line dials to it, one line each as they come ("heard <digits>").
//
//   simcaller [options] <line>
//     <line>            line number from 1
//     --ring CALLING CALLED
//                       rings the line through the far end of the simulated
//                       trunk board (the node's environment has
//                       VS_ACUSIM_SERVE=1): line n is the trunk timeslot the
//                       line sub-server gives its n-th line. The caller hears
//                       the line from the answer on and speaks (--say,
//                       --digits) once the line first sounds, at the latest
//                       10 s after the answer; it hangs up at the end, and the
//                       call ends too when the system clears it. Prints
//                       "answered" when it is, then the outcome.
//     --at-answer       ... the caller speaks from the answer on, without
//                       waiting to hear the line
//     --say-when-heard  ... the caller speaks once the line first sounds,
//                       without a time limit
//     --say-when FILE TEXT
//                       ... the caller speaks once FILE holds TEXT (another
//                       process says it is listening), without a time limit;
//                       the n-th --say file once FILE holds TEXT n times
//     --keys-when WHEN  a schedule: the keys (--digits) are pressed on their
//                       own, then the talk (--say) follows; WHEN is "quiet"
//                       (once the line has sounded and then been quiet for
//                       --quiet MS, as a caller presses keys after a prompt),
//                       "answer", or a number of ms after the answer
//     --talk-when WHEN  ... the talk starts: "keys" (right after the keys,
//                       the default; without --digits once the line went
//                       quiet), "quiet", "answer", or ms after the answer
//     --quiet MS        the quiet that ends a prompt (default 1000)
//     --say FILE        the caller's audio (mono WAVE of 1000 to 48000 Hz:
//                       8-bit A-law or mu-law, 8- or 16-bit PCM, 4-bit
//                       OKI/Dialogic ADPCM); given
//                       again, the files are said one after another
//     --digits TEXT     digits the caller presses: DTMF in its audio, 50 ms
//                       of tones 100 ms apart
//     --after MS        ... this long after the caller starts speaking (with
//                       a schedule: after the keys' time comes)
//     --record FILE     what the caller hears, as a WAVE file
//     --seconds N       ends after N seconds (default: on SIGINT or SIGTERM,
//                       at the end of standard input with --stdin, or when
//                       the system clears a rung call)
//     --stdin           ends when standard input ends
//     --lines N         ... one caller on each of the N lines from <line> on
//                       (no --record): one look a tick at all of them; each
//                       line's output begins "line <n>: "; --seconds is
//                       each call's
//     --again           ... each line rings again once its call has ended
//                       (when the line waits for a call once more), until
//                       the caller ends
//   Without --ring, on the simulated voice board alone (the node's
//   environment has VS_VOXSIM_SERVE=1; the test line sub-server):
//     --caller-ts TS    the timeslot the line hears the caller on (default
//                       100 + line - 1)
//     --line-ts TS      the timeslot the caller hears (default the line's
//                       voice channel)
// With SIMCALLER_SLOW_MS=N in its environment, every look at what the line
// carried takes N ms longer, and with SIMCALLER_LATE_MS=N the first piece
// of its audio reaches the line N ms after the look at the bus's time that
// sent it, as on a loaded machine (for tests).
// It prints "ready" once it is connected and listening, "end <bytes>
// <from>" when it has written the recording (from: the sample of the
// recording at which the caller's audio began, -1 when it said nothing).
// Exit codes: 0, 1 usage, 2 no simulated
// board served, 3 a file cannot be read or written, 4 the installation has
// no such line, 5 the call was refused or not answered, 6 the system
// cleared an answered call before the caller had pressed all its keys (with
// --lines, the code of the first call that did not end 0). The
// caller cannot tell whether the application understood what it pressed
// or said: 0 says only that it pressed what it was to.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "codec.h"
#include "dtmf.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "wave.h"

namespace {

constexpr int kRate = 8000;
constexpr std::int64_t kAhead = kRate / 2;        // caller audio fed ahead of the bus
constexpr std::int64_t kBehind = kRate * 3 / 10;  // heard audio read this far behind
constexpr std::size_t kPiece = 16000;             // samples per command
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr long kReadWait = 2000;                   // ms the trunk's transmit side may lag
constexpr std::int64_t kSpeakLatest = 10 * kRate;  // a rung caller speaks by then
constexpr long kBetweenCalls = 10000;  // ms a line between two waits for a call is given

enum Exit {
  kOk = 0,
  kUsage = 1,
  kNoBoard = 2,
  kFile = 3,
  kNoLine = 4,
  kRefused = 5,
  kCutShort = 6
};

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }

struct Options {
  int line = 0;
  bool ring = false;
  std::string calling, called;
  std::vector<std::string> say;
  std::string digits, record;
  unsigned after_ms = 0;
  double seconds = -1;
  bool stdin_ends = false;
  bool at_answer = false, when_heard = false;
  std::string when_file, when_text;
  std::string keys_when, talk_when;  // a schedule when either is given
  unsigned quiet_ms = 1000;
  long caller_ts = -1, line_ts = -1;
  unsigned slow_ms = 0, late_ms = 0;
  int lines = 0;  // --lines: one process for that many lines
  bool again = false;
};

constexpr char kUsageText[] =
    "usage: simcaller [--ring CALLING CALLED\n"
    "                   [--at-answer | --say-when FILE TEXT | --say-when-heard |\n"
    "                    --keys-when WHEN [--talk-when WHEN] [--quiet MS]]]\n"
    "                 [--say FILE]... [--digits TEXT]\n"
    "                 [--after MS] [--record FILE] [--seconds N] [--stdin]\n"
    "                 [--lines N [--again]] [--caller-ts TS] [--line-ts TS] LINE\n";

constexpr char kHelpText[] =
    "A simulated caller on line LINE (from 1) of a running node.\n"
    "  --ring CALLING CALLED  ring the line through the simulated trunk board's far end\n"
    "                         (the node runs with VS_ACUSIM_SERVE=1); the caller hears the\n"
    "                         line from the answer on and speaks once the line first\n"
    "                         sounds, at the latest 10 s after the answer, keys mixed into\n"
    "                         its talk, unless a schedule (--keys-when, --talk-when) says\n"
    "                         a line in a call is busy; one between two waits for a call\n"
    "                         (an application starting on it) is rung once it waits again,\n"
    "                         within 10 s\n"
    "  --keys-when WHEN       press the keys on their own, then talk: WHEN is quiet (the\n"
    "                         line has played its prompt and been quiet --quiet ms),\n"
    "                         answer, or ms after the answer\n"
    "  --talk-when WHEN       start the talk: keys (right after the keys; the default),\n"
    "                         quiet, answer, or ms after the answer\n"
    "  --quiet MS             the quiet that ends a prompt (default 1000)\n"
    "  --at-answer            speak from the answer on\n"
    "  --say-when-heard       speak once the line first sounds, however long that takes\n"
    "  --say-when FILE TEXT   speak once FILE holds TEXT (the n-th --say at its n-th time)\n"
    "  --say FILE             what the caller says: a mono WAVE file of 1000 to 48000 Hz,\n"
    "                         8-bit A-law (format 6) or mu-law (7), 8- or 16-bit PCM (1),\n"
    "                         or 4-bit OKI/Dialogic ADPCM (16, 23); given again, the\n"
    "                         files follow one another\n"
    "  --digits TEXT          keys the caller presses (0-9 * # A-D): 50 ms DTMF tones\n"
    "  --after MS             the keys this long after the caller starts speaking\n"
    "  --record FILE          what the caller hears, as an 8000 Hz G.711 WAVE file\n"
    "  --seconds N            hang up after N seconds (default: on Ctrl-C, or when the\n"
    "                         system clears the call)\n"
    "  --stdin                hang up at the end of standard input\n"
    "  --lines N              with --ring: a caller on each of N lines from LINE on, one\n"
    "                         look a tick for all (no --record); each output line begins\n"
    "                         \"line <n>: \"; --seconds is each call's\n"
    "  --again                with --lines: each line rings again once its call ended\n"
    "  --caller-ts TS         without --ring: the timeslot the line hears the caller on\n"
    "  --line-ts TS           without --ring: the timeslot the caller hears\n"
    "  --help                 this text\n"
    "Exit codes: 0 done (a rung call answered; when the system cleared it, after the\n"
    "caller had pressed all its keys), 1 usage, 2 no simulated board served, 3 a file\n"
    "cannot be read or written, 4 no such line, 5 the call refused or not answered,\n"
    "6 the system cleared the answered call before the caller had pressed all its keys.\n"
    "0 does not say that the application understood the keys or the talk: look at its\n"
    "log and at what the caller heard.\n";

int usage() {
  std::fputs(kUsageText, stderr);
  return kUsage;
}

// A schedule's time: quiet, answer, keys (talk only) or ms; false if none.
bool when_ok(const std::string& w, bool talk) {
  if (w == "quiet" || w == "answer" || (talk && w == "keys")) return true;
  return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--ring") {
      o->ring = true;
      if (!value(&o->calling) || !value(&o->called)) return false;
    } else if (a == "--say") {
      if (!value(&o->say.emplace_back())) return false;
    } else if (a == "--digits") {
      if (!value(&o->digits)) return false;
    } else if (a == "--record") {
      if (!value(&o->record)) return false;
    } else if (a == "--after") {
      if (!value(&v)) return false;
      o->after_ms = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--seconds") {
      if (!value(&v)) return false;
      o->seconds = std::strtod(v.c_str(), nullptr);
    } else if (a == "--stdin") {
      o->stdin_ends = true;
    } else if (a == "--lines") {
      if (!value(&v)) return false;
      o->lines = std::atoi(v.c_str());
      if (o->lines < 1 || o->lines > 30 * ACU_MAX_PORTS) return false;
    } else if (a == "--again") {
      o->again = true;
    } else if (a == "--at-answer") {
      o->at_answer = true;
    } else if (a == "--say-when-heard") {
      o->when_heard = true;
    } else if (a == "--say-when") {
      if (!value(&o->when_file) || !value(&o->when_text) || o->when_text.empty()) return false;
    } else if (a == "--keys-when") {
      if (!value(&o->keys_when) || !when_ok(o->keys_when, false)) return false;
    } else if (a == "--talk-when") {
      if (!value(&o->talk_when) || !when_ok(o->talk_when, true)) return false;
    } else if (a == "--quiet") {
      if (!value(&v)) return false;
      o->quiet_ms = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a == "--caller-ts") {
      if (!value(&v)) return false;
      o->caller_ts = std::strtol(v.c_str(), nullptr, 10);
    } else if (a == "--line-ts") {
      if (!value(&v)) return false;
      o->line_ts = std::strtol(v.c_str(), nullptr, 10);
    } else if (!a.empty() && a[0] != '-' && o->line == 0) {
      o->line = std::atoi(a.c_str());
      if (o->line < 1) return false;
    } else {
      return false;
    }
  }
  const bool schedule = !o->keys_when.empty() || !o->talk_when.empty();
  if (schedule && (!o->ring || o->at_answer || o->when_heard || !o->when_file.empty()))
    return false;
  if (o->lines > 0 && (!o->ring || !o->record.empty())) return false;
  if (o->again && o->lines == 0) return false;
  return o->line >= 1;
}

bool scheduled(const Options& o) { return !o.keys_when.empty() || !o.talk_when.empty(); }

// ---- the audio files ----------------------------------------------------------------

// The file's samples at 8000 Hz (other rates by sample-and-hold).
bool load_wave(const std::string& path, std::vector<std::int16_t>* out) {
  std::string text;
  if (!vsbase::read_file(path.c_str(), text)) return false;
  const std::vector<std::uint8_t> file(text.begin(), text.end());
  voxsim::WaveInfo info;
  if (voxsim::parse_wave(file.data(), file.size(), &info) != voxsim::WaveError::ok) return false;
  std::vector<std::int16_t> pcm;
  voxsim::Decoder(info.coding)
      .decode(file.data() + info.data_offset, static_cast<std::size_t>(info.data_size), pcm);
  const std::size_t n =
      static_cast<std::size_t>(static_cast<double>(pcm.size()) * kRate / info.coding.rate);
  out->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k =
        std::min(pcm.size() - 1,
                 static_cast<std::size_t>(static_cast<double>(i) * info.coding.rate / kRate));
    (*out)[i] = pcm[k];
  }
  return true;
}

// Adds the keys' DTMF from after_ms on, `keys_end` where the last one ends:
// false when none is a key.
bool add_digits(std::vector<std::int16_t>& audio, const std::string& digits, unsigned after_ms,
                std::size_t* keys_end) {
  std::vector<std::int16_t> tones;
  voxsim::append_silence(tones, static_cast<int>(after_ms));
  if (!voxsim::append_dtmf(tones, digits, 50, 50)) return false;
  *keys_end = tones.size();
  if (audio.size() < tones.size()) audio.resize(tones.size(), 0);
  for (std::size_t i = 0; i < tones.size(); ++i)
    audio[i] = static_cast<std::int16_t>(std::clamp(audio[i] + tones[i], -32768, 32767));
  return true;
}

void le(std::string& s, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// An 8000 Hz G.711 WAVE file of the samples.
bool save_wave(const std::string& path, int law, const std::vector<std::uint8_t>& data) {
  std::string h = "RIFF";
  le(h, static_cast<std::uint32_t>(4 + 26 + 8 + data.size()), 4);
  h += "WAVEfmt ";
  le(h, 18, 4);
  le(h, law == VSIM_ALAW ? 6 : 7, 2);  // format tag
  le(h, 1, 2);                         // mono
  le(h, kRate, 4);
  le(h, kRate, 4);  // bytes a second
  le(h, 1, 2);      // block align
  le(h, 8, 2);      // bits a sample
  le(h, 0, 2);      // no extra format bytes
  h += "data";
  le(h, static_cast<std::uint32_t>(data.size()), 4);
  h.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (data.size() & 1) h += '\0';
  return vsbase::write_file(path.c_str(), h, 0666);
}

// The caller's audio in the bus's law: the files' one after another, with
// the digits in it; `ends` gets where each file's part ends, `keys_end`
// where the keys end (0 without keys).
int caller_audio(const Options& o, int law, std::vector<std::uint8_t>* say,
                 std::vector<std::size_t>* ends, std::size_t* keys_end) {
  *keys_end = 0;
  std::vector<std::int16_t> audio;
  if (scheduled(o) && !o.digits.empty()) {
    // The keys as a part of their own, before the talk.
    if (!add_digits(audio, o.digits, o.after_ms, keys_end)) {
      std::fprintf(stderr, "simcaller: digits refused\n");
      return kUsage;
    }
    ends->push_back(audio.size());
  }
  for (const std::string& file : o.say) {
    std::vector<std::int16_t> part;
    if (!load_wave(file, &part)) {
      std::fprintf(stderr, "simcaller: cannot read the WAVE file %s\n", file.c_str());
      return kFile;
    }
    audio.insert(audio.end(), part.begin(), part.end());
    ends->push_back(audio.size());
  }
  if (scheduled(o)) {
    if (ends->empty()) ends->push_back(0);
  } else {
    if (!o.digits.empty() && !add_digits(audio, o.digits, o.after_ms, keys_end)) {
      std::fprintf(stderr, "simcaller: digits refused\n");
      return kUsage;
    }
    if (!ends->empty()) ends->back() = audio.size();  // keys past the last file
  }
  say->resize(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) (*say)[i] = voxsim::law_encode(law, audio[i]);
  return kOk;
}

// ---- the caller's side of the line ----------------------------------------------------

// Where the caller speaks and listens: bus sample indexes in the serving
// process.
class Path {
 public:
  virtual ~Path() = default;
  virtual std::int64_t now() = 0;
  // The piece's first index (first -1: right after the last piece), or -1.
  virtual std::int64_t feed(std::int64_t first, const std::uint8_t* data, std::size_t n) = 0;
  // Reads what the caller hears: the samples read, -1 when lost.
  virtual int read(std::int64_t first, std::uint8_t* out, int n) = 0;
  // Digits dialled to the caller since the last look (NUL-terminated).
  virtual int dialled(char* buf, std::size_t size) = 0;
  virtual void silence() = 0;
  // Samples the caller hears the bus's audio behind it.
  virtual std::int64_t delay() const { return 0; }
  // Whether a sample the caller hears is no sound of the line.
  virtual bool quiet(std::uint8_t b, std::uint8_t idle) const { return b == idle; }
};

// On the voice board alone: the caller's timeslot and the one it hears.
class VoicePath final : public Path {
 public:
  VoicePath(long caller_ts, long line_ts) : caller_(caller_ts), line_(line_ts) {}
  std::int64_t now() override { return vsim_bus_index(); }
  std::int64_t feed(std::int64_t first, const std::uint8_t* data, std::size_t n) override {
    return vsim_ts_feed(caller_, first, data, n);
  }
  int read(std::int64_t first, std::uint8_t* out, int n) override {
    return vsim_ts_read(line_, first, out, n);
  }
  int dialled(char* buf, std::size_t size) override {
    return vsim_ts_heard(line_, buf, size, 0, 0);
  }
  void silence() override { vsim_ts_silence(caller_); }

 private:
  long caller_, line_;
};

// The far end of a trunk timeslot. Once a tick one look asks for the bus's
// time, what the line transmitted, the digits it dialled and the call's
// state in one exchange; until the next tick the path answers from it.
class TrunkPath final : public Path {
 public:
  TrunkPath(int port, int ts) : port_(port), ts_(ts) {
    char d[256];
    seen_ = std::max(0, acusim_tx_digits(port_, ts_, d, sizeof d));
  }
  // The tick's look: the line's audio from read_first up to kBehind behind
  // the bus (cap samples at most, 0 none) and the call: false when the
  // node went.
  bool look(long call, std::int64_t read_first, int cap) {
    ACUSIM_LOOK l{};
    ask(&l, call, read_first, cap);
    std::int64_t now = -1;
    if (acusim_look(&l, 1, &now) != 0) return false;
    take(l, now);
    return true;
  }
  // The look's entry of this line, for a look at many.
  void ask(ACUSIM_LOOK* l, long call, std::int64_t read_first, int cap) {
    *l = ACUSIM_LOOK{};
    l->port = port_;
    l->ts = ts_;
    l->read_first = read_first;
    l->behind = static_cast<int>(kBehind);
    l->cap = cap;
    looked_.resize(static_cast<std::size_t>(cap));
    l->out = looked_.data();
    l->timeout_ms = kReadWait;
    l->digits_seen = seen_;
    l->call = call;
    looked_now_ = -1;
    looked_first_ = read_first;
  }
  // What the look answered for the entry, the bus at `now`.
  void take(const ACUSIM_LOOK& l, std::int64_t now) {
    looked_now_ = now;
    looked_.resize(static_cast<std::size_t>(std::max(0, l.read)));
    fresh_ = l.fresh;
    seen_ += static_cast<int>(fresh_.size());  // a longer run comes on the next look
    call_result_ = l.call_result;
    call_ = l.state;
  }
  // Answers ask again from now on.
  void forget() { looked_now_ = -1; }
  // The call as the look saw it: acusim_call_last's answer.
  int call_state(ACUSIM_CALL* c) const {
    *c = call_;
    return call_result_;
  }
  std::int64_t now() override { return looked_now_ >= 0 ? looked_now_ : acusim_bus_index(); }
  std::int64_t feed(std::int64_t first, const std::uint8_t* data, std::size_t n) override {
    return acusim_rx_feed(port_, ts_, first, data, n);
  }
  int read(std::int64_t first, std::uint8_t* out, int n) override {
    const std::int64_t off = first - looked_first_;
    if (looked_now_ >= 0 && off >= 0 && off + n <= static_cast<std::int64_t>(looked_.size())) {
      std::copy_n(looked_.begin() + off, n, out);
      return n;
    }
    return acusim_tx_read(port_, ts_, first, out, n, kReadWait);
  }
  int dialled(char* buf, std::size_t size) override {
    if (looked_now_ >= 0) {
      std::snprintf(buf, size, "%s", fresh_.c_str());
      const int n = static_cast<int>(fresh_.size());
      fresh_.clear();
      return n;
    }
    std::string all(4096, '\0');
    const int n = acusim_tx_digits(port_, ts_, all.data(), all.size());
    if (n <= seen_) return 0;
    const std::string fresh =
        all.substr(static_cast<std::size_t>(seen_), static_cast<std::size_t>(n - seen_));
    seen_ = n;
    std::snprintf(buf, size, "%s", fresh.c_str());
    return static_cast<int>(fresh.size());
  }
  void silence() override { acusim_rx_silence(port_, ts_); }
  // The trunk transmits a frame of the bus once it has passed.
  std::int64_t delay() const override { return ACU_FRAME_SAMPLES; }
  // A timeslot idled by the line (before it connects its voice channel)
  // sends the idle pattern.
  bool quiet(std::uint8_t b, std::uint8_t idle) const override {
    return b == idle || b == ACU_IDLE_PATTERN;
  }

 private:
  int port_, ts_;
  int seen_ = 0;
  std::int64_t looked_now_ = -1, looked_first_ = 0;
  std::vector<std::uint8_t> looked_;
  std::string fresh_;
  int call_result_ = -1;
  ACUSIM_CALL call_{};
};

// ---- the lines of the trunk board ---------------------------------------------------

// The trunk timeslot of the line sub-server's n-th line (from 1): 30 lines
// an E1 port, timeslots 1-15 and 17-31.
void trunk_slot(int line, int* port, int* ts) {
  const int r = (line - 1) % 30;
  *port = (line - 1) / 30;
  *ts = r < 15 ? r + 1 : r + 2;
}

bool is_line(int line) {
  int port, ts;
  trunk_slot(line, &port, &ts);
  const int s = acusim_slot(port, ts);
  return s != -1 && s != ACUSIM_SLOT_UNUSED;
}

// False (with the message) when the trunk board's lines do not include it.
bool line_exists(int line) {
  if (is_line(line)) return true;
  int count = 0;
  while (count < 30 * ACU_MAX_PORTS && is_line(count + 1)) ++count;
  if (count == 0)
    std::fprintf(stderr,
                 "simcaller: the installation has no line %d: no line of the trunk board is open\n",
                 line);
  else
    std::fprintf(stderr, "simcaller: the installation has no line %d (its lines are 1 to %d)\n",
                 line, count);
  return false;
}

// ---- the call -------------------------------------------------------------------------

// A call offered on a trunk timeslot, followed until it ends.
class Call {
 public:
  enum class State { ringing, answered, ended };

  Call(int port, int ts) : port_(port), ts_(ts) {}
  // Offers it once: false when the line does not wait for a call now.
  bool offer(const std::string& calling, const std::string& called) {
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "%s", calling.c_str());
    std::snprintf(n.called, sizeof n.called, "%s", called.c_str());
    n.complete = 1;
    ACUSIM_CALL c{};
    if (acusim_ring(port_, ts_, &n, 0) != 0 || acusim_call(ACUSIM_SLOT(port_, ts_), &c) != 0)
      return false;
    handle_ = c.handle;
    return true;
  }
  // Whether a call is up on the timeslot (not idle, not waiting). A line
  // that resets its wait for a call (an application attaching or leaving)
  // waits for none for a moment without being busy.
  bool line_in_call() const {
    ACUSIM_CALL c{};
    if (acusim_call(ACUSIM_SLOT(port_, ts_), &c) != 0) return false;
    return c.state != ACUL_CS_IDLE && c.state != ACUL_CS_WAIT_FOR_INCOMING;
  }
  // Offers it, waiting up to kBetweenCalls for a line between two waits to
  // wait again: false when the line is busy.
  bool ring(const std::string& calling, const std::string& called) {
    const vsbase::Deadline end = vsbase::Deadline::after_ms(kBetweenCalls);
    for (;;) {
      if (offer(calling, called)) return true;
      // (the wait fails at the end, or when the node is gone)
      if (line_in_call() || acusim_wait_armed(port_, ts_, end.ms_left()) != 0) return false;
    }
  }
  long handle() const { return handle_; }
  // Where the call is now, as the path's look saw it.
  State look(const TrunkPath& path) {
    ACUSIM_CALL c{};
    if (path.call_state(&c) != 0 || c.released || c.state == ACUL_CS_IDLE) {
      accepted_ = accepted_ || c.accepted != 0;
      cause_ = c.cause;
      return State::ended;
    }
    accepted_ = accepted_ || c.accepted != 0;
    return c.state == ACUL_CS_CALL_CONNECTED ? State::answered : State::ringing;
  }
  // The caller hangs up.
  void clear() { acusim_clear(handle_, LC_NORMAL, 0); }
  bool accepted() const { return accepted_; }
  int cause() const { return cause_; }

 private:
  int port_, ts_;
  long handle_ = 0;
  bool accepted_ = false;
  int cause_ = 0;
};

// ---- the caller -------------------------------------------------------------------------

// When a part of the caller's audio is said in a schedule: right after the
// part before, once the line went quiet, or at a time after the answer.
struct When {
  enum Kind { follow, quiet, at_time } kind = follow;
  std::int64_t at = 0;  // samples after the answer
};

When when_of(const std::string& w) {
  if (w == "quiet") return {When::quiet, 0};
  if (w == "answer") return {When::at_time, 0};
  if (w == "keys") return {};
  return {When::at_time,
          static_cast<std::int64_t>(std::strtoll(w.c_str(), nullptr, 10)) * kRate / 1000};
}

// The time of each part of a schedule: the keys' part (with --digits), the
// first talk part, the others following; empty without a schedule.
std::vector<When> schedule_of(const Options& o, std::size_t parts) {
  std::vector<When> t;
  if (!scheduled(o)) return t;
  const bool keys = !o.digits.empty();
  if (keys) t.push_back(when_of(o.keys_when.empty() ? "quiet" : o.keys_when));
  std::string talk = o.talk_when.empty() ? "keys" : o.talk_when;
  if (!keys && talk == "keys") talk = "quiet";
  while (t.size() < parts) t.push_back(t.size() == (keys ? 1u : 0u) ? when_of(talk) : When{});
  return t;
}

class Caller {
 public:
  Caller(const Options& o, Path& path, int law, std::vector<std::uint8_t> say,
         std::vector<std::size_t> ends, std::size_t keys_end, std::string prefix = {})
      : prefix_(std::move(prefix)),
        o_(o),
        path_(path),
        law_(law),
        say_(std::move(say)),
        ends_(std::move(ends)),
        schedule_(schedule_of(o, ends_.size())),
        keys_end_(keys_end) {}

  // The voice path from bus index `start` on. The caller hears from there;
  // it speaks from there too, or, with `when_heard`, once the line first
  // sounds (a caller answered by a machine waits for its greeting), at the
  // latest kSpeakLatest samples on.
  void begin(std::int64_t start, bool when_heard) {
    start_ = start;
    read_from_ = start;
    part_from_ = start;
    speaking_ = !when_heard;
    fed_to_ = start;
    speak_by_ = start + kSpeakLatest;
    began_ = true;
  }
  bool began() const { return began_; }
  // What the next step reads of the line, from where: nothing while it
  // neither records, waits to speak nor follows a schedule.
  bool reads() const { return began_ && (!o_.record.empty() || !speaking_ || !schedule_.empty()); }
  std::int64_t read_from() const { return read_from_; }
  // One round: reads, feeds and prints what came; false when the node went.
  bool step() {
    const std::int64_t now = path_.now();
    if (now < 0) return false;
    if (!began_) return true;
    // Fed before a look that may wait for the line.
    if (speaking_) feed();
    if ((!o_.record.empty() || !speaking_ || !schedule_.empty()) && !read_upto(now - kBehind))
      return false;
    if (!speaking_ && may_speak()) {
      speaking_ = true;
      feed();
    }
    if (speaking_ && said_ >= say_upto() && released_ < ends_.size() && may_say_next()) {
      ++released_;
      part_from_ = fed_to_;
      feed();
    }
    char digits[256];
    if (path_.dialled(digits, sizeof digits) > 0) {
      std::printf("%sheard %s\n", prefix_.c_str(), digits);
      std::fflush(stdout);
    }
    return true;
  }
  // What the line carried up to now, with what of it the path still
  // brings (the line's last audio before a clear): false when the node
  // went.
  bool finish() {
    if (!began_ || o_.record.empty()) return true;
    const std::int64_t now = path_.now();
    if (now < 0 || !read_upto(now)) return false;
    const int n = static_cast<int>(path_.delay());
    buf_.resize(static_cast<std::size_t>(n));
    const int got = n > 0 ? path_.read(read_from_, buf_.data(), n) : 0;
    if (got > 0) heard_.insert(heard_.end(), buf_.begin(), buf_.begin() + got);
    return true;
  }
  int save() const {
    if (!o_.record.empty() && !save_wave(o_.record, law_, heard_)) {
      std::fprintf(stderr, "simcaller: cannot write %s\n", o_.record.c_str());
      return kFile;
    }
    return kOk;
  }
  std::size_t heard() const { return heard_.size(); }
  // The sample of the recording at which the caller's audio began, or -1.
  std::int64_t said_from() const { return said_from_; }
  // What the caller did and heard so far: every key pressed, all its talk
  // said, the line sounded.
  bool pressed_all() const { return said_ >= keys_end_; }
  bool said_all() const { return said_ >= say_.size(); }
  bool heard_sound() const { return heard_sound_; }
  // What each line it prints begins with (a caller of many lines).
  const std::string prefix_;

 private:
  // Whether a caller still silent speaks now: once the file holds the text
  // with --say-when, else once the line has sounded, but for
  // --say-when-heard at the latest by speak_by_.
  bool may_speak() const {
    if (!schedule_.empty()) return due(schedule_[0]);
    if (!o_.when_file.empty()) return listening() >= 1;
    return heard_sound_ || (!o_.when_heard && read_from_ >= speak_by_);
  }
  // Whether the next file's part follows the one said: at once, or with
  // --say-when once the other process listens once more.
  bool may_say_next() const {
    if (!schedule_.empty()) return due(schedule_[released_]);
    return o_.when_file.empty() || listening() > static_cast<std::ptrdiff_t>(released_);
  }
  // Whether a part of the schedule is due: quiet once the line, having
  // sounded, has been quiet for --quiet since the part before ended (or by
  // speak_by_ when it never sounded).
  bool due(const When& w) const {
    if (w.kind == When::at_time) return read_from_ >= start_ + w.at;
    if (w.kind == When::follow) return true;
    const std::int64_t quiet = static_cast<std::int64_t>(o_.quiet_ms) * kRate / 1000;
    if (!heard_sound_) return read_from_ >= speak_by_;
    return read_from_ - std::max(quiet_from_, part_from_) >= quiet;
  }
  // How often the --say-when file says the other process listens.
  std::ptrdiff_t listening() const {
    std::string text;  // a file not there yet says nothing
    vsbase::read_file(o_.when_file.c_str(), text);
    std::ptrdiff_t n = 0;
    for (auto at = text.find(o_.when_text); at != std::string::npos;
         at = text.find(o_.when_text, at + o_.when_text.size()))
      ++n;
    return n;
  }
  // The end of the audio the caller may say now.
  std::size_t say_upto() const { return ends_.empty() ? say_.size() : ends_[released_ - 1]; }
  // The caller's audio, a little ahead of the bus. Each piece goes right
  // after the last one, or where the bus is when it arrives once that has
  // passed, never where the line has already listened (the line hears only
  // a moment behind the bus's time) however late a loaded machine delivers
  // it.
  void feed() {
    while (said_ < say_upto()) {
      const std::int64_t now = path_.now();
      if (now < 0 || fed_to_ >= now + kAhead) break;
      if (o_.late_ms > 0 && said_ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(o_.late_ms));
      const std::size_t n = std::min(kPiece, say_upto() - said_);
      const std::int64_t at = path_.feed(-1, say_.data() + said_, n);
      if (at < 0) break;
      if (said_ == 0) said_from_ = at - start_;
      said_ += n;
      fed_to_ = at + static_cast<std::int64_t>(n);
    }
  }
  // Held up once a look however far behind it reads: a caller held up
  // for each piece would read slower than the line plays, and fall behind
  // what the far end keeps.
  bool read_upto(std::int64_t end) {
    const bool looks = read_from_ < end;
    while (read_from_ < end) {
      const int n = static_cast<int>(std::min<std::int64_t>(end - read_from_, kPiece));
      buf_.resize(static_cast<std::size_t>(n));
      if (const int got = path_.read(read_from_, buf_.data(), n); got != n) {
        std::fprintf(stderr,
                     "simcaller: the line's audio from bus index %lld: %d of %d samples (the bus "
                     "at %lld)\n",
                     static_cast<long long>(read_from_), got, n,
                     static_cast<long long>(path_.now()));
        return false;
      }
      const std::uint8_t idle = voxsim::law_idle(law_);
      for (int i = 0; i < n; ++i)
        if (!path_.quiet(buf_[static_cast<std::size_t>(i)], idle)) {
          heard_sound_ = true;
          quiet_from_ = read_from_ + i + 1;
        }
      if (!o_.record.empty()) heard_.insert(heard_.end(), buf_.begin(), buf_.end());
      read_from_ += n;
    }
    if (looks && o_.slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.slow_ms));
    return true;
  }

  const Options& o_;
  Path& path_;
  int law_;
  std::vector<std::uint8_t> say_;
  std::vector<std::size_t> ends_;  // of each file's part
  std::vector<When> schedule_;     // of each part, with a schedule
  std::size_t keys_end_;           // of the keys in say_ (0: none)
  std::size_t said_ = 0, released_ = 1;
  std::int64_t start_ = 0, fed_to_ = 0, read_from_ = 0, speak_by_ = 0, said_from_ = -1;
  std::int64_t quiet_from_ = 0;  // the line quiet since (bus index)
  std::int64_t part_from_ = 0;   // the part before ended (bus index)
  bool began_ = false, speaking_ = false, heard_sound_ = false;
  std::vector<std::uint8_t> heard_, buf_;
};

// Whether the caller ends now: a signal, its time, the end of its input.
bool caller_done(const Options& o, std::chrono::steady_clock::time_point t0) {
  if (g_stop.load()) return true;
  if (o.seconds >= 0 &&
      std::chrono::steady_clock::now() - t0 >= std::chrono::duration<double>(o.seconds))
    return true;
  if (o.stdin_ends) {
    pollfd p{0, POLLIN, 0};
    if (vsbase::os::poll(&p, 1, static_cast<int>(kTick.count())) > 0) {
      char c[256];
      if (vsbase::os::read(0, c, sizeof c) <= 0) return true;
    }
  } else {
    std::this_thread::sleep_for(kTick);
  }
  return false;
}

void say_line(const char* text, const std::string& prefix = {}) {
  std::printf("%s%s\n", prefix.c_str(), text);
  std::fflush(stdout);
}

// Reads what the line carried to the end, silences the caller and writes
// the recording: kOk, or the exit code.
int wind_up(Caller& caller, Path& path, bool lost) {
  lost = lost || !caller.finish();
  path.silence();
  if (const int rc = caller.save(); rc != kOk) return rc;
  if (lost) {
    std::fprintf(stderr, "simcaller: %sthe node went away\n", caller.prefix_.c_str());
    return kNoBoard;
  }
  return kOk;
}

void say_end(const Caller& caller) {
  std::printf("%send %zu %lld\n", caller.prefix_.c_str(), caller.heard(),
              static_cast<long long>(caller.said_from()));
  std::fflush(stdout);
}

// How an answered call the system cleared went, as far as the caller can
// tell: what it says after "call answered, cleared by the system", and
// kCutShort when the call ended before the caller had pressed all its keys
// (an application that ended before it took them). A line that played
// nothing and a talk cut short are said but are no failure: an application
// may only listen, or stop listening (a recording's longest time).
int cleared_answered(const Caller& caller, const char** how) {
  if (!caller.pressed_all()) {
    *how = " before the caller had pressed all its keys";
    return kCutShort;
  }
  if (!caller.heard_sound())
    *how = "; the line played nothing";
  else if (!caller.said_all())
    *how = " before the caller had said all its talk";
  else
    *how = "";
  return kOk;
}

// How a rung call ended, in one line: the exit code.
int report(Call& call, const Caller& caller, bool caller_hung_up) {
  char line[160];
  int code = kOk;
  if (call.accepted() && caller_hung_up) {
    std::snprintf(line, sizeof line, "call answered, the caller hung up");
  } else if (call.accepted()) {
    const char* how = "";
    code = cleared_answered(caller, &how);
    std::snprintf(line, sizeof line, "call answered, cleared by the system%s", how);
  } else if (caller_hung_up) {
    std::snprintf(line, sizeof line, "call not answered, the caller hung up"), code = kRefused;
  } else {
    std::snprintf(line, sizeof line, "call refused, cleared by the system (cause %d)",
                  call.cause()),
        code = kRefused;
  }
  say_line(line, caller.prefix_);
  return code;
}

// Rings the line and runs the call: the exit code.
int run_ring(const Options& o, Caller& caller, TrunkPath& path) {
  int port, ts;
  trunk_slot(o.line, &port, &ts);
  Call call(port, ts);
  if (!call.ring(o.calling, o.called)) {
    std::printf("call refused, line %d is busy\n", o.line);
    std::fflush(stdout);
    return kRefused;
  }
  say_line("ready");
  const auto t0 = std::chrono::steady_clock::now();
  bool lost = false, hung_up = false;
  for (;;) {
    if (!path.look(call.handle(), caller.read_from(),
                   caller.reads() ? static_cast<int>(kPiece) : 0)) {
      lost = true;
      break;
    }
    const Call::State s = call.look(path);
    if (s == Call::State::ended) break;
    if (s == Call::State::answered && !caller.began()) {
      caller.begin(path.now(), !o.at_answer);
      say_line("answered");
    }
    if (!caller.step()) {
      lost = true;
      break;
    }
    if (caller_done(o, t0)) {
      call.clear();
      hung_up = true;
      break;
    }
  }
  path.forget();
  if (const int rc = wind_up(caller, path, lost); rc != kOk) return rc;
  const int code = report(call, caller, hung_up);
  say_end(caller);
  return code;
}

// ---- a caller of many lines -----------------------------------------------------------

// Samples a line reads in a look at many at most (what lies further behind
// it reads alone): the looks' reads share ACUSIM_LOOK_SAMPLES.
constexpr int kLinesCap = 2048;

// The callers of --lines: a caller on each line, all looked at in one
// exchange a tick (ACUSIM_MAX_LOOKS timeslots an exchange).
class Lines {
 public:
  struct Audio {
    int law;
    std::vector<std::uint8_t> say;
    std::vector<std::size_t> ends;
    std::size_t keys_end;
  };
  Lines(const Options& o, Audio audio) : o_(o), whole_(o), audio_(std::move(audio)) {
    whole_.seconds = -1;  // the time is each call's
    for (int i = 0; i < o.lines; ++i) {
      Line& l = lines_.emplace_back();
      l.number = o.line + i;
      trunk_slot(l.number, &l.port, &l.ts);
      l.prefix = "line " + std::to_string(l.number) + ": ";
    }
  }
  // The exit code until the lines are done: the first call's that did not
  // end kOk.
  int run() {
    for (Line& l : lines_)
      if (!line_exists(l.number)) return kNoLine;
    for (Line& l : lines_) l.path = std::make_unique<TrunkPath>(l.port, l.ts);
    const auto t0 = std::chrono::steady_clock::now();
    bool lost = false;
    for (;;) {
      for (Line& l : lines_)
        if (!l.call && !l.done) ring(l);
      for (Line& l : lines_)
        if (l.call && o_.seconds >= 0 &&
            std::chrono::steady_clock::now() - l.t0 >= std::chrono::duration<double>(o_.seconds)) {
          l.call->clear();
          end_call(l, false, true);
        }
      if (!look()) {
        lost = true;
        break;
      }
      for (Line& l : lines_)
        if (l.call && !step(l)) lost = true;
      if (lost || std::all_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.done; }))
        break;
      if (caller_done(whole_, t0)) break;
    }
    for (Line& l : lines_)
      if (l.call) {
        if (!lost) l.call->clear();
        end_call(l, lost, !lost);
      }
    return code_;
  }

 private:
  struct Line {
    int number = 0, port = 0, ts = 0;
    std::string prefix;
    std::unique_ptr<TrunkPath> path;
    std::unique_ptr<Call> call;               // while one is up
    std::optional<vsbase::Deadline> refused;  // since its first offer was refused
    std::unique_ptr<Caller> caller;
    std::chrono::steady_clock::time_point t0;  // of the call
    bool done = false;                         // it rings no more
  };

  void note(int code) {
    if (code_ == kOk) code_ = code;
  }
  // Offers the line its call; a line not waiting for one is busy, or with
  // --again rung at the next tick.
  void ring(Line& l) {
    auto call = std::make_unique<Call>(l.port, l.ts);
    if (!call->offer(o_.calling, o_.called)) {
      if (o_.again) return;
      // A line between two waits for a call is rung again at the next tick.
      if (!l.refused) l.refused = vsbase::Deadline::after_ms(kBetweenCalls);
      if (!call->line_in_call() && !l.refused->expired()) return;
      say_line(("call refused, line " + std::to_string(l.number) + " is busy").c_str(), l.prefix);
      note(kRefused);
      l.done = true;
      return;
    }
    l.call = std::move(call);
    l.refused.reset();
    l.t0 = std::chrono::steady_clock::now();
    l.caller = std::make_unique<Caller>(o_, *l.path, audio_.law, audio_.say, audio_.ends,
                                        audio_.keys_end, l.prefix);
    say_line("ready", l.prefix);
  }
  // The tick's look at every line with a call, in as few exchanges as the
  // bounds allow: false when the node went.
  bool look() {
    std::vector<Line*> with;
    std::vector<ACUSIM_LOOK> looks;
    int samples = 0;
    auto flush = [&] {
      std::int64_t now = -1;
      if (!looks.empty() && acusim_look(looks.data(), static_cast<int>(looks.size()), &now) != 0)
        return false;
      for (std::size_t i = 0; i < looks.size(); ++i) with[i]->path->take(looks[i], now);
      with.clear();
      looks.clear();
      samples = 0;
      return true;
    };
    for (Line& l : lines_) {
      if (!l.call) continue;
      const int cap = l.caller->reads() ? kLinesCap : 0;
      if (looks.size() == ACUSIM_MAX_LOOKS || samples + cap > ACUSIM_LOOK_SAMPLES)
        if (!flush()) return false;
      l.path->ask(&looks.emplace_back(), l.call->handle(), l.caller->read_from(), cap);
      with.push_back(&l);
      samples += cap;
    }
    return flush();
  }
  // One round of the line's call: false when the node went.
  bool step(Line& l) {
    const Call::State s = l.call->look(*l.path);
    if (s == Call::State::ended) {
      end_call(l, false, false);
      return true;
    }
    if (s == Call::State::answered && !l.caller->began()) {
      l.caller->begin(l.path->now(), !o_.at_answer);
      say_line("answered", l.prefix);
    }
    return l.caller->step();
  }
  void end_call(Line& l, bool lost, bool hung_up) {
    l.path->forget();
    int rc = wind_up(*l.caller, *l.path, lost);
    if (rc == kOk) {
      rc = report(*l.call, *l.caller, hung_up);
      say_end(*l.caller);
    }
    note(rc);
    l.call.reset();
    l.caller.reset();
    l.done = !o_.again || lost;
  }

  const Options& o_;
  Options whole_;  // the process's: no time of its own
  const Audio audio_;
  std::vector<Line> lines_;
  int code_ = kOk;
};

// The caller on the voice board alone, until it ends: the exit code.
int run_voice(const Options& o, Caller& caller, Path& path) {
  const std::int64_t start = path.now();
  if (start < 0) return kNoBoard;
  caller.begin(start, false);
  say_line("ready");
  const auto t0 = std::chrono::steady_clock::now();
  bool lost = false;
  for (;;) {
    if (!caller.step()) {
      lost = true;
      break;
    }
    if (caller_done(o, t0)) break;
  }
  if (const int rc = wind_up(caller, path, lost); rc != kOk) return rc;
  say_end(caller);
  return kOk;
}

// The path of a rung call: null (with the message) when there is none.
std::unique_ptr<Path> trunk_path(const Options& o, int* code) {
  if (acusim_connect() != 0) {
    std::fprintf(stderr,
                 "simcaller: no simulated trunk board is served (start the node with "
                 "VS_ACUSIM_SERVE=1)\n");
    *code = kNoBoard;
    return nullptr;
  }
  if (!line_exists(o.line)) {
    *code = kNoLine;
    return nullptr;
  }
  int port, ts;
  trunk_slot(o.line, &port, &ts);
  return std::make_unique<TrunkPath>(port, ts);
}

// The path on the voice board alone: null (with the message) when there is
// none. Where the node also serves its trunk board, the line must be one of
// its lines.
std::unique_ptr<Path> voice_path(Options& o, int* code) {
  const int i = o.line - 1;
  if (o.caller_ts < 0) o.caller_ts = 100 + i;
  if (o.line_ts < 0) o.line_ts = vsim_xmit_ts(i / 4 + 1, i % 4 + 1);
  if (o.line_ts < 0) {
    *code = usage();
    return nullptr;
  }
  if (vsim_connect() != 0) {
    std::fprintf(stderr,
                 "simcaller: no simulated voice board is served (start the node with "
                 "VS_VOXSIM_SERVE=1)\n");
    *code = kNoBoard;
    return nullptr;
  }
  if (acusim_connect() == 0 && is_line(1) && !line_exists(o.line)) {
    *code = kNoLine;
    return nullptr;
  }
  if (vsim_ts_heard(o.line_ts, nullptr, 0, 0, 0) < 0 || vsim_ts_clear(o.caller_ts) != 0) {
    *code = kNoBoard;
    return nullptr;
  }
  return std::make_unique<VoicePath>(o.caller_ts, o.line_ts);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsageText, stdout);
      std::fputs(kHelpText, stdout);
      return kOk;
    }
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  if (const char* slow = std::getenv("SIMCALLER_SLOW_MS"); slow != nullptr)
    o.slow_ms = static_cast<unsigned>(std::strtoul(slow, nullptr, 10));
  if (const char* late = std::getenv("SIMCALLER_LATE_MS"); late != nullptr)
    o.late_ms = static_cast<unsigned>(std::strtoul(late, nullptr, 10));

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int code = kOk;
  std::unique_ptr<Path> path = o.ring ? trunk_path(o, &code) : voice_path(o, &code);
  if (!path) return code;
  // The bus's law: the serving voice board's, which the trunk board
  // shares; where that is not served, the boards' default.
  if (o.ring) vsim_connect();
  const int law = vsim_bus_law();
  std::vector<std::uint8_t> say;
  std::vector<std::size_t> ends;
  std::size_t keys_end = 0;
  if (const int rc = caller_audio(o, law, &say, &ends, &keys_end); rc != kOk) return rc;
  if (o.lines > 0) return Lines(o, {law, std::move(say), std::move(ends), keys_end}).run();
  Caller caller(o, *path, law, std::move(say), std::move(ends), keys_end);
  return o.ring ? run_ring(o, caller, static_cast<TrunkPath&>(*path)) : run_voice(o, caller, *path);
}
