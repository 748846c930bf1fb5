// Text-to-speech: Synthesise Text and Synthesise File (code pages, the
// file-name form, the prefix), the play thread that moves the engine's
// audio into the call's stream-in session, End Synthesis, Disconnect and
// Configure TTS.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "audflow.h"
#include "gparm.h"
#include "kqslot.h"
#include "recohost.h"
#include "streamblk.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace rh {
namespace {

constexpr std::size_t kMaxFile = 100000;
constexpr std::int32_t kStreamWait = 4000;  // ms: stream-in messages, puts, open, close
constexpr std::int32_t kDataWait = 8000;    // ms for the engine's next frame
constexpr std::int32_t kStopWait = 2000;    // ms per event while draining a stop
constexpr std::uint32_t kMaxFrame = 16384;
constexpr std::uint64_t kSlowSti = 2500, kSlowSynth = 3000, kStartWarn = 3000;

void slot_max(Proc& p, std::uint32_t off, std::int64_t v) {
  if (v > kq::get_i32(p.slot, off)) kq::put_i32(p.slot, off, static_cast<std::int32_t>(v));
}

void tts_bit(Proc& p, bool on) {
  const std::int32_t s = kq::get_i32(p.slot, kq::slot::status);
  kq::put_i32(p.slot, kq::slot::status, on ? s | kq::kTtsActive : s & ~kq::kTtsActive);
}

void tts_answer(Proc& p, std::int32_t result, std::int16_t rc = 0) {
  put_result(p, 0, result);
  answer(p, rc, 4);
}

// ---- Preparing the text -------------------------------------------------------------

struct SynthArgs {
  std::int32_t conid = 0;
  std::array<std::uint8_t, 80> ticket{};
  int type = 0;        // 1 file, 2 UTF-16 text, 3 ANSI text
  std::string ansi;    // type 3
  std::u16string u16;  // type 2 the text, type 1 the file name
  std::u16string attributes;
};

template <std::size_t N>
std::optional<SynthArgs> synth_args(const Proc& p, const kq::Layout<N>& l, int type) {
  SynthArgs a;
  a.type = type;
  a.conid = request_record(p).i32(l["connection"]);
  a.ticket = request_ticket(p, l["stream"]);
  const auto attributes = request_text(p, l["attributes"]);
  if (!attributes) return std::nullopt;
  a.attributes = *attributes;
  if (type == 3) {
    const auto t = request_record(p).text(l["text"]);
    if (!t) return std::nullopt;
    a.ansi = *t;
  } else {
    const auto t = request_text(p, type == 1 ? l["file"] : l["text"]);
    if (!t) return std::nullopt;
    a.u16 = *t;
  }
  return a;
}

// Converts from the code page; false (message 5405 or 5406 reported) when
// it cannot.
bool from_codepage(Proc& p, std::int32_t cp, std::string_view bytes, bool file,
                   std::u16string* out) {
  const int e = codepage_to_u16(cp, bytes, out);
  if (e == 0) return true;
  logusererror(p, file ? 5406 : 5405, "code page conversion failed", conversion_error_name(e),
               std::to_string(e));
  return false;
}

std::u16string utf16_of(std::string_view b) {
  std::u16string t;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                             (static_cast<unsigned char>(b[i + 1]) << 8));
    if (c == 0) break;  // two zero bytes end the text
    t += c;
  }
  return t;
}

}  // namespace

std::string tts_dir() {
  char v[GPARM_LINE_MAX + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "kq_tts_dir", v, GPARM_LINE_MAX);
  const std::string d = vsbase::native_path(v);
  return d.empty() ? kTtsDir : d;
}

int open_tts_file(std::u16string_view name) {
  const auto path = relative_path(name);
  if (!path) {
    errno = EACCES;
    return -1;
  }
  vsbase::UniqueFd dir(vsbase::os::open(tts_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return -1;
  // Non-blocking: a FIFO put there never holds the session.
  const int fd = vsbase::open_beneath(dir.get(), *path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && (errno == EXDEV || errno == ELOOP)) errno = EACCES;
  return fd;
}

namespace {

// The text of a file of the text-to-speech directory: 0, or the answer's
// result.
int file_text(Proc& p, const std::u16string& name, std::int32_t cp, std::u16string* out) {
  const std::string shown = u16_to_utf8(name);
  const int fd = open_tts_file(name);
  if (fd < 0) {
    logusererror(p, 5402, "cannot open file", shown, std::to_string(errno));
    return 12;
  }
  vsbase::UniqueFd file(fd);
  struct stat st {};
  if (vsbase::os::fstat(fd, &st) != 0) {
    log_winerror(p, 8038, "_filelen", shown, errno);
    return 99;
  }
  if (!S_ISREG(st.st_mode)) {
    logusererror(p, 5402, "cannot open file", shown, std::to_string(EACCES));
    return 12;
  }
  const auto length = static_cast<std::size_t>(st.st_size);
  if (length == 0 || length > kMaxFile) {
    logusererror(p, 5403, "file length", shown, std::to_string(length));
    return 2;
  }
  std::string bytes(length, '\0');
  std::size_t got = 0;
  for (ssize_t n = 0;
       got < length && (n = vsbase::os::read(fd, bytes.data() + got, length - got)) > 0;)
    got += static_cast<std::size_t>(n);
  if (got < 1) {
    log_winerror(p, 8039, "_read", shown, errno);
    return 99;
  }
  bytes.resize(got);
  const bool marked = got >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  if (marked || cp == -1) {
    *out = utf16_of(std::string_view(bytes).substr(marked ? 2 : 0));
    return 0;
  }
  return from_codepage(p, cp, bytes.substr(0, bytes.find('\0')), true, out) ? 0 : 2;
}

// The text to speak, the prefix in force in front: 0, or the result.
int synth_text(Proc& p, const SynthArgs& a, const TtsConfig& cfg, std::u16string* out) {
  std::u16string text;
  if (a.type == 1) {
    const int r = file_text(p, a.u16, cfg.codepage, &text);
    if (r != 0) return r;
  } else if (a.type == 3) {
    if (!from_codepage(p, cfg.codepage, a.ansi, false, &text)) return 2;
  } else {
    text = a.u16;
  }
  *out = cfg.prefix + text;
  return 0;
}

// ---- Starting a synthesis -------------------------------------------------------------

// The stream-in session with the block size: false when it cannot be used.
bool open_stream_in(Proc& p, const SynthArgs& a) {
  AUDFLOW_PARMS parms{};
  parms.ulLength = AUDFLOW_IN_PARMS_LEN;
  const int rc = AudflowInOpen(&p.tts.handle, a.ticket.data(), &parms, kStreamWait);
  if (rc != AUDFLOW_OK) {
    logusererror(p, 5397, "AudflowInOpen failed", std::to_string(rc));
    return false;
  }
  p.tts.open = true;
  p.trace.line(4, kUnsigned, "stream-in version", parms.ulVersion);
  p.trace.line(4, kUnsigned, "stream-in rate", parms.ulRate);
  p.trace.line(4, kUnsigned, "stream-in sample size", parms.ulSampleSize);
  p.trace.line(4, kUnsigned, "stream-in encoding", parms.ulEncoding);
  p.trace.line(4, kUnsigned, "stream-in block size", parms.ulBlockLength);
  p.tts.blocksize = parms.ulBlockLength;
  return p.tts.blocksize > 0 && p.tts.blocksize <= kMaxFrame;
}

void close_stream_in(Proc& p) {
  if (!p.tts.open) return;
  AudflowInClose(p.tts.handle, kStreamWait);
  p.tts.open = false;
}

std::int32_t text_mode(const TtsConfig& cfg) {
  if (cfg.useannot == 0) return 2;
  return cfg.textformat == 0 ? 0 : cfg.textformat == 2 ? 3 : 1;
}

// Steps 9 to 13: stream, frame size, the engine's start, the play thread
// told. The answer's result (the return code set on a refusal).
int start_synthesis(Proc& p, Connection& c, const SynthArgs& a, const TtsConfig& cfg,
                    const std::u16string& text) {
  c.kqterror = 0;
  if (!open_stream_in(p, a)) return 99;
  const std::uint32_t frame = kMaxFrame / p.tts.blocksize * p.tts.blocksize;
  const int crc = kqtTsmTtsConfigure(c.channel, KQT_TTS_FRAME_SIZE, frame);
  if (crc != 0) {
    log_murmexerror(p, 8035, "kqtTsmTtsConfigure", format("frame %u", frame), crc);
    return 99;
  }
  connection_inhibitwait(p, c);
  p.tts.result = 0;
  const KqtTtsRequest req{c.engine.c_str(),
                          text.c_str(),
                          static_cast<std::int32_t>(text.size()),
                          text_mode(cfg),
                          0,
                          cfg.persistent != 0 ? -1 : 0,
                          cfg.persistent ? 0 : 1};
  const int rc = uniKqtTsmTtsStart(c.channel, &req);
  if (rc != 0) {
    log_murmexerror(p, 8034, "uniKqtTsmTtsStart", format("chars %zu", text.size()), rc);
    if (rc == -2) c.hadfailure = 1;
    kq::put_i16(p.slot, kq::slot::retcode, rc == -2 ? 7 : 2);
    connection_allowwait(p, c);
    return 0;
  }
  p.tts.active = c.conid;
  p.tts.channel = c.channel;
  p.tts.failed = 0;
  p.tts.complete.reset();
  p.tts.begin.post();
  slot_add(p, kq::slot::tts_chars, static_cast<std::int64_t>(text.size()));
  return 0;
}

void dosynthbegin(Proc& p, const SynthArgs& a) {
  Footprint fp(p, 720, "dosynthbegin");
  put_result(p, 0, 0);
  kq::put_i16(p.slot, kq::slot::retcode, 0);
  tts_bit(p, true);
  slot_add(p, kq::slot::num_tts, 1);
  int index = -1;
  if (cmd_validateconid(p, a.conid, kTtsCon, true, &index) != 0) return tts_bit(p, false);
  Connection& c = p.table[static_cast<std::size_t>(index)];
  TtsConfig cfg = c.tts;
  cfg.mallocprefix = 0;
  bool allocated = false;
  const int parsed = attribstring_ttsparam(a.attributes, cfg, &allocated);
  int result = parsed == kDone ? 0 : parsed == kSyntax ? 2 : 98;
  std::u16string text;
  if (result == 0) result = synth_text(p, a, cfg, &text);
  std::int32_t kept = 0;
  if (result == 0 && cmd_checkpendingres(p, c, &kept) == 5) return tts_bit(p, false);
  if (result == 0) result = start_synthesis(p, c, a, cfg, text);
  if (p.tts.active != c.conid) {
    close_stream_in(p);
    tts_bit(p, false);
  }
  tts_answer(p, result, kq::get_i16(p.slot, kq::slot::retcode));
}

// ---- The play thread ---------------------------------------------------------------------

// What one synthesis's playing has seen.
struct Play {
  const std::uint8_t* data = nullptr;
  std::size_t left = 0;
  bool last = false;     // the engine's last data has come
  bool put_any = false;  // audio was put
  bool eod = true;       // end-of-data is to be sent
  std::uint64_t begin = 0, first = 0, previous = 0;
};

// Waits for the channel: 1 signalled, 0 time-out, -1 the wait failed.
int wait_channel(KQT_CHANNEL ch, std::int32_t ms) {
  pollfd f{ch, POLLIN, 0};
  const int n = vsbase::os::poll(&f, 1, ms);
  return n < 0 ? -1 : n == 0 ? 0 : 1;
}

void engine_error(Proc& p, const KqtTtsResult& r) {
  const int result = r.error == 1 ? 3 : r.error == 2 || r.error == 4 ? 4 : r.error == 5 ? 2 : 99;
  if (result == 2 || result == 99)
    thread_tsmerror(p, 2, result == 2 ? 8040 : 8036, "uniKqtTsmTtsGetResult", "error event",
                    r.error);
  p.tts.result = result;
}

// The engine's next frame: false when the playing ends.
bool fetch(Proc& p, Play& s) {
  const int w = wait_channel(p.tts.channel, kDataWait);
  if (w <= 0) {
    p.tts.result = 99;
    return w == 0;  // a time-out puts nothing this turn
  }
  const KqtTtsResult* r = nullptr;
  if (uniKqtTsmTtsGetResult(p.tts.channel, &r) != 0 || r == nullptr) {
    thread_generror(p, 2, "uniKqtTsmTtsGetResult failure");
    p.tts.result = 99;
    return false;
  }
  switch (r->event) {
    case KQT_EVENT_SYNTHESIZED:
    case KQT_EVENT_SYNTHESIZING: {
      const std::uint64_t now = now_ms();
      if (s.first == 0) s.first = now;
      if (s.previous != 0 && now - s.previous > kSlowSynth) {
        ++p.tts.slow_synths;
        p.tts.max_synth = std::max(p.tts.max_synth, static_cast<std::int32_t>(now - s.previous));
      }
      s.previous = now;
      s.data = r->data;
      s.left = r->dataLength > 0 ? static_cast<std::size_t>(r->dataLength) : 0;
      p.tts.vcedata += s.left;
      s.last = r->event == KQT_EVENT_SYNTHESIZED;
      return !(s.last && s.left == 0);
    }
    case KQT_EVENT_FAILURE:
      thread_tsmerror(p, 2, 8041, "uniKqtTsmTtsGetResult", "failure event", r->error);
      p.tts.failed = 1;
      return false;
    case KQT_EVENT_ERROR:
      engine_error(p, *r);
      s.last = true;
      return false;
    case KQT_EVENT_CONNECTED:
      return true;
    default:
      thread_tsmerror(p, 2, 8042, "uniKqtTsmTtsGetResult", format("event %d", r->event), 0);
      return true;
  }
}

void end_of_data(Proc& p, const Play& s) {
  const std::uint8_t dummy = 0;
  const int rc = s.put_any ? AudflowInPut(p.tts.handle, 0, nullptr, STREAM_MSG_EOD, kStreamWait)
                           : AudflowInPut(p.tts.handle, 1, &dummy, STREAM_MSG_EOD, kStreamWait);
  if (rc != AUDFLOW_OK && rc != AUDFLOW_RC_STOPPED)
    thread_streamerror(p, 2, 8353, "AudflowInPut",
                       format("EOD sess %d, len 0 addr NULL TO %d", p.index, kStreamWait), rc);
}

// The stream-in side is ready for data: false when the playing ends. The
// end of data waits for a ready like every block: a put into a full cache
// would wait for a ready that only this thread could take.
bool ready(Proc& p, Play& s) {
  if (s.last && s.left == 0 && s.put_any) {
    end_of_data(p, s);
    s.eod = false;
    return false;
  }
  if (s.left == 0 && !s.last && !fetch(p, s)) return false;
  if (s.left == 0) return true;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(s.left, p.tts.blocksize));
  const int rc = AudflowInPut(p.tts.handle, n, s.data, 0, kStreamWait);
  if (rc == AUDFLOW_RC_STOPPED) {
    s.eod = false;
    return false;
  }
  if (rc != AUDFLOW_OK) {
    p.tts.result = 99;
    thread_streamerror(p, 2, 8351, "AudflowInPut",
                       format("(stream) sess %d, len %u addr %p, TO %d", p.index, n,
                              static_cast<const void*>(s.data), kStreamWait),
                       rc);
    return false;
  }
  p.tts.vceplayed += n;
  s.put_any = true;
  s.data += n;
  s.left -= n;
  return true;
}

// One stream-in message: false when the playing ends.
bool on_message(Proc& p, Play& s) {
  p.ttsfp = 803;
  std::uint32_t msg = 0;
  const std::uint64_t t0 = now_ms();
  const int rc = AudflowInMsg(p.tts.handle, &msg, kStreamWait);
  const std::uint64_t waited = now_ms() - t0;
  if (waited > kSlowSti) {
    ++p.tts.slow_stis;
    p.tts.max_sti = std::max(p.tts.max_sti, static_cast<std::int32_t>(waited));
  }
  if (rc == AUDFLOW_RC_STOPPED) {
    s.eod = false;
    return false;
  }
  if (rc != AUDFLOW_OK) {
    p.tts.result = 99;
    thread_streamerror(p, 2, 8352, "AudflowInMsg", format("sess %d, TO %d", p.index, kStreamWait),
                       rc);
    return false;
  }
  switch (msg) {
    case STREAM_MSG_STOP:
      s.eod = false;
      return false;
    case STREAM_MSG_CLOSE:
      p.tts.result = 99;
      thread_generror(p, 2, format("unexpected streamin CLOSE msg type %u", msg));
      s.eod = false;
      return false;
    case STREAM_MSG_READY:
      return ready(p, s);
    default:
      p.tts.result = 99;
      thread_generror(p, 2, format("unexpected streamin msg type %u", msg));
      return true;
  }
}

// The engine stopped before its last data: its events drained up to the stop.
void drain_stop(Proc& p) {
  kqtTsmStopChannel(p.tts.channel, 0);
  for (;;) {
    if (wait_channel(p.tts.channel, kStopWait) <= 0) {
      p.tts.result = 99;
      return;
    }
    const KqtTtsResult* r = nullptr;
    if (uniKqtTsmTtsGetResult(p.tts.channel, &r) != 0 || r == nullptr) return;
    if (r->event == KQT_EVENT_STOPPED) return;
  }
}

void play_statistics(Proc& p, const Play& s) {
  slot_add(p, kq::slot::tts_vcedata, static_cast<std::int64_t>(p.tts.vcedata));
  slot_add(p, kq::slot::tts_vceplayed, static_cast<std::int64_t>(p.tts.vceplayed));
  if (s.first != 0) {
    const std::uint64_t latency = s.first - s.begin;
    kq::put_i32(p.slot, kq::slot::tts_start_time, static_cast<std::int32_t>(latency));
    slot_add(p, kq::slot::tts_totstart_time, static_cast<std::int64_t>(latency));
    slot_max(p, kq::slot::tts_max_start_time, static_cast<std::int64_t>(latency));
    if (latency > kStartWarn) slot_add(p, kq::slot::tts_start_warn, 1);
  }
  slot_add(p, kq::slot::tts_slow_synths, p.tts.slow_synths);
  slot_max(p, kq::slot::tts_max_synth, p.tts.max_synth);
  slot_add(p, kq::slot::tts_num_synth, 1);
  slot_add(p, kq::slot::tts_slow_stis, p.tts.slow_stis);
  slot_max(p, kq::slot::tts_max_sti, p.tts.max_sti);
}

void play(Proc& p) {
  Play s;
  s.begin = now_ms();
  p.tts.vcedata = p.tts.vceplayed = 0;
  p.tts.slow_synths = p.tts.max_synth = p.tts.slow_stis = p.tts.max_sti = 0;
  while (on_message(p, s)) {
  }
  p.ttsfp = 804;
  if (s.eod) end_of_data(p, s);
  if (!s.last) drain_stop(p);
  play_statistics(p, s);
}

}  // namespace

void tts_thread(Proc& p) {
  for (;;) {
    p.ttsfp = 801;
    p.tts.begin.wait(vsbase::Deadline::never());
    p.tts.begin.reset();
    if (p.tts.quit.load(std::memory_order_acquire)) return;
    p.ttsfp = 802;
    play(p);
    p.ttsfp = 805;
    p.tts.complete.post();
  }
}

void tts_quit(Proc& p) {
  p.tts.quit.store(true, std::memory_order_release);
  p.tts.begin.post();
}

void cmd_synthbegin(Proc& p, bool wide, bool file) {
  std::optional<SynthArgs> a;
  if (file)
    a = wide ? synth_args(p, kq::kSynthFileReqW, 1) : synth_args(p, kq::kSynthFileReq, 1);
  else
    a = wide ? synth_args(p, kq::kSynthTextReqW, 2) : synth_args(p, kq::kSynthTextReq, 3);
  if (!a) return tts_answer(p, 2);
  dosynthbegin(p, *a);
}

void cmd_synthend(Proc& p) {
  Footprint fp(p, 721, "dosynthend");
  if (p.tts.active < 0 || p.tts.active >= static_cast<std::int32_t>(p.table.size())) {
    logusererror(p, 5394, "no synthesis active", "");
    return tts_answer(p, 99);
  }
  std::int16_t rc = 0;
  const std::int32_t result = tts_finish(p, p.table[static_cast<std::size_t>(p.tts.active)], &rc);
  tts_answer(p, result, rc);
}

std::int32_t tts_finish(Proc& p, Connection& c, std::int16_t* rc) {
  p.procfp = 722;
  std::int32_t result = 99;
  *rc = 0;
  const int e = p.tts.complete.wait(vsbase::Deadline::never());
  if (e != 0) {
    log_winerror(p, 8037, "wait for tts complete", "", e);
  } else {
    if (p.tts.failed != 0) c.hadfailure = 1;
    *rc = c.hadfailure != 0 ? 7 : 0;
    result = p.tts.result;
    close_stream_in(p);
  }
  connection_allowwait(p, c);
  tts_bit(p, false);
  p.tts.active = -1;
  return result;
}

void cmd_ttsdisconnect(Proc& p) {
  Footprint fp(p, 723, "cmd_ttsdisconnect");
  int index = -1;
  if (cmd_validateconid(p, request_record(p).i32(kq::kDisconnectReq["connection"]), kTtsCon, false,
                        &index) != 0)
    return;
  connection_ttsfree(p, p.table[static_cast<std::size_t>(index)]);
  tts_answer(p, 0);
}

void cmd_ttsconfigure(Proc& p, bool wide) {
  Footprint fp(p, 724, "dottsconfigure");
  const auto& l = wide ? kq::kConfigureTtsReqW : kq::kConfigureTtsReq;
  const auto attributes = request_text(p, l["attributes"]);
  if (!attributes) return tts_answer(p, 2);
  int index = -1;
  if (cmd_validateconid(p, request_record(p).i32(l["connection"]), kTtsCon, true, &index) != 0)
    return;
  Connection& c = p.table[static_cast<std::size_t>(index)];
  std::int32_t kept = 0;
  if (cmd_checkpendingres(p, c, &kept) == 5) return;
  bool allocated = false;
  const int rc = attribstring_ttsparam(*attributes, c.tts, &allocated);
  tts_answer(p, rc == kDone ? 0 : rc == kSyntax ? 2 : 99);
}

}  // namespace rh
