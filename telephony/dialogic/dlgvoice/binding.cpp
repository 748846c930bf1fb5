// DLGVOICE: the voice instance data, binding to the session's line at
// attach and detach, the call status, the nifstop thread, the digit types of
// a call and the instance dump.
#include <cstring>
#include <string>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "parmlib.h"
#include "phsubr.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"

namespace dlgvoice {
namespace {

constexpr uint16_t kChanDataSize = 100;
constexpr uint16_t kNifStopBuffer = 60;
constexpr int kEndCallTries = 5;
constexpr uint32_t kEndCallRetry = 50;
constexpr uint16_t kDetectTime = 6000;  // tenths of a second
constexpr uint16_t kMaxDigType = 1;     // DTMF only
constexpr uint16_t kDigTypeDpdz = D_DPDZ | D_DTMF;

using subframe::get;

// An unsigned decimal number of at most `max`.
bool number(const char* text, uint32_t max, uint32_t* out) {
  if (text == nullptr || *text == 0) return false;
  uint32_t v = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

bool yes_no(const char* text, bool* out) {
  if (text == nullptr) return false;
  const char c = static_cast<char>(*text & ~0x20);
  if (c != 'Y' && c != 'N') return false;
  *out = c == 'Y';
  return true;
}

// Ends a termination list: linked to `next`, or the end when there is none.
void link_to(DV_TPT& e, DV_TPT* next) {
  e.tp_type = next != nullptr ? IO_LINK : IO_EOT;
  e.tp_nextp = next;
}

const char* bus_name(uint16_t bus) {
  return bus == NIF_BUS_PEB ? "PEB" : bus == NIF_BUS_SC ? "SCbus" : "none";
}

}  // namespace

int init_instance(PIB* init, VoiceInst* v, PRM_CFG* cfg, uint16_t channel, uint16_t instance) {
  v->sPEBSlot = -1;
  st(v->sChan, -1);
  v->sBoard = -1;
  v->sChanNum = -1;
  v->sNifWatch = -1;
  v->usToneType = 'T';
  v->usLastRecLaw = 1000;
  v->usLastPlayLaw = 1000;

  int rc = 0;
  auto bad = [&](const char* key, const char* value) {
    ts_loginterr(init, 1, "%s inst %u channel %u parameter %s=%s not valid", kTitle, instance,
                 channel, key, value != nullptr ? value : "(none)");
    rc = 106;
  };
  const char* value = nullptr;
  if (prmgetchanvalue(init, cfg, channel, "RECF", PRM_MODE_ERROR, &value) != 0) {
    bad("RECF", nullptr);
  } else {
    uint32_t f = 0;
    number(value, 99, &f);
    switch (f) {
      case 24:
        v->usCfgRecRate = 6000, v->usCfgRecMode = MD_ADPCM;
        break;
      case 32:
        v->usCfgRecRate = 8000, v->usCfgRecMode = MD_ADPCM;
        break;
      case 48:
        v->usCfgRecRate = 6000, v->usCfgRecMode = MD_PCM;
        break;
      case 64:
        v->usCfgRecRate = 8000, v->usCfgRecMode = MD_PCM;
        break;
      default:
        bad("RECF", value);
    }
  }
  struct Num {
    const char* key;
    uint16_t* field;
    uint32_t max;
  } const nums[] = {{"TITM", &v->usItt, 0xFFFF}, {"TTMO", &v->usTtmo, 0xFFFF}};
  for (const Num& n : nums) {
    uint32_t x = 0;
    value = nullptr;
    if (prmgetchanvalue(init, cfg, channel, n.key, PRM_MODE_ERROR, &value) != 0 ||
        !number(value, n.max, &x))
      bad(n.key, value);
    else
      *n.field = static_cast<uint16_t>(x);
  }
  bool flag = false;
  value = nullptr;
  if (prmgetchanvalue(init, cfg, channel, "AGC", PRM_MODE_ERROR, &value) != 0 ||
      !yes_no(value, &flag))
    bad("AGC", value);
  else
    v->usGain = flag ? MD_GAIN : MD_NOGAIN;
  value = nullptr;
  if (prmgetchanvalue(init, cfg, channel, "DPD", PRM_MODE_WARNING, &value) == 0) {
    if (!yes_no(value, &flag))
      bad("DPD", value);
    else
      v->lDpdCfg = flag ? 1 : 0;
  }
  uint32_t sil = 0;
  value = nullptr;
  if (prmgetchanvalue(init, cfg, channel, "RSIL", PRM_MODE_ERROR, &value) != 0 ||
      !number(value, 0xFFFF / 10, &sil))
    bad("RSIL", value);
  else
    v->usRecEndSil = static_cast<uint16_t>(sil * 10);
  return rc;
}

void build_tpts(VoiceInst* v) {
  const uint16_t cap = comp().usPlayCap;
  v->aPlayTpt[0] = tpt_entry(DX_MAXDTMF, 1, TF_LEVEL | TF_USE);
  v->aPlayTpt[1] = DV_TPT{};
  DV_TPT* last = &v->aPlayTpt[0];
  if (cap != 0) {
    v->aPlayTpt[1] = tpt_entry(DX_MAXTIME, cap, 0);
    last = &v->aPlayTpt[1];
  }
  link_to(*last, v->pHupNoSil);
  v->pPlayTpt = &v->aPlayTpt[0];
  v->pPlayNoDigit = cap != 0 ? &v->aPlayTpt[1] : v->pHupNoSil;

  v->aDetTpt[0] = tpt_entry(DX_MAXDTMF, 1, TF_LEVEL | TF_USE);
  v->aDetTpt[1] = tpt_entry(DX_MAXTIME, kDetectTime, 0);
  link_to(v->aDetTpt[1], v->pHup);
  v->aDetTpt[2] = tpt_entry(DX_MAXTIME, 1, 0);
  link_to(v->aDetTpt[2], v->pHup);
  v->aDetTpt[3] = tpt_entry(DX_MAXDTMF, 1, TF_LEVEL | TF_USE);
  v->aDetTpt[4] = tpt_entry(DX_MAXTIME, 0, 0);
  link_to(v->aDetTpt[4], v->pHupNoSil);
  v->pWaitDigit = &v->aDetTpt[3];
  v->pWaitNoDigit[0] = v->pWaitNoDigit[1] = &v->aDetTpt[4];
}

int attachsig(PIB* pib) {
  VoiceInst* v = vi(pib);
  NIF_CHANDATA cd{};
  // A call signal of the line may come before its answer.
  const auto call_signal = [pib](uint16_t type, const uint8_t*, uint16_t, uint32_t sender) {
    if (type != VPID_NEWCALL && type != VPID_ENDCALL) return false;
    callmsg(pib, type, sender);
    return true;
  };
  if (const int got = subframe::request_chandata(pib, "VP", kChanDataSize, &cd, call_signal);
      got != kDone)
    return got;
  int rc;

  v->usBusType = static_cast<uint16_t>(cd.sBusType);
  v->sPEBSlot = cd.sPEBSlot;
  v->lNifTx = cd.lNifTxSlot;
  v->lShare = cd.lShare;
  st(v->sChan, cd.sChan);
  v->sBoard = cd.sBoard;
  v->sChanNum = cd.sChanNum;
  v->lOwnTx = cd.lVoxTxSlot;
  v->pHup = cd.pHupTpt;
  v->pHupNoSil = cd.pHupNoSilTpt;
  v->lUseNifDiscon = cd.lDetDiscon;
  v->usToneType = static_cast<uint16_t>(cd.sToneType);
  v->usBusLaw = static_cast<uint16_t>(cd.sBusLaw);
  v->bFlashChar = cd.bSeparator;
  trf(pib, "bus=%d peb=%d vpsc=%d nifsc=%d sh=%s cd=%d bd=%d, ch=%d, ptpt=%p ptptnosil=%p",
      v->usBusType, v->sPEBSlot, v->lOwnTx, v->lNifTx, v->lShare != 0 ? "yes" : "no", v->sChan,
      v->sBoard, v->sChanNum, static_cast<void*>(v->pHup), static_cast<void*>(v->pHupNoSil));

  build_tpts(v);
  v->usLastPlayRate = v->usLastPlayMode = v->usLastRecRate = v->usLastRecMode = 0;

  int result = kDone;
  if (v->lShare == 0) {
    if (v->usBusType == NIF_BUS_SC) {
      long slot = v->lNifTx;
      SC_TSINFO ts{1, &slot};
      DxTraceCall(pib, 0, "dx_listen", "attachsig", v->sChan, nullptr, nullptr, "tslot=%d",
                  v->lNifTx);
      rc = dx_listen(v->sChan, &ts);
      DxTraceResult(pib, "dx_listen", "attachsig", static_cast<int16_t>(rc), v->sChan, 0, 0);
      if (rc == -1) {
        ts_loginterr(pib, 1, "VP attach dx_listen %d %ld", rc, ATDV_LASTERR(v->sChan));
        result = kFatal;
      }
    } else {
      tr(pib, "No PEB routing, ts", v->sPEBSlot);
      ts_loginterr(pib, 0, "VP attach non SCbus - type %d", v->usBusType);
    }
  }
  if (result == kDone) {
    const DX_UIO uio{playuio, recorduio, seekuio};
    DxTraceCall(pib, 0, "dx_setuio", "attachsig", v->sChan, nullptr, nullptr, nullptr);
    rc = dx_setuio(uio);
    DxTraceResult(pib, "dx_setuio", "attachsig", static_cast<int16_t>(rc), v->sChan, 0, 0);
    if (rc == -1) {
      ts_loginterr(pib, 1, "VP attach dx_setuio %d %ld", rc, ATDV_LASTERR(v->sChan));
      result = kFatal;
    }
  }
  if (result == kDone) {
    tr(pib, "set uio xfer size to 16k");
    DxTraceCall(pib, 0, "dx_setchxfercnt", "attachsig", v->sChan, nullptr, nullptr, nullptr);
    rc = dx_setchxfercnt(v->sChan, DX_XFER_16K);
    DxTraceResult(pib, "dx_setchxfercnt", "attachsig", static_cast<int16_t>(rc), v->sChan, 0, 0);
    tr(pib, "dx_setchxfercnt rc", rc);
    endcall_tones(pib);
  }
  return result;
}

int detachsig(PIB* pib) {
  VoiceInst* v = vi(pib);
  if (v->lShare != 0 || v->sPEBSlot < 1) return kDone;
  trf(pib, "dx_route, detach, bd=%d, chan=%d, tslot=-1", v->sBoard, v->sChanNum);
  DxTraceCall(pib, 0, "dx_route", "detachsig", v->sBoard, nullptr, nullptr, "chan=%d tslot=-1",
              v->sChanNum);
  const int rc = dx_route(v->sBoard, v->sChanNum, -1);
  DxTraceResult(pib, "dx_route", "detachsig", static_cast<int16_t>(rc), v->sBoard, 0, 0);
  if (rc == -1) {
    ts_loginterr(pib, 1, "VP detach dx_route %ld", ATDV_LASTERR(v->sBoard));
    return kError;
  }
  return kDone;
}

void stop_delay_pause(PIB* pib) {
  VoiceInst* v = vi(pib);
  const uint32_t delay = comp().ulStopDelay;
  const uint32_t since = now_ms() - ld(v->ulLastStop);
  if (since < delay) {
    tr(pib, "pausing so next call is not too soon", static_cast<int>(delay - since));
    pause_ms(delay - since);
  }
}

void start_echo_cancel(PIB* pib) {
  tr(pib, ts_ecstartrec(pib, vi(pib)->lOwnTx) == 1 ? "EC successfully started" : "EC not started");
}

bool by_address_refused(PIB* pib, uint32_t sender, const char* function) {
  if (MSG_ADDR_COMP(sender) != COMP_SESSIONS) return false;
  tr(pib, "voice by address from a client", MSG_ADDR_INST(sender));
  ts_loginterr(pib, 1, "VP %s by address refused, from session %d", function,
               MSG_ADDR_INST(sender));
  return true;
}

bool off_hook(const PIB* pib, int16_t* funrc) {
  if (line_hook(pib) == 1) return true;
  *funrc = VP_RC_NOTOFFHOOK;
  return false;
}

const void* find_cmd(PIB* pib, HTLDS req, uint16_t type, size_t size, const char* trace,
                     const char* log, bool with_code, int16_t* funrc, int32_t* aux, uint16_t* len) {
  uint16_t found = 0, elen = 0;
  void* el = nullptr;
  const int16_t trc = TLDS_Find(pib, req, type, TLDS_FIRST, &found, &elen, &el);
  if (trc == TLDS_OK && elen >= size) {
    if (len != nullptr) *len = elen;
    return el;
  }
  const int code = with_code ? trc : 0;
  tr(pib, trace, code);
  if (log != nullptr) ts_loginterr(pib, 1, log, code);
  *funrc = VP_RC_MISSING;
  *aux = type;
  return nullptr;
}

PlayCheck check_play_type(PIB* pib, int16_t* funrc) {
  switch (ts_eccheckplaytype(pib)) {
    case 1:
      *funrc = VP_RC_ERROR;
      return PlayCheck::kRefused;
    case 2:
      *funrc = VP_RC_ECPLAYTYPE;
      return PlayCheck::kRefused;
    case 4:
      tr(pib, "existing bargein");
      return PlayCheck::kBargeIn;
    default:
      return PlayCheck::kPlay;
  }
}

int getcallstatus(PIB* pib, uint32_t sender) {
  VoiceInst* v = vi(pib);
  int16_t hook = VP_HOOK_OFF, call = VP_CALL_UNKNOWN;
  const bool off_hook = line_hook(pib) != 0;
  if (!off_hook) {
    hook = VP_HOOK_ON;
  } else {
    st(v->lDetActive, 1);
    st(v->lDetStop, 0);
  }
  const long digits = ATDX_BUFDIGS(v->sChan);
  if (digits == -1) {
    ts_loginterr(pib, 1, "VP gencallstatus get num dig %ld %ld", digits, ATDV_LASTERR(v->sChan));
    st(v->lDetActive, 0);
    return kFatal;
  }
  const int16_t tones = static_cast<int16_t>(digits);

  if (off_hook) {
    monitor_disconnect_init(pib);
    if (ld(v->lVpActive) != 0) {
      const int handle = pib->sInst + kHandleDiscard;
      v->aIott[0] = DX_IOTT{};
      v->aIott[0].io_type = IO_UIO | IO_CONT;
      v->aIott[0].io_fhandle = handle;
      v->aIott[0].io_length = -1;
      v->aIott[1] = DX_IOTT{};
      v->aIott[1].io_type = IO_UIO | IO_EOT;
      v->aIott[1].io_fhandle = handle;
      if (ld(v->lDetStop) != 0) {
        tr(pib, "detect discon stop outside dial");
        call = VP_CALL_GONE;
      } else {
        arm_discard_record(pib, sender);
        stop_delay_pause(pib);
        st(v->ulStartTime, now_ms());
        DxTraceCall(pib, 0, "dx_rec", "getcallstatus", v->sChan, &v->aDetTpt[2], nullptr,
                    "rec controls=%04X", MD_NOGAIN);
        const int rc = dx_rec(v->sChan, v->aIott, &v->aDetTpt[2], MD_NOGAIN);
        DxTraceResult(pib, "dx_rec", "getcallstatus", static_cast<int16_t>(rc), v->sChan, 0, 1);
        cs_eventsem_post(v->hStopEvent);
        disarm_record(pib);
        if (rc == -1) {
          ts_loginterr(pib, 1, "VP getcallstatus record %d %ld", rc, ATDV_LASTERR(v->sChan));
          monitor_disconnect_stop(pib);
          st(v->lDetActive, 0);
          return kFatal;
        }
        const long mask = ATDX_TERMMSK(v->sChan);
        if ((mask & TM_USRSTOP) != 0) st(v->ulLastStop, now_ms());
        if ((mask & kHangupMask) != 0) {
          call = VP_CALL_GONE;
        } else if ((mask & TM_MAXTIME) != 0) {
          tr(pib, "gencallstatus not discon");
          call = VP_CALL_CONNECTED;
        } else {
          tr(pib, "gencallstatus rec term unexpect/err", static_cast<int>(mask));
        }
      }
      monitor_disconnect_stop(pib);
    } else {
      call = VP_CALL_GONE;
    }
  }
  st(v->lDetActive, 0);
  trf(pib, "status - hook=%d call=%d num tones=%d", hook, call, tones);
  const VPID_STATUSREP_DATA rep{hook, call, tones};
  tr(pib, "getcallstatus reply");
  const int rc = send_element(pib, sender, MSG_PRIORITY_MED, VPID_STATUSREP, &rep, sizeof rep);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "%s getcallstatus reply error %d", kTitle, rc);
    return kFatal;
  }
  return kDone;
}

void nifstop(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  Component& c = comp();
  tr_enter(pib, "nifstop");
  cs_eventsem_wait(c.hStart, -1);
  for (;;) {
    uint8_t buf[kNifStopBuffer];
    uint32_t sender = 0;
    uint16_t len = 0;
    const int rc = TSMsgGet(pib, buf, sizeof buf, -1, &sender, &len);
    if (rc != MSG_OK) {
      tr(pib, "nifstop TSMsgGetCmd error", rc);
      ts_loginterr(pib, 1, "nifstop TSMsgGetCmd error %d", rc);
      continue;
    }
    const uint16_t type = len >= 2 ? get<uint16_t>(buf) : 0;
    const uint8_t* data = buf + TLDS_ELEMENT_HEAD;
    const uint16_t dlen = len >= TLDS_ELEMENT_HEAD ? static_cast<uint16_t>(len - 4) : 0;
    if (type == VPID_NIFSTOP && dlen >= sizeof(NIF_NIFSTOP_DATA)) {
      const auto stop = get<NIF_NIFSTOP_DATA>(data);
      PIB* target = instance_pib(stop.sInst);
      if (target == nullptr) {
        tr(pib, "nifstop inval inst", stop.sInst);
        ts_loginterr(pib, 1, "VP nifstop invalid stop instance %d", stop.sInst);
        continue;
      }
      VoiceInst* v = vi(target);
      if (ld(v->lVpActive) == 0) {
        tr(pib, "stop VP req for inactive inst", stop.sInst);
        continue;
      }
      tr(pib, "stop req for active inst", stop.sInst);
      st(v->lVpStopped, 1);
      const int16_t chan = ld(v->sChan);
      const uint32_t t0 = now_ms();
      DxTraceCall(pib, 0, "dx_stopch", "nifstop", chan, nullptr, nullptr, nullptr);
      const int src = dx_stopch(chan, EV_SYNC);
      DxTraceResult(pib, "dx_stopch", "nifstop", static_cast<int16_t>(src), chan, 0, 0);
      const uint32_t took = now_ms() - t0;
      if (took > kLongStop)
        ts_loginterr(pib, 0, "vpnifstop for inst %d long, time=%u", stop.sInst, took);
      if (src != 0) {
        tr(pib, "stop VP on NIF signal error", src);
        ts_loginterr(pib, 1, "VP stop on NIF disconnect %d %ld", src, ATDV_LASTERR(chan));
      }
    } else if (type == TSID_SETTRACE) {
      std::atomic_ref<uint16_t>(c.usNifStopTraceChanges).fetch_add(1, std::memory_order_relaxed);
      tr(pib, "set trace signal start");
      if (dlen >= 4 + sizeof(TRACESW)) {
        TRACESW sw;
        std::memcpy(&sw, data + 4, sizeof sw);
        tr_change_sw(pib, &sw, static_cast<int>(get<uint32_t>(data) & 1));
      }
      tr(pib, "set trace signal end");
    } else if (type == TSID_FLUSHTRACE) {
      tr(pib, "Trace flushed by", MSG_ADDR_COMP(sender));
      tr_trace_flush(pib);
    } else {
      tr(pib, "nifstop TSMsgGet type", type);
      ts_loginterr(pib, 1, "VP nifstop TSMsgGet type error %d", type);
    }
  }
}

void newcall_tones(PIB* pib) {
  VoiceInst* v = vi(pib);
  v->lFirstGetTones = 1;
  uint16_t type = kMaxDigType;
  if (v->lDpdCfg != 0) {
    v->lDpAllowed = 1;
    type = kDigTypeDpdz;
  }
  if (type == v->usDigType) return;
  tr(pib, "new digit flag value", type);
  DxTraceCall(pib, 0, "dx_setdigtyp", "newcall_tones", v->sChan, nullptr, nullptr, "sNewMode=%04X",
              type);
  const int rc = dx_setdigtyp(v->sChan, type);
  DxTraceResult(pib, "dx_setdigtyp", "newcall_tones", static_cast<int16_t>(rc), v->sChan, 0, 0);
  if (rc == -1) {
    ts_loginterr(pib, 1, "VP newcall set D_DPDZ+D_DTMF attr %d %ld", rc, ATDV_LASTERR(v->sChan));
    tr(pib, "set D_DPDZ dig attr error");
    return;
  }
  v->usDigType = type;
}

void endcall_tones(PIB* pib) {
  VoiceInst* v = vi(pib);
  v->lDpAllowed = 0;
  if (v->usDigType == kMaxDigType) return;
  for (int n = 1; n <= kEndCallTries; ++n) {
    DxTraceCall(pib, 0, "dx_setdigtyp", "endcall_tones", v->sChan, nullptr, nullptr,
                "sNewMode=%04X", kMaxDigType);
    const int rc = dx_setdigtyp(v->sChan, kMaxDigType);
    DxTraceResult(pib, "dx_setdigtyp", "endcall_tones", static_cast<int16_t>(rc), v->sChan, 0, 0);
    if (rc != -1) {
      v->usDigType = kMaxDigType;
      return;
    }
    if (n == kEndCallTries) {
      tr(pib, "set D_DTMF dig attr error");
      ts_loginterr(pib, 1, "VP endcall set D_DTMF attr %d %ld", rc, ATDV_LASTERR(v->sChan));
      return;
    }
    pause_ms(kEndCallRetry);
  }
}

int cleartones(PIB* pib, HTLDS, uint32_t, HTLDS, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  DxTraceCall(pib, 0, "dx_clrdigbuf", "cleartones", v->sChan, nullptr, nullptr, nullptr);
  const int rc = dx_clrdigbuf(v->sChan);
  DxTraceResult(pib, "dx_clrdigbuf", "cleartones", static_cast<int16_t>(rc), v->sChan, 0, 0);
  if (rc == -1) {
    tr(pib, "cleartones clr");
    ts_loginterr(pib, 1, "VP cleartones clr %d %ld", rc, ATDV_LASTERR(v->sChan));
    *funrc = VP_RC_ERROR;
    return kError;
  }
  return kDone;
}

int counttones(PIB* pib, HTLDS, uint32_t, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  const long n = ATDX_BUFDIGS(v->sChan);
  if (n == -1) {
    ts_loginterr(pib, 1, "VP counttones getnum %ld %ld", n, ATDV_LASTERR(v->sChan));
    *funrc = VP_RC_ERROR;
    return kError;
  }
  const int16_t count = static_cast<int16_t>(n);
  const int16_t rc = TLDS_Append(pib, rep, VPD_CNTTONESREP, sizeof count, &count);
  if (rc != TLDS_OK) {
    tr(pib, "counttones resp append", rc);
    ts_loginterr(pib, 1, "VP counttones resp append failed %d", rc);
    *funrc = VP_RC_ERROR;
    return kError;
  }
  return kDone;
}

void dump_instance(FILE* f, PIB* pib, int i) {
  const VoiceInst* v = vi(pib);
  Component& c = comp();
  const int16_t chan = ld(v->sChan);
  std::fprintf(f, "    inst data at %p, PEB timeslot=%d, NIFShare=%s\n",
               static_cast<const void*>(v), v->sPEBSlot, v->lShare != 0 ? "yes" : "no");
  std::fprintf(f, "    bus type=%s (%d), our tx slot=%d, NIF tx slot=%d\n", bus_name(v->usBusType),
               v->usBusType, v->lOwnTx, v->lNifTx);
  std::fprintf(f, "    chan desc=%d, board desc=%d, channel=%d, chan state=%d\n", chan, v->sBoard,
               v->sChanNum, chan >= 0 ? static_cast<int>(ATDX_STATE(chan)) : -999);
  std::fprintf(f, "    Det Discon act=%u stop=%u, NIF inst=%d start=%u\n",
               static_cast<unsigned>(ld(v->lDetActive)), static_cast<unsigned>(ld(v->lDetStop)),
               v->sNifWatch, ld(v->ulStartTime));
  std::fprintf(f, "    last play- rate=%u mode=%u enc=%u, last rec- rate=%u mode=%u enc=%u\n",
               v->usLastPlayRate, v->usLastPlayMode, v->usLastPlayLaw, v->usLastRecRate,
               v->usLastRecMode, v->usLastRecLaw);
  std::fprintf(f, "    cfg play- rate=%u mode=%u, cfg rec- rate=%u mode=%u\n", v->usCfgPlayRate,
               v->usCfgPlayMode, v->usCfgRecRate, v->usCfgRecMode);
  std::fprintf(f, "    int tone TO=%u, get tone TO=%u, tone type=%c, AGC=%u RecEndSil=%u\n",
               v->usItt, v->usTtmo, static_cast<char>(v->usToneType), v->usGain, v->usRecEndSil);
  std::fprintf(f, "    last play buffer=%p, IOTT addr=%p\n", v->pLastPlayBuf,
               static_cast<const void*>(v->aIott));
  std::fprintf(f, "    usenifdiscon=%u, vpactive=%u, vpstopped=%u\n",
               static_cast<unsigned>(v->lUseNifDiscon), static_cast<unsigned>(ld(v->lVpActive)),
               static_cast<unsigned>(ld(v->lVpStopped)));
  std::fprintf(f,
               "    ADSIAlertLen=%u, AlertAmp=%u, MaxAckWait=%u, MinAckLen=%u AckPause=%u "
               "tone=%04X\n",
               static_cast<unsigned>(v->alAdsi[0]), static_cast<unsigned>(v->alAdsi[1]),
               static_cast<unsigned>(v->alAdsi[2]), static_cast<unsigned>(v->alAdsi[3]),
               static_cast<unsigned>(v->alAdsi[4]), v->usDtInit);
  std::fprintf(
      f, "    dpd enabled=%u, digit flag=%04X, 1st get tone=%u, allow dpd=%u stop comp=%d\n",
      static_cast<unsigned>(v->lDpdCfg), v->usDigType, static_cast<unsigned>(v->lFirstGetTones),
      static_cast<unsigned>(v->lDpAllowed), ld(v->sStopComp));
  std::fprintf(f, "    bus law=%d, last stop=%u, stream ready=%d\n", v->usBusLaw, ld(v->ulLastStop),
               ld(v->lStreamReady));
  const auto stat = [&](int k) { return ld(v->aulStats[k]); };
  std::fprintf(f, "    stopinstnotact=%u, stopinsterror=%u, stopinstnostop=%u\n", stat(kInstNotAct),
               stat(kInstError), stat(kInstNoStop));
  std::fprintf(f, "    stopplaynotact=%u, stopplayerror=%u, stopplaynostop=%u\n", stat(kPlayNotAct),
               stat(kPlayError), stat(kPlayNoStop));
  std::fprintf(f, "    stopdisnotact=%u, stopdiserror=%u, stopdisnostop=%u\n", stat(kDisNotAct),
               stat(kDisError), stat(kDisNoStop));
  std::fprintf(f, "    stopinsttime=%u, stopplaytime=%u, stopdetdtime=%u\n", stat(kInstTime),
               stat(kPlayTime), stat(kDisTime));
  std::fprintf(f, "    lastrecuio=%u, lastrecsize=%u\n", ld(v->ulLastRecUio), ld(v->ulRecUioBytes));
  std::fprintf(f, "    stopevent=%p, UIOevent=%p, max1stUIO=%u, streamrec=%u\n", v->hStopEvent,
               v->hUioEvent, ld(v->ulMax1stUio), static_cast<unsigned>(ld(v->lStreamRec)));
  for (int k = 0; k < 2; ++k)
    std::fprintf(f, "    IOTT%d - typ=%d fd=%d ofset=%ld len=%ld\n", k + 1, v->aIott[k].io_type,
                 v->aIott[k].io_fhandle, static_cast<long>(v->aIott[k].io_offset),
                 v->aIott[k].io_length);
  std::fflush(f);
  if (c.aPlay != nullptr) {
    const PlayCtl& p = c.aPlay[i];
    std::fprintf(f, "    UIO Play Control block at %p\n", static_cast<const void*>(&p));
    std::fprintf(f, "      active=%d, error=%d, IV addr=(%d %d), pib=%p\n", p.lActive, p.lError,
                 MSG_ADDR_COMP(p.ulRequester), MSG_ADDR_INST(p.ulRequester),
                 static_cast<void*>(p.pib));
    std::fprintf(f, "      data addr=%p, len=%ld, left=%ld, pos=%ld, bLast=%d\n",
                 static_cast<const void*>(p.pData), static_cast<long>(p.lLen),
                 static_cast<long>(p.lLeft), static_cast<long>(p.lPos), p.lLast);
    std::fprintf(f, "      prev data=%p, len=%ld, prev-1 data=%p, len=%ld\n",
                 static_cast<const void*>(p.pPrev), static_cast<long>(p.lPrevLen),
                 static_cast<const void*>(p.pPrev1), static_cast<long>(p.lPrev1Len));
    std::fprintf(f, "      cont blks=%u, repeats=%u, data played=%ld st time=%ld\n", p.usChunks,
                 p.usRepeats, static_cast<long>(p.lReceived), static_cast<long>(p.lStartTime));
    std::fprintf(f, "      time last call=%ld, last call-1=%ld, last ret=%d, UIOcalls=%u\n",
                 static_cast<long>(p.lLastCall), static_cast<long>(p.lLastCall1), p.sLastRet,
                 p.usCalls);
    std::fprintf(f, "      pos=%u, uio_read=%p, sti_instance=%d\n", p.usProgress,
                 reinterpret_cast<void*>(p.pfnRead), p.lStiInst);
  } else {
    std::fprintf(f, "Play controls array is NULL!!!!\n");
  }
  std::fflush(f);
  if (c.aRec != nullptr) {
    const RecCtl& r = c.aRec[i];
    std::fprintf(f, "    UIO Record Control block at %p\n", static_cast<const void*>(&r));
    std::fprintf(f, "      active=%d, error=%d, IV addr=(%d %d), pib=%p\n", ld(r.lActive), r.lError,
                 MSG_ADDR_COMP(r.ulRequester), MSG_ADDR_INST(r.ulRequester),
                 static_cast<void*>(r.pib));
    std::fprintf(f, "      buf len=%lu, data addr=%p, left=%ld, pos=%ld\n",
                 static_cast<unsigned long>(r.ulBufLen), static_cast<void*>(r.pBuf),
                 static_cast<long>(r.lLeft), static_cast<long>(r.lPos));
    std::fprintf(f, "      data sent=%lu, uio_write=%p, sto_instance=%d\n",
                 static_cast<unsigned long>(r.ulSent), reinterpret_cast<void*>(r.pfnWrite),
                 r.lStoInst);
  } else {
    std::fprintf(f, "Record controls array is NULL!!!!\n");
  }
  std::fflush(f);
}

}  // namespace dlgvoice
