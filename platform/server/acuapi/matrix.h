// The switch matrices of the trunk board (one per switch driver) and the
// audio of the trunks' timeslots. A driver's outputs move one frame at a
// time on the media clock, on a pacing lane of the voice board: a trunk
// timeslot's received audio (what its far end sends) onto the bus or
// another timeslot, a bus timeslot (a voice channel's output) into a
// trunk's transmit side (what its far end hears), or a constant pattern.
// A frame is moved when it begins, so that a voice channel recording a bus
// timeslot finds it there; inputs from the bus and from a joined far end
// are the frame before, which every producer has put there by then.
// While every output of a driver carries a constant (a pattern, or a trunk
// whose far end sends nothing), its frames sleep: the bus timeslots it
// drives end (their readers hear silence, as they would) and its trunks'
// transmit sides carry the constant up to the frame under way; anything
// that changes an output or what a trunk receives wakes them at the next
// frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "bus.h"
#include "feed.h"
#include "pacer.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"

namespace acusim {

constexpr int kFrame = ACU_FRAME_SAMPLES;
constexpr int kTxRing = 32768;  // samples of a trunk's transmit side kept (4 s)

struct SwOut {
  int ost = 0, ots = 0, mode = ACU_SW_DISABLE, ist = -1, its = -1, pattern = 0;
};

// One trunk timeslot: what its far end sends and what it transmits.
struct Trunk {
  vsbase::FutexLock lock;
  int port = 0, ts = 0;
  // Received audio: bytes from `start` (a bus sample index), a generator,
  // or the transmit side of the joined timeslot.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  bool loop = false;
  std::int64_t start = 0;
  VSIM_GEN gen = nullptr;
  void* gen_ctx = nullptr;
  Trunk* joined = nullptr;
  voxsim::FeedWindow fed;             // pieces fed from another process (the generator's context)
  std::int64_t rx_first = INT64_MIN;  // the frame received last, kept for every output
  // Received up to here: the frames are taken at their start, and a piece
  // fed to where the bus is goes after what they have taken.
  std::int64_t rx_taken = INT64_MIN;
  std::array<std::uint8_t, kFrame> rx{};
  // Transmit side.
  std::vector<std::uint8_t> tx;  // kTxRing samples once driven
  std::int64_t tx_lo = 0, tx_hi = 0;
  // Transmitted up to here ahead of a switch change: the frame that
  // follows leaves it.
  std::int64_t tx_kept = INT64_MIN;
  // While its driver's frames sleep: the constant transmitted from
  // parked_from on (-1: none).
  int parked_fill = -1;
  std::int64_t parked_from = 0;
  int drivers = 0;  // outputs driving it
  std::string digits;
  std::atomic<std::uint32_t> changes{0};
  std::atomic<int> waiters{0};
};

class Matrix {
 public:
  static Matrix& get();

  struct PortMap {
    int driver, stream, paired;
  };
  // New cards: every output and far-end setting is dropped.
  void configure(const std::vector<PortMap>& ports, int drivers);

  int set(int drv, const SwOut& o);
  int query(int drv, SwOut* o);  // o->ost and o->ots given
  int reset(int drv);

  int rx_bytes(int port, int ts, const std::uint8_t* data, std::size_t n, bool loop);
  int rx_generator(int port, int ts, VSIM_GEN gen, void* ctx);
  // Puts a piece of received audio at bus sample index `first` (-1: right
  // after the last piece) in the timeslot's window of fed pieces, which
  // becomes what it receives: the piece's first index, or -1.
  std::int64_t rx_feed(int port, int ts, std::int64_t first, const std::uint8_t* data,
                       std::size_t n);
  int rx_silence(int port, int ts);
  int rx_digits(int port, int ts, const std::string& digits, int type, unsigned after_ms,
                unsigned gap_ms);
  int tx_read(int port, int ts, std::int64_t first, std::uint8_t* out, int count, long timeout_ms);
  int tx_digits(int port, int ts, std::string* out);
  int wait_digits(int port, int ts, int count, long timeout_ms);
  int join(int pa, int ta, int pb, int tb);
  // The trunk timeslot whose received audio a bus timeslot carries.
  bool heard_trunk(long bus_ts, int* port, int* ts);

  // Lateness of the outputs of a frame, real ns each.
  void record_lateness(const std::vector<std::int64_t>& ns) noexcept;
  void lateness(VSIM_LATENESS* out, bool reset) noexcept;

  // What a port's trunk receives changed: its driver's frames wake.
  void wake(int port);

  struct Driver;

 private:
  Matrix();
  friend class vsbase::Forever<Matrix>;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace acusim
