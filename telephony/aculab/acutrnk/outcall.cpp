// ACUTRNK: outbound calls (function 4) with call-progress analysis on the
// line's voice channel, the place-call log line of each call, and the
// clearing of the voice channel's events and digits after a call.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "acuapi.h"
#include "acuifc.h"
#include "acushare.h"
#include "acutrnk.h"
#include "dxtrace.h"
#include "phsubr.h"
#include "trckit.h"
#include "trnklib.h"
#include "voxlib.h"

namespace acutrnk {
namespace {

constexpr uint16_t kMakeCallCmd = 140;
constexpr uint16_t kMakeCallRep = 141;  // NIFD_MKCALLREP
constexpr size_t kCmdHead = 8;          // u16 100, 1, 0, n
constexpr uint16_t kMaxNumber = ACUIFC_OUT_ADDR_LEN - 1;
constexpr char kFlash = '&';

// Outcomes of element 141.
constexpr int16_t kNoDialTone = 0;
constexpr int16_t kPerson = 1;
constexpr int16_t kMachine = 2;
constexpr int16_t kIntercept = 3;
constexpr int16_t kBusy = 4;
constexpr int16_t kNoAnswer = 5;
constexpr int16_t kNoRingback = 6;
constexpr int16_t kFax = 8;

// Results.
constexpr int16_t kNotOpen = 1;
constexpr int16_t kNoCommand = 2;
constexpr int16_t kAppendFailed = 3;
constexpr int16_t kBadCause = 5;
constexpr int16_t kNotAllowed = 40;
constexpr int16_t kCallerGone = 47;

constexpr uint32_t kStatePoll = 3000;  // ms of a call-state poll

bool followed(uint32_t s) {
  return s == ACUL_CS_IDLE || s == ACUL_CS_CALL_CONNECTED || s == ACUL_CS_WAIT_FOR_OUTGOING ||
         s == ACUL_CS_OUTGOING_RINGING || s == ACUL_CS_REMOTE_DISCONNECT;
}
bool cleared(uint32_t s) { return s == ACUL_CS_IDLE || s == ACUL_CS_REMOTE_DISCONNECT; }
bool isdn(const NifData* d) { return d->sSigSys == S_ETS300 || d->sSigSys == S_NI2; }

// The clearing cause of the call in *cause: 0, or the mapped error.
int16_t read_cause(PIB* pib, const char* who, int32_t* cause) {
  return acushare::read_cause(pib, nd(pib)->lCallHandle, who, cause, AculabError);
}

using acushare::LogLine;

// Polls the call state (0 ms, then 3,000 ms each) while `more` says so and
// the media time has not passed `until`; on signalling system 4 once only
// when `once_on_cas`. 0 or the poll's error; *state the last state.
template <typename More>
int16_t poll_while(PIB* pib, uint32_t until, bool once_on_cas, uint32_t* state, More more) {
  NifData* d = nd(pib);
  int32_t to = 0;
  for (bool first = true;; first = false) {
    if (!first) {
      const uint32_t now = now_ms();
      if (static_cast<int32_t>(until - now) <= 0) return 0;
      to = static_cast<int32_t>(std::min<uint32_t>(kStatePoll, until - now));
    }
    const int16_t rc = GetAculCS(pib, &to, state);
    if (rc != 0) return rc;
    if (!more(*state)) return 0;
    if (once_on_cas && d->sSigSys == S_CAS) return 0;
  }
}

}  // namespace

// Runs call-progress analysis on the voice channel (dialling the digits
// after a leading "&" first) and decides who answered: 0 or an error.
int16_t WhoAnswered(PIB* pib, int16_t* outcome, const char* number) {
  NifData* d = nd(pib);
  const int16_t chan = d->hVPChannelDesc.load();
  int16_t result = 0;
  LogLine log(d->pPlaceLog);
  if (log.on()) {
    log.add("Line %02u call %-18.18s", static_cast<unsigned>(pib->sInst + 1), number);
    log.stamp(0);
  }
  const char* dial = "";
  if (number[0] == kFlash) {
    dial = number + 1;
    trf(pib, "About to call Dialogic function dx_dial with dial string %s", dial);
  } else {
    tr(pib, "About to call Dialogic function dx_dial with a null dial string");
  }
  const uint32_t start = now_ms();
  DxTraceCall(pib, 0, "dx_dial", "WhoAnswered", chan, nullptr, d->pCap, "%s", dial);
  const int rc = dx_dial(chan, dial, d->pCap, DX_CALLP);
  log.stamp('-');
  DxTraceResult(pib, "dx_dial", "WhoAnswered", static_cast<int16_t>(rc), chan, 1, 0);
  tr(pib, "Dial analysis function has terminated");
  if (rc == -1) {
    tr(pib, "Dialogic dx_dial() failed reason", static_cast<int>(ATDV_LASTERR(chan)));
    tr(pib, "Default to no answer due to error");
    *outcome = kNoAnswer;
    log.write();
    return 0;
  }
  const uint32_t until = start + static_cast<uint32_t>(d->Cap.ca_noanswer) * 10u;
  const long cpterm = ATDX_CPTERM(chan);
  const long ansrsize = ATDX_ANSRSIZ(chan);
  tr(pib, "Check CPA result", static_cast<int>(cpterm));
  tr(pib, "cr_ansrsize", static_cast<int>(ansrsize));
  const char* text = "";
  const long conntype = ATDX_CONNTYPE(chan);
  auto state_check_a = [&] {
    uint32_t state = 0;
    const int16_t prc = poll_while(pib, until, true, &state, [](uint32_t s) {
      return s != ACUL_CS_IDLE && s != ACUL_CS_CALL_CONNECTED && s != ACUL_CS_REMOTE_DISCONNECT;
    });
    if (prc == 0 && cleared(state)) {
      int32_t cause = 0;
      const int16_t crc = read_cause(pib, "WhoAnswered", &cause);
      if (crc != 0) {
        result = crc;
      } else if (cause == LC_NUMBER_BUSY) {
        *outcome = kBusy;
        text = "Busy (A)";
        tr(pib, "Modify response to Busy");
      } else if (cause == LC_NO_ANSWER) {
        *outcome = kNoAnswer;
        text = "No answer (A)";
        tr(pib, "Modify response to No answer");
      }
    } else if (prc == 0 && state == ACUL_CS_CALL_CONNECTED && d->sSigSys != S_CAS) {
      *outcome = kPerson;
      text = "Answered (Unknown)";
      tr(pib, "Modify response to Connected");
    } else if (prc == 0 && state == ACUL_CS_OUTGOING_RINGING &&
               static_cast<int32_t>(until - now_ms()) <= 0) {
      *outcome = kNoAnswer;
      text = "No answer (A-OR)";
      tr(pib, "Modify response to No Answer");
    }
    log.stamp('+');
  };
  auto state_check_b = [&] {
    trv(pib, "connection type", conntype);
    trv(pib, "long silence", ATDX_LONGLOW(chan));
    trv(pib, "short silence", ATDX_SHORTLOW(chan));
    trv(pib, "non silence", ATDX_SIZEHI(chan));
    uint32_t state = 0;
    const int16_t prc = poll_while(pib, until, false, &state, [](uint32_t s) {
      return s != ACUL_CS_IDLE && s != ACUL_CS_CALL_CONNECTED && s != ACUL_CS_OUTGOING_RINGING;
    });
    if (prc != 0) {
      result = prc;
    } else if (state == ACUL_CS_IDLE) {
      int32_t cause = 0;
      const int16_t crc = read_cause(pib, "WhoAnswered", &cause);
      if (crc != 0) result = crc;
      *outcome = crc == 0 && cause == LC_NUMBER_BUSY ? kBusy : kNoAnswer;
    } else if (state == ACUL_CS_CALL_CONNECTED || state == ACUL_CS_OUTGOING_RINGING) {
      if (cpterm == CR_FAXTONE) {
        *outcome = kFax;
        tr(pib, "Answered by FAX");
      } else {
        bool machine = false;
        text = acushare::connection(conntype, &machine);
        *outcome = machine ? kMachine : kPerson;
        if (*outcome == kPerson && d->usAnsMachine != 0 && d->Cap.ca_ansrdgl != 0xFFFF &&
            ansrsize >= d->usAnsMachine) {
          *outcome = kMachine;
          text = "Answer m/c (TIME)";
        }
        tr(pib, "Call connected, returned type (callres)", *outcome);
      }
    } else {
      *outcome = kNoAnswer;
    }
    log.stamp('#');
  };
  switch (cpterm) {
    case CR_BUSY:
      *outcome = kBusy;
      text = "Busy";
      tr(pib, "CR_BUSY Line Busy");
      break;
    case CR_NOANS:
      *outcome = kNoAnswer;
      text = "No answer";
      tr(pib, "CR_NOANS Ring No Answer");
      break;
    case CR_NORB:
      *outcome = kNoRingback;
      text = "No ringback";
      tr(pib, "CR_NORB No Ring Back");
      state_check_a();
      break;
    case CR_CNCT:
      tr(pib, "CR_CNCT Call connected");
      state_check_b();
      break;
    case CR_CEPT:
      *outcome = kIntercept;
      text = "Operator Intercept";
      tr(pib, "CR_CEPT Operator Intercept");
      break;
    case CR_NODIALTONE:
      *outcome = kNoDialTone;
      text = "No dialtone";
      tr(pib, "CR_NODIALTONE No Dial Tone");
      break;
    case CR_FAXTONE:
      text = "FAX/modem";
      tr(pib, "CR_FAXTONE FAX answered");
      state_check_b();
      break;
    case CR_ERROR:
      *outcome = kPerson;
      text = "CPA error";
      tr(pib, "CR_ERROR CAP error", static_cast<int>(ATDX_CPERROR(chan)));
      tr(pib, "Default to Person due to error");
      break;
    default:
      *outcome = kNoAnswer;
      text = "CPA Error";
      tr(pib, "Default to No Answer - unknown termtype");
      break;
  }
  if (log.on()) {
    log.cpa_trailer(chan, d->usCpaType == 1, text);
    log.write();
  }
  return result;
}

void MakeCall(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux) {
  NifData* d = nd(pib);
  *result = 0;
  *aux = 0;
  pib_set_progress(pib, 401);
  if (d->bNifState.load() != kNifOpen) {
    tr(pib, "Channel not Open");
    *result = kNotOpen;
    return;
  }
  if (d->lOutbound != 1) {
    tr(pib, "Outbound calls not allowed");
    *result = kNotAllowed;
    return;
  }
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  int16_t frc = TLDS_Find(pib, req, 0, TLDS_NEXT, &type, &len, &el);
  if (frc == TLDS_OK && type != kMakeCallCmd) frc = TLDS_RC_END;
  if (frc != TLDS_OK) {
    ts_loginterr(pib, 1, "MakeCall TLDS_Find error %d", frc);
    tr(pib, "Unable to find cmd TLD");
    *result = kNoCommand;
    return;
  }
  // The number's length must lie inside the element and fit the outbound
  // call record's destination.
  const auto* cmd = static_cast<const uint8_t*>(el);
  const uint16_t n = field<uint16_t>(cmd, len, 6);
  if (len < kCmdHead || n > len - kCmdHead || n > kMaxNumber) {
    ts_loginterr(pib, 1, "MakeCall number length %u in element of %u", n, len);
    tr(pib, "Number length not valid", n);
    *result = kNoCommand;
    return;
  }
  char number[kMaxNumber + 1] = {};
  std::memcpy(number, cmd + kCmdHead, n);

  if (d->bCallState.load() == kCallNone) {
    d->bCallState = kCallOut;
    ts_logss(pib, 2, 0, 0);
  }
  nu_startCPArecording(pib, static_cast<uint16_t>(d->sBusType), d->sPEBSlot,
                       static_cast<uint32_t>(d->lNifScTx), static_cast<uint16_t>(d->sBusSample));
  int16_t outcome = 0, phase = 0;
  bool reply = false;
  auto finish = [&] {
    if (reply) {
      const int16_t words[4] = {outcome, 0, phase, 0};
      if (TLDS_Append(pib, rep, kMakeCallRep, sizeof words, words) != TLDS_OK) {
        const int32_t code = kAppendFailed;
        opmsg(pib, kMsgLoop, "rep appd", &code);
        tr(pib, "rep append");
        *result = kAppendFailed;
      }
    }
    if (d->bNifState.load() == kNifStopped) {
      tr(pib, "NIF in stopped state");
      *result = kNotOpen;
    }
    *aux = 0;
    ClearVOXEvents(pib);
    nu_stopCPArecording(pib, d->pPlaceLog);
  };

  pib_set_progress(pib, 402);
  if (d->bLineState.load() == kOnHook) {
    const int16_t hrc = SetHookState(pib, 1, 1);
    if (hrc != 0) {
      tr(pib, "Unable to establish off hook state");
      d->bCallState = kCallNone;
      *result = hrc;
      finish();
      return;
    }
  }
  pib_set_progress(pib, 403);
  if (number[0] == kFlash) {
    pib_set_progress(pib, 412);
    const bool xfer = isdn(d) && d->lIsdnXferEnabled == 1;
    if (bCallerHungUp(pib)) {
      if (xfer) {
        tr(pib, "3rd Party caller hungup");
      } else {
        tr(pib, "Caller hung up");
        SetHookState(pib, 0, 1);
        *result = kCallerGone;
        finish();
        return;
      }
    }
    pib_set_progress(pib, 413);
    if (d->sSigSys == S_CAS || d->sSigSys == S_T1RBS) {
      pib_set_progress(pib, 410);
      tr(pib, "Call Aculab call_put_charge to perform a hookflash");
      uint8_t b[ACU_CHARGE_SIZE] = {};
      acu_put32(b, ACU_CHARGE_HANDLE, d->lCallHandle);
      traceacucall(pib, "call_put_charge", b, sizeof b);
      const int rc = call_put_charge(b);
      traceacuret(pib, "call_put_charge", b, sizeof b, rc);
      if (rc != 0) {
        *result = AculabError(pib, rc);
        tr(pib, "Call_put_charge error", rc);
        ts_loginterr(pib, 1, "Hookflash request call_put_charge error %d", rc);
        pib_set_progress(pib, 411);
        finish();
        return;
      }
    } else if (xfer) {
      const int16_t rc = IsdnExtendCall(pib, 0, number);
      number[0] = 0;
      if (rc != 0) {
        *result = rc;
        finish();
        return;
      }
    } else {
      opmsg(pib, kMsgNoFlash, nullptr, nullptr, TSMSG_KIND_2);
      *result = kNotAllowed;
      finish();
      return;
    }
  } else {
    trf(pib, "acul_call_openout() slot=%d caller='%s' called='%s'", d->sTimeslot, d->szLinePhone,
        number);
    uint8_t out[ACUIFC_OUT_SIZE] = {};
    acu_put32(out, ACUIFC_OUT_NET, d->sNetPort);
    acu_put32(out, ACUIFC_OUT_TS, d->sTimeslot);
    acu_put32(out, ACUIFC_OUT_CNF, 0x8000);
    acu_put32(out, ACUIFC_OUT_COMP, 1);
    std::memcpy(out + ACUIFC_OUT_DEST, number, n);
    std::snprintf(reinterpret_cast<char*>(out + ACUIFC_OUT_ORIG), ACUIFC_OUT_ADDR_LEN, "%s",
                  d->szLinePhone);
    pib_set_progress(pib, 404);
    const int rc = acul_call_openout(pib, out);
    if (rc != 0) {
      pib_set_progress(pib, 405);
      *result = AculabError(pib, rc);
      tr(pib, "Call open out error", rc);
      ts_loginterr(pib, 1, "MakeCall acul_call_openout error %d", rc);
      if (rc == ERR_TSBUSY) {
        *result = 0;
        outcome = kNoRingback;
        ts_logss(pib, 2, 3, 0);
        ts_logss(pib, 2, 9, 0);
        reply = true;
      }
      finish();
      return;
    }
    d->lCallHandle = acu_get32(out, ACUIFC_OUT_HANDLE);
  }

  // Follow the call until the network progresses, connects or clears; at
  // most the no-answer time beyond the first poll.
  pib_set_progress(pib, 405);
  reply = true;
  uint32_t state = 0;
  const uint32_t until = now_ms() + static_cast<uint32_t>(d->Cap.ca_noanswer) * 10u;
  int16_t prc = poll_while(pib, until, false, &state, [](uint32_t s) { return !followed(s); });
  if (prc == 0 && !followed(state)) prc = -1;  // never reached a known state
  if (prc == 0 && !cleared(state)) {
    phase = 2;
    const uint32_t delay = static_cast<uint32_t>(d->Cap.ca_dtn_npres) * 10u;
    trv(pib, "Delay 'Max Dialtone Wait Time' time (CPC_QXNNPRES) before doing call analysis",
        delay);
    pause_ms(delay);
    tr(pib, "DM_NOEVENTS");
    dx_setevtmsk(d->hVPChannelDesc.load(), DM_NOEVENTS);
    const int16_t wrc = WhoAnswered(pib, &outcome, number);
    if (wrc != 0) {
      tr(pib, "WhoAnswered error", wrc);
      *result = wrc;
    } else if (d->bCallState.load() == kCallOut) {
      if (outcome == kPerson || outcome == kFax) {
        const bool sc = d->sBusType == NIF_BUS_SC;
        acul_sw_enable_net_ts(pib, d->sNetPort, d->sTimeslot, sc ? d->lVceScTx : d->sAcuPEBSlot);
        d->lActiveListen = sc ? d->lVceScTx : d->sPEBSlot;
        if (ts_listen_table != nullptr)
          ts_put32(&ts_listen_table[pib->sInst].lCurrentTS, d->lActiveListen);
        d->lFarEndDisc = 0;
        ts_logss(pib, 2, 1, 0);
        nu_signalnewcall(pib);
        tr(pib, "Call connected FAX or Person");
        pib_set_progress(pib, 408);
        tr(pib, "acul_call_details(), get parms for outgoing call");
        uint8_t det[ACUIFC_DET_SIZE] = {};
        acu_put32(det, ACUIFC_DET_HANDLE, d->lCallHandle);
        const int drc = acul_call_details(pib, det);
        if (drc != 0) {
          pib_set_progress(pib, 409);
          *result = AculabError(pib, drc);
          ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", drc, "acul_call_details", "MakeCall");
          tr(pib, "acul_call_details() error");
        }
      } else if (outcome == kBusy) {
        ts_logss(pib, 2, 2, 0);
        ts_logss(pib, 2, 9, 0);
      } else {
        ts_logss(pib, 2, 3, 0);
        ts_logss(pib, 2, 9, 0);
      }
    }
  } else {
    // Cleared, refused or a failed poll.
    pib_set_progress(pib, 406);
    int32_t cause = 0;
    if (prc != 0 && !cleared(static_cast<uint32_t>(d->lAculState))) {
      tr(pib, "Unexpected call state", d->lAculState);
      cause = LC_CALL_FAILED;
    } else {
      const int16_t crc = read_cause(pib, "MakeCall", &cause);
      if (crc != 0) {
        pib_set_progress(pib, 407);
        *result = crc;
      }
    }
    if (prc > 0) *result = prc;
    // The outcome is mapped while the call is still this line's: going on
    // hook ends it (and writes its end event).
    phase = 1;
    if (d->bCallState.load() == kCallOut) {
      if (cause == LC_NUMBER_BUSY) {
        outcome = kBusy;
        ts_logss(pib, 2, 2, 0);
      } else if (cause == LC_NO_ANSWER) {
        outcome = kNoAnswer;
      } else if (cause >= LC_NUMBER_UNOBTAINABLE && cause <= LC_CALL_FAILED) {
        outcome = kIntercept;
        ts_logss(pib, 2, 3, 0);
      } else {
        outcome = kNoDialTone;
        phase = 0;
        *result = kBadCause;
        ts_logss(pib, 2, 3, 0);
        tr(pib, "Unknown cause for failed call out");
      }
    }
    SetHookState(pib, 0, 1);
  }
  finish();
}

int16_t ClearVOXEvents(PIB* pib) {
  NifData* d = nd(pib);
  const int16_t chan = d->hVPChannelDesc.load();
  int16_t result = 0;
  dx_setevtmsk(chan, DM_NOEVENTS);
  for (;;) {
    DX_EBLK ev{};
    tr(pib, "immed return");
    if (dx_getevt(chan, &ev, 0) != 0) {
      if (ATDV_LASTERR(chan) != EDX_TIMEOUT) {
        result = DialogicError(pib);
        ts_loginterr(pib, 1, "Dialogic error %04X, %s in %s",
                     static_cast<unsigned>(ATDV_LASTERR(chan)), "dx_getevt", "ClearVOXEvents");
        tr(pib, "Get Event function error");
      }
      break;
    }
    tr(pib, "Discard event (ev_event)", ev.ev_event);
    tr(pib, "Discard data (ev_data)", static_cast<int>(ev.ev_data));
  }
  if (d->pToneIDs == nullptr) return result;
  for (int count = 1;; ++count) {
    tr(pib, "About to call Dialogic function dx_clrdigbuf");
    if (dx_clrdigbuf(chan) != 0) {
      tr(pib, "Unable to clear digit buffer");
      ts_loginterr(pib, 1, "ClearVOXEvents clear digits error %04X",
                   static_cast<unsigned>(ATDV_LASTERR(chan)));
      return DialogicError(pib);
    }
    DV_DIGIT dig{};
    if (dx_getdig(chan, &d->LineTpt, &dig, EV_SYNC) == -1) {
      tr(pib, "Get Digits function error");
      ts_loginterr(pib, 1, "Dialogic error %04X, %s in %s",
                   static_cast<unsigned>(ATDV_LASTERR(chan)), "dx_getdig", "ClearVOXEvents");
      return DialogicError(pib);
    }
    if ((ATDX_TERMMSK(chan) & TM_TONE) == 0) break;
    tr(pib, "Discarded digit type (dv_type)", dig.dg_type[0]);
    tr(pib, "Discarded digit value (dv_value)", dig.dg_value[0]);
    if (count >= 3)
      ts_loginterr(pib, 1,
                   "Unexpected tone event I/O termination, count=%d tone=%u function=%s in %s",
                   count, static_cast<unsigned>(ATDX_TONEID(chan)), "dx_getdig", "ClearVOXEvents");
  }
  return result;
}

}  // namespace acutrnk
