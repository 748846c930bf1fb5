// DLGVOICE: disconnect detection (the line's watch during a channel
// function, the watch on behalf of another component) and the stop request
// entries that other components call on their own threads.
#include <cstring>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "phsubr.h"
#include "sysk_sem.h"
#include "tsdefs.h"

namespace dlgvoice {
namespace {

constexpr int kOutOfTurn = 8;   // other messages taken while awaiting the line
constexpr int kMaxEvents = 64;  // events read after a tone ended a function
constexpr uint32_t kUioWait = 7500;
constexpr uint32_t kStopWait = 750;
constexpr int kStopTries = 3;
constexpr uint32_t kLowStart = 150, kLowSleep = 200;
constexpr uint32_t kHighStart = 250, kHighSleep = 100;
constexpr uint32_t kRecordWait = 150;
// The longest vpStopDetDis waits for the channel to record (20 waits).
constexpr int kRecordWaits = 20;

// The answer to a watch request from the line, other messages from it
// handed on as out of turn (one longer than the buffer too, cut short: the
// line's reply to a late call answer it took for a request comes before
// the watch answer): 0 with the answer, else the message-system code.
int line_answer(PIB* pib, uint32_t line, NIF_DETDISREP_DATA* out) {
  for (int n = 0; n < kOutOfTurn; ++n) {
    uint8_t buf[64];
    uint16_t len = 0;
    const int rc = ts_getresponsemsg(pib, line, buf, sizeof buf, 0, &len, "getting mondiscon rep");
    if (rc != MSG_OK && rc != MSG_TRUNCATE) return rc;
    uint16_t type;
    std::memcpy(&type, buf, 2);
    if (rc == MSG_OK && type == NIFID_DETDISREP && len >= 4 + sizeof *out) {
      std::memcpy(out, buf + 4, sizeof *out);
      return MSG_OK;
    }
    uint32_t from = line;
    ts_handleOutOfPlaceMsg(pib, buf, len, &from);
  }
  return MSG_ERROR;
}

int send_discon(PIB* pib, uint32_t sender, int16_t tell, int16_t what) {
  const VPID_DETDISCON_DATA d{what, MSG_ADDR_INST(sender)};
  const int rc = send_element(pib, MSG_ADDR(MSG_ADDR_COMP(sender), tell), MSG_PRIORITY_HIGH,
                              VPID_DETDISCON, &d, sizeof d);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s detect_disconnect signal error %d", kTitle, rc);
    tr(pib, "detect disconnect signal", rc);
    return kFatal;
  }
  return kDone;
}

// What one kind of stop request does differently.
struct StopKind {
  const char* name;   // "vpStopInstReq"
  const char* title;  // "vpStopInstReq (DLGVOICE)"
  Stat not_active, error, no_stop, time;
  bool stream_wait;  // waits for the first data of a streamed record
  // Whether the channel state is one this request stops.
  bool (*stoppable)(long state);
  // Whether a try left the channel running.
  bool (*running)(long initial, long now);
};

const StopKind kInst{"vpStopInstReq",
                     "vpStopInstReq (DLGVOICE)",
                     kInstNotAct,
                     kInstError,
                     kInstNoStop,
                     kInstTime,
                     true,
                     [](long s) { return s != CS_IDLE; },
                     [](long initial, long now) { return now == initial; }};
const StopKind kPlay{"vpStopPlayReq",
                     "vpStopPlayReq (DLGVOICE)",
                     kPlayNotAct,
                     kPlayError,
                     kPlayNoStop,
                     kPlayTime,
                     false,
                     [](long s) { return s == CS_PLAY; },
                     [](long, long now) { return now == CS_PLAY; }};
const StopKind kDetDis{"vpStopDetDis",
                       "vpStopDetDis (DLGVOICE)",
                       kDisNotAct,
                       kDisError,
                       kDisNoStop,
                       kDisTime,
                       false,
                       [](long s) { return s != CS_IDLE; },
                       [](long, long now) { return now == CS_RECD || now == CS_RECDEC; }};

// The sleeps that keep a stop from reaching a function that has only just
// started on the board.
void start_delay(PIB* caller, VoiceInst* v) {
  const uint32_t elapsed = now_ms() - ld(v->ulStartTime);
  tr(caller, "time check", static_cast<int>(elapsed));
  if (elapsed < kLowStart) {
    tr(caller, "low start delay", static_cast<int>(elapsed));
    pause_ms(kLowSleep);
  } else if (elapsed < kHighStart) {
    tr(caller, "high start delay", static_cast<int>(elapsed));
    pause_ms(kHighSleep);
  }
}

// The first data of a streamed record.
void stream_wait(PIB* caller, VoiceInst* v, int16_t instance, const char* name) {
  tr(caller, "wait UIO event");
  const uint32_t t0 = now_ms();
  const CS_RC rc = wait_event(v->hUioEvent, kUioWait);
  if (rc == CS_RC_TIMEOUT) {
    tr(caller, "1st UIO wait expired");
    tr(caller, "state", static_cast<int>(ATDX_STATE(ld(v->sChan))));
    ts_loginterr(caller, 0, "%s for inst %d from %d:%d no UIO signalled (%d)", name, instance,
                 caller->sComp, caller->sInst, static_cast<int>(rc));
    return;
  }
  const uint32_t waited = now_ms() - t0;
  tr(caller, "sem posted, wait", static_cast<int>(waited));
  if (waited > ld(v->ulMax1stUio)) {
    st(v->ulMax1stUio, waited);
    tr(caller, "new max1stUIO", static_cast<int>(waited));
  }
}

// The stop tries: 0 stopped, 5 the channel did not stop.
uint16_t stop_tries(PIB* caller, VoiceInst* v, int16_t instance, const StopKind& k, long initial) {
  const int16_t chan = ld(v->sChan);
  if (const CS_RC r = cs_eventsem_reset(v->hStopEvent); r != CS_RC_OK) {
    ts_loginterr(caller, 1, "%s for inst %d from %d:%d reset sem %p error %d", k.name, instance,
                 caller->sComp, caller->sInst, v->hStopEvent, static_cast<int>(r));
    tr(caller, "reset event error");
  }
  bool stopped = false;
  long state = initial;
  for (int n = 0; n < kStopTries && !stopped; ++n) {
    tr(caller, "call dx_stopch chan", chan);
    const uint32_t t0 = now_ms();
    st(v->aulStats[k.time], t0);
    DxTraceCall(caller, 0, "dx_stopch", k.name, chan, nullptr, nullptr, nullptr);
    const int rc = dx_stopch(chan, 1);
    DxTraceResult(caller, "dx_stopch", k.name, static_cast<int16_t>(rc), chan, 0, 0);
    tr(caller, "dx_stopch rc", rc);
    if (rc == -1) {
      add1(v->aulStats[k.error]);
      tr(caller, "dx_stopch LASTERR", static_cast<int>(ATDV_LASTERR(chan)));
      trf(caller, "%s dx_stopch rc -1, count", k.name);
    }
    const uint32_t took = now_ms() - t0;
    if (took > kLongStop)
      ts_loginterr(caller, 0, "%s for inst %d from %d:%d long, time=%u", k.name, instance,
                   caller->sComp, caller->sInst, took);
    tr(caller, "wait on sem, state", static_cast<int>(state));
    const uint32_t w0 = now_ms();
    if (wait_event(v->hStopEvent, kStopWait) == CS_RC_OK) {
      tr(caller, "sem posted, wait time", static_cast<int>(now_ms() - w0));
      stopped = true;
      break;
    }
    tr(caller, "Wait Expired");
    state = ATDX_STATE(chan);
    tr(caller, "state", static_cast<int>(state));
    if (k.running(initial, state))
      add1(v->aulStats[k.no_stop]);
    else
      stopped = true;
  }
  tr(caller, "dx_stopch loop completed");
  if (!stopped) {
    ts_loginterr(caller, 1, "%s for inst %d failed, state %lX", k.name, instance,
                 static_cast<unsigned long>(state));
    return 5;
  }
  return 0;
}

// The target instance's data, or null (traced and logged) with result 1.
VoiceInst* target(PIB* caller, int16_t instance, const StopKind& k) {
  if (instance < 0 || instance >= comp().usDefined) {
    trf(caller, "%s invalid inst", k.name);
    ts_loginterr(caller, 1, "%s invalid inst %d", k.name, instance);
    return nullptr;
  }
  PIB* p = instance_pib(instance);
  if (p == nullptr || p->pvInstData == nullptr) {
    trf(caller, "%s NULL inst pib", k.name);
    ts_loginterr(caller, 1, "%s NULL inst %d", k.name, instance);
    return nullptr;
  }
  return vi(p);
}

uint16_t stop_request(PIB* caller, int16_t instance, const StopKind& k) {
  if (caller == nullptr) return 1;
  tr_enter(caller, k.title);
  uint16_t rc = 1;
  VoiceInst* v = target(caller, instance, k);
  while (v != nullptr) {
    trf(caller, "%s for instance", k.name);
    tr(caller, "dx_stopch channel", ld(v->sChan));
    if (&k == &kDetDis) {
      if (ld(v->lDetActive) == 0) {
        tr(caller, "vpStopDetDis for inactive inst", instance);
        rc = 0;
        break;
      }
      // Until the channel records, for a bounded time and while the
      // detection lasts.
      int waits = 0;
      for (long s = ATDX_STATE(ld(v->sChan)); s != CS_RECD && s != CS_RECDEC;
           s = ATDX_STATE(ld(v->sChan))) {
        if (ld(v->lDetActive) == 0) break;
        if (waits == kRecordWaits) {
          ts_loginterr(caller, 0,
                       "vpStopDetDis for inst %d from %d:%d channel not recording, "
                       "state %lX",
                       instance, caller->sComp, caller->sInst, static_cast<unsigned long>(s));
          break;
        }
        add1(v->aulStats[k.not_active]);
        ++waits;
        pause_ms(kRecordWait);
      }
      if (ld(v->lDetActive) == 0) {
        tr(caller, "vpStopDetDis for inactive inst", instance);
        rc = 0;
        break;
      }
      start_delay(caller, v);
      st(v->lDetStop, 1);
      st(v->sStopComp, caller->sComp);
    } else {
      st(v->sStopComp, caller->sComp);
      if (k.stream_wait && ld(v->lStreamRec) != 0)
        stream_wait(caller, v, instance, k.name);
      else
        start_delay(caller, v);
    }
    const long initial = ATDX_STATE(ld(v->sChan));
    tr(caller, "initstate", static_cast<int>(initial));
    if (!k.stoppable(initial)) {
      tr(caller, &k == &kPlay ? "init chan not play; active_time" : "init chan idle; active_time",
         static_cast<int>(now_ms() - ld(v->ulStartTime)));
      add1(v->aulStats[k.not_active]);
      rc = 0;
      break;
    }
    rc = stop_tries(caller, v, instance, k, initial);
    break;
  }
  tr_exit(caller, k.title, rc);
  return rc;
}

}  // namespace

void arm_discard_record(PIB* pib, uint32_t requester) {
  VoiceInst* v = vi(pib);
  if (RecCtl* all = comp().aRec) {
    RecCtl& r = all[pib->sInst];
    r.lError = 0;
    r.ulRequester = requester;
    r.pib = pib;
    r.ulBufLen = kRecBuffer;
    r.pBuf = nullptr;
    r.lLeft = static_cast<int32_t>(kRecBuffer);
    r.lPos = 0;
    r.ulSent = 0;
    st(r.lActive, 1);
  }
  st(v->ulLastRecUio, 0);
  st(v->ulRecUioBytes, 0);
}

void disarm_record(PIB* pib) {
  if (RecCtl* all = comp().aRec) st(all[pib->sInst].lActive, 0);
}

int monitor_disconnect_init(PIB* pib) {
  VoiceInst* v = vi(pib);
  pib_set_progress(pib, 701);
  st(v->lVpActive, 0);
  st(v->lVpStopped, 0);
  if (v->lUseNifDiscon == 0) {
    st(v->lVpActive, 1);
    return 1;
  }
  const int16_t line = attached(pib, COMP_NIF);
  const uint32_t to = MSG_ADDR(COMP_NIF, line);
  const int16_t stopper = static_cast<int16_t>(comp().usDefined);
  pib_set_progress(pib, 702);
  tr(pib, "mon discon to NIF inst", line);
  int rc = send_element(pib, to, MSG_PRIORITY_MED, NIFID_DETDISREQ, &stopper, sizeof stopper);
  if (rc != MSG_OK) {
    tr(pib, "mon discon msg put error", rc);
    ts_loginterr(pib, 1, "VP error %d sending NIFID_DETDISREQ message", rc);
    return 0;
  }
  pib_set_progress(pib, 703);
  NIF_DETDISREP_DATA answer{};
  rc = line_answer(pib, to, &answer);
  if (rc != MSG_OK) {
    pib_set_progress(pib, 704);
    tr(pib, "detect discon rep get", rc);
    ts_loginterr(pib, 1, "VP error %d getting discon reply from NIF %d", rc, line);
    tr(pib, "tidy stop discon to NIF inst", line);
    rc = send_element(pib, to, MSG_PRIORITY_MED, NIFID_STOPDETDIS, &line, sizeof line);
    tr(pib, "TSMsgPut rc", rc);
    return 0;
  }
  pib_set_progress(pib, 705);
  switch (answer.sResult) {
    case NIF_DETDIS_ONHOOK:
    case NIF_DETDIS_GONE:
      st(v->lVpStopped, 1);
      break;
    case NIF_DETDIS_WATCHING:
      v->sNifWatch = answer.sInst;
      st(v->lVpActive, 1);
      break;
    default:
      tr(pib, "detect discon rep res=error", answer.sResult);
      return 0;
  }
  pib_set_progress(pib, 706);
  return 1;
}

void monitor_disconnect_stop(PIB* pib) {
  VoiceInst* v = vi(pib);
  pib_set_progress(pib, 707);
  if (v->lUseNifDiscon != 0 && ld(v->lVpStopped) == 0 && v->sNifWatch >= 0) {
    const int16_t line = attached(pib, COMP_NIF);
    pib_set_progress(pib, 708);
    tr(pib, "stop discon to NIF inst", v->sNifWatch);
    const int rc = send_element(pib, MSG_ADDR(COMP_NIF, v->sNifWatch), MSG_PRIORITY_HIGH,
                                NIFID_STOPDETDIS, &line, sizeof line);
    if (rc != MSG_OK) {
      pib_set_progress(pib, 709);
      tr(pib, "stop discon msg put error", rc);
      ts_loginterr(pib, 1, "VP error %d sending NIFID_STOPDETDIS message", rc);
    }
  }
  v->sNifWatch = -1;
  st(v->lVpActive, 0);
  pib_set_progress(pib, 710);
}

void handle_tpt_term(PIB* pib, long mask) {
  VoiceInst* v = vi(pib);
  tr(pib, "Term type", static_cast<int>(mask));
  if ((mask & TM_TONE) == 0) return;
  for (int n = 0; n < kMaxEvents; ++n) {
    DX_EBLK ev{};
    if (dx_getevt(v->sChan, &ev, 0) == -1) {
      tr(pib, "handle_tpt_term, no event found", static_cast<int>(ATDV_LASTERR(v->sChan)));
      return;
    }
    if (ev.ev_event == DE_TONEON || ev.ev_event == DE_TONEOFF) {
      tr(pib, "event type", ev.ev_event);
      return;
    }
  }
}

int detect_disconnect(PIB* pib, const uint8_t* data, uint16_t length, uint32_t sender) {
  VoiceInst* v = vi(pib);
  VPID_DETDISREQ_DATA req{};
  std::memcpy(&req, data, length < sizeof req ? length : sizeof req);
  pib_set_progress(pib, 801);
  trf(pib, "req from %u inst %u, tell %u, num term char = %u", MSG_ADDR_COMP(sender),
      MSG_ADDR_INST(sender), req.sTellInst, req.usTermCnt);
  int16_t code = VP_DETDIS_STARTED;
  bool detect = true;
  int result = kDone;
  if (req.lDigCheck != 0) {
    const long n = ATDX_BUFDIGS(v->sChan);
    if (n == -1) {
      ts_loginterr(pib, 1, "VP detect disconnect get num dig %ld %ld", n, ATDV_LASTERR(v->sChan));
      code = VP_DETDIS_ERROR;
      result = kFatal;
      detect = false;
    } else if (n > 0) {
      code = VP_DETDIS_DIGITS;
      detect = false;
    }
  }
  if (detect && line_hook(pib) == 0) {
    code = VP_DETDIS_ONHOOK;
    detect = false;
  }
  if (detect) {
    st(v->lDetActive, 1);
    st(v->lDetStop, 0);
  }
  pib_set_progress(pib, 802);
  const VPID_DETDISREP_DATA rep{code, -1};
  tr(pib, "det-discon init reply", code);
  int rc = send_element(pib, sender, MSG_PRIORITY_MED, VPID_DETDISREP, &rep, sizeof rep);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s detect_disconnect init reply error %d", kTitle, rc);
    tr(pib, "detect disconnect init reply", rc);
    st(v->lDetActive, 0);
    return kFatal;
  }
  if (!detect) return result;

  pib_set_progress(pib, 803);
  monitor_disconnect_init(pib);
  if (ld(v->lVpActive) == 0) {
    result = send_discon(pib, sender, req.sTellInst, VP_DISCON_HANGUP);
    st(v->lDetActive, 0);
    return result;
  }

  v->aIott[0] = DX_IOTT{};
  v->aIott[0].io_type = IO_UIO | IO_EOT;
  v->aIott[0].io_fhandle = pib->sInst + kHandleDiscard;
  v->aIott[0].io_length = -1;
  DV_TPT* list = req.lDigCheck != 0 ? &v->aDetTpt[0] : &v->aDetTpt[1];
  for (;;) {
    pib_set_progress(pib, 804);
    if (ld(v->lDetStop) != 0) {
      tr(pib, "detect discon stop outside dial");
      break;
    }
    arm_discard_record(pib, sender);
    stop_delay_pause(pib);
    st(v->ulStartTime, now_ms());
    pib_set_progress(pib, 805);
    DxTraceCall(pib, 0, "dx_rec", "detect_disconnect", v->sChan, list, nullptr, "rec controls=%04X",
                0);
    rc = dx_rec(v->sChan, v->aIott, list, 0);
    DxTraceResult(pib, "dx_rec", "detect_disconnect", static_cast<int16_t>(rc), v->sChan, 0, 1);
    cs_eventsem_post(v->hStopEvent);
    disarm_record(pib);
    pib_set_progress(pib, 806);
    if (rc == -1) {
      ts_loginterr(pib, 1, "VP detect disconnect record %d %ld", rc, ATDV_LASTERR(v->sChan));
      result = kFatal;
      break;
    }
    const long mask = ATDX_TERMMSK(v->sChan);
    if ((mask & ~(TM_MAXTIME | TM_EOD)) == 0) continue;
    int16_t what = 0;
    if ((mask & kHangupMask) != 0) {
      what = VP_DISCON_HANGUP;
      if ((mask & TM_USRSTOP) != 0) st(v->ulLastStop, now_ms());
    } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
      what = VP_DISCON_DIGIT;
    } else {
      tr(pib, "detect discon rec term err", static_cast<int>(mask));
      break;
    }
    pib_set_progress(pib, 807);
    if (ld(v->lDetStop) == 0) {
      tr(pib, "detected discon", what);
      result = send_discon(pib, sender, req.sTellInst, what);
    }
    break;
  }
  pib_set_progress(pib, 808);
  monitor_disconnect_stop(pib);
  st(v->lDetActive, 0);
  pib_set_progress(pib, 809);
  return result;
}

uint16_t vpStopInstReq(PIB* caller, int16_t instance) {
  return stop_request(caller, instance, kInst);
}

uint16_t vpStopPlayReq(PIB* caller, int16_t instance) {
  return stop_request(caller, instance, kPlay);
}

uint16_t vpStopDetDis(PIB* caller, int16_t instance) {
  return stop_request(caller, instance, kDetDis);
}

}  // namespace dlgvoice
