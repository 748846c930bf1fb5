// The action tables as the step hooks see them, and the step hooks: the
// session block's status around "/08" and friends, and the application
// trace's start and end lines.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "apm.h"
#include "dbifc.h"
#include "voxexec.h"

namespace {

// The step hooks' state; the executor's one thread uses it.
struct Hooks {
  const ACTTABLE* table = nullptr;
  bool first_step = true;
  CS_LOCALTIME start{};
  bool start_valid = false;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

bool key_is(const char* key, const char* want) {
  return std::string_view(key, strnlen(key, ACT_KEY_LEN)) == want;
}

// The bound action of the step, or null.
const ACTREC* bound_action(const STEP* step) {
  int32_t at = -1;
  if (apm_action_of(hooks().table, step->key, &at) == nullptr) return nullptr;
  return hooks().table->slot[at];
}

const char* appl_name() { return vcb != nullptr && vcb->appl != nullptr ? vcb->appl->name : ""; }

bool tracing() { return appl_trace != 0 && vmstrace != nullptr; }

void stamp(char* out, std::size_t size, const CS_LOCALTIME& t) {
  std::snprintf(out, size, "%02d:%02d:%02d:%02d", t.hour, t.minute, t.second, t.hundredths);
}

// Milliseconds into the week.
int64_t week_ms(const CS_LOCALTIME& t) {
  return ((((int64_t{t.weekday} * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * 1000) +
         int64_t{t.hundredths} * 10;
}

int64_t step_ms(const CS_LOCALTIME& end) {
  const Hooks& h = hooks();
  if (!h.start_valid) return 0;
  int64_t ms = week_ms(end) - week_ms(h.start);
  if (ms < 0) ms += int64_t{7} * 24 * 3600 * 1000;
  return ms;
}

void status_after(const STEP* step, int32_t result) {
  const char* key = vcb->action_key;
  const bool waited = key_is(key, "/08");
  const bool placed = key_is(key, "/10") && result == 0 && vcb->call_direction == VCB_CALL_OUT;
  if (waited && result == 0 && vcb->call_direction == VCB_CALL_IN) vmsIncrApplSessCalls();
  if (placed) vmsIncrApplSessCalls();
  const bool own = ptmec != nullptr && sessblk_get16(ptmec, SESSBLK_EXEC_STATE) == 3;
  if (waited || placed || key_is(key, "/39") || key_is(key, "/40") || own) SetTabStatus(1, 0);
  (void)step;
}

}  // namespace

extern "C" {

int32_t LoadActTabs(void) {
  VCB* v = vmsmgetvcb();
  Hooks& h = hooks();
  if ((v->mode & VCB_MODE_REXX) != 0) {
    h.table = v->actions;
    return 0;
  }
  v->call_direction = VCB_CALL_NONE;
  char system[16];
  char user[16];
  std::snprintf(system, sizeof system, "sysact.tb%c", v->language);
  std::snprintf(user, sizeof user, "useract.tb%c", v->language);
  v->actions = nullptr;
  int16_t free_slots = ACT_SLOTS;
  const char* server = vmsvgvar("state_server");
  if (const int16_t rc = vmsfopen(&v->state_session, server != nullptr ? server : ""); rc != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "gerr%04d", static_cast<int>(rc));
    vmsmlog(code, server);
    return rc;
  }
  const int16_t sys = LoadActionTable(v->state_session, &v->actions, system, &free_slots);
  const int16_t usr = LoadActionTable(v->state_session, &v->actions, user, &free_slots);
  const bool user_failed = usr != 0 && usr != DBIFC_RC_NOT_FOUND && usr != DBIFC_RC_NO_FILE;
  h.table = user_failed && sys == 0 && free_slots == 0 ? nullptr : v->actions;
  return 0;
}

void vox_first_step_reset(void) { hooks().first_step = true; }

int32_t StepStart(const STEP* step) {
  Hooks& h = hooks();
  if (h.table == nullptr) return -4;
  const ACTREC* action = bound_action(step);
  if (action == nullptr) return -3;
  if (appl_trace != 2) {
    if (vcb->monitor_mode != 1) return 0;
    if (h.first_step) SetTabStatus(1, 1);
    if (key_is(step->key, "/08")) SetTabStatus(2, 1);
  }
  h.first_step = false;
  std::memcpy(vcb->action_key, step->key, ACT_KEY_LEN);
  if (!tracing()) return 0;
  CS_LOCALTIME now{};
  h.start_valid = cs_getlocaltime(&now) == CS_RC_OK;
  char when[16];
  stamp(when, sizeof when, now);
  if (!h.start_valid) {
    std::fprintf(vmstrace, "* %s GetDateTime in step start trace failed\n", when);
    return 0;
  }
  h.start = now;
  std::fprintf(vmstrace, "S %s %-5.5s %04d %-16.16s\n", when, appl_name(), step->number,
               action->name);
  return 0;
}

int32_t StepEnd(const STEP* step, int32_t result) {
  Hooks& h = hooks();
  if (appl_trace != 2) {
    if (vcb->monitor_mode != 1) return 0;
    status_after(step, result);
  }
  if (result == ACT_RC_CONTINUE) return 0;
  if (h.table == nullptr) return -4;
  const ACTREC* action = bound_action(step);
  if (action == nullptr || !tracing()) return 0;
  CS_LOCALTIME now{};
  char when[16];
  if (cs_getlocaltime(&now) != CS_RC_OK) {
    stamp(when, sizeof when, now);
    std::fprintf(vmstrace, "* %s GetDateTime in step end trace failed\n", when);
    return 0;
  }
  stamp(when, sizeof when, now);
  const int64_t ms = step_ms(now);
  std::fprintf(vmstrace, "E %s %-5.5s %04d %-16.16s RC%02d %05ld.%03ld\n", when, appl_name(),
               step->number, action->name, static_cast<int>(result), static_cast<long>(ms / 1000),
               static_cast<long>(ms % 1000));
  return 0;
}

}  // extern "C"
