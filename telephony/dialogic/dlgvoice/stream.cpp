// DLGVOICE: functions 10 and 11. Event wait records the caller into the
// session's stream-out connection (or discards the audio) until a tone, a
// hang-up, a stop or the time-out; play-in plays what the session's
// stream-in connection delivers.
#include <cstring>
#include <string>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

constexpr int32_t kMaxWait = 300000;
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

// A stream connection's information request and its reply. `name` words
// the sender's traces, `peer` ("STO", "STI") the connection's.
struct InfoAsk {
  const char* name;
  const char* peer;
  int16_t inst;
  uint32_t to;
  uint16_t type;
  const void* data;
  uint16_t size;
  uint16_t rep_type;
  uint16_t rep_len;
  uint16_t max;  // the longest reply taken
};

// Sends the request and waits for its reply, copied to `out`: false when
// either fails (traced, logged, funrc VP_RC_ERROR). Other messages are
// traced and dropped; a stream-in ready note on the way is kept.
bool ask_info(PIB* pib, const InfoAsk& a, void* out, size_t out_size, int16_t* funrc) {
  int rc = send_element(pib, a.to, MSG_PRIORITY_MED, a.type, a.data, a.size);
  if (rc != MSG_OK) {
    tr(pib, (std::string(a.name) + " msg send").c_str(), rc);
    ts_loginterr(pib, 1, "VP error %d sending INFO to %s %d", rc, a.peer, a.inst);
    *funrc = VP_RC_ERROR;
    return false;
  }
  for (;;) {
    uint8_t msg[64] = {};
    uint16_t len = 0;
    rc = ts_getresponsemsg(pib, a.to, msg, a.max, 0, &len, "getting info resp");
    if (rc != MSG_OK) {
      tr(pib, "info msg rx", rc);
      ts_loginterr(pib, 1, "VP error %d receiving INFO resp from %s %d", rc, a.peer, a.inst);
      *funrc = VP_RC_ERROR;
      return false;
    }
    uint16_t t;
    std::memcpy(&t, msg, 2);
    if (t == VPID_STIREADY && a.rep_type == STIID_INFOREP) {
      st(vi(pib)->lStreamReady, 1);
      continue;
    }
    if (t != a.rep_type || len < a.rep_len) {
      tr(pib, "unexpect msg type", t);
      continue;
    }
    std::memcpy(out, msg + 4, out_size);
    return true;
  }
}

// One event wait as it goes through its steps.
struct Wait {
  PIB* pib;
  HTLDS rep;
  uint32_t sender;
  int16_t* funrc;
  VPD_WAITEVENTCMD_DATA cmd{};
  TS_STO_STATUS* sto = nullptr;
  int16_t sto_inst = -1;
  uint32_t sto_addr = 0;
  bool info = false;  // the stream-out connection streams
  STOID_INFOREP_DATA out{};
  uint16_t mode = 0;
  bool beep = false;
  bool xfer = false;
  bool watch = false;

  void finish() const { end_stream(pib, beep && vi(pib)->usBusType == NIF_BUS_SC, xfer); }
  int verdict() const { return *funrc == VP_RC_OK ? kDone : kError; }
};

// The stream-out connection's format and callback, when it streams.
bool sto_info(Wait& w) {
  PIB* pib = w.pib;
  w.sto_inst = attached(pib, COMP_STO);
  w.sto_addr = MSG_ADDR(COMP_STO, w.sto_inst);
  const int32_t state = w.sto != nullptr ? std::atomic_ref<int32_t>(w.sto->state).load() : 0;
  tr(pib, "STO_status", state);
  if (state != kStoReady || w.sto_inst < 0) return true;
  tr(pib, "waitevent msg to STO", w.sto_inst);
  const uint32_t self = MSG_ADDR(COMP_VP, pib->sInst);
  const STOID_INFOREQ_DATA q{self, self};
  const InfoAsk ask{"waitevent", "STO",    w.sto_inst,    w.sto_addr,        STOID_INFOREQ,
                    &q,          sizeof q, STOID_INFOREP, STOID_INFOREP_LEN, 56};
  if (!ask_info(pib, ask, &w.out, sizeof w.out, w.funrc)) return false;
  w.info = true;
  tr(pib, "echo cancel", static_cast<int>(w.out.ulEcho));
  tr(pib, "beep", static_cast<int>(w.out.ulBeep));
  tr(pib, "connect", static_cast<int>(w.out.ulConnect));
  tr(pib, "sample rate", static_cast<int>(w.out.ulRate));
  tr(pib, "sample size", static_cast<int>(w.out.ulSampleSize));
  tr(pib, "encoding", w.out.lEncoding);
  tr(pib, "block size", static_cast<int>(w.out.ulBlockSize));
  tr(pib, "had_resp");
  return true;
}

// The record format: the stream's, else the channel's last or configured.
void wait_mode(Wait& w) {
  VoiceInst* v = vi(w.pib);
  uint16_t rate, coding;
  if (w.info) {
    rate = static_cast<uint16_t>(w.out.ulRate);
    coding = coding_of(w.out.lEncoding);
  } else {
    rate = v->usLastRecRate != 0 ? v->usLastRecRate : v->usCfgRecRate;
    coding = v->usLastRecMode == MD_PCM || v->usLastRecMode == MD_ADPCM ? v->usLastRecMode
                                                                        : v->usCfgRecMode;
    if (coding == MD_PCM && (v->usLastRecLaw == 1 || (v->usLastRecLaw == 0 && v->usBusLaw == 0)))
      coding |= PM_ALAW;
  }
  tr(w.pib, "selected sample rate", rate);
  v->usLastRecRate = rate;
  v->usLastRecMode = coding & MD_PCM;
  if ((coding & MD_PCM) != 0) v->usLastRecLaw = (coding & PM_ALAW) != 0 ? 1 : 2;
  w.mode = static_cast<uint16_t>((rate == 8000 ? RM_SR8 : RM_SR6) | coding);
  w.beep = w.info && w.out.ulBeep != 0;
  if (w.info) {
    if (w.beep) w.mode |= RM_TONE;
    w.mode |= MD_NOGAIN;
  } else {
    w.mode |= v->usGain;
  }
}

// After the record call: the termination mask in *mask (a system error
// counts as a stop); false when the record failed.
bool wait_ended(Wait& w, int rc, long* mask) {
  PIB* pib = w.pib;
  VoiceInst* v = vi(pib);
  if (rc != -1) {
    *mask = ATDX_TERMMSK(v->sChan);
    tr(pib, "Term reason from dx_rec", static_cast<int>(*mask));
    handle_tpt_term(pib, *mask);
    return true;
  }
  const long err = ATDV_LASTERR(v->sChan);
  if (err == EDX_SYSTEM) {
    tr(pib, "set TM_USRSTOP");
    *mask = TM_USRSTOP;
    return true;
  }
  if (err == EDX_SH_BADCMD) {
    tr(pib, "waitevent bad_command, mode", w.mode);
    ts_loginterr(pib, 1, "VP system message %d", (w.mode & PM_ALAW) != 0 ? 3858 : 3859);
    *w.funrc = VP_RC_RECMODE;
  } else {
    tr(pib, "waitevent record", rc);
    ts_loginterr(pib, 1, "VP waitevent record %d %ld", rc, err);
    *w.funrc = VP_RC_ERROR;
  }
  return false;
}

// The wait reply of a wait that ended with the termination mask.
void wait_reply(const Wait& w, long mask) {
  PIB* pib = w.pib;
  VoiceInst* v = vi(pib);
  int32_t reason = 0;
  if ((mask & TM_MAXTIME) != 0) {
    reason = 8;
  } else if ((mask & TM_USRSTOP) != 0) {
    const int16_t stop = ld(v->sStopComp);
    if (w.watch && ld(v->lVpStopped) != 0)
      reason = 2;
    else if ((w.cmd.lFlags & VP_WAIT_STREAMSTOP) != 0 && stop == COMP_STO)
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
    *w.funrc = VP_RC_ERROR;
    return;
  }
  tr(pib, "VP StopReason", reason);
  append_word(pib, w.rep, VPD_WAITEVENTREP, reason, "VP waitevent resp append failed %d", w.funrc);
}

// Records the caller into the stream or the discard until the wait ends.
void run_wait(Wait& w) {
  PIB* pib = w.pib;
  VoiceInst* v = vi(pib);
  w.watch = v->lUseNifDiscon != 0;
  arm_discard_record(pib, w.sender);
  RecCtl& r = comp().aRec[pib->sInst];
  int handle = pib->sInst + kHandleDiscard;
  if (w.info) {
    r.pfnWrite = w.out.pfnWrite;
    r.lStoInst = w.sto_inst;
    st(v->lStreamRec, 1);
    handle = pib->sInst + kHandleStream;
  }
  tr(pib, "sIOchan", handle);
  set_uio(v, handle);
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  cs_eventsem_reset(v->hUioEvent);
  st(v->ulStartTime, now_ms());
  DV_TPT* list = (w.cmd.lFlags & VP_WAIT_TONE) != 0 ? v->pWaitDigit : v->pWaitNoDigit[0];
  DxTraceCall(pib, 0, "dx_rec", "waitevent", v->sChan, list, nullptr, "rec controls=%04X", w.mode);
  const int rc = dx_rec(v->sChan, v->aIott, list, w.mode);
  DxTraceResult(pib, "dx_rec", "waitevent", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  cs_eventsem_post(v->hUioEvent);
  st(v->lStreamRec, 0);
  long mask = 0;
  const bool ok = wait_ended(w, rc, &mask);
  disarm_record(pib);
  r.pfnWrite = nullptr;
  if (w.watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (ok) wait_reply(w, mask);
}

// Tells a streaming stream-out connection that the record has ended.
void sto_end(const Wait& w) {
  if (!w.info) return;
  tr(w.pib, "waitevent EOD msg to STO", w.sto_inst);
  const int16_t zero = 0;
  const int s = send_element(w.pib, w.sto_addr, MSG_PRIORITY_MED, STOID_RECEND, &zero, sizeof zero);
  if (s != MSG_OK) {
    tr(w.pib, "waitevent EOD msg send", s);
    ts_loginterr(w.pib, 1, "VP error %d sending EOD to STO %d", s, w.sto_inst);
    *w.funrc = VP_RC_ERROR;
  }
}

// The wait command with its time-out in range; the time-out armed.
const VPD_WAITEVENTCMD_DATA* read_wait(PIB* pib, HTLDS req, VPD_WAITEVENTCMD_DATA* cmd,
                                       int16_t* funrc, int32_t* aux) {
  const void* el =
      find_cmd(pib, req, VPD_WAITEVENTCMD, sizeof(VPD_WAITEVENTCMD_DATA), "waitevent find cmd",
               "VP waitevent find command error %d", false, funrc, aux);
  if (el == nullptr) return nullptr;
  std::memcpy(cmd, el, sizeof *cmd);
  tr(pib, "waitevent flags", cmd->lFlags);
  tr(pib, "waitevent timeout", cmd->lTimeout);
  if (cmd->lTimeout < 1 || cmd->lTimeout > kMaxWait) {
    tr(pib, "waitevent bad timeout");
    ts_loginterr(pib, 1, "VP waitevent timeout out of range %d", cmd->lTimeout);
    *funrc = VP_RC_INVALID;
    *aux = 42;
    return nullptr;
  }
  vi(pib)->aDetTpt[4].tp_length = static_cast<uint16_t>((cmd->lTimeout + 99) / 100);
  return cmd;
}

// One play-in as it goes through its steps.
struct PlayIn {
  PIB* pib;
  HTLDS rep;
  uint32_t sender;
  int16_t* funrc;
  VPD_PLAYINCMD_DATA cmd{};
  int16_t sti = -1;
  uint32_t sti_addr = 0;
  STIID_INFOREP_DATA in{};
  uint16_t rate = 0;
  uint16_t mode = 0;
  bool watch = false;
  int32_t reason = 0;
};

// The stream-in connection, started, and its format.
bool sti_info(PlayIn& p) {
  PIB* pib = p.pib;
  const int32_t state = sti_state(pib);
  if (state != kStiStarted) {
    tr(pib, "playin stream not ready", state);
    ts_loginterr(pib, 1, "VP playin error session %d not ready (state %d)", pib->sSession, state);
    *p.funrc = VP_RC_NOSTREAMIN;
    return false;
  }
  p.sti = attached(pib, COMP_STI);
  if (p.sti < 0) {
    tr(pib, "playin stream invalid instance", p.sti);
    ts_loginterr(pib, 1, "VP playin error session %d bad instance %d", pib->sSession, p.sti);
    *p.funrc = VP_RC_NOSTREAMIN;
    return false;
  }
  p.sti_addr = MSG_ADDR(COMP_STI, p.sti);
  tr(pib, "playin msg to STI", p.sti);
  const STIID_INFOREQ_DATA q{MSG_ADDR(COMP_VP, pib->sInst)};
  const InfoAsk ask{"playin", "STI",    p.sti,         p.sti_addr,        STIID_INFOREQ,
                    &q,       sizeof q, STIID_INFOREP, STIID_INFOREP_LEN, STIID_INFOREP_MAXLEN};
  if (!ask_info(pib, ask, &p.in, sizeof p.in, p.funrc)) return false;
  tr(pib, "connect", static_cast<int>(p.in.ulConnect));
  tr(pib, "sample rate", static_cast<int>(p.in.ulRate));
  tr(pib, "sample size", static_cast<int>(p.in.ulSampleSize));
  tr(pib, "encoding", p.in.lEncoding);
  tr(pib, "block size", static_cast<int>(p.in.ulBlockSize));
  p.rate = p.in.ulRate == 8000 ? 8000 : 6000;
  tr(pib, "selected sample rate", p.rate);
  const uint16_t coding = coding_of(p.in.lEncoding);
  p.mode = static_cast<uint16_t>((p.rate == 8000 ? PM_SR8 : PM_SR6) | coding);
  tr(pib, "selected play mode", p.mode);
  return true;
}

// The stream's first block: ready before or while we wait. A stream that
// is not ready answers a failure.
bool sti_ready(PlayIn& p) {
  PIB* pib = p.pib;
  VoiceInst* v = vi(pib);
  while (ld(v->lStreamReady) == 0) {
    uint8_t msg[64];
    uint16_t len = 0;
    const int rc =
        ts_getresponsemsg(pib, p.sti_addr, msg, sizeof msg, p.cmd.lTimeout > 0 ? p.cmd.lTimeout : 1,
                          &len, "wait for stream in ready");
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s wait for stream in ready rc = %d", kTitle, rc);
      *p.funrc = VP_RC_NOSTREAMIN;
      return false;
    }
    uint16_t t;
    std::memcpy(&t, msg, 2);
    tr(pib, "msg type recvd", t);
    if (t == VPID_STIREADY) break;
    uint32_t from = p.sti_addr;
    ts_handleOutOfPlaceMsg(pib, msg, len, &from);
  }
  st(v->lStreamReady, 0);
  return true;
}

// The reason of a play-in that ended with the termination mask; false for
// an unknown one.
bool playin_reason(PlayIn& p, long mask) {
  PIB* pib = p.pib;
  VoiceInst* v = vi(pib);
  if ((mask & TM_EOD) != 0) {
    if (p.cmd.lToneEnd != 0) {
      p.reason = 16;
    } else if (ATDX_BUFDIGS(v->sChan) > 0) {
      tr(pib, "num digits buffered");
      p.reason = 1;
    } else {
      p.reason = 16;
    }
  } else if ((mask & TM_USRSTOP) != 0) {
    st(v->ulLastStop, now_ms());
    const int16_t stop = ld(v->sStopComp);
    p.reason = p.watch && ld(v->lVpStopped) != 0 ? 2 : stop == COMP_STO ? 4 : 8;
  } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
    p.reason = 1;
  } else if ((mask & TM_MAXTIME) != 0) {
    tr(pib, "playin term on max time");
    ts_loginterr(pib, 1, "VP playin term on time cap %d min.", comp().usPlayCap / 600);
    p.reason = 2;
  } else if ((mask & (TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
    p.reason = 2;
  } else {
    tr(pib, "playin term reason", static_cast<int>(mask));
    ts_loginterr(pib, 1, "VP playin term reason %d", static_cast<int>(mask));
    *p.funrc = VP_RC_ERROR;
    return false;
  }
  return true;
}

// Plays what the stream delivers until the play ends; false when it
// failed.
bool run_playin(PlayIn& p) {
  PIB* pib = p.pib;
  VoiceInst* v = vi(pib);
  p.watch = v->lUseNifDiscon != 0;
  PlayCtl& c = comp().aPlay[pib->sInst];
  c.lError = 0;
  c.ulRequester = p.sender;
  c.pib = pib;
  c.pData = nullptr;
  c.lLeft = c.lPos = 0;
  c.lLen = static_cast<int32_t>(p.in.ulBlockSize);
  c.pfnRead = p.in.pfnRead;
  c.lStiInst = p.sti;
  st(c.lActive, 1);
  set_uio(v, pib->sInst + kHandleStream);
  start_echo_cancel(pib);
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  st(v->ulStartTime, now_ms());
  DV_TPT* tpt = p.cmd.lToneEnd != 0 ? v->pPlayTpt : v->pPlayNoDigit;
  DxTraceCall(pib, 0, "dx_play", "playin", v->sChan, tpt, nullptr, "play controls=%04X", p.mode);
  const int rc = dx_play(v->sChan, v->aIott, tpt, p.mode);
  DxTraceResult(pib, "dx_play", "playin", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  v->usLastPlayRate = p.rate;
  st(c.lActive, 0);
  if (rc == -1) {
    play_failed(pib, "playin", rc, p.mode, VP_RC_PLAYMODE, p.funrc);
    return false;
  }
  const long mask = ATDX_TERMMSK(v->sChan);
  tr(pib, "Term reason from dx_play", static_cast<int>(mask));
  handle_tpt_term(pib, mask);
  return playin_reason(p, mask);
}

// Tells the stream-in connection that the play has ended.
bool sti_end(const PlayIn& p) {
  tr(p.pib, "play in STOP msg to STI", p.sti);
  const int16_t zero = 0;
  const int rc =
      send_element(p.pib, p.sti_addr, MSG_PRIORITY_MED, STIID_PLAYEND, &zero, sizeof zero);
  if (rc != MSG_OK) {
    tr(p.pib, "play in STOP msg send", rc);
    ts_loginterr(p.pib, 1, "VP error %d sending STOP to STI %d", rc, p.sti);
    *p.funrc = VP_RC_ERROR;
    return false;
  }
  return true;
}

}  // namespace

int waitevent(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  Wait w{pib, rep, sender, funrc};
  w.sto = sto_of(pib);
  pib_set_progress(pib, 101);
  if (w.sto != nullptr) std::atomic_ref<int32_t>(w.sto->prompt_played).store(1);
  *funrc = VP_RC_OK;
  *aux = 0;
  if (!off_hook(pib, funrc)) return kError;
  if (read_wait(pib, req, &w.cmd, funrc, aux) == nullptr || !sto_info(w)) return kError;
  if ((w.cmd.lFlags & VP_WAIT_STREAMSTOP) != 0 && w.sto != nullptr &&
      std::atomic_ref<int32_t>(w.sto->stop_event).load() != 0) {
    tr(pib, "preexisting stop event");
    append_word(pib, rep, VPD_WAITEVENTREP, VP_WAIT_STREAMSTOP,
                "VP waitevent resp append failed %d", funrc);
    return w.verdict();
  }
  wait_mode(w);
  if (w.info) {
    const int code = stream_xfer(pib, w.out.ulBlockSize, "stream out buffer size", funrc);
    if (code < 0) return kError;
    w.xfer = code != kXfer16k;
  }
  const bool sc = v->usBusType == NIF_BUS_SC;
  if ((w.beep && sc && ts_makeniflisten(pib, v->lOwnTx) != 0) ||
      monitor_disconnect_init(pib) == 0) {
    *funrc = VP_RC_ERROR;
    w.finish();
    return kError;
  }
  if (ld(v->lVpActive) == 0) {
    append_word(pib, rep, VPD_WAITEVENTREP, 2, "VP waitevent resp append failed %d", funrc);
    w.finish();
    return w.verdict();
  }
  run_wait(w);
  w.finish();
  sto_end(w);
  return w.verdict();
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
  PlayIn p{pib, rep, sender, funrc};
  std::memcpy(&p.cmd, el, sizeof p.cmd);
  tr(pib, "playin dtmf_term", p.cmd.lToneEnd);
  tr(pib, "playin timeout", p.cmd.lTimeout);
  if (!sti_info(p)) return kError;
  const int code = stream_xfer(pib, p.in.ulBlockSize, "stream in buffer size", funrc);
  if (code < 0) return kError;
  const bool sc = v->usBusType == NIF_BUS_SC;
  const auto finish = [&] { end_stream(pib, sc, code != kXfer16k); };
  if (!sti_ready(p)) {
    finish();
    return kError;
  }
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
  bool ok = run_playin(p);
  if (p.watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  ok = sti_end(p) && ok;
  if (ok) {
    tr(pib, "VP StopReason", p.reason);
    append_word(pib, rep, VPD_PLAYINREP, p.reason, "VP playin resp append failed %d", funrc);
  }
  finish();
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
