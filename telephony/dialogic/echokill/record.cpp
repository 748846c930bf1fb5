// ECHOKILL: binding to the session's line at attach, the echo-cancelled
// recording into the session's stream-out instance, its write callback and
// the stop request.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dxtrace.h"
#include "echokill.h"
#include "phglobal.h"
#include "phsubr.h"
#include "sysk_sem.h"
#include "tsdefs.h"

namespace echokill {
namespace {

constexpr uint16_t kChanDataSize = 100;
constexpr uint16_t kInfoSize = 56;
constexpr uint32_t kStartedWait = 100;  // detach of a starting recording
constexpr uint32_t kStartPoll = 50;     // a stop waits for a starting recording
constexpr int kStartPolls = 10;
constexpr uint32_t kUioWait = 7500;
constexpr uint32_t kStopWait = 750;
constexpr uint32_t kLongStop = 2500;
constexpr int kStopTries = 3;
constexpr int16_t kMsgAlaw = 3886;
constexpr int16_t kMsgMulaw = 3887;
constexpr int16_t kMsgDetached = 3888;
constexpr int kSetupFailed = 1;
constexpr int kNoInfo = -3;

bool recording_state(long s) { return s == CS_RECD || s == CS_RECDEC; }

int16_t trace_rc(int rc) { return static_cast<int16_t>(rc); }

// The record mode of a stream's format; false for an encoding without one.
bool record_mode(const STOID_INFOREP_DATA& info, uint16_t* mode) {
  uint16_t m;
  switch (info.lEncoding) {
    case 1:
      m = MD_PCM | PM_ALAW;
      break;
    case 2:
      m = MD_PCM;
      break;
    case 3:
      m = MD_ADPCM;
      break;
    default:
      return false;
  }
  m |= info.ulRate == 8000 ? RM_SR8 : RM_SR6;
  if (info.ulBeep != 0) m |= RM_TONE;
  *mode = static_cast<uint16_t>(m | MD_NOGAIN);
  return true;
}

// Steps 2 to 7: the stream-out connection and the channel's routing. 0, or
// the failure (1, -3, 2); *sto and *info describe the connection.
int set_up(PIB* pib, EcInst* e, uint32_t sender, int16_t* sto, STOID_INFOREP_DATA* info) {
  *sto = attached(pib, COMP_STO);
  if (*sto < 0) {
    ts_loginterr(pib, 1, "EC record attempt on session %d with no STO (%d)", pib->sSession, *sto);
    tr(pib, "Session with no STO");
    tr(pib, "STO inst was", *sto);
    return kSetupFailed;
  }
  if (*sto >= comp().usRecEntries) {
    ts_loginterr(pib, 1, "EC record attempt on session %d with STO %d beyond the %u defined",
                 pib->sSession, *sto, comp().usRecEntries);
    return kSetupFailed;
  }
  const uint32_t sto_addr = MSG_ADDR(COMP_STO, *sto);
  tr(pib, "EC request info msg to STO", *sto);
  pib_set_progress(pib, 151);
  const STOID_INFOREQ_DATA q{sender, MSG_ADDR(kComp, pib->sInst)};
  int rc = send_element(pib, sto_addr, MSG_PRIORITY_MED, STOID_INFOREQ, &q, sizeof q);
  pib_set_progress(pib, 152);
  if (rc != MSG_OK) {
    tr(pib, "EC request info msg send error", rc);
    ts_loginterr(pib, 1, "EC error %d requesting INFO from STO %d", rc, *sto);
    return kNoInfo;
  }
  for (;;) {
    uint8_t msg[kInfoSize] = {};
    uint16_t len = 0;
    pib_set_progress(pib, 153);
    rc = ts_getresponsemsg(pib, sto_addr, msg, sizeof msg, 0, &len, "getting info resp");
    pib_set_progress(pib, 154);
    if (rc != MSG_OK) {
      tr(pib, "info msg rx", rc);
      ts_loginterr(pib, 1, "EC error %d receiving INFO resp from STO %d", rc, *sto);
      return kNoInfo;
    }
    uint16_t t = 0;
    std::memcpy(&t, msg, 2);
    if (t == STOID_INFOREP && len >= STOID_INFOREP_LEN) {
      std::memcpy(info, msg + TLDS_ELEMENT_HEAD, sizeof *info);
      break;
    }
    tr(pib, "unexpect msg type", t);
  }
  tr(pib, "echo cancel", static_cast<int>(info->ulEcho));
  tr(pib, "beep", static_cast<int>(info->ulBeep));
  tr(pib, "connect", static_cast<int>(info->ulConnect));
  tr(pib, "sample rate", static_cast<int>(info->ulRate));
  tr(pib, "sample size", static_cast<int>(info->ulSampleSize));
  tr(pib, "encoding", info->lEncoding);
  tr(pib, "block size", static_cast<int>(info->ulBlockSize));
  trf(pib, "uio_write %p", reinterpret_cast<void*>(info->pfnWrite));

  pib_set_progress(pib, 155);
  uint16_t mode = 0;
  if (!record_mode(*info, &mode)) {
    ts_loginterr(pib, 1, "EC record encoding %d has no record mode", info->lEncoding);
    return kSetupFailed;
  }
  tr(pib, "selected sample rate", static_cast<int>(info->ulRate));
  tr(pib, "selected sample size", static_cast<int>(info->ulSampleSize));
  tr(pib, "selected encoding", info->lEncoding);
  e->usRecMode = mode;

  pib_set_progress(pib, 156);
  const int code = subframe::xfer_code(info->ulBlockSize);
  if (code < 0) {
    ts_loginterr(pib, 1, "error incorrect stream buffer size");
    return kSetupFailed;
  }
  const int chan = ld(e->lChan);
  tr(pib, "Set stream out buffer size", code);
  DxTraceCall(pib, 0, "dx_setchxfercnt", "ec_startrecord", chan, nullptr, nullptr, "code=%d", code);
  rc = dx_setchxfercnt(chan, code);
  DxTraceResult(pib, "dx_setchxfercnt", "ec_startrecord", trace_rc(rc), trace_rc(chan), 0, 0);
  if (rc == -1) {
    ts_loginterr(pib, 1, "error setting Dialogic buffer size to stream");
    return kSetupFailed;
  }

  if (e->lExternal != 0) {
    tr(pib, "using external echo cancellation");
    return 0;
  }
  long slot = e->lPlayerTx;
  SC_TSINFO ref{1, &slot};
  DX_ECRCT ct{5, static_cast<unsigned char>(e->lNlpOff != 0 ? 1 : 0)};
  trf(pib, "players tslot=%d NLP=%1d", e->lPlayerTx, e->lNlpOff);
  DxTraceCall(pib, 0, "dx_listenecrex", "ec_startrecord", chan, nullptr, nullptr, "tslot=%d",
              e->lPlayerTx);
  rc = dx_listenecrex(chan, &ref, &ct);
  DxTraceResult(pib, "dx_listenecrex", "ec_startrecord", trace_rc(rc), trace_rc(chan), 0, 0);
  if (rc == -1) {
    ts_loginterr(pib, 1, "EC record dx_listenecrex error %d %ld", rc, ATDV_LASTERR(chan));
    return kFatal;
  }
  tr(pib, "player routed for echo cancellation");
  return 0;
}

// The histogram slot of a gap between write callbacks.
int gap_slot(uint32_t gap) {
  if (gap <= 300) return 0;
  if (gap <= 400) return 1;
  if (gap <= 500) return 2;
  if (gap <= 1000) return 3;
  return 4;
}

}  // namespace

int attachsig(PIB* pib) {
  EcInst* e = ei(pib);
  NIF_CHANDATA cd{};
  if (const int got = subframe::request_chandata(pib, "EC", kChanDataSize, &cd); got != kDone)
    return got;
  e->lPlayerTx = cd.lVoxTxSlot;
  e->lLineTx = cd.lNifTxSlot;
  e->usBusLaw = static_cast<uint16_t>(cd.sBusLaw);
  tr(pib, "vp timeslot", e->lPlayerTx);
  tr(pib, "nif timeslot", e->lLineTx);
  const int chan = ld(e->lChan);
  long slot = e->lLineTx;
  SC_TSINFO ts{1, &slot};
  DxTraceCall(pib, 0, "dx_listen", "attachsig", chan, nullptr, nullptr, "callers tslot=%d",
              e->lLineTx);
  int rc = dx_listen(chan, &ts);
  DxTraceResult(pib, "dx_listen", "attachsig", trace_rc(rc), trace_rc(chan), 0, 0);
  if (rc == -1) {
    ts_loginterr(pib, 1, "EC attach dx_listen %d %ld", rc, ATDV_LASTERR(chan));
    return kFatal;
  }
  DX_UIO uio{playuio, recorduio, seekuio};
  DxTraceCall(pib, 0, "dx_setdevuio", "attachsig", chan, nullptr, nullptr, nullptr);
  rc = dx_setdevuio(chan, &uio, nullptr);
  DxTraceResult(pib, "dx_setdevuio", "attachsig", trace_rc(rc), trace_rc(chan), 0, 0);
  if (rc == -1) {
    ts_loginterr(pib, 1, "EC attach dx_setuio %d %ld", rc, ATDV_LASTERR(chan));
    return kFatal;
  }
  return kDone;
}

int detachsig(PIB* pib) {
  EcInst* e = ei(pib);
  const int32_t active = ld(e->lActive);
  if (active == kIdle) return kDone;
  if (active == kStarting) {
    tr(pib, "detach wait started delay");
    pause_ms(kStartedWait);
  }
  const int32_t zero = 0;
  TSMsgSystem(kMsgDetached, pib, TSMSG_KIND_16, nullptr, &zero);
  trf(pib, "EC instance %d detached whilst still active", pib->sInst);
  st(e->lActive, kIdle);
  const int chan = ld(e->lChan);
  DxTraceCall(pib, 0, "dx_stopch", "detachsig", chan, nullptr, nullptr, nullptr);
  const int rc = dx_stopch(chan, 0);
  DxTraceResult(pib, "dx_stopch", "detachsig", trace_rc(rc), trace_rc(chan), 0, 0);
  st(e->ulRecStop, now_ms());
  if (rc == -1) {
    tr(pib, "stop EC on unexpected detach error");
    ts_loginterr(pib, 1, "Unexpected EC detach dx_stopch error %d %ld", rc, ATDV_LASTERR(chan));
    return kError;
  }
  return kDone;
}

int ec_startrecord(PIB* pib, const uint8_t* data, uint16_t len, uint32_t sender) {
  EcInst* e = ei(pib);
  Component& c = comp();
  int32_t player = -1;
  if (len >= 4) std::memcpy(&player, data, sizeof player);
  e->lPlayerTx = player;
  st(e->lActive, kStarting);

  int16_t sto = -1;
  STOID_INFOREP_DATA info{};
  const int failed = set_up(pib, e, sender, &sto, &info);

  // The answer says whether the recording starts.
  tr(pib, "Send EC start record init reply", failed);
  const int16_t answer = static_cast<int16_t>(failed);
  if (const int rc =
          send_element(pib, sender, MSG_PRIORITY_MED, ECID_STARTREP, &answer, sizeof answer);
      rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s start record init reply error %d", kTitle, rc);
    tr(pib, "start record init reply", rc);
    st(e->lActive, kIdle);
    return kFatal;
  }
  if (failed != 0) {
    st(e->lActive, kIdle);
    return failed;
  }

  RecCtl& r = c.aRec[sto];
  r.lError = 0;
  r.usPlayerComp = static_cast<uint16_t>(MSG_ADDR_COMP(sender));
  r.usPlayerInst = static_cast<uint16_t>(MSG_ADDR_INST(sender));
  r.pib = pib;
  r.ulBufLen = info.ulBlockSize;
  r.lLeft = static_cast<int32_t>(info.ulBlockSize);
  r.pData = nullptr;
  r.lPos = 0;
  st(r.ulSent, 0);
  r.pfnWrite = info.pfnWrite;
  e->aIott[0] = DX_IOTT{};
  e->aIott[0].io_type = IO_UIO | IO_EOT;
  e->aIott[0].io_fhandle = sto + 1;
  e->aIott[0].io_offset = 0;
  e->aIott[0].io_length = -1;
  st(e->sStopComp, -1);
  st(e->lStopped, 0);

  const uint32_t since = now_ms() - ld(e->ulRecStop);
  if (since < c.ulStopDelay) {
    tr(pib, "pausing so next call is not too soon", static_cast<int>(c.ulStopDelay - since));
    pause_ms(c.ulStopDelay - since);
  }

  const int chan = ld(e->lChan);
  std::snprintf(e->szText, sizeof e->szText, "rec controls=%04X", e->usRecMode);
  tr(pib, e->szText);
  st(e->ulRecId, ld(e->ulRecId) + 1);
  // Reset before the recording shows: a stop that sees it recording waits
  // for this recording's first buffer, not the last one's end.
  cs_eventsem_reset(e->hUioEvent);
  const uint32_t start = now_ms();
  st(e->ulRecStart, start);
  st(e->ulLastUio, start);
  st(e->lActive, kRecording);
  pib_set_progress(pib, 157);
  DxTraceCall(pib, 0, "dx_rec", "ec_startrecord", chan, nullptr, nullptr, "rec controls=%04X",
              e->usRecMode);
  const int rc = dx_rec(chan, e->aIott, nullptr, e->usRecMode);
  DxTraceResult(pib, "dx_rec", "ec_startrecord", trace_rc(rc), trace_rc(chan), 1, 1);
  st(e->lActive, kIdle);
  cs_eventsem_post(e->hStopEvent);
  cs_eventsem_post(e->hUioEvent);
  st(e->ulRecStop, now_ms());
  pib_set_progress(pib, 158);

  int result = 0;
  long reason = 0;
  if (rc != 0) {
    const long err = ATDV_LASTERR(chan);
    tr(pib, "ec_startrecord error", static_cast<int>(err));
    if (err == EDX_SYSTEM) {
      reason = TM_USRSTOP;
      tr(pib, "set TM_USRSTOP");
    } else if (err == EDX_SH_BADCMD) {
      r.lError = 1;
      tr(pib, "ec_startrecord bad_command, mode", e->usRecMode);
      TSMsgSystem((e->usRecMode & PM_ALAW) != 0 ? kMsgAlaw : kMsgMulaw, pib, TSMSG_KIND_8, nullptr,
                  nullptr);
      result = 1;
    } else {
      r.lError = 1;
      ts_loginterr(pib, 1, "EC ec_startrecord error %d ATDV_LASTERR=%ld errno=%d", rc, err, errno);
      result = 1;
    }
  } else {
    reason = ATDX_TERMMSK(chan);
    tr(pib, "Term reason from dx_rec", static_cast<int>(reason));
    pib_set_progress(pib, 159);
  }
  tr(pib, "Clear tones chan", chan);
  dx_clrdigbuf(chan);
  if (result == 0) {
    pib_set_progress(pib, 160);
    if ((reason & TM_USRSTOP) == 0) {
      tr(pib, " term reas", static_cast<int>(reason));
      ts_loginterr(pib, 1, "EC ec_startrecord term reason %ld", reason);
      result = 1;
    } else {
      tr(pib, "EC Stopped");
    }
  }
  st(e->lActive, kIdle);
  return result;
}

int recorduio(int handle, char* buffer, unsigned count) {
  Component& c = comp();
  if (c.aRec == nullptr || handle < 1 || handle > c.usRecEntries) return -1;
  RecCtl& r = c.aRec[handle - 1];
  PIB* pib = r.pib;
  if (pib == nullptr || r.pfnWrite == nullptr) return -1;
  EcInst* e = ei(pib);
  tr(pib, "recorduio", static_cast<int>(count));
  if (ld(r.ulSent) == 0) cs_eventsem_post(e->hUioEvent);
  const uint32_t now = now_ms();
  add1(e->aulGap[gap_slot(now - ld(e->ulLastUio))]);
  st(e->ulLastUio, now);
  const int n = r.pfnWrite(handle - 1, buffer, count);
  if (n > 0) {
    st(r.ulSent, ld(r.ulSent) + static_cast<uint32_t>(n));
    r.lLeft = static_cast<int32_t>(r.ulBufLen) - n;
  }
  return n;
}

long seekuio(int, long offset, int) { return offset < 0 ? -offset : offset; }

int playuio(int, char*, unsigned) {
  std::fputs("EC - invalid call to playuio\n", stdout);
  return -1;
}

uint16_t ecStopInstReq(PIB* caller, int16_t instance) {
  if (caller == nullptr) return 1;
  if (instance < 0 || instance >= comp().usDefined) {
    tr(caller, "ecStopInstReq invalid inst", instance);
    ts_loginterr(caller, 1, "ecStopInstReq invalid inst %d", instance);
    return 1;
  }
  PIB* pib = instance_pib(instance);
  if (pib == nullptr || pib->pvInstData == nullptr) {
    tr(caller, "ecStopInstReq NULL inst pib", instance);
    ts_loginterr(caller, 1, "ecStopInstReq NULL inst %d", instance);
    return 1;
  }
  EcInst* e = ei(pib);
  for (int n = 0; n < kStartPolls && ld(e->lActive) == kStarting; ++n) {
    tr(caller, "wait started delay", n);
    pause_ms(kStartPoll);
  }
  if (const int32_t active = ld(e->lActive); active != kRecording) {
    tr(caller, "stop EC for inact inst", instance);
    tr(caller, "stop EC state", active);
    add1(e->aulStop[kNoActFlag]);
    return 4;
  }
  const int chan = ld(e->lChan);
  tr(caller, "ecStopInstReq for instance", instance);
  tr(caller, "dx_stopch channel", chan);
  tr(caller, "rec start time", static_cast<int>(ld(e->ulRecStart)));
  const uint32_t entry = now_ms();
  st(e->ulStopEntry, entry);
  tr(caller, "wait for 1st UIO");
  const CS_RC got = wait_event(e->hUioEvent, kUioWait);
  if (got != CS_RC_OK) {
    tr(caller, "1st UIO wait expired");
    tr(caller, "state", static_cast<int>(ATDX_STATE(chan)));
    ts_loginterr(caller, 1, "ecStopInstReq for inst %d from %d:%d no UIO signalled (%d)", instance,
                 caller->sComp, caller->sInst, static_cast<int>(got));
  } else {
    const uint32_t waited = now_ms() - entry;
    tr(caller, "sem posted, wait", static_cast<int>(waited));
    if (waited > ld(e->ulMax1stUio)) {
      st(e->ulMax1stUio, waited);
      tr(caller, "new max1stUIO", static_cast<int>(waited));
    }
  }
  long state = ATDX_STATE(chan);
  if (!recording_state(state)) {
    tr(caller, "init chan not active; active_time", static_cast<int>(now_ms() - ld(e->ulRecStart)));
    tr(caller, "init chan not active; state", static_cast<int>(state));
    add1(e->aulStop[kNotAct]);
    return 0;
  }
  const uint32_t recid = ld(e->ulRecId);
  st(e->sStopComp, caller->sComp);
  tr(caller, "stop recid", static_cast<int>(recid));
  tr(caller, "chstate", static_cast<int>(state));
  if (const CS_RC r = cs_eventsem_reset(e->hStopEvent); r != CS_RC_OK) {
    ts_loginterr(caller, 1, "ecStopInstReq for inst %d from %d:%d reset sem %p error %d", instance,
                 caller->sComp, caller->sInst, e->hStopEvent, static_cast<int>(r));
    tr(caller, "reset event error");
  }
  st(e->ulFirstStop, now_ms());
  bool done = false;
  int tries = 0;
  while (!done && tries < kStopTries) {
    ++tries;
    tr(caller, "call dx_stopch chan", chan);
    const uint32_t t0 = now_ms();
    st(e->ulStopCall, t0);
    DxTraceCall(caller, 0, "dx_stopch", "ecStopInstReq", chan, nullptr, nullptr, nullptr);
    const int rc = dx_stopch(chan, 1);
    DxTraceResult(caller, "dx_stopch", "ecStopInstReq", trace_rc(rc), trace_rc(chan), 0, 0);
    tr(caller, "dx_stopch rc", rc);
    if (rc == -1) {
      add1(e->aulStop[kStopError]);
      tr(caller, "dx_stopch LASTERR", static_cast<int>(ATDV_LASTERR(chan)));
      tr(caller, "ecStopInstReq dx_stopch rc -1, count", tries);
    }
    if (const uint32_t took = now_ms() - t0; took > kLongStop) {
      ts_loginterr(caller, 0, "ecStopInstReq for inst %d from %d:%d long, time=%u", instance,
                   caller->sComp, caller->sInst, took);
      tr(caller, "stop long", static_cast<int>(took));
    }
    tr(caller, "wait on sem");
    const uint32_t w0 = now_ms();
    if (wait_event(e->hStopEvent, kStopWait) == CS_RC_OK) {
      tr(caller, "sem posted, wait", static_cast<int>(now_ms() - w0));
      done = true;
      break;
    }
    tr(caller, "wait expired");
    state = ATDX_STATE(chan);
    tr(caller, "state", static_cast<int>(state));
    if (recording_state(state) && ld(e->ulRecId) == recid) {
      add1(e->aulStop[kNoStop]);
    } else if (recording_state(state)) {
      tr(caller, "restarted rec newid", static_cast<int>(ld(e->ulRecId)));
      add1(e->aulStop[kRestart]);
      done = true;
    } else {
      if (state != CS_IDLE) tr(caller, "stopped state", static_cast<int>(state));
      done = true;
    }
  }
  tr(caller, "dx_stopch loop completed", tries);
  if (done) return 0;
  ts_loginterr(caller, 1, "ecStopInstReq for inst %d failed, state %lX", instance,
               static_cast<unsigned long>(state));
  tr(caller, "ec inst", attached(caller, kComp));
  tr(caller, "stop failed, state", static_cast<int>(state));
  return 5;
}

}  // namespace echokill
