#include "board.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device.h"
#include "matrix.h"
#include "remote.h"
#include "vsbase/futex.h"

namespace acusim {
namespace {

using Guard = std::lock_guard<vsbase::FutexLock>;

constexpr int kFirstHandle = 0x8000;
constexpr int kHandles = 0x8000;
// What the far end may leave waiting, at most.
constexpr std::size_t kMaxPlans = 4096;
constexpr std::size_t kMaxFaults = 1024;
constexpr std::size_t kMaxTransit = 256;

std::int32_t in32(const unsigned char* b, std::size_t off) { return acu_get32(b, off); }
void out32(unsigned char* b, std::size_t off, std::int32_t v) { acu_put32(b, off, v); }

// The text NUL-terminated within n bytes at off; false when it is not.
bool get_text(const unsigned char* b, std::size_t off, std::size_t n, std::string* out) {
  const void* z = std::memchr(b + off, 0, n);
  if (z == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(b + off),
              static_cast<const unsigned char*>(z) - (b + off));
  return true;
}
// s cut to n - 1 characters, NUL-padded to n bytes.
void put_text(unsigned char* b, std::size_t off, std::size_t n, const std::string& s) {
  std::memset(b + off, 0, n);
  std::memcpy(b + off, s.data(), std::min(s.size(), n - 1));
}
std::string cut(const char* s, std::size_t n) {
  const void* z = std::memchr(s, 0, n);
  return std::string(s, z == nullptr ? n : static_cast<const char*>(z) - s);
}

const char* sig_name(int sigsys) {
  switch (sigsys) {
    case S_CAS:
      return "E1CAS";
    case S_ETS300:
      return "ETS300";
    case S_NI2:
      return "NI2";
    case S_T1RBS:
      return "T1RBS";
    case S_DASS2:
      return "DASS2";
    case S_DPNSS:
      return "DPNSS";
    case S_T1LOOP:
      return "T1LOOP";
    default:
      return "UNKNOWN";
  }
}

// The network's cause value of a clearing cause.
int raw_cause(int cause) {
  static constexpr int kRaw[] = {16, 17, 19, 1, 22, 27, 55, 21, 41};
  return cause >= 0 && cause <= LC_CALL_FAILED ? kRaw[cause] : 31;
}

ACUSIM_PORT e1_port(int sigsys) {
  ACUSIM_PORT p{};
  p.sigsys = sigsys;
  p.line = 1;
  p.is_tone = 1;
  p.slots = ACUSIM_E1_SLOTS;
  p.sigts = 1u << 16;
  p.firmware = 1;
  return p;
}

// A voice channel's analysis of the call its bus timeslot carries.
bool far_outcome(long heard_ts, std::int64_t dial_end, const DX_CAP* cap, voxsim::CpaOutcome* out) {
  int port = 0, ts = 0;
  if (!Matrix::get().heard_trunk(heard_ts, &port, &ts)) return false;
  return Board::get().outcome(port, ts, dial_end, cap, &out->cpa, &out->m, &out->measured,
                              &out->at);
}

}  // namespace

// ---- waits -----------------------------------------------------------------

std::int64_t media_now() { return voxsim::MediaClock::get().now(); }

void wait_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::int64_t until,
                 const vsbase::Deadline& real) {
  voxsim::MediaClock& clock = voxsim::MediaClock::get();
  std::atomic<std::uint32_t>& scale = clock.changes();
  const std::uint32_t sc = scale.load(std::memory_order_acquire);
  if (word.load(std::memory_order_acquire) != seen) return;
  std::int64_t limit = kNever;
  if (until != kNever) limit = clock.real_at(until);
  if (const timespec* r = real.abs(); r != nullptr)
    limit = std::min<std::int64_t>(
        limit, static_cast<std::int64_t>(r->tv_sec) * 1000000000LL + r->tv_nsec);
  timespec abs{};
  if (limit != kNever) {
    abs.tv_sec = static_cast<time_t>(limit / 1000000000LL);
    abs.tv_nsec = static_cast<long>(limit % 1000000000LL);
  }
  using vsbase::futex::waitv_of;
  const futex_waitv w[2] = {waitv_of(&word, seen, vsbase::FutexScope::local),
                            waitv_of(&scale, sc, vsbase::FutexScope::local)};
  vsbase::futex::wait_any(w, 2, limit == kNever ? nullptr : &abs);
}

void bump(std::atomic<std::uint32_t>& word) {
  word.fetch_add(1, std::memory_order_acq_rel);
  vsbase::futex::wake(&word, INT_MAX, vsbase::FutexScope::local);
}

// ---- the script ---------------------------------------------------------------

bool Script::at(std::int64_t when, std::function<void()> action) {
  {
    Guard g(lock_);
    if (queue_.size() >= kMax) return false;
    queue_.emplace(when, std::move(action));
  }
  voxsim::Pacer::get().schedule(*this, when);
  return true;
}

void Script::clear() {
  Guard g(lock_);
  queue_.clear();
}

std::int64_t Script::run(std::int64_t now, std::int64_t) {
  for (;;) {
    std::function<void()> f;
    {
      Guard g(lock_);
      if (queue_.empty()) return kNever;
      auto it = queue_.begin();
      if (it->first > now) return it->first;
      f = std::move(it->second);
      queue_.erase(it);
    }
    f();
  }
}

// ---- the board ----------------------------------------------------------------

Board& Board::get() {
  static vsbase::Forever<Board> b;
  return *b;
}

Board::Board() {
  calls_.resize(kHandles);
  for (int i = 1; i < kHandles; ++i) free_.push_back(kFirstHandle + i);
  free_.push_back(kFirstHandle);
  Guard g(mu_);
  set_default_cards();
  voxsim::set_cpa_source(&far_outcome);
  if (const char* e = std::getenv("VS_ACUSIM_SERVE"); e != nullptr && (*e == '1' || *e == 'Y'))
    remote::serve();
}

Config Board::config() {
  Guard g(mu_);
  return cfg_;
}

void Board::apply_configure() {
  for (auto& c : calls_)
    if (c && !c->released) drop(*c);
  slots_.assign(cfg_.ports.size() * ACU_TIMESLOTS, {});
  opened_.assign(slots_.size(), false);
  ended_.clear();
  ++epoch_;
  script_.clear();
  std::vector<Matrix::PortMap> map;
  for (std::size_t p = 0; p < cfg_.ports.size(); ++p)
    map.push_back({cfg_.ports[p].card, cfg_.stream_of(static_cast<int>(p)),
                   cfg_.paired_of(static_cast<int>(p))});
  Matrix::get().configure(map, static_cast<int>(cfg_.cards.size()));
}

bool Board::cards_valid(int count, int kind) {
  return kind >= 1 && kind <= 5 && count >= 1 && count <= ACU_MAX_DRIVERS &&
         count * (kind == 5 ? 4 : 2) <= ACU_MAX_PORTS;
}

int Board::default_cards() {
  const char* e = std::getenv("VS_ACUSIM_CARDS");
  if (e == nullptr || *e == '\0') return 1;
  char* end = nullptr;
  const long n = std::strtol(e, &end, 10);
  if (*end != '\0' || !cards_valid(static_cast<int>(std::clamp<long>(n, 0, INT_MAX)), 1)) {
    std::fprintf(stderr,
                 "VS_ACUSIM_CARDS=%s is not a card count from 1 to %d: the simulated trunk board "
                 "has one card\n",
                 e, ACU_MAX_DRIVERS);
    return 1;
  }
  return static_cast<int>(n);
}

// Lock held.
void Board::put_cards(int count, int kind, int sigsys) {
  const int per = kind == 5 ? 4 : 2;
  cfg_.cards.clear();
  cfg_.ports.clear();
  for (int c = 0; c < count; ++c) {
    cfg_.cards.push_back(Card{kind, c * per, per, 0});
    for (int l = 0; l < per; ++l) cfg_.ports.push_back(Port{e1_port(sigsys), c, l, 0});
  }
  apply_configure();
}

// Lock held.
void Board::set_default_cards() { put_cards(default_cards(), 1, S_ETS300); }

int Board::set_cards(int count, int kind, int sigsys) {
  if (!cards_valid(count, kind)) return -1;
  Guard g(mu_);
  put_cards(count, kind, sigsys);
  return 0;
}

int Board::set_port(int port, const ACUSIM_PORT& cfg) {
  if (cfg.line < 1 || cfg.line > 4) return -1;
  Guard g(mu_);
  if (!cfg_.valid_port(port)) return -1;
  cfg_.ports[port].cfg = cfg;
  return 0;
}

void Board::reset() {
  {
    Guard g(mu_);
    plans_.clear();
    set_default_cards();
  }
  {
    Guard g(log_mu_);
    log_.clear();
    log_seq_ = 0;
  }
  fail_clear(nullptr);
}

// ---- calls ---------------------------------------------------------------------

CallP Board::find(int handle) {
  if ((handle & ~0xFFFF) != 0 || (handle & kFirstHandle) == 0) return nullptr;
  CallP c = calls_[static_cast<std::size_t>(handle & (kHandles - 1))];
  return c && !c->released ? c : nullptr;
}

CallP Board::resolve(long call) {
  if (call < 0x10000) return find(static_cast<int>(call));
  const long slot = call - 0x10000;
  if (slot >= static_cast<long>(slots_.size())) return nullptr;
  CallP held;
  const auto& hs = slots_[static_cast<std::size_t>(slot)];
  for (auto it = hs.rbegin(); it != hs.rend(); ++it) {
    CallP c = find(*it);
    if (!c) continue;
    if (!c->held()) return c;
    if (!held) held = c;
  }
  return held;
}

CallP Board::armed(int port, int ts) {
  if (!cfg_.valid_port(port) || ts < 0 || ts >= ACU_TIMESLOTS) return nullptr;
  for (int h : slots_[static_cast<std::size_t>(port * ACU_TIMESLOTS + ts)]) {
    CallP c = find(h);
    if (c && !c->outgoing && c->state == ACUL_CS_WAIT_FOR_INCOMING) return c;
  }
  return nullptr;
}

int Board::check_slot(int port, int ts) {
  if (!cfg_.valid_port(port)) return ERR_NET;
  if (ts < 0 || ts >= ACU_TIMESLOTS) return ERR_PARM;
  const Port& p = cfg_.ports[port];
  if (p.cfg.firmware == 0) return ERR_NOFIRMWARE;
  if ((p.cfg.slots & (1u << ts)) == 0) return ERR_TSBAR;
  return 0;
}

CallP Board::create(int port, int ts, bool outgoing) {
  if (free_.empty()) return nullptr;
  const int h = free_.front();
  free_.pop_front();
  auto c = std::make_shared<Call>();
  c->handle = h;
  c->port = port;
  c->ts = ts;
  c->outgoing = outgoing;
  c->dpnss = cfg_.ports[port].cfg.sigsys == S_DPNSS;
  c->order = ++order_;
  calls_[static_cast<std::size_t>(h & (kHandles - 1))] = c;
  slots_[static_cast<std::size_t>(port * ACU_TIMESLOTS + ts)].push_back(h);
  opened_[static_cast<std::size_t>(port * ACU_TIMESLOTS + ts)] = true;
  ended_.erase(h);
  return c;
}

void Board::changed(Call& c) {
  last_changed_ = c.handle;
  bump(c.changes);
  bump(any_);
}

void Board::set_state(Call& c, long state) {
  c.state = state;
  changed(c);
}

void Board::drop(Call& c) {
  const CallP keep = calls_[static_cast<std::size_t>(c.handle & (kHandles - 1))];
  c.released = true;
  describe(c, &ended_[c.handle]);
  if (static_cast<std::size_t>(c.port * ACU_TIMESLOTS + c.ts) < slots_.size()) {
    auto& hs = slots_[static_cast<std::size_t>(c.port * ACU_TIMESLOTS + c.ts)];
    hs.erase(std::remove(hs.begin(), hs.end(), c.handle), hs.end());
  }
  calls_[static_cast<std::size_t>(c.handle & (kHandles - 1))].reset();
  free_.push_back(c.handle);
  changed(c);
}

bool Board::later(unsigned after_ms, std::function<void()> f) {
  const std::uint64_t ep = epoch_;
  return script_.at(media_now() + static_cast<std::int64_t>(after_ms) * kNsPerMs,
                    [this, ep, f = std::move(f)] {
                      Guard g(mu_);
                      if (ep == epoch_) f();
                    });
}

// ---- board information ---------------------------------------------------------

int Board::init(unsigned char* b) {
  Guard g(mu_);
  const int card = in32(b, ACU_INIT_CARD);
  int n = static_cast<int>(cfg_.ports.size());
  if (card != -1) {
    if (card < 0 || card >= static_cast<int>(cfg_.cards.size())) return ERR_NET;
    n = cfg_.cards[static_cast<std::size_t>(card)].nports;
  }
  out32(b, ACU_INIT_NPORTS, n);
  return 0;
}

int Board::nports() {
  Guard g(mu_);
  return static_cast<int>(cfg_.ports.size());
}

int Board::signal_info(unsigned char* b, std::size_t size) {
  Guard g(mu_);
  for (std::size_t p = 0; p < cfg_.ports.size() && (p + 1) * ACU_SIGINFO_SIZE <= size; ++p) {
    unsigned char* e = b + p * ACU_SIGINFO_SIZE;
    std::memset(e, 0, ACU_SIGINFO_SIZE);
    const ACUSIM_PORT& c = cfg_.ports[p].cfg;
    out32(e, ACU_SIGINFO_PORT, static_cast<std::int32_t>(p));
    put_text(e, ACU_SIGINFO_NAME, ACU_SIGINFO_NAME_LEN, sig_name(c.sigsys));
    out32(e, ACU_SIGINFO_SLOTS, static_cast<std::int32_t>(c.slots));
    put_text(e, ACU_SIGINFO_FIRMWARE, ACU_SIGINFO_FIRMWARE_LEN, c.firmware != 0 ? "3.12" : "?");
  }
  return 0;
}

int Board::type(int port) {
  Guard g(mu_);
  return cfg_.valid_port(port) ? cfg_.ports[port].cfg.sigsys : ERR_NET;
}

int Board::line(int port) {
  Guard g(mu_);
  return cfg_.valid_port(port) ? cfg_.ports[port].cfg.line : ERR_NET;
}

int Board::is_tone(int port) {
  Guard g(mu_);
  return cfg_.valid_port(port) && cfg_.ports[port].cfg.is_tone != 0 ? 1 : 0;
}

int Board::tsinfo(unsigned char* b) {
  Guard g(mu_);
  const int port = in32(b, ACU_TSINFO_PORT);
  if (!cfg_.valid_port(port)) return ERR_NET;
  out32(b, ACU_TSINFO_MASK, static_cast<std::int32_t>(cfg_.ports[port].cfg.sigts));
  return 0;
}

int Board::sysinfo(unsigned char* b) {
  Guard g(mu_);
  const int port = in32(b, ACU_SYSINFO_PORT);
  if (!cfg_.valid_port(port)) return ERR_NET;
  const Port& p = cfg_.ports[port];
  const Card& c = cfg_.cards[static_cast<std::size_t>(p.card)];
  out32(b, ACU_SYSINFO_CARD, p.card);
  out32(b, ACU_SYSINFO_PORTS, c.nports);
  out32(b, ACU_SYSINFO_LOCAL, p.local);
  char name[ACU_SYSINFO_NAME_LEN];
  std::snprintf(name, sizeof name, "SIMTRUNK-%d", c.kind);
  put_text(b, ACU_SYSINFO_NAME, ACU_SYSINFO_NAME_LEN, name);
  out32(b, ACU_SYSINFO_KIND, c.kind);
  return 0;
}

int Board::port_2_swdrvr(int port) {
  Guard g(mu_);
  return cfg_.valid_port(port) ? cfg_.ports[port].card : ERR_NET;
}

int Board::port_2_stream(int port) {
  Guard g(mu_);
  return cfg_.valid_port(port) ? cfg_.stream_of(port) : ERR_NET;
}

int Board::handle_2(int handle, int what) {
  Guard g(mu_);
  CallP c = find(handle);
  if (!c) return ERR_HANDLE;
  return what == 0 ? c->port : what == 1 ? (c->outgoing ? ACU_IO_OUT : ACU_IO_IN) : c->ts;
}

int Board::trace(unsigned char* b) {
  Guard g(mu_);
  const int port = in32(b, ACU_TRACE_PORT);
  if (!cfg_.valid_port(port)) return ERR_NET;
  cfg_.ports[port].trace = in32(b, ACU_TRACE_ONOFF) != 0 ? 1 : 0;
  return 0;
}

int Board::drivers() {
  Guard g(mu_);
  return static_cast<int>(cfg_.cards.size());
}

bool Board::valid_driver(int drv) {
  Guard g(mu_);
  return drv >= 0 && drv < static_cast<int>(cfg_.cards.size());
}

int Board::card_info(int drv, unsigned char* b) {
  Guard g(mu_);
  if (drv < 0 || drv >= static_cast<int>(cfg_.cards.size())) return ERR_SW_DEVICE_ERROR;
  const Card& c = cfg_.cards[static_cast<std::size_t>(drv)];
  std::memset(b, 0, ACU_CARDINFO_SIZE);
  out32(b, ACU_CARDINFO_TYPE, c.kind);
  out32(b, ACU_CARDINFO_PRESENT, 1);
  out32(b, ACU_CARDINFO_CAPACITY, c.nports);
  out32(b, ACU_CARDINFO_PHYSADDR, 0xD0000 + drv * 0x1000);
  out32(b, ACU_CARDINFO_IOADDR, 0x300 + drv * 0x10);
  out32(b, ACU_CARDINFO_IRQ, 10);
  char serial[ACU_CARDINFO_SERIAL_LEN];
  std::snprintf(serial, sizeof serial, "SIM%05d", drv + 1);
  put_text(b, ACU_CARDINFO_SERIAL, ACU_CARDINFO_SERIAL_LEN, serial);
  return 0;
}

int Board::clock_control(int drv, int mode) {
  Guard g(mu_);
  if (drv < 0 || drv >= static_cast<int>(cfg_.cards.size())) return ERR_SW_DEVICE_ERROR;
  if (mode < 0 || mode > 127) return ERR_SW_INVALID_CLOCK_PARM;
  cfg_.cards[static_cast<std::size_t>(drv)].clock = mode;
  return 0;
}

// ---- incoming calls ---------------------------------------------------------------

int Board::openin(unsigned char* b) {
  Guard g(mu_);
  const int port = in32(b, ACU_OPENIN_NET), ts = in32(b, ACU_OPENIN_TS);
  if (const int r = check_slot(port, ts); r != 0) return r;
  if (!slots_[static_cast<std::size_t>(port * ACU_TIMESLOTS + ts)].empty()) return ERR_TSBUSY;
  CallP c = create(port, ts, false);
  if (!c) return ERR_BUFFER;
  c->cnf = in32(b, ACU_OPENIN_CNF);
  out32(b, ACU_OPENIN_HANDLE, c->handle);
  set_state(*c, ACUL_CS_WAIT_FOR_INCOMING);
  return 0;
}

int Board::accept(int handle) {
  Guard g(mu_);
  CallP c = find(handle);
  if (!c) return ERR_HANDLE;
  if (c->state != ACUL_CS_INCOMING_CALL_DET || c->accepted)
    return c->cleared() ? ERR_NOCALLIP : ERR_COMMAND;
  c->accepted = true;
  if (cfg_.ports[c->port].cfg.sigsys == S_T1RBS) {
    later(ACU_T1RBS_ANSWER_MS, [this, c] {
      if (!c->released && c->state == ACUL_CS_INCOMING_CALL_DET)
        set_state(*c, ACUL_CS_CALL_CONNECTED);
    });
  } else {
    set_state(*c, ACUL_CS_CALL_CONNECTED);
  }
  return 0;
}

int Board::disconnect(unsigned char* b) {
  Guard g(mu_);
  CallP c = find(in32(b, ACU_CAUSE_HANDLE));
  if (!c) return ERR_HANDLE;
  if (c->state == ACUL_CS_IDLE) return 0;
  if (c->state != ACUL_CS_REMOTE_DISCONNECT) c->cause = in32(b, ACU_CAUSE_CAUSE);
  c->revert = -1;
  set_state(*c, ACUL_CS_IDLE);
  return 0;
}

int Board::release(unsigned char* b) {
  Guard g(mu_);
  CallP c = find(in32(b, ACU_CAUSE_HANDLE));
  if (!c) return ERR_HANDLE;
  if (c->state != ACUL_CS_IDLE && c->state != ACUL_CS_REMOTE_DISCONNECT)
    c->cause = in32(b, ACU_CAUSE_CAUSE);
  c->state = ACUL_CS_IDLE;
  drop(*c);
  return 0;
}

int Board::getcause(unsigned char* b) {
  Guard g(mu_);
  CallP c = find(in32(b, ACU_CAUSE_HANDLE));
  if (!c) return ERR_HANDLE;
  out32(b, ACU_CAUSE_CAUSE, c->cause);
  out32(b, ACU_CAUSE_RAW, raw_cause(c->cause));
  return 0;
}

int Board::originating(int handle) {
  Guard g(mu_);
  CallP c = find(handle);
  if (!c) return ERR_HANDLE;
  if (c->outgoing || !c->offered) return ERR_NOCALLIP;
  if (c->withholding) {
    c->withholding = false;
    c->orig += c->withheld;
    c->withheld.clear();
    ++c->details;
    changed(*c);
  }
  return 0;
}

int Board::event(unsigned char* b) {
  const int handle = in32(b, ACU_EVENT_HANDLE);
  const int timeout = in32(b, ACU_EVENT_TIMEOUT);
  if (timeout < -1) return ERR_PARM;
  const std::int64_t start = media_now();
  const std::int64_t until =
      timeout < 0 ? kNever : start + static_cast<std::int64_t>(timeout) * kNsPerMs;
  std::unique_lock<vsbase::FutexLock> lk(mu_);
  CallP c;
  std::uint32_t seen_any = any_.load(std::memory_order_acquire);
  if (handle != 0) {
    c = find(handle);
    if (!c) return ERR_HANDLE;
  }
  for (;;) {
    if (c && c->released) return ERR_HANDLE;
    const bool changed_now =
        c ? c->state != c->reported : any_.load(std::memory_order_acquire) != seen_any;
    const std::int64_t now = media_now();
    if (changed_now || now >= until) {
      long state = ACUL_CS_IDLE;
      int who = handle;
      if (!c && changed_now) c = find(last_changed_);
      if (c) {
        state = c->state;
        c->reported = state;
        if (changed_now && c->revert >= 0) {
          c->state = c->revert;
          c->revert = -1;
        }
        who = c->handle;
      }
      out32(b, ACU_EVENT_HANDLE, who);
      out32(b, ACU_EVENT_STATE, static_cast<std::int32_t>(state));
      std::int64_t waited = (now - start) / kNsPerMs;
      if (!changed_now && timeout >= 0) waited = timeout;
      if (timeout >= 0) waited = std::min<std::int64_t>(waited, timeout);
      out32(b, ACU_EVENT_TIMEOUT,
            static_cast<std::int32_t>(std::min<std::int64_t>(waited, INT_MAX)));
      return 0;
    }
    const std::atomic<std::uint32_t>& word = c ? c->changes : any_;
    const std::uint32_t seen = word.load(std::memory_order_acquire);
    lk.unlock();
    wait_change(word, seen, until, vsbase::Deadline::never());
    lk.lock();
  }
}

int Board::details(unsigned char* b, bool dpnss_block) {
  const int timeout = in32(b, ACU_DETAILS_TIMEOUT);
  if (timeout < -1) return ERR_PARM;
  const std::int64_t start = media_now();
  const std::int64_t until =
      timeout < 0 ? kNever : start + static_cast<std::int64_t>(timeout) * kNsPerMs;
  std::unique_lock<vsbase::FutexLock> lk(mu_);
  CallP c = find(in32(b, ACU_DETAILS_HANDLE));
  if (!c) return ERR_HANDLE;
  if (!c->offered) {
    out32(b, ACU_DETAILS_VALID, 0);
    return 0;
  }
  const long state0 = c->state;
  std::int64_t now = media_now();
  while (c->details == c->details_seen && c->state == state0 && !c->released && now < until) {
    const std::uint32_t seen = c->changes.load(std::memory_order_acquire);
    lk.unlock();
    wait_change(c->changes, seen, until, vsbase::Deadline::never());
    lk.lock();
    now = media_now();
  }
  if (c->released) return ERR_HANDLE;
  const bool new_numbers = c->details != c->details_seen || c->state != state0;
  c->details_seen = c->details;
  out32(b, ACU_DETAILS_VALID, 1);
  out32(b, ACU_DETAILS_STREAM, cfg_.stream_of(c->port));
  out32(b, ACU_DETAILS_TS, c->ts);
  out32(b, ACU_DETAILS_CALLTYPE, c->outgoing ? ACU_CALL_OUT : ACU_CALL_IN);
  out32(b, ACU_DETAILS_COMP, c->complete ? 1 : 0);
  put_text(b, ACU_DETAILS_DEST, ACU_ADDR_LEN, c->dest);
  put_text(b, ACU_DETAILS_ORIG, ACU_ADDR_LEN, c->orig);
  put_text(b, ACU_DETAILS_CONNECTED, ACU_ADDR_LEN, c->connected);
  put_text(b, ACU_DETAILS_REDIRECT, ACU_ADDR_LEN, c->redirect);
  if (dpnss_block) {
    for (int i = 0; i < ACU_DPNS_DETAILS_DIVERT_WORDS; ++i)
      out32(b, ACU_DPNS_DETAILS_DIVERT + 4 * i, i == 0 ? c->divert : 0);
    put_text(b, ACU_DPNS_DETAILS_DIVERTED, ACU_ADDR_LEN, c->diverted);
    b[ACU_DPNS_DETAILS_CLC] = static_cast<unsigned char>(c->clc);
  }
  std::int64_t left = 0;
  if (timeout < 0)
    left = -1;
  else if (new_numbers)
    left = std::max<std::int64_t>(0, timeout - (now - start) / kNsPerMs);
  out32(b, ACU_DETAILS_TIMEOUT, static_cast<std::int32_t>(left));
  return 0;
}

// ---- outbound calls -----------------------------------------------------------------

std::shared_ptr<const ACUSIM_PLAN> Board::plan_for(const std::string& number) {
  auto it = plans_.find(number);
  if (it == plans_.end()) it = plans_.find("*");
  return it == plans_.end() ? nullptr : it->second;
}

int Board::openout(unsigned char* b, bool dpnss_block) {
  Guard g(mu_);
  const int port = in32(b, ACU_OPENOUT_NET), ts = in32(b, ACU_OPENOUT_TS);
  out32(b, ACU_OPENOUT_HANDLE, 0);
  if (const int r = check_slot(port, ts); r != 0) return r;
  const bool dpnss = cfg_.ports[port].cfg.sigsys == S_DPNSS;
  if (dpnss_block && !dpnss) return ERR_COMMAND;
  std::string dest, orig;
  if (!get_text(b, ACU_OPENOUT_DEST, ACU_ADDR_LEN, &dest) ||
      !get_text(b, ACU_OPENOUT_ORIG, ACU_ADDR_LEN, &orig))
    return ERR_PARM;
  for (int h : slots_[static_cast<std::size_t>(port * ACU_TIMESLOTS + ts)]) {
    CallP o = find(h);
    if (o && !o->held()) return ERR_TSBUSY;
  }
  std::shared_ptr<const ACUSIM_PLAN> plan = plan_for(dest);
  if (plan && plan->result != 0) return plan->result;
  CallP c = create(port, ts, true);
  if (!c) return ERR_BUFFER;
  c->dest = dest;
  c->orig = orig;
  c->cnf = in32(b, ACU_OPENOUT_CNF);
  c->complete = in32(b, ACU_OPENOUT_COMP) != 0;
  c->offered = true;
  c->plan = plan;
  c->placed_at = media_now();
  if (dpnss_block) c->clc = b[ACU_DPNS_OPENOUT_CLC];
  if (plan) {
    c->connected = cut(plan->connected, sizeof plan->connected);
    c->clear_on_hold = plan->reject_hold == ACUSIM_HOLD_CLEARS;
    c->reject_hold = plan->reject_hold != 0 && !c->clear_on_hold;
    c->reject_transfer = plan->reject_transfer != 0;
  }
  out32(b, ACU_OPENOUT_HANDLE, c->handle);
  set_state(*c, ACUL_CS_WAIT_FOR_OUTGOING);
  auto step = [this, c](long state, int cause) {
    if (c->released) return;
    if (c->state != ACUL_CS_WAIT_FOR_OUTGOING && c->state != ACUL_CS_OUTGOING_RINGING &&
        c->state != ACUL_CS_CALL_CONNECTED)
      return;
    if (state == ACUL_CS_REMOTE_DISCONNECT || state == ACUL_CS_IDLE) {
      c->cause = cause;
      state = ACUL_CS_REMOTE_DISCONNECT;
    }
    set_state(*c, state);
  };
  if (!plan) {
    later(0, [step] { step(ACUL_CS_CALL_CONNECTED, 0); });
  } else {
    const int n = std::clamp(plan->nsteps, 0, ACUSIM_MAX_STEPS);
    for (int i = 0; i < n; ++i) {
      const ACUSIM_STEP s = plan->steps[i];
      // A step at 0 ms is the network's immediate answer: in force when
      // call_openout returns.
      if (s.at_ms == 0)
        step(s.state, s.cause);
      else
        later(s.at_ms, [step, s] { step(s.state, s.cause); });
    }
  }
  return 0;
}

bool Board::outcome(int port, int ts, std::int64_t dial_end, const DX_CAP* cap, VSIM_CPA* cpa,
                    VSIM_CPA_MEASURE* m, bool* measured, std::int64_t* at) {
  Guard g(mu_);
  if (!cfg_.valid_port(port) || ts < 0 || ts >= ACU_TIMESLOTS) return false;
  CallP c;
  for (int h : slots_[static_cast<std::size_t>(port * ACU_TIMESLOTS + ts)]) {
    CallP o = find(h);
    if (o && o->outgoing && (!c || o->order > c->order)) c = o;
  }
  if (!c) return false;
  *cpa = VSIM_CPA{};
  *m = VSIM_CPA_MEASURE{};
  *measured = false;
  const ACUSIM_PLAN* p = c->plan.get();
  if (p == nullptr) {
    cpa->cpterm = CR_CNCT;
    cpa->conntype = CON_CAD;
    *at = c->placed_at;
    return true;
  }
  if (p->cpa.cpterm != 0) {
    *cpa = p->cpa;
    *m = p->measure;
    *measured = true;
    *at = c->placed_at + static_cast<std::int64_t>(p->cpa.delay_ms) * kNsPerMs;
    cpa->delay_ms = 0;
    return true;
  }
  const int n = std::clamp(p->nsteps, 0, ACUSIM_MAX_STEPS);
  for (int i = 0; i < n; ++i) {
    const ACUSIM_STEP& s = p->steps[i];
    const std::int64_t t = c->placed_at + static_cast<std::int64_t>(s.at_ms) * kNsPerMs;
    if (s.state == ACUL_CS_CALL_CONNECTED) {
      cpa->cpterm = CR_CNCT;
      cpa->conntype = CON_CAD;
      *at = t;
      return true;
    }
    if (s.state == ACUL_CS_REMOTE_DISCONNECT || s.state == ACUL_CS_IDLE) {
      cpa->cpterm = s.cause == LC_NUMBER_BUSY ? CR_BUSY
                    : s.cause == LC_NO_ANSWER ? CR_NOANS
                                              : CR_NORB;
      *at = t;
      return true;
    }
  }
  const unsigned noanswer =
      cap != nullptr && cap->ca_noanswer != 0 ? cap->ca_noanswer * 10u : 30000u;
  cpa->cpterm = CR_NOANS;
  *at = dial_end + static_cast<std::int64_t>(noanswer) * kNsPerMs;
  return true;
}

// ---- connected calls -----------------------------------------------------------------

int Board::put_charge(unsigned char* b) {
  Guard g(mu_);
  CallP c = find(in32(b, ACU_CHARGE_HANDLE));
  if (!c) return ERR_HANDLE;
  if (c->state != ACUL_CS_CALL_CONNECTED && !c->held()) return ERR_NOCALLIP;
  if (b[ACU_CHARGE_KIND] == 0) ++c->hook_flashes;
  changed(*c);
  return 0;
}

int Board::hold(int handle) {
  Guard g(mu_);
  CallP c = find(handle);
  if (!c) return ERR_HANDLE;
  if (c->state != ACUL_CS_CALL_CONNECTED) return c->cleared() ? ERR_NOCALLIP : ERR_COMMAND;
  if (c->clear_on_hold) {
    c->cause = LC_NORMAL;
    set_state(*c, ACUL_CS_REMOTE_DISCONNECT);
  } else if (c->reject_hold) {
    c->revert = ACUL_CS_CALL_CONNECTED;
    set_state(*c, ACUL_CS_HOLD_REJECT);
  } else {
    set_state(*c, ACUL_CS_HOLD);
  }
  return 0;
}

int Board::reconnect(int handle) {
  Guard g(mu_);
  CallP c = find(handle);
  if (!c) return ERR_HANDLE;
  if (c->state != ACUL_CS_HOLD) return c->cleared() ? ERR_NOCALLIP : ERR_COMMAND;
  set_state(*c, ACUL_CS_CALL_CONNECTED);
  return 0;
}

int Board::transfer(unsigned char* b) {
  Guard g(mu_);
  CallP a = find(in32(b, ACU_TRANSFER_HANDLEA));
  CallP c = find(in32(b, ACU_TRANSFER_HANDLEC));
  if (!a || !c || a == c) return ERR_HANDLE;
  if (a->state != ACUL_CS_HOLD) return a->cleared() ? ERR_NOCALLIP : ERR_COMMAND;
  if (c->state != ACUL_CS_CALL_CONNECTED && c->state != ACUL_CS_OUTGOING_RINGING &&
      c->state != ACUL_CS_WAIT_FOR_OUTGOING)
    return ERR_NOCALLIP;
  if (a->reject_transfer || c->reject_transfer) {
    a->revert = ACUL_CS_HOLD;
    set_state(*a, ACUL_CS_TRANSFER_REJECT);
    return 0;
  }
  a->joined = c->handle;
  c->joined = a->handle;
  a->cause = c->cause = LC_NORMAL;
  set_state(*a, ACUL_CS_IDLE);
  set_state(*c, ACUL_CS_IDLE);
  return 0;
}

int Board::feature(unsigned char* b) {
  Guard g(mu_);
  CallP c = find(in32(b, ACU_FEAT_HANDLE));
  if (!c) return ERR_HANDLE;
  if (!c->dpnss) return ERR_COMMAND;
  const int code = in32(b, ACU_FEAT_CODE);
  switch (code) {
    case ACU_FEAT_HOLD:
      if (c->state != ACUL_CS_CALL_CONNECTED) return c->cleared() ? ERR_NOCALLIP : ERR_COMMAND;
      if (c->reject_hold) {
        c->revert = ACUL_CS_CALL_CONNECTED;
        set_state(*c, ACUL_CS_HOLD_REJECT);
      } else {
        set_state(*c, ACUL_CS_DPNS_HOLDING);
      }
      return 0;
    case ACU_FEAT_RECONNECT:
      if (c->state != ACUL_CS_DPNS_HOLDING) return c->cleared() ? ERR_NOCALLIP : ERR_COMMAND;
      set_state(*c, ACUL_CS_CALL_CONNECTED);
      return 0;
    case ACU_FEAT_TRANSFER_ORIG:
    case ACU_FEAT_TRANSFER_TERM: {
      if (c->cleared()) return ERR_NOCALLIP;
      c->designation = code;
      const int other =
          code == ACU_FEAT_TRANSFER_ORIG ? ACU_FEAT_TRANSFER_TERM : ACU_FEAT_TRANSFER_ORIG;
      for (const CallP& o : calls_) {
        if (!o || o->released || o == c || !o->dpnss || o->designation != other || o->cleared())
          continue;
        if (c->reject_transfer || o->reject_transfer) {
          c->revert = c->state;
          c->designation = 0;
          set_state(*c, ACUL_CS_TRANSFER_REJECT);
          return 0;
        }
        c->joined = o->handle;
        o->joined = c->handle;
        c->designation = o->designation = 0;
        set_state(*c, ACUL_CS_DPNS_TRANSIT);
        set_state(*o, ACUL_CS_DPNS_TRANSIT);
        return 0;
      }
      changed(*c);
      return 0;
    }
    default:
      return ERR_OCTET;
  }
}

int Board::transit_get(unsigned char* b) {
  const int timeout = in32(b, ACU_TRANSIT_TIMEOUT);
  if (timeout < -1) return ERR_PARM;
  const std::int64_t until =
      timeout < 0 ? kNever : media_now() + static_cast<std::int64_t>(timeout) * kNsPerMs;
  std::unique_lock<vsbase::FutexLock> lk(mu_);
  CallP c = find(in32(b, ACU_TRANSIT_HANDLE));
  if (!c) return ERR_HANDLE;
  if (!c->dpnss) return ERR_COMMAND;
  while (c->transit_in.empty() && !c->released && !c->cleared() && media_now() < until) {
    const std::uint32_t seen = c->changes.load(std::memory_order_acquire);
    lk.unlock();
    wait_change(c->changes, seen, until, vsbase::Deadline::never());
    lk.lock();
  }
  if (c->transit_in.empty()) {
    out32(b, ACU_TRANSIT_VALID, 0);
    return c->released ? ERR_HANDLE : ERR_CFAIL;
  }
  const std::string text = c->transit_in.front();
  c->transit_in.pop_front();
  std::memset(b + ACU_TRANSIT_TEXT, 0, ACU_TRANSIT_TEXT_LEN);
  std::memcpy(b + ACU_TRANSIT_TEXT, text.data(),
              std::min<std::size_t>(text.size(), ACU_TRANSIT_TEXT_LEN));
  out32(b, ACU_TRANSIT_VALID, 1);
  if (c->transit_in.empty() && (c->state & ACUL_CS_DPNS_IN_TRANSIT) != 0)
    set_state(*c, c->state & ~ACUL_CS_DPNS_IN_TRANSIT);
  return 0;
}

int Board::transit_send(unsigned char* b) {
  Guard g(mu_);
  CallP c = find(in32(b, ACU_TRANSIT_HANDLE));
  if (!c) return ERR_HANDLE;
  if (!c->dpnss) return ERR_COMMAND;
  if (c->cleared() || c->state == ACUL_CS_WAIT_FOR_INCOMING) return ERR_NOCALLIP;
  if (c->transit_out.size() >= kMaxTransit) return ERR_BUFFER;
  c->transit_out.push_back(
      cut(reinterpret_cast<const char*>(b + ACU_TRANSIT_TEXT), ACU_TRANSIT_TEXT_LEN));
  changed(*c);
  return 0;
}

// ---- the far end -----------------------------------------------------------------------

namespace {
void append_numbers(Call& c, const ACUSIM_NUMBERS& n, bool first) {
  const std::string calling = cut(n.calling, sizeof n.calling);
  if (first && n.calling_on_request != 0)
    c.withheld += calling, c.withholding = true;
  else if (c.withholding)
    c.withheld += calling;
  else
    c.orig += calling;
  c.dest += cut(n.called, sizeof n.called);
  c.connected += cut(n.connected, sizeof n.connected);
  c.redirect += cut(n.redirecting, sizeof n.redirecting);
  c.diverted += cut(n.diverted, sizeof n.diverted);
  if (n.divert != 0) c.divert = n.divert;
  if (n.clc != 0) c.clc = n.clc;
  if (n.complete != 0) c.complete = true;
  ++c.details;
}
}  // namespace

int Board::ring(int port, int ts, const ACUSIM_NUMBERS& n, unsigned after_ms) {
  Guard g(mu_);
  if (!cfg_.valid_port(port) || ts < 0 || ts >= ACU_TIMESLOTS) return -1;
  auto offer = [this, port, ts, n] {
    CallP c = armed(port, ts);
    if (!c) return false;
    c->offered = true;
    append_numbers(*c, n, true);
    set_state(*c, ACUL_CS_INCOMING_CALL_DET);
    return true;
  };
  if (after_ms == 0) return offer() ? 0 : -1;
  return later(after_ms, [offer] { offer(); }) ? 0 : -1;
}

int Board::numbers(long call, const ACUSIM_NUMBERS& n, unsigned after_ms) {
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c) return -1;
  return later(after_ms,
               [this, c, n] {
                 if (c->released) return;
                 append_numbers(*c, n, false);
                 changed(*c);
               })
             ? 0
             : -1;
}

int Board::clear(long call, int cause, unsigned after_ms) {
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c) return -1;
  return later(after_ms,
               [this, c, cause] {
                 if (c->released || c->cleared() || c->state == ACUL_CS_WAIT_FOR_INCOMING) return;
                 c->cause = cause;
                 c->revert = -1;
                 set_state(*c, ACUL_CS_REMOTE_DISCONNECT);
               })
             ? 0
             : -1;
}

int Board::plan(const std::string& number, const ACUSIM_PLAN* p) {
  if (number.empty() || number.size() >= ACU_ADDR_LEN) return -1;
  Guard g(mu_);
  if (p == nullptr)
    plans_.erase(number);
  else if (plans_.size() >= kMaxPlans && plans_.count(number) == 0)
    return -1;
  else
    plans_[number] = std::make_shared<const ACUSIM_PLAN>(*p);
  return 0;
}

int Board::reject(long call, int hold, int transfer) {
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c) return -1;
  c->clear_on_hold = hold == ACUSIM_HOLD_CLEARS;
  c->reject_hold = hold != 0 && !c->clear_on_hold;
  c->reject_transfer = transfer != 0;
  return 0;
}

int Board::far_hold(long call, int held) {
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c || !c->dpnss) return -1;
  if (held != 0 && c->state == ACUL_CS_CALL_CONNECTED) {
    set_state(*c, ACUL_CS_DPNS_HELD);
    return 0;
  }
  if (held == 0 && c->state == ACUL_CS_DPNS_HELD) {
    set_state(*c, ACUL_CS_CALL_CONNECTED);
    return 0;
  }
  return -1;
}

int Board::transit(long call, const std::string& text, unsigned after_ms) {
  if (text.size() > ACU_TRANSIT_TEXT_LEN) return -1;
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c || !c->dpnss) return -1;
  return later(after_ms,
               [this, c, text] {
                 if (c->released || c->transit_in.size() >= kMaxTransit) return;
                 c->transit_in.push_back(text);
                 if ((c->state & ACUL_CS_DPNS_TRANSIT) != 0)
                   set_state(*c, c->state | ACUL_CS_DPNS_IN_TRANSIT);
                 else
                   changed(*c);
               })
             ? 0
             : -1;
}

int Board::transit_read(long call, std::string* text) {
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c || c->transit_out.empty()) return -1;
  *text = c->transit_out.front();
  c->transit_out.pop_front();
  return 0;
}

void Board::describe(const Call& c, ACUSIM_CALL* out) {
  *out = ACUSIM_CALL{};
  out->handle = c.handle;
  out->port = c.port;
  out->ts = c.ts;
  out->outgoing = c.outgoing;
  out->dpnss = c.dpnss;
  out->state = c.state;
  out->cause = c.cause;
  out->released = c.released;
  out->accepted = c.accepted;
  out->hook_flashes = c.hook_flashes;
  out->joined = c.joined;
  out->designation = c.designation;
  std::snprintf(out->called, sizeof out->called, "%s", c.dest.c_str());
  std::snprintf(out->calling, sizeof out->calling, "%s", (c.orig + c.withheld).c_str());
}

int Board::call_info(long call, ACUSIM_CALL* out) {
  Guard g(mu_);
  CallP c = resolve(call);
  if (!c) return -1;
  describe(*c, out);
  return 0;
}

int Board::call_last(long call, ACUSIM_CALL* out) {
  Guard g(mu_);
  if (CallP c = resolve(call)) {
    describe(*c, out);
    return 0;
  }
  const auto it = call < 0x10000 ? ended_.find(static_cast<int>(call)) : ended_.end();
  if (it == ended_.end()) return -1;
  *out = it->second;
  return 0;
}

int Board::slot_state(int port, int ts) {
  Guard g(mu_);
  if (check_slot(port, ts) != 0) return -1;
  const std::size_t i = static_cast<std::size_t>(port * ACU_TIMESLOTS + ts);
  if (!opened_[i]) return ACUSIM_SLOT_UNUSED;
  if (armed(port, ts)) return ACUSIM_SLOT_WAITING;
  return slots_[i].empty() ? ACUSIM_SLOT_CLOSED : ACUSIM_SLOT_BUSY;
}

int Board::wait_for(long timeout_ms, const std::function<bool()>& pred) {
  const vsbase::Deadline d = vsbase::Deadline::after_ms(timeout_ms);
  for (;;) {
    const std::uint32_t seen = any_.load(std::memory_order_acquire);
    {
      Guard g(mu_);
      if (pred()) return 0;
    }
    if (d.expired()) return -1;
    wait_change(any_, seen, kNever, d);
  }
}

int Board::wait_armed(int port, int ts, long timeout_ms) {
  return wait_for(timeout_ms, [&] { return armed(port, ts) != nullptr; });
}

int Board::wait_state(long call, long state, long timeout_ms) {
  return wait_for(timeout_ms, [&] {
    CallP c = resolve(call);
    return c && c->state == state;
  });
}

// ---- log and failures ---------------------------------------------------------------------

void Board::log(LogEntry e) {
  e.media_ms = media_now() / kNsPerMs;
  Guard g(log_mu_);
  e.seq = ++log_seq_;
  log_.push_back(std::move(e));
  while (log_.size() > ACUSIM_LOG_KEPT) log_.pop_front();
}

std::int64_t Board::log_count() {
  Guard g(log_mu_);
  return log_seq_;
}

bool Board::log_get(std::int64_t seq, LogEntry* out) {
  Guard g(log_mu_);
  if (log_.empty() || seq < log_.front().seq || seq > log_.back().seq) return false;
  *out = log_[static_cast<std::size_t>(seq - log_.front().seq)];
  return true;
}

std::int64_t Board::log_find(const std::string& fn, std::int64_t from) {
  Guard g(log_mu_);
  for (const LogEntry& e : log_)
    if (e.seq >= from && e.fn == fn) return e.seq;
  return 0;
}

int Board::fail(const std::string& fn, int result, int count) {
  if (fn.empty() || result >= 0 || (count < 1 && count != ACUSIM_UNTIL_CLEARED)) return -1;
  Guard g(fault_mu_);
  if (faults_.size() >= kMaxFaults) return -1;
  faults_.push_back({fn, result, count});
  any_faults_.store(true, std::memory_order_release);
  return 0;
}

int Board::fail_clear(const char* fn) {
  Guard g(fault_mu_);
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                               [&](const Fault& f) { return fn == nullptr || f.fn == fn; }),
                faults_.end());
  any_faults_.store(!faults_.empty(), std::memory_order_release);
  return 0;
}

bool Board::injected(const char* fn, int* result) {
  if (!any_faults_.load(std::memory_order_acquire)) return false;
  Guard g(fault_mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->fn != fn) continue;
    *result = it->result;
    if (it->count != ACUSIM_UNTIL_CLEARED && --it->count <= 0) faults_.erase(it);
    any_faults_.store(!faults_.empty(), std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace acusim
