// Application flow: pausing, the comment step, and linking to another
// application and returning from it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "sttab.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kContinue = 16;

// The start step of Link_to_Appl: 0 none, -1 a fault (logged).
int32_t start_step(int16_t count, const char* types, char** args) {
  if (count < 2) return 0;
  const char* v = verbs::argument(count, types, args, 1);
  if (v == nullptr) {
    verbs::log_vms(15);
    return -1;
  }
  return std::atoi(v) > 0 ? std::atoi(v) : 0;
}

// The application's name, or null after its fault is logged.
const char* linked_name(int16_t count, const char* types, char** args) {
  if (count < 1) {
    verbs::log_vms(10);
    return nullptr;
  }
  const char* name = verbs::argument(count, types, args, 0);
  if (name == nullptr) {
    verbs::log_vms(12);
    return nullptr;
  }
  if (!verbs::length_in(name, 1, 5)) {
    verbs::log_vms(11, name);
    return nullptr;
  }
  return name;
}

}  // namespace

extern "C" {

int16_t Pause(int16_t count, const char* types, char** args) {
  const char* v = verbs::argument(count, types, args, 0);
  if (v != nullptr && std::atoi(v) > 0) vmsmslep(static_cast<int16_t>(std::atoi(v)));
  return 0;
}

int16_t Comment(int16_t, const char*, char**) { return 0; }

int16_t Link_to_Appl(int16_t count, const char* types, char** args) {
  const char* name = linked_name(count, types, args);
  if (name == nullptr) return 15;
  const int32_t step = start_step(count, types, args);
  if (step < 0) return 15;
  const std::string copy = name;  // the value may live in the caller's pool
  const APPLREC* caller = vmsmgetvcb()->appl;
  const std::string caller_name = caller != nullptr ? caller->name : "";
  if (vmsmload(copy.c_str()) != 0) {
    verbs::log_vms(13, copy.c_str());
    return 15;
  }
  if (step > 0) {
    const int32_t index = vmsmfind(step);
    if (index < 0) {
      verbs::log_vms(14, std::to_string(step).c_str());
      vmsmdelt();
      return 15;
    }
    vcb->appl->current_step = index;
  }
  vmsvpvar("linked_from_appl", caller_name.c_str());
  return kContinue;
}

int16_t Return_from_Appl(int16_t count, const char* types, char** args) {
  const char* v = verbs::argument(count, types, args, 0);
  int result = v != nullptr ? std::atoi(v) : 0;
  if (result < 0 || result > 14) result = 0;
  vmsmdelt();
  return static_cast<int16_t>(result);
}

}  // extern "C"

VS_PLUGIN_EXPORT(Pause, ACTION_FN);
VS_PLUGIN_EXPORT(Comment, ACTION_FN);
VS_PLUGIN_EXPORT(Link_to_Appl, ACTION_FN);
VS_PLUGIN_EXPORT(Return_from_Appl, ACTION_FN);
