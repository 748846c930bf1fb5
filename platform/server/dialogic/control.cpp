// The simulation's controls (voxsim.h).
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "device.h"
#include "remote.h"

using voxsim::Bus;
using voxsim::Channel;
using voxsim::Lib;
using voxsim::MediaClock;
using voxsim::Signal;

namespace {

using Guard = std::lock_guard<vsbase::FutexLock>;

Channel* chan(int chdev) {
  auto h = Lib::get().handle(chdev);
  return h ? h->chan : nullptr;
}

std::int64_t after(unsigned ms) {
  return MediaClock::get().now() + static_cast<std::int64_t>(ms) * voxsim::kNsPerMs;
}

double default_scale() {
  if (const char* e = std::getenv("VS_MEDIA_SCALE")) {
    char* end = nullptr;
    const double s = std::strtod(e, &end);
    if (end != e && s > 0 && s <= 1e6) return s;
  }
  return 1.0;
}

bool default_paced() {
  const char* e = std::getenv("VS_MEDIA_PACED");
  return e != nullptr && std::strcmp(e, "1") == 0;
}

}  // namespace

extern "C" {

int64_t vsim_now_ns(void) { return MediaClock::get().now(); }
unsigned long vsim_now_ms(void) {
  if (voxsim::remote::active()) return voxsim::remote::now_ms();
  return static_cast<unsigned long>(MediaClock::get().now() / voxsim::kNsPerMs);
}
void vsim_sleep_ms(unsigned long ms) {
  MediaClock& c = MediaClock::get();
  c.sleep_until(c.now() + static_cast<std::int64_t>(ms) * voxsim::kNsPerMs);
}
int vsim_set_clock_scale(double scale) {
  if (!MediaClock::get().set_scale(scale)) return -1;
  voxsim::Pacer::get().clock_changed();
  return 0;
}
double vsim_clock_scale(void) { return MediaClock::get().scale(); }
int vsim_hold_clock(int held) {
  if (held != 0 && held != 1) return -1;
  MediaClock::get().set_held(held == 1);
  voxsim::Pacer::get().clock_changed();
  return 0;
}
int vsim_pace_clock(int paced) {
  if (paced != 0 && paced != 1) return -1;
  // The pacer is up before the clock reads its lanes.
  voxsim::Pacer::get();
  MediaClock::get().set_paced(paced == 1);
  voxsim::Pacer::get().clock_changed();
  return 0;
}
int vsim_clock_held(void) { return MediaClock::get().held() ? 1 : 0; }
unsigned long vsim_real_ms(unsigned long media_ms) {
  return static_cast<unsigned long>(std::ceil(static_cast<double>(media_ms) / vsim_clock_scale()));
}

void vsim_reset(void) {
  voxsim::remote::stop_serving();
  Lib::get().reset();
  vsim_set_clock_scale(default_scale());
  vsim_hold_clock(0);
  vsim_pace_clock(default_paced() ? 1 : 0);
}

int vsim_set_boards(int count) {
  if (count < 1 || count > DX_MAXBOARDS || Lib::get().open_count.load() != 0) return -1;
  Lib::get().boards.store(count);
  return 0;
}

int vsim_set_bus_law(int law) {
  if (law != VSIM_MULAW && law != VSIM_ALAW) return -1;
  Bus::get().set_law(law == VSIM_ALAW ? voxsim::kLawA : voxsim::kLawMu);
  return 0;
}
int vsim_bus_law(void) {
  if (voxsim::remote::active()) return voxsim::remote::bus_law();
  return Bus::get().law() == voxsim::kLawA ? VSIM_ALAW : VSIM_MULAW;
}

long vsim_xmit_ts(int board, int channel) {
  if (board < 1 || board > DX_MAXBOARDS || channel < 1 || channel > DX_CHANSPERBOARD) return -1;
  return 2048 + 4L * (board - 1) + (channel - 1);
}

int64_t vsim_bus_index(void) {
  if (voxsim::remote::active()) return voxsim::remote::bus_index();
  return voxsim::bus_index(MediaClock::get().now());
}

// ---- the caller's side ----

int vsim_ts_bytes(long ts, const void* data, size_t len, int loop) {
  if (voxsim::remote::active()) return voxsim::remote::ts_bytes(ts, data, len, loop);
  if (!Bus::valid(ts) || (data == nullptr && len != 0)) return -1;
  Bus::Source s;
  s.kind = Bus::Source::bytes;
  const auto* p = static_cast<const std::uint8_t*>(data);
  s.data = std::make_shared<const std::vector<std::uint8_t>>(p, p + len);
  s.loop = loop != 0;
  s.start = vsim_bus_index();
  Bus::get().set_source(static_cast<int>(ts), std::move(s));
  return 0;
}

int vsim_ts_generator(long ts, VSIM_GEN gen, void* ctx) {
  if (!Bus::valid(ts) || gen == nullptr) return -1;
  Bus::Source s;
  s.kind = Bus::Source::gen;
  s.fn = gen;
  s.ctx = ctx;
  s.start = vsim_bus_index();
  Bus::get().set_source(static_cast<int>(ts), std::move(s));
  return 0;
}

int vsim_ts_sine(long ts, unsigned freq, int level_db) {
  if (!Bus::valid(ts) || freq == 0 || freq >= 4000 || level_db < 0 || level_db > 60) return -1;
  Bus::Source s;
  s.kind = Bus::Source::sine;
  s.freq = freq;
  s.amp = 32767.0 * std::pow(10.0, -level_db / 20.0);
  s.start = vsim_bus_index();
  Bus::get().set_source(static_cast<int>(ts), std::move(s));
  return 0;
}

int vsim_ts_silence(long ts) {
  if (voxsim::remote::active()) return voxsim::remote::ts_silence(ts);
  if (!Bus::valid(ts)) return -1;
  Bus::get().set_source(static_cast<int>(ts), Bus::Source());
  return 0;
}

int vsim_ts_echo(long ts, long ref_ts, int gain_db, unsigned delay_ms) {
  if (voxsim::remote::active()) return voxsim::remote::ts_echo(ts, ref_ts, gain_db, delay_ms);
  if (!Bus::valid(ts) || (ref_ts != -1 && !Bus::valid(ref_ts)) || ref_ts == ts || gain_db < 0 ||
      gain_db > 60 || delay_ms > 100)
    return -1;
  Bus::get().set_echo(static_cast<int>(ts), static_cast<int>(ref_ts), gain_db,
                      static_cast<int>(delay_ms) * (voxsim::kBusRate / 1000));
  return 0;
}

int vsim_ts_read(long ts, int64_t first, unsigned char* out, int count) {
  if (voxsim::remote::active()) return voxsim::remote::ts_read(ts, first, out, count);
  // A position so far from the bus's start that the media arithmetic would
  // overflow names no audio.
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;
  if (!Bus::valid(ts) || out == nullptr || count < 0 || first < -kFar || first > kFar) return -1;
  Bus::get().read(static_cast<int>(ts), first, count, out, -1, false, nullptr);
  return count;
}

int vsim_ts_digits(long ts, const char* digits, int type, unsigned after_ms, unsigned gap_ms) {
  if (voxsim::remote::active())
    return voxsim::remote::ts_digits(ts, digits, type, after_ms, gap_ms);
  if (!Bus::valid(ts) || digits == nullptr || (type != DG_DTMF && type != DG_MF && type != DG_DPD))
    return -1;
  const std::int64_t t = after(after_ms);
  for (std::size_t i = 0; digits[i] != '\0'; ++i) {
    Signal s;
    s.kind = Signal::kDigit;
    s.digit = digits[i];
    s.type = type;
    s.at = t + static_cast<std::int64_t>(i) * gap_ms * voxsim::kNsPerMs;
    Bus::get().signal(static_cast<int>(ts), s);
  }
  return 0;
}

int vsim_ts_tone(long ts, unsigned tone_id, unsigned after_ms, unsigned duration_ms) {
  if (!Bus::valid(ts) || tone_id == 0) return -1;
  Signal s;
  s.kind = Signal::kToneOn;
  s.tone = tone_id;
  s.at = after(after_ms);
  if (duration_ms != 0) s.off_at = s.at + static_cast<std::int64_t>(duration_ms) * voxsim::kNsPerMs;
  Bus::get().signal(static_cast<int>(ts), s);
  return 0;
}

int vsim_ts_tone_off(long ts, unsigned tone_id, unsigned after_ms) {
  if (!Bus::valid(ts) || tone_id == 0) return -1;
  Signal s;
  s.kind = Signal::kToneOff;
  s.tone = tone_id;
  s.at = after(after_ms);
  Bus::get().signal(static_cast<int>(ts), s);
  return 0;
}

int vsim_ts_loop_current(long ts, int on, unsigned after_ms) {
  if (voxsim::remote::active()) return voxsim::remote::ts_loop_current(ts, on, after_ms);
  if (!Bus::valid(ts)) return -1;
  Signal s;
  s.kind = on ? Signal::kLcOn : Signal::kLcOff;
  s.at = after(after_ms);
  Bus::get().signal(static_cast<int>(ts), s);
  return 0;
}

int vsim_ts_hangup(long ts, int kind, unsigned tone_id, unsigned after_ms) {
  if (voxsim::remote::active()) return voxsim::remote::ts_hangup(ts, kind, tone_id, after_ms);
  if (!Bus::valid(ts) || (kind != VSIM_HUP_LCOFF && kind != VSIM_HUP_TONE) ||
      (kind == VSIM_HUP_TONE && tone_id == 0))
    return -1;
  Bus::get().silence_from(static_cast<int>(ts), voxsim::bus_index(after(after_ms)));
  return kind == VSIM_HUP_LCOFF ? vsim_ts_loop_current(ts, 0, after_ms)
                                : vsim_ts_tone(ts, tone_id, after_ms, 0);
}

int vsim_ts_clear(long ts) {
  if (voxsim::remote::active()) return voxsim::remote::ts_clear(ts);
  if (!Bus::valid(ts)) return -1;
  Bus::get().clear_signals(static_cast<int>(ts));
  return 0;
}

// ---- observing ----

int vsim_capture(int chdev, size_t max_bytes) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  Guard g(c->lock);
  c->capture_max = max_bytes;
  c->played.clear();
  return 0;
}

size_t vsim_played(int chdev, void* buf, size_t size) {
  Channel* c = chan(chdev);
  if (c == nullptr) return 0;
  Guard g(c->lock);
  const std::size_t n = std::min(size, c->played.size());
  if (buf != nullptr && n > 0) std::memcpy(buf, c->played.data(), n);
  return c->played.size();
}

size_t vsim_dialled(int chdev, char* buf, size_t size) {
  Channel* c = chan(chdev);
  if (c == nullptr) return 0;
  Guard g(c->lock);
  if (buf != nullptr && size > 0) {
    const std::size_t n = std::min(size - 1, c->dialled.size());
    std::memcpy(buf, c->dialled.data(), n);
    buf[n] = '\0';
  }
  return c->dialled.size();
}

int vsim_last_span(int chdev, int64_t* start_ns, int64_t* end_ns) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  Guard g(c->lock);
  if (c->last_end < 0) return -1;
  if (start_ns != nullptr) *start_ns = c->last_start;
  if (end_ns != nullptr) *end_ns = c->last_end;
  return 0;
}

long vsim_callbacks(int chdev) {
  Channel* c = chan(chdev);
  return c == nullptr ? -1 : c->callbacks.load();
}

int vsim_wait_state(int chdev, long state, long timeout_ms) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  return c->wait([&] { return c->state == state; }, vsbase::Deadline::after_ms(timeout_ms)) ? 0
                                                                                            : -1;
}

int vsim_wait_callbacks(int chdev, long count, long timeout_ms) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  c->callback_waiters.fetch_add(1, std::memory_order_acq_rel);
  const bool ok =
      c->wait([&] { return c->callbacks.load() >= count; }, vsbase::Deadline::after_ms(timeout_ms));
  c->callback_waiters.fetch_sub(1, std::memory_order_acq_rel);
  return ok ? 0 : -1;
}

int vsim_wait_digits(int chdev, long count, long timeout_ms) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  return c->wait([&] { return static_cast<long>(c->digits.size()) >= count; },
                 vsbase::Deadline::after_ms(timeout_ms))
             ? 0
             : -1;
}

// ---- scripting ----

int vsim_fail(int dev, const char* function, long lasterr, int count) {
  if (function == nullptr || count <= 0 || dev < 0) return -1;
  Lib::get().add_failure(dev, function, lasterr, count);
  return 0;
}

int vsim_stop_delay(int chdev, unsigned long delay_ms) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  Guard g(c->lock);
  c->stop_delay_ns = static_cast<std::int64_t>(delay_ms) * voxsim::kNsPerMs;
  return 0;
}

int vsim_stop_ignore(int chdev, int count) {
  Channel* c = chan(chdev);
  if (c == nullptr || count < 0) return -1;
  Guard g(c->lock);
  c->stop_ignore = count;
  return 0;
}

int vsim_cpa_push(int chdev, const VSIM_CPA* cpa) {
  return vsim_cpa_push_measured(chdev, cpa, nullptr);
}

int vsim_cpa_push_measured(int chdev, const VSIM_CPA* cpa, const VSIM_CPA_MEASURE* m) {
  Channel* c = chan(chdev);
  if (c == nullptr || cpa == nullptr) return -1;
  Guard g(c->lock);
  c->cpa_queue.push_back({*cpa, m != nullptr ? *m : VSIM_CPA_MEASURE{}, m != nullptr});
  return 0;
}

int vsim_std_tone(int tid, VSIM_TONEDEF* out) {
  Lib& l = Lib::get();
  Guard g(l.tones_lock);
  auto it = l.std_tones.find(tid);
  if (it == l.std_tones.end() || out == nullptr) return -1;
  *out = it->second;
  return 0;
}

int vsim_chan_std_tone(int chdev, int tid, VSIM_TONEDEF* out) {
  Channel* c = chan(chdev);
  if (c == nullptr || out == nullptr) return -1;
  Guard g(c->lock);
  auto it = c->std_tones.find(tid);
  if (it == c->std_tones.end()) return -1;
  *out = it->second;
  return 0;
}

int vsim_chan_tones(int chdev) {
  Channel* c = chan(chdev);
  if (c == nullptr) return -1;
  Guard g(c->lock);
  return static_cast<int>(c->tones.size());
}

int vsim_set_bus_mode(int mode) {
  if (mode < 0 || mode > 255) return -1;
  Lib::get().bus_mode.store(mode);
  return 0;
}

void vsim_lateness(VSIM_LATENESS* out, int reset) {
  vsim_stage_lateness(VSIM_STAGE_CALLBACKS, out, reset);
}

int vsim_stage_lateness(int stage, VSIM_LATENESS* out, int reset) {
  if (stage < 0 || stage >= voxsim::Pacer::kStages) {
    if (out != nullptr) *out = VSIM_LATENESS{};
    return -1;
  }
  if (voxsim::remote::active()) return voxsim::remote::lateness(stage, out, reset);
  const voxsim::Pacer::Lateness l =
      voxsim::Pacer::get().lateness(static_cast<voxsim::Pacer::Stage>(stage), reset != 0);
  if (out != nullptr) *out = VSIM_LATENESS{l.count, l.p50_us, l.p99_us, l.max_us};
  return 0;
}

}  // extern "C"
