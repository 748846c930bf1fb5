// RXrun: the external function through which a REXX program calls one
// action per call, with the action's result as the function's value.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "apm.h"
#include "rexxapi.h"
#include "rxrun.h"
#include "rxvar.h"
#include "verbs.h"
#include "voxexec.h"

namespace rxrun {

namespace {

constexpr int32_t kIncorrect = -1;        // the interpreter raises its incorrect-call error
constexpr int32_t kNoResult = INT32_MIN;  // call_action: no result to answer
constexpr std::size_t kModuleMax = 127;

bool begins_yes(const char* v) { return v != nullptr && (v[0] == 'Y' || v[0] == 'y'); }

// 0 when the run is to stop, else 1; follows the block's trace switch.
int32_t rx_proc_tab(SESSBLK* b) {
  if (b == nullptr) return 1;
  const bool term = begins_yes(VarGet("TERM_APPLICATION"));
  if (begins_yes(VarGet("STOP_APPLICATION"))) trace("App has been quiesced");
  const int16_t want = sessblk_get16(b, SESSBLK_TRACE);
  if (appl_trace == 0 && want == 1) {
    state().trace_requested = true;
    trace_on();
    trace("Appl trace on");
  } else if (appl_trace == 1 && want == 0) {
    state().trace_requested = false;
    vox_trace_close();
    trace("Appl trace off");
  }
  return term ? 0 : 1;
}

// A copy of the argument in the global pool's value areas, or null.
char* copy_arg(const RXSTRING& a) {
  const std::size_t n = a.strptr != nullptr ? a.strlength : 0;
  auto* out = static_cast<char*>(vmsggwa(&vcb->globals.values, static_cast<uint32_t>(n + 1)));
  if (out != nullptr && n > 0) std::memcpy(out, a.strptr, n);
  return out;
}

// The slot named by the text: 0 to 499, blanks before the digits.
bool slot_of(const char* text, int32_t* slot) {
  const char* p = text;
  while (*p == ' ') ++p;
  long n = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) != 0 && n < ACT_SLOTS)
    n = n * 10 + (*p++ - '0');
  if (*p != '\0' || n >= ACT_SLOTS) return false;
  *slot = static_cast<int32_t>(n);
  return true;
}

void remember_module(int32_t slot, int16_t count, char** args) {
  Exits& x = state().exits;
  if (slot != x.play_module_slot) return;
  if (count < 1) {
    x.play_module.clear();
    return;
  }
  if (strcasecmp(args[0], x.play_module.c_str()) != 0 && vcb->appl != nullptr)
    vcb->appl->saved_step = -1;
  x.play_module.assign(args[0], strnlen(args[0], kModuleMax));
}

// The action's result, or kNoResult.
int32_t call_action(ACTION_FN fn, int16_t count, const char* types, char** args) {
  STEP* step = apm_current_step();
  bool again = false;
  for (;;) {
    if (rx_proc_tab(ptmec) == 0) {
      trace("Table stop");
      log_msg(2, 4025);
      SetTabStep(ptmec, htmecsem, -1);
      return kNoResult;
    }
    const bool hooks = state().exits.hooks_on && step != nullptr;
    if (hooks && !again) StepStart(step);
    const int16_t rc = fn(count, types, args);
    if (hooks && rc != ACT_RC_AGAIN) StepEnd(step, rc);
    again = rc == ACT_RC_AGAIN;
    if (again) continue;
    if (rc == ACT_RC_ERROR) {
      const char* handle = VarGet("HANDLE_ACTERR");
      if (handle != nullptr && std::strcmp(handle, "1") == 0) return rc;
      trace("Caller will not handle error");
      log_msg(0, 34, "");
      return kNoResult;
    }
    if (rc == ACT_RC_HANGUP) vmsmcsta("C");
    return rc;
  }
}

int32_t rx_run(ULONG argc, PRXSTRING argv, PRXSTRING result) {
  result->strlength = 0;
  if (!TypeRXrun()) {
    log_msg(2, 4021);
    return kIncorrect;
  }
  vmsvdpol(&vcb->globals);
  vmsvcpol(&vcb->globals);
  if (argc == 0) {
    log_msg(2, 4000);
    return kIncorrect;
  }
  const char* first = copy_arg(argv[0]);
  if (first == nullptr) {
    log_msg(2, 4001);
    return kIncorrect;
  }
  const ACTTABLE* t = vcb->actions;
  int32_t slot = 0;
  if (!slot_of(first, &slot) || t == nullptr || t->slot[slot] == nullptr ||
      t->entry[slot] == nullptr) {
    log_msg(2, 4019, first);
    return kIncorrect;
  }
  const ACTREC* action = t->slot[slot];
  const auto count = static_cast<int16_t>(argc - 1);
  if (count < action->required || count > action->optional || count > 4) {
    log_msg(2, 4000);
    return kIncorrect;
  }
  char types[4] = {};
  char* args[4] = {};
  for (int16_t i = 0; i < count; ++i) {
    if ((args[i] = copy_arg(argv[i + 1])) == nullptr) {
      log_msg(2, 4001);
      return kIncorrect;
    }
    types[i] = 'C';
  }
  if (STEP* step = apm_current_step(); step != nullptr) {
    std::memcpy(step->key, action->key, ACT_KEY_LEN);
    step->number = 0;
  }
  remember_module(slot, count, args);
  const int32_t rc = call_action(t->entry[slot], count, types, args);
  if (rc == kNoResult) return kIncorrect;
  result->strlength = static_cast<ULONG>(std::snprintf(result->strptr, 16, "%d", rc));
  return 0;
}

}  // namespace

int32_t RXrun(const char*, uint32_t argc, const void* argv, const char*, void* result) {
  return rx_run(argc, static_cast<PRXSTRING>(const_cast<void*>(argv)),
                static_cast<PRXSTRING>(result));
}

}  // namespace rxrun
