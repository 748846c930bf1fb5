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

namespace {

// One voice record as it goes through its steps.
struct Record : Request {
  VPD_RECORDCMD_DATA cmd{};
  uint16_t rate = 0;
  uint16_t coding = 0;
  uint16_t law = 0;  // 1 A-law, 2 mu-law
  VP_VOICEHDR hdr{};
  int32_t max = 0;
  int32_t per_ms = 0;
  bool ivf = false;
  uint32_t buflen = kRecBuffer;
  bool streamed = false;
  bool small = false;
  uint16_t mode = 0;
  bool listen = false;
  bool watch = false;
};

bool read_rate(Record& r) {
  const VoiceInst* v = vi(r.pib);
  tr(r.pib, "controls sample", r.cmd.usRate);
  switch (r.cmd.usRate) {
    case 1:
      r.rate = 6000;
      return true;
    case 2:
      r.rate = 8000;
      return true;
    case 98:
      r.rate = v->usLastRecRate != 0 ? v->usLastRecRate : v->usCfgRecRate;
      return true;
    case 99:
      r.rate = v->usCfgRecRate;
      return true;
    default:
      tr(r.pib, "recordvoice inv rate", r.cmd.usRate);
      ts_loginterr(r.pib, 1, "VP recordvoice invalid rate %d", r.cmd.usRate);
      return r.invalid(2);
  }
}

bool read_coding(Record& r) {
  const VoiceInst* v = vi(r.pib);
  tr(r.pib, "controls coding", r.cmd.usEncoding);
  switch (r.cmd.usEncoding) {
    case 2:
      r.coding = MD_PCM;
      return true;
    case 3:
      r.coding = MD_ADPCM;
      return true;
    case 98:
      r.coding =
          v->usLastRecRate != 0 && (v->usLastRecMode == MD_PCM || v->usLastRecMode == MD_ADPCM)
              ? v->usLastRecMode
              : v->usCfgRecMode;
      return true;
    case 99:
      r.coding = v->usCfgRecMode;
      return true;
    default:
      tr(r.pib, "recordvoice inv encoding", r.cmd.usEncoding);
      ts_loginterr(r.pib, 1, "VP recordvoice invalid MODE %d", r.cmd.usEncoding);
      return r.invalid(3);
  }
}

// The voice header's format: the law of a PCM record, its sample size.
void read_law(Record& r) {
  const VoiceInst* v = vi(r.pib);
  r.hdr.lRate = r.rate;
  if (r.coding != MD_PCM) {
    r.hdr.lEncoding = 3;
    r.hdr.lBits = 4;
    return;
  }
  tr(r.pib, "controls law", r.cmd.usLaw);
  const uint16_t bus = v->usBusLaw == 0 ? 1 : 2;
  switch (r.cmd.usLaw) {
    case 1:
    case 2:
      r.law = r.cmd.usLaw;
      break;
    case 98:
      r.law = v->usLastRecLaw == 1 || v->usLastRecLaw == 2 ? v->usLastRecLaw : bus;
      break;
    default:
      r.law = bus;
      break;
  }
  r.hdr.lEncoding = r.law;
  r.hdr.lBits = 8;
}

// The record's time limit, capped for the voice function sub-server.
bool time_limit(Record& r) {
  r.max = r.cmd.lMaxTime;
  r.ivf = MSG_ADDR_COMP(r.sender) == COMP_IV;
  if (r.ivf) {
    const int32_t bitrate = r.rate * r.hdr.lBits;
    const Cap* cap = nullptr;
    for (const Cap& c : kCaps)
      if (c.bitrate == bitrate) cap = &c;
    if (cap == nullptr) {
      ts_loginterr(r.pib, 1, "VP generated invalid record mode rate=%d sample=%d", r.rate,
                   r.hdr.lBits);
      return r.error();
    }
    r.per_ms = cap->per_ms;
    if (r.max > cap->cap) {
      trf(r.pib, "recordvoice %d time capped", bitrate / 1000);
      if (!g_capped[cap - kCaps].exchange(true))
        ts_loginterr(r.pib, 0, "VP system message %d: %d %d", cap->msg, r.max / 10, cap->cap / 10);
      r.max = cap->cap;
    } else if (r.max == 0) {
      r.max = cap->cap;
    }
  }
  if (r.max > 65535 || r.max < 0) {
    tr(r.pib, "recordvoice max time", r.max);
    ts_loginterr(r.pib, 1, "VP recordvoice invalid max time %ld", static_cast<long>(r.max));
    return r.invalid(31);
  }
  return true;
}

// The buffer control element: the buffer size and whether it streams.
bool buffer_control(Record& r) {
  uint16_t type = 0, elen = 0;
  void* bel = nullptr;
  if (TLDS_Find(r.pib, r.req, VPREQ_RECBUFCTRL, TLDS_FIRST, &type, &elen, &bel) != TLDS_OK ||
      elen < sizeof(VPREQ_RECBUFCTRL_DATA)) {
    tr(r.pib, "no buf ctrl elem");
    return true;
  }
  VPREQ_RECBUFCTRL_DATA bc;
  std::memcpy(&bc, bel, sizeof bc);
  if (bc.sSizeCode == VP_RECBUF_4K) {
    r.small = true;
    r.buflen = kSmallBuffer;
  } else if (bc.sSizeCode != VP_RECBUF_60K) {
    tr(r.pib, "recordvoice buf size", bc.sSizeCode);
    ts_loginterr(r.pib, 1, "VP recordvoice invalid buf size %d", bc.sSizeCode);
    return r.invalid(32);
  }
  r.streamed = bc.sStreamed != 0;
  return true;
}

// The format kept as the channel's last and the record mode.
void set_mode(Record& r) {
  VoiceInst* v = vi(r.pib);
  v->usLastRecRate = r.rate;
  v->usLastRecMode = r.coding;
  if (r.law != 0) v->usLastRecLaw = r.law;
  r.mode = static_cast<uint16_t>((r.rate == 8000 ? RM_SR8 : RM_SR6) | r.coding |
                                 (r.law == 1 ? RM_ALAW : 0) | v->usGain);
  if (r.cmd.sBeep != 0) r.mode |= RM_TONE;
}

// Undoes the line's listen and the small transfer size.
void finish(const Record& r) {
  if (r.listen) ts_makeniflisten(r.pib, -1);
  if (r.small) {
    tr(r.pib, "16kb buffer size");
    if (dx_setchxfercnt(vi(r.pib)->sChan, kXfer16k) == -1)
      ts_loginterr(r.pib, 1, "error resetting Dialogic buffer size to 16kb");
  }
}

// The termination list: a tone, the end silence, the time limit, then the
// hang-up conditions.
void term_list(const Record& r, DV_TPT* list) {
  const VoiceInst* v = vi(r.pib);
  const bool endsil = !r.streamed && v->usRecEndSil != 0;
  int n = 0;
  if ((r.cmd.usFlags & VP_REC_TONEEND) != 0) list[n++] = tpt_entry(DX_MAXDTMF, 1, 9);
  if (endsil) list[n++] = tpt_entry(DX_MAXSIL, v->usRecEndSil, 8);
  list[n++] = tpt_entry(DX_MAXTIME, static_cast<uint16_t>(r.max), 0);
  DV_TPT* hup = endsil ? v->pHupNoSil : v->pHup;
  if (hup != nullptr) {
    list[n - 1].tp_type = IO_LINK;
    list[n - 1].tp_nextp = hup;
  } else {
    list[n - 1].tp_type = IO_EOT;
  }
}

// The record control block armed with its first buffer. false when no
// buffer can be had: no record into no buffer.
bool arm_record(const Record& r) {
  RecCtl& c = comp().aRec[r.pib->sInst];
  c.lError = 0;
  c.ulRequester = r.sender;
  c.pib = r.pib;
  c.ulBufLen = r.buflen;
  c.pBuf = static_cast<uint8_t*>(ts_malloc(r.pib, r.buflen));
  if (c.pBuf == nullptr) {
    tr(r.pib, "rec buffer malloc");
    ts_loginterr(r.pib, 1, "no malloc memory for record");
    return false;
  }
  c.lLeft = static_cast<int32_t>(r.buflen);
  c.lPos = 0;
  c.ulSent = 0;
  c.pfnWrite = nullptr;
  c.lStoInst = -1;
  st(c.lActive, 1);
  return true;
}

// After the record call: the last buffer handed over with the voice header
// and the termination mask in *mask. false when the record failed.
bool record_ended(Record& r, int rc, long* mask, int32_t* time_ms) {
  VoiceInst* v = vi(r.pib);
  RecCtl& c = comp().aRec[r.pib->sInst];
  if (rc == -1) {
    if (ATDV_LASTERR(v->sChan) == EDX_SH_BADCMD) {
      tr(r.pib, "recordvoice bad_command, mode", r.mode);
      ts_loginterr(r.pib, 1, "VP system message %d", r.law == 1 ? 3858 : 3859);
      *r.funrc = VP_RC_RECMODE;
    } else {
      tr(r.pib, "recordvoice record", rc);
      ts_loginterr(r.pib, 1, "VP recordvoice record %d %ld", rc, ATDV_LASTERR(v->sChan));
      *r.funrc = VP_RC_ERROR;
    }
    ts_logss(r.pib, kLogssRecord, 8, 0);
    return false;
  }
  bool ok = true;
  const long bytes = ATDX_TRCOUNT(v->sChan);
  if (r.ivf) {
    *time_ms = static_cast<int32_t>((bytes + r.per_ms / 2) / r.per_ms);
    trf(r.pib, "rec bytes=%ld, bytesperms=%d, time=%dms", bytes, r.per_ms, *time_ms);
  } else {
    *time_ms = static_cast<int32_t>(bytes * 1000 / (r.rate * r.hdr.lBits / 8));
  }
  r.hdr.lTimeMs = r.ivf ? *time_ms : 0;
  st(c.lActive, 0);
  if (senduiobuf(r.pib, c, c.ulBufLen - static_cast<uint32_t>(c.lLeft), VP_RECDATA_FINAL, &r.hdr) !=
      kDone) {
    tr(r.pib, "recordvoice senduiobuf");
    ts_logss(r.pib, kLogssRecord, 8, 0);
    *r.funrc = VP_RC_ERROR;
    ok = false;
  }
  *mask = ATDX_TERMMSK(v->sChan);
  tr(r.pib, "Term reason from dx_rec", static_cast<int>(*mask));
  handle_tpt_term(r.pib, *mask);
  return ok;
}

// The record reply of a record that ended with the termination mask.
void record_reply(const Record& r, long mask, int32_t time_ms) {
  VoiceInst* v = vi(r.pib);
  const long bytes = ATDX_TRCOUNT(v->sChan);
  trf(r.pib, "Recorded bytes = %lu", static_cast<unsigned long>(bytes));
  int16_t reason = 0;
  if ((mask & TM_MAXTIME) != 0) {
    reason = VP_REASON_MAXTIME;
  } else if ((mask & TM_USRSTOP) != 0) {
    st(v->ulLastStop, now_ms());
    reason = r.watch && ld(v->lVpStopped) != 0 ? VP_REASON_HANGUP : VP_REASON_STOPPED;
  } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
    reason = VP_REASON_TONE;
  } else if ((mask & TM_MAXSIL) != 0) {
    reason = v->usRecEndSil != 0 ? VP_REASON_SILENCE : VP_REASON_HANGUP;
  } else if ((mask & (TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
    reason = VP_REASON_HANGUP;
  } else {
    tr(r.pib, "recordvoice term reas", static_cast<int>(mask));
    ts_loginterr(r.pib, 1, "VP recordvoice term reason %d", static_cast<int>(mask));
    *r.funrc = VP_RC_ERROR;
    ts_logss(r.pib, kLogssRecord, 8, 0);
    return;
  }
  tr(r.pib, "VP StopReason", reason);
  const VPD_RECORDREP_DATA out{reason, 0, static_cast<int32_t>(bytes), 0, (time_ms + 50) / 100, {}};
  if (TLDS_Append(r.pib, r.rep, VPD_RECORDREP, sizeof out, &out) != TLDS_OK) {
    ts_loginterr(r.pib, 1, "VP recordvoice resp append failed %d", 0);
    *r.funrc = VP_RC_ERROR;
    ts_logss(r.pib, kLogssRecord, 8, 0);
  } else {
    ts_logss(r.pib, kLogssRecord, 9, 0);
  }
}

// Records the caller until the record ends; the reply when it did.
void run_record(Record& r) {
  PIB* pib = r.pib;
  VoiceInst* v = vi(pib);
  DV_TPT list[3];
  term_list(r, list);
  if (!arm_record(r)) {
    *r.funrc = VP_RC_ERROR;
    if (r.watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
    return;
  }
  set_uio(v, pib->sInst + kHandleRecord);
  st(v->ulLastRecUio, 0);
  st(v->ulRecUioBytes, 0);
  st(v->sStopComp, -1);
  stop_delay_pause(pib);
  ts_logss(pib, kLogssRecord, 0, 0);
  st(v->ulStartTime, now_ms());
  DxTraceCall(pib, 0, "dx_rec", "recordvoice", v->sChan, list, nullptr, "rec controls=%04X",
              r.mode);
  const int rc = dx_rec(v->sChan, v->aIott, list, r.mode);
  DxTraceResult(pib, "dx_rec", "recordvoice", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  int32_t time_ms = 0;
  long mask = 0;
  const bool ok = record_ended(r, rc, &mask, &time_ms);
  RecCtl& c = comp().aRec[pib->sInst];
  st(c.lActive, 0);
  if (c.pBuf != nullptr) {
    ts_free(pib, c.pBuf);
    c.pBuf = nullptr;
  }
  if (r.watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (ok) record_reply(r, mask, time_ms);
}

// The record's set-up on the channel; false when it cannot start.
bool start_record(Record& r) {
  PIB* pib = r.pib;
  VoiceInst* v = vi(pib);
  if (r.small) {
    tr(pib, "4kb buffer size");
    if (dx_setchxfercnt(v->sChan, kXfer4k) == -1) {
      ts_loginterr(pib, 1, "error setting Dialogic buffer size to 4kb");
      r.small = false;  // nothing to undo
      return r.error();
    }
  }
  r.listen = r.cmd.sBeep != 0 && v->usBusType == NIF_BUS_SC;
  if (r.listen && ts_makeniflisten(pib, v->lOwnTx) != 0) return r.error();
  if (monitor_disconnect_init(pib) == 0) return r.error();
  return true;
}

}  // namespace

int recordvoice(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  if (!off_hook(pib, funrc)) return kError;
  // The recorded voice would go by address to the session's host.
  if (by_address_refused(pib, sender, "recordvoice")) {
    *funrc = VP_RC_INVALID;
    *aux = 1;
    return kError;
  }
  const void* el =
      find_cmd(pib, req, VPD_RECORDCMD, sizeof(VPD_RECORDCMD_DATA), "recordvoice find cmd",
               "VP recordvoice find command error %d", true, funrc, aux);
  if (el == nullptr) return kError;
  Record r{{pib, req, sender, rep, funrc, aux}};
  std::memcpy(&r.cmd, el, sizeof r.cmd);
  if (!read_rate(r) || !read_coding(r)) return kError;
  read_law(r);
  if (!time_limit(r) || !buffer_control(r)) return kError;
  set_mode(r);
  if (!start_record(r)) {
    finish(r);
    return kError;
  }
  if (ld(v->lVpActive) == 0) {
    const VPD_RECORDREP_DATA out{VP_REASON_HANGUP, 0, 0, 0, 0, {}};
    if (TLDS_Append(pib, rep, VPD_RECORDREP, sizeof out, &out) != TLDS_OK) {
      ts_loginterr(pib, 1, "VP recordvoice resp append failed %d", 0);
      *funrc = VP_RC_ERROR;
    }
  } else {
    r.watch = v->lUseNifDiscon != 0;
    run_record(r);
  }
  finish(r);
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
