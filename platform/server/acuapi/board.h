// The simulated trunk board: cards and ports, the calls on their
// timeslots, the far end's scripts, the log of library calls and the
// injected failures. Every wait runs on the voice board's media clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "clock.h"
#include "pacer.h"
#include "voxlib.h"
#include "vsbase/deadline.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"

namespace acusim {

using voxsim::kNever;
using voxsim::kNsPerMs;

// Sleeps while `word` holds `seen`, at most until the media time `until`
// (kNever: no limit) and the real deadline; a change of the clock's scale
// also ends it. The caller looks again at what it waits for.
void wait_change(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::int64_t until,
                 const vsbase::Deadline& real);
// Tells the waiters of `word` that something changed.
void bump(std::atomic<std::uint32_t>& word);

std::int64_t media_now();

struct Card {
  int kind = 1;
  int first_port = 0;
  int nports = 2;
  int clock = 0;
};

struct Port {
  ACUSIM_PORT cfg{};
  int card = 0;
  int local = 0;  // place on the card
  int trace = 0;  // xcall_trace
};

struct Config {
  std::vector<Card> cards;
  std::vector<Port> ports;
  bool valid_port(int p) const { return p >= 0 && p < static_cast<int>(ports.size()); }
  int kind_of(int p) const { return cards[static_cast<std::size_t>(ports[p].card)].kind; }
  int stream_of(int p) const {
    return kind_of(p) == 5 ? 32 + ports[p].local : 16 + 2 * ports[p].local;
  }
  int paired_of(int p) const { return stream_of(p) + (kind_of(p) == 5 ? 8 : 1); }
};

struct Call {
  int handle = 0, port = 0, ts = 0;
  bool outgoing = false, dpnss = false;
  std::uint64_t order = 0;
  long state = ACUL_CS_IDLE;
  long reported = -1;  // the state the last call_event gave
  long revert = -1;    // a refusal is given once, then the call is in this state
  int cause = 0;
  bool released = false, accepted = false, offered = false;
  std::string dest, orig, connected, redirect, diverted;
  int divert = 0, clc = 0;
  bool complete = false;
  bool withholding = false;  // the calling number comes when asked
  std::string withheld;
  std::uint32_t details = 0, details_seen = 0;
  int hook_flashes = 0;
  bool reject_hold = false, reject_transfer = false;
  bool clear_on_hold = false;  // the far end clears as it is held
  int joined = 0, designation = 0;
  std::deque<std::string> transit_in, transit_out;
  std::shared_ptr<const ACUSIM_PLAN> plan;
  std::int64_t placed_at = 0;
  int cnf = 0;
  std::atomic<std::uint32_t> changes{0};

  bool held() const {
    return state == ACUL_CS_HOLD || state == ACUL_CS_DPNS_HOLDING || state == ACUL_CS_DPNS_HELD;
  }
  bool cleared() const { return state == ACUL_CS_IDLE || state == ACUL_CS_REMOTE_DISCONNECT; }
};
using CallP = std::shared_ptr<Call>;

// Media-timed actions of the far end (rings, progress, clears).
class Script final : public voxsim::Job {
 public:
  static constexpr std::size_t kMax = 65536;  // actions waiting at most
  // False when too many wait.
  bool at(std::int64_t when, std::function<void()> action);
  void clear();
  std::int64_t run(std::int64_t now, std::int64_t due) override;

 private:
  vsbase::FutexLock lock_;
  std::multimap<std::int64_t, std::function<void()>> queue_;
};

class Board {
 public:
  static Board& get();

  // ---- configuration ----
  int set_cards(int count, int kind, int sigsys);
  int set_port(int port, const ACUSIM_PORT& cfg);
  void reset();
  Config config();  // a copy

  // ---- library calls (blocks checked non-null by the caller) ----
  int init(unsigned char* b);
  int nports();
  int signal_info(unsigned char* b, std::size_t size);
  int type(int port);
  int line(int port);
  int is_tone(int port);
  int tsinfo(unsigned char* b);
  int sysinfo(unsigned char* b);
  int port_2_swdrvr(int port);
  int port_2_stream(int port);
  int handle_2(int handle, int what);  // 0 port, 1 io, 2 timeslot
  int trace(unsigned char* b);
  int openin(unsigned char* b);
  int openout(unsigned char* b, bool dpnss_block);
  int event(unsigned char* b);
  int details(unsigned char* b, bool dpnss_block);
  int accept(int handle);
  int disconnect(unsigned char* b);
  int release(unsigned char* b);
  int getcause(unsigned char* b);
  int originating(int handle);
  int put_charge(unsigned char* b);
  int hold(int handle);
  int reconnect(int handle);
  int transfer(unsigned char* b);
  int feature(unsigned char* b);
  int transit_get(unsigned char* b);
  int transit_send(unsigned char* b);
  int drivers();
  int card_info(int drv, unsigned char* b);
  int clock_control(int drv, int mode);
  bool valid_driver(int drv);

  // ---- the far end ----
  int ring(int port, int ts, const ACUSIM_NUMBERS& n, unsigned after_ms);
  int numbers(long call, const ACUSIM_NUMBERS& n, unsigned after_ms);
  int clear(long call, int cause, unsigned after_ms);
  int plan(const std::string& number, const ACUSIM_PLAN* p);
  int reject(long call, int hold, int transfer);
  int far_hold(long call, int held);
  int transit(long call, const std::string& text, unsigned after_ms);
  int transit_read(long call, std::string* text);
  int call_info(long call, ACUSIM_CALL* out);
  int call_last(long call, ACUSIM_CALL* out);
  int slot_state(int port, int ts);
  int wait_armed(int port, int ts, long timeout_ms);
  int wait_state(long call, long state, long timeout_ms);
  // The analysis outcome of the newest outbound call on the timeslot.
  bool outcome(int port, int ts, std::int64_t dial_end, const DX_CAP* cap, VSIM_CPA* cpa,
               VSIM_CPA_MEASURE* m, bool* measured, std::int64_t* at);

  // ---- the log and injected failures ----
  struct LogEntry {
    std::int64_t seq = 0, media_ms = 0;
    std::string fn;
    int result = 0, arg = 0;
    std::vector<unsigned char> in, out;
  };
  void log(LogEntry e);
  std::int64_t log_count();
  bool log_get(std::int64_t seq, LogEntry* out);
  std::int64_t log_find(const std::string& fn, std::int64_t from);
  int fail(const std::string& fn, int result, int count);
  int fail_clear(const char* fn);
  bool injected(const char* fn, int* result);

 private:
  Board();
  friend class vsbase::Forever<Board>;

  CallP find(int handle);                         // under mu_; live calls only
  CallP resolve(long call);                       // handle or slot, under mu_
  CallP armed(int port, int ts);                  // under mu_
  int check_slot(int port, int ts);               // under mu_: 0 or a result
  CallP create(int port, int ts, bool outgoing);  // under mu_
  void set_state(Call& c, long state);            // under mu_
  void changed(Call& c);                          // under mu_
  void drop(Call& c);                             // under mu_: frees the handle
  static void describe(const Call& c, ACUSIM_CALL* out);
  void apply_configure();  // under mu_
  static bool cards_valid(int count, int kind);
  // The cards of a reset: VS_ACUSIM_CARDS of kind 1 (default one).
  static int default_cards();
  void put_cards(int count, int kind, int sigsys);  // under mu_
  void set_default_cards();                         // under mu_
  std::shared_ptr<const ACUSIM_PLAN> plan_for(const std::string& number);
  bool later(unsigned after_ms, std::function<void()> f);
  int wait_for(long timeout_ms, const std::function<bool()>& pred);

  vsbase::FutexLock mu_;
  Config cfg_;
  std::vector<CallP> calls_;             // by handle & 0x7FFF
  std::deque<int> free_;                 // handles to give, least recently freed first
  std::vector<std::vector<int>> slots_;  // live handles per port * 32 + ts
  std::vector<bool> opened_;             // per port * 32 + ts: a call was opened there
  std::map<int, ACUSIM_CALL> ended_;     // released calls by handle, until it is given again
  std::uint64_t order_ = 0;
  std::uint64_t epoch_ = 1;  // scripts of an earlier reset do nothing
  std::map<std::string, std::shared_ptr<const ACUSIM_PLAN>> plans_;
  std::atomic<std::uint32_t> any_{0};  // any call changed
  int last_changed_ = 0;
  Script script_;

  vsbase::FutexLock log_mu_;
  std::deque<LogEntry> log_;
  std::int64_t log_seq_ = 0;

  struct Fault {
    std::string fn;
    int result;
    int count;
  };
  vsbase::FutexLock fault_mu_;
  std::vector<Fault> faults_;
  std::atomic<bool> any_faults_{false};
};

}  // namespace acusim
