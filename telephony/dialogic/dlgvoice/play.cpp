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
  const void* el = find_cmd(pib, req, VPD_PLAYCMD, VPD_PLAYCMD_SIZE, "playvoice find cmd1",
                            "VP playvoice find command 1 error %d", true, funrc, aux);
  if (el == nullptr) return kError;
  const auto* chunk = at<const uint8_t*>(el, VPD_PLAYCMD_OFF_CHUNK);
  const uint32_t chunk_len = at<uint32_t>(el, VPD_PLAYCMD_OFF_CHUNKLEN);
  const uint16_t ctl = at<uint16_t>(el, VPD_PLAYCMD_OFF_CHUNKCTL);
  const uint16_t flags = at<uint16_t>(el, VPD_PLAYCMD_OFF_PLAYFLAGS);
  const int16_t vocab = at<int16_t>(el, VPD_PLAYCMD_OFF_VOCAB);
  const uint16_t rate_code = at<uint16_t>(el, VPD_PLAYCMD_OFF_RATE);
  const uint16_t enc = at<uint16_t>(el, VPD_PLAYCMD_OFF_ENCODING);
  const uint16_t law = at<uint16_t>(el, VPD_PLAYCMD_OFF_LAW);
  const bool vr = (flags & (VP_PLAY_VR | VP_PLAY_VR_MODE2)) != 0;
  if (vr) {
    const int check = ts_checkstreaming(pib, VPF_PLAYVOICE);
    if (check == 1 || check == 2) {
      *funrc = check == 1 ? VP_RC_ERROR : VP_RC_STREAMING;
      return kError;
    }
  }
  if (chunk == nullptr) {
    tr(pib, "playvoice no data");
    ts_loginterr(pib, 1, "VP playvoice no refd data");
    *funrc = VP_RC_INVALID;
    *aux = 1;
    return kError;
  }
  uint16_t rate = 0;
  if (!play_rate(pib, v, rate_code, "playvoice", &rate, funrc, aux)) return kError;
  uint16_t mode = rate == 8000 ? PM_SR8 : PM_SR6;
  bool adsi = false;
  switch (enc) {
    case 2:
      mode |= MD_PCM | (law == 1 ? PM_ALAW : 0);
      break;
    case 3:
      mode |= MD_ADPCM;
      break;
    case 98:
    case 99:
      mode |= cfg_mode(v);
      break;
    case 4:
      adsi = true;
      break;
    default:
      tr(pib, "playvoice inv encoding", enc);
      ts_loginterr(pib, 1, "VP playvoice invalid MODE %d", enc);
      *funrc = VP_RC_INVALID;
      *aux = 3;
      return kError;
  }
  if (adsi) {
    tr(pib, "ADSI encoded data");
    const void* cont =
        find_cmd(pib, req, VPD_ADSICONT, sizeof(VPD_ADSICONT_DATA), "playvoice find adsi cont",
                 "VP playvoice find VPD_ADSICONT error %d", true, funrc, aux);
    if (cont == nullptr) return kError;
    VPD_ADSICONT_DATA a;
    std::memcpy(&a, cont, sizeof a);
    if (a.lMode == 2) {
      tr(pib, "ADSI data mode");
      mode |= PM_ADSI;
    } else if (a.lMode == 1) {
      tr(pib, "ADSI voice mode");
      mode |= PM_ADSI | PM_ADSIALERT;
    } else {
      tr(pib, "invalid playvoice adsi mode", a.lMode);
      ts_loginterr(pib, 1, "VP playvoice invalid ADSI mode %d", a.lMode);
      *funrc = VP_RC_INVALID;
      *aux = 5;
      return kError;
    }
    if (!set_adsi(pib, a)) {
      *funrc = VP_RC_ERROR;
      return kError;
    }
  }
  DV_TPT* tpt = (flags & VP_PLAY_TONEEND) != 0 ? v->pPlayTpt : v->pPlayNoDigit;
  const int handle = pib->sInst + kHandleRecord;
  v->aIott[0] = DX_IOTT{};
  v->aIott[0].io_type = IO_UIO | IO_EOT;
  v->aIott[0].io_fhandle = handle;
  v->aIott[0].io_length = -1;

  // Voice recognition may end the play: its cut-through first.
  bool cut = false;
  int16_t vr_inst = -1;
  long cut_tones = 0;
  if (vr) {
    const int16_t rec = attached(pib, kComponentVR);
    if (rec < 0) {
      *funrc = VP_RC_NOVR;
      return kError;
    }
    const uint32_t to = MSG_ADDR(kComponentVR, rec);
    const VRID_CTREQ_DATA ct{static_cast<int16_t>((flags & VP_PLAY_VR_MODE2) != 0 ? 2 : 1), vocab,
                             v->sChan};
    tr(pib, "vr cutthru req msg send");
    int rc = send_element(pib, to, MSG_PRIORITY_MED, VRID_CTREQ, &ct, sizeof ct);
    if (rc != MSG_OK) {
      tr(pib, "cutthru msg put err", rc);
      ts_loginterr(pib, 1, "VP error %d sending VRID_CTREQ message", rc);
      // Mended: a failed cut-through set-up answers an error and a play reply.
      *funrc = VP_RC_ERROR;
      const VPD_PLAYREP_DATA r{VP_REASON_STOPPED, static_cast<int16_t>(ATDX_BUFDIGS(v->sChan)), 0,
                               0};
      TLDS_Append(pib, rep, VPD_PLAYREP, sizeof r, &r);
      return kError;
    }
    uint8_t ans[8] = {};
    uint16_t len = 0;
    rc = ts_getresponsemsg(pib, to, ans, sizeof ans, 0, &len, "getting VR CT resp");
    if (rc != MSG_OK || len < 8) {
      tr(pib, "cutthru rep get", rc);
      ts_loginterr(pib, 1, "VR error %d getting cutthru reply", rc);
      *funrc = VP_RC_ERROR;
      const VPD_PLAYREP_DATA r{VP_REASON_STOPPED, static_cast<int16_t>(ATDX_BUFDIGS(v->sChan)), 0,
                               0};
      TLDS_Append(pib, rep, VPD_PLAYREP, sizeof r, &r);
      return kError;
    }
    const auto answer = at<VRID_CTREP_DATA>(ans, 4);
    if (answer.sResult == 0) {
      cut = true;
      vr_inst = answer.sInst;
      cut_tones = ATDX_BUFDIGS(v->sChan);
    } else if (answer.sResult == 2) {
      tr(pib, "voice term not supported");
      *funrc = VP_RC_VRNOTERM;
      return kError;
    } else if (answer.sResult == 3) {
      tr(pib, "inval vocab");
      *funrc = VP_RC_INVALID;
      *aux = 4;
      return kError;
    } else {
      tr(pib, "cutthru result", answer.sResult);
      ts_loginterr(pib, 1, "VP cut-thru result %d", answer.sResult);
      *funrc = VP_RC_ERROR;
      return kError;
    }
  }

  int result = kDone;
  bool sc = v->usBusType == NIF_BUS_SC;
  int16_t reason = 0, tones = 0, data = 0;
  int32_t bytes = 0;
  bool answer = true;
  bool watch = false;
  VrEnd vr_end;
  const auto end_cut = [&] {
    if (!cut) return;
    tr(pib, "stopping VR voice term");
    const uint32_t to = MSG_ADDR(kComponentVR, vr_inst);
    int rc = send_element(pib, to, MSG_PRIORITY_HIGH, VRID_CTEND, &vr_inst, sizeof vr_inst);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s play voice stop VR signal error %d\n", kTitle, rc);
      tr(pib, "detect discon (VR stop) signal", rc);
      result = kFatal;
      cut = false;
      return;
    }
    uint8_t ans[64];
    uint16_t len = 0;
    rc = ts_getresponsemsg(pib, to, ans, sizeof ans, 0, &len, "getting VR CT resp");
    if (rc != MSG_OK)
      ts_loginterr(pib, 1, "Error %d getting end cutthru reply\n", rc);
    else if (at<uint16_t>(ans, 0) != VRID_CTENDREP)
      ts_loginterr(pib, 1, "Got msg type %d getting end cutthru reply\n", at<uint16_t>(ans, 0));
    cut = false;
  };

  if (sc && ts_makeniflisten(pib, v->lOwnTx) != 0) {
    *funrc = VP_RC_ERROR;
    end_cut();
    return result == kFatal ? kFatal : kError;
  }
  if (const PlayStart go = play_start(pib, funrc, &reason, &tones); go == PlayStart::kFailed) {
    answer = false;
  } else if (go == PlayStart::kGo) {
    watch = v->lUseNifDiscon != 0;
    PlayCtl& p = comp().aPlay[pib->sInst];
    p.lError = 0;
    p.ulRequester = sender;
    p.pib = pib;
    p.pData = chunk;
    p.lLeft = static_cast<int32_t>(chunk_len);
    p.lPos = 0;
    p.lLast = (ctl & VP_CHUNK_LAST) != 0 ? 1 : 0;
    p.lLen = p.lReceived = static_cast<int32_t>(chunk_len);
    p.pPrev = p.pPrev1 = nullptr;
    p.lPrevLen = p.lPrev1Len = 0;
    p.usChunks = p.usRepeats = p.usCalls = 0;
    p.lLastCall = p.lLastCall1 = 0;
    p.sLastRet = 0;
    p.usProgress = 0;
    p.pfnRead = nullptr;
    p.lStiInst = -1;
    st(p.lActive, 1);
    if ((ctl & VP_CHUNK_PACE) != 0 && sendpaceresp(pib, sender) != kDone) {
      ts_loginterr(pib, 1, "VP sendpaceresp %d", 2);
      *funrc = VP_RC_ERROR;
      answer = false;
    }
    start_echo_cancel(pib);
    p.lStartTime = seconds();
    st(v->sStopComp, -1);
    stop_delay_pause(pib);
    st(v->ulStartTime, now_ms());
    DxTraceCall(pib, 0, "dx_play", "playvoice", v->sChan, tpt, nullptr, "play controls=%04X", mode);
    const int rc = dx_play(v->sChan, v->aIott, tpt, mode);
    DxTraceResult(pib, "dx_play", "playvoice", static_cast<int16_t>(rc), v->sChan, 0, 1);
    st(v->lVpActive, 0);
    v->usLastPlayRate = rate;
    cs_eventsem_post(v->hStopEvent);
    long mask = 0;
    if (rc == -1) {
      st(p.lActive, 0);
      play_failed(pib, "playvoice", rc, mode, VP_RC_PLAYMODE, funrc);
      answer = false;
    } else {
      mask = ATDX_TERMMSK(v->sChan);
      tr(pib, "Term reason from dx_play", static_cast<int>(mask));
      handle_tpt_term(pib, mask);
      bytes = static_cast<int32_t>(ATDX_TRCOUNT(v->sChan));
      st(p.lActive, 0);
      if ((flags & VP_PLAY_CLRDIGITS) != 0) dx_clrdigbuf(v->sChan);
      tones = static_cast<int16_t>(ATDX_BUFDIGS(v->sChan));
      if ((mask & TM_EOD) != 0) {
        reason = ld(p.lError) != 0 ? VP_REASON_DATAFAIL : VP_REASON_EOD;
      } else if ((mask & TM_USRSTOP) != 0) {
        st(v->ulLastStop, now_ms());
        const int16_t stop = ld(v->sStopComp);
        if (watch && ld(v->lVpStopped) != 0) {
          reason = VP_REASON_HANGUP;
        } else if (cut && stop != 4) {
          uint8_t msg[16];
          uint16_t len = 0;
          const int r = ts_getresponsemsg(pib, MSG_ADDR(kComponentVR, vr_inst), msg, 10, 0, &len,
                                          "getting VR CT end msg");
          if (r != MSG_OK || len < 10) {
            tr(pib, "get from VR", r);
            reason = VP_REASON_STOPPED;
          } else {
            vr_end.got = true;
            vr_end.code = at<int16_t>(msg, 4);
            vr_end.data = at<int32_t>(msg, 6);
            cut = false;
          }
        } else if (stop == 16) {
          reason = VP_REASON_STREAMSTOP;
        } else {
          reason = VP_REASON_STOPPED;
        }
      } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
        reason = VP_REASON_TONE;
      } else if ((mask & TM_MAXTIME) != 0) {
        if (adsi) {
          tr(pib, "ADSI CAS response error");
          reason = VP_REASON_ADSIACK;
        } else {
          tr(pib, "playvoice term on may time");
          ts_loginterr(pib, 1, "VP playvoice term on time cap %d min.", comp().usPlayCap / 600);
          reason = VP_REASON_HANGUP;
        }
      } else if ((mask & (TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
        reason = VP_REASON_HANGUP;
      } else {
        tr(pib, "playvoice term reas", static_cast<int>(mask));
        ts_loginterr(pib, 1, "VP playvoice term reason %d", static_cast<int>(mask));
        *funrc = VP_RC_ERROR;
        answer = false;
      }
    }
  }
  end_cut();
  if (watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (vr_end.got) {
    if ((flags & VP_PLAY_TONEEND) != 0 && ATDX_BUFDIGS(v->sChan) != cut_tones) {
      reason = VP_REASON_TONE;
    } else if (vr_end.code == 11) {
      reason = VP_REASON_VR11;
    } else if (vr_end.code == 12) {
      reason = VP_REASON_VR12;
      data = static_cast<int16_t>(vr_end.data);
    } else {
      tr(pib, "error VR stop", vr_end.code);
      *funrc = VP_RC_INVALID;
      *aux = 4;
      answer = false;
    }
  }
  if (sc) ts_makeniflisten(pib, -1);
  if (answer && append_playrep(pib, rep, "playvce", "playvoice",
                               VPD_PLAYREP_DATA{reason, tones, data, bytes}, funrc) == kFatal)
    return kFatal;
  if (result == kFatal) return kFatal;
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
