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
constexpr int16_t kBadCause = 5;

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

// One call-progress analysis as it goes through its steps.
struct Cpa {
  PIB* pib;
  NifData* d;
  int16_t chan;
  int16_t* outcome;
  LogLine& log;
  int16_t result = 0;
  const char* text = "";
  uint32_t until = 0;
  long cpterm = 0;
  long ansrsize = 0;
  long conntype = 0;
};

// No ringback: the call state tells a busy or unanswered number, a
// connection or a ringing that ran out of time.
void check_no_ringback(Cpa& c) {
  PIB* pib = c.pib;
  uint32_t state = 0;
  const int16_t prc = poll_while(pib, c.until, true, &state, [](uint32_t s) {
    return s != ACUL_CS_IDLE && s != ACUL_CS_CALL_CONNECTED && s != ACUL_CS_REMOTE_DISCONNECT;
  });
  if (prc == 0 && cleared(state)) {
    int32_t cause = 0;
    const int16_t crc = read_cause(pib, "WhoAnswered", &cause);
    if (crc != 0) {
      c.result = crc;
    } else if (cause == LC_NUMBER_BUSY) {
      *c.outcome = kBusy;
      c.text = "Busy (A)";
      tr(pib, "Modify response to Busy");
    } else if (cause == LC_NO_ANSWER) {
      *c.outcome = kNoAnswer;
      c.text = "No answer (A)";
      tr(pib, "Modify response to No answer");
    }
  } else if (prc == 0 && state == ACUL_CS_CALL_CONNECTED && c.d->sSigSys != S_CAS) {
    *c.outcome = kPerson;
    c.text = "Answered (Unknown)";
    tr(pib, "Modify response to Connected");
  } else if (prc == 0 && state == ACUL_CS_OUTGOING_RINGING &&
             static_cast<int32_t>(c.until - now_ms()) <= 0) {
    *c.outcome = kNoAnswer;
    c.text = "No answer (A-OR)";
    tr(pib, "Modify response to No Answer");
  }
  c.log.stamp('+');
}

// Who answered a connected call: a fax, a machine or a person.
void answered_by(Cpa& c) {
  if (c.cpterm == CR_FAXTONE) {
    *c.outcome = kFax;
    tr(c.pib, "Answered by FAX");
    return;
  }
  bool machine = false;
  c.text = acushare::connection(c.conntype, &machine);
  *c.outcome = machine ? kMachine : kPerson;
  if (*c.outcome == kPerson && c.d->usAnsMachine != 0 && c.d->Cap.ca_ansrdgl != 0xFFFF &&
      c.ansrsize >= c.d->usAnsMachine) {
    *c.outcome = kMachine;
    c.text = "Answer m/c (TIME)";
  }
  tr(c.pib, "Call connected, returned type (callres)", *c.outcome);
}

// A connection or a fax tone: the call state tells whether it holds.
void check_connected(Cpa& c) {
  PIB* pib = c.pib;
  trv(pib, "connection type", c.conntype);
  trv(pib, "long silence", ATDX_LONGLOW(c.chan));
  trv(pib, "short silence", ATDX_SHORTLOW(c.chan));
  trv(pib, "non silence", ATDX_SIZEHI(c.chan));
  uint32_t state = 0;
  const int16_t prc = poll_while(pib, c.until, false, &state, [](uint32_t s) {
    return s != ACUL_CS_IDLE && s != ACUL_CS_CALL_CONNECTED && s != ACUL_CS_OUTGOING_RINGING;
  });
  if (prc != 0) {
    c.result = prc;
  } else if (state == ACUL_CS_IDLE) {
    int32_t cause = 0;
    const int16_t crc = read_cause(pib, "WhoAnswered", &cause);
    if (crc != 0) c.result = crc;
    *c.outcome = crc == 0 && cause == LC_NUMBER_BUSY ? kBusy : kNoAnswer;
  } else if (state == ACUL_CS_CALL_CONNECTED || state == ACUL_CS_OUTGOING_RINGING) {
    answered_by(c);
  } else {
    *c.outcome = kNoAnswer;
  }
  c.log.stamp('#');
}

// The outcome of the analysis' termination.
void cpa_outcome(Cpa& c) {
  PIB* pib = c.pib;
  const auto set = [&](int16_t outcome, const char* text, const char* trace) {
    *c.outcome = outcome;
    c.text = text;
    tr(pib, trace);
  };
  switch (c.cpterm) {
    case CR_BUSY:
      set(kBusy, "Busy", "CR_BUSY Line Busy");
      break;
    case CR_NOANS:
      set(kNoAnswer, "No answer", "CR_NOANS Ring No Answer");
      break;
    case CR_NORB:
      set(kNoRingback, "No ringback", "CR_NORB No Ring Back");
      check_no_ringback(c);
      break;
    case CR_CNCT:
      tr(pib, "CR_CNCT Call connected");
      check_connected(c);
      break;
    case CR_CEPT:
      set(kIntercept, "Operator Intercept", "CR_CEPT Operator Intercept");
      break;
    case CR_NODIALTONE:
      set(kNoDialTone, "No dialtone", "CR_NODIALTONE No Dial Tone");
      break;
    case CR_FAXTONE:
      c.text = "FAX/modem";
      tr(pib, "CR_FAXTONE FAX answered");
      check_connected(c);
      break;
    case CR_ERROR:
      *c.outcome = kPerson;
      c.text = "CPA error";
      tr(pib, "CR_ERROR CAP error", static_cast<int>(ATDX_CPERROR(c.chan)));
      tr(pib, "Default to Person due to error");
      break;
    default:
      set(kNoAnswer, "CPA Error", "Default to No Answer - unknown termtype");
      break;
  }
}

}  // namespace

// Runs call-progress analysis on the voice channel (dialling the digits
// after a leading "&" first) and decides who answered: 0 or an error.
int16_t WhoAnswered(PIB* pib, int16_t* outcome, const char* number) {
  NifData* d = nd(pib);
  const int16_t chan = d->hVPChannelDesc.load();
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
  Cpa c{pib, d, chan, outcome, log};
  c.until = start + static_cast<uint32_t>(d->Cap.ca_noanswer) * 10u;
  c.cpterm = ATDX_CPTERM(chan);
  c.ansrsize = ATDX_ANSRSIZ(chan);
  tr(pib, "Check CPA result", static_cast<int>(c.cpterm));
  tr(pib, "cr_ansrsize", static_cast<int>(c.ansrsize));
  c.conntype = ATDX_CONNTYPE(chan);
  cpa_outcome(c);
  if (log.on()) {
    log.cpa_trailer(chan, d->usCpaType == 1, c.text);
    log.write();
  }
  return c.result;
}

namespace {

// One outbound call as it goes through its steps.
struct Place {
  PIB* pib;
  NifData* d;
  HTLDS rep;
  int16_t* result;
  int32_t* aux;
  char number[kMaxNumber + 1] = {};
  uint16_t n = 0;
  int16_t outcome = 0;
  int16_t phase = 0;
  bool reply = false;
};

// The number to call from the command element; false (result set) when
// there is none or it does not fit.
bool read_number(Place& c, HTLDS req) {
  PIB* pib = c.pib;
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  int16_t frc = TLDS_Find(pib, req, 0, TLDS_NEXT, &type, &len, &el);
  if (frc == TLDS_OK && type != kMakeCallCmd) frc = TLDS_RC_END;
  if (frc != TLDS_OK) {
    ts_loginterr(pib, 1, "MakeCall TLDS_Find error %d", frc);
    tr(pib, "Unable to find cmd TLD");
    *c.result = kNoCommand;
    return false;
  }
  // The number's length must lie inside the element and fit the outbound
  // call record's destination.
  const auto* cmd = static_cast<const uint8_t*>(el);
  c.n = field<uint16_t>(cmd, len, 6);
  if (len < kCmdHead || c.n > len - kCmdHead || c.n > kMaxNumber) {
    ts_loginterr(pib, 1, "MakeCall number length %u in element of %u", c.n, len);
    tr(pib, "Number length not valid", c.n);
    *c.result = kNoCommand;
    return false;
  }
  std::memcpy(c.number, cmd + kCmdHead, c.n);
  return true;
}

// The reply when there is one, the line's state, the voice channel
// cleared and the recording of the call's progress stopped.
void finish(Place& c) {
  PIB* pib = c.pib;
  if (c.reply) {
    const int16_t words[4] = {c.outcome, 0, c.phase, 0};
    if (TLDS_Append(pib, c.rep, kMakeCallRep, sizeof words, words) != TLDS_OK) {
      const int32_t code = kAppendFailed;
      opmsg(pib, kMsgLoop, "rep appd", &code);
      tr(pib, "rep append");
      *c.result = kAppendFailed;
    }
  }
  if (c.d->bNifState.load() == kNifStopped) {
    tr(pib, "NIF in stopped state");
    *c.result = kNotOpen;
  }
  *c.aux = 0;
  ClearVOXEvents(pib);
  nu_stopCPArecording(pib, c.d->pPlaceLog);
}

// A number after a hook flash: the flash on the line, or the call
// extended on ISDN; false (result set) when neither can be.
bool flash_hook(Place& c) {
  PIB* pib = c.pib;
  NifData* d = c.d;
  pib_set_progress(pib, 412);
  const bool xfer = isdn(d) && d->lIsdnXferEnabled == 1;
  if (bCallerHungUp(pib)) {
    if (!xfer) {
      tr(pib, "Caller hung up");
      SetHookState(pib, 0, 1);
      *c.result = kCallerGone;
      return false;
    }
    tr(pib, "3rd Party caller hungup");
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
      *c.result = AculabError(pib, rc);
      tr(pib, "Call_put_charge error", rc);
      ts_loginterr(pib, 1, "Hookflash request call_put_charge error %d", rc);
      pib_set_progress(pib, 411);
      return false;
    }
    return true;
  }
  if (xfer) {
    const int16_t rc = IsdnExtendCall(pib, 0, c.number);
    c.number[0] = 0;
    if (rc != 0) *c.result = rc;
    return rc == 0;
  }
  opmsg(pib, kMsgNoFlash, nullptr, nullptr, TSMSG_KIND_2);
  *c.result = kNotAllowed;
  return false;
}

// Opens the outbound call; false when it could not be (a busy timeslot
// answers no ringback).
bool open_out(Place& c) {
  PIB* pib = c.pib;
  NifData* d = c.d;
  trf(pib, "acul_call_openout() slot=%d caller='%s' called='%s'", d->sTimeslot, d->szLinePhone,
      c.number);
  uint8_t out[ACUIFC_OUT_SIZE] = {};
  acu_put32(out, ACUIFC_OUT_NET, d->sNetPort);
  acu_put32(out, ACUIFC_OUT_TS, d->sTimeslot);
  acu_put32(out, ACUIFC_OUT_CNF, 0x8000);
  acu_put32(out, ACUIFC_OUT_COMP, 1);
  std::memcpy(out + ACUIFC_OUT_DEST, c.number, c.n);
  std::snprintf(reinterpret_cast<char*>(out + ACUIFC_OUT_ORIG), ACUIFC_OUT_ADDR_LEN, "%s",
                d->szLinePhone);
  pib_set_progress(pib, 404);
  const int rc = acul_call_openout(pib, out);
  if (rc == 0) {
    d->lCallHandle = acu_get32(out, ACUIFC_OUT_HANDLE);
    return true;
  }
  pib_set_progress(pib, 405);
  *c.result = AculabError(pib, rc);
  tr(pib, "Call open out error", rc);
  ts_loginterr(pib, 1, "MakeCall acul_call_openout error %d", rc);
  if (rc == ERR_TSBUSY) {
    *c.result = 0;
    c.outcome = kNoRingback;
    ts_logss(pib, 2, 3, 0);
    ts_logss(pib, 2, 9, 0);
    c.reply = true;
  }
  return false;
}

// A person or a fax answered: the line connected to the call.
void connect_answered(Place& c) {
  PIB* pib = c.pib;
  NifData* d = c.d;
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
    *c.result = AculabError(pib, drc);
    ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", drc, "acul_call_details", "MakeCall");
    tr(pib, "acul_call_details() error");
  }
}

// The network progressed the call: analysis decides who answered.
void call_progressed(Place& c) {
  PIB* pib = c.pib;
  NifData* d = c.d;
  c.phase = 2;
  const uint32_t delay = static_cast<uint32_t>(d->Cap.ca_dtn_npres) * 10u;
  trv(pib, "Delay 'Max Dialtone Wait Time' time (CPC_QXNNPRES) before doing call analysis", delay);
  pause_ms(delay);
  tr(pib, "DM_NOEVENTS");
  dx_setevtmsk(d->hVPChannelDesc.load(), DM_NOEVENTS);
  const int16_t wrc = WhoAnswered(pib, &c.outcome, c.number);
  if (wrc != 0) {
    tr(pib, "WhoAnswered error", wrc);
    *c.result = wrc;
  } else if (d->bCallState.load() == kCallOut) {
    if (c.outcome == kPerson || c.outcome == kFax) {
      connect_answered(c);
    } else {
      ts_logss(pib, 2, c.outcome == kBusy ? 2 : 3, 0);
      ts_logss(pib, 2, 9, 0);
    }
  }
}

// The call cleared, was refused or its poll failed: the outcome by the
// clearing cause, then the line on hook.
void call_failed(Place& c, int16_t prc) {
  PIB* pib = c.pib;
  NifData* d = c.d;
  pib_set_progress(pib, 406);
  int32_t cause = 0;
  if (prc != 0 && !cleared(static_cast<uint32_t>(d->lAculState))) {
    tr(pib, "Unexpected call state", d->lAculState);
    cause = LC_CALL_FAILED;
  } else {
    const int16_t crc = read_cause(pib, "MakeCall", &cause);
    if (crc != 0) {
      pib_set_progress(pib, 407);
      *c.result = crc;
    }
  }
  if (prc > 0) *c.result = prc;
  // The outcome is mapped while the call is still this line's: going on
  // hook ends it (and writes its end event).
  c.phase = 1;
  if (d->bCallState.load() == kCallOut) {
    if (cause == LC_NUMBER_BUSY) {
      c.outcome = kBusy;
      ts_logss(pib, 2, 2, 0);
    } else if (cause == LC_NO_ANSWER) {
      c.outcome = kNoAnswer;
    } else if (cause >= LC_NUMBER_UNOBTAINABLE && cause <= LC_CALL_FAILED) {
      c.outcome = kIntercept;
      ts_logss(pib, 2, 3, 0);
    } else {
      c.outcome = kNoDialTone;
      c.phase = 0;
      *c.result = kBadCause;
      ts_logss(pib, 2, 3, 0);
      tr(pib, "Unknown cause for failed call out");
    }
  }
  SetHookState(pib, 0, 1);
}

// Takes the line off hook and starts the call: the flash or the open.
bool start_call(Place& c) {
  PIB* pib = c.pib;
  NifData* d = c.d;
  pib_set_progress(pib, 402);
  if (d->bLineState.load() == kOnHook) {
    const int16_t hrc = SetHookState(pib, 1, 1);
    if (hrc != 0) {
      tr(pib, "Unable to establish off hook state");
      d->bCallState = kCallNone;
      *c.result = hrc;
      return false;
    }
  }
  pib_set_progress(pib, 403);
  return c.number[0] == kFlash ? flash_hook(c) : open_out(c);
}

}  // namespace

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
  Place c{pib, d, rep, result, aux};
  if (!read_number(c, req)) return;
  if (d->bCallState.load() == kCallNone) {
    d->bCallState = kCallOut;
    ts_logss(pib, 2, 0, 0);
  }
  nu_startCPArecording(pib, static_cast<uint16_t>(d->sBusType), d->sPEBSlot,
                       static_cast<uint32_t>(d->lNifScTx), static_cast<uint16_t>(d->sBusSample));
  if (!start_call(c)) {
    finish(c);
    return;
  }
  // Follow the call until the network progresses, connects or clears; at
  // most the no-answer time beyond the first poll.
  pib_set_progress(pib, 405);
  c.reply = true;
  uint32_t state = 0;
  const uint32_t until = now_ms() + static_cast<uint32_t>(d->Cap.ca_noanswer) * 10u;
  int16_t prc = poll_while(pib, until, false, &state, [](uint32_t s) { return !followed(s); });
  if (prc == 0 && !followed(state)) prc = -1;  // never reached a known state
  if (prc == 0 && !cleared(state))
    call_progressed(c);
  else
    call_failed(c, prc);
  finish(c);
}

int16_t DiscardVOXEvents(PIB* pib) {
  const int16_t chan = nd(pib)->hVPChannelDesc.load();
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
  return result;
}

int16_t ClearVOXEvents(PIB* pib) {
  NifData* d = nd(pib);
  const int16_t chan = d->hVPChannelDesc.load();
  const int16_t result = DiscardVOXEvents(pib);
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
