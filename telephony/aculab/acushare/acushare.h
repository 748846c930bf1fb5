// ACUSHARE: what the trunk board's sub-servers (ACUTRNK, AUXDEVS) share: the
// error classes of the board's results, the names of call states and
// clearing causes, the call-state poll and cause read, and the place-call
// log line of a call with its analysis trailer, and the shape of their
// instance loop on the sub-server frame. A static library linked
// into each plug-in; its symbols stay inside each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pib.h"
#include "subsrv.h"

namespace acushare {

// The class of a board result (1 command failed; 4 parameter, timeslot,
// stream, firmware, resource and call errors; 5 switch device or
// unrecognised; 6 invalid handle; 7 time-out), its text traced.
int16_t error_class(PIB* pib, int32_t result);

// The network stream of a port at place `local` on a card of `kind`: on
// kind 5 32 + its place (0 to 3), on the others 16 or 18 for place 0 or 1;
// -1 for another place. The ports of every card of a board are reached on
// that card's own switch driver.
int net_stream(int kind, int local);
// The place on its card of the port whose system information (the result
// of call_system_info) is in `info`; the port itself when the read failed.
int port_place(const uint8_t* info, int result, int port);

// Trace names of the call states ("Unknown state" for others) and of the
// clearing causes ("unknown" for others).
const char* state_name(uint32_t state);
const char* cause_name(int32_t cause);

// Maps a failed board call to a sub-server's error word.
using ErrorMap = int16_t (*)(PIB* pib, int32_t result);

// The call state of `handle` (call_event): 0 or the mapped error. The
// state seen is kept in *last (an EV_NOTIFY leaves it); the time-out (ms,
// -1 none) comes back 0 when the whole wait passed.
int16_t call_state(PIB* pib, int32_t handle, int32_t* last, int32_t* timeout, uint32_t* state,
                   ErrorMap map);

// The clearing cause of `handle` (call_getcause): 0 or the mapped error,
// logged as a failure in `who`.
int16_t read_cause(PIB* pib, int32_t handle, const char* who, int32_t* cause, ErrorMap map);

// TS_Init's first traces: its entry under `name`, the first instance, the
// count and the statement (line ends and tabs as blanks).
void init_prologue(PIB* pib, const char* name, uint16_t first, uint16_t count,
                   const char* statement);
// Whether the statement holds the keyword (without regard to case).
bool has_keyword(const char* statement, const char* keyword);

// The board's call_event without waiting beyond `timeout` (ms, -1 none):
// its result, the state, the handle it reports and the time waited.
int event(int32_t handle, int32_t timeout, uint32_t* state, int32_t* who, int32_t* waited);

// A sub-server's poll of its call's state (0 or its error word).
using StateFn = int16_t (*)(PIB* pib, int32_t* timeout, uint32_t* state);

// Clears a call from this side: call_disconnect up to five times, each
// followed by state polls (the first without waiting, then 1,000 ms each,
// at most ten) until the call is idle; logged when it never is. 0 or the
// last error.
int16_t disconnect(PIB* pib, int32_t handle, ErrorMap map, StateFn state);
// Gives the call's handle back (call_release): 0 or the mapped error,
// traced with `fail_trace` and logged.
int16_t release(PIB* pib, int32_t handle, const char* fail_trace, ErrorMap map);

// A call's state seen by a hang-up check: idle (its cause to be read),
// gone, or still up; traced, an unknown state logged. `holding_up`: the
// DPNSS holding states count as up.
enum class Hang { kIdle, kGone, kUp };
Hang hang_state(PIB* pib, uint32_t state, bool holding_up, const char* both_transit_text);

// The text of an analysis's connection type; *machine for an answering
// machine by its voice.
const char* connection(long conntype, bool* machine);

// Writes one text to a place-call log with one write and a flush, under
// the stream's lock (which TRNKLIB's recorder lines to the log take too).
void log_write(FILE* log, const char* text);

// The place-call log line of one call, built whole and written at the end.
class LogLine {
 public:
  explicit LogLine(FILE* log) : log_(log) {}
  bool on() const { return log_ != nullptr; }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The local time after `mark` (a blank when 0).
  void stamp(char mark);
  // The analysis outcome and what the voice channel measured.
  void cpa_trailer(int chan, bool standard, const char* text);
  void write();

 private:
  FILE* log_;
  std::string text_;
};

// The instance loop of both sub-servers: request type 300 while waiting
// and 301 once ended, marks 1 waiting, 2 a message taken, 900 serving and
// 901 served; each message received and the signals traced the voice
// board's way, trace switches counted in `trace_changes`; the test roles
// left to the component.
subsrv::Loop instance_loop(const char* title, uint16_t* trace_changes);

}  // namespace acushare
