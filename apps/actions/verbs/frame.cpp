// What every action of the module shares, Wait_for_Call and the closing of
// the call statistics.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "apm.h"
#include "modbind.h"
#include "phapi.h"
#include "sttab.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

// The module's per-process state: one thread calls the actions.
struct CallStats {
  bool on = false;
  std::time_t start = 0;
};

CallStats& stats() {
  static CallStats s;
  return s;
}

using verbs::argument;

// A whole decimal number within 32 bits, neither end of the range.
bool whole_number(const char* text, long* value) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v >= INT32_MAX || v <= INT32_MIN) return false;
  *value = v;
  return true;
}

const char* value_or_empty(const char* name) {
  const char* v = vmsvgvar(name);
  return v != nullptr ? v : "";
}

void answered_call_stats() {
  if (!verbs::variable_says_yes("cs_record")) {
    stats().on = false;
    return;
  }
  verbs::open_call_stats("I", "");
}

}  // namespace

namespace verbs {

void open_call_stats(const char* calltype, const char* number) {
  const char* const copies[][2] = {{"cs_calldate", "system_date"},
                                   {"cs_calltime", "system_time"},
                                   {"cs_applname", "application_name"},
                                   {"cs_lineno", "voice_line"}};
  create_put_var("cs_procedure", "", 4);
  create_put_var("cs_calltype", calltype, 4);
  for (const auto& c : copies) create_put_var(c[0], value_or_empty(c[1]), 4);
  create_put_var("cs_number", number, 4);
  for (const char* empty : {"cs_duration", "cs_hangstep", "cs_termtype"})
    create_put_var(empty, "", 4);
  stats().on = true;
  stats().start = std::time(nullptr);
}

void call_stats_off() { stats().on = false; }

}  // namespace verbs

extern "C" {

int32_t verbs_wait_seconds(int16_t count, const char* types, char** args) {
  long minutes = 0;
  if (!whole_number(argument(count, types, args, 1), &minutes)) return 0;
  const int64_t seconds = (minutes < 0 ? -int64_t{minutes} : int64_t{minutes}) * 60;
  return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

int32_t verbs_call_stats_on(void) { return stats().on ? 1 : 0; }

int16_t Wait_for_Call(int16_t count, const char* types, char** args) {
  VCB* v = vmsmgetvcb();
  create_put_var("tone_type", "", 4);
  stats().on = false;
  v->call_direction = VCB_CALL_NONE;
  if (v->appl != nullptr) v->appl->prompt_step = -1;
  int16_t rings = 1;
  if (const char* r = argument(count, types, args, 0); r != nullptr)
    rings = static_cast<int16_t>(std::atoi(r));
  char numbers[VA_NUMBERS_SIZE] = {};
  const int16_t rc = vmsmwcal(rings, numbers, verbs_wait_seconds(count, types, args));
  if (rc != 0) return rc;
  create_put_var("ANI_DNIS_data", numbers, 2);
  v->call_direction = VCB_CALL_IN;
  answered_call_stats();
  return 0;
}

int16_t vmsmcsta(const char* termination) {
  const char* type = stats().on ? vmsvgvar("cs_termtype") : nullptr;
  const char first = type != nullptr ? static_cast<char>(std::toupper(type[0])) : 'C';
  if (first != 'C' && first != 'A') {
    if (type[0] == '\0')
      create_put_var("cs_termtype", termination != nullptr ? termination : "", 4);
    const std::string duration = std::to_string(std::time(nullptr) - stats().start);
    create_put_var("cs_duration", duration.c_str(), 4);
    const char* step = vmsvgvar("cs_hangstep");
    const STEP* s = apm_current_step();
    if (step != nullptr && step[0] == '\0' && s != nullptr)
      create_put_var("cs_hangstep", std::to_string(s->number).c_str(), 4);
  }
  vmsmgetvcb()->call_direction = VCB_CALL_NONE;
  return 0;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Wait_for_Call, ACTION_FN);
