// ACUSHARE: what the trunk board's sub-servers (ACUTRNK, AUXDEVS) share: the
// error classes of the board's results, the names of call states and
// clearing causes, the call-state poll and cause read, and the place-call
// log line of a call with its analysis trailer. A static library linked
// into each plug-in; its symbols stay inside each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pib.h"

namespace acushare {

// The class of a board result (1 command failed; 4 parameter, timeslot,
// stream, firmware, resource and call errors; 5 switch device or
// unrecognised; 6 invalid handle; 7 time-out), its text traced.
int16_t error_class(PIB* pib, int32_t result);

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

// Writes one text to a place-call log with one write and a flush, under
// the process lock.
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

}  // namespace acushare
