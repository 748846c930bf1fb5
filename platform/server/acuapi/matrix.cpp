#include "matrix.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "board.h"
#include "clock.h"
#include "codec.h"

namespace acusim {
namespace {

using Guard = std::lock_guard<vsbase::FutexLock>;
using voxsim::Bus;
using voxsim::MediaClock;

constexpr int kKeyBus = ACU_BUS_STREAM << 16;
constexpr int kCatchUpFrames = 50;  // further behind, older frames are skipped
constexpr int kLateBucketUs = 50;
constexpr int kLateBuckets = 4000;
constexpr int kSignalDepth = 4;
// A frame waits up to this many frames for a bus timeslot whose voice
// channel is still producing its input (its job late on a loaded machine)
// before it goes out with what is there.
constexpr int kWaitFrames = 10;

int key(int stream, int ts) { return stream << 16 | ts; }

std::uint8_t idle() { return voxsim::law_idle(Bus::get().law()); }

}  // namespace

struct Matrix::Driver final : voxsim::Job {
  enum class Kind { none, pattern, bus, trunk, local };
  struct Output {
    SwOut o;
    Kind out = Kind::none, in = Kind::none;
    int out_bus = -1, in_bus = -1;
    Trunk* out_trunk = nullptr;
    Trunk* in_trunk = nullptr;
    int out_key = 0, in_key = 0;
    bool started = false;  // a bus output has begun producing
    int fill = -1;         // the constant it carries, -1 none (see quiet)
  };

  Matrix* m = nullptr;
  vsbase::FutexLock lock;
  // Threads that want the lock for anything but the frames (see Hold).
  std::atomic<std::uint32_t> waiting{0};
  std::vector<Output> outs;
  std::unordered_map<int, std::size_t> index;  // key(ost, ots) -> outs
  std::unordered_map<int, std::array<std::uint8_t, kFrame>> local;
  std::int64_t next = 0;  // bus sample index of the next frame
  bool scheduled = false;
  bool parked = false;               // the frames sleep
  std::vector<std::int64_t> late;    // of the outputs of one frame
  std::vector<std::uint8_t> bus_in;  // the bus inputs of one frame, kFrame each

  std::int64_t run(std::int64_t now, std::int64_t due) override;
  // false: a bus input's producer is behind (the bus schedules the job
  // once it has caught up); idx is the bus sample index now.
  bool process(std::int64_t first, std::int64_t idx);
  // Before output i changes at bus index idx (under lock).
  void flush(std::size_t i, std::int64_t idx);
  void remove_at(std::size_t i);  // under lock
  // Under lock: whether every output carries a constant (its fill).
  bool quiet();
  // Under lock: the frames from `next` on sleep, or wake at the next frame.
  void park();
  void resume();
};

namespace {

// A driver's lock taken for anything but the frames. The frame job, behind
// on a loaded machine or a fast clock, runs frame after frame and would
// take the lock back each time before a sleeping thread woke for it; it
// lets such threads in first.
class Hold {
 public:
  explicit Hold(Matrix::Driver& d) : d_(d) {
    d_.waiting.fetch_add(1, std::memory_order_acq_rel);
    d_.lock.lock();
  }
  ~Hold() {
    d_.lock.unlock();
    if (d_.waiting.fetch_sub(1, std::memory_order_acq_rel) == 1)
      vsbase::futex::wake(&d_.waiting, INT_MAX, vsbase::FutexScope::local);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Matrix::Driver& d_;
};

}  // namespace

// The listener of the bus timeslots that trunks transmit: digits a voice
// channel dials reach the trunk's far end.
struct Matrix::Impl final : voxsim::Listener {
  vsbase::FutexLock route;  // configuration, listened bus timeslots
  std::vector<PortMap> ports;
  int ndrivers = 0;
  std::array<std::unique_ptr<Driver>, ACU_MAX_DRIVERS> drivers;
  std::array<std::atomic<Trunk*>, ACU_MAX_PORTS * ACU_TIMESLOTS> trunks{};
  vsbase::FutexLock create;
  std::vector<std::unique_ptr<Trunk>> owned;
  std::vector<bool> listened = std::vector<bool>(SC_MAXTS, false);
  std::array<std::atomic<std::uint64_t>, kLateBuckets> hist{};
  std::atomic<std::uint64_t> hist_max{0};

  Trunk* trunk(int port, int ts);  // created on first use
  bool valid(int port, int ts) const {
    return port >= 0 && port < static_cast<int>(ports.size()) && ts >= 0 && ts < ACU_TIMESLOTS;
  }
  void clear_driver(Driver& d);                                        // under route
  void route_signal(Trunk* from, const voxsim::Signal& s, int depth);  // under route
  void on_signal(int ts, const voxsim::Signal& s) override;
};

namespace {

// What a trunk receives in the frame from `first`, kept for the other
// outputs of the same frame.
void receive(Trunk* t, std::int64_t first, std::uint8_t* out) {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  bool loop;
  std::int64_t start;
  VSIM_GEN gen;
  void* ctx;
  Trunk* joined;
  {
    Guard g(t->lock);
    if (t->rx_first == first) {
      std::memcpy(out, t->rx.data(), kFrame);
      return;
    }
    t->rx_taken = std::max(t->rx_taken, first + kFrame);
    bytes = t->bytes;
    loop = t->loop;
    start = t->start;
    gen = t->gen;
    ctx = t->gen_ctx;
    joined = t->joined;
  }
  std::memset(out, idle(), kFrame);
  if (joined != nullptr) {
    Guard g(joined->lock);
    if (!joined->tx.empty()) {
      const std::int64_t from = first - kFrame;
      const std::int64_t lo = std::max(joined->tx_lo, joined->tx_hi - kTxRing);
      for (int i = 0; i < kFrame; ++i) {
        const std::int64_t k = from + i;
        if (k >= lo && k < joined->tx_hi)
          out[i] = joined->tx[static_cast<std::size_t>(k) & (kTxRing - 1)];
      }
    }
  } else if (gen != nullptr) {
    gen(ctx, first, out, kFrame);
  } else if (bytes && !bytes->empty()) {
    const std::int64_t size = static_cast<std::int64_t>(bytes->size());
    const std::uint8_t* src = bytes->data();
    int i = static_cast<int>(std::clamp<std::int64_t>(start - first, 0, kFrame));
    std::int64_t k = first + i - start;
    if (loop) k %= size;
    while (i < kFrame && k < size) {
      const int n = static_cast<int>(std::min<std::int64_t>(kFrame - i, size - k));
      std::memcpy(out + i, src + k, static_cast<std::size_t>(n));
      i += n;
      k = loop ? 0 : size;
    }
  }
  Guard g(t->lock);
  t->rx_first = first;
  std::memcpy(t->rx.data(), out, kFrame);
}

// Lock held: `n` samples of the transmit ring from sample index `from` set
// to `data`, or to `fill` without data (at most two pieces, where the ring
// wraps).
void ring_put(Trunk* t, std::int64_t from, std::size_t n, const std::uint8_t* data,
              std::uint8_t fill) {
  std::uint8_t* ring = t->tx.data();
  const std::size_t at = static_cast<std::size_t>(from) & (kTxRing - 1);
  const std::size_t head = std::min(n, static_cast<std::size_t>(kTxRing) - at);
  if (data != nullptr) {
    std::memcpy(ring + at, data, head);
    std::memcpy(ring, data + head, n - head);
  } else {
    std::memset(ring + at, fill, head);
    std::memset(ring, fill, n - head);
  }
}

// Lock not held: n samples the trunk transmits from sample index `first`,
// but for what a switch change kept; `keep`: they stay for the next frame.
void transmit(Trunk* t, std::int64_t first, const std::uint8_t* data, int n = kFrame,
              bool keep = false) {
  Guard g(t->lock);
  if (t->tx.empty()) {
    t->tx.assign(kTxRing, idle());
    t->tx_lo = t->tx_hi = first;
  }
  const int kept =
      t->tx_kept > first ? static_cast<int>(std::min<std::int64_t>(t->tx_kept - first, n)) : 0;
  first += kept;
  data += kept;
  n -= kept;
  if (keep) t->tx_kept = first + n;
  if (n == 0) return;
  if (first > t->tx_hi) {
    if (first - t->tx_hi >= kTxRing)
      t->tx_lo = t->tx_hi = first;
    else
      ring_put(t, t->tx_hi, static_cast<std::size_t>(first - t->tx_hi), nullptr, idle());
  }
  if (first < t->tx_lo) t->tx_lo = t->tx_hi = first;
  ring_put(t, first, static_cast<std::size_t>(n), data, 0);
  t->tx_hi = std::max(t->tx_hi, first + n);
  t->tx_lo = std::max(t->tx_lo, t->tx_hi - kTxRing);
  if (t->waiters.load(std::memory_order_acquire) > 0) bump(t->changes);
}

void driven(Trunk* t, int delta) {
  Guard g(t->lock);
  t->drivers += delta;
  bump(t->changes);
}

// The bus index of the frame after the one under way (a frame is moved
// when it begins).
std::int64_t next_frame() {
  return (voxsim::bus_index(MediaClock::get().now()) / kFrame + 1) * kFrame;
}

// Lock held: where the transmit side ends, the constant of sleeping frames
// up to the frame under way included.
std::int64_t tx_end(const Trunk* t) {
  return t->parked_fill < 0 ? t->tx_hi : std::max(t->tx_hi, next_frame());
}

// The sleeping frames' constant goes into the transmit side up to `upto`.
void settle_parked(Trunk* t, std::int64_t upto) {
  Guard g(t->lock);
  if (t->parked_fill < 0) return;
  const auto fill = static_cast<std::uint8_t>(t->parked_fill);
  t->parked_fill = -1;
  bump(t->changes);
  const std::int64_t from = std::max(t->parked_from, upto - kTxRing);
  if (upto <= from) return;
  const bool fresh = t->tx.empty();
  if (fresh) t->tx.assign(kTxRing, idle());
  if (fresh || from > t->tx_hi || from < t->tx_lo) t->tx_lo = t->tx_hi = from;
  ring_put(t, from, static_cast<std::size_t>(upto - from), nullptr, fill);
  t->tx_hi = std::max(t->tx_hi, upto);
  t->tx_lo = std::max(t->tx_lo, t->tx_hi - kTxRing);
}

// Whether the far end of a trunk sends nothing and no trunk hears it.
bool silent(Trunk* t) {
  Guard g(t->lock);
  return t->joined == nullptr && t->gen == nullptr && (!t->bytes || t->bytes->empty());
}

}  // namespace

// ---- frames ------------------------------------------------------------------------

std::int64_t Matrix::Driver::run(std::int64_t now, std::int64_t) {
  const std::int64_t idx = voxsim::bus_index(now);
  for (;;) {
    for (std::uint32_t w; (w = waiting.load(std::memory_order_acquire)) != 0;)
      vsbase::futex::wait(&waiting, w, nullptr, vsbase::FutexScope::local);
    Guard g(lock);
    if (outs.empty() || parked) {
      scheduled = false;
      return kNever;
    }
    if (idx - next > kCatchUpFrames * kFrame) next = idx / kFrame * kFrame;
    if (next > idx) return voxsim::bus_time(next);
    if (quiet()) {
      park();
      scheduled = false;
      return kNever;
    }
    if (!process(next, idx)) return voxsim::bus_time(next + kWaitFrames * kFrame);
    next += kFrame;
  }
}

bool Matrix::Driver::process(std::int64_t first, std::int64_t idx) {
  MediaClock& clock = MediaClock::get();
  const std::int64_t due = clock.real_at(voxsim::bus_time(first));
  Bus& bus = Bus::get();
  Job* waiter = idx - first < kWaitFrames * kFrame ? this : nullptr;
  bus_in.resize(outs.size() * kFrame);
  for (std::size_t i = 0; i < outs.size(); ++i)
    if (outs[i].in == Kind::bus &&
        !bus.read(outs[i].in_bus, first - kFrame, kFrame, &bus_in[i * kFrame], -1, false, waiter))
      return false;
  std::uint8_t buf[kFrame];
  late.clear();
  for (std::size_t i = 0; i < outs.size(); ++i) {
    Output& o = outs[i];
    switch (o.in) {
      case Kind::pattern:
        std::memset(buf, o.o.pattern, kFrame);
        break;
      case Kind::bus:
        std::memcpy(buf, &bus_in[i * kFrame], kFrame);
        break;
      case Kind::trunk:
        receive(o.in_trunk, first, buf);
        break;
      case Kind::local: {
        auto it = local.find(o.in_key);
        if (it != local.end())
          std::memcpy(buf, it->second.data(), kFrame);
        else
          std::memset(buf, idle(), kFrame);
        break;
      }
      case Kind::none:
        continue;
    }
    switch (o.out) {
      case Kind::bus:
        if (!o.started) {
          bus.produce_begin(o.out_bus, first);
          o.started = true;
        }
        bus.produce(o.out_bus, first, buf, kFrame);
        break;
      case Kind::trunk:
        transmit(o.out_trunk, first, buf);
        break;
      case Kind::local:
        std::memcpy(local[o.out_key].data(), buf, kFrame);
        break;
      default:
        break;
    }
    late.push_back(MediaClock::real_now() - due);
  }
  m->record_lateness(late);
  return true;
}

// What the bus carried before the change goes out on the old routing, as a
// switch changes between two samples: the frames due that the job has not
// moved yet, and of the frame under way, whose bus input is still coming,
// the part before idx (kept in the trunk's transmit side). Audio a voice
// channel played to the line just before the line is cleared reaches the
// far end. While a producer of the frames due is behind they are left to
// the job, as before.
void Matrix::Driver::flush(std::size_t i, std::int64_t idx) {
  if (idx - next > kCatchUpFrames * kFrame) next = idx / kFrame * kFrame;
  for (; next <= idx; next += kFrame)
    if (!process(next, idx)) return;
  const Output& o = outs[i];
  const std::int64_t from = next - kFrame;
  if (o.in != Kind::bus || o.out != Kind::trunk || idx <= from) return;
  const int n = static_cast<int>(idx - from);
  std::uint8_t buf[kFrame];
  Bus::get().read(o.in_bus, from, n, buf, -1, false, nullptr);
  transmit(o.out_trunk, next, buf, n, true);
}

bool Matrix::Driver::quiet() {
  for (const Output& o : outs)
    if (o.in == Kind::bus) return false;
  const std::uint8_t z = idle();
  for (Output& o : outs)
    o.fill = o.in == Kind::pattern                       ? o.o.pattern
             : o.in == Kind::trunk && silent(o.in_trunk) ? z
                                                         : -1;
  // A paired stream carries what its output carries.
  for (Output& o : outs) {
    if (o.in != Kind::local) continue;
    auto it = index.find(o.in_key);
    if (it != index.end())
      o.fill = outs[it->second].in == Kind::local ? -1 : outs[it->second].fill;
    else
      o.fill = local.count(o.in_key) == 0 ? z : -1;
  }
  for (const Output& o : outs) {
    if (o.fill < 0 || (o.out == Kind::bus && o.fill != z)) return false;
    if (o.out == Kind::trunk) {
      Guard g(o.out_trunk->lock);
      if (o.out_trunk->joined != nullptr) return false;
    }
  }
  return true;
}

void Matrix::Driver::park() {
  for (Output& o : outs) {
    if (o.out == Kind::bus && o.started) {
      Bus::get().produce_end(o.out_bus, next);
      o.started = false;
    } else if (o.out == Kind::trunk) {
      Guard g(o.out_trunk->lock);
      o.out_trunk->parked_fill = o.fill;
      o.out_trunk->parked_from = next;
      bump(o.out_trunk->changes);
    } else if (o.out == Kind::local) {
      std::memset(local[o.out_key].data(), o.fill, kFrame);
    }
  }
  parked = true;
}

void Matrix::Driver::resume() {
  if (!parked) return;
  parked = false;
  next = next_frame();
  for (Output& o : outs)
    if (o.out == Kind::trunk) settle_parked(o.out_trunk, next);
  if (!scheduled && !outs.empty()) {
    scheduled = true;
    voxsim::Pacer::get().schedule(*this, voxsim::bus_time(next));
  }
}

void Matrix::Driver::remove_at(std::size_t i) {
  Output& o = outs[i];
  if (o.out == Kind::bus && o.started) Bus::get().produce_end(o.out_bus, next);
  if (o.out == Kind::trunk) settle_parked(o.out_trunk, next_frame());
  if (o.out == Kind::trunk) driven(o.out_trunk, -1);
  index.erase(key(o.o.ost, o.o.ots));
  if (i + 1 != outs.size()) {
    outs[i] = outs.back();
    index[key(outs[i].o.ost, outs[i].o.ots)] = i;
  }
  outs.pop_back();
}

// ---- the matrix ----------------------------------------------------------------------

Matrix& Matrix::get() {
  static vsbase::Forever<Matrix> m;
  return *m;
}

Matrix::Matrix() : impl_(std::make_unique<Impl>()) {
  for (auto& d : impl_->drivers) {
    d = std::make_unique<Driver>();
    d->m = this;
  }
}

Trunk* Matrix::Impl::trunk(int port, int ts) {
  const std::size_t i = static_cast<std::size_t>(port * ACU_TIMESLOTS + ts);
  Trunk* t = trunks[i].load(std::memory_order_acquire);
  if (t != nullptr) return t;
  Guard g(create);
  t = trunks[i].load(std::memory_order_relaxed);
  if (t == nullptr) {
    owned.push_back(std::make_unique<Trunk>());
    t = owned.back().get();
    t->port = port;
    t->ts = ts;
    trunks[i].store(t, std::memory_order_release);
  }
  return t;
}

void Matrix::Impl::clear_driver(Driver& d) {
  Hold g(d);
  while (!d.outs.empty()) d.remove_at(d.outs.size() - 1);
  d.local.clear();
  d.parked = false;
}

void Matrix::wake(int port) {
  Guard r(impl_->route);
  if (port < 0 || port >= static_cast<int>(impl_->ports.size())) return;
  const auto drv = static_cast<std::size_t>(impl_->ports[static_cast<std::size_t>(port)].driver);
  Driver& d = *impl_->drivers[drv];
  Hold g(d);
  d.resume();
}

void Matrix::configure(const std::vector<PortMap>& ports, int drivers) {
  Guard r(impl_->route);
  for (auto& d : impl_->drivers) impl_->clear_driver(*d);
  for (auto& a : impl_->trunks) {
    Trunk* t = a.load(std::memory_order_acquire);
    if (t == nullptr) continue;
    Guard g(t->lock);
    t->bytes.reset();
    t->gen = nullptr;
    t->joined = nullptr;
    t->rx_first = t->rx_taken = INT64_MIN;
    t->tx.clear();
    t->tx_lo = t->tx_hi = 0;
    t->tx_kept = INT64_MIN;
    t->parked_fill = -1;
    t->drivers = 0;
    t->digits.clear();
    bump(t->changes);
  }
  impl_->ports = ports;
  impl_->ndrivers = drivers;
}

int Matrix::reset(int drv) {
  Guard r(impl_->route);
  if (drv < 0 || drv >= impl_->ndrivers) return ERR_SW_DEVICE_ERROR;
  impl_->clear_driver(*impl_->drivers[static_cast<std::size_t>(drv)]);
  return 0;
}

namespace {

// An endpoint of a driver: the bus, a port's network stream (a trunk) or
// its paired stream (kept in the driver). 0 or a result.
template <typename Impl, typename Kind>
int endpoint(Impl& im, int drv, int stream, int ts, Kind* kind, int* bus_ts, Trunk** t) {
  if (stream == ACU_BUS_STREAM) {
    if (ts < 0 || ts >= SC_MAXTS) return ERR_SW_INVALID_TIMESLOT;
    *kind = Kind::bus;
    *bus_ts = ts;
    return 0;
  }
  for (std::size_t p = 0; p < im.ports.size(); ++p) {
    const Matrix::PortMap& pm = im.ports[p];
    if (pm.driver != drv || (pm.stream != stream && pm.paired != stream)) continue;
    if (ts < 0 || ts >= ACU_TIMESLOTS) return ERR_SW_INVALID_TIMESLOT;
    if (pm.stream == stream) {
      *kind = Kind::trunk;
      *t = im.trunk(static_cast<int>(p), ts);
    } else {
      *kind = Kind::local;
    }
    return 0;
  }
  return ERR_SW_INVALID_STREAM;
}

}  // namespace

int Matrix::set(int drv, const SwOut& o) {
  using Kind = Driver::Kind;
  Guard r(impl_->route);
  if (drv < 0 || drv >= impl_->ndrivers) return ERR_SW_DEVICE_ERROR;
  if (o.mode != ACU_SW_DISABLE && o.mode != ACU_SW_PATTERN && o.mode != ACU_SW_CONNECT)
    return ERR_SW_INVALID_COMMAND;
  Driver::Output n;
  n.o = o;
  n.out_key = key(o.ost, o.ots);
  if (const int e = endpoint(*impl_, drv, o.ost, o.ots, &n.out, &n.out_bus, &n.out_trunk); e != 0)
    return e;
  if (o.mode == ACU_SW_PATTERN) {
    if (o.pattern < 0 || o.pattern > 255) return ERR_SW_INVALID_PARAMETER;
    n.in = Kind::pattern;
    n.o.ist = n.o.its = -1;
  } else if (o.mode == ACU_SW_CONNECT) {
    n.in_key = key(o.ist, o.its);
    if (const int e = endpoint(*impl_, drv, o.ist, o.its, &n.in, &n.in_bus, &n.in_trunk); e != 0)
      return e;
    n.o.pattern = 0;
  }
  if (n.out == Kind::bus && o.mode != ACU_SW_DISABLE) {
    // A bus timeslot has one driver.
    for (int d = 0; d < impl_->ndrivers; ++d) {
      if (d == drv) continue;
      Driver& other = *impl_->drivers[static_cast<std::size_t>(d)];
      Hold g(other);
      if (other.index.count(n.out_key) != 0) return ERR_SW_INVALID_TIMESLOT;
    }
  }
  if (n.in == Kind::bus && n.out == Kind::trunk &&
      !impl_->listened[static_cast<std::size_t>(n.in_bus)]) {
    impl_->listened[static_cast<std::size_t>(n.in_bus)] = true;
    Bus::get().listen(n.in_bus, impl_.get());
  }
  Driver& d = *impl_->drivers[static_cast<std::size_t>(drv)];
  Hold g(d);
  d.resume();
  auto it = d.index.find(n.out_key);
  if (it != d.index.end()) {
    d.flush(it->second, voxsim::bus_index(MediaClock::get().now()));
    d.remove_at(it->second);
  }
  if (o.mode == ACU_SW_DISABLE) return 0;
  if (n.out == Kind::trunk) driven(n.out_trunk, 1);
  d.index[n.out_key] = d.outs.size();
  d.outs.push_back(n);
  if (!d.scheduled) {
    d.scheduled = true;
    d.next = (voxsim::bus_index(MediaClock::get().now()) / kFrame + 1) * kFrame;
    voxsim::Pacer::get().schedule(d, voxsim::bus_time(d.next));
  }
  return 0;
}

int Matrix::query(int drv, SwOut* o) {
  Guard r(impl_->route);
  if (drv < 0 || drv >= impl_->ndrivers) return ERR_SW_DEVICE_ERROR;
  Driver::Kind k;
  int bus_ts;
  Trunk* t;
  if (const int e = endpoint(*impl_, drv, o->ost, o->ots, &k, &bus_ts, &t); e != 0) return e;
  Driver& d = *impl_->drivers[static_cast<std::size_t>(drv)];
  Hold g(d);
  auto it = d.index.find(key(o->ost, o->ots));
  if (it == d.index.end()) {
    o->mode = ACU_SW_DISABLE;
    o->ist = o->its = -1;
    o->pattern = 0;
  } else {
    *o = d.outs[it->second].o;
  }
  return 0;
}

// ---- the far end's audio and digits --------------------------------------------------------

namespace {

// Wakes the frames of the ports' drivers once the locks taken after it are
// let go.
class WakeAfter {
 public:
  WakeAfter(Matrix& m, std::initializer_list<int> ports) : m_(m), ports_(ports) {}
  ~WakeAfter() {
    for (int p : ports_) m_.wake(p);
  }
  WakeAfter(const WakeAfter&) = delete;
  WakeAfter& operator=(const WakeAfter&) = delete;

 private:
  Matrix& m_;
  std::vector<int> ports_;
};

}  // namespace

int Matrix::rx_bytes(int port, int ts, const std::uint8_t* data, std::size_t n, bool loop) {
  WakeAfter w(*this, {port});
  Guard r(impl_->route);
  if (!impl_->valid(port, ts)) return -1;
  Trunk* t = impl_->trunk(port, ts);
  Guard g(t->lock);
  t->bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + n);
  t->loop = loop;
  t->start = voxsim::bus_index(MediaClock::get().now());
  t->gen = nullptr;
  t->rx_first = INT64_MIN;
  return 0;
}

namespace {

// The trunk receives what the generator makes (its lock held).
void use_generator(Trunk* t, VSIM_GEN gen, void* ctx) {
  t->bytes.reset();
  t->gen = gen;
  t->gen_ctx = ctx;
  t->rx_first = INT64_MIN;
}

}  // namespace

int Matrix::rx_generator(int port, int ts, VSIM_GEN gen, void* ctx) {
  WakeAfter w(*this, {port});
  Guard r(impl_->route);
  if (!impl_->valid(port, ts) || gen == nullptr) return -1;
  Trunk* t = impl_->trunk(port, ts);
  Guard g(t->lock);
  use_generator(t, gen, ctx);
  return 0;
}

std::int64_t Matrix::rx_feed(int port, int ts, std::int64_t first, const std::uint8_t* data,
                             std::size_t n) {
  WakeAfter w(*this, {port});
  Trunk* t;
  {
    Guard r(impl_->route);
    if (!impl_->valid(port, ts) || (data == nullptr && n != 0)) return -1;
    t = impl_->trunk(port, ts);
  }
  // The frames are taken at their start and go on while a sender is held
  // up: a piece sent to where the bus is goes after what they have taken,
  // and none is taken while it goes in.
  Guard g(t->lock);
  const std::int64_t now = std::max(voxsim::bus_index(MediaClock::get().now()), t->rx_taken);
  const std::int64_t at = t->fed.put(first, data, n, now, idle());
  if (at >= 0) use_generator(t, &voxsim::FeedWindow::generator, &t->fed);
  return at;
}

int Matrix::rx_silence(int port, int ts) {
  Guard r(impl_->route);
  if (!impl_->valid(port, ts)) return -1;
  Trunk* t = impl_->trunk(port, ts);
  Guard g(t->lock);
  t->bytes.reset();
  t->gen = nullptr;
  t->rx_first = INT64_MIN;
  return 0;
}

void Matrix::Impl::route_signal(Trunk* from, const voxsim::Signal& s, int depth) {
  if (depth > kSignalDepth) return;
  const int port = from->port;
  if (port >= static_cast<int>(ports.size())) return;
  Driver& d = *drivers[static_cast<std::size_t>(ports[static_cast<std::size_t>(port)].driver)];
  std::vector<int> buses;
  std::vector<Trunk*> trunks_out;
  {
    Hold g(d);
    for (const Driver::Output& o : d.outs) {
      if (o.in != Driver::Kind::trunk || o.in_trunk != from) continue;
      if (o.out == Driver::Kind::bus) buses.push_back(o.out_bus);
      if (o.out == Driver::Kind::trunk) trunks_out.push_back(o.out_trunk);
    }
  }
  for (int b : buses) Bus::get().signal(b, s);
  for (Trunk* t : trunks_out) {
    Trunk* partner;
    {
      Guard g(t->lock);
      if (s.kind == voxsim::Signal::kDigit) t->digits.push_back(s.digit);
      partner = t->joined;
      bump(t->changes);
    }
    if (partner != nullptr) route_signal(partner, s, depth + 1);
  }
}

int Matrix::rx_digits(int port, int ts, const std::string& digits, int type, unsigned after_ms,
                      unsigned gap_ms) {
  if (type != DG_DTMF && type != DG_MF && type != DG_DPD) return -1;
  Guard r(impl_->route);
  if (!impl_->valid(port, ts)) return -1;
  Trunk* t = impl_->trunk(port, ts);
  const std::int64_t t0 = MediaClock::get().now() + static_cast<std::int64_t>(after_ms) * kNsPerMs;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    voxsim::Signal s;
    s.kind = voxsim::Signal::kDigit;
    s.digit = digits[i];
    s.type = type;
    s.at = t0 + static_cast<std::int64_t>(i) * gap_ms * kNsPerMs;
    impl_->route_signal(t, s, 0);
  }
  return 0;
}

void Matrix::Impl::on_signal(int ts, const voxsim::Signal& s) {
  if (s.kind != voxsim::Signal::kDigit) return;
  Guard r(route);
  std::vector<Trunk*> to;
  for (int d = 0; d < ndrivers; ++d) {
    Driver& drv = *drivers[static_cast<std::size_t>(d)];
    Hold g(drv);
    for (const Driver::Output& o : drv.outs)
      if (o.in == Driver::Kind::bus && o.in_bus == ts && o.out == Driver::Kind::trunk)
        to.push_back(o.out_trunk);
  }
  for (Trunk* t : to) {
    Trunk* partner;
    {
      Guard g(t->lock);
      t->digits.push_back(s.digit);
      partner = t->joined;
      bump(t->changes);
    }
    if (partner != nullptr) route_signal(partner, s, 1);
  }
}

int Matrix::tx_read(int port, int ts, std::int64_t first, std::uint8_t* out, int count,
                    long timeout_ms) {
  if (count < 0 || out == nullptr) return -1;
  Trunk* t;
  {
    Guard r(impl_->route);
    if (!impl_->valid(port, ts)) return -1;
    t = impl_->trunk(port, ts);
  }
  const vsbase::Deadline d = vsbase::Deadline::after_ms(timeout_ms);
  t->waiters.fetch_add(1, std::memory_order_acq_rel);
  for (;;) {
    const std::uint32_t seen = t->changes.load(std::memory_order_acquire);
    std::int64_t until = kNever;
    {
      Guard g(t->lock);
      if (t->drivers == 0 || tx_end(t) >= first + count || d.expired()) break;
      // Sleeping frames: the last sample wanted comes with its frame.
      if (t->parked_fill >= 0) until = voxsim::bus_time((first + count - 1) / kFrame * kFrame);
    }
    wait_change(t->changes, seen, until, d);
  }
  t->waiters.fetch_sub(1, std::memory_order_acq_rel);
  Guard g(t->lock);
  const std::uint8_t z = idle();
  int got = 0;
  const std::int64_t lo = std::max(t->tx_lo, t->tx_hi - kTxRing);
  const std::int64_t end = tx_end(t);
  for (int i = 0; i < count; ++i) {
    const std::int64_t k = first + i;
    if (!t->tx.empty() && k >= lo && k < t->tx_hi) {
      out[i] = t->tx[static_cast<std::size_t>(k) & (kTxRing - 1)];
      ++got;
    } else if (t->parked_fill >= 0 && k >= t->parked_from && k < end && k >= end - kTxRing) {
      out[i] = static_cast<std::uint8_t>(t->parked_fill);
      ++got;
    } else {
      out[i] = z;
    }
  }
  return got;
}

int Matrix::tx_digits(int port, int ts, std::string* out) {
  Guard r(impl_->route);
  if (!impl_->valid(port, ts)) return -1;
  Trunk* t = impl_->trunk(port, ts);
  Guard g(t->lock);
  *out = t->digits;
  return 0;
}

int Matrix::wait_digits(int port, int ts, int count, long timeout_ms) {
  Trunk* t;
  {
    Guard r(impl_->route);
    if (!impl_->valid(port, ts)) return -1;
    t = impl_->trunk(port, ts);
  }
  const vsbase::Deadline d = vsbase::Deadline::after_ms(timeout_ms);
  for (;;) {
    const std::uint32_t seen = t->changes.load(std::memory_order_acquire);
    {
      Guard g(t->lock);
      if (static_cast<int>(t->digits.size()) >= count) return 0;
    }
    if (d.expired()) return -1;
    wait_change(t->changes, seen, kNever, d);
  }
}

int Matrix::join(int pa, int ta, int pb, int tb) {
  WakeAfter w(*this, {pa, pb});
  Guard r(impl_->route);
  if (!impl_->valid(pa, ta)) return -1;
  Trunk* a = impl_->trunk(pa, ta);
  Trunk* old;
  {
    Guard g(a->lock);
    old = a->joined;
    a->joined = nullptr;
  }
  if (old != nullptr) {
    Guard g(old->lock);
    if (old->joined == a) old->joined = nullptr;
  }
  if (pb < 0) return 0;
  if (!impl_->valid(pb, tb) || (pa == pb && ta == tb)) return -1;
  Trunk* b = impl_->trunk(pb, tb);
  {
    Guard g(b->lock);
    old = b->joined;
    b->joined = a;
  }
  if (old != nullptr && old != a) {
    Guard g(old->lock);
    if (old->joined == b) old->joined = nullptr;
  }
  Guard g(a->lock);
  a->joined = b;
  return 0;
}

bool Matrix::heard_trunk(long bus_ts, int* port, int* ts) {
  if (bus_ts < 0 || bus_ts >= SC_MAXTS) return false;
  Guard r(impl_->route);
  for (int d = 0; d < impl_->ndrivers; ++d) {
    Driver& drv = *impl_->drivers[static_cast<std::size_t>(d)];
    Hold g(drv);
    auto it = drv.index.find(kKeyBus | static_cast<int>(bus_ts));
    if (it == drv.index.end()) continue;
    const Driver::Output& o = drv.outs[it->second];
    if (o.in != Driver::Kind::trunk) return false;
    *port = o.in_trunk->port;
    *ts = o.in_trunk->ts;
    return true;
  }
  return false;
}

// ---- lateness -------------------------------------------------------------------------

void Matrix::record_lateness(const std::vector<std::int64_t>& ns) noexcept {
  // Runs of the same bucket are counted at once (a frame's outputs are
  // mostly as late as each other).
  std::uint64_t max = 0;
  std::size_t run_bucket = SIZE_MAX;
  std::uint64_t run = 0;
  for (std::int64_t v : ns) {
    const std::uint64_t us = v <= 0 ? 0 : static_cast<std::uint64_t>(v / 1000);
    max = std::max(max, us);
    const std::size_t b = std::min<std::uint64_t>(us / kLateBucketUs, kLateBuckets - 1);
    if (b != run_bucket && run != 0) {
      impl_->hist[run_bucket].fetch_add(run, std::memory_order_relaxed);
      run = 0;
    }
    run_bucket = b;
    ++run;
  }
  if (run != 0) impl_->hist[run_bucket].fetch_add(run, std::memory_order_relaxed);
  std::uint64_t m = impl_->hist_max.load(std::memory_order_relaxed);
  while (max > m && !impl_->hist_max.compare_exchange_weak(m, max, std::memory_order_relaxed)) {
  }
}

void Matrix::lateness(VSIM_LATENESS* out, bool reset) noexcept {
  std::array<std::uint64_t, kLateBuckets> c{};
  std::uint64_t n = 0;
  const std::uint64_t max = impl_->hist_max.load(std::memory_order_relaxed);
  for (int i = 0; i < kLateBuckets; ++i) {
    c[i] = reset ? impl_->hist[i].exchange(0, std::memory_order_relaxed)
                 : impl_->hist[i].load(std::memory_order_relaxed);
    n += c[i];
  }
  if (reset) impl_->hist_max.store(0, std::memory_order_relaxed);
  auto pct = [&](double q) -> std::uint64_t {
    if (n == 0) return 0;
    const std::uint64_t want = static_cast<std::uint64_t>(q * static_cast<double>(n - 1)) + 1;
    std::uint64_t seen = 0;
    for (int i = 0; i < kLateBuckets; ++i) {
      seen += c[i];
      if (seen >= want) return std::min<std::uint64_t>((i + 1) * kLateBucketUs, max);
    }
    return max;
  };
  if (out != nullptr) *out = VSIM_LATENESS{n, pct(0.5), pct(0.99), max};
}

}  // namespace acusim
