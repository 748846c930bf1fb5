// The far end's controls (acusim.h): each is encoded as a command and
// served by wire::serve, here or in the process that serves the board.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "board.h"
#include "matrix.h"
#include "remote.h"
#include "wire.h"

namespace acusim::wire {
namespace {

constexpr std::size_t kNumber = 31;  // characters of a number
constexpr std::size_t kName = 31;    // of a function name
constexpr std::size_t kDigits = 256;
constexpr std::size_t kLookDigits = sizeof ACUSIM_LOOK::fresh - 1;

std::atomic<long> g_wait_cap{-1};
std::atomic<Tap> g_tap{nullptr};

long capped(long ms) {
  const long cap = g_wait_cap.load(std::memory_order_relaxed);
  if (cap < 0) return ms;
  return ms < 0 ? cap : std::min(ms, cap);
}

std::string field(const char* s, std::size_t n) {
  const void* z = std::memchr(s, 0, n);
  return std::string(s, z == nullptr ? n : static_cast<const char*>(z) - s);
}

void set_field(char* dst, std::size_t n, const std::string& s) {
  std::memset(dst, 0, n);
  std::memcpy(dst, s.data(), std::min(s.size(), n - 1));
}

// ---- records -----------------------------------------------------------------------

void put_numbers(Writer& w, const ACUSIM_NUMBERS& n) {
  w.text(field(n.calling, kNumber))
      .text(field(n.called, kNumber))
      .text(field(n.connected, kNumber))
      .text(field(n.redirecting, kNumber))
      .text(field(n.diverted, kNumber))
      .i32(n.divert)
      .i32(n.clc)
      .i32(n.complete)
      .i32(n.calling_on_request);
}

ACUSIM_NUMBERS get_numbers(Reader& r) {
  ACUSIM_NUMBERS n{};
  set_field(n.calling, sizeof n.calling, r.text(kNumber));
  set_field(n.called, sizeof n.called, r.text(kNumber));
  set_field(n.connected, sizeof n.connected, r.text(kNumber));
  set_field(n.redirecting, sizeof n.redirecting, r.text(kNumber));
  set_field(n.diverted, sizeof n.diverted, r.text(kNumber));
  n.divert = r.i32();
  n.clc = r.i32();
  n.complete = r.i32();
  n.calling_on_request = r.i32();
  return n;
}

void put_port(Writer& w, const ACUSIM_PORT& p) {
  w.i32(p.sigsys).i32(p.line).i32(p.is_tone).u32(p.slots).u32(p.sigts).i32(p.firmware);
}

ACUSIM_PORT get_port(Reader& r) {
  ACUSIM_PORT p{};
  p.sigsys = r.i32();
  p.line = r.i32();
  p.is_tone = r.i32();
  p.slots = r.u32();
  p.sigts = r.u32();
  p.firmware = r.i32();
  return p;
}

void put_cpa(Writer& w, const VSIM_CPA& c, const VSIM_CPA_MEASURE& m) {
  w.i64(c.cpterm).i64(c.conntype).i64(c.ansrsize).i64(c.cperror).i64(c.dtnfail).i64(c.crtnid);
  w.i64(static_cast<std::int64_t>(c.delay_ms));
  for (long v : {m.longlow, m.shortlow, m.sizehi, m.frqhz, m.frqhz2, m.frqhz3, m.frqdur, m.frqdur2,
                 m.frqdur3, m.frqout})
    w.i64(v);
}

void get_cpa(Reader& r, VSIM_CPA* c, VSIM_CPA_MEASURE* m) {
  c->cpterm = static_cast<long>(r.i64());
  c->conntype = static_cast<long>(r.i64());
  c->ansrsize = static_cast<long>(r.i64());
  c->cperror = static_cast<long>(r.i64());
  c->dtnfail = static_cast<long>(r.i64());
  c->crtnid = static_cast<long>(r.i64());
  c->delay_ms = static_cast<unsigned long>(r.i64());
  for (long* v : {&m->longlow, &m->shortlow, &m->sizehi, &m->frqhz, &m->frqhz2, &m->frqhz3,
                  &m->frqdur, &m->frqdur2, &m->frqdur3, &m->frqout})
    *v = static_cast<long>(r.i64());
}

void put_plan(Writer& w, const ACUSIM_PLAN& p) {
  w.i32(p.result).i32(p.nsteps);
  for (const ACUSIM_STEP& s : p.steps) w.i64(s.state).i32(s.cause).u32(s.at_ms);
  put_cpa(w, p.cpa, p.measure);
  w.text(field(p.connected, kNumber)).i32(p.reject_hold).i32(p.reject_transfer);
}

ACUSIM_PLAN get_plan(Reader& r) {
  ACUSIM_PLAN p{};
  p.result = r.i32();
  p.nsteps = r.i32();
  for (ACUSIM_STEP& s : p.steps) {
    s.state = static_cast<long>(r.i64());
    s.cause = r.i32();
    s.at_ms = r.u32();
  }
  get_cpa(r, &p.cpa, &p.measure);
  set_field(p.connected, sizeof p.connected, r.text(kNumber));
  p.reject_hold = r.i32();
  p.reject_transfer = r.i32();
  return p;
}

void put_call(Writer& w, const ACUSIM_CALL& c) {
  w.i32(c.handle).i32(c.port).i32(c.ts).i32(c.outgoing).i32(c.dpnss).i64(c.state).i32(c.cause);
  w.i32(c.released).i32(c.accepted).i32(c.hook_flashes).i32(c.joined).i32(c.designation);
  w.text(field(c.called, kNumber)).text(field(c.calling, kNumber));
}

ACUSIM_CALL get_call(Reader& r) {
  ACUSIM_CALL c{};
  c.handle = r.i32();
  c.port = r.i32();
  c.ts = r.i32();
  c.outgoing = r.i32();
  c.dpnss = r.i32();
  c.state = static_cast<long>(r.i64());
  c.cause = r.i32();
  c.released = r.i32();
  c.accepted = r.i32();
  c.hook_flashes = r.i32();
  c.joined = r.i32();
  c.designation = r.i32();
  set_field(c.called, sizeof c.called, r.text(kNumber));
  set_field(c.calling, sizeof c.calling, r.text(kNumber));
  return c;
}

}  // namespace

// ---- codec -------------------------------------------------------------------------------

std::vector<std::uint8_t> request(Op op, const Writer& payload) {
  return voxsim::ctl::request(kMagic, kVersion, op, payload);
}

std::vector<std::uint8_t> reply(std::int32_t result, const Writer& data) {
  return voxsim::ctl::reply(kMagic, result, data);
}

bool parse_reply(const std::vector<std::uint8_t>& r, std::int32_t* result, Reader* data) {
  return voxsim::ctl::parse_reply(kMagic, r, result, data);
}

void set_wait_cap(long ms) { g_wait_cap.store(ms, std::memory_order_relaxed); }
void set_tap(Tap tap) { g_tap.store(tap, std::memory_order_release); }
Tap tap() { return g_tap.load(std::memory_order_acquire); }

namespace {

// The board's lines and calls: true when `op` is one of them; *result set
// when its payload was whole.
bool serve_board(std::uint16_t op, Reader& r, Writer& out, std::int32_t* result) {
  Board& board = Board::get();
  auto ok = [&r] { return r.done(); };
  switch (op) {
    case kReset:
      if (!ok()) break;
      board.reset();
      *result = 0;
      break;
    case kSetCards: {
      const int count = r.i32(), kind = r.i32(), sigsys = r.i32();
      if (!ok()) break;
      *result = board.set_cards(count, kind, sigsys);
      break;
    }
    case kSetPort: {
      const int port = r.i32();
      const ACUSIM_PORT p = get_port(r);
      if (!ok()) break;
      *result = board.set_port(port, p);
      break;
    }
    case kRing: {
      const int port = r.i32(), ts = r.i32();
      const ACUSIM_NUMBERS n = get_numbers(r);
      const unsigned after = r.u32();
      if (!ok()) break;
      *result = board.ring(port, ts, n, after);
      break;
    }
    case kNumbers: {
      const long call = static_cast<long>(r.i64());
      const ACUSIM_NUMBERS n = get_numbers(r);
      const unsigned after = r.u32();
      if (!ok()) break;
      *result = board.numbers(call, n, after);
      break;
    }
    case kClear: {
      const long call = static_cast<long>(r.i64());
      const int cause = r.i32();
      const unsigned after = r.u32();
      if (!ok()) break;
      *result = board.clear(call, cause, after);
      break;
    }
    case kPlan: {
      const std::string number = r.text(kNumber);
      const bool remove = r.u8() == 0;
      ACUSIM_PLAN p{};
      if (!remove) p = get_plan(r);
      if (!ok()) break;
      *result = board.plan(number, remove ? nullptr : &p);
      break;
    }
    case kReject: {
      const long call = static_cast<long>(r.i64());
      const int hold = r.i32(), transfer = r.i32();
      if (!ok()) break;
      *result = board.reject(call, hold, transfer);
      break;
    }
    case kHold: {
      const long call = static_cast<long>(r.i64());
      const int held = r.i32();
      if (!ok()) break;
      *result = board.far_hold(call, held);
      break;
    }
    case kTransit: {
      const long call = static_cast<long>(r.i64());
      const std::string text = r.text(ACU_TRANSIT_TEXT_LEN);
      const unsigned after = r.u32();
      if (!ok()) break;
      *result = board.transit(call, text, after);
      break;
    }
    case kTransitRead: {
      const long call = static_cast<long>(r.i64());
      if (!ok()) break;
      std::string text;
      *result = board.transit_read(call, &text);
      if (*result == 0) out.text(text);
      break;
    }
    case kCall:
    case kCallLast: {
      const long call = static_cast<long>(r.i64());
      if (!ok()) break;
      ACUSIM_CALL c{};
      *result = op == kCall ? board.call_info(call, &c) : board.call_last(call, &c);
      if (*result == 0) put_call(out, c);
      break;
    }
    case kSlot: {
      const int port = r.i32(), ts = r.i32();
      if (!ok()) break;
      *result = board.slot_state(port, ts);
      break;
    }
    case kWaitArmed: {
      const int port = r.i32(), ts = r.i32();
      const long timeout = static_cast<long>(r.i64());
      if (!ok()) break;
      *result = board.wait_armed(port, ts, capped(timeout));
      break;
    }
    case kWaitState: {
      const long call = static_cast<long>(r.i64());
      const long state = static_cast<long>(r.i64());
      const long timeout = static_cast<long>(r.i64());
      if (!ok()) break;
      *result = board.wait_state(call, state, capped(timeout));
      break;
    }
    default:
      return false;
  }
  return true;
}

// The look at many timeslots (acusim_look): each entry {port, ts,
// read_first, behind, cap, timeout, digits_seen, call}; answered with the
// bus index at the look and per entry {read, samples, digits, fresh digits,
// call result, call}.
void serve_look(Reader& r, Writer& out, std::int32_t* result) {
  const std::uint32_t count = r.u32();
  if (!r.ok() || count > ACUSIM_MAX_LOOKS) return;
  struct Entry {
    int port, ts;
    std::int64_t first;
    int behind, cap;
    long timeout;
    int seen;
    long call;
  };
  std::vector<Entry> e(count);
  std::size_t samples = 0;
  for (Entry& x : e) {
    x = Entry{r.i32(), r.i32(),
              r.i64(), r.i32(),
              r.i32(), static_cast<long>(r.i64()),
              r.i32(), static_cast<long>(r.i64())};
    if (x.cap < 0 || x.behind < 0 || x.seen < 0) return;
    samples += static_cast<std::size_t>(x.cap);
  }
  if (!r.done() || samples > ACUSIM_LOOK_SAMPLES) return;
  Matrix& matrix = Matrix::get();
  const std::int64_t now = voxsim::bus_index(media_now());
  out.i64(now);
  std::vector<std::uint8_t> buf;
  for (const Entry& x : e) {
    std::string d;
    if (matrix.tx_digits(x.port, x.ts, &d) != 0) {  // no such timeslot
      out.i32(-1).bytes(nullptr, 0).i32(-1).bytes(nullptr, 0);
    } else {
      const std::int64_t end = std::max(x.first, now - x.behind);
      const int n = static_cast<int>(std::min<std::int64_t>(end - x.first, x.cap));
      buf.assign(static_cast<std::size_t>(n), 0);
      const int got =
          n > 0 ? matrix.tx_read(x.port, x.ts, x.first, buf.data(), n, capped(x.timeout)) : 0;
      out.i32(got).bytes(buf.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
      const std::size_t from = std::min(d.size(), static_cast<std::size_t>(x.seen));
      out.i32(static_cast<std::int32_t>(d.size()))
          .bytes(d.data() + from, std::min<std::size_t>(d.size() - from, kLookDigits));
    }
    ACUSIM_CALL c{};
    const int cr = x.call != 0 ? Board::get().call_last(x.call, &c) : -1;
    out.i32(cr);
    if (cr == 0) put_call(out, c);
  }
  *result = 0;
}

// The media of the timeslots: as serve_board.
bool serve_media(std::uint16_t op, Reader& r, Writer& out, std::int32_t* result) {
  Matrix& matrix = Matrix::get();
  auto ok = [&r] { return r.done(); };
  switch (op) {
    case kRxBytes: {
      const int port = r.i32(), ts = r.i32(), loop = r.i32();
      const std::vector<std::uint8_t> data = r.bytes(kMaxPayload);
      if (!ok()) break;
      *result = matrix.rx_bytes(port, ts, data.data(), data.size(), loop != 0);
      break;
    }
    case kRxFeed: {
      const int port = r.i32(), ts = r.i32();
      const std::int64_t first = r.i64();
      const std::vector<std::uint8_t> data = r.bytes(kMaxPayload);
      if (!ok()) break;
      const std::int64_t at = matrix.rx_feed(port, ts, first, data.data(), data.size());
      *result = at < 0 ? -1 : 0;
      out.i64(at);
      break;
    }
    case kRxSilence: {
      const int port = r.i32(), ts = r.i32();
      if (!ok()) break;
      *result = matrix.rx_silence(port, ts);
      break;
    }
    case kRxDigits: {
      const int port = r.i32(), ts = r.i32();
      const std::string digits = r.text(kDigits);
      const int type = r.i32();
      const unsigned after = r.u32(), gap = r.u32();
      if (!ok()) break;
      *result = matrix.rx_digits(port, ts, digits, type, after, gap);
      break;
    }
    case kTxRead: {
      const int port = r.i32(), ts = r.i32();
      const std::int64_t first = r.i64();
      const int count = r.i32();
      const long timeout = static_cast<long>(r.i64());
      if (!ok() || count < 0 || static_cast<std::size_t>(count) > kMaxPayload - 8) break;
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(count));
      *result = matrix.tx_read(port, ts, first, buf.data(), count, capped(timeout));
      if (*result >= 0) out.bytes(buf.data(), buf.size());
      break;
    }
    case kTxDigits: {
      const int port = r.i32(), ts = r.i32();
      if (!ok()) break;
      std::string d;
      *result = matrix.tx_digits(port, ts, &d);
      if (*result == 0) {
        if (d.size() > kMaxPayload - 8) d.resize(kMaxPayload - 8);
        out.bytes(d.data(), d.size());
      }
      break;
    }
    case kWaitDigits: {
      const int port = r.i32(), ts = r.i32(), count = r.i32();
      const long timeout = static_cast<long>(r.i64());
      if (!ok()) break;
      *result = matrix.wait_digits(port, ts, count, capped(timeout));
      break;
    }
    case kJoin: {
      const int pa = r.i32(), ta = r.i32(), pb = r.i32(), tb = r.i32();
      if (!ok()) break;
      *result = matrix.join(pa, ta, pb, tb);
      break;
    }
    case kNow: {
      if (!ok()) break;
      const std::int64_t now = media_now();
      out.i64(now / kNsPerMs).i64(voxsim::bus_index(now));
      *result = 0;
      break;
    }
    case kLook:
      serve_look(r, out, result);
      break;
    case kLateness: {
      const int reset = r.i32();
      if (!ok()) break;
      VSIM_LATENESS l{};
      matrix.lateness(&l, reset != 0);
      out.i64(static_cast<std::int64_t>(l.callbacks))
          .i64(static_cast<std::int64_t>(l.p50_us))
          .i64(static_cast<std::int64_t>(l.p99_us))
          .i64(static_cast<std::int64_t>(l.max_us));
      *result = 0;
      break;
    }
    case kOutput: {
      const int drv = r.i32(), stream = r.i32(), ts = r.i32();
      if (!ok()) break;
      SwOut o;
      o.ost = stream;
      o.ots = ts;
      *result = matrix.query(drv, &o) == 0 ? 0 : -1;
      if (*result == 0) out.i32(o.mode).i32(o.ist).i32(o.its).i32(o.pattern);
      break;
    }
    default:
      return false;
  }
  return true;
}

// The board's call log and its injected failures: as serve_board.
bool serve_log(std::uint16_t op, Reader& r, Writer& out, std::int32_t* result) {
  Board& board = Board::get();
  auto ok = [&r] { return r.done(); };
  switch (op) {
    case kLogCount:
      if (!ok()) break;
      out.i64(board.log_count());
      *result = 0;
      break;
    case kLogGet: {
      const std::int64_t seq = r.i64();
      if (!ok()) break;
      Board::LogEntry e;
      *result = board.log_get(seq, &e) ? 0 : -1;
      if (*result == 0) {
        out.i64(e.seq).i64(e.media_ms).text(e.fn).i32(e.result).i32(e.arg);
        out.u32(static_cast<std::uint32_t>(e.in.size()));
        out.bytes(e.in.data(), std::min<std::size_t>(e.in.size(), ACUSIM_LOG_BLOCK));
        out.bytes(e.out.data(), std::min<std::size_t>(e.out.size(), ACUSIM_LOG_BLOCK));
      }
      break;
    }
    case kLogFind: {
      const std::string fn = r.text(kName);
      const std::int64_t seq = r.i64();
      if (!ok()) break;
      out.i64(board.log_find(fn, seq));
      *result = 0;
      break;
    }
    case kFail: {
      const std::string fn = r.text(kName);
      const int res = r.i32(), count = r.i32();
      if (!ok()) break;
      *result = board.fail(fn, res, count);
      break;
    }
    case kFailClear: {
      const bool all = r.u8() == 0;
      const std::string fn = r.text(kName);
      if (!ok()) break;
      *result = board.fail_clear(all ? nullptr : fn.c_str());
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> serve(const std::uint8_t* req, std::size_t len) {
  Writer out;
  std::int32_t result = ACUSIM_REFUSED;
  if (req == nullptr || len < kHeader || len > kMaxRequest) return reply(result, out);
  Reader h(req, kHeader);
  const std::uint32_t magic = h.u32();
  const std::uint16_t op = h.u16();
  const std::uint16_t version = h.u16();
  const std::uint32_t plen = h.u32();
  if (magic != kMagic || version != kVersion || plen != len - kHeader) return reply(result, out);
  Reader r(req + kHeader, plen);
  if (!serve_board(op, r, out, &result) && !serve_media(op, r, out, &result))
    serve_log(op, r, out, &result);
  return reply(result, out);
}

}  // namespace acusim::wire

// ---- the controls --------------------------------------------------------------------------

using acusim::wire::Op;
using acusim::wire::Reader;
using acusim::wire::Writer;

namespace {

struct Answer {
  std::int32_t result = -1;
  std::vector<std::uint8_t> raw;
  Reader data{nullptr, 0};
};

Answer ask(Op op, const Writer& w) {
  const std::vector<std::uint8_t> req = acusim::wire::request(op, w);
  if (const acusim::wire::Tap t = acusim::wire::tap(); t != nullptr) t(req);
  Answer a;
  if (acusim::remote::active()) {
    if (!acusim::remote::exchange(req, &a.raw)) return a;
  } else {
    a.raw = acusim::wire::serve(req.data(), req.size());
  }
  if (!acusim::wire::parse_reply(a.raw, &a.result, &a.data)) a.result = -1;
  return a;
}

int result(Op op, const Writer& w) { return ask(op, w).result; }

std::string text_of(const char* s) { return s == nullptr ? std::string() : std::string(s); }

int call_of(Op op, long call, ACUSIM_CALL* out) {
  Answer a = ask(op, Writer().i64(call));
  if (a.result != 0 || out == nullptr) return a.result != 0 ? -1 : 0;
  const ACUSIM_CALL c = acusim::wire::get_call(a.data);
  if (!a.data.ok()) return -1;
  *out = c;
  return 0;
}

}  // namespace

extern "C" {

void acusim_reset(void) { result(acusim::wire::kReset, Writer()); }

int acusim_set_cards(int count, int kind, int sigsys) {
  return result(acusim::wire::kSetCards, Writer().i32(count).i32(kind).i32(sigsys));
}

int acusim_set_port(int port, const ACUSIM_PORT* cfg) {
  if (cfg == nullptr) return -1;
  Writer w;
  w.i32(port);
  acusim::wire::put_port(w, *cfg);
  return result(acusim::wire::kSetPort, w);
}

int acusim_ring(int port, int ts, const ACUSIM_NUMBERS* numbers, unsigned after_ms) {
  const ACUSIM_NUMBERS none{};
  Writer w;
  w.i32(port).i32(ts);
  acusim::wire::put_numbers(w, numbers != nullptr ? *numbers : none);
  w.u32(after_ms);
  return result(acusim::wire::kRing, w);
}

int acusim_numbers(long call, const ACUSIM_NUMBERS* more, unsigned after_ms) {
  if (more == nullptr) return -1;
  Writer w;
  w.i64(call);
  acusim::wire::put_numbers(w, *more);
  w.u32(after_ms);
  return result(acusim::wire::kNumbers, w);
}

int acusim_clear(long call, int cause, unsigned after_ms) {
  return result(acusim::wire::kClear, Writer().i64(call).i32(cause).u32(after_ms));
}

int acusim_plan(const char* number, const ACUSIM_PLAN* plan) {
  Writer w;
  w.text(text_of(number)).u8(plan != nullptr ? 1 : 0);
  if (plan != nullptr) acusim::wire::put_plan(w, *plan);
  return result(acusim::wire::kPlan, w);
}

int acusim_reject(long call, int hold, int transfer) {
  return result(acusim::wire::kReject, Writer().i64(call).i32(hold).i32(transfer));
}

int acusim_hold(long call, int held) {
  return result(acusim::wire::kHold, Writer().i64(call).i32(held));
}

int acusim_transit(long call, const char* text, unsigned after_ms) {
  if (text == nullptr) return -1;
  return result(acusim::wire::kTransit, Writer().i64(call).text(text).u32(after_ms));
}

int acusim_transit_read(long call, char* buf, size_t size) {
  Answer a = ask(acusim::wire::kTransitRead, Writer().i64(call));
  if (a.result != 0) return -1;
  const std::string t = a.data.text(acusim::wire::kMaxPayload);
  if (!a.data.ok()) return -1;
  if (buf != nullptr && size > 0) {
    const std::size_t n = std::min(size - 1, t.size());
    std::memcpy(buf, t.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int>(t.size());
}

int acusim_call(long call, ACUSIM_CALL* out) { return call_of(acusim::wire::kCall, call, out); }

int acusim_call_last(long call, ACUSIM_CALL* out) {
  return call_of(acusim::wire::kCallLast, call, out);
}

int acusim_slot(int port, int ts) {
  return result(acusim::wire::kSlot, Writer().i32(port).i32(ts));
}

int acusim_wait_armed(int port, int ts, long timeout_ms) {
  return result(acusim::wire::kWaitArmed, Writer().i32(port).i32(ts).i64(timeout_ms));
}

int acusim_wait_state(long call, long state, long timeout_ms) {
  return result(acusim::wire::kWaitState, Writer().i64(call).i64(state).i64(timeout_ms));
}

int acusim_rx_bytes(int port, int ts, const void* data, size_t len, int loop) {
  if ((data == nullptr && len != 0) || len > acusim::wire::kMaxPayload - 64) return -1;
  return result(acusim::wire::kRxBytes, Writer().i32(port).i32(ts).i32(loop).bytes(data, len));
}

int64_t acusim_rx_feed(int port, int ts, int64_t first, const void* data, size_t len) {
  if ((data == nullptr && len != 0) || len > acusim::wire::kMaxPayload - 64) return -1;
  Answer a = ask(acusim::wire::kRxFeed, Writer().i32(port).i32(ts).i64(first).bytes(data, len));
  const std::int64_t at = a.data.i64();
  return a.result == 0 && a.data.ok() ? at : -1;
}

int acusim_rx_silence(int port, int ts) {
  return result(acusim::wire::kRxSilence, Writer().i32(port).i32(ts));
}

int acusim_rx_generator(int port, int ts, VSIM_GEN gen, void* ctx) {
  return acusim::Matrix::get().rx_generator(port, ts, gen, ctx);
}

int acusim_rx_digits(int port, int ts, const char* digits, int type, unsigned after_ms,
                     unsigned gap_ms) {
  if (digits == nullptr) return -1;
  return result(acusim::wire::kRxDigits,
                Writer().i32(port).i32(ts).text(digits).i32(type).u32(after_ms).u32(gap_ms));
}

int acusim_tx_read(int port, int ts, int64_t first, unsigned char* out, int count,
                   long timeout_ms) {
  if (out == nullptr || count < 0) return -1;
  Answer a =
      ask(acusim::wire::kTxRead, Writer().i32(port).i32(ts).i64(first).i32(count).i64(timeout_ms));
  if (a.result < 0) return -1;
  const std::vector<std::uint8_t> d = a.data.bytes(acusim::wire::kMaxPayload);
  if (!a.data.ok() || d.size() != static_cast<std::size_t>(count)) return -1;
  if (!d.empty()) std::memcpy(out, d.data(), d.size());
  return a.result;
}

int acusim_tx_digits(int port, int ts, char* buf, size_t size) {
  Answer a = ask(acusim::wire::kTxDigits, Writer().i32(port).i32(ts));
  if (a.result != 0) return -1;
  const std::vector<std::uint8_t> d = a.data.bytes(acusim::wire::kMaxPayload);
  if (!a.data.ok()) return -1;
  if (buf != nullptr && size > 0) {
    const std::size_t n = std::min(size - 1, d.size());
    if (n > 0) std::memcpy(buf, d.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int>(d.size());
}

int acusim_wait_digits(int port, int ts, int count, long timeout_ms) {
  return result(acusim::wire::kWaitDigits, Writer().i32(port).i32(ts).i32(count).i64(timeout_ms));
}

int acusim_join(int port_a, int ts_a, int port_b, int ts_b) {
  return result(acusim::wire::kJoin, Writer().i32(port_a).i32(ts_a).i32(port_b).i32(ts_b));
}

int64_t acusim_now_ms(void) {
  Answer a = ask(acusim::wire::kNow, Writer());
  const std::int64_t ms = a.data.i64();
  return a.result == 0 && a.data.ok() ? ms : -1;
}

int64_t acusim_bus_index(void) {
  Answer a = ask(acusim::wire::kNow, Writer());
  a.data.i64();
  const std::int64_t idx = a.data.i64();
  return a.result == 0 && a.data.ok() ? idx : -1;
}

int acusim_look(ACUSIM_LOOK* looks, int count, int64_t* bus_index) {
  if (count < 0 || count > ACUSIM_MAX_LOOKS || (looks == nullptr && count > 0)) return -1;
  Writer w;
  w.u32(static_cast<std::uint32_t>(count));
  long samples = 0;
  for (int i = 0; i < count; ++i) {
    const ACUSIM_LOOK& l = looks[i];
    if (l.cap < 0 || (l.cap > 0 && l.out == nullptr)) return -1;
    samples += l.cap;
    w.i32(l.port).i32(l.ts).i64(l.read_first).i32(l.behind).i32(l.cap).i64(l.timeout_ms);
    w.i32(l.digits_seen).i64(l.call);
  }
  if (samples > ACUSIM_LOOK_SAMPLES) return -1;
  Answer a = ask(acusim::wire::kLook, w);
  if (a.result != 0) return -1;
  Reader& r = a.data;
  const std::int64_t idx = r.i64();
  for (int i = 0; i < count && r.ok(); ++i) {
    ACUSIM_LOOK& l = looks[i];
    l.read = r.i32();
    const std::vector<std::uint8_t> got = r.bytes(static_cast<std::size_t>(l.cap));
    if (!got.empty()) std::memcpy(l.out, got.data(), got.size());
    l.digits = r.i32();
    const std::vector<std::uint8_t> fresh = r.bytes(acusim::wire::kMaxPayload);
    const std::size_t n = std::min(sizeof l.fresh - 1, fresh.size());
    if (n > 0) std::memcpy(l.fresh, fresh.data(), n);
    l.fresh[n] = '\0';
    l.call_result = r.i32();
    if (l.call_result == 0) l.state = acusim::wire::get_call(r);
  }
  if (!r.done()) return -1;
  if (bus_index != nullptr) *bus_index = idx;
  return 0;
}

int acusim_output(int swdrvr, int stream, int ts, int* mode, int* in_stream, int* in_ts,
                  int* pattern) {
  Answer a = ask(acusim::wire::kOutput, Writer().i32(swdrvr).i32(stream).i32(ts));
  if (a.result != 0) return -1;
  const int m = a.data.i32(), is = a.data.i32(), it = a.data.i32(), p = a.data.i32();
  if (!a.data.ok()) return -1;
  if (mode != nullptr) *mode = m;
  if (in_stream != nullptr) *in_stream = is;
  if (in_ts != nullptr) *in_ts = it;
  if (pattern != nullptr) *pattern = p;
  return 0;
}

int64_t acusim_log_count(void) {
  Answer a = ask(acusim::wire::kLogCount, Writer());
  const std::int64_t n = a.data.i64();
  return a.result == 0 && a.data.ok() ? n : -1;
}

int acusim_log_get(int64_t seq, ACUSIM_LOG* out) {
  Answer a = ask(acusim::wire::kLogGet, Writer().i64(seq));
  if (a.result != 0 || out == nullptr) return -1;
  ACUSIM_LOG e{};
  e.seq = a.data.i64();
  e.media_ms = a.data.i64();
  acusim::wire::set_field(e.function, sizeof e.function, a.data.text(31));
  e.result = a.data.i32();
  e.arg = a.data.i32();
  e.block_size = a.data.u32();
  const std::vector<std::uint8_t> in = a.data.bytes(ACUSIM_LOG_BLOCK);
  const std::vector<std::uint8_t> outb = a.data.bytes(ACUSIM_LOG_BLOCK);
  if (!a.data.ok()) return -1;
  if (!in.empty()) std::memcpy(e.block_in, in.data(), in.size());
  if (!outb.empty()) std::memcpy(e.block_out, outb.data(), outb.size());
  *out = e;
  return 0;
}

int64_t acusim_log_find(const char* function, int64_t seq) {
  if (function == nullptr) return -1;
  Answer a = ask(acusim::wire::kLogFind, Writer().text(function).i64(seq));
  const std::int64_t n = a.data.i64();
  return a.result == 0 && a.data.ok() ? n : -1;
}

int acusim_fail(const char* function, int result_code, int count) {
  if (function == nullptr) return -1;
  return result(acusim::wire::kFail, Writer().text(function).i32(result_code).i32(count));
}

int acusim_fail_clear(const char* function) {
  return result(acusim::wire::kFailClear,
                Writer().u8(function != nullptr ? 1 : 0).text(text_of(function)));
}

int acusim_raw(const void* command, size_t len, void* reply, size_t cap, size_t* reply_len) {
  if (command == nullptr && len != 0) return -1;
  std::vector<std::uint8_t> raw;
  const auto* p = static_cast<const std::uint8_t*>(command);
  if (acusim::remote::active()) {
    if (!acusim::remote::exchange(std::vector<std::uint8_t>(p, p + len), &raw)) return -1;
  } else {
    raw = acusim::wire::serve(p, len);
  }
  std::int32_t r = -1;
  Reader data(nullptr, 0);
  if (!acusim::wire::parse_reply(raw, &r, &data)) return -1;
  const std::size_t n = data.left();
  if (reply != nullptr) std::memcpy(reply, raw.data() + acusim::wire::kHeader, std::min(n, cap));
  if (reply_len != nullptr) *reply_len = n;
  return r;
}

void acusim_lateness(VSIM_LATENESS* out, int reset) {
  if (!acusim::remote::active()) {
    acusim::Matrix::get().lateness(out, reset != 0);
    return;
  }
  Answer a = ask(acusim::wire::kLateness, Writer().i32(reset));
  VSIM_LATENESS l{};
  l.callbacks = static_cast<uint64_t>(a.data.i64());
  l.p50_us = static_cast<uint64_t>(a.data.i64());
  l.p99_us = static_cast<uint64_t>(a.data.i64());
  l.max_us = static_cast<uint64_t>(a.data.i64());
  if (out != nullptr) *out = a.result == 0 && a.data.ok() ? l : VSIM_LATENESS{};
}

}  // extern "C"
