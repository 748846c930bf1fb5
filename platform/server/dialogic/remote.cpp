// The caller's side across processes (remote.h): the commands, their
// server, and the controls' forms that send them.
#include "remote.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bus.h"
#include "ctlsock.h"
#include "ctlwire.h"
#include "feed.h"
#include "voxsim.h"

namespace voxsim::remote {
namespace {

using ctl::Reader;
using ctl::Writer;

constexpr std::size_t kDigitsMax = 256;
constexpr std::size_t kHeardMax = 4096;
// Timeslots that may have fed audio or kept digits.
constexpr std::size_t kMaxSlots = 2048;

std::vector<std::uint8_t> refused() { return ctl::reply(kMagic, VSIM_REFUSED, Writer()); }

ctl::Socket& sock() {
  static vsbase::Forever<ctl::Socket> s("voxsim", kMaxRequest, 12 + kMaxPayload + 64, &serve,
                                        refused());
  return *s;
}

thread_local bool tl_serving = false;  // a server thread runs the controls here
std::atomic<long> g_wait_cap{-1};
std::atomic<Tap> g_tap{nullptr};

long capped(long ms) {
  const long cap = g_wait_cap.load(std::memory_order_relaxed);
  if (cap < 0) return ms;
  return ms < 0 ? cap : std::min(ms, cap);
}

// ---- caller audio fed in pieces: a generator over a window of samples ----

struct Feeds {
  std::mutex lock;
  std::map<long, std::unique_ptr<FeedWindow>> by_ts;  // kept for the process (generator contexts)
};

Feeds& feeds() {
  static vsbase::Forever<Feeds> f;
  return *f;
}

std::int64_t feed(long ts, std::int64_t first, const std::uint8_t* data, std::size_t len) {
  if (!Bus::valid(ts) || (data == nullptr && len != 0)) return -1;
  FeedWindow* f;
  {
    Feeds& all = feeds();
    std::lock_guard<std::mutex> g(all.lock);
    if (all.by_ts.size() >= kMaxSlots && all.by_ts.count(ts) == 0) return -1;
    auto& slot = all.by_ts[ts];
    if (!slot) slot = std::make_unique<FeedWindow>();
    f = slot.get();
  }
  const std::int64_t at = f->put(first, data, len, vsim_bus_index(), law_idle(Bus::get().law()));
  if (at >= 0) vsim_ts_generator(ts, &FeedWindow::generator, f);
  return at;
}

// ---- digits signalled on a timeslot, kept from the first look on ----

struct Heard final : Listener {
  std::mutex lock;
  std::condition_variable changed;
  std::string digits;
  void on_signal(int, const Signal& s) override {
    if (s.kind != Signal::kDigit) return;
    std::lock_guard<std::mutex> g(lock);
    if (digits.size() < kHeardMax) digits.push_back(s.digit);
    changed.notify_all();
  }
};

struct HeardAll {
  std::mutex lock;
  std::map<long, std::unique_ptr<Heard>> by_ts;  // listeners stay for the process
};

HeardAll& heard_all() {
  static vsbase::Forever<HeardAll> h;
  return *h;
}

int heard(long ts, int count, long timeout_ms, std::string* out) {
  if (!Bus::valid(ts) || count < 0) return -1;
  Heard* h;
  {
    HeardAll& all = heard_all();
    std::lock_guard<std::mutex> g(all.lock);
    if (all.by_ts.size() >= kMaxSlots && all.by_ts.count(ts) == 0) return -1;
    auto& slot = all.by_ts[ts];
    if (!slot) {
      slot = std::make_unique<Heard>();
      Bus::get().listen(static_cast<int>(ts), slot.get());
    }
    h = slot.get();
  }
  std::unique_lock<std::mutex> g(h->lock);
  auto enough = [&] { return h->digits.size() >= static_cast<std::size_t>(count); };
  if (timeout_ms < 0)
    h->changed.wait(g, enough);
  else
    h->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), enough);
  *out = std::move(h->digits);
  h->digits.clear();
  return static_cast<int>(out->size());
}

}  // namespace

bool active() { return !tl_serving && sock().active(); }

void stop_serving() { sock().stop(); }

void set_wait_cap(long ms) { g_wait_cap.store(ms, std::memory_order_relaxed); }
void set_tap(Tap tap) { g_tap.store(tap, std::memory_order_release); }

std::vector<std::uint8_t> ask(const std::vector<std::uint8_t>& req) {
  if (const Tap t = g_tap.load(std::memory_order_acquire); t != nullptr) t(req);
  if (!active()) return serve(req.data(), req.size());
  std::vector<std::uint8_t> rep;
  if (!sock().exchange(req, &rep)) return {};
  return rep;
}

std::vector<std::uint8_t> serve(const std::uint8_t* req, std::size_t len) {
  std::uint16_t op = 0;
  Reader r(nullptr, 0);
  if (len > kMaxRequest || !ctl::parse_request(kMagic, kVersion, req, len, &op, &r))
    return refused();
  const bool was = tl_serving;
  tl_serving = true;
  struct Restore {
    bool was;
    ~Restore() { tl_serving = was; }
  } restore{was};
  Writer out;
  std::int32_t result = VSIM_REFUSED;
  auto ok = [&r] { return r.done(); };
  switch (op) {
    case kNow:
      if (!ok()) break;
      out.i64(static_cast<std::int64_t>(vsim_now_ms())).i64(vsim_bus_index()).i32(vsim_bus_law());
      result = 0;
      break;
    case kBytes: {
      const std::int32_t ts = r.i32(), loop = r.i32();
      const std::vector<std::uint8_t> d = r.bytes(kMaxPayload);
      if (!ok()) break;
      result = vsim_ts_bytes(ts, d.data(), d.size(), loop);
      break;
    }
    case kFeed: {
      const std::int32_t ts = r.i32();
      const std::int64_t first = r.i64();
      const std::vector<std::uint8_t> d = r.bytes(kMaxPayload);
      if (!ok()) break;
      const std::int64_t at = feed(ts, first, d.data(), d.size());
      result = at < 0 ? -1 : 0;
      out.i64(at);
      break;
    }
    case kSilence: {
      const std::int32_t ts = r.i32();
      if (!ok()) break;
      result = vsim_ts_silence(ts);
      break;
    }
    case kEcho: {
      const std::int32_t ts = r.i32();
      const std::int32_t ref = r.i32();
      const std::int32_t gain = r.i32();
      const std::uint32_t delay = r.u32();
      if (!ok()) break;
      result = vsim_ts_echo(ts, ref, gain, delay);
      break;
    }
    case kRead: {
      const std::int32_t ts = r.i32();
      const std::int64_t first = r.i64();
      const std::int32_t count = r.i32();
      if (!ok() || count < 0 || static_cast<std::size_t>(count) > kMaxPayload) break;
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(count));
      result = vsim_ts_read(ts, first, buf.data(), count);
      if (result >= 0) out.bytes(buf.data(), buf.size());
      break;
    }
    case kDigits: {
      const std::int32_t ts = r.i32();
      const std::string d = r.text(kDigitsMax);
      const std::int32_t type = r.i32();
      const std::uint32_t after = r.u32(), gap = r.u32();
      if (!ok()) break;
      result = vsim_ts_digits(ts, d.c_str(), type, after, gap);
      break;
    }
    case kLoopCurrent: {
      const std::int32_t ts = r.i32(), on = r.i32();
      const std::uint32_t after = r.u32();
      if (!ok()) break;
      result = vsim_ts_loop_current(ts, on, after);
      break;
    }
    case kHangup: {
      const std::int32_t ts = r.i32(), kind = r.i32();
      const std::uint32_t tone = r.u32(), after = r.u32();
      if (!ok()) break;
      result = vsim_ts_hangup(ts, kind, tone, after);
      break;
    }
    case kClear: {
      const std::int32_t ts = r.i32();
      if (!ok()) break;
      result = vsim_ts_clear(ts);
      break;
    }
    case kHeard: {
      const std::int32_t ts = r.i32(), count = r.i32();
      const std::int64_t timeout = r.i64();
      if (!ok()) break;
      std::string d;
      result = heard(ts, count, capped(static_cast<long>(timeout)), &d);
      if (result >= 0) out.text(d);
      break;
    }
    case kLateness:
    case kStageLateness: {
      const std::uint8_t stage = op == kLateness ? VSIM_STAGE_CALLBACKS : r.u8();
      const std::uint8_t reset = r.u8();
      if (!ok()) break;
      VSIM_LATENESS l{};
      result = vsim_stage_lateness(stage, &l, reset);
      out.i64(static_cast<std::int64_t>(l.callbacks))
          .i64(static_cast<std::int64_t>(l.p50_us))
          .i64(static_cast<std::int64_t>(l.p99_us))
          .i64(static_cast<std::int64_t>(l.max_us));
      break;
    }
    default:
      break;
  }
  return ctl::reply(kMagic, result, out);
}

}  // namespace voxsim::remote

// ---- the controls' forms that send commands ----

namespace {

using voxsim::ctl::Reader;
using voxsim::ctl::Writer;
namespace rm = voxsim::remote;

struct Answer {
  std::int32_t result = -1;
  std::vector<std::uint8_t> raw;
  Reader data{nullptr, 0};
};

Answer ask(rm::Op op, const Writer& w) {
  Answer a;
  a.raw = rm::ask(voxsim::ctl::request(rm::kMagic, rm::kVersion, op, w));
  if (!voxsim::ctl::parse_reply(rm::kMagic, a.raw, &a.result, &a.data)) a.result = -1;
  return a;
}

}  // namespace

namespace voxsim::remote {

// The forwarding forms of the controls in control.cpp.
unsigned long now_ms() {
  Answer a = ::ask(kNow, Writer());
  const std::int64_t ms = a.data.i64();
  return a.result == 0 && a.data.ok() ? static_cast<unsigned long>(ms) : 0;
}
std::int64_t bus_index() {
  Answer a = ::ask(kNow, Writer());
  a.data.i64();
  const std::int64_t i = a.data.i64();
  return a.result == 0 && a.data.ok() ? i : -1;
}
int bus_law() {
  Answer a = ::ask(kNow, Writer());
  a.data.i64();
  a.data.i64();
  const std::int32_t law = a.data.i32();
  return a.result == 0 && a.data.ok() ? law : -1;
}
int ts_bytes(long ts, const void* data, std::size_t len, int loop) {
  if ((data == nullptr && len != 0) || len > kMaxPayload - 64) return -1;
  return ::ask(kBytes, Writer().i32(static_cast<std::int32_t>(ts)).i32(loop).bytes(data, len))
      .result;
}
int ts_silence(long ts) {
  return ::ask(kSilence, Writer().i32(static_cast<std::int32_t>(ts))).result;
}
int ts_echo(long ts, long ref_ts, int gain_db, unsigned delay_ms) {
  return ::ask(kEcho, Writer()
                          .i32(static_cast<std::int32_t>(ts))
                          .i32(static_cast<std::int32_t>(ref_ts))
                          .i32(gain_db)
                          .u32(delay_ms))
      .result;
}
int ts_read(long ts, std::int64_t first, unsigned char* out, int count) {
  if (out == nullptr || count < 0 || static_cast<std::size_t>(count) > kMaxPayload - 64) return -1;
  Answer a = ::ask(kRead, Writer().i32(static_cast<std::int32_t>(ts)).i64(first).i32(count));
  if (a.result < 0) return -1;
  const std::vector<std::uint8_t> d = a.data.bytes(kMaxPayload);
  if (!a.data.ok() || d.size() != static_cast<std::size_t>(count)) return -1;
  if (!d.empty()) std::memcpy(out, d.data(), d.size());
  return a.result;
}
int ts_digits(long ts, const char* digits, int type, unsigned after_ms, unsigned gap_ms) {
  if (digits == nullptr || std::strlen(digits) > kDigitsMax) return -1;
  return ::ask(kDigits, Writer()
                            .i32(static_cast<std::int32_t>(ts))
                            .text(digits)
                            .i32(type)
                            .u32(after_ms)
                            .u32(gap_ms))
      .result;
}
int ts_loop_current(long ts, int on, unsigned after_ms) {
  return ::ask(kLoopCurrent, Writer().i32(static_cast<std::int32_t>(ts)).i32(on).u32(after_ms))
      .result;
}
int ts_hangup(long ts, int kind, unsigned tone_id, unsigned after_ms) {
  return ::ask(kHangup,
               Writer().i32(static_cast<std::int32_t>(ts)).i32(kind).u32(tone_id).u32(after_ms))
      .result;
}
int ts_clear(long ts) { return ::ask(kClear, Writer().i32(static_cast<std::int32_t>(ts))).result; }
int lateness(int stage, VSIM_LATENESS* out, int reset) {
  const auto st = static_cast<std::uint8_t>(std::clamp(stage, 0, 255));
  Answer a = ::ask(kStageLateness, Writer().u8(st).u8(reset != 0 ? 1 : 0));
  VSIM_LATENESS l{};
  l.callbacks = static_cast<std::uint64_t>(a.data.i64());
  l.p50_us = static_cast<std::uint64_t>(a.data.i64());
  l.p99_us = static_cast<std::uint64_t>(a.data.i64());
  l.max_us = static_cast<std::uint64_t>(a.data.i64());
  const bool good = a.result == 0 && a.data.ok();
  if (!good) l = VSIM_LATENESS{};
  if (out != nullptr) *out = l;
  return good ? 0 : -1;
}

}  // namespace voxsim::remote

extern "C" {

int vsim_serve(void) { return voxsim::remote::sock().serve(); }
int vsim_connect(void) { return voxsim::remote::sock().connect(); }
void vsim_disconnect(void) { voxsim::remote::sock().disconnect(); }

int64_t vsim_ts_feed(long ts, int64_t first, const void* data, size_t len) {
  if ((data == nullptr && len != 0) || len > rm::kMaxPayload - 64) return -1;
  Answer a =
      ask(rm::kFeed, Writer().i32(static_cast<std::int32_t>(ts)).i64(first).bytes(data, len));
  const std::int64_t at = a.data.i64();
  return a.result == 0 && a.data.ok() ? at : -1;
}

int vsim_ts_heard(long ts, char* buf, size_t size, int count, long timeout_ms) {
  Answer a = ask(rm::kHeard, Writer()
                                 .i32(static_cast<std::int32_t>(ts))
                                 .i32(count)
                                 .i64(static_cast<std::int64_t>(timeout_ms)));
  if (a.result < 0) return -1;
  const std::string d = a.data.text(rm::kMaxPayload);
  if (!a.data.ok()) return -1;
  if (buf != nullptr && size > 0) {
    const std::size_t n = std::min(size - 1, d.size());
    std::memcpy(buf, d.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int>(d.size());
}

int vsim_raw(const void* command, size_t len, void* reply, size_t cap, size_t* reply_len) {
  if (command == nullptr && len != 0) return -1;
  const auto* p = static_cast<const std::uint8_t*>(command);
  const std::vector<std::uint8_t> raw = rm::ask(std::vector<std::uint8_t>(p, p + len));
  std::int32_t r = -1;
  Reader data(nullptr, 0);
  if (!voxsim::ctl::parse_reply(rm::kMagic, raw, &r, &data)) return -1;
  const std::size_t n = data.left();
  if (reply != nullptr && n != 0)
    std::memcpy(reply, raw.data() + voxsim::ctl::kHeader, std::min(n, cap));
  if (reply_len != nullptr) *reply_len = n;
  return r;
}

}  // extern "C"
