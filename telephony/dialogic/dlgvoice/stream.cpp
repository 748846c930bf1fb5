// DLGVOICE: functions 10 and 11. Event wait records the caller into the
// session's stream-out connection (or discards the audio) until a tone, a
// hang-up, a stop or the time-out; play-in plays what the session's
// stream-in connection delivers.
#include <cstring>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

constexpr int32_t kMaxWait = 300000;
constexpr int kXfer16k = 2;
constexpr int kStoReady = 2;
constexpr int kStiStarted = 2;

TS_STO_STATUS* sto_of(const PIB* pib) {
  const int16_t s = pib->sSession;
  if (gbl_sto_data == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return nullptr;
  return &gbl_sto_data[s];
}

int32_t sti_state(const PIB* pib) {
  const int16_t s = pib->sSession;
  if (gbl_sti_data == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return 0;
  return std::atomic_ref<int32_t>(gbl_sti_data[s]).load();
}

uint16_t coding_of(int32_t encoding) {
  return encoding == 3 ? MD_ADPCM : static_cast<uint16_t>(MD_PCM | (encoding == 1 ? PM_ALAW : 0));
}

// The channel's transfer size set to a stream's block size: its code, or
// -1 when it has none or it cannot be set (logged, funrc VP_RC_ERROR).
int stream_xfer(PIB* pib, uint32_t block, const char* trace, int16_t* funrc) {
  const int code = subframe::xfer_code(block);
  if (code < 0) {
    ts_loginterr(pib, 1, "error incorrect stream buffer size");
    *funrc = VP_RC_ERROR;
    return -1;
  }
  tr(pib, trace, code);
  if (dx_setchxfercnt(vi(pib)->sChan, code) == -1) {
    ts_loginterr(pib, 1, "error setting Dialogic buffer size to stream");
    *funrc = VP_RC_ERROR;
    return -1;
  }
  return code;
}

// After a streamed operation: the line's listen dropped when `unlisten`,
// the 16kb transfer size back when `xfer`.
void end_stream(PIB* pib, bool unlisten, bool xfer) {
  if (unlisten) ts_makeniflisten(pib, -1);
  if (xfer) {
    tr(pib, "16kb buffer size");
    if (dx_setchxfercnt(vi(pib)->sChan, kXfer16k) == -1)
      ts_loginterr(pib, 1, "error resetting Dialogic buffer size to 16kb");
  }
}

bool append_word(PIB* pib, HTLDS rep, uint16_t type, int32_t reason, const char* log,
                 int16_t* funrc) {
  if (const int16_t rc = TLDS_Append(pib, rep, type, sizeof reason, &reason); rc != TLDS_OK) {
    ts_loginterr(pib, 1, log, rc);
    *funrc = VP_RC_ERROR;
    return false;
  }
  return true;
}

}  // namespace

int waitevent(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  TS_STO_STATUS* sto = sto_of(pib);
  pib_set_progress(pib, 101);
  if (sto != nullptr) std::atomic_ref<int32_t>(sto->prompt_played).store(1);
  *funrc = VP_RC_OK;
  *aux = 0;
  if (!off_hook(pib, funrc)) return kError;
  const void* el =
      find_cmd(pib, req, VPD_WAITEVENTCMD, sizeof(VPD_WAITEVENTCMD_DATA), "waitevent find cmd",
               "VP waitevent find command error %d", false, funrc, aux);
  if (el == nullptr) return kError;
  VPD_WAITEVENTCMD_DATA cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  tr(pib, "waitevent flags", cmd.lFlags);
  tr(pib, "waitevent timeout", cmd.lTimeout);
  if (cmd.lTimeout < 1 || cmd.lTimeout > kMaxWait) {
    tr(pib, "waitevent bad timeout");
    ts_loginterr(pib, 1, "VP waitevent timeout out of range %d", cmd.lTimeout);
    *funrc = VP_RC_INVALID;
    *aux = 42;
    return kError;
  }
  v->aDetTpt[4].tp_length = static_cast<uint16_t>((cmd.lTimeout + 99) / 100);

  // The stream-out connection's format and callback, when it streams.
  const int16_t sto_inst = attached(pib, COMP_STO);
  const uint32_t sto_addr = MSG_ADDR(COMP_STO, sto_inst);
  const int32_t state = sto != nullptr ? std::atomic_ref<int32_t>(sto->state).load() : 0;
  tr(pib, "STO_status", state);
  bool info = false;
  STOID_INFOREP_DATA out{};
  if (state == kStoReady && sto_inst >= 0) {
    tr(pib, "waitevent msg to STO", sto_inst);
    const uint32_t self = MSG_ADDR(COMP_VP, pib->sInst);
    const STOID_INFOREQ_DATA q{self, self};
    int rc = send_element(pib, sto_addr, MSG_PRIORITY_MED, STOID_INFOREQ, &q, sizeof q);
    if (rc != MSG_OK) {
      tr(pib, "waitevent msg send", rc);
      ts_loginterr(pib, 1, "VP error %d sending INFO to STO %d", rc, sto_inst);
      *funrc = VP_RC_ERROR;
      return kError;
    }
    for (;;) {
      uint8_t msg[56] = {};
      uint16_t len = 0;
      rc = ts_getresponsemsg(pib, sto_addr, msg, sizeof msg, 0, &len, "getting info resp");
      if (rc != MSG_OK) {
        tr(pib, "info msg rx", rc);
        ts_loginterr(pib, 1, "VP error %d receiving INFO resp from STO %d", rc, sto_inst);
        *funrc = VP_RC_ERROR;
        return kError;
      }
      uint16_t t;
      std::memcpy(&t, msg, 2);
      if (t != STOID_INFOREP || len < STOID_INFOREP_LEN) {
        tr(pib, "unexpect msg type", t);
        continue;
      }
      std::memcpy(&out, msg + 4, sizeof out);
      break;
    }
    info = true;
    tr(pib, "echo cancel", static_cast<int>(out.ulEcho));
    tr(pib, "beep", static_cast<int>(out.ulBeep));
    tr(pib, "connect", static_cast<int>(out.ulConnect));
    tr(pib, "sample rate", static_cast<int>(out.ulRate));
    tr(pib, "sample size", static_cast<int>(out.ulSampleSize));
    tr(pib, "encoding", out.lEncoding);
    tr(pib, "block size", static_cast<int>(out.ulBlockSize));
    tr(pib, "had_resp");
  }
  if ((cmd.lFlags & VP_WAIT_STREAMSTOP) != 0 && sto != nullptr &&
      std::atomic_ref<int32_t>(sto->stop_event).load() != 0) {
    tr(pib, "preexisting stop event");
    append_word(pib, rep, VPD_WAITEVENTREP, VP_WAIT_STREAMSTOP,
                "VP waitevent resp append failed %d", funrc);
    return *funrc == VP_RC_OK ? kDone : kError;
  }
  uint16_t rate, coding;
  if (info) {
    rate = static_cast<uint16_t>(out.ulRate);
    coding = coding_of(out.lEncoding);
  } else {
    rate = v->usLastRecRate != 0 ? v->usLastRecRate : v->usCfgRecRate;
    coding = v->usLastRecMode == MD_PCM || v->usLastRecMode == MD_ADPCM ? v->usLastRecMode
                                                                        : v->usCfgRecMode;
    if (coding == MD_PCM && (v->usLastRecLaw == 1 || (v->usLastRecLaw == 0 && v->usBusLaw == 0)))
      coding |= PM_ALAW;
  }
  tr(pib, "selected sample rate", rate);
  v->usLastRecRate = rate;
  v->usLastRecMode = coding & MD_PCM;
  if ((coding & MD_PCM) != 0) v->usLastRecLaw = (coding & PM_ALAW) != 0 ? 1 : 2;
  uint16_t mode = static_cast<uint16_t>((rate == 8000 ? RM_SR8 : RM_SR6) | coding);
  const bool beep = info && out.ulBeep != 0;
  if (info) {
    if (beep) mode |= RM_TONE;
    mode |= MD_NOGAIN;
  } else {
    mode |= v->usGain;
  }
  DV_TPT* list = (cmd.lFlags & VP_WAIT_TONE) != 0 ? v->pWaitDigit : v->pWaitNoDigit[0];
  bool xfer = false;
  if (info) {
    const int code = stream_xfer(pib, out.ulBlockSize, "stream out buffer size", funrc);
    if (code < 0) return kError;
    xfer = code != kXfer16k;
  }
  const bool sc = v->usBusType == NIF_BUS_SC;
  const auto finish = [&] { end_stream(pib, beep && sc, xfer); };
  if ((beep && sc && ts_makeniflisten(pib, v->lOwnTx) != 0) || monitor_disconnect_init(pib) == 0) {
    *funrc = VP_RC_ERROR;
    finish();
    return kError;
  }
  if (ld(v->lVpActive) == 0) {
    append_word(pib, rep, VPD_WAITEVENTREP, 2, "VP waitevent resp append failed %d", funrc);
    finish();
    return *funrc == VP_RC_OK ? kDone : kError;
  }
  const bool watch = v->lUseNifDiscon != 0;
  arm_discard_record(pib, sender);
  RecCtl& r = comp().aRec[pib->sInst];
  int handle = pib->sInst + kHandleDiscard;
  if (info) {
    r.pfnWrite = out.pfnWrite;
    r.lStoInst = sto_inst;
    st(v->lStreamRec, 1);
    handle = pib->sInst + kHandleStream;
  }
  tr(pib, "sIOchan", handle);
  v->aIott[0] = DX_IOTT{};
  v->aIott[0].io_type = IO_UIO | IO_EOT;
  v->aIott[0].io_fhandle = handle;
  v->aIott[0].io_length = -1;
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  cs_eventsem_reset(v->hUioEvent);
  st(v->ulStartTime, now_ms());
  DxTraceCall(pib, 0, "dx_rec", "waitevent", v->sChan, list, nullptr, "rec controls=%04X", mode);
  const int rc = dx_rec(v->sChan, v->aIott, list, mode);
  DxTraceResult(pib, "dx_rec", "waitevent", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  cs_eventsem_post(v->hUioEvent);
  st(v->lStreamRec, 0);
  long mask = 0;
  bool ok = true;
  if (rc == -1) {
    const long err = ATDV_LASTERR(v->sChan);
    if (err == EDX_SYSTEM) {
      tr(pib, "set TM_USRSTOP");
      mask = TM_USRSTOP;
    } else if (err == EDX_SH_BADCMD) {
      tr(pib, "waitevent bad_command, mode", mode);
      ts_loginterr(pib, 1, "VP system message %d", (mode & PM_ALAW) != 0 ? 3858 : 3859);
      *funrc = VP_RC_RECMODE;
      ok = false;
    } else {
      tr(pib, "waitevent record", rc);
      ts_loginterr(pib, 1, "VP waitevent record %d %ld", rc, err);
      *funrc = VP_RC_ERROR;
      ok = false;
    }
  } else {
    mask = ATDX_TERMMSK(v->sChan);
    tr(pib, "Term reason from dx_rec", static_cast<int>(mask));
    handle_tpt_term(pib, mask);
  }
  disarm_record(pib);
  r.pfnWrite = nullptr;
  if (watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (ok) {
    int32_t reason = 0;
    if ((mask & TM_MAXTIME) != 0) {
      reason = 8;
    } else if ((mask & TM_USRSTOP) != 0) {
      const int16_t stop = ld(v->sStopComp);
      if (watch && ld(v->lVpStopped) != 0)
        reason = 2;
      else if ((cmd.lFlags & VP_WAIT_STREAMSTOP) != 0 && stop == COMP_STO)
        reason = 4;
      else
        reason = 16;
      tr(pib, "stopcomp", stop);
      st(v->ulLastStop, now_ms());
    } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
      reason = 1;
    } else if ((mask & (TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
      reason = 2;
    } else {
      tr(pib, "waitevent term reas", static_cast<int>(mask));
      ts_loginterr(pib, 1, "VP waitevent term reason %d", static_cast<int>(mask));
      *funrc = VP_RC_ERROR;
      ok = false;
    }
    if (ok) {
      tr(pib, "VP StopReason", reason);
      append_word(pib, rep, VPD_WAITEVENTREP, reason, "VP waitevent resp append failed %d", funrc);
    }
  }
  finish();
  if (info) {
    tr(pib, "waitevent EOD msg to STO", sto_inst);
    const int16_t zero = 0;
    const int s = send_element(pib, sto_addr, MSG_PRIORITY_MED, STOID_RECEND, &zero, sizeof zero);
    if (s != MSG_OK) {
      tr(pib, "waitevent EOD msg send", s);
      ts_loginterr(pib, 1, "VP error %d sending EOD to STO %d", s, sto_inst);
      *funrc = VP_RC_ERROR;
    }
  }
  return *funrc == VP_RC_OK ? kDone : kError;
}

int playin(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  pib_set_progress(pib, 201);
  if (!off_hook(pib, funrc)) return kError;
  const PlayCheck ec = check_play_type(pib, funrc);
  if (ec == PlayCheck::kRefused) return kError;
  if (ec == PlayCheck::kBargeIn) {
    append_word(pib, rep, VPD_PLAYINREP, VP_PI_STREAMSTOP, "VP playin resp append failed %d",
                funrc);
    return *funrc == VP_RC_OK ? kDone : kError;
  }
  const void* el = find_cmd(pib, req, VPD_PLAYINCMD, sizeof(VPD_PLAYINCMD_DATA), "playin find cmd",
                            "VP playin find command error %d", false, funrc, aux);
  if (el == nullptr) return kError;
  VPD_PLAYINCMD_DATA cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  tr(pib, "playin dtmf_term", cmd.lToneEnd);
  tr(pib, "playin timeout", cmd.lTimeout);
  const int32_t state = sti_state(pib);
  if (state != kStiStarted) {
    tr(pib, "playin stream not ready", state);
    ts_loginterr(pib, 1, "VP playin error session %d not ready (state %d)", pib->sSession, state);
    *funrc = VP_RC_NOSTREAMIN;
    return kError;
  }
  const int16_t sti = attached(pib, COMP_STI);
  if (sti < 0) {
    tr(pib, "playin stream invalid instance", sti);
    ts_loginterr(pib, 1, "VP playin error session %d bad instance %d", pib->sSession, sti);
    *funrc = VP_RC_NOSTREAMIN;
    return kError;
  }
  const uint32_t sti_addr = MSG_ADDR(COMP_STI, sti);
  tr(pib, "playin msg to STI", sti);
  const STIID_INFOREQ_DATA q{MSG_ADDR(COMP_VP, pib->sInst)};
  int rc = send_element(pib, sti_addr, MSG_PRIORITY_MED, STIID_INFOREQ, &q, sizeof q);
  if (rc != MSG_OK) {
    tr(pib, "playin msg send", rc);
    ts_loginterr(pib, 1, "VP error %d sending INFO to STI %d", rc, sti);
    *funrc = VP_RC_ERROR;
    return kError;
  }
  STIID_INFOREP_DATA in{};
  for (;;) {
    uint8_t msg[STIID_INFOREP_MAXLEN] = {};
    uint16_t len = 0;
    rc = ts_getresponsemsg(pib, sti_addr, msg, sizeof msg, 0, &len, "getting info resp");
    if (rc != MSG_OK) {
      tr(pib, "info msg rx", rc);
      ts_loginterr(pib, 1, "VP error %d receiving INFO resp from STI %d", rc, sti);
      *funrc = VP_RC_ERROR;
      return kError;
    }
    uint16_t t;
    std::memcpy(&t, msg, 2);
    if (t == VPID_STIREADY) {
      st(v->lStreamReady, 1);
      continue;
    }
    if (t != STIID_INFOREP || len < STIID_INFOREP_LEN) {
      tr(pib, "unexpect msg type", t);
      continue;
    }
    std::memcpy(&in, msg + 4, sizeof in);
    break;
  }
  tr(pib, "connect", static_cast<int>(in.ulConnect));
  tr(pib, "sample rate", static_cast<int>(in.ulRate));
  tr(pib, "sample size", static_cast<int>(in.ulSampleSize));
  tr(pib, "encoding", in.lEncoding);
  tr(pib, "block size", static_cast<int>(in.ulBlockSize));
  const uint16_t rate = in.ulRate == 8000 ? 8000 : 6000;
  tr(pib, "selected sample rate", rate);
  const uint16_t coding = coding_of(in.lEncoding);
  const uint16_t mode = static_cast<uint16_t>((rate == 8000 ? PM_SR8 : PM_SR6) | coding);
  tr(pib, "selected play mode", mode);
  DV_TPT* tpt = cmd.lToneEnd != 0 ? v->pPlayTpt : v->pPlayNoDigit;
  const int code = stream_xfer(pib, in.ulBlockSize, "stream in buffer size", funrc);
  if (code < 0) return kError;
  const bool sc = v->usBusType == NIF_BUS_SC;
  const auto finish = [&] { end_stream(pib, sc, code != kXfer16k); };
  // The stream's first block: ready before or while we wait.
  while (ld(v->lStreamReady) == 0) {
    uint8_t msg[64];
    uint16_t len = 0;
    rc = ts_getresponsemsg(pib, sti_addr, msg, sizeof msg, cmd.lTimeout > 0 ? cmd.lTimeout : 1,
                           &len, "wait for stream in ready");
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s wait for stream in ready rc = %d", kTitle, rc);
      // Mended: a stream that is not ready answers a failure.
      *funrc = VP_RC_NOSTREAMIN;
      finish();
      return kError;
    }
    uint16_t t;
    std::memcpy(&t, msg, 2);
    tr(pib, "msg type recvd", t);
    if (t == VPID_STIREADY) break;
    uint32_t from = sti_addr;
    ts_handleOutOfPlaceMsg(pib, msg, len, &from);
  }
  st(v->lStreamReady, 0);
  if ((sc && ts_makeniflisten(pib, v->lOwnTx) != 0) || monitor_disconnect_init(pib) == 0) {
    *funrc = VP_RC_ERROR;
    finish();
    return kError;
  }
  if (ld(v->lVpActive) == 0) {
    tr(pib, "playin NIF discon rep");
    append_word(pib, rep, VPD_PLAYINREP, 2, "VP playin resp append failed %d", funrc);
    finish();
    return *funrc == VP_RC_OK ? kDone : kError;
  }
  const bool watch = v->lUseNifDiscon != 0;
  PlayCtl& p = comp().aPlay[pib->sInst];
  p.lError = 0;
  p.ulRequester = sender;
  p.pib = pib;
  p.pData = nullptr;
  p.lLeft = p.lPos = 0;
  p.lLen = static_cast<int32_t>(in.ulBlockSize);
  p.pfnRead = in.pfnRead;
  p.lStiInst = sti;
  st(p.lActive, 1);
  v->aIott[0] = DX_IOTT{};
  v->aIott[0].io_type = IO_UIO | IO_EOT;
  v->aIott[0].io_fhandle = pib->sInst + kHandleStream;
  v->aIott[0].io_length = -1;
  start_echo_cancel(pib);
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  st(v->ulStartTime, now_ms());
  DxTraceCall(pib, 0, "dx_play", "playin", v->sChan, tpt, nullptr, "play controls=%04X", mode);
  rc = dx_play(v->sChan, v->aIott, tpt, mode);
  DxTraceResult(pib, "dx_play", "playin", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  v->usLastPlayRate = rate;
  st(p.lActive, 0);
  bool ok = true;
  int32_t reason = 0;
  if (rc == -1) {
    if (ATDV_LASTERR(v->sChan) == EDX_SH_BADCMD) {
      tr(pib, "playin bad_command, mode", mode);
      ts_loginterr(pib, 1, "VP system message %d", (mode & PM_ALAW) != 0 ? 3856 : 3857);
      *funrc = VP_RC_PLAYMODE;
    } else {
      tr(pib, "playin play", rc);
      ts_loginterr(pib, 1, "VP playin play %d %ld", rc, ATDV_LASTERR(v->sChan));
      *funrc = VP_RC_ERROR;
    }
    ok = false;
  } else {
    const long mask = ATDX_TERMMSK(v->sChan);
    tr(pib, "Term reason from dx_play", static_cast<int>(mask));
    handle_tpt_term(pib, mask);
    if ((mask & TM_EOD) != 0) {
      if (cmd.lToneEnd != 0) {
        reason = 16;
      } else if (ATDX_BUFDIGS(v->sChan) > 0) {
        tr(pib, "num digits buffered");
        reason = 1;
      } else {
        reason = 16;
      }
    } else if ((mask & TM_USRSTOP) != 0) {
      st(v->ulLastStop, now_ms());
      const int16_t stop = ld(v->sStopComp);
      reason = watch && ld(v->lVpStopped) != 0 ? 2 : stop == COMP_STO ? 4 : 8;
    } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
      reason = 1;
    } else if ((mask & TM_MAXTIME) != 0) {
      tr(pib, "playin term on max time");
      ts_loginterr(pib, 1, "VP playin term on time cap %d min.", comp().usPlayCap / 600);
      reason = 2;
    } else if ((mask & (TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
      reason = 2;
    } else {
      tr(pib, "playin term reason", static_cast<int>(mask));
      ts_loginterr(pib, 1, "VP playin term reason %d", static_cast<int>(mask));
      *funrc = VP_RC_ERROR;
      ok = false;
    }
  }
  if (watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  tr(pib, "play in STOP msg to STI", sti);
  const int16_t zero = 0;
  rc = send_element(pib, sti_addr, MSG_PRIORITY_MED, STIID_PLAYEND, &zero, sizeof zero);
  if (rc != MSG_OK) {
    tr(pib, "play in STOP msg send", rc);
    ts_loginterr(pib, 1, "VP error %d sending STOP to STI %d", rc, sti);
    *funrc = VP_RC_ERROR;
    ok = false;
  }
  if (ok) {
    tr(pib, "VP StopReason", reason);
    append_word(pib, rep, VPD_PLAYINREP, reason, "VP playin resp append failed %d", funrc);
  }
  finish();
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
