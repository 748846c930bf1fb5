// The simulated SC bus: per timeslot the audio of its transmitting channel
// (a ring of samples by absolute sample index), the caller's source, an
// echo of another timeslot, and the signals (digits, tones, loop current)
// that reach the channels listening to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "clock.h"
#include "codec.h"
#include "dtmf.h"
#include "pacer.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"

namespace voxsim {

constexpr int kBusRate = 8000;
constexpr std::int64_t kNsPerSample = kNsPerSec / kBusRate;
constexpr int kBusSlots = SC_PEBBASE + SC_PEBSLOTS;

// Sample index of a media time (the sample that is playing then), and the
// media time a sample starts.
inline std::int64_t bus_index(std::int64_t ns) {
  return ns >= 0 ? ns / kNsPerSample : -((-ns + kNsPerSample - 1) / kNsPerSample);
}
inline std::int64_t bus_time(std::int64_t index) { return index * kNsPerSample; }

struct Signal {
  enum Kind { kDigit, kToneOn, kToneOff, kLcOff, kLcOn } kind = kDigit;
  char digit = 0;
  int type = DG_DTMF;
  unsigned tone = 0;
  std::int64_t at = 0;           // media time it happens
  std::uint64_t seq = 0;         // order of delivery, across the bus
  std::int64_t off_at = kNever;  // tone_on: when it goes off by itself
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void on_signal(int ts, const Signal& s) = 0;
  // The tones it wants found in the audio it hears.
  virtual void tone_specs(std::vector<ToneSpec>&) const {}
};

struct ToneOn {
  unsigned tone;
  std::uint64_t seq;
};

class Bus {
 public:
  static Bus& get();
  static bool valid(long ts) { return ts >= 0 && ts < kBusSlots; }

  int law() const { return law_.load(std::memory_order_relaxed); }
  void set_law(int law) { law_.store(law, std::memory_order_relaxed); }

  // Producer side: a channel transmits from sample `first` on. Samples it
  // has not produced yet are waited for by readers; produce_end says none
  // come from `end` on.
  void produce_begin(int ts, std::int64_t first);
  void produce(int ts, std::int64_t first, const std::uint8_t* data, int n);
  void produce_end(int ts, std::int64_t end);

  // Reads n samples from `first` of what ts carries, as a listener whose
  // echo reference is ecr_ref (-1: none) hears it. When a producer has not
  // yet produced them and `waiter` is given, registers it to be scheduled
  // when it has and answers false.
  bool read(int ts, std::int64_t first, int n, std::uint8_t* out, int ecr_ref, bool nlp_off,
            Job* waiter);

  // Whether the timeslot carries nothing from sample `index` on until a
  // producer begins or a source or echo is set (which wake its ear).
  bool silent_from(int ts, std::int64_t index);

  // A timeslot listened to is heard for DTMF digits and its listeners'
  // tones (ear.h).
  void listen(int ts, Listener* l);
  void unlisten(int ts, Listener* l);
  // The listeners of ts, into *out (which keeps its room).
  void listeners(int ts, std::vector<Listener*>* out);
  // Puts a signal on ts at s.at (now or later).
  void signal(int ts, Signal s);
  // Hands the listeners of ts the signals due by `now` that its own job has
  // not yet run (a function deciding its end at `now` must have seen them).
  // Not with a listener's lock held.
  void deliver_due(int ts, std::int64_t now);
  // Level state a listener finds when it starts to listen: the sequence
  // number of the loop-current drop in force (0: loop current on), the
  // tones on.
  std::uint64_t lc_off(int ts);
  std::vector<ToneOn> tones_on(int ts);
  void clear_signals(int ts);

  struct Source {
    enum Kind { none, bytes, gen, sine } kind = none;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    bool loop = false;
    std::int64_t start = 0;
    VSIM_GEN fn = nullptr;
    void* ctx = nullptr;
    double freq = 0, amp = 0;
    std::int64_t until = INT64_MAX;  // silent from this sample on
  };
  void set_source(int ts, Source src);
  // The source goes silent from sample `index` on.
  void silence_from(int ts, std::int64_t index);
  void set_echo(int ts, int ref, int gain_db, int delay_samples);

  void reset();

 private:
  Bus() = default;
  struct Slot;
  Slot& slot(int ts);
  bool base(Slot& s, std::int64_t first, int n, std::uint8_t* out, bool* nonidle, Job* waiter);
  friend class vsbase::Forever<Bus>;

  std::atomic<int> law_{kLawA};
  vsbase::FutexLock create_;
  std::array<std::atomic<Slot*>, kBusSlots> slots_{};
  std::vector<std::unique_ptr<Slot>> owned_;
  std::atomic<std::uint64_t> seq_{1};
};

}  // namespace voxsim
