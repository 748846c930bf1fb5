// simcaller: a simulated caller on a line of the simulated voice board of a
// running node (the node's environment has VS_VOXSIM_SERVE=1). It says the
// audio of a WAVE file down the line, presses digits, records what the line
// plays to it into a WAVE file in the bus's law, and prints the digits the
// line dials to it, one line each as they come ("heard <digits>").
//
//   simcaller [options] <line>
//     <line>            line number from 1 (the sample's test line sub-server:
//                       the caller is heard on timeslot 100 + line - 1, and
//                       hears the line's voice channel)
//     --say FILE        the caller's audio (WAVE: PCM, A-law, mu-law, ADPCM)
//     --digits TEXT     digits the caller presses: DTMF in its audio, 50 ms
//                       of tones 100 ms apart
//     --after MS        ... this long after the start (default 0)
//     --record FILE     what the caller hears, as a WAVE file
//     --seconds N       ends after N seconds (default: on SIGINT or SIGTERM,
//                       or at the end of standard input with --stdin)
//     --stdin           ends when standard input ends
//     --caller-ts TS    the timeslot the line hears the caller on
//     --line-ts TS      the timeslot the caller hears
// It prints "ready" once it is connected and listening, "end <bytes>" when
// it has written the recording. Exit codes: 0, 1 usage, 2 no simulated
// board served, 3 a file cannot be read or written.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "dtmf.h"
#include "voxlib.h"
#include "voxsim.h"
#include "wave.h"

namespace {

constexpr int kRate = 8000;
constexpr std::int64_t kAhead = kRate / 2;        // caller audio fed ahead of the bus
constexpr std::int64_t kBehind = kRate * 3 / 10;  // heard audio read this far behind
constexpr std::size_t kPiece = 16000;             // samples per command
constexpr auto kTick = std::chrono::milliseconds(50);

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }

struct Options {
  int line = 0;
  std::string say, digits, record;
  unsigned after_ms = 0;
  double seconds = -1;
  bool stdin_ends = false;
  long caller_ts = -1, line_ts = -1;
};

int usage() {
  std::fprintf(stderr,
               "usage: simcaller [--say FILE] [--digits TEXT] [--after MS] [--record FILE]\n"
               "                 [--seconds N] [--stdin] [--caller-ts TS] [--line-ts TS] LINE\n");
  return 1;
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
    if (a == "--say") {
      if (!value(&o->say)) return false;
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
  return o->line >= 1;
}

// The file's samples at 8000 Hz (other rates by sample-and-hold).
bool load_wave(const std::string& path, std::vector<std::int16_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(f)),
                                       std::istreambuf_iterator<char>());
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

// Adds the keys' DTMF from after_ms on: false when none is a key.
bool add_digits(std::vector<std::int16_t>& audio, const std::string& digits, unsigned after_ms) {
  std::vector<std::int16_t> tones;
  voxsim::append_silence(tones, static_cast<int>(after_ms));
  if (!voxsim::append_dtmf(tones, digits, 50, 50)) return false;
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
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(h.data(), static_cast<std::streamsize>(h.size()));
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (data.size() & 1) f.put('\0');
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  const int i = o.line - 1;
  if (o.caller_ts < 0) o.caller_ts = 100 + i;
  if (o.line_ts < 0) o.line_ts = vsim_xmit_ts(i / 4 + 1, i % 4 + 1);
  if (o.line_ts < 0) return usage();

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (vsim_connect() != 0) {
    std::fprintf(stderr,
                 "simcaller: no simulated voice board is served (start the node with "
                 "VS_VOXSIM_SERVE=1)\n");
    return 2;
  }
  const int law = vsim_bus_law();
  std::vector<std::int16_t> audio;
  if (!o.say.empty() && !load_wave(o.say, &audio)) {
    std::fprintf(stderr, "simcaller: cannot read the WAVE file %s\n", o.say.c_str());
    return 3;
  }
  if (!o.digits.empty() && !add_digits(audio, o.digits, o.after_ms)) {
    std::fprintf(stderr, "simcaller: digits refused\n");
    return 1;
  }
  std::vector<std::uint8_t> say(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) say[i] = voxsim::law_encode(law, audio[i]);
  if (vsim_ts_heard(o.line_ts, nullptr, 0, 0, 0) < 0 || vsim_ts_clear(o.caller_ts) != 0) return 2;
  const std::int64_t start = vsim_bus_index();
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<std::uint8_t> heard;
  std::size_t said = 0;
  std::int64_t fed_to = start, read_from = start;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> buf;
  auto read_upto = [&](std::int64_t end) {
    while (read_from < end) {
      const int n = static_cast<int>(std::min<std::int64_t>(end - read_from, kPiece));
      buf.resize(static_cast<std::size_t>(n));
      if (vsim_ts_read(o.line_ts, read_from, buf.data(), n) != n) return false;
      heard.insert(heard.end(), buf.begin(), buf.end());
      read_from += n;
    }
    return true;
  };
  bool lost = false;
  for (;;) {
    const std::int64_t now = vsim_bus_index();
    if (now < 0) {
      lost = true;
      break;
    }
    // The caller's audio, a little ahead of the bus.
    while (said < say.size() && fed_to < now + kAhead) {
      const std::size_t n = std::min(kPiece, say.size() - said);
      const std::int64_t at =
          vsim_ts_feed(o.caller_ts, std::max(fed_to, now), say.data() + said, n);
      if (at < 0) break;
      said += n;
      fed_to = at + static_cast<std::int64_t>(n);
    }
    if (!o.record.empty() && !read_upto(now - kBehind)) {
      lost = true;
      break;
    }
    char digits[256];
    const int d = vsim_ts_heard(o.line_ts, digits, sizeof digits, 0, 0);
    if (d > 0) {
      std::printf("heard %s\n", digits);
      std::fflush(stdout);
    }
    if (g_stop.load()) break;
    if (o.seconds >= 0 &&
        std::chrono::steady_clock::now() - t0 >= std::chrono::duration<double>(o.seconds))
      break;
    if (o.stdin_ends) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kTick.count())) > 0) {
        char c[256];
        if (::read(0, c, sizeof c) <= 0) break;
      }
    } else {
      std::this_thread::sleep_for(kTick);
    }
  }
  // What the bus has carried up to now.
  if (!lost && !o.record.empty()) {
    const std::int64_t now = vsim_bus_index();
    lost = now < 0 || !read_upto(now);
  }
  vsim_ts_silence(o.caller_ts);
  if (!o.record.empty() && !save_wave(o.record, law, heard)) {
    std::fprintf(stderr, "simcaller: cannot write %s\n", o.record.c_str());
    return 3;
  }
  if (lost) {
    std::fprintf(stderr, "simcaller: the node went away\n");
    return 2;
  }
  std::printf("end %zu\n", heard.size());
  std::fflush(stdout);
  return 0;
}
