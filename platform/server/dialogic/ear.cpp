#include "ear.h"

#include <algorithm>
#include <mutex>

namespace voxsim {
namespace {

// It hears every 50 ms of media time, or 2 ms of real time when that is
// longer, at most every 500 ms; and as far as 20 ms of real time ago (a
// producer that put audio from "now" a moment ago is heard whole), at least
// 10 ms and at most 1 s of media time ago (the bus keeps 2 s).
constexpr std::int64_t kPeriodNs[] = {50 * kNsPerMs, 2 * kNsPerMs, 500 * kNsPerMs};
constexpr std::int64_t kLagNs[] = {10 * kNsPerMs, 20 * kNsPerMs, 1000 * kNsPerMs};
constexpr std::int64_t kMaxBehind = 4 * kBusRate;  // further behind starts afresh
constexpr int kPiece = kBusRate;
constexpr int kDialOnMs = 50;

using Guard = std::lock_guard<vsbase::FutexLock>;

// Media time of a span {least media, real, most media} at the clock's scale.
std::int64_t span(const std::int64_t (&s)[3]) {
  const double media = static_cast<double>(s[1]) * MediaClock::get().scale();
  return std::clamp(static_cast<std::int64_t>(media), s[0], s[2]);
}

// The defined tones of the listeners, the first definition of an id.
void specs_of(const std::vector<Listener*>& listeners, std::vector<ToneSpec>& all) {
  all.clear();
  for (Listener* l : listeners) {
    std::size_t kept = all.size();
    l->tone_specs(all);
    for (std::size_t i = kept; i < all.size(); ++i) {
      const ToneSpec s = all[i];
      if (std::none_of(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept),
                       [&](const ToneSpec& a) { return a.id == s.id; }))
        all[kept++] = s;
    }
    all.resize(kept);
  }
}

}  // namespace

void Ear::wake() {
  const std::int64_t now = MediaClock::get().now();
  {
    Guard g(lock_);
    if (running_) return;
    running_ = restart_ = true;
    asleep_ = false;
    start_ = bus_index(now - span(kLagNs));
  }
  Pacer::get().schedule(*this, now);
}

void Ear::wake_if_listened() {
  {
    Guard g(lock_);
    if (!asleep_) return;
  }
  wake();
}

std::int64_t Ear::run(std::int64_t now, std::int64_t) {
  Bus::get().listeners(ts_, &listeners_);
  const std::int64_t to = bus_index(now - span(kLagNs));
  {
    Guard g(lock_);
    if (listeners_.empty()) {
      running_ = false;
      return kNever;
    }
    if (restart_ || to - next_ > kMaxBehind || to < next_ - kMaxBehind) {
      next_ = origin_ = restart_ ? std::min(start_, to) : to;
      restart_ = false;
      dtmf_.reset();
      tones_ = ToneDetector();
    }
  }
  specs_of(listeners_, specs_);
  tones_.set_specs(specs_);
  std::vector<ToneEvent> ev;
  const bool caught_up = hear(to, ev);
  tell(ev);
  if (caught_up && dtmf_.settled() && tones_.settled()) {
    // Nothing sounds until a producer begins or a source is set, which
    // wakes it (the look and the sleep under its lock, which a wake takes).
    Guard g(lock_);
    if (!restart_ && Bus::get().silent_from(ts_, next_)) {
      running_ = false;
      asleep_ = true;
      return kNever;
    }
  }
  // The ears of every timeslot hear at the same instants (one wake of a
  // lane for all of them).
  const std::int64_t period = span(kPeriodNs);
  if (caught_up) return (now / period + 1) * period;
  return MediaClock::get().media_at(wait_since_ + kProducerWaitRealNs);
}

// Feeds the detectors up to bus index `to`: false when a producer is late
// (it wakes the ear when it has produced).
bool Ear::hear(std::int64_t to, std::vector<ToneEvent>& ev) {
  std::vector<std::uint8_t>& bus = bus_;
  std::vector<std::int16_t>& lin = lin_;
  while (next_ < to) {
    const int n = static_cast<int>(std::min<std::int64_t>(to - next_, kPiece));
    bus.resize(static_cast<std::size_t>(n));
    const std::int64_t real = MediaClock::get().paced_real_now();
    Job* waiter = (wait_since_ == 0 || real - wait_since_ < kProducerWaitRealNs) ? this : nullptr;
    if (!Bus::get().read(ts_, next_, n, bus.data(), -1, false, waiter)) {
      if (wait_since_ == 0) wait_since_ = real;
      return false;
    }
    wait_since_ = 0;
    next_ += n;
    const int law = Bus::get().law();
    const std::uint8_t idle = law_idle(law);
    if (dtmf_.settled() && tones_.settled() &&
        std::all_of(bus.begin(), bus.end(), [&](std::uint8_t b) { return b == idle; })) {
      dtmf_.skip(static_cast<std::size_t>(n));
      tones_.skip(static_cast<std::size_t>(n));
      continue;
    }
    lin.resize(bus.size());
    law_decode(law, bus.data(), bus.size(), lin.data());
    dtmf_.feed(lin.data(), lin.size(), ev);
    if (!tones_.empty()) tones_.feed(lin.data(), lin.size(), ev);
  }
  return true;
}

void Ear::tell(const std::vector<ToneEvent>& ev) {
  for (const ToneEvent& e : ev) {
    Signal s;
    s.at = bus_time(origin_ + e.at);
    if (e.key != 0) {
      s.kind = Signal::kDigit;
      s.digit = e.key;
      s.type = DG_DTMF;
    } else {
      s.kind = e.on ? Signal::kToneOn : Signal::kToneOff;
      s.tone = e.tone;
    }
    Bus::get().signal(ts_, s);
  }
}

bool sound_dial(long ts, const Op& o) {
  // From here on an ear waits for this audio; one that has heard past the
  // dial's start (the caller was held up) hears it from now.
  const std::int64_t now = bus_index(MediaClock::get().now());
  Bus::get().produce_begin(static_cast<int>(ts), now);
  const std::int64_t start = bus_index(o.t0) + 1;
  const std::int64_t b0 = std::max(start, now + 1);
  std::vector<std::int16_t> lin;
  for (const Op::Dialled& d : o.dial) {
    if (d.type != DG_DTMF) continue;
    const std::int64_t at = bus_index(d.at) + 1 - start;
    lin.resize(std::max(lin.size(), static_cast<std::size_t>(std::max<std::int64_t>(at, 0))), 0);
    append_dtmf(lin, std::string_view(&d.c, 1), kDialOnMs, 0);
  }
  if (lin.empty()) {
    Bus::get().produce_end(static_cast<int>(ts), now);
    return false;
  }
  const int law = Bus::get().law();
  std::vector<std::uint8_t> bytes(lin.size());
  for (std::size_t i = 0; i < lin.size(); ++i) bytes[i] = law_encode(law, lin[i]);
  const int n = static_cast<int>(bytes.size());
  Bus::get().produce(static_cast<int>(ts), b0, bytes.data(), n);
  Bus::get().produce_end(static_cast<int>(ts), b0 + n);
  return true;
}

}  // namespace voxsim
