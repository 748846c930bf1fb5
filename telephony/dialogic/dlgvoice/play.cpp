// DLGVOICE: function 1, voice play. The data stays in the requester's
// memory: the request names the first chunk, further chunks come as
// IVID_PLAYCONT while the channel plays, paced by IVID_PLAYRESP; the
// channel pulls them through playuio.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

constexpr int kComponentVR = 7;
constexpr int32_t kChunkWait = 6000;  // ms for each further chunk
constexpr uint16_t kMaxChunkMsg = 400;

// ADSI parameters, in the order of VPD_ADSICONT after its mode.
struct AdsiParm {
  unsigned long parm;
  const char* trace;
  const char* log;
};
const AdsiParm kAdsi[5] = {
    {0x2000020D, "set adsi alert len DXCH_ADSIALERT_LENGTH =%d",
     "VP playvoice set ADSI alert len %d %ld"},
    {0x20000211, "set adsi alert amp DXCH_ADSIALERT_AMPL =%d",
     "VP playvoice set ADSI alert amp %d %ld"},
    {0x2000020E, "set adsi ack wait DXCH_ADSIALERT_ACK =%d",
     "VP playvoice set ADSI max ack wait time %d %ld"},
    {0x2000020F, "set adsi ack tone len DXCH_ADSIACK_LENGTH =%d",
     "VP playvoice set ADSI min ack len %d %ld"},
    {0x20000210, "set adsi ack pause CH_ADSIACK_FSK =%d", "VP playvoice set ADSI ack pause %d %ld"},
};
constexpr unsigned long kDtInitSet = 0x20000203;
constexpr uint16_t kDtInitAdsi = 0x2000;

int32_t seconds() { return static_cast<int32_t>(std::time(nullptr)); }

template <typename T>
T at(const void* p, size_t off) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof v);
  return v;
}

// Sets the ADSI values that changed on this channel. false on a failure.
bool set_adsi(PIB* pib, const VPD_ADSICONT_DATA& a) {
  VoiceInst* v = vi(pib);
  const int32_t values[5] = {a.lAlertLen, a.lAlertAmpl, a.lMaxAckWait, a.lMinAckLen, a.lAckPause};
  for (int i = 0; i < 5; ++i) {
    if (values[i] == v->alAdsi[i]) continue;
    trf(pib, kAdsi[i].trace, values[i]);
    int32_t value = values[i];
    const int rc = dx_setparm(v->sChan, kAdsi[i].parm, &value);
    if (rc == -1) {
      ts_loginterr(pib, 1, kAdsi[i].log, rc, ATDV_LASTERR(v->sChan));
      return false;
    }
    v->alAdsi[i] = values[i];
  }
  if (v->usDtInit != kDtInitAdsi) {
    trf(pib, "set DXCH_DTINITSET =%04X", kDtInitAdsi);
    int32_t value = kDtInitAdsi;
    const int rc = dx_setparm(v->sChan, kDtInitSet, &value);
    if (rc == -1) {
      ts_loginterr(pib, 1, "VP playvoice set ADSI initial DTMF %d %ld", rc, ATDV_LASTERR(v->sChan));
      return false;
    }
    v->usDtInit = kDtInitAdsi;
  }
  return true;
}

// Waits for the recognition end message of a stopped cut-through.
struct VrEnd {
  bool got = false;
  int16_t code = 0;
  int32_t data = 0;
};

}  // namespace

int sendpaceresp(PIB* pib, uint32_t to) {
  const int16_t zero = 0;
  const int rc = send_element(pib, to, MSG_PRIORITY_MED, IVID_PLAYRESP, &zero, sizeof zero);
  if (rc != MSG_OK) {
    tr(pib, "sendpaceresp TSMsgPut", rc);
    ts_loginterr(pib, 1, "sendpaceresp TSMsgPut error %d", rc);
    return kFatal;
  }
  return kDone;
}

// The play's part of the read callback: block b, up to n bytes.
int play_read(int b, char* buffer, unsigned n) {
  PlayCtl& p = comp().aPlay[b];
  PIB* pib = p.pib;
  if (pib == nullptr || ld(p.lActive) == 0) return 0;
  p.usProgress = 101;
  tr_enter(pib, "playuio");
  p.lLastCall1 = p.lLastCall;
  p.lLastCall = seconds();
  ++p.usCalls;
  const int32_t want = static_cast<int32_t>(n);
  if (p.lLeft >= want) {
    std::memcpy(buffer, p.pData + p.lPos, n);
    p.lPos += want;
    p.lLeft -= want;
    p.usProgress = 102;
    p.sLastRet = static_cast<int16_t>(want);
    p.usProgress = 113;
    return want;
  }
  p.usProgress = 103;
  int32_t copied = 0;
  const auto take = [&] {
    const int32_t part = std::min(p.lLeft, want - copied);
    if (part > 0) std::memcpy(buffer + copied, p.pData + p.lPos, static_cast<size_t>(part));
    copied += part;
    p.lPos += part;
    p.lLeft -= part;
  };
  take();
  p.usProgress = 104;
  bool last = p.lLast != 0;
  while (!last && copied < want) {
    p.usProgress = 105;
    uint8_t msg[kMaxChunkMsg];
    uint16_t len = 0;
    const int rc = ts_getresponsemsg(pib, p.ulRequester, msg, sizeof msg, kChunkWait, &len,
                                     "getting data to play");
    p.usProgress = 106;
    if (rc != MSG_OK) {
      tr(pib, "playvoice uio next msg", rc);
      ts_loginterr(pib, 1, "VP playvoice next uio msg %d", rc);
      st(p.lError, 1);
      p.sLastRet = 0;
      return copied;
    }
    const uint16_t type = len >= 2 ? at<uint16_t>(msg, 0) : 0;
    if (type != IVID_PLAYCONT || len < IVID_PLAYCONT_LEN) {
      tr(pib, "playvoice next uio type", type);
      ts_loginterr(pib, 1, "VP uio playvoice next msg type %u", type);
      st(p.lError, 1);
      p.sLastRet = 0;
      return copied;
    }
    p.usProgress = 107;
    p.pPrev1 = p.pPrev;
    p.lPrev1Len = p.lPrevLen;
    p.pPrev = p.pData;
    p.lPrevLen = p.lLen;
    const auto* chunk = at<const uint8_t*>(msg, 4);
    const uint32_t clen = at<uint32_t>(msg, 4 + IVID_PLAYCONT_OFF_CHUNKLEN);
    const uint16_t flags = at<uint16_t>(msg, 4 + IVID_PLAYCONT_OFF_FLAGS);
    p.pData = chunk;
    p.lLen = static_cast<int32_t>(clen);
    p.lLeft = chunk == nullptr ? 0 : static_cast<int32_t>(clen);
    p.lPos = 0;
    p.lLast = (flags & VP_CONT_LAST) != 0 ? 1 : 0;
    ++p.usChunks;
    p.lReceived += static_cast<int32_t>(clen);
    if (chunk == p.pPrev)
      ++p.usRepeats;
    else
      p.usRepeats = 0;
    last = p.lLast != 0;
    if ((flags & VP_CONT_PACE) != 0 && sendpaceresp(pib, p.ulRequester) != kDone) {
      ts_loginterr(pib, 1, "VP uio play sendpaceresp %d", 2);
      st(p.lError, 1);
      last = true;
    }
    p.usProgress = 108;
    take();
    p.usProgress = 111;
  }
  p.usProgress = 112;
  p.sLastRet = static_cast<int16_t>(copied);
  p.usProgress = 113;
  return copied;
}

uint16_t cfg_rate(const VoiceInst* v) {
  return v->usCfgPlayRate != 0 ? v->usCfgPlayRate : v->usCfgRecRate;
}

uint16_t cfg_mode(const VoiceInst* v) {
  return v->usCfgPlayRate != 0 ? v->usCfgPlayMode : v->usCfgRecMode;
}

bool play_rate(PIB* pib, const VoiceInst* v, uint16_t code, const char* name, uint16_t* rate,
               int16_t* funrc, int32_t* aux) {
  switch (code) {
    case 1:
      *rate = 6000;
      return true;
    case 2:
      *rate = 8000;
      return true;
    case 98:
      *rate = v->usLastPlayRate != 0 ? v->usLastPlayRate : cfg_rate(v);
      return true;
    case 99:
      *rate = cfg_rate(v);
      return true;
    default:
      tr(pib, (std::string(name) + " inv rate").c_str(), code);
      ts_loginterr(pib, 1, "VP %s invalid rate %d", name, code);
      *funrc = VP_RC_INVALID;
      *aux = 2;
      return false;
  }
}

PlayStart play_start(PIB* pib, int16_t* funrc, int16_t* reason, int16_t* tones) {
  VoiceInst* v = vi(pib);
  if (monitor_disconnect_init(pib) == 0) {
    *funrc = VP_RC_ERROR;
    return PlayStart::kFailed;
  }
  if (ld(v->lVpActive) == 0) {
    tr(pib, "play NIF discon rep");
    *reason = VP_REASON_HANGUP;
    *tones = static_cast<int16_t>(ATDX_BUFDIGS(v->sChan));
    return PlayStart::kHungUp;
  }
  return PlayStart::kGo;
}

void play_failed(PIB* pib, const char* name, int rc, uint16_t mode, int16_t mode_rc,
                 int16_t* funrc) {
  const int16_t chan = vi(pib)->sChan;
  if (ATDV_LASTERR(chan) == EDX_SH_BADCMD) {
    tr(pib, (std::string(name) + " bad_command, mode").c_str(), mode);
    ts_loginterr(pib, 1, "VP system message %d", (mode & PM_ALAW) != 0 ? 3856 : 3857);
    *funrc = mode_rc;
  } else {
    tr(pib, (std::string(name) + " play").c_str(), rc);
    ts_loginterr(pib, 1, "VP %s play %d %ld", name, rc, ATDV_LASTERR(chan));
    *funrc = VP_RC_ERROR;
  }
}

int append_playrep(PIB* pib, HTLDS rep, const char* function, const char* name,
                   const VPD_PLAYREP_DATA& r, int16_t* funrc) {
  trf(pib, "%s resp, term=%d buftone=%d data=%02X, bytes=%ld", function, r.sReason, r.sTones,
      r.sData, static_cast<long>(r.lBytes));
  const int16_t trc = TLDS_Append(pib, rep, VPD_PLAYREP, sizeof r, &r);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "VP %s append resp %d", name, trc);
    *funrc = VP_RC_ERROR;
    return kFatal;
  }
  return kDone;
}

namespace {

// One voice play as it goes through its steps.
struct Play : Request {
  const uint8_t* chunk = nullptr;
  uint32_t chunk_len = 0;
  uint16_t ctl = 0;
  uint16_t flags = 0;
  int16_t vocab = 0;
  bool vr = false;
  uint16_t rate = 0;
  uint16_t mode = 0;
  bool adsi = false;
  // The voice recognition cut-through that may end the play.
  bool cut = false;
  int16_t vr_inst = -1;
  long cut_tones = 0;
  VrEnd vr_end{};
  int result = kDone;
  int16_t reason = 0, tones = 0, data = 0;
  int32_t bytes = 0;
  bool answer = true;
  bool watch = false;

  int16_t buffered() const { return static_cast<int16_t>(ATDX_BUFDIGS(vi(pib)->sChan)); }
};

// The play command: its chunk and controls. false when it is missing,
// refused or names no data.
bool read_play(Play& p) {
  PIB* pib = p.pib;
  const void* el = find_cmd(pib, p.req, VPD_PLAYCMD, VPD_PLAYCMD_SIZE, "playvoice find cmd1",
                            "VP playvoice find command 1 error %d", true, p.funrc, p.aux);
  if (el == nullptr) return false;
  p.chunk = at<const uint8_t*>(el, VPD_PLAYCMD_OFF_CHUNK);
  p.chunk_len = at<uint32_t>(el, VPD_PLAYCMD_OFF_CHUNKLEN);
  p.ctl = at<uint16_t>(el, VPD_PLAYCMD_OFF_CHUNKCTL);
  p.flags = at<uint16_t>(el, VPD_PLAYCMD_OFF_PLAYFLAGS);
  p.vocab = at<int16_t>(el, VPD_PLAYCMD_OFF_VOCAB);
  const uint16_t rate_code = at<uint16_t>(el, VPD_PLAYCMD_OFF_RATE);
  const uint16_t enc = at<uint16_t>(el, VPD_PLAYCMD_OFF_ENCODING);
  const uint16_t law = at<uint16_t>(el, VPD_PLAYCMD_OFF_LAW);
  p.vr = (p.flags & (VP_PLAY_VR | VP_PLAY_VR_MODE2)) != 0;
  if (p.vr) {
    const int check = ts_checkstreaming(pib, VPF_PLAYVOICE);
    if (check == 1 || check == 2) {
      *p.funrc = check == 1 ? VP_RC_ERROR : VP_RC_STREAMING;
      return false;
    }
  }
  if (p.chunk == nullptr) {
    tr(pib, "playvoice no data");
    ts_loginterr(pib, 1, "VP playvoice no refd data");
    return p.invalid(1);
  }
  if (by_address_refused(pib, p.sender, "playvoice")) return p.invalid(1);
  if (!play_rate(pib, vi(pib), rate_code, "playvoice", &p.rate, p.funrc, p.aux)) return false;
  p.mode = p.rate == 8000 ? PM_SR8 : PM_SR6;
  switch (enc) {
    case 2:
      p.mode |= MD_PCM | (law == 1 ? PM_ALAW : 0);
      return true;
    case 3:
      p.mode |= MD_ADPCM;
      return true;
    case 98:
    case 99:
      p.mode |= cfg_mode(vi(pib));
      return true;
    case 4:
      p.adsi = true;
      return true;
    default:
      tr(pib, "playvoice inv encoding", enc);
      ts_loginterr(pib, 1, "VP playvoice invalid MODE %d", enc);
      return p.invalid(3);
  }
}

// The ADSI mode and values of an ADSI encoded play.
bool set_adsi_play(Play& p) {
  PIB* pib = p.pib;
  tr(pib, "ADSI encoded data");
  const void* cont =
      find_cmd(pib, p.req, VPD_ADSICONT, sizeof(VPD_ADSICONT_DATA), "playvoice find adsi cont",
               "VP playvoice find VPD_ADSICONT error %d", true, p.funrc, p.aux);
  if (cont == nullptr) return false;
  VPD_ADSICONT_DATA a;
  std::memcpy(&a, cont, sizeof a);
  if (a.lMode == 2) {
    tr(pib, "ADSI data mode");
    p.mode |= PM_ADSI;
  } else if (a.lMode == 1) {
    tr(pib, "ADSI voice mode");
    p.mode |= PM_ADSI | PM_ADSIALERT;
  } else {
    tr(pib, "invalid playvoice adsi mode", a.lMode);
    ts_loginterr(pib, 1, "VP playvoice invalid ADSI mode %d", a.lMode);
    return p.invalid(5);
  }
  if (!set_adsi(pib, a)) {
    return p.error();
  }
  return true;
}

// A failed cut-through set-up answers an error and a play reply.
bool cut_failed(Play& p) {
  *p.funrc = VP_RC_ERROR;
  const VPD_PLAYREP_DATA r{VP_REASON_STOPPED, p.buffered(), 0, 0};
  TLDS_Append(p.pib, p.rep, VPD_PLAYREP, sizeof r, &r);
  return false;
}

// Starts the recognition's cut-through on the channel.
bool start_cut(Play& p) {
  PIB* pib = p.pib;
  const int16_t rec = attached(pib, kComponentVR);
  if (rec < 0) {
    *p.funrc = VP_RC_NOVR;
    return false;
  }
  const uint32_t to = MSG_ADDR(kComponentVR, rec);
  const VRID_CTREQ_DATA ct{static_cast<int16_t>((p.flags & VP_PLAY_VR_MODE2) != 0 ? 2 : 1), p.vocab,
                           vi(pib)->sChan};
  tr(pib, "vr cutthru req msg send");
  int rc = send_element(pib, to, MSG_PRIORITY_MED, VRID_CTREQ, &ct, sizeof ct);
  if (rc != MSG_OK) {
    tr(pib, "cutthru msg put err", rc);
    ts_loginterr(pib, 1, "VP error %d sending VRID_CTREQ message", rc);
    return cut_failed(p);
  }
  uint8_t ans[8] = {};
  uint16_t len = 0;
  rc = ts_getresponsemsg(pib, to, ans, sizeof ans, 0, &len, "getting VR CT resp");
  if (rc != MSG_OK || len < 8) {
    tr(pib, "cutthru rep get", rc);
    ts_loginterr(pib, 1, "VR error %d getting cutthru reply", rc);
    return cut_failed(p);
  }
  const auto answer = at<VRID_CTREP_DATA>(ans, 4);
  if (answer.sResult == 0) {
    p.cut = true;
    p.vr_inst = answer.sInst;
    p.cut_tones = ATDX_BUFDIGS(vi(pib)->sChan);
    return true;
  }
  if (answer.sResult == 2) {
    tr(pib, "voice term not supported");
    *p.funrc = VP_RC_VRNOTERM;
    return false;
  }
  if (answer.sResult == 3) {
    tr(pib, "inval vocab");
    return p.invalid(4);
  }
  tr(pib, "cutthru result", answer.sResult);
  ts_loginterr(pib, 1, "VP cut-thru result %d", answer.sResult);
  return p.error();
}

// Ends a cut-through still running; a failed stop signal makes it fatal.
void end_cut(Play& p) {
  if (!p.cut) return;
  PIB* pib = p.pib;
  tr(pib, "stopping VR voice term");
  const uint32_t to = MSG_ADDR(kComponentVR, p.vr_inst);
  int rc = send_element(pib, to, MSG_PRIORITY_HIGH, VRID_CTEND, &p.vr_inst, sizeof p.vr_inst);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s play voice stop VR signal error %d\n", kTitle, rc);
    tr(pib, "detect discon (VR stop) signal", rc);
    p.result = kFatal;
    p.cut = false;
    return;
  }
  uint8_t ans[64];
  uint16_t len = 0;
  rc = ts_getresponsemsg(pib, to, ans, sizeof ans, 0, &len, "getting VR CT resp");
  if (rc != MSG_OK)
    ts_loginterr(pib, 1, "Error %d getting end cutthru reply\n", rc);
  else if (at<uint16_t>(ans, 0) != VRID_CTENDREP)
    ts_loginterr(pib, 1, "Got msg type %d getting end cutthru reply\n", at<uint16_t>(ans, 0));
  p.cut = false;
}

// The play control block armed with the request's first chunk.
PlayCtl& arm_play(Play& p) {
  PlayCtl& c = comp().aPlay[p.pib->sInst];
  c.lError = 0;
  c.ulRequester = p.sender;
  c.pib = p.pib;
  c.pData = p.chunk;
  c.lLeft = static_cast<int32_t>(p.chunk_len);
  c.lPos = 0;
  c.lLast = (p.ctl & VP_CHUNK_LAST) != 0 ? 1 : 0;
  c.lLen = c.lReceived = static_cast<int32_t>(p.chunk_len);
  c.pPrev = c.pPrev1 = nullptr;
  c.lPrevLen = c.lPrev1Len = 0;
  c.usChunks = c.usRepeats = c.usCalls = 0;
  c.lLastCall = c.lLastCall1 = 0;
  c.sLastRet = 0;
  c.usProgress = 0;
  c.pfnRead = nullptr;
  c.lStiInst = -1;
  st(c.lActive, 1);
  return c;
}

// A user stop: the hang-up, the recognition's end, a stream stop or a stop.
void stopped_reason(Play& p) {
  VoiceInst* v = vi(p.pib);
  st(v->ulLastStop, now_ms());
  const int16_t stop = ld(v->sStopComp);
  if (p.watch && ld(v->lVpStopped) != 0) {
    p.reason = VP_REASON_HANGUP;
  } else if (p.cut && stop != 4) {
    uint8_t msg[16];
    uint16_t len = 0;
    const int r = ts_getresponsemsg(p.pib, MSG_ADDR(kComponentVR, p.vr_inst), msg, 10, 0, &len,
                                    "getting VR CT end msg");
    if (r != MSG_OK || len < 10) {
      tr(p.pib, "get from VR", r);
      p.reason = VP_REASON_STOPPED;
    } else {
      p.vr_end.got = true;
      p.vr_end.code = at<int16_t>(msg, 4);
      p.vr_end.data = at<int32_t>(msg, 6);
      p.cut = false;
    }
  } else if (stop == 16) {
    p.reason = VP_REASON_STREAMSTOP;
  } else {
    p.reason = VP_REASON_STOPPED;
  }
}

// The reason of a play that ended with the termination mask.
void term_reason(Play& p, const PlayCtl& c, long mask) {
  PIB* pib = p.pib;
  if ((mask & TM_EOD) != 0) {
    p.reason = ld(c.lError) != 0 ? VP_REASON_DATAFAIL : VP_REASON_EOD;
  } else if ((mask & TM_USRSTOP) != 0) {
    stopped_reason(p);
  } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
    p.reason = VP_REASON_TONE;
  } else if ((mask & TM_MAXTIME) != 0) {
    if (p.adsi) {
      tr(pib, "ADSI CAS response error");
      p.reason = VP_REASON_ADSIACK;
    } else {
      tr(pib, "playvoice term on may time");
      ts_loginterr(pib, 1, "VP playvoice term on time cap %d min.", comp().usPlayCap / 600);
      p.reason = VP_REASON_HANGUP;
    }
  } else if ((mask & (TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
    p.reason = VP_REASON_HANGUP;
  } else {
    tr(pib, "playvoice term reas", static_cast<int>(mask));
    ts_loginterr(pib, 1, "VP playvoice term reason %d", static_cast<int>(mask));
    *p.funrc = VP_RC_ERROR;
    p.answer = false;
  }
}

// Plays the data on the channel until it ends.
void run_play(Play& p, DV_TPT* tpt) {
  PIB* pib = p.pib;
  VoiceInst* v = vi(pib);
  p.watch = v->lUseNifDiscon != 0;
  PlayCtl& c = arm_play(p);
  if ((p.ctl & VP_CHUNK_PACE) != 0 && sendpaceresp(pib, p.sender) != kDone) {
    ts_loginterr(pib, 1, "VP sendpaceresp %d", 2);
    *p.funrc = VP_RC_ERROR;
    p.answer = false;
  }
  start_echo_cancel(pib);
  c.lStartTime = seconds();
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  st(v->ulStartTime, now_ms());
  DxTraceCall(pib, 0, "dx_play", "playvoice", v->sChan, tpt, nullptr, "play controls=%04X", p.mode);
  const int rc = dx_play(v->sChan, v->aIott, tpt, p.mode);
  DxTraceResult(pib, "dx_play", "playvoice", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  v->usLastPlayRate = p.rate;
  cs_eventsem_post(v->hStopEvent);
  if (rc == -1) {
    st(c.lActive, 0);
    play_failed(pib, "playvoice", rc, p.mode, VP_RC_PLAYMODE, p.funrc);
    p.answer = false;
    return;
  }
  const long mask = ATDX_TERMMSK(v->sChan);
  tr(pib, "Term reason from dx_play", static_cast<int>(mask));
  handle_tpt_term(pib, mask);
  p.bytes = static_cast<int32_t>(ATDX_TRCOUNT(v->sChan));
  st(c.lActive, 0);
  if ((p.flags & VP_PLAY_CLRDIGITS) != 0) dx_clrdigbuf(v->sChan);
  p.tones = p.buffered();
  term_reason(p, c, mask);
}

// The reason the recognition's end message gives.
void vr_end_reason(Play& p) {
  if ((p.flags & VP_PLAY_TONEEND) != 0 && ATDX_BUFDIGS(vi(p.pib)->sChan) != p.cut_tones) {
    p.reason = VP_REASON_TONE;
  } else if (p.vr_end.code == 11) {
    p.reason = VP_REASON_VR11;
  } else if (p.vr_end.code == 12) {
    p.reason = VP_REASON_VR12;
    p.data = static_cast<int16_t>(p.vr_end.data);
  } else {
    tr(p.pib, "error VR stop", p.vr_end.code);
    p.invalid(4);
    p.answer = false;
  }
}

}  // namespace

int playvoice(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  if (!off_hook(pib, funrc)) return kError;
  const PlayCheck ec = check_play_type(pib, funrc);
  if (ec == PlayCheck::kRefused) return kError;
  if (ec == PlayCheck::kBargeIn) {
    if (v->usBusType == NIF_BUS_SC) ts_makeniflisten(pib, -1);
    return append_playrep(pib, rep, "playvce", "playvoice",
                          VPD_PLAYREP_DATA{VP_REASON_STREAMSTOP, 0, 0, 0}, funrc);
  }
  Play p{{pib, req, sender, rep, funrc, aux}};
  if (!read_play(p) || (p.adsi && !set_adsi_play(p))) return kError;
  DV_TPT* tpt = (p.flags & VP_PLAY_TONEEND) != 0 ? v->pPlayTpt : v->pPlayNoDigit;
  set_uio(v, pib->sInst + kHandleRecord);
  if (p.vr && !start_cut(p)) return kError;
  const bool sc = v->usBusType == NIF_BUS_SC;
  if (sc && ts_makeniflisten(pib, v->lOwnTx) != 0) {
    *funrc = VP_RC_ERROR;
    end_cut(p);
    return p.result == kFatal ? kFatal : kError;
  }
  if (const PlayStart go = play_start(pib, funrc, &p.reason, &p.tones); go == PlayStart::kFailed)
    p.answer = false;
  else if (go == PlayStart::kGo)
    run_play(p, tpt);
  end_cut(p);
  if (p.watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (p.vr_end.got) vr_end_reason(p);
  if (sc) ts_makeniflisten(pib, -1);
  if (p.answer &&
      append_playrep(pib, rep, "playvce", "playvoice",
                     VPD_PLAYREP_DATA{p.reason, p.tones, p.data, p.bytes}, funrc) == kFatal)
    return kFatal;
  if (p.result == kFatal) return kFatal;
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
