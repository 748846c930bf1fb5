// New-call and end-call signals to the components of the line's session.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "linemsg.h"
#include "linetrace.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trckit.h"
#include "trnklib.h"
#include "tsdefs.h"
#include "voxsim.h"

namespace {

using trnk::tracing;

struct CallSignal {
  uint16_t signal, voice;
  const char* name;  // "newcall" or "endcall"
  const char* entry;
};

constexpr CallSignal kNew{TSID_NEWCALL, VPID_NEWCALL, "newcall", "nu_signalnewcall"};
constexpr CallSignal kEnd{TSID_ENDCALL, VPID_ENDCALL, "endcall", "nu_signalendcall"};

// The session's instance of component k, or -1.
int16_t instance_of(const PIB* pib, int k) {
  const int s = pib->sSession;
  if (SesSrvTbl == nullptr || s < 0 || s >= usNumSessions) return -1;
  return SesSrvTbl[s][k];
}

void report(PIB* pib, const char* text) {
  if (tracing(pib)) ts_comp_tr(pib, TRT_ERROR, 0, text, 0);
  ts_loginterr(pib, 0, "%s", text);
}

int put(PIB* pib, int k, int16_t inst, uint16_t number) {
  unsigned char msg[6];
  const uint16_t len = 2;
  const int16_t zero = 0;
  std::memcpy(msg, &number, 2);
  std::memcpy(msg + 2, &len, 2);
  std::memcpy(msg + 4, &zero, 2);
  return TSMsgPut(MSG_ADDR(k, inst), pib, MSG_PRIORITY_MED, sizeof msg, msg);
}

// Waits for the voice instance's answer; other messages from it are dropped.
void await_voice(PIB* pib, uint32_t from, const CallSignal& kind) {
  char reason[40];
  std::snprintf(reason, sizeof reason, "getting VP %s resp", kind.name);
  // The wait runs on the media clock.
  const unsigned long wait = std::clamp(vsim_real_ms(PHSUBR_RESPONSE_WAIT), 1ul, 0x7FFFFFFFul);
  for (;;) {
    unsigned char buf[50];
    uint16_t len = 0;
    const int rc =
        ts_getresponsemsg(pib, from, buf, sizeof buf, static_cast<int32_t>(wait), &len, reason);
    if (rc != 0) {
      char text[80];
      std::snprintf(text, sizeof text, "%s ts_getresponsemsg from VP failed", kind.name);
      if (tracing(pib)) ts_comp_tr(pib, 6 + 64, 0, text, rc);
      ts_loginterr(pib, 0, "%s ts_getresponsemsg from VP failed %d", kind.name, rc);
      return;
    }
    uint16_t first = 0;
    if (len >= 2) std::memcpy(&first, buf, 2);
    if (first == VPID_CALLMSGREP) return;
  }
}

void signal_call(PIB* pib, const CallSignal& kind) {
  if (pib == nullptr) return;
  if (tracing(pib)) ts_comp_tr(pib, TRT_ENTRY, 0, kind.entry, 0);
  for (int k = 1; k < TS_NUM_COMPONENTS; ++k) {
    if (k == COMP_TRD || k == COMP_SS || k == COMP_NIF) continue;
    const int16_t inst = instance_of(pib, k);
    if (inst < 0) continue;
    const bool voice = k == COMP_VP;
    const int rc = put(pib, k, inst, voice ? kind.voice : kind.signal);
    if (rc != 0) {
      char text[80];
      std::snprintf(text, sizeof text, "%s %s error %d signalling %d:%d", kind.name,
                    voice ? "message" : "signal", rc, k, inst);
      report(pib, text);
      continue;
    }
    if (voice) await_voice(pib, MSG_ADDR(k, inst), kind);
  }
  if (tracing(pib)) ts_comp_tr(pib, TRT_ENTRY, 1, kind.entry, 0);
}

}  // namespace

extern "C" {
void nu_signalnewcall(PIB* pib) { signal_call(pib, kNew); }
void nu_signalendcall(PIB* pib) { signal_call(pib, kEnd); }
}
