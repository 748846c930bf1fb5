// DLGVOICE: function 2, voice record. The record callback fills buffers
// of the requester's chosen size and hands each full one over as
// IVID_RECDATA (the receiver owns and frees it, ts_free); the last one
// carries the voice header.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "phmem.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

constexpr uint32_t kSmallBuffer = 4096;
constexpr int kXfer4k = 0;
constexpr int kXfer16k = 2;
constexpr int16_t kLogssRecord = 4;

// Time caps of records for the voice function sub-server, by rate x bits.
struct Cap {
  int32_t bitrate;
  int32_t cap;  // tenths of a second
  int msg;
  int32_t per_ms;
};
constexpr Cap kCaps[4] = {{24000, 13200, 3852, 3},
                          {32000, 9600, 3853, 4},
                          {48000, 6600, 3854, 6},
                          {64000, 4800, 3855, 8}};
std::atomic<bool> g_capped[4];

DV_TPT entry(uint16_t type, uint16_t length, uint16_t flags) {
  DV_TPT t{};
  t.tp_type = IO_CONT;
  t.tp_termno = type;
  t.tp_length = length;
  t.tp_flags = flags;
  return t;
}

}  // namespace

int senduiobuf(PIB* pib, RecCtl& r, uint32_t amount, uint32_t flags, const VP_VOICEHDR* hdr) {
  std::vector<uint8_t> msg(IVID_RECDATA_LEN, 0);
  const uint16_t type = IVID_RECDATA;
  const uint16_t len = IVID_RECDATA_LEN - TLDS_ELEMENT_HEAD;
  std::memcpy(msg.data(), &type, 2);
  std::memcpy(msg.data() + 2, &len, 2);
  uint8_t* d = msg.data() + TLDS_ELEMENT_HEAD;
  void* buf = r.pBuf;
  const int32_t one = 1;
  std::memcpy(d, &buf, sizeof buf);
  std::memcpy(d + IVID_RECDATA_OFF_BYTES, &amount, 4);
  std::memcpy(d + IVID_RECDATA_OFF_FLAGS, &flags, 4);
  std::memcpy(d + IVID_RECDATA_OFF_ONE, &one, 4);
  if ((flags & VP_RECDATA_FINAL) != 0 && hdr != nullptr) {
    trf(pib, "vce hdr data- len=%dms, enc=%d, s-rate=%d, s-size=%d", hdr->lTimeMs, hdr->lEncoding,
        hdr->lRate, hdr->lBits);
    std::memcpy(d + IVID_RECDATA_OFF_HDR, hdr, sizeof *hdr);
  }
  const int rc =
      TSMsgPut(r.ulRequester, pib, MSG_PRIORITY_MED, static_cast<uint16_t>(msg.size()), msg.data());
  if (rc != MSG_OK) {
    tr(pib, "senduiobuf TSMsgPut", rc);
    ts_loginterr(pib, 1, "senduiobuf TSMsgPut error %d", rc);
    return kFatal;
  }
  r.pBuf = nullptr;  // the receiver's now
  return kDone;
}

// The record's part of the write callback: block b, n bytes. Mended: all
// the data is taken, over as many buffers as it needs.
int record_write(int b, const char* data, unsigned n) {
  RecCtl& r = comp().aRec[b];
  PIB* pib = r.pib;
  if (pib == nullptr || ld(r.lActive) == 0 || r.pBuf == nullptr) return -1;
  size_t at = 0;
  while (at < n) {
    if (r.lLeft == 0) {
      if (senduiobuf(pib, r, r.ulBufLen, 0, nullptr) != kDone) return -1;
      r.ulSent += r.ulBufLen;
      r.pBuf = static_cast<uint8_t*>(ts_malloc(pib, r.ulBufLen));
      if (r.pBuf == nullptr) {
        tr(pib, "rec buffer malloc");
        ts_loginterr(pib, 1, "no malloc memory for record");
        return -1;
      }
      r.lPos = 0;
      r.lLeft = static_cast<int32_t>(r.ulBufLen);
    }
    const size_t part = std::min<size_t>(n - at, static_cast<size_t>(r.lLeft));
    std::memcpy(r.pBuf + r.lPos, data + at, part);
    r.lPos += static_cast<int32_t>(part);
    r.lLeft -= static_cast<int32_t>(part);
    at += part;
  }
  return static_cast<int>(n);
}

int recordvoice(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  if (!off_hook(pib, funrc)) return kError;
  const void* el =
      find_cmd(pib, req, VPD_RECORDCMD, sizeof(VPD_RECORDCMD_DATA), "recordvoice find cmd",
               "VP recordvoice find command error %d", true, funrc, aux);
  if (el == nullptr) return kError;
  VPD_RECORDCMD_DATA cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  const auto invalid = [&](int32_t which) {
    *funrc = VP_RC_INVALID;
    *aux = which;
    return kError;
  };
  tr(pib, "controls sample", cmd.usRate);
  uint16_t rate;
  switch (cmd.usRate) {
    case 1:
      rate = 6000;
      break;
    case 2:
      rate = 8000;
      break;
    case 98:
      rate = v->usLastRecRate != 0 ? v->usLastRecRate : v->usCfgRecRate;
      break;
    case 99:
      rate = v->usCfgRecRate;
      break;
    default:
      tr(pib, "recordvoice inv rate", cmd.usRate);
      ts_loginterr(pib, 1, "VP recordvoice invalid rate %d", cmd.usRate);
      return invalid(2);
  }
  tr(pib, "controls coding", cmd.usEncoding);
  uint16_t coding;
  switch (cmd.usEncoding) {
    case 2:
      coding = MD_PCM;
      break;
    case 3:
      coding = MD_ADPCM;
      break;
    case 98:
      coding = v->usLastRecRate != 0 && (v->usLastRecMode == MD_PCM || v->usLastRecMode == MD_ADPCM)
                   ? v->usLastRecMode
                   : v->usCfgRecMode;
      break;
    case 99:
      coding = v->usCfgRecMode;
      break;
    default:
      tr(pib, "recordvoice inv encoding", cmd.usEncoding);
      ts_loginterr(pib, 1, "VP recordvoice invalid MODE %d", cmd.usEncoding);
      return invalid(3);
  }
  VP_VOICEHDR hdr{};
  hdr.lRate = rate;
  uint16_t law = 0;  // 1 A-law, 2 mu-law
  if (coding == MD_PCM) {
    tr(pib, "controls law", cmd.usLaw);
    const uint16_t bus = v->usBusLaw == 0 ? 1 : 2;
    switch (cmd.usLaw) {
      case 1:
      case 2:
        law = cmd.usLaw;
        break;
      case 98:
        law = v->usLastRecLaw == 1 || v->usLastRecLaw == 2 ? v->usLastRecLaw : bus;
        break;
      default:
        law = bus;
        break;
    }
    hdr.lEncoding = law;
    hdr.lBits = 8;
  } else {
    hdr.lEncoding = 3;
    hdr.lBits = 4;
  }
  int32_t max = cmd.lMaxTime;
  int32_t per_ms = 0;
  const bool ivf = MSG_ADDR_COMP(sender) == COMP_IV;
  if (ivf) {
    const int32_t bitrate = rate * hdr.lBits;
    const Cap* cap = nullptr;
    for (const Cap& c : kCaps)
      if (c.bitrate == bitrate) cap = &c;
    if (cap == nullptr) {
      ts_loginterr(pib, 1, "VP generated invalid record mode rate=%d sample=%d", rate, hdr.lBits);
      *funrc = VP_RC_ERROR;
      return kError;
    }
    per_ms = cap->per_ms;
    if (max > cap->cap) {
      trf(pib, "recordvoice %d time capped", bitrate / 1000);
      if (!g_capped[cap - kCaps].exchange(true))
        ts_loginterr(pib, 0, "VP system message %d: %d %d", cap->msg, max / 10, cap->cap / 10);
      max = cap->cap;
    } else if (max == 0) {
      max = cap->cap;
    }
  }
  if (max > 65535 || max < 0) {
    tr(pib, "recordvoice max time", max);
    ts_loginterr(pib, 1, "VP recordvoice invalid max time %ld", static_cast<long>(max));
    return invalid(31);
  }
  uint32_t buflen = kRecBuffer;
  bool streamed = false, small = false;
  uint16_t type = 0, elen = 0;
  void* bel = nullptr;
  if (TLDS_Find(pib, req, VPREQ_RECBUFCTRL, TLDS_FIRST, &type, &elen, &bel) == TLDS_OK &&
      elen >= sizeof(VPREQ_RECBUFCTRL_DATA)) {
    VPREQ_RECBUFCTRL_DATA bc;
    std::memcpy(&bc, bel, sizeof bc);
    if (bc.sSizeCode == VP_RECBUF_4K) {
      small = true;
      buflen = kSmallBuffer;
    } else if (bc.sSizeCode != VP_RECBUF_60K) {
      tr(pib, "recordvoice buf size", bc.sSizeCode);
      ts_loginterr(pib, 1, "VP recordvoice invalid buf size %d", bc.sSizeCode);
      return invalid(32);
    }
    streamed = bc.sStreamed != 0;
  } else {
    tr(pib, "no buf ctrl elem");
  }
  v->usLastRecRate = rate;
  v->usLastRecMode = coding;
  if (law != 0) v->usLastRecLaw = law;
  uint16_t mode = static_cast<uint16_t>((rate == 8000 ? RM_SR8 : RM_SR6) | coding |
                                        (law == 1 ? RM_ALAW : 0) | v->usGain);
  if (cmd.sBeep != 0) mode |= RM_TONE;

  if (small) {
    tr(pib, "4kb buffer size");
    if (dx_setchxfercnt(v->sChan, kXfer4k) == -1) {
      ts_loginterr(pib, 1, "error setting Dialogic buffer size to 4kb");
      *funrc = VP_RC_ERROR;
      return kError;
    }
  }
  const bool sc = v->usBusType == NIF_BUS_SC;
  const bool listen = cmd.sBeep != 0 && sc;
  const auto finish = [&] {
    if (listen) ts_makeniflisten(pib, -1);
    if (small) {
      tr(pib, "16kb buffer size");
      if (dx_setchxfercnt(v->sChan, kXfer16k) == -1)
        ts_loginterr(pib, 1, "error resetting Dialogic buffer size to 16kb");
    }
  };
  if (listen && ts_makeniflisten(pib, v->lOwnTx) != 0) {
    *funrc = VP_RC_ERROR;
    finish();
    return kError;
  }
  if (monitor_disconnect_init(pib) == 0) {
    *funrc = VP_RC_ERROR;
    finish();
    return kError;
  }
  if (ld(v->lVpActive) == 0) {
    const VPD_RECORDREP_DATA r{VP_REASON_HANGUP, 0, 0, 0, 0, {}};
    if (TLDS_Append(pib, rep, VPD_RECORDREP, sizeof r, &r) != TLDS_OK) {
      ts_loginterr(pib, 1, "VP recordvoice resp append failed %d", 0);
      *funrc = VP_RC_ERROR;
    }
    finish();
    return *funrc == VP_RC_OK ? kDone : kError;
  }
  const bool watch = v->lUseNifDiscon != 0;
  const bool endsil = !streamed && v->usRecEndSil != 0;
  DV_TPT list[3];
  int n = 0;
  if ((cmd.usFlags & VP_REC_TONEEND) != 0) list[n++] = entry(DX_MAXDTMF, 1, 9);
  if (endsil) list[n++] = entry(DX_MAXSIL, v->usRecEndSil, 8);
  list[n++] = entry(DX_MAXTIME, static_cast<uint16_t>(max), 0);
  DV_TPT* hup = endsil ? v->pHupNoSil : v->pHup;
  if (hup != nullptr) {
    list[n - 1].tp_type = IO_LINK;
    list[n - 1].tp_nextp = hup;
  } else {
    list[n - 1].tp_type = IO_EOT;
  }
  RecCtl& r = comp().aRec[pib->sInst];
  r.lError = 0;
  r.ulRequester = sender;
  r.pib = pib;
  r.ulBufLen = buflen;
  r.pBuf = static_cast<uint8_t*>(ts_malloc(pib, buflen));
  if (r.pBuf == nullptr) {
    // Mended: no record into no buffer.
    tr(pib, "rec buffer malloc");
    ts_loginterr(pib, 1, "no malloc memory for record");
    *funrc = VP_RC_ERROR;
    if (watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
    finish();
    return kError;
  }
  r.lLeft = static_cast<int32_t>(buflen);
  r.lPos = 0;
  r.ulSent = 0;
  r.pfnWrite = nullptr;
  r.lStoInst = -1;
  st(r.lActive, 1);
  const int handle = pib->sInst + kHandleRecord;
  v->aIott[0] = DX_IOTT{};
  v->aIott[0].io_type = IO_UIO | IO_EOT;
  v->aIott[0].io_fhandle = handle;
  v->aIott[0].io_length = -1;
  st(v->ulLastRecUio, 0);
  st(v->ulRecUioBytes, 0);
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  ts_logss(pib, kLogssRecord, 0, 0);
  st(v->ulStartTime, now_ms());
  DxTraceCall(pib, 0, "dx_rec", "recordvoice", v->sChan, list, nullptr, "rec controls=%04X", mode);
  const int rc = dx_rec(v->sChan, v->aIott, list, mode);
  DxTraceResult(pib, "dx_rec", "recordvoice", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  bool failed = false;
  int32_t time_ms = 0;
  long mask = 0;
  if (rc == -1) {
    if (ATDV_LASTERR(v->sChan) == EDX_SH_BADCMD) {
      tr(pib, "recordvoice bad_command, mode", mode);
      ts_loginterr(pib, 1, "VP system message %d", law == 1 ? 3858 : 3859);
      *funrc = VP_RC_RECMODE;
    } else {
      tr(pib, "recordvoice record", rc);
      ts_loginterr(pib, 1, "VP recordvoice record %d %ld", rc, ATDV_LASTERR(v->sChan));
      *funrc = VP_RC_ERROR;
    }
    ts_logss(pib, kLogssRecord, 8, 0);
    failed = true;
  } else {
    const long bytes = ATDX_TRCOUNT(v->sChan);
    if (ivf) {
      time_ms = static_cast<int32_t>((bytes + per_ms / 2) / per_ms);
      trf(pib, "rec bytes=%ld, bytesperms=%d, time=%dms", bytes, per_ms, time_ms);
    } else {
      time_ms = static_cast<int32_t>(bytes * 1000 / (rate * hdr.lBits / 8));
    }
    hdr.lTimeMs = ivf ? time_ms : 0;
    st(r.lActive, 0);
    if (senduiobuf(pib, r, r.ulBufLen - static_cast<uint32_t>(r.lLeft), VP_RECDATA_FINAL, &hdr) !=
        kDone) {
      tr(pib, "recordvoice senduiobuf");
      ts_logss(pib, kLogssRecord, 8, 0);
      *funrc = VP_RC_ERROR;
      failed = true;
    }
    mask = ATDX_TERMMSK(v->sChan);
    tr(pib, "Term reason from dx_rec", static_cast<int>(mask));
    handle_tpt_term(pib, mask);
  }
  st(r.lActive, 0);
  if (r.pBuf != nullptr) {
    ts_free(pib, r.pBuf);
    r.pBuf = nullptr;
  }
  if (watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (!failed) {
    const long bytes = ATDX_TRCOUNT(v->sChan);
    trf(pib, "Recorded bytes = %lu", static_cast<unsigned long>(bytes));
    int16_t reason = 0;
    if ((mask & TM_MAXTIME) != 0) {
      reason = VP_REASON_MAXTIME;
    } else if ((mask & TM_USRSTOP) != 0) {
      st(v->ulLastStop, now_ms());
      reason = watch && ld(v->lVpStopped) != 0 ? VP_REASON_HANGUP : VP_REASON_STOPPED;
    } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
      reason = VP_REASON_TONE;
    } else if ((mask & TM_MAXSIL) != 0) {
      reason = v->usRecEndSil != 0 ? VP_REASON_SILENCE : VP_REASON_HANGUP;
    } else if ((mask & (TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
      reason = VP_REASON_HANGUP;
    } else {
      tr(pib, "recordvoice term reas", static_cast<int>(mask));
      ts_loginterr(pib, 1, "VP recordvoice term reason %d", static_cast<int>(mask));
      *funrc = VP_RC_ERROR;
      ts_logss(pib, kLogssRecord, 8, 0);
      failed = true;
    }
    if (!failed) {
      tr(pib, "VP StopReason", reason);
      const VPD_RECORDREP_DATA out{reason, 0, static_cast<int32_t>(bytes), 0, (time_ms + 50) / 100,
                                   {}};
      if (TLDS_Append(pib, rep, VPD_RECORDREP, sizeof out, &out) != TLDS_OK) {
        ts_loginterr(pib, 1, "VP recordvoice resp append failed %d", 0);
        *funrc = VP_RC_ERROR;
        ts_logss(pib, kLogssRecord, 8, 0);
      } else {
        ts_logss(pib, kLogssRecord, 9, 0);
      }
    }
  }
  finish();
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
