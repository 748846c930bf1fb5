// VFUNC record engine: the caller recorded into the first segment of a
// stream by the session's voice sub-server, each recorded block stored as it
// arrives, the requester answered when the voice sub-server ends the record.
#include <cstdio>
#include <cstring>

#include "dbifc.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "recengine.h"
#include "vpmsgs.h"

namespace vfunc {
namespace {

constexpr int16_t kRcRecordMode = 38;  // the board refused the record mode
constexpr uint16_t kReasonNoSpace = 15;
constexpr uint16_t kReasonOther = 99;
constexpr int kMsgRecordCushion = 3980;
constexpr uint16_t kToneEnds = 2;  // default tone action: a tone ends it

#pragma pack(push, 1)
struct IvRecordCmd {  // IVD_RECORDCMD, 10 bytes
  int16_t stream;
  int16_t zero;
  int32_t max_time;  // tenths of a second
  int16_t beep;
};
#pragma pack(pop)
static_assert(sizeof(IvRecordCmd) == 10);

struct Codes {
  uint16_t rate, format, law;
};

// Segment encoding -> the voice sub-server's rate, format and law codes.
Codes codes_of(uint16_t encoding) {
  switch (encoding) {
    case 1:
    case 2:
      return {VP_AS_CONFIGURED, VP_AS_CONFIGURED, VP_AS_CONFIGURED};
    case 12:
      return {VP_RATE_8K, VP_ENC_ADPCM, VP_LAW_NOTPCM};
    case 13:
      return {VP_RATE_6K, VP_ENC_PCM, VP_LAW_ALAW};
    case 14:
      return {VP_RATE_8K, VP_ENC_PCM, VP_LAW_ALAW};
    case 15:
      return {VP_RATE_6K, VP_ENC_PCM, VP_LAW_MULAW};
    case 16:
      return {VP_RATE_8K, VP_ENC_PCM, VP_LAW_MULAW};
    case 17:
      return {VP_RATE_6K, VP_ENC_PCM, VP_AS_CONFIGURED};
    case 18:
      return {VP_RATE_8K, VP_ENC_PCM, VP_AS_CONFIGURED};
    default:  // 11 and any other
      return {VP_RATE_6K, VP_ENC_ADPCM, VP_LAW_NOTPCM};
  }
}

// The voice sub-server's record reason -> the requester's.
uint16_t reason_of(int16_t vp) {
  switch (vp) {
    case VP_REASON_TONE:
      return 3;
    case VP_REASON_EOD:
      return 2;
    case VP_REASON_HANGUP:
      return 4;
    case VP_REASON_STOPPED:
      return 12;
    case VP_REASON_MAXTIME:
      return 5;
    case VP_REASON_SILENCE:
      return 6;
    case VP_REASON_DATAFAIL:
      return 2;
    default:
      return kReasonOther;
  }
}

std::string seg_key(const SegDesc& d) {
  std::string k(d.key, strnlen(d.key, sizeof d.key));
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return k;
}

void set_recordrep(Pending& p, uint16_t reason, int32_t time, int32_t length) {
  const IvRecordRep rep{reason, time, length};
  set_response(p, IVD_RECORDREP, &rep, sizeof rep);
}

// Sends the record request to the session's voice instance: 0 or a result.
int get_vox_chunks(PIB* pib, SessData& s, const IvRecordCmd& cmd, Stream& st, uint16_t encoding) {
  const int16_t vp = attached(pib, COMP_VP);
  if (vp < 0) {
    trace(pib, "no VP instance attached");
    ts_loginterr(pib, 1, "%s no VP instance attached", "get_vox_chunks()");
    return kRcNoRenderer;
  }
  VPD_RECORDCMD_DATA rc{};
  rc.lMaxTime = cmd.max_time;
  rc.usFlags = st.default_tone() == kToneEnds ? VP_REC_TONEEND : 0;
  rc.sBeep = cmd.beep != 0 ? 1 : 0;
  const Codes c = codes_of(encoding);
  rc.usRate = c.rate;
  rc.usEncoding = c.format;
  rc.usLaw = c.law;
  HTLDS h = nullptr;
  int err = TLDS_Open(pib, &h, 100, nullptr, TLDS_WRITE);
  if (err != TLDS_OK) {
    ts_loginterr(pib, 1, "%s failed TLDS_Open() rc=%d", "get_vox_chunks()", err);
    return err;
  }
  const uint16_t func = VPF_RECORDVOICE;
  err = TLDS_Append(pib, h, TSD_REQ, sizeof func, &func);
  if (err == TLDS_OK) err = TLDS_Append(pib, h, VPD_RECORDCMD, sizeof rc, &rc);
  uint16_t len = 0;
  void* buf = nullptr;
  const int c_err = TLDS_Close(pib, h, &len, &buf);
  if (err == TLDS_OK) err = c_err;
  if (err != TLDS_OK || buf == nullptr) {
    ts_loginterr(pib, 1, "%s failed TLDS_Append() rc=%d", "get_vox_chunks()", err);
    if (buf != nullptr) TLDS_Free(pib, buf);
    return err != TLDS_OK ? err : kRcNoMemory;
  }
  const int put = TSMsgPut(MSG_ADDR(COMP_VP, vp), pib, MSG_PRIORITY_MED, len, buf);
  TLDS_Free(pib, buf);
  if (put != MSG_OK) {
    trace(pib, "get_vox_chunks TSMsgPut", put);
    ts_loginterr(pib, 1, "%s failed TSMsgPut() rc=%d", "get_vox_chunks()", put);
    return put;
  }
  s.pend.responder_comp = COMP_VP;
  s.pend.responder_inst = vp;
  return 0;
}

// Starts the recording into the stream's first segment: 0 with the
// recording under way (orig_req_code 2) or answered with reason 15, else a
// result.
int recd_stream(PIB* pib, SessData& s, const IvRecordCmd& cmd, Stream& st, uint32_t requester) {
  const SegElem& seg = st.segs.front();
  DbSess* own = s.p_db_sess;
  double space = 0;
  const int rc = own != nullptr ? GetSpace(static_cast<int16_t>(own->handle), &space)
                                : static_cast<int>(kAccessFailed);
  if (rc != 0) {
    trace(pib, "recd_stream GetSpace", rc);
    ts_loginterr(pib, 1, "%s failed GetSpace() rc=%d", "recd_stream()", rc);
    return rc;
  }
  const long free_bytes = static_cast<long>(space);
  if (warn_cushion() > 0 && free_bytes < warn_cushion()) {
    TSMsgSystem(kMsgRecordCushion, pib, TSMSG_KIND_16, seg_key(seg.desc).c_str(), " ");
    char line[64];
    std::snprintf(line, sizeof line, "into disk warning cushion of %ld", warn_cushion());
    trace(pib, line);
  }
  if (free_bytes <= own->min_rec_bytes) {
    char line[64];
    std::snprintf(line, sizeof line, "exceed disk record time msg threshold of %ld",
                  static_cast<long>(own->min_rec_bytes));
    trace(pib, line);
    set_recordrep(s.pend, kReasonNoSpace, 0, 0);
    return 0;
  }
  const int sent = get_vox_chunks(pib, s, cmd, st, seg.desc.encoding);
  if (sent != 0) {
    ts_loginterr(pib, 1, "%s failed get_vox_chunks() rc=%d", "recd_stream()", sent);
    return sent;
  }
  Pending& p = s.pend;
  p.bytes_recorded = 0;
  p.recording.clear();
  p.error_rc = 0;
  p.segs_remain = 0;
  p.str_place = &st;
  p.seg_place = 0;
  p.orig_req_code = 2;
  p.requester = requester;
  return 0;
}

// The reply of a record that did not start: function 6 at once.
void answer_now(PIB* pib, SessData& s, int16_t result, int32_t detail, uint32_t requester) {
  send_origin_resp(pib, s, result, requester, detail, kReqRecord);
  close_transient(s);
}

}  // namespace

void ivf_record(PIB* pib, SessData& s, HTLDS req, uint32_t requester) {
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  if (TLDS_Find(pib, req, IVD_RECORDCMD, TLDS_FIRST, &type, &len, &el) != TLDS_OK ||
      len < sizeof(IvRecordCmd)) {
    trace(pib, "missing IVD_RECORDCMD");
    ts_loginterr(pib, 1, "%s missing record command", "ivf_record()");
    answer_now(pib, s, kRcInvalid, kReqRecord, requester);
    return;
  }
  IvRecordCmd cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  Stream* st = get_stream(pib, s, &cmd.stream);
  if (st == nullptr) {
    ts_loginterr(pib, 1, "%s invalid stream handle=%d", "ivf_record()", cmd.stream);
    answer_now(pib, s, kRcBadStream, kReqRecord, requester);
    return;
  }
  // The stream number of a transient stream goes back into the element.
  std::memcpy(el, &cmd.stream, sizeof cmd.stream);
  set_recordrep(s.pend, 0, 0, 0);
  bool command_seen = false;
  for (int16_t f = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &len, &el); f == TLDS_OK;
       f = TLDS_Find(pib, req, 0, TLDS_NEXT, &type, &len, &el)) {
    const auto* d = static_cast<const uint8_t*>(el);
    if (type == TSD_REQ) continue;
    if (type == IVD_RECORDCMD && !command_seen) {
      command_seen = true;
      continue;
    }
    if (type == IVD_TONES) {
      set_tones(st->parms.tones, d, len);
    } else if (type == IVD_SEGMENT) {
      const int rc = add_segment(pib, s, *st, d, len);
      if (rc != 0) {
        answer_now(pib, s, static_cast<int16_t>(rc), IVD_SEGMENT, requester);
        return;
      }
    } else if (type == IVD_SETVOICE) {
      st->parms.voice_action = voice_action_of(d, len);
    } else {
      trace(pib, "invalid element type", type);
      ts_loginterr(pib, 1, "%s received invalid element type %u", "ivf_record()", type);
      answer_now(pib, s, kRcInvalid, kDetailElement, requester);
      return;
    }
  }
  if (st->segs.empty()) {
    trace(pib, "no segments to record");
    ts_loginterr(pib, 1, "%s no segments to record", "ivf_record()");
    answer_now(pib, s, kRcNoSegments, kReqRecord, requester);
    return;
  }
  const int rc = recd_stream(pib, s, cmd, *st, requester);
  if (rc != 0 || s.pend.orig_req_code != 2)
    answer_now(pib, s, static_cast<int16_t>(rc), 0, requester);
}

namespace {

// Adds a recorded block to the recording: 0, or kAccessFailed for a block
// without its buffer or one beyond the segment's last record.
int keep_block(PIB* pib, Pending& p, const void* buf, uint32_t bytes) {
  if (buf == nullptr && bytes > 0) return kAccessFailed;
  const std::size_t total = p.recording.size() + bytes;
  if (total > static_cast<std::size_t>(kMaxRecords) * kRecSize) {
    ts_loginterr(pib, 1, "%s segment beyond record %d", "recd_block()", kMaxRecords - 1);
    return kAccessFailed;
  }
  const auto* b = static_cast<const uint8_t*>(buf);
  p.recording.insert(p.recording.end(), b, b + bytes);
  p.bytes_recorded += static_cast<int32_t>(bytes);
  return 0;
}

}  // namespace

void recd_block(PIB* pib, SessData& s, const uint8_t* data, uint16_t len) {
  void* buf = nullptr;
  if (len >= sizeof buf) std::memcpy(&buf, data, sizeof buf);
  uint32_t bytes = 0, flags = 0;
  int32_t subtype = 1;
  if (len >= IVID_RECDATA_OFF_ONE + 4) {
    std::memcpy(&bytes, data + IVID_RECDATA_OFF_BYTES, 4);
    std::memcpy(&flags, data + IVID_RECDATA_OFF_FLAGS, 4);
    std::memcpy(&subtype, data + IVID_RECDATA_OFF_ONE, 4);
  }
  VP_VOICEHDR props{};
  if (len >= IVID_RECDATA_OFF_HDR + sizeof props)
    std::memcpy(&props, data + IVID_RECDATA_OFF_HDR, sizeof props);
  Pending& p = s.pend;
  if (p.orig_req_code != 2 || p.str_place == nullptr || p.seg_place >= p.str_place->segs.size()) {
    ts_loginterr(pib, 1, "%s recorded block with no record pending", "recd_block()");
  } else if (p.error_rc == 0) {
    int rc = keep_block(pib, p, buf, bytes);
    if (rc == 0 && (flags & VP_RECDATA_FINAL) != 0) {
      // The segment is replaced only by a whole recording, in one store.
      const SegDesc& d = p.str_place->segs[p.seg_place].desc;
      rc = store().store_seg(s.p_db_sess, d, p.recording.data(),
                             static_cast<int32_t>(p.recording.size()), 0, true, subtype, 0, nullptr,
                             &props);
      Bytes().swap(p.recording);
    }
    if (rc != 0) {
      Bytes().swap(p.recording);
      ts_loginterr(pib, 1, "%s failed store_seg() rc=%d", "recd_block()", rc);
      if (rc == kNoStoreSession || rc == 9018) {
        trace(pib, "ZOZ node access error");
        rc = kHdrWriteFailed;
      } else if (rc == 9017) {
        trace(pib, "DB file missing error");
        rc = kHdrWriteNoFile;
      }
      p.error_rc = rc;
    }
  }
  // The block is this instance's, stored or not.
  if (buf != nullptr) ts_free(pib, buf);
}

void recd_answer(PIB* pib, SessData& s, const TSD_RET_DATA& ret, HTLDS answer) {
  s.mod_name = "recd_answer()";
  Pending& p = s.pend;
  normal_priority(pib, s);
  if (ret.sFunRc == VP_RC_RECMODE) {
    trace(pib, "failed func rc", ret.sFunRc);
    end_operation(pib, s, kRcRecordMode, ret.lAux);
    return;
  }
  if (ret.sFunRc != 0) {
    trace(pib, "failed func rc", ret.sFunRc);
    end_operation(pib, s, ret.sFunRc, ret.lAux);
    return;
  }
  if (p.error_rc != 0) {
    trace(pib, "record ended after store error", p.error_rc);
    end_operation(pib, s, static_cast<int16_t>(p.error_rc), 0);
    return;
  }
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  VPD_RECORDREP_DATA rep{};
  if (TLDS_Find(pib, answer, VPD_RECORDREP, TLDS_FIRST, &type, &len, &el) == TLDS_OK &&
      len >= sizeof rep) {
    std::memcpy(&rep, el, sizeof rep);
    set_recordrep(p, reason_of(rep.sReason), rep.lTime, p.bytes_recorded);
  } else {
    ts_loginterr(pib, 1, "%s missing recd resp from VP", "recd_answer()");
    set_recordrep(p, kReasonOther, 0, p.bytes_recorded);
  }
  end_operation(pib, s, 0, 0);
}

}  // namespace vfunc
