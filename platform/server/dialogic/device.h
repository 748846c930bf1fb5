// Boards, channels and descriptors of the simulated voice library, and the
// channel functions (play, record, digit collection, dial and call
// analysis) that run on the pacing threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "clock.h"
#include "codec.h"
#include "pacer.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vsbase/fd.h"
#include "vsbase/futex.h"

namespace voxsim {

constexpr int kMaxBufferedDigits = DG_MAXDIGS;
constexpr int kMaxEvents = 64;
constexpr int kMaxTones = 64;
constexpr std::int64_t kBeepNs = 250 * kNsPerMs;
constexpr std::int64_t kSilenceCheckNs = 100 * kNsPerMs;
constexpr std::int64_t kReadAheadNs = 250 * kNsPerMs;
// A reader waits this long (real time) for a late producer, then reads
// silence where it has not produced.
constexpr std::int64_t kProducerWaitRealNs = 250 * kNsPerMs;
constexpr int kSilenceThreshold = 256;  // mean magnitude of a 10 ms frame
constexpr int kFrame = 80;              // bus samples of 10 ms

struct ToneDef {
  unsigned tid = 0;
  bool dual = false, cadence = false;
  unsigned f1 = 0, d1 = 0, f2 = 0, d2 = 0;
  unsigned on = 0, ond = 0, off = 0, offd = 0, rep = 0;
  unsigned edge = 0;
};

struct ChanTone {
  ToneDef def;
  unsigned char digit = 0;
  unsigned char digtype = 0;
  bool on_events = true, off_events = true;
};

struct Digit {
  char value;
  int type;
};

struct Cond {
  unsigned short termno, length, flags, data;
};

class Channel;

// Where a play takes its bytes or a record puts them: the copied entries
// of the I/O transfer table, walked in order. Used on the pacing thread
// only.
class IoCursor {
 public:
  IoCursor(std::vector<DX_IOTT> entries, DX_UIO uio, Channel* ch)
      : e_(std::move(entries)), uio_(uio), ch_(ch) {}
  // Bytes read into buf (fewer than n: the data has ended), or -1.
  int read(std::uint8_t* buf, int n, std::int64_t due);
  // Bytes taken (fewer than n: the table is full), or -1.
  int write(const std::uint8_t* buf, int n, std::int64_t due);

 private:
  bool start_entry();
  std::vector<DX_IOTT> e_;
  std::size_t i_ = 0;
  long done_ = 0;  // bytes of entry i_ moved
  bool started_ = false;
  DX_UIO uio_;
  Channel* ch_;
};

// Silence, non-silence and cadence of what a channel hears, 10 ms frames
// from the start of a function.
class SilenceDetector {
 public:
  void init(const std::vector<Cond>& conds, std::int64_t first_index);
  bool wanted() const { return maxsil_ >= 0 || maxnosil_ >= 0 || cycles_ > 0; }
  // Feeds bus samples from next() on; answers the bus index at which a
  // condition ended the function (with *mask), or -1.
  std::int64_t feed(const std::uint8_t* bus, int n, int law, long* mask);
  std::int64_t next() const { return next_; }

 private:
  std::int64_t frame_done(std::int64_t end, bool silent, long* mask);
  std::int64_t maxsil_ = -1, maxnosil_ = -1;  // samples
  int cycles_ = 0;                            // pattern cycles wanted (0: none)
  std::int64_t min_ns_ = 0, max_ns_ = 0, min_s_ = 0, max_s_ = 0;
  std::int64_t next_ = 0;
  std::int64_t acc_ = 0;
  int acc_n_ = 0;
  int cur_ = -1;  // -1 unknown, 0 sound, 1 silence
  std::int64_t run_start_ = 0;
  bool had_ns_ = false;
  int seen_cycles_ = 0;
};

// One running channel function.
struct Op {
  enum Kind { kPlay, kRecord, kGetdig, kDial } kind = kPlay;
  std::uint64_t seq = 0;
  std::vector<Cond> conds;
  std::int64_t t0 = 0;  // media start
  long state = CS_IDLE;
  bool beep = false;  // record: start beep first

  // Terminations known so far (under the channel's lock).
  struct End {
    std::int64_t at;
    long mask;
    unsigned tone;
    std::uint64_t seq;  // of the tone signal
    bool clear;         // it is used up (TF_CLREND)
  };
  std::vector<End> ends;
  std::int64_t maxtime_at = kNever;
  std::int64_t idd_ns = -1;
  std::int64_t last_digit_at = kNever;
  std::int64_t lc_ns = -1;
  std::int64_t lc_at = kNever;
  std::uint64_t lc_seq = 0;
  int digit_count = 0;
  std::int64_t stop_at = kNever;
  bool stop_requested = false;

  // Results.
  bool finished = false;
  std::int64_t finished_real = 0;  // real ns it finished
  long mask = 0;
  long trcount = 0;
  unsigned tone_id = 0;
  std::vector<Digit> digits;
  int max_digits = DG_MAXDIGS;

  // Audio (play, record): pacing thread only.
  Coding coding;
  std::unique_ptr<IoCursor> io;
  vsbase::UniqueFd file;
  int xfer = 0;
  std::int64_t bus0 = 0;         // bus index of coding sample 0
  std::int64_t samples = 0;      // coding samples played or recorded
  std::int64_t bytes = 0;        // bytes fetched or delivered
  std::int64_t eod_at = kNever;  // play: end of the data
  std::unique_ptr<Decoder> dec;
  std::unique_ptr<Encoder> enc;
  std::vector<std::uint8_t> staged;  // record: coded, not yet delivered
  std::int64_t staged_from = 0;      // coding sample of staged[0]
  std::int64_t read_to = 0;          // record: coding samples read from the bus
  std::int64_t wait_since = 0;       // real ns a read began to wait, 0 none
  SilenceDetector sil;
  std::int64_t sil_next_at = kNever;

  // Dial and call analysis.
  struct Dialled {
    std::int64_t at;
    char c;
    int type;
  };
  std::vector<Dialled> dial;
  std::size_t dial_next = 0;
  std::int64_t dial_end = 0;
  bool sounded = false;  // its DTMF digits are audio on the channel's timeslot
  bool callp = false;
  bool analysing = false;  // the dialling is over
  VSIM_CPA cpa{};
  VSIM_CPA_MEASURE cpa_m{};
  bool cpa_measured = false;
  bool has_cap = false;
  DX_CAP cap{};  // as dx_dial was given it
  std::int64_t cpa_at = kNever;

  void end_at(std::int64_t at, long m, unsigned tone = 0, std::uint64_t seq = 0,
              bool clear = false) {
    ends.push_back({at, m, tone, seq, clear});
  }
  std::int64_t term_time() const;
};

class Channel final : public Job, public Listener {
 public:
  Channel(int board, int number);

  const int board, number;
  const long xmit_ts;
  const std::string name;

  mutable vsbase::FutexLock lock;

  // Configuration.
  int xfer_bytes = 16384;
  bool has_devuio = false;
  DX_UIO devuio{};
  DX_UIO uio_returned{};  // what dx_setdevuio hands back
  unsigned digmask = D_DTMF;
  unsigned evtmask = DM_NOEVENTS;
  std::map<unsigned long, int> params;
  int hook = DX_ONHOOK;
  std::vector<ChanTone> tones;
  bool callp_init = false;
  char dial_mode = 'T';
  long listen_ts = -1;
  long ecr_ref = -1;
  bool ecr_nlp_off = false;
  int peb_ts = -1;

  // Buffers.
  std::deque<Digit> digits;
  std::deque<DX_EBLK> events;
  std::uint64_t tone_used = 0;  // signals up to this sequence are used up
  std::uint64_t lc_used = 0;

  // Results of the last function.
  long state = CS_IDLE;
  long termmsk = 0;
  long trcount = 0;
  long tone_id = 0;
  std::int64_t last_start = -1, last_end = -1;  // media ns; -1: none finished
  VSIM_CPA cp{};
  VSIM_CPA_MEASURE cpm{};
  bool cpm_set = false;
  std::unique_ptr<Op> op;
  std::map<std::uint64_t, std::unique_ptr<Op>> finished;  // by sequence, until taken
  std::uint64_t op_seq = 0;

  // Simulation controls and observations.
  std::int64_t stop_delay_ns = 0;
  int stop_ignore = 0;
  std::size_t capture_max = 0;
  std::vector<std::uint8_t> played;
  std::string dialled;
  struct ScriptedCpa {
    VSIM_CPA cpa;
    VSIM_CPA_MEASURE m;
    bool measured;
  };
  std::deque<ScriptedCpa> cpa_queue;
  std::map<int, VSIM_TONEDEF> std_tones;  // as dx_initcallp took them

  std::atomic<long> callbacks{0};
  std::atomic<int> callback_waiters{0};

  // Waiting for changes of this channel (state, events, callbacks).
  void notify();
  // Waits (lock not held) until pred() holds under the lock or the
  // deadline passes: pred's last value.
  template <typename Pred>
  bool wait(Pred pred, const vsbase::Deadline& d);

  // Starts op (under the lock, channel idle) and waits for its end; the
  // finished op, or null when it could not start (err set).
  std::unique_ptr<Op> run_op(std::unique_ptr<Op> op, long* err);
  // Asks the running function to stop; false when the stop is ignored.
  bool request_stop();
  void reset();

  // The timeslot the channel hears (PEB route first), -1 none.
  long hears() const { return peb_ts >= 0 ? SC_PEBBASE + peb_ts : listen_ts; }

  void on_signal(int ts, const Signal& s) override;
  void tone_specs(std::vector<ToneSpec>& out) const override;
  std::int64_t run(std::int64_t now, std::int64_t due) override;

  void count_callback(std::int64_t due);

 private:
  void take_digit(const Signal& s, char value, int type);
  void queue_event(unsigned short ev, unsigned short data);
  void start_conditions(Op& o);
  void finish(Op& o, std::int64_t at);
  std::int64_t run_play(Op& o, std::int64_t now);
  std::int64_t run_record(Op& o, std::int64_t now);
  std::int64_t run_dial(Op& o, std::int64_t now);
  std::int64_t hear_until(Op& o, std::int64_t until);
  void put_on_bus(Op& o, const std::uint8_t* data, int n, std::int64_t first_sample);
  friend class IoCursor;
  friend struct ApiAccess;

  std::atomic<std::uint32_t> gen_{0};
  std::atomic<int> waiters_{0};
  // The running function's job only: a block's bytes through the user's
  // I/O, its bus samples and its linear samples, kept from block to block
  // (fresh ones cost a play's start more than the audio work).
  std::vector<std::uint8_t> io_buf_;
  std::vector<std::uint8_t> bus_buf_;
  std::vector<std::int16_t> lin_buf_;
};

template <typename Pred>
bool Channel::wait(Pred pred, const vsbase::Deadline& d) {
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  bool ok;
  for (;;) {
    const std::uint32_t g = gen_.load(std::memory_order_acquire);
    {
      std::lock_guard<vsbase::FutexLock> lk(lock);
      ok = pred();
    }
    if (ok || d.expired()) break;
    vsbase::futex::wait(&gen_, g, d.abs(), vsbase::FutexScope::local);
  }
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  return ok;
}

struct Board {
  explicit Board(int n) : number(n), name("dxxxB" + std::to_string(n)) {}
  const int number;
  const std::string name;
  vsbase::FutexLock lock;
  std::map<unsigned long, int> params;
  std::array<std::array<unsigned char, 32>, DX_MAXQUALTMPLT> templates{};
};

// Process-wide state: devices, descriptors, settings, scripted failures.
class Lib {
 public:
  static Lib& get();

  struct Handle {
    int dev = 0;
    Board* board = nullptr;
    Channel* chan = nullptr;
    std::atomic<long> lasterr{EDX_NOERROR};
  };
  std::shared_ptr<Handle> handle(int dev);
  int open(const char* name);
  int close(int dev);
  Channel* channel(int board, int number);  // created on first use

  // The last error of calls without a device, per thread.
  static void set_srl_error(long err);
  static long srl_error();

  // Scripted failure of `fn` on `dev`: true (and the error set) when it
  // fails now.
  bool scripted_failure(const Handle& h, const char* fn);
  void add_failure(int dev, const std::string& fn, long err, int count);

  vsbase::FutexLock uio_lock;
  bool has_uio = false;
  DX_UIO uio{};

  std::atomic<int> boards{512};
  std::atomic<int> open_count{0};

  vsbase::FutexLock tones_lock;
  std::map<int, VSIM_TONEDEF> std_tones;

  std::atomic<int> bus_mode{CT_BMSCBUS};

  void reset();

 private:
  Lib();
  friend class vsbase::Forever<Lib>;
  vsbase::FutexLock lock_;
  std::vector<std::shared_ptr<Handle>> handles_;  // index = descriptor
  std::vector<std::unique_ptr<Board>> board_objs_;
  std::vector<std::unique_ptr<Channel>> chan_objs_;
  std::map<std::pair<int, int>, Channel*> chans_;
  std::map<int, Board*> board_map_;
  struct Failure {
    int dev;
    std::string fn;
    long err;
    int count;
  };
  vsbase::FutexLock fail_lock_;
  std::vector<Failure> failures_;
  std::atomic<bool> any_failures_{false};
};

// Where a call analysis ends when nothing is scripted on the channel: the
// trunk board answers for the call whose audio the channel hears (the bus
// timeslot it listens to), given the end of the dialling and the DX_CAP
// dx_dial had (or null). False: no call there.
struct CpaOutcome {
  VSIM_CPA cpa{};
  VSIM_CPA_MEASURE m{};
  bool measured = false;
  std::int64_t at = 0;  // media time the analysis ends
};
using CpaSource = bool (*)(long heard_ts, std::int64_t dial_end, const DX_CAP* cap,
                           CpaOutcome* out);
void set_cpa_source(CpaSource source);
CpaSource cpa_source();

// The channel whose job the calling thread runs, if any (user callbacks run
// there).
Channel*& current_channel();

// The tone the calling thread built last.
ToneDef& last_built_tone();
bool& has_built_tone();

}  // namespace voxsim
