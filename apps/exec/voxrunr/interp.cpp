// The interpreter loop: decode the current step, call its action, and
// choose the next step from the result.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apm.h"
#include "verbs.h"
#include "voxexec.h"

namespace {

enum class Next { go_on, end };

void log_step(const char* id, const char* format, int32_t a, int32_t b, int32_t c) {
  const APPLREC* appl = vcb->appl;
  char text[96];
  std::snprintf(text, sizeof text, format, a, appl != nullptr ? appl->name : "", b, c);
  vmsmlog(id, text);
}

void log_at(const char* id, const STEP* s) {
  char text[64];
  std::snprintf(text, sizeof text, "appl=%s step=%d", vcb->appl->name, s->number);
  vmsmlog(id, text);
}

// Makes step index `at` current; a "/08" step clears the saved step.
void move_to(APPLREC* a, int32_t at, bool clear_saved) {
  a->current_step = at;
  const STEP* s = apm_current_step();
  if (clear_saved && s != nullptr && std::string(s->key, strnlen(s->key, ACT_KEY_LEN)) == "/08")
    a->saved_step = -1;
}

Next follow_edge(APPLREC* a, const STEP* s, int32_t result) {
  const int16_t edge = s->edge[result];
  if (edge == ST_EDGE_SAVED) {
    if (a->saved_step == -1) {
      vmsmlog("vms0030", a->name);
      return Next::end;
    }
    const int32_t at = vmsmfind(a->saved_step);
    if (at < 0) {
      vmsmlog("vms0031", a->name);
      return Next::end;
    }
    move_to(a, at, false);
  } else if (edge == ST_EDGE_NEXT) {
    move_to(a, a->current_step + 1 < a->step_count ? a->current_step + 1 : 0, true);
  } else if (edge == ST_EDGE_ERROR) {
    log_step("vms0142", "%d ( appl=%s step=%d )", result, s->number, 0);
    return Next::end;
  } else {
    const int32_t at = vmsmfind(edge);
    if (at < 0) {
      log_step("vms0032", "%d (appl=%s step=%d return code=%d)", edge, s->number, result);
      return Next::end;
    }
    move_to(a, at, true);
  }
  return Next::go_on;
}

// Result 15: the step `handle_acterr` names, when the application has it.
Next action_error(APPLREC* a, const STEP* s, int32_t* result) {
  const char* handler = vmsvgvar("handle_acterr");
  char* end = nullptr;
  const long number = handler != nullptr ? std::strtol(handler, &end, 10) : 0;
  const int32_t at =
      handler != nullptr && handler[0] != '\0' && *end == '\0' ? vmsmfind(number) : -1;
  if (at < 0) {
    log_at("vms0034", s);
    return Next::end;
  }
  a->current_step = at;
  amendvariables(ACT_RC_ERROR, static_cast<int32_t>(number));
  *result = 0;
  return Next::go_on;
}

Next dispatch(int32_t* result) {
  APPLREC* a = vcb->appl;
  const STEP* s = apm_current_step();
  if (*result >= 0 && *result < ACT_EDGES) {
    if (*result == ACT_RC_HANGUP) vmsmcsta("C");
    amendvariables(*result, s->number);
    return follow_edge(a, s, *result);
  }
  switch (*result) {
    case ACT_RC_ERROR:
      return action_error(a, s, result);
    case ACT_RC_CONTINUE:
      if (apm_current_step() != nullptr) return Next::go_on;
      vmsmlog("vms0033", nullptr);
      return Next::end;
    case ACT_RC_STOP:
      return Next::end;
    case ACT_RC_AGAIN:
      return Next::go_on;
    default:
      log_at("vms0035", s);
      return Next::end;
  }
}

// Runs the current step's action: its result.
int32_t run_step(STEP* s, const ACTFAILS* fails, bool again) {
  int16_t count = 0;
  char types[ST_PARMS + 1] = {};
  char* args[ST_PARMS] = {};
  vmsmdcod(s, &count, types, args);
  const int32_t start = again ? 0 : StepStart(s);
  if (start == -4) return ACT_RC_STOP;
  int32_t at = -1;
  const ACTION_FN fn = start == 0 ? apm_action_of(vcb->actions, s->key, &at) : nullptr;
  if (fn == nullptr) {
    checkdll(s, fails, vcb->actions);
    vmsmlog("vms0109", nullptr);
    return ACT_RC_ERROR;
  }
  return fn(count, types, args);
}

}  // namespace

// Returns true when the run ended through ProcTab (the applications stay).
bool vox_run(const char* initial, const ACTFAILS* fails) {
  int32_t result = 0;
  while (ProcTab(ptmec, htmecsem) == 1) {
    const bool again = result == ACT_RC_AGAIN;
    result = run_step(apm_current_step(), fails, again);
    if (vcb->appl == nullptr) {
      vmsmlog("vms0029", initial);
      return false;
    }
    if (result != ACT_RC_AGAIN && apm_current_step() != nullptr)
      StepEnd(apm_current_step(), result);
    if (apm_current_step() == nullptr || dispatch(&result) == Next::end) return false;
  }
  return true;
}
