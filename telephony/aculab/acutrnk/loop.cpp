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

constexpr int16_t kComponentExt = 11;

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

// Answers a channel data request.
int send_channel_data(PIB* pib, uint32_t to) {
  const NIF_CHANDATA c = channel_data(nd(pib));
  return send_element(pib, to, MSG_PRIORITY_MED, NIFID_PEBDATAREP, &c, sizeof c);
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

void reply_failed(PIB* pib, int rc);

// The watch serves no other message, but for the channel data request of
// an echo canceller being attached to the session meanwhile: the voice
// instance whose function the watch lasts for waits for that echo canceller
// to start recording, which waits for the channel data.
void answer_echo_canceller(PIB* pib) {
  const int16_t ec = attached(pib, COMP_EC);
  if (ec < 0) return;
  const uint32_t from = MSG_ADDR(COMP_EC, ec);
  uint8_t buf[100];
  uint16_t len = 0;
  while (TSMsgGetFrom(pib, from, buf, sizeof buf, 0, &len) == MSG_OK) {
    if (type_of(buf, len) != NIFID_PEBDATAREQ) {
      uint32_t sender = from;
      ts_handleOutOfPlaceMsg(pib, buf, len, &sender);
      continue;
    }
    tr(pib, "Internal PEB Data Request message received");
    reply_failed(pib, send_channel_data(pib, from));
  }
}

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
    answer_echo_canceller(pib);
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

// ---- the internal messages: each a handler over the message and its reply ----

// A failed reply to an internal message, told.
void reply_failed(PIB* pib, int rc) {
  if (rc == MSG_OK) return;
  int32_t code = rc;
  opmsg(pib, kMsgLoop, "put reply", &code);
  tr(pib, "put reply", rc);
}

// Sends the answer to an internal message.
void answer(const subsrv::Message& m, uint16_t type, const void* data, uint16_t len) {
  reply_failed(m.pib, send_element(m.pib, m.sender, MSG_PRIORITY_MED, type, data, len));
}

// A message only traced: type 2 for an unbind, 3 for the others.
void trace_only(PIB* pib, int type, const char* text) {
  if (tracing(pib)) ts_comp_tr(pib, type, 0, text, 0);
}

void peb_data(const subsrv::Message& m) {
  tr(m.pib, "Internal PEB Data Request message received");
  reply_failed(m.pib, send_channel_data(m.pib, m.sender));
}

void sc_listen_req(const subsrv::Message& m) {
  const int32_t ts = field<int32_t>(m.data, m.len, 0);
  const int32_t answer_code = sc_listen(m.pib, ts, m.sender);
  answer(m, NIFID_SCLISTENREP, &answer_code, sizeof answer_code);
}

// PEB transmission: this line has no PEB.
void peb_tx(const subsrv::Message& m) {
  const bool start = m.type == NIFID_PEBTXSTARTREQ;
  tr(m.pib, start ? "pebtx start req to non PEB NIF" : "pebtx comp req to non PEB NIF");
  ts_loginterr(m.pib, 1,
               start ? "PEBTx start req to non PEB NIF from %d-%d"
                     : "PEBTx complete req to non PEB NIF from %d-%d",
               MSG_ADDR_COMP(m.sender), MSG_ADDR_INST(m.sender));
  const int32_t answer_code = 3;
  answer(m, start ? NIFID_PEBTXSTARTREP : NIFID_PEBTXCOMPREP, &answer_code, sizeof answer_code);
}

void unbind(const subsrv::Message& m) {
  trace_only(m.pib, 2, "Unexpected Unbind Signal Message received");
}

void hook_state(const subsrv::Message& m) {
  tr(m.pib, "Internal Hookstate Request message received");
  const int16_t hook = nd(m.pib)->bLineState.load() != kOnHook ? NIF_HOOK_OFF : NIF_HOOK_ON;
  answer(m, NIFID_HOOKSTATEREP, &hook, sizeof hook);
}

void detect_disconnect(const subsrv::Message& m) {
  WaitForDisconnect(m.pib, m.data, m.len, m.sender);
}

void stop_detect(const subsrv::Message& m) {
  trace_only(m.pib, 3, "Internal Stop Detect Disconnect Request message received");
}

void hook_flash_req(const subsrv::Message& m) {
  const int16_t answer_code = hook_flash(m.pib, m.data, m.len);
  answer(m, NIFID_HOOKFLASHREP, &answer_code, sizeof answer_code);
}

void diag_record(const subsrv::Message& m) {
  const NifData* d = nd(m.pib);
  tr(m.pib, "Diagnostic record msg received");
  nu_diagrecordcmd(m.pib, m.sender, m.data, static_cast<uint16_t>(d->sBusType), d->sPEBSlot,
                   static_cast<uint32_t>(d->lNifScTx), static_cast<uint16_t>(d->sBusSample));
}

void signal_end_call(const subsrv::Message& m) {
  tr(m.pib, "Signal End Call message received");
  nu_signalendcall(m.pib);
}

void set_hook_state(const subsrv::Message& m) {
  const int16_t tag = field<int16_t>(m.data, m.len, 0);
  const int16_t hook = field<int16_t>(m.data, m.len, 2);
  const int32_t stats = field<int32_t>(m.data, m.len, 4);
  tr(m.pib, "Set Hook State message received");
  tr(m.pib, "sHookState=", hook);
  tr(m.pib, "bSendStats=", stats);
  const int16_t answer_words[2] = {tag, SetHookState(m.pib, hook, stats)};
  answer(m, NIFID_SETHOOKSTATERESP, answer_words, sizeof answer_words);
}

void ext_disconnect(const subsrv::Message& m) {
  trace_only(m.pib, 3, "Internal Stop Disconnect Detected message received");
}

// Each internal message: its type, the data it needs at least, its handler.
struct Internal {
  uint16_t type;
  uint16_t needed;
  void (*serve)(const subsrv::Message& m);
};
const Internal kInternal[] = {
    {NIFID_PEBDATAREQ, 0, peb_data},
    {NIFID_SCLISTENREQ, 4, sc_listen_req},
    {NIFID_PEBTXSTARTREQ, 0, peb_tx},
    {NIFID_PEBTXCOMPREQ, 0, peb_tx},
    {TSID_UNBIND, 0, unbind},
    {NIFID_HOOKSTATEREQ, 0, hook_state},
    {NIFID_DETDISREQ, 2, detect_disconnect},
    {NIFID_STOPDETDIS, 0, stop_detect},
    {NIFID_HOOKFLASHREQ, 4, hook_flash_req},
    {NIFID_DIAGRECREQ, 2, diag_record},
    {NIFID_SIGENDCALL, 0, signal_end_call},
    {NIFID_SETHOOKSTATEREQ, 8, set_hook_state},
    {EXTID_DISCONNECT, 0, ext_disconnect},
};

// How the loop's failed steps are told: operator message, its text, the
// trace (none where null). Only a failed get ends the loop.
struct Told {
  int16_t msgno;
  const char* text;
  const char* trace;
};
constexpr Told kTold[] = {
    {kMsgLoop, "get msg", "main get msg"},         // kGet
    {kMsgOpen, "open msg", nullptr},               // kOpen
    {kMsgLoop, "find 1st", nullptr},               // kFind
    {0, nullptr, nullptr},                         // kFunction: served as function 0
    {kMsgLoop, "rep open", nullptr},               // kReplyOpen
    {kMsgLoop, "rep appd", "rep appendd"},         // kReplyAppend
    {kMsgLoop, "rep msg close", "rep msg close"},  // kReplyClose
    {kMsgLoop, "msg close", "close msg"},          // kClose
    {kMsgLoop, "msg disp", "msg disp"},            // kDispose
    {kMsgLoop, "put reply", "put reply"},          // kSend
};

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

namespace {

// The line's part of the sub-server frame's instance loop: user functions
// through the function table, the internal messages through theirs, the
// line's steps around the session signals and its word on failures.
class Line : public subsrv::ThreadHooks {
 public:
  int request(const subsrv::Request& r) override {
    if (UserFn fn = find_function(r.function))
      fn(r.pib, r.req, r.rep, r.funrc, r.aux);
    else
      unknown_function(r.pib, r.function, r.funrc, r.aux);
    return subsrv::kDone;
  }

  int message(const subsrv::Message& m) override {
    for (const Internal& i : kInternal) {
      if (i.type != m.type) continue;
      if (m.len < i.needed) {
        int32_t code = m.len;
        opmsg(m.pib, kMsgLoop, "msg data", &code);
      } else {
        i.serve(m);
      }
      return subsrv::kDone;
    }
    reply_failed(m.pib, subsrv::refuse(m));
    return subsrv::kDone;
  }

  int attached(const subsrv::Message& m, int) override {
    PIB* pib = m.pib;
    NifData* d = nd(pib);
    tr(pib, "Attach Signal Message received");
    d->sExtInst = acutrnk::attached(pib, kComponentExt);
    if (d->sExtInst != -1) tr(pib, "EXT Instance not -1", d->sExtInst);
    d->Cap.ca_noanswer = static_cast<unsigned short>(d->sDefNoAnswer);
    std::memcpy(d->szUpdExt, d->szDefExt, sizeof d->szUpdExt);
    ResetLine(pib);
    return subsrv::kDone;
  }

  int detaching(const subsrv::Message& m) override {
    tr(m.pib, "Detach Signal Message received");
    ResetLine(m.pib);
    return subsrv::kDone;
  }

  int failed(const subsrv::Loop&, const subsrv::Failure& f) override {
    const Told& t = kTold[static_cast<int>(f.step)];
    if (t.text == nullptr) return subsrv::kDone;
    int32_t code = f.rc;
    opmsg(f.pib, t.msgno, t.text, &code);
    if (t.trace != nullptr) tr(f.pib, t.trace, f.rc);
    return f.step == subsrv::Step::kGet ? subsrv::kFatal : subsrv::kDone;
  }

  void exiting(PIB* pib) override {
    int32_t zero = 0;
    opmsg(pib, kMsgLoop, "inst exiting", &zero);
    tr(pib, "instance exiting!!!");
  }
};

// The line's failures are told by operator messages; its instance stays
// as it is when the loop ends.
subsrv::Loop line_loop() {
  subsrv::Loop l = acushare::instance_loop(kTitle, &comp().usTraceChanges);
  l.fatal_end = false;
  return l;
}

}  // namespace

void nif_instance(PIB* pib) {
  Line line;
  subsrv::serve(pib, line_loop(), line);
}

}  // namespace acutrnk
