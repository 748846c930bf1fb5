// ACUTRNK: the line instance loop, the internal messages it serves itself,
// the disconnect watch, and the call-state and error helpers of every line
// request.
#include <cstring>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acuifc.h"
#include "acushare.h"
#include "acutrnk.h"
#include "incall.h"
#include "phsubr.h"
#include "trckit.h"
#include "trnklib.h"

namespace acutrnk {
namespace {

constexpr int16_t kReqWaiting = 300;
constexpr int16_t kReqEnded = 301;
constexpr int16_t kComponentExt = 11;
constexpr uint16_t kRetType = TSD_RET;
constexpr uint16_t kUnknownType = static_cast<uint16_t>(-2);

struct Function {
  uint16_t number;
  UserFn fn;
};

const Function kFunctions[] = {
    {4, MakeCall},      {5, WaitForCall},      {7, GetLineStatus}, {8, SetLineState},
    {9, WaitLineState}, {10, ExtendConfig},    {11, ExtendInit},   {12, ExtendTran},
    {13, ExtendRef},    {14, ExtendRel},       {15, ExtListen},    {16, ExtUnListen},
    {17, GetInfo},      {16385, SetParameter},
};

UserFn find_function(uint16_t number) {
  for (const Function& f : kFunctions)
    if (f.number == number) return f.fn;
  return nullptr;
}

// ---- internal messages ---------------------------------------------------------

NIF_CHANDATA channel_data(const NifData* d) {
  NIF_CHANDATA c{};
  c.sBusType = d->sBusType;
  c.sPEBSlot = d->sPEBSlot;
  c.lNifTxSlot = d->lNifScTx;
  c.lShare = 1;
  c.sBoard = d->hVPBoardDesc;
  c.sChanNum = d->sVPChanNum;
  c.sChan = d->hVPChannelDesc.load();
  c.lVoxTxSlot = d->lVceScTx;
  c.pHupTpt = d->pHupTpt;
  c.pHupNoSilTpt = d->pHupNoSilTpt;
  c.lDetDiscon = 1;
  c.sToneType = static_cast<int16_t>(d->usToneType);
  c.sBusLaw = d->sBusSample;
  c.bSeparator = d->bSeparator;
  return c;
}

// The source of a switch output: 0 with mode, input stream and timeslot.
int query_output(int port, int stream, int ts, int32_t* mode, int32_t* istream, int32_t* its) {
  uint8_t b[ACU_SWOUT_SIZE] = {};
  acu_put32(b, ACU_SWOUT_OSTREAM, stream);
  acu_put32(b, ACU_SWOUT_OTS, ts);
  const int rc = sw_query_output(call_port_2_swdrvr(port), b);
  *mode = acu_get32(b, ACU_SWOUT_MODE);
  *istream = acu_get32(b, ACU_SWOUT_ISTREAM);
  *its = acu_get32(b, ACU_SWOUT_ITS);
  return rc;
}

int32_t sc_listen(PIB* pib, int32_t ts, uint32_t sender) {
  NifData* d = nd(pib);
  tr(pib, "Internal sc listen Request message received, ts", ts);
  if (d->sBusType != NIF_BUS_SC) {
    tr(pib, "listen req to non SC NIF");
    ts_loginterr(pib, 1, "SC listen req to non SC NIF from %d-%d", MSG_ADDR_COMP(sender),
                 MSG_ADDR_INST(sender));
    return NIF_SCLISTEN_NOTSC;
  }
  return listen_switch(pib, ts, "sclistenreq");
}

int16_t hook_flash(PIB* pib, const uint8_t* data, uint16_t len) {
  NifData* d = nd(pib);
  tr(pib, "Internal Hookflash Request message received");
  if (d->sSigSys == S_CAS || d->sSigSys == S_T1RBS) {
    tr(pib, "Call Aculab call_put_charge to perform a hookflash");
    uint8_t b[ACU_CHARGE_SIZE] = {};
    acu_put32(b, ACU_CHARGE_HANDLE, d->lCallHandle);
    b[ACU_CHARGE_KIND] = 0;
    traceacucall(pib, "call_put_charge", b, sizeof b);
    const int rc = call_put_charge(b);
    traceacuret(pib, "call_put_charge", b, sizeof b, rc);
    if (rc != 0) {
      AculabError(pib, rc);
      tr(pib, "Call_put_charge error", rc);
      ts_loginterr(pib, 1, "Hookflash request call_put_charge error %d", rc);
      return NIF_HOOKFLASH_FAILED;
    }
    return NIF_HOOKFLASH_SENT;
  }
  if ((d->sSigSys == S_ETS300 || d->sSigSys == S_NI2) && d->lIsdnXferEnabled == 1) {
    const uint16_t n = field<uint16_t>(data, len, 2);
    const size_t have = len >= 4 ? len - 4u : 0u;
    std::string number(n + 1u, '\0');
    std::memcpy(number.data(), data + 4, std::min<size_t>(n, have));
    const int16_t rc = IsdnExtendCall(pib, 0, number.c_str());
    tr(pib, "IsdnExtendCall", rc);
    return rc == 0 ? NIF_HOOKFLASH_TRANSFERRED : NIF_HOOKFLASH_FAILED;
  }
  opmsg(pib, kMsgNoFlash, nullptr, nullptr, TSMSG_KIND_2);
  return NIF_HOOKFLASH_NOTPOSSIBLE;
}

// Waits up to `ms` of media time for a message from `from` only: the code.
int get_from(PIB* pib, uint32_t from, uint8_t* buf, uint16_t size, uint32_t ms, uint16_t* len) {
  return TSMsgGetFrom(pib, from, buf, size, real_wait(static_cast<int32_t>(ms)), len);
}

uint16_t type_of(const uint8_t* m, uint16_t len) { return field<uint16_t>(m, len, 0); }

void WaitForDisconnect(PIB* pib, const uint8_t* data, uint16_t len, uint32_t sender) {
  NifData* d = nd(pib);
  tr(pib, "Internal Detect Disconnect Request message received");
  pib_set_progress(pib, 902);
  const int16_t stop_inst = field<int16_t>(data, len, 0);
  int16_t answer;
  if (d->bLineState.load() == kOnHook) {
    answer = NIF_DETDIS_ONHOOK;
  } else if (d->bCallState.load() == kCallNone) {
    answer = NIF_DETDIS_GONE;
  } else {
    const int16_t rc = WaitForHang(pib, 0);
    if (rc == 0) {
      d->lFarEndDisc = 1;
      answer = NIF_DETDIS_GONE;
    } else {
      answer = rc == 7 ? NIF_DETDIS_WATCHING : NIF_DETDIS_ERROR;
    }
  }
  pib_set_progress(pib, 903);
  bool watch = answer == NIF_DETDIS_WATCHING;
  bool watch_ext = false;
  int16_t ext_id = 0;
  if (watch && d->sExtInst != -1) {
    int16_t word1 = 0;
    watch = false;
    if (ext_watch_request(pib, "WaitForDisconnect", &word1, &ext_id)) {
      tr(pib, "WaitForDisconnect EXTID_TRANSFER rc", word1);
      switch (word1) {
        case 1:
          answer = NIF_DETDIS_ERROR;
          tr(pib, "WaitForDisconnect EXTID_TRANSFER, bad result");
          break;
        case 2:
          answer = NIF_DETDIS_ONHOOK;
          tr(pib, "WaitForDisconnect EXTID_TRANSFER, agent on hook");
          break;
        case 3:
          d->lFarEndDisc = 1;
          answer = NIF_DETDIS_GONE;
          tr(pib, "WaitForDisconnect EXTID_TRANSFER, agent disconnected");
          break;
        case 4:
          watch = watch_ext = true;
          break;
        default:
          answer = NIF_DETDIS_ERROR;
          tr(pib, "WaitForDisconnect EXTID_TRANSFER, unexpected rc");
          break;
      }
    }
  }
  pib_set_progress(pib, 904);
  const NIF_DETDISREP_DATA rep{answer, pib->sInst};
  tr(pib, "Detect disconnect initial reply", answer);
  int rc = send_element(pib, sender, MSG_PRIORITY_MED, NIFID_DETDISREP, &rep, sizeof rep);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s detect_disconnect init reply error %d\n", kTitle, rc);
    tr(pib, "Detect disconnect signal", rc);
    watch = false;
  }
  if (!watch) return;

  bool stopped = false, found = false, failed = false;
  const uint32_t ext = MSG_ADDR(kComponentExt, d->sExtInst);
  while (!stopped && !found && !failed) {
    pib_set_progress(pib, 905);
    uint8_t buf[100];
    uint16_t mlen = 0;
    rc = get_from(pib, sender, buf, sizeof buf, 1000, &mlen);
    if (rc == MSG_OK) {
      if (type_of(buf, mlen) == NIFID_STOPDETDIS) {
        tr(pib, "Stop disconnect request received");
        stopped = true;
      } else {
        uint32_t from = sender;
        ts_handleOutOfPlaceMsg(pib, buf, mlen, &from);
      }
    } else if (rc != MSG_NO_MSG_FOUND) {
      ts_loginterr(pib, 1, "NIF error %d getting disconnect stop request\n", rc);
      tr(pib, "Get Disconnect stop req. error", rc);
      failed = true;
      break;
    }
    pib_set_progress(pib, 906);
    if (!stopped && WaitForHang(pib, 0) == 0) {
      d->lFarEndDisc = 1;
      tr(pib, "Disconnect found");
      found = true;
    }
    if (watch_ext && !stopped && !found) {
      pib_set_progress(pib, 907);
      rc = get_from(pib, ext, buf, sizeof buf, 1000, &mlen);
      if (rc == MSG_OK) {
        if (type_of(buf, mlen) == EXTID_DISCONNECT) {
          tr(pib, "Stop disconnect request received");
          found = true;
          watch_ext = false;  // the extension ended its own watch
        } else {
          uint32_t from = ext;
          ts_handleOutOfPlaceMsg(pib, buf, mlen, &from);
        }
      } else if (rc != MSG_NO_MSG_FOUND) {
        ts_loginterr(pib, 1, "NIF error %d getting disconnect message from EXT\n", rc);
        tr(pib, "Get Disconnect message from EXT error", rc);
        failed = true;
      }
    }
  }
  pib_set_progress(pib, 908);
  if (watch_ext && !failed) ext_stop_watch(pib, "WaitForDisconnect", ext_id);
  if (found) {
    pib_set_progress(pib, 909);
    tr(pib, "Send disconnect detected signal message");
    const NIF_NIFSTOP_DATA sig{NIF_NIFSTOP_CODE, MSG_ADDR_INST(sender)};
    rc = send_element(pib, MSG_ADDR(MSG_ADDR_COMP(sender), stop_inst), MSG_PRIORITY_HIGH,
                      VPID_NIFSTOP, &sig, sizeof sig);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s detect_disconnect signal error %d\n", kTitle, rc);
      tr(pib, "Detect disconnect signal", rc);
    }
  }
  pib_set_progress(pib, 911);
}

void change_trace(PIB* pib, const uint8_t* data, uint16_t len) {
  tr(pib, "Change Trace switches Signal Message received");
  const uint16_t n = ++comp().usTraceChanges;
  tr(pib, "set trace signal start", n);
  if (len >= 4 + sizeof(TRACESW)) {
    TRACESW sw;
    std::memcpy(&sw, data + 4, sizeof sw);
    tr_change_sw(pib, &sw, static_cast<int>(field<uint32_t>(data, len, 0) & 1));
  }
  tr(pib, "set trace signal end", n);
}

void attach(PIB* pib, const uint8_t* data) {
  NifData* d = nd(pib);
  tr(pib, "Attach Signal Message received");
  ts_attachsig(pib, data);
  d->sExtInst = attached(pib, kComponentExt);
  if (d->sExtInst != -1) tr(pib, "EXT Instance not -1", d->sExtInst);
  d->Cap.ca_noanswer = static_cast<unsigned short>(d->sDefNoAnswer);
  std::memcpy(d->szUpdExt, d->szDefExt, sizeof d->szUpdExt);
  ResetLine(pib);
}

// The minimum data length of each internal message the loop reads.
uint16_t data_needed(uint16_t type) {
  switch (type) {
    case NIFID_SCLISTENREQ:
      return 4;
    case TSID_ATTACH:
      return 4;
    case TSID_DETACH:
      return 2;
    case NIFID_DETDISREQ:
      return 2;
    case NIFID_HOOKFLASHREQ:
      return 4;
    case NIFID_SETHOOKSTATEREQ:
      return 8;
    case NIFID_DIAGRECREQ:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

// The exchange with the agent-extension instance that starts its watch:
// true with the answer's words when it ran.
bool ext_watch_request(PIB* pib, const char* who, int16_t* word1, int16_t* word2) {
  NifData* d = nd(pib);
  const uint32_t ext = MSG_ADDR(kComponentExt, d->sExtInst);
  uint8_t buf[200];
  HTLDS s = nullptr;
  int16_t trc = TLDS_Open(pib, &s, sizeof buf, buf, TLDS_WRITE);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Open failed %d", who, trc);
    return false;
  }
  const uint16_t me = static_cast<uint16_t>(ausCompInstances[kComp] + 1);
  trc = TLDS_Append(pib, s, EXTID_DETDISREQ, sizeof me, &me);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Append failed %d", who, trc);
    TLDS_Close(pib, s, nullptr, nullptr);
    return false;
  }
  uint16_t len = 0;
  void* out = nullptr;
  trc = TLDS_Close(pib, s, &len, &out);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Close %d", who, trc);
    return false;
  }
  int rc = TSMsgPut(ext, pib, MSG_PRIORITY_HIGH, len, buf);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s TSMsgPut failed %d", who, rc);
    return false;
  }
  uint8_t rep[200];
  uint16_t rlen = 0;
  rc = ts_getresponsemsg(pib, ext, rep, sizeof rep, d->lGetEXTMsgTimeout, &rlen,
                         "ext transfer reply");
  if (rc != 0) {
    ts_loginterr(pib, 1, "%s ts_getresponsemsg failed %d", who, rc);
    return false;
  }
  HTLDS r = nullptr;
  trc = TLDS_Open(pib, &r, rlen, rep, TLDS_READ);
  uint16_t type = 0, elen = 0;
  void* el = nullptr;
  if (trc == TLDS_OK) trc = TLDS_Find(pib, r, EXTID_DETDISREP, TLDS_FIRST, &type, &elen, &el);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Find failed %d", who, trc);
    if (r != nullptr) TLDS_Close(pib, r, nullptr, nullptr);
    return false;
  }
  const auto* data = static_cast<const uint8_t*>(el);
  *word1 = field<int16_t>(data, elen, 0);
  *word2 = field<int16_t>(data, elen, 2);
  TLDS_Close(pib, r, nullptr, nullptr);
  return true;
}

void ext_stop_watch(PIB* pib, const char* who, int16_t id) {
  NifData* d = nd(pib);
  uint8_t buf[200];
  HTLDS s = nullptr;
  int16_t trc = TLDS_Open(pib, &s, sizeof buf, buf, TLDS_WRITE);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Open failed %d", who, trc);
    return;
  }
  trc = TLDS_Append(pib, s, EXTID_STOPDETDIS, sizeof id, &id);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Append failed %d", who, trc);
    TLDS_Close(pib, s, nullptr, nullptr);
    return;
  }
  uint16_t len = 0;
  void* out = nullptr;
  trc = TLDS_Close(pib, s, &len, &out);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TLDS_Close %d", who, trc);
    return;
  }
  const int rc = TSMsgPut(MSG_ADDR(kComponentExt, d->sExtInst), pib, MSG_PRIORITY_HIGH, len, buf);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "NIF error %d sending EXTID_STOPDETDIS message\n", rc);
    tr(pib, "stop discon msg put error", rc);
  }
}

// The switch of a listen request on an SC line: the line (or its agent)
// hears bus timeslot ts, its own voice channel for -1.
int32_t listen_switch(PIB* pib, int32_t ts, const char* who) {
  NifData* d = nd(pib);
  const bool ext = d->sExtInst != -1;
  if (ext) {
    int32_t amode = 0, astream = 0, ats = 0, nmode = 0, nstream = 0, nts = 0;
    int rc = query_output(d->sNetPort, d->sAgentStream, d->sAgentTs, &amode, &astream, &ats);
    bool ok = rc == 0;
    if (!ok) {
      ts_loginterr(pib, 1, "%s sw_query_output for EXT failed %d", who, rc);
      trf(pib, "%s sw_query_output for EXT failed", who);
    } else {
      rc = query_output(d->sNetPort, d->sNetStream, d->sTimeslot, &nmode, &nstream, &nts);
      if (rc != 0) {
        ok = false;
        ts_loginterr(pib, 1, "%s sw_query_output for NIF failed %d", who, rc);
        trf(pib, "%s sw_query_output for NIF failed", who);
      }
    }
    if (ok) {
      trf(pib, "NIF listening to %d %d and EXT to %d %d", nstream, nts, astream, ats);
      if (nstream == d->sAgentStream && nts == d->sAgentTs && astream == d->sNetStream &&
          ats == d->sTimeslot && amode == ACU_SW_CONNECT && nmode == ACU_SW_CONNECT) {
        tr(pib, "so in referral");
        return NIF_SCLISTEN_DONE;
      }
    }
  }
  if (ts == d->lActiveListen || (ts == -1 && d->lVceScTx == d->lActiveListen))
    return NIF_SCLISTEN_DONE;
  const int32_t input = ts == -1 ? d->lVceScTx : ts;
  tr(pib, "Call Aculab sw_set_output to listen to our voice channel");
  uint8_t b[ACU_SWOUT_SIZE] = {};
  acu_put32(b, ACU_SWOUT_OSTREAM, ext ? d->sAgentStream : d->sNetStream);
  acu_put32(b, ACU_SWOUT_OTS, ext ? d->sAgentTs : d->sTimeslot);
  acu_put32(b, ACU_SWOUT_MODE, ACU_SW_CONNECT);
  acu_put32(b, ACU_SWOUT_ISTREAM, ACU_BUS_STREAM);
  acu_put32(b, ACU_SWOUT_ITS, input);
  traceacucall(pib, "sw_set_output", b, sizeof b);
  const int rc = sw_set_output(call_port_2_swdrvr(d->sNetPort), b);
  traceacuret(pib, "sw_set_output", b, sizeof b, rc);
  if (rc != 0) {
    AculabError(pib, rc);
    ts_loginterr(pib, 1, "%s sw_set_output error %d \n", who, rc);
    return NIF_SCLISTEN_SWITCH;
  }
  d->lActiveListen = input;
  if (ts_listen_table != nullptr) ts_put32(&ts_listen_table[pib->sInst].lCurrentTS, input);
  return NIF_SCLISTEN_DONE;
}

// ---- helpers ----------------------------------------------------------------------------

int16_t AculabError(PIB* pib, int32_t result) { return acushare::error_class(pib, result); }

int16_t DialogicError(PIB* pib) {
  const long err = ATDV_LASTERR(nd(pib)->hVPChannelDesc.load());
  int16_t cls;
  const char* text;
  switch (err) {
    case 3:
      cls = 7;
      text = "Dialogic Function Timeout error";
      break;
    case 6:
      cls = 6;
      text = "Dialogic Invalid Handle error";
      break;
    case 10:
      cls = 10;
      text = "Dialogic Device Busy error";
      break;
    case 96:
      cls = 4;
      text = "Dialogic Unknown IOCTL command error";
      break;
    case 110:
      cls = 1;
      text = "Dialogic Open Failed error";
      break;
    default:
      cls = 5;
      text = "Unrecognised Dialogic error";
      break;
  }
  tr(pib, text, static_cast<int>(err));
  return cls;
}

int16_t GetAculCS(PIB* pib, int32_t* timeout, uint32_t* state) {
  NifData* d = nd(pib);
  return acushare::call_state(pib, d->lCallHandle, &d->lAculState, timeout, state, AculabError);
}

int16_t WaitForHang(PIB* pib, int32_t tenths) {
  NifData* d = nd(pib);
  int32_t to = tenths == -1 ? -1 : tenths * 100;
  trv(pib, "lStateTO", to);
  uint32_t state = 0;
  int16_t rc = GetAculCS(pib, &to, &state);
  if (rc != 0) return rc;
  const acushare::Hang hang =
      acushare::hang_state(pib, state, true, "Transit & In-Transit, timeout");
  if (hang == acushare::Hang::kUp) return 7;
  if (hang == acushare::Hang::kGone) return 0;
  int32_t cause = 0;
  rc = acushare::read_cause(pib, d->lCallHandle, "WaitForHang", &cause, AculabError);
  if (rc == 0) trf(pib, "Disconnect cause = %d (%s)", cause, acushare::cause_name(cause));
  pause_ms(100);
  tr(pib, "Check for ACUL_CS_IDLE 'glitch' ");
  int32_t zero = 0;
  uint32_t again = 0;
  if (GetAculCS(pib, &zero, &again) != 0 || again == ACUL_CS_IDLE) {
    tr(pib, "Release call");
    const int16_t hrc = SetHookState(pib, 0, 1);
    if (hrc != 0) rc = hrc;
  }
  return rc;
}

bool bCallerHungUp(PIB* pib) {
  int32_t zero = 0;
  uint32_t state = 0;
  if (GetAculCS(pib, &zero, &state) != 0) return true;
  switch (state) {
    case 4:
    case 0x10000:
    case 0x1000000:
    case 0x4000000:
    case 0x4000020:
    case 0x40000000:
      return false;
    default:
      return true;
  }
}

void unknown_function(PIB* pib, uint16_t function, int16_t* result, int32_t* aux) {
  opmsg(pib, kMsgBadFunc, reinterpret_cast<const char*>(&function));
  tr(pib, "Invalid user function", function);
  *result = -1;
  *aux = 0;
}

// ---- the loop ------------------------------------------------------------------------------

void nif_instance(PIB* pib) {
  NifData* d = nd(pib);
  uint16_t received = 0;
  for (;;) {
    pib_set_req_type(pib, kReqWaiting);
    pib_set_progress(pib, 1);
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    int32_t rc = TSMsgGetLoc(pib, -1, &msg, &len, &sender, &handle);
    pib_set_progress(pib, 2);
    if (rc != MSG_OK) {
      opmsg(pib, kMsgLoop, "get msg", &rc);
      tr(pib, "main get msg", rc);
      break;
    }
    ++received;
    trf(pib, "next - message id %lu num %u from  %d inst %d session %d",
        static_cast<unsigned long>(pib->ulMsgId), received, MSG_ADDR_COMP(sender),
        MSG_ADDR_INST(sender), pib->sSession);

    // A message that cannot be read is given back and the next one served.
    HTLDS req = nullptr;
    rc = TLDS_Open(pib, &req, len, msg, TLDS_READ);
    if (rc != TLDS_OK) {
      opmsg(pib, kMsgOpen, "open msg", &rc);
      TSMsgGetLocDisp(pib, &handle);
      continue;
    }
    uint16_t type = 0, elen = 0;
    void* el = nullptr;
    rc = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &el);
    if (rc != TLDS_OK) {
      opmsg(pib, kMsgLoop, "find 1st", &rc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      continue;
    }
    tr(pib, "1st type", type);
    const auto* data = static_cast<const uint8_t*>(el);
    HTLDS rep = nullptr;
    rc = TLDS_Open(pib, &rep, 0, nullptr, TLDS_WRITE);
    if (rc != TLDS_OK) {
      opmsg(pib, kMsgLoop, "rep open", &rc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      continue;
    }

    bool reply = true;
    bool appended = true;
    int16_t result = 0;
    int32_t aux = 0;
    auto append = [&](uint16_t t, const void* p, uint16_t n) {
      const int16_t arc = TLDS_Append(pib, rep, t, n, p);
      if (arc != TLDS_OK) {
        int32_t code = arc;
        opmsg(pib, kMsgLoop, "rep appd", &code);
        tr(pib, "rep appendd", arc);
        appended = false;
      }
    };
    if (type != TSD_REQ && elen < data_needed(type)) {
      int32_t code = elen;
      opmsg(pib, kMsgLoop, "msg data", &code);
      reply = false;
    } else if (type == TSD_REQ) {
      const uint16_t function = field<uint16_t>(data, elen, 0);
      tr(pib, "user fun", function);
      const TSD_RET_DATA ret{0, 0, function, pib->sInst, 0, 0};
      append(kRetType, &ret, sizeof ret);
      if (appended) {
        pib_set_req_type(pib, static_cast<int16_t>(function));
        pib_set_progress(pib, 900);
        if (UserFn fn = find_function(function))
          fn(pib, req, rep, &result, &aux);
        else
          unknown_function(pib, function, &result, &aux);
      }
    } else {
      pib_set_req_type(pib, static_cast<int16_t>(type));
      pib_set_progress(pib, 900);
      switch (type) {
        case NIFID_PEBDATAREQ: {
          tr(pib, "Internal PEB Data Request message received");
          const NIF_CHANDATA c = channel_data(d);
          append(NIFID_PEBDATAREP, &c, sizeof c);
          break;
        }
        case NIFID_SCLISTENREQ: {
          const int32_t answer = sc_listen(pib, field<int32_t>(data, elen, 0), sender);
          append(NIFID_SCLISTENREP, &answer, sizeof answer);
          break;
        }
        case NIFID_PEBTXSTARTREQ:
        case NIFID_PEBTXCOMPREQ: {
          const bool start = type == NIFID_PEBTXSTARTREQ;
          tr(pib, start ? "pebtx start req to non PEB NIF" : "pebtx comp req to non PEB NIF");
          ts_loginterr(pib, 1,
                       start ? "PEBTx start req to non PEB NIF from %d-%d"
                             : "PEBTx complete req to non PEB NIF from %d-%d",
                       MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender));
          const int32_t answer = 3;
          append(start ? NIFID_PEBTXSTARTREP : NIFID_PEBTXCOMPREP, &answer, sizeof answer);
          break;
        }
        case TSID_ATTACH:
          reply = false;
          attach(pib, data);
          break;
        case TSID_DETACH:
          reply = false;
          tr(pib, "Detach Signal Message received");
          ResetLine(pib);
          ts_detachsig(pib, data);
          break;
        case TSID_UNBIND:
          reply = false;
          if (tracing(pib)) ts_comp_tr(pib, 2, 0, "Unexpected Unbind Signal Message received", 0);
          break;
        case TSID_SETTRACE:
          reply = false;
          change_trace(pib, data, elen);
          break;
        case TSID_FLUSHTRACE:
          reply = false;
          tr(pib, "Trace flushed by", MSG_ADDR_COMP(sender));
          tr_trace_flush(pib);
          break;
        case NIFID_HOOKSTATEREQ: {
          tr(pib, "Internal Hookstate Request message received");
          const int16_t hook = d->bLineState.load() != kOnHook ? NIF_HOOK_OFF : NIF_HOOK_ON;
          append(NIFID_HOOKSTATEREP, &hook, sizeof hook);
          break;
        }
        case NIFID_DETDISREQ:
          reply = false;
          WaitForDisconnect(pib, data, elen, sender);
          break;
        case NIFID_STOPDETDIS:
          reply = false;
          if (tracing(pib))
            ts_comp_tr(pib, 3, 0, "Internal Stop Detect Disconnect Request message received", 0);
          break;
        case NIFID_HOOKFLASHREQ: {
          const int16_t answer = hook_flash(pib, data, elen);
          append(NIFID_HOOKFLASHREP, &answer, sizeof answer);
          break;
        }
        case NIFID_DIAGRECREQ:
          reply = false;
          tr(pib, "Diagnostic record msg received");
          nu_diagrecordcmd(pib, sender, data, static_cast<uint16_t>(d->sBusType), d->sPEBSlot,
                           static_cast<uint32_t>(d->lNifScTx),
                           static_cast<uint16_t>(d->sBusSample));
          break;
        case NIFID_SIGENDCALL:
          reply = false;
          tr(pib, "Signal End Call message received");
          nu_signalendcall(pib);
          break;
        case NIFID_SETHOOKSTATEREQ: {
          const int16_t tag = field<int16_t>(data, elen, 0);
          const int16_t hook = field<int16_t>(data, elen, 2);
          const int32_t stats = field<int32_t>(data, elen, 4);
          tr(pib, "Set Hook State message received");
          tr(pib, "sHookState=", hook);
          tr(pib, "bSendStats=", stats);
          const int16_t answer[2] = {tag, SetHookState(pib, hook, stats)};
          append(NIFID_SETHOOKSTATERESP, answer, sizeof answer);
          break;
        }
        case EXTID_DISCONNECT:
          reply = false;
          if (tracing(pib))
            ts_comp_tr(pib, 3, 0, "Internal Stop Disconnect Detected message received", 0);
          break;
        default: {
          const TSD_RET_DATA ret{-2, 0, 0, pib->sInst, 0, 0};
          append(kRetType, &ret, sizeof ret);
          break;
        }
      }
    }

    pib_set_progress(pib, 901);
    rc = TLDS_Close(pib, req, nullptr, nullptr);
    if (rc != TLDS_OK) {
      opmsg(pib, kMsgLoop, "msg close", &rc);
      tr(pib, "close msg", rc);
    }
    rc = TSMsgGetLocDisp(pib, &handle);
    if (rc != MSG_OK) {
      opmsg(pib, kMsgLoop, "msg disp", &rc);
      tr(pib, "msg disp", rc);
    }
    void* out = nullptr;
    uint16_t out_len = 0;
    rc = TLDS_Close(pib, rep, &out_len, &out);
    if (rc != TLDS_OK || out == nullptr) {
      opmsg(pib, kMsgLoop, "rep msg close", &rc);
      tr(pib, "rep msg close", rc);
      continue;
    }
    if (reply && appended) {
      auto* bytes = static_cast<uint8_t*>(out);
      if (type == TSD_REQ && out_len >= TLDS_ELEMENT_HEAD + sizeof(TSD_RET_DATA)) {
        std::memcpy(bytes + TLDS_ELEMENT_HEAD + offsetof(TSD_RET_DATA, sFunRc), &result,
                    sizeof result);
        std::memcpy(bytes + TLDS_ELEMENT_HEAD + offsetof(TSD_RET_DATA, lAux), &aux, sizeof aux);
        trf(pib, "Q reply (funrc) %d aux %ld", result, static_cast<long>(aux));
      }
      rc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, out_len, out);
      if (rc != MSG_OK) {
        opmsg(pib, kMsgLoop, "put reply", &rc);
        tr(pib, "put reply", rc);
      }
    }
    TLDS_Free(pib, out);
  }
  pib_set_req_type(pib, kReqEnded);
  int32_t zero = 0;
  opmsg(pib, kMsgLoop, "inst exiting", &zero);
  tr(pib, "instance exiting!!!");
}

}  // namespace acutrnk
