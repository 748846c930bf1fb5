// What the action sources of the module share: reading arguments, the
// control variables' first letters, the message ids of telephony and
// database codes, and the module's per-process state.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "apm.h"
#include "modbind.h"
#include "phapi.h"

namespace verbs {

// The value of argument i when the count covers it, else null.
inline const char* argument(int16_t count, const char* types, char** args, int16_t i) {
  if (i >= count || args[i] == nullptr) return nullptr;
  return vmsmgprm(types[i], args[i]);
}

// The text of argument i as written (a variable name), or null.
inline const char* written(int16_t count, char** args, int16_t i) {
  return i < count ? args[i] : nullptr;
}

// True when the text's length lies within [low, high] (null: false).
inline bool length_in(const char* text, std::size_t low, std::size_t high) {
  if (text == nullptr) return false;
  const std::size_t n = std::char_traits<char>::length(text);
  return n >= low && n <= high;
}

// The first character of the variable, 'Y' or 'y'.
inline bool variable_says_yes(const char* name) {
  const char* v = vmsvgvar(name);
  return v != nullptr && (v[0] == 'Y' || v[0] == 'y');
}

// The value of the variable, empty when it has none.
inline std::string variable_value(const char* name) {
  const char* v = vmsvgvar(name);
  return v != nullptr ? v : "";
}

// The result of an action whose request failed.
constexpr int16_t kFailure = 15;

// Logs "gerr" followed by the code in four digits.
inline void log_gerr(int code, const char* insert = nullptr) {
  char id[16];
  std::snprintf(id, sizeof id, "gerr%04d", code);
  vmsmlog(id, insert);
}

// Logs "vms" followed by the number in four digits.
inline void log_vms(int number, const char* insert = nullptr) {
  char id[16];
  std::snprintf(id, sizeof id, "vms%04d", number);
  vmsmlog(id, insert);
}

// The telephony session of the process.
inline int16_t line() { return vmsmgetvcb()->tel_session; }

// The common handling of a telephony request's result: 0 goes on (-1 is
// returned), 2 gives 14, another result is logged with its detail and
// gives 15.
inline int16_t telephony_failure(int16_t rc) {
  if (rc == 0) return -1;
  if (rc == 2) return 14;
  vmsmverr(rc, va_srverrF());
  return 15;
}

// The input time-out: the last prompt's, or 10 seconds.
int16_t input_seconds();
// A time-out of an input: 13 when the last prompt's repetitions are used
// up, else the time-out flag is set and 12.
int16_t timed_out();

// The existing local or global variable receives the value, else a new
// global one.
inline void put_var(const char* name, const char* value) {
  if (vmsvpvar(name, value) != 0) create_put_var(name, value, 4);
}

// A server detail of a -1 answer, the message it logs (0: none) and the
// action's result.
struct DetailResult {
  int16_t detail;
  int16_t message;
  int16_t result;
};

// A request's result by a table of details: 0 gives 0, 2 (hang-up) 14, -1
// with a detail of the table that row's result; another answer is logged
// with its detail and gives 15.
inline int16_t detail_result(int16_t rc, std::initializer_list<DetailResult> table) {
  if (rc == 0) return 0;
  if (rc == 2) return 14;
  const int16_t detail = va_srverrF();
  if (rc == -1)
    for (const DetailResult& r : table)
      if (r.detail == detail) {
        if (r.message != 0) log_vms(r.message);
        return r.result;
      }
  vmsmverr(rc, detail);
  return 15;
}

// The key and record length of a database file through the module's
// record-size cache: 0, or the failed GetStats's code.
int16_t record_sizes(int16_t session, const char* file, const char* server, int16_t* key_len,
                     int16_t* record_len);

// Opens the call statistics of a call ("I" answered, "O" placed): the
// cs_ variables and the start time.
void open_call_stats(const char* calltype, const char* number);
void call_stats_off();

// How a play listens: whether a tone ends it, and the spoken-reply
// vocabulary and listening mode (0: no spoken reply).
struct Listen {
  bool tones_end = true;
  int16_t vocabulary = 0;
  int16_t mode = 0;
};

// The spoken-reply argument: 0 none, n > 0 vocabulary n in mode 2, -1
// vocabulary 1 in mode 1; below -1 logs `message` and gives false.
bool vocabulary(const char* value, Listen& listen, int message);

// Stores a spoken reply: true for a termination word ('U', 'G', 'S').
bool spoken_reply(char c);

// Empties the play list (Record_Voice, the prompting dialogs).
void empty_play_list();

// A segment's location: data server, database file, key.
struct Location {
  const char* server = nullptr;
  const char* file = nullptr;
  const char* key = nullptr;
};

// The existence check before a segment is sent: -1 the segment is there
// and is the play list, else the action's result (`nowhere` when the
// server, file or segment is not found; logged).
int16_t playable(const Location& at, int16_t nowhere);

// The voice logic module named by argument 1 (1 to 15 characters), or
// nullopt after "vms0039" (no value) or "vms0038".
std::optional<std::string> module_argument(int16_t count, const char* types, char** args);

// The asynchronous play's composition of a module: its voice segments
// (server, file, key), the pieces counted and the element of the list
// from which piece `first_piece` on is played (from 1; 0 none yet).
struct AsyncComposition {
  int first_piece = 1;
  std::vector<std::array<std::string, 3>> segments;
  int pieces = 0;
  std::size_t start = 0;
};

// Reads and composes the module with Play_Module's rules into a play list
// of its own, keeping the prompt's repeat state: -1, or 15 when the module
// cannot be read or holds a text piece, or the language processor could
// not be had (logged).
int16_t compose_async(const char* name, AsyncComposition& out);

// Plays the voice logic module: Play_Module's result.
int16_t play_module(const char* name, const Listen& listen);

}  // namespace verbs
