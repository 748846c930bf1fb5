// ACUTRNK: the pseudo hook changes of a line on its trunk, the line manager
// instance and the stop-instance function that other threads call.
#include <cstring>

#include "acuapi.h"
#include "acuifc.h"
#include "acushare.h"
#include "acutrnk.h"
#include "lctl.h"
#include "phsubr.h"
#include "sysk_sem.h"
#include "trckit.h"

namespace acutrnk {
namespace {

constexpr int16_t kReqWaiting = 300;
constexpr int16_t kReqEnded = 301;
constexpr int32_t kHookWait = 45000;  // media ms

bool held(int32_t handle) { return (handle & 0x8000) != 0; }

void hook_table(PIB* pib, uint8_t state) {
  if (psHook_state_table != nullptr) ts_put16(&psHook_state_table[pib->sInst], state);
}

// call_release of the Call handle, then the handle is 0 and the trunk
// timeslot idle. The mapped error, or 0.
int16_t release_call(PIB* pib, const char* fail_trace) {
  NifData* d = nd(pib);
  const int16_t result = acushare::release(pib, d->lCallHandle, fail_trace, AculabError);
  d->lCallHandle = 0;
  acul_sw_idle_net_ts(pib, d->sNetPort, d->sTimeslot);
  return result;
}

int16_t off_hook(PIB* pib, int32_t stats) {
  NifData* d = nd(pib);
  int16_t result = 0;
  tr(pib, "About to establish a pseudo off-hook state");
  if (held(d->lCallHandle) && d->bCallState.load() != kCallIn) {
    const int16_t rc = release_call(pib, "Release call error");
    if (rc != 0) result = rc;
  } else if (held(d->lCallHandle)) {
    pib_set_progress(pib, 4752);
    tr(pib, "Call Aculab call_accept to accept incoming call, handle", d->lCallHandle);
    const int rc = call_accept(d->lCallHandle);
    if (rc != 0) {
      result = AculabError(pib, rc);
      tr(pib, "call_accept() error", rc);
      ts_loginterr(pib, 1, "SetHookState call_accept error %d", rc);
    } else {
      if (d->sSigSys == S_T1RBS) {
        uint32_t state = ACUL_CS_INCOMING_CALL_DET;
        while (state == ACUL_CS_INCOMING_CALL_DET) {
          int32_t to = 10000;
          if (GetAculCS(pib, &to, &state) != 0) break;
        }
      }
      int32_t listen;
      if (d->sBusType == NIF_BUS_SC) {
        acul_sw_enable_net_ts(pib, d->sNetPort, d->sTimeslot, d->lVceScTx);
        listen = d->lVceScTx;
      } else {
        acul_sw_enable_net_ts(pib, d->sNetPort, d->sTimeslot, d->sAcuPEBSlot);
        listen = d->sPEBSlot;
      }
      d->lActiveListen = listen;
      if (ts_listen_table != nullptr) ts_put32(&ts_listen_table[pib->sInst].lCurrentTS, listen);
    }
  }
  pib_set_progress(pib, 4753);
  if (d->bLineState.load() != kOffHook && stats != 0) ts_logss(pib, 1, 2, 0);
  d->bLineState = kOffHook;
  return result;
}

int16_t on_hook(PIB* pib, int32_t stats) {
  NifData* d = nd(pib);
  int16_t result = 0;
  if (held(d->lCallHandle) && d->bCallState.load() == kCallNone) {
    int32_t zero = 0;
    uint32_t state = 0;
    if (GetAculCS(pib, &zero, &state) == 0 && state == ACUL_CS_INCOMING_CALL_DET) return 0;
  }
  tr(pib, "About to establish a pseudo on-hook state");
  if (d->lCallHandle != 0) {
    pib_set_progress(pib, 4754);
    result = acushare::disconnect(pib, d->lCallHandle, AculabError, GetAculCS);
    pib_set_progress(pib, 4755);
    const int16_t rc = release_call(pib, "call_release() error");
    if (rc != 0) result = rc;
  }
  const uint8_t call = d->bCallState.load();
  if (call != kCallNone && d->lFarEndDisc == 0) {
    trv(pib, "Delay 'Wait for Hangup Ack time' (PR_HANG_ACK) before looking for a new call",
        d->sHangAck * 1000L);
    pause_ms(static_cast<uint32_t>(d->sHangAck) * 1000u);
  }
  const uint8_t line = d->bLineState.load();
  if (line == kOffHook) {
    if (stats != 0 && call == kCallOut) ts_logss(pib, 2, 9, 0);
    if (stats != 0 && call == kCallIn) ts_logss(pib, 3, 9, 0);
    d->bCallState = kCallNone;
  }
  pib_set_progress(pib, 4756);
  tr(pib, "Call Aculab call_openin, establish wait for incoming call");
  uint8_t b[ACU_OPENIN_SIZE] = {};
  acu_put32(b, ACU_OPENIN_NET, d->sNetPort);
  acu_put32(b, ACU_OPENIN_TS, d->sTimeslot);
  acu_put32(b, ACU_OPENIN_CNF, ACU_CNF_EVENTS);
  traceacucall(pib, "call_openin", b, sizeof b);
  const int rc = call_openin(b);
  traceacuret(pib, "call_openin", b, sizeof b, rc);
  if (rc != 0) {
    result = AculabError(pib, rc);
    tr(pib, "Call open in error", rc);
    ts_loginterr(pib, 1, "SetHookState call_openin error %d", rc);
  } else {
    d->lCallHandle = acu_get32(b, ACU_OPENIN_HANDLE);
    if (line == kOffHook && stats != 0) ts_logss(pib, 1, 1, 0);
  }
  d->bLineState = kOnHook;
  return result;
}

// The manager's answer {number, 4, tag, answer}: the message-system code.
int answer_sender(PIB* pib, uint32_t to, uint16_t number, int16_t tag, int16_t result) {
  const int16_t data[2] = {tag, result};
  pib_set_progress(pib, 608);
  tr(pib, "send response to component", MSG_ADDR_COMP(to));
  tr(pib, "send response to instance", MSG_ADDR_INST(to));
  const int rc = send_element(pib, to, MSG_PRIORITY_MED, number, data, sizeof data);
  pib_set_progress(pib, 609);
  return rc;
}

// The line of a request: its block, or null after the traces and log of
// an invalid line (kind names the request).
PIB* request_line(PIB* pib, int16_t line, const char* trace, const char* error) {
  if (line < 0 || line >= static_cast<int16_t>(usInstalledLines)) {
    trf(pib, "manager_inst %s invalid inst", trace);
    ts_loginterr(pib, 1, "nif_manager_inst %s invalid inst %d\n", error, line);
    return nullptr;
  }
  PIB* p = line_pib(line);
  if (p == nullptr || p->pvInstData == nullptr) {
    trf(pib, "manager_inst %s NULL inst pib", trace);
    ts_loginterr(pib, 1, "nif_manager_inst %s NULL inst %d\n", error, line);
    return nullptr;
  }
  return p;
}

int16_t SendSetHookMsg(PIB* pib, int16_t line, int16_t hook, int32_t stats) {
  Comp& c = comp();
  tr_enter(pib, "SendSetHookMsg");
  tr(pib, "line", line);
  const int16_t tag = static_cast<int16_t>(c.usHookTag.load());
  uint8_t req[8];
  std::memcpy(req, &tag, 2);
  std::memcpy(req + 2, &hook, 2);
  std::memcpy(req + 4, &stats, 4);
  tr(pib, "Send NIFID_SETHOOKSTATEREQ to component TSNIF instance", line);
  tr(pib, "sHookState=", hook);
  tr(pib, "bSendStats=", stats);
  tr(pib, "Issue TSMsgPut");
  const uint32_t to = MSG_ADDR(kComp, line);
  int16_t result = 0;
  int rc = send_element(pib, to, MSG_PRIORITY_MED, NIFID_SETHOOKSTATEREQ, req, sizeof req);
  if (rc != MSG_OK) {
    tr(pib, "hookreq msg put", rc);
    ts_loginterr(pib, 1, "hookreq msg put to %d %d res %d", kComp, line, rc);
    result = 1;
  } else {
    for (;;) {
      tr(pib, "Waiting for NIFID_SETHOOKSTATERESP");
      uint8_t buf[8];
      uint16_t len = 0;
      rc = TSMsgGetFrom(pib, to, buf, sizeof buf, real_wait(kHookWait), &len);
      if (rc != MSG_OK) {
        tr(pib, "hookreq msg get", rc);
        ts_loginterr(pib, 1, "hookreq msg get from %d %d res %d", kComp, line, rc);
        result = rc == MSG_NO_MSG_FOUND ? 2 : 1;
        break;
      }
      const uint16_t type = field<uint16_t>(buf, len, 0);
      tr(pib, "Message Received=", type);
      if (type == NIFID_SETHOOKSTATERESP) {
        const int16_t got = field<int16_t>(buf, len, 4);
        if (got == tag) {
          result = field<int16_t>(buf, len, 6);
          break;
        }
        tr(pib, "hook req bad ret id", got);
        tr(pib, "wanted ret id", tag);
      } else {
        tr(pib, "hook req bad ret type", type);
      }
    }
  }
  c.usHookTag.store(static_cast<uint16_t>(tag + 1));
  tr_exit(pib, "SendSetHookMsg", result);
  return result;
}

int16_t hook_request(PIB* pib, const uint8_t* data, uint16_t len) {
  const int16_t line = field<int16_t>(data, len, 2);
  const uint16_t state = field<uint16_t>(data, len, 4);
  PIB* p = request_line(pib, line, "hook req", "hook req");
  if (p == nullptr) return 1;
  NifData* d = nd(p);
  uint16_t s = state & 0xFF7F;
  if (s == 3) s = d->sInitHook != 0 ? 2 : 1;
  if (s != 1 && s != 2) {
    tr(pib, "manager_inst hook req state", s);
    ts_loginterr(pib, 1, "nif_manager_inst hook req state %u\n", s);
    return 6;
  }
  const uint8_t line_state = d->bLineState.load();
  const uint8_t call_state = d->bCallState.load();
  if ((state & 0x80) == 0) {
    tr(pib, "set halted");
    d->bNifState = kNifStopped;
  }
  const int16_t hook = s == 2 ? 1 : 0;
  tr(pib, "SetHookState state", hook);
  const int16_t rc = SendSetHookMsg(pib, line, hook, 0);
  tr(pib, "SendSetHookMsg rc", rc);
  if (rc != 0) {
    tr(pib, "manager_inst stop req SetHookState", rc);
    return 5;
  }
  if (hook == 0 && line_state == kOffHook) {
    if (call_state == kCallOut) logss(pib, line, 2, 9, 0);
    if (call_state == kCallIn) logss(pib, line, 3, 9, 0);
    d->bCallState = kCallNone;
    tr(pib, "Sending NIFID_SIGENDCALL message to inst ", line);
    const int16_t zero = 0;
    send_element(pib, MSG_ADDR(kComp, line), MSG_PRIORITY_MED, NIFID_SIGENDCALL, &zero,
                 sizeof zero);
  }
  d->bLineState = static_cast<uint8_t>(hook);
  if (psHook_state_table != nullptr) ts_put16(&psHook_state_table[line], hook);
  logss(pib, line, 1, static_cast<int16_t>(hook + 1), 0);
  return 0;
}

int16_t check_request(PIB* pib, const uint8_t* data, uint16_t len) {
  const int16_t line = field<int16_t>(data, len, 2);
  if (request_line(pib, line, "check dial req", "check dial req") == nullptr) return 1;
  if (NIFActive(pib, line)) {
    tr(pib, "manager_inst check dial req active");
    return 4;
  }
  return 0;
}

// dx_stopch of the line's channel, then up to 20 rounds of 50 ms until it
// is idle; a channel found dialling is let finish and stopped again when
// `redial` is set. 0 or 5.
uint16_t stop_channel(PIB* pib, NifData* d, bool redial) {
  const int16_t chan = d->hVPChannelDesc.load();
  tr(pib, "dx_stopch channel", chan);
  const int rc = dx_stopch(chan, EV_ASYNC);
  if (rc != 0) {
    const long err = ATDV_LASTERR(chan);
    tr(pib, "manager_inst stop req dx_stopch", rc);
    tr(pib, "ATDV_LASTERR(pid->hVPChannelDesc)", static_cast<int>(err));
    ts_loginterr(pib, 1, "nif_manager_inst stop req dx_stopch - %d %d\n", rc,
                 static_cast<int>(err));
    return 5;
  }
  for (int round = 0; round < 20; ++round) {
    pause_ms(50);
    const long state = ATDX_STATE(chan);
    if (redial) tr(pib, "STATE = ", static_cast<int>(state));
    if (redial && state == CS_DIAL) {
      tr(pib, "soak up CS_DIAL status");
      while (ATDX_STATE(chan) == CS_DIAL) pause_ms(50);
      tr(pib, "dx_stopch re-issue after CS_DIAL channel", chan);
      const int again = dx_stopch(chan, EV_ASYNC);
      if (again != 0) {
        tr(pib, "dx_stopch returned", again);
        tr(pib, "ATDV_LASTERR()", static_cast<int>(ATDV_LASTERR(chan)));
      }
      round = -1;
      continue;
    }
    if (state == -1 || state == CS_IDLE) break;
  }
  return 0;
}

int16_t stop_request(PIB* pib, const uint8_t* data, uint16_t len) {
  const int16_t line = field<int16_t>(data, len, 2);
  PIB* p = request_line(pib, line, "stop req", "stop req");
  if (p == nullptr) return 1;
  return static_cast<int16_t>(stop_channel(pib, nd(p), false));
}

void nif_manager_inst(PIB* pib) {
  pib_set_progress(pib, 601);
  for (;;) {
    pib_set_req_type(pib, kReqWaiting);
    pib_set_progress(pib, 602);
    uint8_t buf[200];
    uint16_t len = 0;
    uint32_t sender = 0;
    int rc = TSMsgGet(pib, buf, sizeof buf, -1, &sender, &len);
    pib_set_progress(pib, 603);
    if (rc != MSG_OK) {
      tr(pib, "TSMsgGet error", rc);
      ts_loginterr(pib, 1, "nif_manager_inst getting msg - %d\n", rc);
      continue;
    }
    const uint16_t type = field<uint16_t>(buf, len, 0);
    const uint16_t elen = std::min<uint16_t>(field<uint16_t>(buf, len, 2),
                                             len >= 4 ? static_cast<uint16_t>(len - 4) : 0);
    const uint8_t* data = buf + 4;
    pib_set_req_type(pib, static_cast<int16_t>(type));
    tr(pib, "req type", type);
    uint16_t reply = 0;
    int16_t result = 0;
    switch (type) {
      case TSID_SETTRACE:
        tr(pib, "set trace signal start");
        pib_set_progress(pib, 607);
        if (elen >= 4 + sizeof(TRACESW)) {
          TRACESW sw;
          std::memcpy(&sw, data + 4, sizeof sw);
          tr_change_sw(pib, &sw, static_cast<int>(field<uint32_t>(data, elen, 0) & 1));
        }
        tr(pib, "set trace signal end");
        break;
      case TSID_FLUSHTRACE:
        tr(pib, "Trace flushed by", MSG_ADDR_COMP(sender));
        tr_trace_flush(pib);
        break;
      case NIFID_MGRHOOKREQ:
        pib_set_progress(pib, 605);
        reply = NIFID_MGRHOOKREP;
        result = hook_request(pib, data, elen);
        break;
      case NIFID_MGRCHECKREQ:
        pib_set_progress(pib, 606);
        reply = NIFID_MGRCHECKREP;
        result = check_request(pib, data, elen);
        break;
      case NIFID_STOPREQ:
        pib_set_progress(pib, 604);
        reply = NIFID_STOPREP;
        result = stop_request(pib, data, elen);
        break;
      case NIFID_SETHOOKSTATERESP:
        tr(pib, "Soaked up rogue NIFID_SETHOOKSTATERESP");
        break;
      default:
        tr(pib, "manager_inst req invalid fun", type);
        ts_loginterr(pib, 1, "nif_manager_inst invalid fun %d\n", type);
        break;
    }
    if (reply == 0) continue;
    rc = answer_sender(pib, sender, reply, field<int16_t>(data, elen, 0), result);
    if (rc != MSG_OK) {
      tr(pib, "manager_inst send resp", rc);
      ts_loginterr(pib, 1, "nif_manager_inst send response - %d\n", rc);
      break;
    }
  }
  pib_set_req_type(pib, kReqEnded);
  int32_t zero = 0;
  opmsg(pib, kMsgLoop, "inst exiting", &zero);
}

}  // namespace

int16_t SetHookState(PIB* pib, int16_t hook, int32_t stats) {
  pib_set_progress(pib, 4751);
  const int16_t result = hook != 0 ? off_hook(pib, stats) : on_hook(pib, stats);
  hook_table(pib, nd(pib)->bLineState.load());
  pib_set_progress(pib, 4763);
  return result;
}

void nif_manager(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  cs_eventsem_wait(comp().hInstStart, -1);
  nif_manager_inst(pib);
}

int logss(PIB* pib, int16_t line, int16_t cls, int16_t event, int32_t extra) {
  uint8_t rec[10];
  const uint16_t l = static_cast<uint16_t>(line), c = static_cast<uint16_t>(cls),
                 e = static_cast<uint16_t>(event);
  std::memcpy(rec, &l, 2);
  std::memcpy(rec + 2, &c, 2);
  std::memcpy(rec + 4, &e, 2);
  std::memcpy(rec + 6, &extra, 4);
  ts_UpdateCtlBlk(pib, rec);
  return 0;
}

bool NIFActive(PIB*, int16_t line) {
  if (NIF_Table == nullptr) return false;
  const int16_t status = ts_get16(ts_res_status(&NIF_Table[line].r));
  return static_cast<uint16_t>(status) < 0xFFFD;
}

uint16_t nifStopInstReq(PIB* caller, int16_t line) {
  tr(caller, "nifStopInstReq (ACUTRNK)");
  pib_set_progress(caller, 604);
  PIB* p = request_line(caller, line, "stop req", "stop req");
  if (p == nullptr) return 1;
  return stop_channel(caller, nd(p), true);
}

}  // namespace acutrnk
