// AUXDEVS: the extension instance's request loop, the hook-state service and
// the small call-state routines of the agent call and the caller.
#include <cstring>

#include "acuapi.h"
#include "acuifc.h"
#include "acushare.h"
#include "auxdevs.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trckit.h"
#include "tsdefs.h"

namespace auxdevs {
namespace {

constexpr int kSwitchDriver = 0;

struct Function {
  uint16_t number;
  ExtFn fn;
};
const Function kFunctions[] = {{EXTIF_EXGINFO, ExtExgInfo},
                               {EXTIF_CALL, ExtCall},
                               {EXTIF_TRANSFER, ExtTransfer},
                               {EXTIF_REFERRAL, ExtReferral},
                               {EXTIF_RELEASE, ExtRelease}};

// The caller's call state without waiting: 0 or the mapped error, logged
// as a failure of `who`.
int16_t caller_state(PIB* pib, const char* who_text, uint32_t* state) {
  ExtData* d = xd(pib);
  trv(pib, "About to call Aculab call_event for caller, timeout (mS)", 0);
  trv(pib, "handle", d->lCallerHandle);
  int32_t who = 0, waited = 0;
  const int rc = acushare::event(d->lCallerHandle, 0, state, &who, &waited);
  if (rc != 0) {
    ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", rc, "call_event", who_text);
    return AculabError(pib, rc);
  }
  return 0;
}

}  // namespace

int16_t AculabError(PIB* pib, int32_t result) {
  return static_cast<int16_t>(kErrBase + acushare::error_class(pib, result));
}

int16_t GetAculCS(PIB* pib, int32_t* timeout, uint32_t* state) {
  ExtData* d = xd(pib);
  const int32_t handle = d->lCallHandle.load();
  if (handle == 0) {
    // No agent call: nothing to ask the board (a handle of 0 would wait
    // for any call).
    *state = ACUL_CS_IDLE;
    *timeout = 0;
    return 0;
  }
  return acushare::call_state(pib, handle, &d->lAculState, timeout, state, AculabError);
}

int connect(PIB* pib, int in_stream, int in_ts, int out_stream, int out_ts) {
  uint8_t b[ACU_SWOUT_SIZE] = {};
  acu_put32(b, ACU_SWOUT_OSTREAM, out_stream);
  acu_put32(b, ACU_SWOUT_OTS, out_ts);
  acu_put32(b, ACU_SWOUT_MODE, ACU_SW_CONNECT);
  acu_put32(b, ACU_SWOUT_ISTREAM, in_stream);
  acu_put32(b, ACU_SWOUT_ITS, in_ts);
  traceacucall(pib, "sw_set_output", b, sizeof b);
  const int rc = sw_set_output(kSwitchDriver, b);
  traceacuret(pib, "sw_set_output", b, sizeof b, rc);
  trf(pib, "Routing changed - input ts %d, input stream %d, output ts %d, output stream %d. rc %d",
      in_ts, in_stream, out_ts, out_stream, rc);
  return rc;
}

int16_t SetHookState(PIB* pib, int16_t hook, int32_t) {
  ExtData* d = xd(pib);
  if (hook == 1) {
    tr(pib, "About to establish a pseudo off-hook state");
    d->bLineState = kOffHook;
    return 0;
  }
  tr(pib, "About to establish a pseudo on-hook state");
  int16_t result = 0;
  const bool was_off = d->bLineState.load() == kOffHook;
  const int32_t handle = d->lCallHandle.load();
  if (handle != 0) {
    result = acushare::disconnect(pib, handle, AculabError, GetAculCS);
    const int16_t rc = acushare::release(pib, handle, "call_release() error", AculabError);
    if (rc != 0) result = rc;
    d->lCallHandle = 0;
    tr(pib, "hCallHandle value changed");
    acul_sw_idle_net_ts(pib, d->sNetPort, d->sTimeslot);
  }
  if (was_off) d->bCallState = kCallNone;
  d->bLineState = kOnHook;
  return result;
}

void ResetLine(PIB* pib) {
  if (xd(pib)->bCallState.load() != kCallNone) SetHookState(pib, 0, 1);
}

void reconnect_caller(PIB* pib) {
  ExtData* d = xd(pib);
  // Nothing to give back before an exchange named the caller.
  if (d->sCallerStream < 0 || d->sStream < 0) return;
  if (d->sSigSys == kSigDpnss && d->lCallerHandle != 0) {
    tr(pib, "Reconnecting caller handle-", d->lCallerHandle);
    uint8_t b[ACUIFC_REQ_SIZE] = {};
    acu_put32(b, ACUIFC_REQ_HANDLE, d->lCallerHandle);
    if (acul_call_reconnect(pib, b) != 0) tr(pib, "reconnect_caller acul_call_reconnect failed");
  }
  int rc = connect(pib, d->sCallerStream, d->sCallerTs, d->sStream, d->sTxTs);
  if (rc != 0) ts_loginterr(pib, 1, "reconnect_caller sw_set_output failed %d", rc);
  rc = connect(pib, d->sStream, d->sRxTs, d->sCallerStream, d->sCallerTs);
  if (rc != 0) ts_loginterr(pib, 1, "reconnect_caller link bus to caller error%d", rc);
  tr(pib, "calling acul_sw_idle_net_ts");
  if (d->sNetPort >= 0) acul_sw_idle_net_ts(pib, d->sNetPort, d->sTimeslot);
}

bool bCallerHungUp(PIB* pib) {
  uint32_t state = 0;
  if (caller_state(pib, "bCallerHungUp", &state) != 0) return true;
  switch (state) {
    case ACUL_CS_CALL_CONNECTED:
    case ACUL_CS_HOLD:
    case ACUL_CS_DPNS_TRANSIT:
    case ACUL_CS_DPNS_IN_TRANSIT:
    case EV_DPNS_IN_TRANSIT:
    case ACUL_CS_DPNS_HOLDING:
    case ACUL_CS_DPNS_HOLDING | 0x20:
      return false;
    default:
      tr(pib, acushare::state_name(state), static_cast<int>(state));
      return true;
  }
}

int16_t CheckIfCallerOnHold(PIB* pib, uint32_t* state) {
  ExtData* d = xd(pib);
  *state = 0;
  if (d->sSigSys != kSigDpnss) return kNotHeld;
  if (d->lCallerHandle == 0) return 0;
  if (caller_state(pib, "callers state", state) != 0) return kReadFailed;
  switch (*state) {
    case ACUL_CS_HOLD:
    case ACUL_CS_DPNS_HOLDING:
    case ACUL_CS_DPNS_HOLDING | 0x20:
    case ACUL_CS_DPNS_HELD:
      return 0;
    default:
      tr(pib, acushare::state_name(*state), static_cast<int>(*state));
      return kNotHeld;
  }
}

int16_t WaitForHang(PIB* pib, int32_t tenths) {
  ExtData* d = xd(pib);
  if (d->lCallHandle.load() == 0) return 0;
  int32_t to = tenths < 0 ? -1 : tenths * 100;
  uint32_t state = 0;
  if (GetAculCS(pib, &to, &state) != 0) return kReadFailed;
  const acushare::Hang hang =
      acushare::hang_state(pib, state, false, "Transit AND IN_TRANSIT, timeout");
  if (hang == acushare::Hang::kUp) return kStillThere;
  if (hang == acushare::Hang::kGone) return 0;
  int32_t cause = 0;
  const int16_t rc =
      acushare::read_cause(pib, d->lCallHandle.load(), "WaitForHang", &cause, AculabError);
  if (rc != 0) return rc;
  trf(pib, "Disconnect cause = %d (%s)", cause, acushare::cause_name(cause));
  return 0;
}

void ClearEventBufferHistory(PIB* pib) {
  tr(pib, "DM_NOEVENTS");
  dx_setevtmsk(xd(pib)->hVPChannelDesc, DM_NOEVENTS);
}

// ---- the loop ---------------------------------------------------------------------------

namespace {

// How the loop's failed steps are logged; a failed message close and a
// short request are let pass, any other failure ends the loop.
constexpr const char* kFailures[] = {
    "EXTInstance TSMsgGetLoc rc = %d\n",                        // kGet
    "EXTInstance open message error, rc = %d\n",                // kOpen
    "EXTInstance find first message elem error, rc = %d\n",     // kFind
    nullptr,                                                    // kFunction: served as 0
    "EXTInstance open reply message error, rc = %d\n",          // kReplyOpen
    "EXTInstance append reply message elem. error, rc = %d\n",  // kReplyAppend
    "EXTInstance close reply message error %d\n",               // kReplyClose
    nullptr,                                                    // kClose
    "EXTInstance dispose of req message error %d\n",            // kDispose
    "EXTInstance send reply message error %d\n",                // kSend
};

// The extension's part of the sub-server frame's instance loop: the
// functions of EXTID_FUNREQ through the function table, the disconnect
// watch, the extension's steps around the session signals.
class Extension : public subsrv::ThreadHooks {
 public:
  int request(const subsrv::Request& r) override {
    tr(r.pib, "ext function", r.function);
    for (const Function& f : kFunctions) {
      if (f.number != r.function) continue;
      tr(r.pib, "function status", f.fn(r.pib, r.req, r.rep, r.funrc, r.aux));
      return subsrv::kDone;
    }
    ts_loginterr(r.pib, 1, "EXTInstance invalid function request %d\n", r.function);
    tr(r.pib, "Invalid user function", r.function);
    *r.funrc = -1;
    return subsrv::kDone;
  }

  int message(const subsrv::Message& m) override {
    switch (m.type) {
      case TSID_UNBIND:
        tr(m.pib, "Unexpected Unbind Signal Message received");
        return subsrv::kDone;
      case TSID_NEWCALL:
      case TSID_ENDCALL:
      case TSD_RET:
        // Signals and answers are not answered (an answer to an answer
        // would bounce between two instances for ever).
        tr(m.pib, "ignored message, type", m.type);
        return subsrv::kDone;
      case EXTID_DETDISREQ:
        tr(m.pib, "Internal Detect Disconnect Request message received");
        ExtDetectDiscon(m.pib, m.sender);
        return subsrv::kDone;
      case EXTID_STOPDETDIS:
        tr(m.pib, "Internal Stop Detect Disconnect Request message received in instance loop");
        return subsrv::kDone;
      default:
        if (const int rc = subsrv::refuse(m); rc != MSG_OK) {
          ts_loginterr(m.pib, 1, "EXTInstance send reply message error %d\n", rc);
          return subsrv::kFatal;
        }
        return subsrv::kDone;
    }
  }

  int attached(const subsrv::Message& m, int) override {
    tr(m.pib, "Attach Signal Message received");
    ResetLine(m.pib);
    return subsrv::kDone;
  }

  int detaching(const subsrv::Message& m) override {
    tr(m.pib, "Detach Signal Message received");
    reconnect_caller(m.pib);
    ResetLine(m.pib);
    return subsrv::kDone;
  }

  int failed(const subsrv::Loop&, const subsrv::Failure& f) override {
    int rc = f.rc;
    if (f.step == subsrv::Step::kFind) TSMsgSystem(kMsgLoop, f.pib, TSMSG_KIND_16, "find 1st", &rc);
    const char* format = kFailures[static_cast<int>(f.step)];
    if (format == nullptr) return subsrv::kDone;
    ts_loginterr(f.pib, 1, format, rc);
    return subsrv::kFatal;
  }
};

// The extension's functions come in EXTID_FUNREQ and are answered in
// EXTID_FUNRESP.
subsrv::Loop extension_loop() {
  subsrv::Loop l = acushare::instance_loop(kTitle, &comp().usTraceChanges);
  l.request = EXTID_FUNREQ;
  l.answer = EXTID_FUNRESP;
  l.exit_trace = "EXT instance exiting!!!";
  return l;
}

}  // namespace

void EXTInstance(PIB* pib) {
  Extension extension;
  subsrv::serve(pib, extension_loop(), extension);
}

}  // namespace auxdevs
