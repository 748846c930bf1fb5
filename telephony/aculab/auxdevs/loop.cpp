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

constexpr int16_t kReqWaiting = 300;
constexpr int16_t kReqEnded = 301;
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

void change_trace(PIB* pib, const uint8_t* data, uint16_t len) {
  tr(pib, "Change Trace switches Signal Message received");
  subframe::change_trace(pib, data, len, &comp().usTraceChanges);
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

void EXTInstance(PIB* pib) {
  uint16_t received = 0;
  for (bool running = true; running;) {
    pib_set_req_type(pib, kReqWaiting);
    pib_set_progress(pib, 1);
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    int32_t rc = TSMsgGetLoc(pib, -1, &msg, &len, &sender, &handle);
    pib_set_progress(pib, 2);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "EXTInstance TSMsgGetLoc rc = %d\n", rc);
      break;
    }
    ++received;
    trf(pib, "next - message id %lu num %u from  %d inst %d session %d",
        static_cast<unsigned long>(pib_msg_id(pib)), received, MSG_ADDR_COMP(sender),
        MSG_ADDR_INST(sender), pib->sSession);

    HTLDS req = nullptr;
    rc = TLDS_Open(pib, &req, len, msg, TLDS_READ);
    if (rc != TLDS_OK) {
      ts_loginterr(pib, 1, "EXTInstance open message error, rc = %d\n", rc);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    uint16_t type = 0, elen = 0;
    void* el = nullptr;
    rc = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &el);
    if (rc != TLDS_OK) {
      TSMsgSystem(kMsgLoop, pib, TSMSG_KIND_16, "find 1st", &rc);
      ts_loginterr(pib, 1, "EXTInstance find first message elem error, rc = %d\n", rc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    tr(pib, "1st type", type);
    const auto* data = static_cast<const uint8_t*>(el);
    HTLDS rep = nullptr;
    rc = TLDS_Open(pib, &rep, 0, nullptr, TLDS_WRITE);
    if (rc != TLDS_OK) {
      ts_loginterr(pib, 1, "EXTInstance open reply message error, rc = %d\n", rc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }

    bool reply = false;
    int16_t result = 0;
    int32_t detail = 0;
    pib_set_req_type(pib, static_cast<int16_t>(type));
    pib_set_progress(pib, 900);
    switch (type) {
      case TSID_ATTACH:
        tr(pib, "Attach Signal Message received");
        ts_attachsig(pib, data);
        ResetLine(pib);
        break;
      case TSID_DETACH:
        tr(pib, "Detach Signal Message received");
        reconnect_caller(pib);
        ResetLine(pib);
        ts_detachsig(pib, data);
        break;
      case TSID_UNBIND:
        tr(pib, "Unexpected Unbind Signal Message received");
        break;
      case TSID_SETTRACE:
        change_trace(pib, data, elen);
        break;
      case TSID_FLUSHTRACE:
        tr(pib, "Trace flushed by", MSG_ADDR_COMP(sender));
        tr_trace_flush(pib);
        break;
      case TSID_NEWCALL:
      case TSID_ENDCALL:
      case TSD_RET:
        // Signals and answers are not answered (an answer to an answer
        // would bounce between two instances for ever).
        tr(pib, "ignored message, type", type);
        break;
      case EXTID_FUNREQ: {
        reply = true;
        const uint16_t function = elen >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
        tr(pib, "ext function", function);
        const EXT_FUNRESP_DATA resp{0, 0};
        rc = TLDS_Append(pib, rep, EXTID_FUNRESP, sizeof resp, &resp);
        if (rc != TLDS_OK) {
          ts_loginterr(pib, 1, "EXTInstance append reply message elem. error, rc = %d\n", rc);
          running = false;
          reply = false;
          break;
        }
        ExtFn fn = nullptr;
        for (const Function& f : kFunctions)
          if (f.number == function) fn = f.fn;
        if (fn != nullptr) {
          pib_set_req_type(pib, static_cast<int16_t>(function));
          const int16_t status = fn(pib, req, rep, &result, &detail);
          tr(pib, "function status", status);
        } else {
          ts_loginterr(pib, 1, "EXTInstance invalid function request %d\n", function);
          tr(pib, "Invalid user function", function);
          result = -1;
        }
        break;
      }
      case EXTID_DETDISREQ:
        tr(pib, "Internal Detect Disconnect Request message received");
        ExtDetectDiscon(pib, sender);
        break;
      case EXTID_STOPDETDIS:
        tr(pib, "Internal Stop Detect Disconnect Request message received in instance loop");
        break;
      default: {
        reply = true;
        const TSD_RET_DATA ret{-2, 0, 0, pib->sInst, 0, 0};
        rc = TLDS_Append(pib, rep, TSD_RET, sizeof ret, &ret);
        if (rc != TLDS_OK) {
          ts_loginterr(pib, 1, "EXTInstance append  noreq reply error %d\n", rc);
          running = false;
          reply = false;
        }
        break;
      }
    }
    pib_set_req_type(pib, kReqWaiting);
    pib_set_progress(pib, 901);

    TLDS_Close(pib, req, nullptr, nullptr);
    rc = TSMsgGetLocDisp(pib, &handle);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "EXTInstance dispose of req message error %d\n", rc);
      running = false;
    }
    void* out = nullptr;
    uint16_t out_len = 0;
    rc = TLDS_Close(pib, rep, &out_len, &out);
    if (rc != TLDS_OK || out == nullptr) {
      ts_loginterr(pib, 1, "EXTInstance close reply message error %d\n", rc);
      break;
    }
    if (reply && running) {
      if (type == EXTID_FUNREQ && out_len >= TLDS_ELEMENT_HEAD + sizeof(EXT_FUNRESP_DATA)) {
        auto* bytes = static_cast<uint8_t*>(out) + TLDS_ELEMENT_HEAD;
        std::memcpy(bytes + offsetof(EXT_FUNRESP_DATA, sResult), &result, sizeof result);
        std::memcpy(bytes + offsetof(EXT_FUNRESP_DATA, lDetail), &detail, sizeof detail);
        trf(pib, "Q reply (funrc) %d detail %ld", result, static_cast<long>(detail));
      }
      rc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, out_len, out);
      if (rc != MSG_OK) {
        ts_loginterr(pib, 1, "EXTInstance send reply message error %d\n", rc);
        running = false;
      }
    }
    TLDS_Free(pib, out);
  }
  pib_set_req_type(pib, kReqEnded);
  ts_loginterr(pib, 1, "%s fatal error - exiting\n", kTitle);
  tr(pib, "EXT instance exiting!!!");
  ts_setinop(pib, nullptr, "thread exit");
}

}  // namespace auxdevs
