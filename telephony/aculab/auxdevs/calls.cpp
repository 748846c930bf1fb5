// AUXDEVS: the five extension functions (exchange, call, transfer,
// referral, release), the agent's dialling with call-progress analysis on
// the line's voice channel, and the disconnect watch of a transferred call.
#include <algorithm>
#include <cstring>
#include <string>

#include "acuapi.h"
#include "acuifc.h"
#include "acushare.h"
#include "auxdevs.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trckit.h"
#include "voxsim.h"

namespace auxdevs {
namespace {

constexpr uint32_t kBusyRetry = 500;  // ms between attempts on a busy timeslot
constexpr int kBusyAttempts = 9;
constexpr uint32_t kStatePoll = 3000;  // ms of a call-state poll while dialling
constexpr uint32_t kRingPoll = 1000;   // ms of a poll after no ringback
constexpr int16_t kWatchReply = 101;   // first word of the disconnect-detected message
constexpr uint16_t kWatchBuffer = 200;

// Watch states of EXTID_DETDISREP.
constexpr int16_t kWatchFailed = 1;
constexpr int16_t kWatchOnHook = 2;
constexpr int16_t kWatchGone = 3;
constexpr int16_t kWatching = 4;

template <typename T>
T field(const uint8_t* data, size_t off) {
  T v;
  std::memcpy(&v, data + off, sizeof v);
  return v;
}

bool dpnss(const ExtData* d) { return d->sSigSys == kSigDpnss; }

// Real milliseconds of a media wait, for the message system.
int32_t real_wait(int32_t media_ms) {
  if (media_ms < 0) return -1;
  const unsigned long real = vsim_real_ms(static_cast<unsigned long>(media_ms));
  return static_cast<int32_t>(std::min<unsigned long>(real, 0x7FFFFFFFul));
}

// The element `type` of the request: its data and length, null when it is
// missing or shorter than `need`.
const uint8_t* find(PIB* pib, HTLDS req, uint16_t type, uint16_t need, uint16_t* len, int16_t* rc) {
  uint16_t found = 0;
  void* el = nullptr;
  *len = 0;
  *rc = TLDS_Find(pib, req, type, TLDS_FIRST, &found, len, &el);
  if (*rc == TLDS_OK && (found != type || *len < need)) *rc = TLDS_RC_END;
  return *rc == TLDS_OK ? static_cast<const uint8_t*>(el) : nullptr;
}

// The agent, the caller and the bus (the line's voice channel) as switch
// ends.
struct Ends {
  int agent_stream, agent_ts, caller_stream, caller_ts, stream, tx, rx;
};
Ends ends(const ExtData* d) {
  return {d->sNetStream, d->sTimeslot, d->sCallerStream, d->sCallerTs,
          d->sStream,    d->sTxTs,     d->sRxTs};
}

// Caller and agent hear each other; the voice channel hears the agent.
int join_caller_agent(PIB* pib) {
  const Ends e = ends(xd(pib));
  int rc = connect(pib, e.caller_stream, e.caller_ts, e.agent_stream, e.agent_ts);
  if (rc == 0) rc = connect(pib, e.agent_stream, e.agent_ts, e.caller_stream, e.caller_ts);
  if (rc == 0) rc = connect(pib, e.agent_stream, e.agent_ts, e.stream, e.tx);
  return rc;
}

int16_t take_off_hold(PIB* pib, const char* who) {
  uint8_t b[ACUIFC_REQ_SIZE] = {};
  acu_put32(b, ACUIFC_REQ_HANDLE, xd(pib)->lCallerHandle);
  const int rc = acul_call_reconnect(pib, b);
  if (rc != 0) {
    ts_loginterr(pib, 1, "%s acul_call_reconnect failed %d", who, rc);
    return kFailed;
  }
  return 0;
}

// The reply elements of a connected or referred agent call.
int16_t append_details(PIB* pib, HTLDS rep, bool referral) {
  ExtData* d = xd(pib);
  const EXT_DETAILS_DATA det{2, 3, dpnss(d) ? 17 : (referral ? 0 : 18)};
  const EXT_PARTYST_DATA caller{0, 0, 1};
  const EXT_PARTYST_DATA agent{1, referral ? 0 : 1, 1};
  const EXT_LINEDET_DATA line{1, d->sNetPort, d->sTimeslot, 0, 0};
  struct El {
    uint16_t type;
    const void* data;
    uint16_t len;
  };
  const El call_order[] = {{EXTID_EXTCALLST, &caller, sizeof caller},
                           {EXTID_EXTDETAILS, &det, sizeof det},
                           {EXTID_EXTAGNTST, &agent, sizeof agent},
                           {EXTID_EXTLINEDET, &line, sizeof line}};
  const El referral_order[] = {{EXTID_EXTDETAILS, &det, sizeof det},
                               {EXTID_EXTCALLST, &caller, sizeof caller},
                               {EXTID_EXTAGNTST, &agent, sizeof agent},
                               {EXTID_EXTLINEDET, &line, sizeof line}};
  for (const El& e : referral ? referral_order : call_order) {
    const int16_t rc = TLDS_Append(pib, rep, e.type, e.len, e.data);
    if (rc != TLDS_OK) return rc;
  }
  return 0;
}

// Places the agent call: 0, or the mapped error of the board's refusal.
int16_t place_agent_call(PIB* pib, const char* number) {
  ExtData* d = xd(pib);
  uint8_t out[ACUIFC_OUT_SIZE] = {};
  acu_put32(out, ACUIFC_OUT_NET, d->sNetPort);
  acu_put32(out, ACUIFC_OUT_TS, d->sTimeslot);
  acu_put32(out, ACUIFC_OUT_CNF, 0x8000);
  acu_put32(out, ACUIFC_OUT_COMP, 1);
  std::snprintf(reinterpret_cast<char*>(out + ACUIFC_OUT_DEST), ACUIFC_OUT_ADDR_LEN, "%s", number);
  std::snprintf(reinterpret_cast<char*>(out + ACUIFC_OUT_ORIG), ACUIFC_OUT_ADDR_LEN, "%s",
                d->szOrigPhone);
  out[ACUIFC_OUT_OPTION] = static_cast<uint8_t>(d->sCallerClc);
  trf(pib, "ACUL_OUT_PARMS slot=%d caller='%s' called='%s'", d->sTimeslot, d->szOrigPhone, number);
  const bool enquiry = dpnss(d);
  for (int attempt = 1;; ++attempt) {
    pib_set_progress(pib, enquiry ? 340 : 341);
    uint8_t rec[ACUIFC_OUT_SIZE];
    std::memcpy(rec, out, sizeof rec);
    const int rc = enquiry ? acul_call_enquiry(pib, rec) : acul_call_openout(pib, rec);
    if (rc == 0) {
      pib_set_progress(pib, 342);
      d->lCallHandle = acu_get32(rec, ACUIFC_OUT_HANDLE);
      tr(pib, "hCallHandle value changed", d->lCallHandle.load());
      return 0;
    }
    if (rc != ERR_TSBUSY) {
      ts_loginterr(
          pib, 1,
          enquiry ? "DialAgent acul_call_enquiry error %d" : "DialAgent acul_call_openout error %d",
          rc);
      return AculabError(pib, rc);
    }
    tr(pib, "DialAgent ERR_TSBUSY failure", attempt);
    if (attempt == kBusyAttempts) {
      tr(pib, "DialAgent retry error");
      ts_loginterr(pib, 1, "DialAgent acul_call_openout/enquiry error %d", rc);
      return AculabError(pib, rc);
    }
    pause_ms(kBusyRetry);
  }
}

// Polls the agent call's state (the first poll without waiting, then
// `interval` ms each) until `done` says so or the media time passes
// `until`; `before` runs before each poll and may end it. 0 or the poll's
// error; *state the last state.
template <typename Done, typename Before>
int16_t poll(PIB* pib, uint32_t until, uint32_t interval, uint32_t* state, Done done,
             Before before) {
  for (bool first = true;; first = false) {
    int32_t to = 0;
    if (!first) {
      const uint32_t now = now_ms();
      if (static_cast<int32_t>(until - now) <= 0) return 0;
      to = static_cast<int32_t>(std::min<uint32_t>(interval, until - now));
    }
    if (!before()) return 0;
    const int16_t rc = GetAculCS(pib, &to, state);
    if (rc != 0) return rc;
    if (done(*state)) return 0;
  }
}

bool cleared(uint32_t s) { return s == ACUL_CS_IDLE || s == ACUL_CS_REMOTE_DISCONNECT; }

struct Dialled {
  uint16_t result = EXT_CR_NOANSWER;
  uint16_t answer = 0;
};

// A clearing cause and the call result it stands for.
struct CauseRow {
  int32_t cause;
  uint16_t result;
};
constexpr CauseRow kCauses[] = {
    {LC_NUMBER_BUSY, EXT_CR_BUSY},          {LC_NO_ANSWER, EXT_CR_NOANSWER},
    {LC_OUT_OF_ORDER, EXT_CR_NODIALTONE},   {LC_NUMBER_UNOBTAINABLE, EXT_CR_NORINGBACK},
    {LC_NUMBER_CHANGED, EXT_CR_NORINGBACK}, {LC_INCOMING_CALLS_BARRED, EXT_CR_NORINGBACK}};

// One agent call as it goes through its steps.
struct Agent {
  PIB* pib;
  ExtData* d;
  const char* number;
  Dialled* out;
  acushare::LogLine& log;
  int16_t status = 0;
  uint32_t wait = 0;
  uint32_t state = 0;
  uint32_t until = 0;
  int chan = 0;
  const char* text = "";

  void set(uint16_t result, uint16_t answer, const char* with) {
    out->result = result;
    out->answer = answer;
    text = with;
  }
};

// The network cleared the call: its result by the clearing cause.
void agent_cleared(Agent& a) {
  pib_set_progress(a.pib, 343);
  int32_t cause = LC_CALL_FAILED;
  if (acushare::read_cause(a.pib, a.d->lCallHandle.load(), "DialAgent", &cause, AculabError) != 0)
    cause = LC_CALL_FAILED;
  for (const CauseRow& row : kCauses) {
    if (row.cause == cause) {
      a.out->result = row.result;
      return;
    }
  }
  tr(a.pib, "Unknown cause for failed call out", cause);
  a.status = kFailed;
}

// No ringback: the call state tells a busy or unanswered number or a
// connection, unless the caller hangs up meanwhile.
void after_no_ringback(Agent& a) {
  PIB* pib = a.pib;
  bool gone = false;
  const int16_t prc = poll(
      pib, a.until, kRingPoll, &a.state,
      [](uint32_t s) { return cleared(s) || s == ACUL_CS_CALL_CONNECTED; },
      [&] {
        if (!bCallerHungUp(pib)) return true;
        tr(pib, "DialAgent - caller has hungup");
        a.out->result = EXT_CR_CALLERGONE;
        gone = true;
        return false;
      });
  if (gone) return;
  if (prc != 0) {
    a.status = kFailed;
  } else if (cleared(a.state)) {
    int32_t cause = LC_CALL_FAILED;
    if (acushare::read_cause(pib, a.d->lCallHandle.load(), "DialAgent", &cause, AculabError) == 0) {
      if (cause == LC_NUMBER_BUSY)
        a.set(EXT_CR_BUSY, a.out->answer, "Busy (A)");
      else if (cause == LC_NO_ANSWER)
        a.set(EXT_CR_NOANSWER, a.out->answer, "No answer (A)");
    }
  } else if (a.state == ACUL_CS_CALL_CONNECTED && a.d->sSigSys != S_CAS) {
    a.set(EXT_CR_CONNECTED, EXT_ANS_PERSON, "Answered (Unknown)");
  } else if (a.state == ACUL_CS_OUTGOING_RINGING && static_cast<int32_t>(a.until - now_ms()) <= 0) {
    a.set(EXT_CR_NOANSWER, a.out->answer, "No answer (A-OR)");
  }
  a.log.stamp('+');
}

// A connection or a fax tone: the call state tells whether it holds and
// the analysis who answered.
void after_connect(Agent& a, bool fax) {
  const int16_t prc = poll(
      a.pib, a.until, kStatePoll, &a.state,
      [](uint32_t s) {
        return cleared(s) || s == ACUL_CS_CALL_CONNECTED || s == ACUL_CS_OUTGOING_RINGING;
      },
      [] { return true; });
  if (prc != 0) {
    a.status = kFailed;
  } else if (cleared(a.state)) {
    a.out->result = EXT_CR_CLEARED;
  } else if (a.state == ACUL_CS_CALL_CONNECTED || a.state == ACUL_CS_OUTGOING_RINGING) {
    a.out->result = EXT_CR_CONNECTED;
    a.out->answer = EXT_ANS_PERSON;
    if (fax) {
      a.out->answer = EXT_ANS_FAX;
      a.text = "Answered by FAX";
    } else {
      bool machine = false;
      a.text = acushare::connection(ATDX_CONNTYPE(a.chan), &machine);
      if (machine) a.out->answer = EXT_ANS_MACHINE;
      if (a.out->answer == EXT_ANS_PERSON && a.d->usAnsMachine != 0 &&
          a.d->pCap->ca_ansrdgl != 0xFFFF && ATDX_ANSRSIZ(a.chan) >= a.d->usAnsMachine) {
        a.out->answer = EXT_ANS_MACHINE;
        a.text = "Answer m/c (TIME)";
      }
    }
  }
  a.log.stamp('#');
}

// The outcome of the analysis' termination.
void agent_outcome(Agent& a, long cpterm) {
  const uint16_t ans = a.out->answer;
  switch (cpterm) {
    case CR_BUSY:
      a.set(EXT_CR_BUSY, ans, "Busy");
      break;
    case CR_NOANS:
      a.set(EXT_CR_NOANSWER, ans, "No answer");
      break;
    case CR_NORB:
      a.set(EXT_CR_NORINGBACK, ans, "No ringback");
      after_no_ringback(a);
      break;
    case CR_CNCT:
      after_connect(a, false);
      break;
    case CR_FAXTONE:
      a.text = "FAX/modem";
      after_connect(a, true);
      break;
    case CR_CEPT:
      a.set(EXT_CR_CONNECTED, EXT_ANS_OPERATOR, "Operator Intercept");
      break;
    case CR_NODIALTONE:
      a.set(EXT_CR_NODIALTONE, ans, "No dialtone");
      break;
    case CR_ERROR:
      a.set(EXT_CR_CONNECTED, EXT_ANS_PERSON, "CPA error");
      break;
    default:
      a.text = "CPA Error";
      break;
  }
}

// The network progressed the call: call-progress analysis on the voice
// channel decides who answered.
void analyse(Agent& a) {
  PIB* pib = a.pib;
  pib_set_progress(pib, 350);
  const uint32_t delay = a.d->pCap != nullptr ? a.d->pCap->ca_dtn_npres * 10u : 0;
  tr(pib, "Delay 'Max Dialtone Wait Time' time before doing call analysis");
  pause_ms(delay);
  ClearEventBufferHistory(pib);
  a.chan = a.d->hVPChannelDesc;
  if (a.log.on()) {
    a.log.add("Line %02u call %-18.18s", static_cast<unsigned>(pib->sInst + 1), a.number);
    a.log.stamp(0);
  }
  tr(pib, "About to call Dialogic function dx_dial with a null dial string");
  const uint32_t start = now_ms();
  const int rc = dx_dial(a.chan, "", a.d->pCap, DX_CALLP);
  a.log.stamp('-');
  tr(pib, "Dial analysis function has terminated");
  if (rc == -1) {
    tr(pib, "Dialogic dx_dial() failed reason", static_cast<int>(ATDV_LASTERR(a.chan)));
    tr(pib, "Default to no answer due to error");
    a.status = kFailed;
    return;
  }
  a.until = start + a.wait;
  const long cpterm = ATDX_CPTERM(a.chan);
  tr(pib, "Check CPA result", static_cast<int>(cpterm));
  agent_outcome(a, cpterm);
  a.log.cpa_trailer(a.chan, a.d->usCpaType == 1, a.text);
}

// The agent answered: the call's details taken.
void agent_connected(Agent& a) {
  pib_set_progress(a.pib, 347);
  a.d->lFarEndDisc = 0;
  tr(a.pib, "Call connected");
  tr(a.pib, "Aculab acul_call_details(), get parms for outgoing call");
  uint8_t det[ACUIFC_DET_SIZE] = {};
  acu_put32(det, ACUIFC_DET_HANDLE, a.d->lCallHandle.load());
  const int rc = acul_call_details(a.pib, det);
  if (rc != 0) {
    a.status = AculabError(a.pib, rc);
    ts_loginterr(a.pib, 1, "Aculab error =%d, %s in %s", rc, "acul_call_details", "DialAgent");
  }
}

// Dials the agent and analyses who answered: 0 or an error word.
int16_t DialAgent(PIB* pib, const char* number, uint16_t mask, Dialled* out) {
  ExtData* d = xd(pib);
  const int16_t placed = place_agent_call(pib, number);
  if (placed != 0) {
    SetHookState(pib, 0, 1);
    return placed;
  }
  acushare::LogLine log(d->pPlaceLog);
  Agent a{pib, d, number, out, log};
  a.wait = d->pCap != nullptr ? d->pCap->ca_noanswer * 10u : 0;

  // Follow the call until the network answers, rings, sets it up or clears
  // it; a network that stays elsewhere is given up after the no-answer time.
  a.status = poll(
      pib, now_ms() + a.wait, kStatePoll, &a.state,
      [](uint32_t s) {
        return s == ACUL_CS_IDLE || s == ACUL_CS_CALL_CONNECTED || s == ACUL_CS_WAIT_FOR_OUTGOING ||
               s == ACUL_CS_OUTGOING_RINGING || s == ACUL_CS_REMOTE_DISCONNECT;
      },
      [] { return true; });
  bool analysed = false;
  if (a.status != 0) {
    a.status = kFailed;
  } else if (cleared(a.state)) {
    agent_cleared(a);
  } else if (a.state != ACUL_CS_CALL_CONNECTED && a.state != ACUL_CS_WAIT_FOR_OUTGOING &&
             a.state != ACUL_CS_OUTGOING_RINGING) {
    tr(pib, "Unexpected call state", static_cast<int>(a.state));
    a.status = kFailed;
  } else {
    analysed = true;
    analyse(a);
  }
  uint16_t& cr = out->result;
  if (cr == EXT_CR_CONNECTED && (out->answer & mask) == 0) {
    pib_set_progress(pib, 349);
    tr(pib, "connect type invalid, valid", mask);
    cr = EXT_CR_INVALIDTYPE;
  }
  if (cr != EXT_CR_CONNECTED || a.status != 0) {
    pib_set_progress(pib, 345);
    tr(pib, "not connect result", cr);
    SetHookState(pib, 0, 1);
  }
  pib_set_progress(pib, 346);
  if (analysed) log.write();
  if (cr == EXT_CR_CONNECTED && a.status == 0) agent_connected(a);
  pib_set_progress(pib, 348);
  tr(pib, "at exit callresult", cr);
  tr(pib, "at exit anstype", out->answer);
  return a.status;
}

// Sends a DPNSS transit record as message 52016: the message system's code.
int send_transit(PIB* pib, uint32_t to, const uint8_t* rec) {
  uint8_t buf[TLDS_ELEMENT_HEAD + ACUIFC_TRANSIT_SIZE + 16];
  HTLDS h = nullptr;
  int16_t rc = TLDS_Open(pib, &h, sizeof buf, buf, TLDS_WRITE);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "ExtDetectDiscon open TLD error %d", rc);
    return rc;
  }
  rc = TLDS_Append(pib, h, EXTID_TRANSIT, ACUIFC_TRANSIT_SIZE, rec);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "ExtDetectDiscon append TLD error %d", rc);
    TLDS_Close(pib, h, nullptr, nullptr);
    return rc;
  }
  uint16_t len = 0;
  void* out = nullptr;
  rc = TLDS_Close(pib, h, &len, &out);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "ExtDetectDiscon close TLD error %d", rc);
    return rc;
  }
  const int prc = TSMsgPut(to, pib, MSG_PRIORITY_HIGH, len, buf);
  if (prc != MSG_OK) ts_loginterr(pib, 1, "ExtDetectDiscon put transit error %d", prc);
  return prc;
}

bool transit_ok(int rc) { return rc == 0 || rc == ERR_COMMAND || rc == ERR_CFAIL; }

}  // namespace

int16_t ExtExgInfo(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail) {
  ExtData* d = xd(pib);
  pib_set_progress(pib, 401);
  uint16_t len = 0;
  int16_t rc = 0;
  const uint8_t* x = find(pib, req, EXTID_EXGINFOREQ, EXT_EXGINFOREQ_SIZE, &len, &rc);
  if (x == nullptr) {
    tr(pib, "ExtExgInfo TLDS_Find failed", rc);
    ts_loginterr(pib, 1, "ExtExgInfo TLDS_Find failed %d", rc);
    *result = -4;
    *detail = EXTID_EXGINFOREQ;
    return kNoElements;
  }
  d->hVPChannelDesc = field<int16_t>(x, EXT_EXGINFO_OFF_CHAN);
  // The board's handles are below 0x10000: the low 16 bits, unsigned.
  d->lCallerHandle = field<uint16_t>(x, EXT_EXGINFO_OFF_CALLHANDLE);
  d->pCap = field<DX_CAP*>(x, EXT_EXGINFO_OFF_CAP);
  d->usAnsMachine = field<uint16_t>(x, EXT_EXGINFO_OFF_ANSMACHTIME);
  d->usCpaType = field<uint16_t>(x, EXT_EXGINFO_OFF_CPATYPE);
  d->usBusType = field<uint16_t>(x, EXT_EXGINFO_OFF_BUSTYPE);
  d->sStream = field<int16_t>(x, EXT_EXGINFO_OFF_BUSSTREAM);
  const bool peb = d->usBusType == NIF_BUS_PEB;
  const int16_t peb_slot = field<int16_t>(x, EXT_EXGINFO_OFF_PEBSLOT);
  d->sTxTs = peb ? peb_slot : static_cast<int16_t>(field<int32_t>(x, EXT_EXGINFO_OFF_NIFTXSLOT));
  d->sRxTs = peb ? peb_slot : static_cast<int16_t>(field<int32_t>(x, EXT_EXGINFO_OFF_VOXTXSLOT));
  std::memcpy(d->szOrigPhone, x + EXT_EXGINFO_OFF_CALLERNUM, sizeof d->szOrigPhone);
  d->szOrigPhone[sizeof d->szOrigPhone - 1] = 0;
  d->lGetTransitMsgTimeout = field<int32_t>(x, EXT_EXGINFO_OFF_TRANSITTIMEOUT);
  d->lGetNIFMsgTimeout = field<int32_t>(x, EXT_EXGINFO_OFF_NIFMSGTIMEOUT);

  const uint8_t* a = find(pib, req, EXTID_ACULINFO, sizeof(EXT_ACULINFO_DATA), &len, &rc);
  if (a == nullptr) {
    tr(pib, "ExtExgInfo TLDS_Find failed", rc);
    ts_loginterr(pib, 1, "ExtExgInfo TLDS_Find failed %d", rc);
    *result = -4;
    *detail = EXTID_ACULINFO;
    return kNoElements;
  }
  EXT_ACULINFO_DATA caller;
  std::memcpy(&caller, a, sizeof caller);
  d->sSigSys = caller.sSigSys;
  d->sCallerTs = caller.sTimeslot;
  d->sCallerNet = caller.sPort;
  d->sCallerStream = caller.sStream;
  d->sSize = caller.sSize;
  pib_set_progress(pib, 402);

  // The agent's timeslot: the base channel counted over the ports, on E1
  // past timeslot 16.
  const int size = d->sSize > 0 ? d->sSize : 30;
  const int c = d->lBaseChan + pib->sInst - 1;
  d->sNetPort = d->sBoardNum = static_cast<int16_t>(c / size);
  const int r = c % size;
  d->sTimeslot = static_cast<int16_t>(size == 30 ? r + 1 + (r >= 15 ? 1 : 0) : r);
  uint8_t info[ACU_SYSINFO_SIZE] = {};
  acu_put32(info, ACU_SYSINFO_PORT, d->sNetPort);
  traceacucall(pib, "call_system_info", info, sizeof info);
  const int src = call_system_info(info);
  traceacuret(pib, "call_system_info", info, sizeof info, src);
  int kind = 0;
  if (src != 0) {
    AculabError(pib, src);
    tr(pib, "Aculab sysinfo subsystem error", src);
  } else {
    kind = acu_get32(info, ACU_SYSINFO_KIND);
  }
  if (const int stream = acushare::net_stream(kind, acushare::port_place(info, src, d->sNetPort));
      stream >= 0)
    d->sNetStream = static_cast<int16_t>(stream);
  else
    ts_loginterr(pib, 1, "unexpected network number %d for Aculab board type %d\n", d->sNetPort,
                 kind);

  const EXT_EXGINFOREP_DATA id{1, {}};
  const EXT_ACULINFO_DATA agent{d->sNetPort, d->sNetStream, d->sTimeslot, 0, d->sSigSys};
  rc = TLDS_Append(pib, rep, EXTID_EXGINFOREP, sizeof id, &id);
  if (rc == TLDS_OK) rc = TLDS_Append(pib, rep, EXTID_ACULINFO, sizeof agent, &agent);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "ExtExgInfo TLDS_Append failed %d", rc);
    return 1;
  }
  return 0;
}

int16_t ExtCall(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* detail) {
  ExtData* d = xd(pib);
  pib_set_progress(pib, 301);
  if (d->bExtState.load() != kExtRunning) {
    tr(pib, "Channel not open");
    ts_loginterr(pib, 1, "ExtCall Channel not open");
    return kNotOpen;
  }
  if (d->lCallHandle.load() != 0) {
    tr(pib, "Agent already attached");
    ts_loginterr(pib, 1, "ExtCall Agent already attached");
    *result = 3;
    return kFailed;
  }
  uint16_t len = 0;
  int16_t rc = 0;
  const uint8_t* api = find(pib, req, EXTID_APIDATA, EXT_API_OFF_NUMBER, &len, &rc);
  // The number's length must lie inside the element and fit the outbound
  // call record's destination.
  const uint16_t n = api != nullptr ? field<uint16_t>(api, EXT_API_OFF_NUMLEN) : 0;
  if (api == nullptr || n > len - EXT_API_OFF_NUMBER || n > EXT_API_NUMBER_MAX) {
    ts_loginterr(pib, 1, "ExtExgInfo TLDS_Find failed %d", api == nullptr ? rc : -4);
    *result = -4;
    *detail = EXTID_APIDATA;
    return kNoElements;
  }
  char number[EXT_API_NUMBER_MAX + 1] = {};
  std::memcpy(number, api + EXT_API_OFF_NUMBER, n);
  const uint16_t mask = field<uint16_t>(api, EXT_API_OFF_VALIDMASK);

  int16_t status = 0;
  Dialled dialled;
  auto finish = [&] {
    pib_set_progress(pib, 308);
    if (*result == 0) {
      const EXT_INITREP_DATA ir{dialled.result, dialled.answer};
      int16_t arc = TLDS_Append(pib, rep, EXTID_EXTINITREP, sizeof ir, &ir);
      if (arc != TLDS_OK) {
        ts_loginterr(pib, 1, "ExtCall TLDS_Append response failed rc %d", arc);
      } else if (status == 0 && (arc = append_details(pib, rep, false)) != 0) {
        ts_loginterr(pib, 1, "ExtCall TLDS_Append failed %d", arc);
      }
    }
    if (dialled.result != EXT_CR_CONNECTED) {
      tr(pib, "psFunRC", *result);
      reconnect_caller(pib);
    }
    pib_set_progress(pib, 302);
    return status;
  };

  pib_set_progress(pib, 303);
  if (d->bCallState.load() == kCallNone) d->bCallState = kCallAgent;
  if (d->bLineState.load() != kOffHook && SetHookState(pib, 1, 1) != 0) {
    d->bCallState = kCallNone;
    tr(pib, "Unable to establish off hook state");
    *result = 4;
    status = kFailed;
    return finish();
  }
  d->sCallerClc = 0;
  if (dpnss(d)) {
    pib_set_progress(pib, 304);
    tr(pib, "enhanced hold etc");
    tr(pib, "Putting caller on hold handle", d->lCallerHandle);
    uint8_t hold[ACUIFC_REQ_SIZE] = {};
    acu_put32(hold, ACUIFC_REQ_HANDLE, d->lCallerHandle);
    int hrc = acul_call_hold(pib, hold);
    if (hrc != 0) {
      ts_loginterr(pib, 1, "ExtCall acul_call_hold failed %d", hrc);
      *result = 4;
      status = kFailed;
      SetHookState(pib, 0, 1);
      return finish();
    }
    tr(pib, "get caller clc");
    uint8_t det[ACUIFC_DET_SIZE] = {};
    acu_put32(det, ACUIFC_DET_HANDLE, d->lCallerHandle);
    hrc = acul_call_details(pib, det);
    if (hrc != 0 || acu_get32(det, ACUIFC_DET_VALID) == 0) {
      if (hrc != 0)
        ts_loginterr(pib, 1, "ExtCall acul_call_details failed %d", hrc);
      else
        ts_loginterr(pib, 1, "ExtCall acul_call_details not valid");
      *result = 4;
      status = kFailed;
      SetHookState(pib, 0, 1);
      return finish();
    }
    d->sCallerClc = det[ACUIFC_DET_CLC];
    tr(pib, "caller_clc", d->sCallerClc);
  }
  pib_set_progress(pib, 305);
  const Ends e = ends(d);
  int src = connect(pib, e.agent_stream, e.agent_ts, e.stream, e.tx);
  if (src != 0) {
    ts_loginterr(pib, 1, "ExtCall sw_set_output failed %d", src);
    *result = 4;
    status = kFailed;
    SetHookState(pib, 0, 1);
    return finish();
  }
  pib_set_progress(pib, 306);
  const int16_t drc = DialAgent(pib, number, mask, &dialled);
  pib_set_progress(pib, 307);
  if (drc != 0) {
    ts_loginterr(pib, 1, "ExtCall DialAgent failed %d", drc);
    tr(pib, "DialAgent status", drc);
    *result = 4;
    status = kFailed;
    return finish();
  }
  if (dialled.result == EXT_CR_CONNECTED) {
    pib_set_progress(pib, 309);
    src = connect(pib, e.stream, e.rx, e.agent_stream, e.agent_ts);
    if (src == 0) src = connect(pib, e.agent_stream, e.agent_ts, e.stream, e.tx);
    if (src != 0) {
      ts_loginterr(pib, 1, "ExtCall sw_set_output failed %d", src);
      status = kFailed;
    }
    acul_sw_idle_net_ts(pib, d->sCallerNet, d->sCallerTs);
    trf(pib, "caller on net %d, ts %d made idle", d->sCallerNet, d->sCallerTs);
  }
  return finish();
}

int16_t ExtTransfer(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t*) {
  ExtData* d = xd(pib);
  pib_set_progress(pib, 701);
  auto back = [&](int16_t status) {
    pib_set_progress(pib, 704);
    reconnect_caller(pib);
    return status;
  };
  if (d->bExtState.load() != kExtRunning) return back(kNotOpen);
  if (d->lCallHandle.load() == 0 || d->bCallState.load() == kCallNone) {
    tr(pib, "No agent attached");
    ts_loginterr(pib, 1, "ExtTransfer No agent attached");
    *result = 2;
    return back(kFailed);
  }
  pib_set_progress(pib, 703);
  const int16_t hang = WaitForHang(pib, 0);
  if (hang == 0) {
    tr(pib, "agent hangup detected");
    *result = 5;
    return back(0);
  }
  if (hang != kStillThere) {
    tr(pib, "transfer agent waitforhang rc", hang);
    *result = 4;
    return back(kReadFailed);
  }
  int16_t status = 0;
  if (dpnss(d)) {
    pib_set_progress(pib, 705);
    uint32_t state = 0;
    if (CheckIfCallerOnHold(pib, &state) == 0) {
      if (take_off_hold(pib, "ExtTransfer") != 0) return kFailed;
    } else if (!comp().not_held_said.exchange(true)) {
      const uint16_t line = static_cast<uint16_t>(attached(pib, COMP_NIF));
      const int32_t s = static_cast<int32_t>(state);
      TSMsgSystem(kMsgNotHeld, pib, TSMSG_KIND_16, reinterpret_cast<const char*>(&line), &s);
    }
    struct Step {
      int16_t mark;
      const char* trace;
      int32_t handle;
      int32_t desig;
      const char* fail_trace;
      const char* fail_log;
    };
    const Step steps[] = {{706, "making agent terminating PBX", d->lCallHandle.load(),
                           ACUIFC_DESIG_TERM, "ExtTransfer acul_call_transfer, TRANSFER_T failed",
                           "ExtTransfer acul_call_transferT failed %d"},
                          {707, "making caller originating PBX", d->lCallerHandle,
                           ACUIFC_DESIG_ORIG, "ExtTransfer acul_call_transfer, TRANSFER_O failed",
                           "ExtTransfer acul_call_transferO failed %d"}};
    for (const Step& s : steps) {
      pib_set_progress(pib, s.mark);
      tr(pib, s.trace);
      uint8_t b[ACUIFC_XFER_SIZE] = {};
      acu_put32(b, ACUIFC_XFER_HANDLEA, s.handle);
      acu_put32(b, ACUIFC_XFER_DESIG, s.desig);
      const int rc = acul_call_transfer(pib, b);
      if (rc != 0) {
        tr(pib, s.fail_trace, rc);
        if (rc != ERR_CFAIL) ts_loginterr(pib, 1, s.fail_log, rc);
        status = kFailed;
        break;
      }
    }
  }
  if (status == 0) {
    pib_set_progress(pib, 708);
    const int rc = join_caller_agent(pib);
    if (rc != 0) {
      ts_loginterr(pib, 1, "ExtTransfer sw_set_output failed %d", rc);
      status = kFailed;
    }
  }
  return status;
}

int16_t ExtReferral(PIB* pib, HTLDS, HTLDS rep, int16_t* result, int32_t*) {
  ExtData* d = xd(pib);
  pib_set_progress(pib, 501);
  auto back = [&](int16_t status) {
    pib_set_progress(pib, 506);
    reconnect_caller(pib);
    return status;
  };
  if (d->bExtState.load() != kExtRunning) return back(kNotOpen);
  if (d->lCallHandle.load() == 0 || d->bCallState.load() == kCallNone) {
    tr(pib, "No agent attached");
    ts_loginterr(pib, 1, "ExtReferral, no agent attached");
    *result = 2;
    return back(kFailed);
  }
  const int16_t hang = WaitForHang(pib, 0);
  if (hang == 0) {
    tr(pib, "agent hangup detected");
    *result = 5;
    return back(0);
  }
  if (hang != kStillThere) {
    *result = 4;
    return back(kReadFailed);
  }
  uint32_t state = 0;
  if (dpnss(d) && CheckIfCallerOnHold(pib, &state) == 0 && take_off_hold(pib, "ExtReferral") != 0)
    return back(kFailed);
  pib_set_progress(pib, 504);
  const int rc = join_caller_agent(pib);
  if (rc != 0) {
    ts_loginterr(pib, 1, "ExtReferral sw_set_output failed %d", rc);
    return back(kFailed);
  }
  pib_set_progress(pib, 505);
  const int16_t arc = append_details(pib, rep, true);
  if (arc != 0) {
    ts_loginterr(pib, 1, "ExtReferral TLDS_Append response failed rc %d", arc);
    return back(1);
  }
  return 0;
}

int16_t ExtRelease(PIB* pib, HTLDS, HTLDS, int16_t*, int32_t*) {
  ExtData* d = xd(pib);
  pib_set_progress(pib, 601);
  SetHookState(pib, 0, 1);
  d->lCallHandle = 0;
  tr(pib, "hCallHandle value changed");
  pib_set_progress(pib, 602);
  if (d->sCallerStream < 0 || d->sStream < 0) return 0;
  const Ends e = ends(d);
  int rc = connect(pib, e.caller_stream, e.caller_ts, e.stream, e.tx);
  if (rc == 0) rc = connect(pib, e.stream, e.rx, e.caller_stream, e.caller_ts);
  pib_set_progress(pib, 603);
  if (rc != 0) {
    ts_loginterr(pib, 1, "ExtRelease sw_set_output failed %d", rc);
    return kFailed;
  }
  return 0;
}

int16_t ExtDetectDiscon(PIB* pib, uint32_t sender) {
  ExtData* d = xd(pib);
  pib_set_progress(pib, 501);
  int16_t state;
  if (d->bLineState.load() == kOnHook) {
    state = kWatchOnHook;
  } else if (d->bCallState.load() == kCallNone) {
    state = kWatchGone;
  } else {
    const int16_t rc = WaitForHang(pib, 0);
    if (rc == 0) {
      state = kWatchGone;
      d->lFarEndDisc = 1;
    } else {
      state = rc == kStillThere ? kWatching : kWatchFailed;
    }
  }
  tr(pib, "Detect disconnect initial reply", state);
  const EXT_DETDISREP_DATA first{state, pib->sInst};
  int rc = send_element(pib, sender, MSG_PRIORITY_HIGH, EXTID_DETDISREP, &first, sizeof first);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s detect_disconnect init reply error %d\n", kTitle, rc);
    return 4;
  }
  bool stopped = false;
  bool relay_in = dpnss(d), relay_out = dpnss(d);
  while (state == kWatching) {
    if (relay_in) {
      pib_set_progress(pib, 912);
      uint8_t rec[ACUIFC_TRANSIT_SIZE] = {};
      acu_put32(rec, ACUIFC_TRANSIT_HANDLE, d->lCallHandle.load());
      acu_put32(rec, ACUIFC_TRANSIT_TIMEOUT, d->lGetTransitMsgTimeout);
      const int grc = acul_call_gettransit(pib, rec);
      if (grc == 0 && acu_get32(rec, ACUIFC_TRANSIT_VALID) != 0) {
        tr(pib, "got a transit message from ", d->lCallHandle.load());
        const int16_t line = attached(pib, COMP_NIF);
        if (line >= 0) send_transit(pib, MSG_ADDR(COMP_NIF, line), rec);
      } else if (!transit_ok(grc)) {
        tr(pib, "bad return code from acul gettransit:", grc);
        ts_loginterr(pib, 1, "EXT acul gettransit error %d.", grc);
        relay_in = false;
      }
    }
    pib_set_progress(pib, 913);
    uint8_t buf[kWatchBuffer];
    uint16_t mlen = 0;
    rc = TSMsgGetFrom(pib, sender, buf, sizeof buf, real_wait(d->lGetNIFMsgTimeout), &mlen);
    if (rc == MSG_OK) {
      const uint16_t type = mlen >= 2 ? field<uint16_t>(buf, 0) : 0;
      const uint16_t elen = mlen >= 4 ? field<uint16_t>(buf, 2) : 0;
      if (type == EXTID_STOPDETDIS) {
        tr(pib, "Stop disconnect request received");
        stopped = true;
        break;
      }
      if (type == EXTID_TRANSIT && elen >= ACUIFC_TRANSIT_SIZE &&
          mlen >= TLDS_ELEMENT_HEAD + ACUIFC_TRANSIT_SIZE) {
        tr(pib, "acul transit signal received");
        if (relay_out) {
          uint8_t rec[ACUIFC_TRANSIT_SIZE];
          std::memcpy(rec, buf + TLDS_ELEMENT_HEAD, sizeof rec);
          acu_put32(rec, ACUIFC_TRANSIT_HANDLE, d->lCallHandle.load());
          const int src = acul_call_sendtransit(pib, rec);
          if (!transit_ok(src)) {
            ts_loginterr(pib, 1, "ExtDetectDiscon acul send transit error %d", src);
            relay_out = false;
          }
        }
      } else {
        uint32_t from = sender;
        ts_handleOutOfPlaceMsg(pib, buf, mlen, &from);
      }
    } else if (rc != MSG_NO_MSG_FOUND) {
      ts_loginterr(pib, 1, "EXT error %d getting disconnect stop request", rc);
      stopped = true;
      break;
    }
    pib_set_progress(pib, 908);
    if (WaitForHang(pib, 0) == 0) {
      d->lFarEndDisc = 1;
      tr(pib, "Disconnect found");
      break;
    }
  }
  if (stopped) return 0;
  tr(pib, "Send disconnect detected signal message");
  const EXT_DISCONNECT_DATA sig{kWatchReply, MSG_ADDR_INST(sender)};
  rc = send_element(pib, sender, MSG_PRIORITY_HIGH, EXTID_DISCONNECT, &sig, sizeof sig);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s detect_disconnect signal error %d\n", kTitle, rc);
    return 4;
  }
  return 0;
}

}  // namespace auxdevs
