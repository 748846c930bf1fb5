#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "device.h"
#include "ear.h"
#include "vsbase/fd.h"

namespace voxsim {
namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Media time at which coding sample n of a function starts.
std::int64_t sample_time(const Op& o, std::int64_t n) {
  return o.t0 + static_cast<std::int64_t>((static_cast<__int128>(n) * kNsPerSec) / o.coding.rate);
}
// Coding samples that have fully elapsed by media time t.
std::int64_t samples_by(const Op& o, std::int64_t t) {
  if (t <= o.t0) return 0;
  return static_cast<std::int64_t>((static_cast<__int128>(t - o.t0) * o.coding.rate) / kNsPerSec);
}

unsigned digit_bit(char c) {
  switch (c) {
    case 'd':
    case 'D':
      return DM_D;
    case '0':
      return DM_0;
    case '*':
      return DM_S;
    case '#':
      return DM_P;
    case 'a':
    case 'A':
      return DM_A;
    case 'b':
    case 'B':
      return DM_B;
    case 'c':
    case 'C':
      return DM_C;
    default:
      if (c >= '1' && c <= '9') return DM_1 << (c - '1');
      return 0;
  }
}

bool digit_ends(const Cond& c, const Digit& d) {
  if (c.termno == DX_DIGMASK) return (digit_bit(d.value) & c.length) != 0;
  if (c.termno == DX_DIGTYPE) return d.type == c.data && (c.length == 0 || c.length == d.value);
  return false;
}

}  // namespace

thread_local Channel* tl_current = nullptr;
Channel*& current_channel() { return tl_current; }

// ---- termination --------------------------------------------------------

std::int64_t Op::term_time() const {
  std::int64_t t = std::min(maxtime_at, lc_at);
  if (idd_ns >= 0 && last_digit_at != kNever) t = std::min(t, last_digit_at + idd_ns);
  for (const End& e : ends) t = std::min(t, e.at);
  return t;
}

// ---- silence --------------------------------------------------------------

void SilenceDetector::init(const std::vector<Cond>& conds, std::int64_t first_index) {
  for (const Cond& c : conds) {
    switch (c.termno) {
      case DX_MAXSIL:
        maxsil_ = static_cast<std::int64_t>(c.length) * 800;
        break;
      case DX_MAXNOSIL:
        maxnosil_ = static_cast<std::int64_t>(c.length) * 800;
        break;
      case DX_PMOFF:
        cycles_ = std::max<int>(1, c.length);
        min_ns_ = static_cast<std::int64_t>(c.flags) * kFrame;
        max_ns_ = static_cast<std::int64_t>(c.data) * kFrame;
        break;
      case DX_PMON:
        min_s_ = static_cast<std::int64_t>(c.flags) * kFrame;
        max_s_ = static_cast<std::int64_t>(c.data) * kFrame;
        break;
      default:
        break;
    }
  }
  next_ = run_start_ = first_index;
}

std::int64_t SilenceDetector::feed(const std::uint8_t* bus, int n, int law, long* mask) {
  for (int i = 0; i < n; ++i) {
    acc_ += std::abs(static_cast<int>(law_decode(law, bus[i])));
    ++next_;
    if (++acc_n_ == kFrame) {
      const bool silent = acc_ / kFrame < kSilenceThreshold;
      acc_ = 0;
      acc_n_ = 0;
      const std::int64_t e = frame_done(next_, silent, mask);
      if (e >= 0) return e;
    }
  }
  return -1;
}

std::int64_t SilenceDetector::frame_done(std::int64_t end, bool silent, long* mask) {
  const std::int64_t start = end - kFrame;
  const int now = silent ? 1 : 0;
  if (cur_ < 0) {
    cur_ = now;
    run_start_ = start;
  } else if (cur_ != now) {
    const std::int64_t len = start - run_start_;
    if (cycles_ > 0) {
      if (cur_ == 0) {
        had_ns_ = len >= min_ns_ && len <= max_ns_;
        if (!had_ns_) seen_cycles_ = 0;
      } else {
        if (had_ns_ && len >= min_s_ && len <= max_s_) {
          if (++seen_cycles_ >= cycles_) {
            *mask = TM_PATTERN;
            return start;
          }
        } else {
          seen_cycles_ = 0;
        }
        had_ns_ = false;
      }
    }
    cur_ = now;
    run_start_ = start;
  }
  const std::int64_t len = end - run_start_;
  if (cur_ == 1 && maxsil_ >= 0 && len >= maxsil_) {
    *mask = TM_MAXSIL;
    return end;
  }
  if (cur_ == 0 && maxnosil_ >= 0 && len >= maxnosil_) {
    *mask = TM_MAXNOSIL;
    return end;
  }
  return -1;
}

// ---- transfer tables --------------------------------------------------------

bool IoCursor::start_entry() {
  if (i_ >= e_.size()) return false;
  if (started_) return true;
  started_ = true;
  done_ = 0;
  const DX_IOTT& e = e_[i_];
  if (e.io_offset != 0) {
    switch (e.io_type & (IO_MEM | IO_UIO)) {
      case IO_UIO:
        if (uio_.u_seek != nullptr &&
            uio_.u_seek(e.io_fhandle, static_cast<long>(e.io_offset), SEEK_SET) < 0)
          return false;
        break;
      case IO_DEV:
        if (lseek(e.io_fhandle, static_cast<off_t>(e.io_offset), SEEK_SET) < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

int IoCursor::read(std::uint8_t* buf, int n, std::int64_t due) {
  int got = 0;
  while (got < n && i_ < e_.size()) {
    if (!start_entry()) return -1;
    const DX_IOTT& e = e_[i_];
    const long left = e.io_length < 0 ? LONG_MAX : e.io_length - done_;
    if (left <= 0) {
      ++i_;
      started_ = false;
      continue;
    }
    const int want = static_cast<int>(std::min<long>(n - got, left));
    int r = 0;
    switch (e.io_type & (IO_MEM | IO_UIO)) {
      case IO_UIO:
        ch_->count_callback(due);
        r = uio_.u_read(e.io_fhandle, reinterpret_cast<char*>(buf + got),
                        static_cast<unsigned>(want));
        break;
      case IO_MEM:
        std::memcpy(buf + got, e.io_bufp + e.io_offset + done_, static_cast<std::size_t>(want));
        r = want;
        break;
      default: {
        const ssize_t k =
            vsbase::read_full(e.io_fhandle, buf + got, static_cast<std::size_t>(want));
        r = k < 0 ? -1 : static_cast<int>(k);
        break;
      }
    }
    if (r < 0) return -1;
    r = std::min(r, want);
    got += r;
    done_ += r;
    if (r < want) {  // this medium has ended
      ++i_;
      started_ = false;
    }
  }
  return got;
}

int IoCursor::write(const std::uint8_t* buf, int n, std::int64_t due) {
  int put = 0;
  while (put < n && i_ < e_.size()) {
    if (!start_entry()) return -1;
    const DX_IOTT& e = e_[i_];
    const long left = e.io_length < 0 ? LONG_MAX : e.io_length - done_;
    if (left <= 0) {
      ++i_;
      started_ = false;
      continue;
    }
    const int want = static_cast<int>(std::min<long>(n - put, left));
    switch (e.io_type & (IO_MEM | IO_UIO)) {
      case IO_UIO: {
        ch_->count_callback(due);
        std::vector<std::uint8_t> copy(buf + put, buf + put + want);
        if (uio_.u_write(e.io_fhandle, reinterpret_cast<char*>(copy.data()),
                         static_cast<unsigned>(want)) < 0)
          return -1;
        break;
      }
      case IO_MEM:
        std::memcpy(e.io_bufp + e.io_offset + done_, buf + put, static_cast<std::size_t>(want));
        break;
      default:
        if (!vsbase::write_full(e.io_fhandle, buf + put, static_cast<std::size_t>(want))) return -1;
        break;
    }
    put += want;
    done_ += want;
  }
  return put;
}

// ---- the channel ------------------------------------------------------------

Channel::Channel(int b, int n)
    : board(b),
      number(n),
      xmit_ts(2048 + 4L * (b - 1) + (n - 1)),
      name("dxxxB" + std::to_string(b) + "C" + std::to_string(n)) {}

void Channel::notify() {
  gen_.fetch_add(1, std::memory_order_acq_rel);
  if (waiters_.load(std::memory_order_acquire) > 0)
    vsbase::futex::wake(&gen_, INT_MAX, vsbase::FutexScope::local);
}

void Channel::count_callback(std::int64_t due) {
  const std::int64_t late = MediaClock::real_now() - MediaClock::get().real_at(due);
  Pacer::get().record_lateness(Pacer::Stage::callbacks, late);
  callbacks.fetch_add(1, std::memory_order_acq_rel);
  // Only a waiter for callbacks is woken: the caller blocked in the
  // function need not see every block go by.
  if (callback_waiters.load(std::memory_order_acquire) > 0) notify();
}

void Channel::queue_event(unsigned short ev, unsigned short data) {
  if (events.size() >= static_cast<std::size_t>(kMaxEvents)) events.pop_front();
  DX_EBLK e{};
  e.ev_event = ev;
  e.ev_data = data;
  events.push_back(e);
}

void Channel::take_digit(const Signal& s, char value, int type) {
  if (digits.size() >= static_cast<std::size_t>(kMaxBufferedDigits)) return;
  const Digit d{value, type};
  digits.push_back(d);
  if ((evtmask & DM_DIGITS) != 0) queue_event(DE_DIGITS, static_cast<unsigned char>(value));
  if (!op || op->finished) return;
  Op& o = *op;
  o.last_digit_at = s.at;
  ++o.digit_count;
  bool ended = false, keep = true;
  for (const Cond& c : o.conds) {
    bool hit = false;
    long m = TM_DIGIT;
    if (c.termno == DX_MAXDTMF && c.length > 0 && o.digit_count >= c.length) {
      hit = true;
      m = TM_MAXDTMF;
    } else if (digit_ends(c, d)) {
      hit = true;
    }
    if (!hit) continue;
    o.end_at(s.at, m);
    ended = true;
    keep = keep && (c.flags & TF_USE) != 0;
  }
  if (ended && !keep && (o.kind == Op::kPlay || o.kind == Op::kRecord)) digits.pop_back();
}

void Channel::on_signal(int ts, const Signal& s) {
  {
    std::lock_guard<vsbase::FutexLock> g(lock);
    if (ts != hears()) return;
    switch (s.kind) {
      case Signal::kDigit: {
        unsigned need = 0;
        if (s.type == DG_DTMF) need = D_DTMF;
        if (s.type == DG_MF) need = D_MF;
        if (s.type == DG_DPD) need = D_DPD | D_DPDZ;
        if (need == 0 || (digmask & need) != 0) take_digit(s, s.digit, s.type);
        break;
      }
      case Signal::kToneOn:
      case Signal::kToneOff: {
        const bool on = s.kind == Signal::kToneOn;
        auto t = std::find_if(tones.begin(), tones.end(),
                              [&](const ChanTone& x) { return x.def.tid == s.tone; });
        if (t == tones.end()) break;
        if (on ? t->on_events : t->off_events)
          queue_event(on ? DE_TONEON : DE_TONEOFF, static_cast<unsigned short>(s.tone));
        if (on && t->digit != 0) take_digit(s, static_cast<char>(t->digit), t->digtype);
        if (!op || op->finished) break;
        for (const Cond& c : op->conds)
          if (c.termno == DX_TONE && c.length == s.tone && c.data == (on ? DX_TONEON : DX_TONEOFF))
            op->end_at(std::max(s.at, op->t0), TM_TONE, s.tone, s.seq, (c.flags & TF_CLREND) != 0);
        break;
      }
      case Signal::kLcOff:
        if ((evtmask & DM_LCOFF) != 0) queue_event(DE_LCOF, 0);
        if (op && !op->finished && op->lc_ns >= 0) {
          op->lc_at = std::max(s.at, op->t0) + op->lc_ns;
          op->lc_seq = s.seq;
        }
        break;
      case Signal::kLcOn:
        if ((evtmask & DM_LCON) != 0) queue_event(DE_LCON, 0);
        if (op && !op->finished) op->lc_at = kNever;
        break;
    }
    if (op && !op->finished) Pacer::get().schedule(*this, op->term_time());
  }
  notify();
}

void Channel::tone_specs(std::vector<ToneSpec>& out) const {
  std::lock_guard<vsbase::FutexLock> g(lock);
  for (const ChanTone& t : tones) {
    const ToneDef& d = t.def;
    out.push_back(ToneSpec{d.tid, d.f1, d.d1, d.dual ? d.f2 : 0, d.d2, d.cadence, d.on, d.ond,
                           d.off, d.offd, d.rep});
  }
}

// Conditions already in force when a function starts (under the lock).
void Channel::start_conditions(Op& o) {
  const long in = hears();
  bool level_digits = false;
  for (const Cond& c : o.conds) {
    switch (c.termno) {
      case DX_MAXTIME:
        o.maxtime_at = std::min(o.maxtime_at, o.t0 + c.length * 100 * kNsPerMs);
        break;
      case DX_IDDTIME:
        o.idd_ns = static_cast<std::int64_t>(c.length) * 100 * kNsPerMs;
        break;
      case DX_LCOFF:
        o.lc_ns = static_cast<std::int64_t>(c.length) * 10 * kNsPerMs;
        break;
      case DX_MAXDTMF:
        if (c.length > 0) o.max_digits = std::min<int>(o.max_digits, c.length);
        if ((c.flags & TF_LEVEL) != 0) level_digits = true;
        break;
      default:
        break;
    }
  }
  if (level_digits) o.digit_count = static_cast<int>(digits.size());
  for (const Cond& c : o.conds) {
    if ((c.flags & TF_LEVEL) == 0) continue;
    if (c.termno == DX_MAXDTMF && c.length > 0 && o.digit_count >= c.length)
      o.end_at(o.t0, TM_MAXDTMF);
    if (c.termno == DX_DIGMASK || c.termno == DX_DIGTYPE)
      for (const Digit& d : digits)
        if (digit_ends(c, d)) o.end_at(o.t0, TM_DIGIT);
    if (in >= 0 && c.termno == DX_TONE && c.data == DX_TONEON)
      for (const ToneOn& t : Bus::get().tones_on(static_cast<int>(in)))
        if (t.tone == c.length && t.seq > tone_used &&
            std::any_of(tones.begin(), tones.end(),
                        [&](const ChanTone& x) { return x.def.tid == t.tone; }))
          o.end_at(o.t0, TM_TONE, t.tone, t.seq, (c.flags & TF_CLREND) != 0);
    if (in >= 0 && c.termno == DX_LCOFF) {
      const std::uint64_t seq = Bus::get().lc_off(static_cast<int>(in));
      if (seq != 0 && seq > lc_used) {
        o.lc_at = o.t0 + o.lc_ns;
        o.lc_seq = seq;
      }
    }
  }
  o.sil.init(o.conds, bus_index(o.t0));
  if (o.sil.wanted()) o.sil_next_at = o.t0 + kSilenceCheckNs;
}

std::unique_ptr<Op> Channel::run_op(std::unique_ptr<Op> o, long* err) {
  if (current_channel() == this) {
    *err = EDX_BUSY;  // a callback of this channel cannot wait for it
    return nullptr;
  }
  std::uint64_t seq;
  {
    std::lock_guard<vsbase::FutexLock> g(lock);
    if (op) {
      *err = EDX_BUSY;
      return nullptr;
    }
    seq = o->seq = ++op_seq;
    const std::int64_t now = MediaClock::get().now();
    if (o->kind == Op::kPlay || o->kind == Op::kRecord) {
      o->t0 = bus_time(bus_index(now) + 1);
      if (o->beep) {
        // 250 ms of 1 kHz on the channel's own timeslot, then the record.
        const int law = Bus::get().law();
        std::vector<std::uint8_t> beep(static_cast<std::size_t>(kBeepNs / kNsPerSample));
        for (std::size_t i = 0; i < beep.size(); ++i)
          beep[i] = law_encode(
              law, static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / kBusRate)));
        const std::int64_t b0 = bus_index(o->t0);
        Bus::get().produce_begin(static_cast<int>(xmit_ts), b0);
        Bus::get().produce(static_cast<int>(xmit_ts), b0, beep.data(),
                           static_cast<int>(beep.size()));
        Bus::get().produce_end(static_cast<int>(xmit_ts),
                               b0 + static_cast<std::int64_t>(beep.size()));
        o->t0 += kBeepNs;
      }
      o->bus0 = bus_index(o->t0);
      if (o->kind == Op::kPlay) Bus::get().produce_begin(static_cast<int>(xmit_ts), o->bus0);
      if (o->kind == Op::kRecord && ecr_ref >= 0) o->state = CS_RECDEC;
    } else {
      o->t0 = now;
      for (Op::Dialled& d : o->dial) d.at += now;
      o->dial_end += now;
      o->sounded = sound_dial(xmit_ts, *o);
    }
    start_conditions(*o);
    state = o->state;
    op = std::move(o);
    Pacer::get().function_started();
    Pacer::get().schedule(*this, op->t0);
  }
  notify();
  wait([&] { return finished.count(seq) != 0; }, vsbase::Deadline::never());
  std::lock_guard<vsbase::FutexLock> g(lock);
  auto node = finished.extract(seq);
  Pacer::get().record_lateness(Pacer::Stage::returns,
                               MediaClock::real_now() - node.mapped()->finished_real);
  return std::move(node.mapped());
}

bool Channel::request_stop() {
  std::int64_t at;
  {
    std::lock_guard<vsbase::FutexLock> g(lock);
    if (!op || op->finished) return true;
    if (stop_ignore > 0) {
      --stop_ignore;
      return false;
    }
    at = MediaClock::get().now() + stop_delay_ns;
    if (!op->stop_requested) {
      op->stop_requested = true;
      op->end_at(at, TM_USRSTOP);
    }
    Pacer::get().schedule(*this, at);
  }
  return true;
}

// ---- running -------------------------------------------------------------------

std::int64_t Channel::run(std::int64_t now, std::int64_t) {
  long in = -1;
  {
    std::lock_guard<vsbase::FutexLock> g(lock);
    if (!op || op->finished) return kNever;
    in = hears();
  }
  // The signals due by now reach the function before it may end: the lane
  // running the timeslot's own job may lag behind this one.
  if (in >= 0) Bus::get().deliver_due(static_cast<int>(in), now);
  std::int64_t next = kNever;
  bool done = false;
  {
    std::lock_guard<vsbase::FutexLock> g(lock);
    if (!op || op->finished) return kNever;
    Op& o = *op;
    switch (o.kind) {
      case Op::kPlay:
        next = run_play(o, now);
        break;
      case Op::kRecord:
        next = run_record(o, now);
        break;
      case Op::kGetdig:
      case Op::kDial:
        next = run_dial(o, now);
        break;
    }
    done = !op;
  }
  if (done) notify();
  return next;
}

// Feeds the silence detector with what the channel heard up to `until`
// (lock held; released while reading the bus).
std::int64_t Channel::hear_until(Op& o, std::int64_t until) {
  if (!o.sil.wanted()) return kNever;
  const std::int64_t to = bus_index(until);
  const std::int64_t from = o.sil.next();
  if (to > from) {
    const int n = static_cast<int>(std::min<std::int64_t>(to - from, 10 * kBusRate));
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
    const long in = hears();
    const long ref = ecr_ref;
    const bool nlp = ecr_nlp_off;
    lock.unlock();
    if (in >= 0)
      Bus::get().read(static_cast<int>(in), from, n, buf.data(), static_cast<int>(ref), nlp,
                      nullptr);
    else
      std::memset(buf.data(), law_idle(Bus::get().law()), buf.size());
    lock.lock();
    long m = 0;
    const std::int64_t e = o.sil.feed(buf.data(), n, Bus::get().law(), &m);
    if (e >= 0) o.end_at(bus_time(e), m);
  }
  o.sil_next_at = until + kSilenceCheckNs;
  return o.sil_next_at;
}

void Channel::put_on_bus(Op& o, const std::uint8_t* data, int n, std::int64_t first) {
  const std::int64_t s = o.coding.samples(n);
  if (s <= 0) return;
  const int law = Bus::get().law();
  const Format bus_fmt = law == kLawA ? Format::alaw : Format::mulaw;
  const std::int64_t rate = o.coding.rate;
  const std::int64_t m0 = ceil_div(first * kBusRate, rate);
  const std::int64_t m1 = ceil_div((first + s) * kBusRate, rate);
  const int count = static_cast<int>(m1 - m0);
  if (o.coding.fmt == bus_fmt && rate == kBusRate) {
    Bus::get().produce(static_cast<int>(xmit_ts), o.bus0 + m0, data, count);
    return;
  }
  std::vector<std::uint8_t>& out = bus_buf_;
  out.resize(static_cast<std::size_t>(count));
  if ((o.coding.fmt == Format::mulaw || o.coding.fmt == Format::alaw) && rate == kBusRate) {
    const int from = o.coding.fmt == Format::alaw ? kLawA : kLawMu;
    for (int i = 0; i < count; ++i)
      out[static_cast<std::size_t>(i)] = law_transcode(from, law, data[i]);
    Bus::get().produce(static_cast<int>(xmit_ts), o.bus0 + m0, out.data(), count);
    return;
  }
  std::vector<std::int16_t>& lin = lin_buf_;
  lin.clear();
  lin.reserve(static_cast<std::size_t>(s));
  o.dec->decode(data, static_cast<std::size_t>(n), lin);
  for (std::int64_t m = m0; m < m1; ++m) {
    const std::int64_t k = std::min<std::int64_t>(m * rate / kBusRate - first,
                                                  static_cast<std::int64_t>(lin.size()) - 1);
    out[static_cast<std::size_t>(m - m0)] = law_encode(law, lin[static_cast<std::size_t>(k)]);
  }
  Bus::get().produce(static_cast<int>(xmit_ts), o.bus0 + m0, out.data(), count);
}

std::int64_t Channel::run_play(Op& o, std::int64_t now) {
  for (;;) {
    const std::int64_t T = o.term_time();
    const std::int64_t block_at = sample_time(o, o.samples);
    if (o.eod_at == kNever && block_at <= now && block_at < T) {
      std::vector<std::uint8_t>& buf = io_buf_;
      buf.resize(static_cast<std::size_t>(o.xfer));
      lock.unlock();
      current_channel() = this;
      int r = o.io->read(buf.data(), o.xfer, block_at);
      current_channel() = nullptr;
      lock.lock();
      if (r < 0) {
        o.eod_at = block_at;
        o.end_at(block_at, TM_ERROR);
        continue;
      }
      put_on_bus(o, buf.data(), r, o.samples);
      if (capture_max > played.size())
        played.insert(played.end(), buf.begin(),
                      buf.begin() + std::min<std::ptrdiff_t>(r, static_cast<std::ptrdiff_t>(
                                                                    capture_max - played.size())));
      o.bytes += r;
      o.samples += o.coding.samples(r);
      if (r < o.xfer) {
        o.eod_at = sample_time(o, o.samples);
        o.end_at(o.eod_at, TM_EOD);
      }
      continue;
    }
    std::int64_t next = std::min(T, o.eod_at == kNever ? block_at : kNever);
    if (o.sil.wanted() && o.sil_next_at <= std::min(now, T)) {
      hear_until(o, std::min(now, T));
      continue;
    }
    if (now >= T) {
      finish(o, T);
      return kNever;
    }
    return std::min(next, o.sil.wanted() ? o.sil_next_at : kNever);
  }
}

std::int64_t Channel::run_record(Op& o, std::int64_t now) {
  const int law = Bus::get().law();
  const Format bus_fmt = law == kLawA ? Format::alaw : Format::mulaw;
  const std::int64_t rate = o.coding.rate;
  const std::int64_t spb = o.coding.samples(o.xfer);
  for (;;) {
    const std::int64_t T = o.term_time();
    const std::int64_t limit = std::min(now, T);
    const std::int64_t want = samples_by(o, limit);
    if (want > o.read_to) {
      const std::int64_t b_from = o.read_to == 0 ? 0 : (o.read_to - 1) * kBusRate / rate + 1;
      const std::int64_t b_to = (want - 1) * kBusRate / rate + 1;
      const int n = static_cast<int>(b_to - b_from);
      std::vector<std::uint8_t>& bus = bus_buf_;
      bus.resize(static_cast<std::size_t>(n));
      const long in = hears();
      const long ref = ecr_ref;
      const bool nlp = ecr_nlp_off;
      const std::int64_t real = MediaClock::get().paced_real_now();
      Job* waiter =
          (o.wait_since == 0 || real - o.wait_since < kProducerWaitRealNs) ? this : nullptr;
      lock.unlock();
      bool ok = true;
      if (in >= 0)
        ok = Bus::get().read(static_cast<int>(in), o.bus0 + b_from, n, bus.data(),
                             static_cast<int>(ref), nlp, waiter);
      else
        std::memset(bus.data(), law_idle(law), bus.size());
      lock.lock();
      if (!ok) {
        if (o.wait_since == 0) o.wait_since = real;
        return MediaClock::get().media_at(o.wait_since + kProducerWaitRealNs);
      }
      o.wait_since = 0;
      if (o.sil.wanted()) {
        long m = 0;
        const std::int64_t e = o.sil.feed(bus.data(), n, law, &m);
        if (e >= 0) o.end_at(bus_time(e), m);
      }
      if (o.coding.fmt == bus_fmt && rate == kBusRate) {
        o.staged.insert(o.staged.end(), bus.begin(), bus.end());
      } else {
        std::vector<std::int16_t>& lin = lin_buf_;
        lin.clear();
        lin.reserve(static_cast<std::size_t>(want - o.read_to));
        for (std::int64_t k = o.read_to; k < want; ++k)
          lin.push_back(
              law_decode(law, bus[static_cast<std::size_t>(k * kBusRate / rate - b_from)]));
        o.enc->encode(lin.data(), lin.size(), o.staged);
      }
      o.read_to = want;
      continue;
    }
    if (static_cast<std::int64_t>(o.staged.size()) >= o.xfer && o.eod_at == kNever &&
        sample_time(o, o.staged_from + spb) <= T) {
      const std::int64_t due = sample_time(o, o.staged_from + spb);
      std::vector<std::uint8_t>& block = io_buf_;
      block.assign(o.staged.begin(), o.staged.begin() + o.xfer);
      lock.unlock();
      current_channel() = this;
      const int w = o.io->write(block.data(), o.xfer, due);
      current_channel() = nullptr;
      lock.lock();
      if (w < 0) {
        o.eod_at = due;
        o.end_at(due, TM_ERROR);
        continue;
      }
      o.bytes += w;
      if (w < o.xfer) {
        o.eod_at = sample_time(o, o.staged_from + o.coding.samples(w));
        o.end_at(o.eod_at, TM_EOD);
      }
      o.staged.erase(o.staged.begin(), o.staged.begin() + o.xfer);
      o.staged_from += spb;
      continue;
    }
    if (now >= T) {
      if (o.eod_at == kNever) {
        const std::int64_t keep =
            o.coding.bytes(std::max<std::int64_t>(0, samples_by(o, T) - o.staged_from));
        if (static_cast<std::int64_t>(o.staged.size()) > keep)
          o.staged.resize(static_cast<std::size_t>(keep));
        if (!o.staged.empty()) {
          std::vector<std::uint8_t>& block = io_buf_;
          block.assign(o.staged.begin(), o.staged.end());
          lock.unlock();
          current_channel() = this;
          const int w = o.io->write(block.data(), static_cast<int>(block.size()), T);
          current_channel() = nullptr;
          lock.lock();
          if (w < 0)
            o.end_at(T, TM_ERROR);
          else
            o.bytes += w;
          o.staged.clear();
        }
      }
      finish(o, std::min(T, o.term_time()));
      return kNever;
    }
    std::int64_t next = std::min(T, sample_time(o, o.staged_from + spb));
    next = std::min(next, now + kReadAheadNs);
    if (o.sil.wanted()) next = std::min(next, now + kSilenceCheckNs);
    return std::max(next, now + 1);
  }
}

std::int64_t Channel::run_dial(Op& o, std::int64_t now) {
  for (;;) {
    const std::int64_t T = o.term_time();
    const std::int64_t limit = std::min(now, T);
    while (o.dial_next < o.dial.size() && o.dial[o.dial_next].at <= limit) {
      const Op::Dialled& d = o.dial[o.dial_next++];
      dialled.push_back(d.c);
      if (d.type >= 0 && !(o.sounded && d.type == DG_DTMF)) {
        Signal s;
        s.kind = Signal::kDigit;
        s.digit = d.c;
        s.type = d.type;
        s.at = d.at;
        Bus::get().signal(static_cast<int>(xmit_ts), s);
      }
    }
    if (o.kind == Op::kDial && o.dial_next == o.dial.size() && !o.analysing &&
        o.dial_end <= limit) {
      o.analysing = true;
      if (!o.callp) {
        o.end_at(o.dial_end, TM_NORMTERM);
      } else {
        state = CS_CALL;
        CpaOutcome far;
        const CpaSource source = cpa_source();
        if (!cpa_queue.empty()) {
          o.cpa = cpa_queue.front().cpa;
          o.cpa_m = cpa_queue.front().m;
          o.cpa_measured = cpa_queue.front().measured;
          cpa_queue.pop_front();
          o.cpa_at = o.dial_end + static_cast<std::int64_t>(o.cpa.delay_ms) * kNsPerMs;
        } else if (source != nullptr && hears() >= 0 &&
                   source(hears(), o.dial_end, o.has_cap ? &o.cap : nullptr, &far)) {
          o.cpa = far.cpa;
          o.cpa_m = far.m;
          o.cpa_measured = far.measured;
          o.cpa_at = std::max(o.dial_end, far.at);
        } else {
          o.cpa = VSIM_CPA{CR_CNCT, CON_CAD, 0, 0, 0, 0, 0};
          o.cpa_at = o.dial_end;
        }
        o.end_at(o.cpa_at, TM_NORMTERM);
        notify();
      }
      continue;
    }
    if (o.sil.wanted() && o.sil_next_at <= limit) {
      hear_until(o, limit);
      continue;
    }
    if (now >= T) {
      finish(o, T);
      return kNever;
    }
    std::int64_t next = T;
    if (o.dial_next < o.dial.size()) next = std::min(next, o.dial[o.dial_next].at);
    if (o.kind == Op::kDial && !o.analysing) next = std::min(next, o.dial_end);
    if (o.sil.wanted()) next = std::min(next, o.sil_next_at);
    return next;
  }
}

void Channel::finish(Op& o, std::int64_t T) {
  long mask = 0;
  // A tone or loop-current drop that ended the function is used up where the
  // table says so.
  for (const Op::End& e : o.ends)
    if (e.at <= T) {
      mask |= e.mask;
      if ((e.mask & TM_TONE) != 0) {
        o.tone_id = e.tone;
        if (e.clear) tone_used = std::max(tone_used, e.seq);
      }
    }
  if (o.maxtime_at <= T) mask |= TM_MAXTIME;
  if (o.idd_ns >= 0 && o.last_digit_at != kNever && o.last_digit_at + o.idd_ns <= T)
    mask |= TM_IDDTIME;
  if (o.lc_at <= T) {
    mask |= TM_LCOFF;
    for (const Cond& c : o.conds)
      if (c.termno == DX_LCOFF && (c.flags & TF_CLREND) != 0) lc_used = std::max(lc_used, o.lc_seq);
  }
  o.mask = mask;
  switch (o.kind) {
    case Op::kPlay:
      if ((mask & TM_EOD) != 0) {
        o.trcount = static_cast<long>(o.bytes);
      } else {
        o.trcount = static_cast<long>(std::min(o.bytes, o.coding.bytes(samples_by(o, T))));
      }
      Bus::get().produce_end(static_cast<int>(xmit_ts),
                             o.bus0 + ceil_div(samples_by(o, T) * kBusRate, o.coding.rate));
      break;
    case Op::kRecord:
      o.trcount = static_cast<long>(o.bytes);
      break;
    case Op::kGetdig: {
      while (!digits.empty() && static_cast<int>(o.digits.size()) < o.max_digits) {
        const Digit d = digits.front();
        digits.pop_front();
        o.digits.push_back(d);
        if (std::any_of(o.conds.begin(), o.conds.end(),
                        [&](const Cond& c) { return digit_ends(c, d); }))
          break;
      }
      break;
    }
    case Op::kDial:
      if (o.sounded) Bus::get().produce_end(static_cast<int>(xmit_ts), bus_index(T));
      if (o.callp) {
        if ((mask & TM_USRSTOP) != 0) {
          cp = VSIM_CPA{CR_STOPD, 0, 0, 0, 0, 0, 0};
          cpm_set = false;
        } else {
          cp = o.cpa;
          cpm = o.cpa_m;
          cpm_set = o.cpa_measured;
        }
      }
      break;
  }
  termmsk = mask;
  trcount = o.trcount;
  tone_id = o.tone_id;
  last_start = o.t0;
  last_end = T;
  state = CS_IDLE;
  o.finished = true;
  o.finished_real = MediaClock::real_now();
  finished[o.seq] = std::move(op);
  Pacer::get().function_ended();
}

void Channel::reset() {
  {
    std::lock_guard<vsbase::FutexLock> g(lock);
    stop_ignore = 0;
    stop_delay_ns = 0;
  }
  request_stop();
  wait([&] { return !op; }, vsbase::Deadline::after_ms(10000));
  std::lock_guard<vsbase::FutexLock> g(lock);
  if (listen_ts >= 0) Bus::get().unlisten(static_cast<int>(listen_ts), this);
  if (peb_ts >= 0) Bus::get().unlisten(SC_PEBBASE + peb_ts, this);
  xfer_bytes = 16384;
  has_devuio = false;
  devuio = DX_UIO{};
  digmask = D_DTMF;
  evtmask = DM_NOEVENTS;
  params.clear();
  hook = DX_ONHOOK;
  tones.clear();
  callp_init = false;
  dial_mode = 'T';
  listen_ts = ecr_ref = -1;
  ecr_nlp_off = false;
  peb_ts = -1;
  digits.clear();
  events.clear();
  tone_used = lc_used = 0;
  state = CS_IDLE;
  termmsk = trcount = tone_id = 0;
  last_start = last_end = -1;
  cp = VSIM_CPA{};
  cpm = VSIM_CPA_MEASURE{};
  cpm_set = false;
  std_tones.clear();
  finished.clear();
  stop_delay_ns = 0;
  stop_ignore = 0;
  capture_max = 0;
  played.clear();
  dialled.clear();
  cpa_queue.clear();
  callbacks.store(0);
}

}  // namespace voxsim
