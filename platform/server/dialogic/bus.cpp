#include "bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ear.h"

namespace voxsim {
namespace {

// A producer's ring of bus samples. Only what was produced is read, so its
// room is left as it comes: filled, the rings of a few hundred plays
// started at once cost their start more than their audio.
class Ring {
 public:
  Ring() = default;
  explicit Ring(std::size_t n) : data_(std::make_unique_for_overwrite<std::uint8_t[]>(n)), n_(n) {}
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  // Bus samples [first, first + n) (n at most the size) in at most two
  // runs of the ring: put from `in`, a constant, or taken into `out`.
  void put(std::int64_t first, const std::uint8_t* in, std::size_t n) {
    runs(first, n,
         [&](std::uint8_t* r, std::size_t k, std::size_t done) { std::memcpy(r, in + done, k); });
  }
  void fill(std::int64_t first, std::uint8_t value, std::size_t n) {
    runs(first, n, [&](std::uint8_t* r, std::size_t k, std::size_t) { std::memset(r, value, k); });
  }
  void take(std::int64_t first, std::uint8_t* out, std::size_t n) {
    runs(first, n,
         [&](std::uint8_t* r, std::size_t k, std::size_t done) { std::memcpy(out + done, r, k); });
  }
  void swap(Ring& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(n_, o.n_);
  }

 private:
  template <typename F>
  void runs(std::int64_t first, std::size_t n, F each) {
    const std::size_t at = static_cast<std::size_t>(first) & (n_ - 1);
    const std::size_t k = std::min(n, n_ - at);
    if (k > 0) each(data_.get() + at, k, 0);
    if (n > k) each(data_.get(), n - k, k);
  }

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t n_ = 0;
};

}  // namespace

struct Bus::Slot final : Job {
  int ts = 0;
  // Audio: the producer's ring, the caller's source, the echo.
  vsbase::FutexLock lock;
  Ring ring;                    // size a power of two, or empty
  std::int64_t lo = 0, hi = 0;  // produced samples [lo, hi) (the last ring.size() readable)
  bool active = false;
  std::vector<Job*> waiters;
  Source src;
  int echo_ref = -1;
  int echo_gain_q15 = 0;
  int echo_delay = 0;
  // Signals: `deliver` keeps their hand-over to the listeners in order.
  vsbase::FutexLock deliver;
  vsbase::FutexLock sig;
  std::vector<Listener*> listeners;
  std::multimap<std::int64_t, Signal> script;
  std::vector<ToneOn> tones;
  std::uint64_t lc_off = 0;
  std::unique_ptr<Ear> ear;

  std::int64_t run(std::int64_t now, std::int64_t due) override;
};

Bus& Bus::get() {
  static vsbase::Forever<Bus> b;
  return *b;
}

Bus::Slot& Bus::slot(int ts) {
  Slot* s = slots_[ts].load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  std::lock_guard<vsbase::FutexLock> g(create_);
  s = slots_[ts].load(std::memory_order_relaxed);
  if (s == nullptr) {
    owned_.push_back(std::make_unique<Slot>());
    s = owned_.back().get();
    s->ts = ts;
    s->ear = std::make_unique<Ear>(ts);
    slots_[ts].store(s, std::memory_order_release);
  }
  return *s;
}

namespace {

void wake_all(std::vector<Job*>& waiters) {
  if (waiters.empty()) return;
  const std::int64_t now = MediaClock::get().now();
  for (Job* j : waiters) Pacer::get().schedule(*j, now);
  waiters.clear();
}

std::size_t ring_size_for(std::int64_t n) {
  std::size_t size = 16384;
  while (static_cast<std::int64_t>(size) < 2 * n + 8192) size <<= 1;
  return size;
}

}  // namespace

void Bus::produce_begin(int ts, std::int64_t first) {
  Slot& s = slot(ts);
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    if (first > s.hi + static_cast<std::int64_t>(s.ring.size()) || first < s.hi)
      s.lo = s.hi = first;
    s.active = true;
  }
  s.ear->wake_if_listened();
}

bool Bus::silent_from(int ts, std::int64_t index) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.lock);
  return !s.active && s.hi <= index && (s.src.kind == Source::none || s.src.until <= index) &&
         s.echo_ref < 0;
}

void Bus::produce(int ts, std::int64_t first, const std::uint8_t* data, int n) {
  Slot& s = slot(ts);
  std::vector<Job*> w;
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    if (s.ring.size() < ring_size_for(n)) {
      Ring bigger(ring_size_for(n));
      const std::int64_t keep_from =
          std::max(s.lo, s.hi - static_cast<std::int64_t>(s.ring.size()));
      if (!s.ring.empty())
        for (std::int64_t i = keep_from; i < s.hi; ++i)
          bigger[static_cast<std::size_t>(i) & (bigger.size() - 1)] =
              s.ring[static_cast<std::size_t>(i) & (s.ring.size() - 1)];
      s.ring.swap(bigger);
    }
    const std::int64_t size = static_cast<std::int64_t>(s.ring.size());
    if (first < s.hi) s.hi = std::max(s.lo, first);
    if (first > s.hi) {
      if (first - s.hi >= size) {
        s.lo = s.hi = first;
      } else {
        s.ring.fill(s.hi, law_idle(law()), static_cast<std::size_t>(first - s.hi));
        s.hi = first;
      }
    }
    if (s.lo == s.hi) s.lo = first;
    s.ring.put(first, data, static_cast<std::size_t>(n));
    s.hi = first + n;
    s.active = true;
    w.swap(s.waiters);
  }
  wake_all(w);
}

void Bus::produce_end(int ts, std::int64_t end) {
  Slot& s = slot(ts);
  std::vector<Job*> w;
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    if (end < s.hi) s.hi = std::max(s.lo, end);
    s.active = false;
    w.swap(s.waiters);
  }
  wake_all(w);
}

// The producer's samples and the caller's source of one slot, in the bus
// law; *nonidle tells whether anything but silence is there.
bool Bus::base(Slot& s, std::int64_t first, int n, std::uint8_t* out, bool* nonidle, Job* waiter) {
  const int lw = law();
  const std::uint8_t idle = law_idle(lw);
  std::memset(out, idle, static_cast<std::size_t>(n));
  Source src;
  bool have_ring = false;
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    if (s.active && s.hi < first + n && waiter != nullptr) {
      if (std::find(s.waiters.begin(), s.waiters.end(), waiter) == s.waiters.end())
        s.waiters.push_back(waiter);
      return false;
    }
    if (!s.ring.empty()) {
      const std::int64_t from =
          std::max({first, s.lo, s.hi - static_cast<std::int64_t>(s.ring.size())});
      const std::int64_t to = std::min(first + n, s.hi);
      if (from < to) {
        s.ring.take(from, out + (from - first), static_cast<std::size_t>(to - from));
        have_ring = true;
      }
    }
    src = s.src;
  }
  *nonidle = have_ring;
  if (src.kind == Source::none || src.until <= first) return true;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(n), idle);
  switch (src.kind) {
    case Source::bytes: {
      // In runs of the source's bytes: from its start on, once or looped.
      const auto& d = *src.data;
      const std::int64_t size = static_cast<std::int64_t>(d.size());
      if (size == 0) break;
      std::int64_t k = first - src.start;
      std::int64_t i = k < 0 ? std::min<std::int64_t>(n, -k) : 0;
      k = std::max<std::int64_t>(k, 0);
      while (i < n) {
        const std::int64_t at = src.loop ? k % size : k;
        if (at >= size) break;
        const std::int64_t run = std::min<std::int64_t>(n - i, size - at);
        std::memcpy(buf.data() + i, d.data() + at, static_cast<std::size_t>(run));
        i += run;
        k += run;
      }
      break;
    }
    case Source::gen:
      src.fn(src.ctx, first, buf.data(), n);
      break;
    case Source::sine:
      for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(first + i - src.start) / kBusRate;
        buf[i] = law_encode(lw, static_cast<std::int16_t>(
                                    std::lround(src.amp * std::sin(2 * M_PI * src.freq * t))));
      }
      break;
    case Source::none:
      break;
  }
  // The source ends inside this read (until > first here; "forever" is the
  // largest position, so the difference is taken only when it is small).
  const std::int64_t ends = src.until < first + n ? src.until - first : n;
  for (std::int64_t i = ends; i < n; ++i) buf[static_cast<std::size_t>(i)] = idle;
  if (!have_ring) {
    std::memcpy(out, buf.data(), buf.size());
  } else {
    for (int i = 0; i < n; ++i)
      out[i] = law_encode(lw, static_cast<std::int16_t>(std::clamp(
                                  law_decode(lw, out[i]) + law_decode(lw, buf[i]), -32768, 32767)));
  }
  *nonidle = true;
  return true;
}

bool Bus::read(int ts, std::int64_t first, int n, std::uint8_t* out, int ecr_ref, bool nlp_off,
               Job* waiter) {
  Slot& s = slot(ts);
  bool nonidle = false;
  if (!base(s, first, n, out, &nonidle, waiter)) return false;
  int ref, gain, delay;
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    ref = s.echo_ref;
    gain = s.echo_gain_q15;
    delay = s.echo_delay;
  }
  if (ref < 0) return true;
  if (ref == ecr_ref) {
    if (!nlp_off) return true;
    gain /= 32;  // 30 dB of echo return loss enhancement
  }
  std::vector<std::uint8_t> echo(static_cast<std::size_t>(n));
  bool echo_nonidle = false;
  if (!base(slot(ref), first - delay, n, echo.data(), &echo_nonidle, waiter)) return false;
  if (!echo_nonidle) return true;
  const int lw = law();
  for (int i = 0; i < n; ++i) {
    const int e = (law_decode(lw, echo[i]) * gain) >> 15;
    out[i] = law_encode(
        lw, static_cast<std::int16_t>(std::clamp(law_decode(lw, out[i]) + e, -32768, 32767)));
  }
  return true;
}

void Bus::listen(int ts, Listener* l) {
  Slot& s = slot(ts);
  {
    std::lock_guard<vsbase::FutexLock> g(s.sig);
    if (std::find(s.listeners.begin(), s.listeners.end(), l) == s.listeners.end())
      s.listeners.push_back(l);
  }
  s.ear->wake();
}

void Bus::listeners(int ts, std::vector<Listener*>* out) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.sig);
  *out = s.listeners;
}

void Bus::unlisten(int ts, Listener* l) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.sig);
  s.listeners.erase(std::remove(s.listeners.begin(), s.listeners.end(), l), s.listeners.end());
}

void Bus::signal(int ts, Signal sig) {
  Slot& s = slot(ts);
  {
    std::lock_guard<vsbase::FutexLock> g(s.sig);
    s.script.emplace(sig.at, sig);
  }
  Pacer::get().schedule(s, sig.at);
}

void Bus::deliver_due(int ts, std::int64_t now) { slot(ts).run(now, now); }

std::int64_t Bus::Slot::run(std::int64_t now, std::int64_t) {
  std::lock_guard<vsbase::FutexLock> d(deliver);
  for (;;) {
    Signal sig;
    std::vector<Listener*> to;
    {
      std::lock_guard<vsbase::FutexLock> g(this->sig);
      if (script.empty()) return kNever;
      auto it = script.begin();
      if (it->first > now) return it->first;
      sig = it->second;
      script.erase(it);
      sig.seq = Bus::get().seq_.fetch_add(1, std::memory_order_relaxed);
      switch (sig.kind) {
        case Signal::kToneOn:
          tones.erase(std::remove_if(tones.begin(), tones.end(),
                                     [&](const ToneOn& t) { return t.tone == sig.tone; }),
                      tones.end());
          tones.push_back({sig.tone, sig.seq});
          if (sig.off_at != kNever) {
            Signal off;
            off.kind = Signal::kToneOff;
            off.tone = sig.tone;
            off.at = sig.off_at;
            script.emplace(off.at, off);
          }
          break;
        case Signal::kToneOff:
          tones.erase(std::remove_if(tones.begin(), tones.end(),
                                     [&](const ToneOn& t) { return t.tone == sig.tone; }),
                      tones.end());
          break;
        case Signal::kLcOff:
          if (lc_off == 0) lc_off = sig.seq;
          break;
        case Signal::kLcOn:
          lc_off = 0;
          break;
        case Signal::kDigit:
          break;
      }
      to = listeners;
    }
    for (Listener* l : to) l->on_signal(ts, sig);
  }
}

std::uint64_t Bus::lc_off(int ts) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.sig);
  return s.lc_off;
}

std::vector<ToneOn> Bus::tones_on(int ts) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.sig);
  return s.tones;
}

void Bus::clear_signals(int ts) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.sig);
  s.script.clear();
  s.tones.clear();
  s.lc_off = 0;
}

void Bus::set_source(int ts, Source src) {
  Slot& s = slot(ts);
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    s.src = std::move(src);
  }
  s.ear->wake_if_listened();
}

void Bus::silence_from(int ts, std::int64_t index) {
  Slot& s = slot(ts);
  std::lock_guard<vsbase::FutexLock> g(s.lock);
  s.src.until = std::min(s.src.until, index);
}

void Bus::set_echo(int ts, int ref, int gain_db, int delay_samples) {
  Slot& s = slot(ts);
  {
    std::lock_guard<vsbase::FutexLock> g(s.lock);
    s.echo_ref = ref;
    s.echo_gain_q15 = static_cast<int>(std::lround(32768.0 * std::pow(10.0, -gain_db / 20.0)));
    s.echo_gain_q15 = std::min(s.echo_gain_q15, 32767);
    s.echo_delay = delay_samples;
  }
  s.ear->wake_if_listened();
}

void Bus::reset() {
  for (auto& a : slots_) {
    Slot* s = a.load(std::memory_order_acquire);
    if (s == nullptr) continue;
    std::vector<Job*> w;
    {
      std::lock_guard<vsbase::FutexLock> g(s->lock);
      s->src = Source();
      s->echo_ref = -1;
      s->active = false;
      s->lo = s->hi = 0;
      w.swap(s->waiters);
    }
    wake_all(w);
    std::lock_guard<vsbase::FutexLock> g(s->sig);
    s->script.clear();
    s->tones.clear();
    s->lc_off = 0;
  }
  law_.store(kLawA, std::memory_order_relaxed);
}

}  // namespace voxsim
