// Play engine: a stream's segments made resident in the voice cache and
// handed by address to their renderers; voice paced chunk by chunk by the
// voice sub-server, long voice segments read ahead two chunks at a time;
// the renderers' answers; the asynchronous play.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "playengine.h"
#include "requests.h"
#include "trckit.h"
#include "vpmsgs.h"

namespace vfunc {
namespace {

constexpr int32_t kVoiceOnePart = kCachedMax;
constexpr int32_t kTextOnePart = 28672;
constexpr int32_t kCommentOnePart = 790;
constexpr int kReadAhead = 2;
constexpr uint32_t kEndless = 0xFFFFFFFFu;

// Chunk kinds.
constexpr int kFirst = 1, kMiddle = 2, kLast = 3, kOnly = 4;
// Segment start: the first of a play, or the next one.
constexpr int kStartFirst = 1, kStartNext = 2;

// Async start reasons.
constexpr int kWhyTones = 1, kWhyDisconnected = 2, kWhyOnHook = 3, kWhyNoVr = 4, kWhyVrType = 5,
              kWhyStreaming = 6, kWhyFailed = 99;

const uint8_t kDummy[1] = {0x7F};  // the one-byte last chunk

template <typename T>
T get(const uint8_t* d, uint16_t len, std::size_t at = 0) {
  T v{};
  if (d != nullptr && len >= at + sizeof v) std::memcpy(&v, d + at, sizeof v);
  return v;
}

std::string cut(const char* p, std::size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string seg_name(const SegDesc& d) {
  return cut(d.node, 16) + " " + cut(d.db, 12) + " " + cut(d.key, 16);
}

const char* law_name(int32_t law) {
  return law == 1 ? "ALAW-PCM" : law == 2 ? "MULAW-PCM" : "ADPCM";
}

std::string triple(int32_t rate, int32_t size, int32_t law) {
  char b[48];
  std::snprintf(b, sizeof b, "%d*%d %s", rate, size, law_name(law));
  return b;
}

void report(PIB* pib, int msg, const std::string& a, const std::string& b = {}) {
  TSMsgSystem(static_cast<int16_t>(msg), pib, TSMSG_KIND_8, a.empty() ? nullptr : a.c_str(),
              b.empty() ? nullptr : b.c_str());
}

// Renderer column of a segment type.
int column_of(uint16_t type) {
  switch (type) {
    case 3:
      return COMP_VP;
    case 6:
      return COMP_TDD;
    case 7:
      return COMP_ADS;
    default:
      return COMP_TTS;
  }
}

const char* renderer_name(int comp) {
  switch (comp) {
    case COMP_VP:
      return "VP";
    case COMP_TDD:
      return "TDD";
    case COMP_ADS:
      return "ADSI";
    default:
      return "TTS";
  }
}

int32_t one_part_limit(uint16_t type) {
  switch (type) {
    case 3:
    case 7:
      return kVoiceOnePart;
    case 5:
      return kCommentOnePart;
    default:
      return kTextOnePart;
  }
}

bool is_async(const SessData& s) { return s.pend.function == kReqAsyncPlay; }

bool repeats_pending(const SessData& s) {
  return is_async(s) && s.async.repeats_left > 1 && !s.async.stopped.load();
}

// A message: TSD_REQ function 1, the pass-on elements, then `more`.
int send_request(PIB* pib, SessData& s, uint32_t to, const Elements& more, bool passon) {
  HTLDS h = nullptr;
  if (TLDS_Open(pib, &h, 0, nullptr, TLDS_WRITE) != TLDS_OK) return kRcNoMemory;
  const uint16_t func = 1;
  int rc = TLDS_Append(pib, h, TSD_REQ, sizeof func, &func);
  if (passon && s.pend.str_place != nullptr)
    for (const auto& [type, data] : s.pend.str_place->passon)
      if (rc == TLDS_OK)
        rc = TLDS_Append(pib, h, type, static_cast<uint16_t>(data.size()), data.data());
  for (const auto& [type, data] : more)
    if (rc == TLDS_OK)
      rc = TLDS_Append(pib, h, type, static_cast<uint16_t>(data.size()), data.data());
  uint16_t len = 0;
  void* buf = nullptr;
  const int crc = TLDS_Close(pib, h, &len, &buf);
  if (rc != TLDS_OK || crc != TLDS_OK || buf == nullptr) {
    ts_loginterr(pib, 1, "%s failed TLDS_Append() rc=%d", "play", rc != TLDS_OK ? rc : crc);
    if (buf != nullptr) TLDS_Free(pib, buf);
    return kRcNoMemory;
  }
  const int prc = TSMsgPut(to, pib, MSG_PRIORITY_MED, len, buf);
  TLDS_Free(pib, buf);
  if (prc != MSG_OK) {
    ts_loginterr(pib, 1, "%s failed TSMsgPut() rc=%d", "play", prc);
    return prc;
  }
  return 0;
}

template <typename T>
Bytes bytes(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

int send_cont(PIB* pib, uint32_t to, const void* data, uint32_t len, uint16_t flags) {
  const IVID_PLAYCONT_DATA c{data, len, flags};
  const int rc = put_element(pib, to, IVID_PLAYCONT, &c, sizeof c);
  if (rc != MSG_OK) ts_loginterr(pib, 1, "%s failed TSMsgPut() rc=%d", "play", rc);
  return rc;
}

// The part of a chunk to send from the play position on: skipped chunks
// go with 0 bytes.
void position(PIB* pib, Stream& st, const uint8_t** data, int32_t* len) {
  if (st.curr_vox_pos >= st.targ_vox_pos) return;
  if (st.curr_vox_pos + *len <= st.targ_vox_pos) {
    char line[96];
    std::snprintf(line, sizeof line, "Not at play pos start=%ld curr=%ld",
                  static_cast<long>(st.targ_vox_pos), static_cast<long>(st.curr_vox_pos));
    trace(pib, line);
    st.curr_vox_pos += *len;
    *len = 0;
    return;
  }
  const int32_t skip = st.targ_vox_pos - st.curr_vox_pos;
  char line[112];
  std::snprintf(line, sizeof line, "Play pos start=%ld curr=%ld in this chunk lng=%ld",
                static_cast<long>(st.targ_vox_pos), static_cast<long>(st.curr_vox_pos),
                static_cast<long>(*len));
  trace(pib, line);
  *data += skip;
  *len -= skip;
  st.curr_vox_pos = st.targ_vox_pos;
  trace(pib, "At or past play position");
}

uint32_t renderer_addr(SessData& s) {
  return MSG_ADDR(s.pend.responder_comp, s.pend.responder_inst);
}

// Voice: the first part of a play as the play request, later parts as
// continuations.
int send_voice(PIB* pib, SessData& s, Stream& st, const uint8_t* data, int32_t len, bool last) {
  position(pib, st, &data, &len);
  const uint32_t to = renderer_addr(s);
  if (s.pend.voice_running)
    return send_cont(pib, to, data, static_cast<uint32_t>(len), last ? VP_CONT_LAST : VP_CONT_PACE);
  uint16_t flags = 0;
  switch (st.default_tone()) {
    case 1:
      flags |= VP_PLAY_CLRDIGITS;
      break;
    case 2:
      flags |= VP_PLAY_TONEEND;
      break;
    case 3:
      flags |= VP_PLAY_IVF;
      break;
    default:
      break;
  }
  if (st.voice_action() == 1) flags |= VP_PLAY_VR;
  if (st.voice_action() == 2) flags |= VP_PLAY_VR_MODE2;
  VPD_PLAYCMD_DATA cmd{};
  cmd.pvChunk = data;
  cmd.ulChunkLen = static_cast<uint32_t>(len);
  cmd.usChunkCtl = last ? VP_CHUNK_LAST : VP_CHUNK_PACE;
  cmd.usPlayFlags = flags;
  cmd.sVocab = st.voice_action() != kVoiceActionNone ? static_cast<int16_t>(st.vocabulary()) : 0;
  cmd.usRate = st.rate == 6000 ? VP_RATE_6K : VP_RATE_8K;
  cmd.usEncoding = st.law == 3 ? VP_ENC_ADPCM : VP_ENC_PCM;
  cmd.usLaw = static_cast<uint16_t>(st.law);
  const int rc = send_request(pib, s, to, {{VPD_PLAYCMD, bytes(cmd)}}, true);
  if (rc == 0) s.pend.voice_running = true;
  return rc;
}

// The one-byte last chunk of a running voice play.
void put_dummy_chunk_v(PIB* pib, SessData& s, bool last) {
  send_cont(pib, renderer_addr(s), kDummy, sizeof kDummy, last ? VP_CONT_LAST : VP_CONT_PACE);
}

void release_slot(Slot* slot) {
  if (slot != nullptr) cache().de_cache_seg(slot, 1);
}

// The previous segment's slot waits for release (its data may still be
// read); the oldest waiting one is released.
void retire_slot(SessData& s, Stream& st) {
  if (s.pend.p_slot == nullptr) return;
  release_slot(st.cached_free[0]);
  st.cached_free[0] = st.cached_free[1];
  st.cached_free[1] = st.cached_free[2];
  st.cached_free[2] = s.pend.p_slot;
  s.pend.p_slot = nullptr;
}

// Missing or incompatible segment: reported on the first cycle only.
void report_missing(PIB* pib, SessData& s, const SegElem& e, int code) {
  if (!s.pend.first_cycle) return;
  std::string db = cut(e.desc.db, 12);
  for (char& c : db) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  report(pib, 3720, cut(e.desc.key, 16), db);
  IvMissSeg m{};
  std::memcpy(m.node, e.desc.node, 16);
  std::memcpy(m.db, e.desc.db, 12);
  std::memcpy(m.key, e.desc.key, 16);
  m.type = e.desc.type;
  m.code = static_cast<int16_t>(code);
  add_extended(s.pend, IVD_MISSSEG, &m, sizeof m);
}

int read_ahead(PIB* pib, SessData& s, Stream& st) {
  while (st.nc_next.size() < kReadAhead && st.nc_remaining > 0) {
    Use u;
    int rc = store().sess_for(s.p_db_sess, st.segs[s.pend.seg_place - 1].desc, &u);
    if (rc == 0) {
      Chunk c;
      rc = store().get_chunk_v(u, st.segs[s.pend.seg_place - 1].desc, &st.nc_remaining,
                               &st.nc_key_num, &c);
      if (rc == 0) {
        st.nc_next.push_back(std::move(c));
        continue;
      }
    }
    ts_loginterr(pib, 1, "%s failed get_chunk_v() rc=%d", "play", rc);
    return rc;
  }
  return 0;
}

// ADSI data of a segment: the script function asked for, or the download.
int put_cached_chunk_adsi(PIB* pib, SessData& s, Stream& st, const SegElem& e, Slot& slot,
                          bool* missing) {
  const Chunk& c = slot.chain.front();
  const int16_t kind = slot.props.adsi.v1;
  IvAdsiPlay a{};
  Elements more;
  if (kind == 1) {
    if (!st.adsi_func_set) {
      ts_loginterr(pib, 1, "%s ADSI SDC function missing", "play");
      return kRcBadStream;
    }
    int32_t at = 0;
    bool found = false;
    while (at + 27 <= c.used) {
      const std::string name = cut(reinterpret_cast<const char*>(c.data.data() + at), 25);
      uint16_t len = 0;
      std::memcpy(&len, c.data.data() + at + 25, 2);
      if (name == st.adsi_func) {
        a = IvAdsiPlay{c.data.data() + at + 27,
                       static_cast<uint32_t>(std::min<int32_t>(len, c.used - at - 27)), 22, 0};
        found = true;
        break;
      }
      at += 27 + len;
    }
    if (!found) {
      trace(pib, "ADSI SDC function not found");
      report_missing(pib, s, e, 4);
      *missing = true;
      return kRcNothingToPlay;
    }
  } else if (kind == 2) {
    Bytes props(27);
    std::memcpy(props.data(), slot.props.adsi.data, 27);
    more.emplace_back(kAdsiDownload, props);
    a = IvAdsiPlay{c.data.data(), static_cast<uint32_t>(c.used), 11, 0};
  } else {
    ts_loginterr(pib, 1, "%s ADSI signature incorrect=%d", "play", kind);
    return kRcBadStream;
  }
  more.emplace_back(kAdsiPlay, bytes(a));
  return send_request(pib, s, renderer_addr(s), more, true);
}

// Text or TDD: the cached text, then the rest of the chain as
// continuations at once.
int put_text(PIB* pib, SessData& s, Stream& st, const SegElem& e, Slot& slot) {
  st.text_chain.clear();
  if (slot.nc_len > 0) {
    Use u;
    int rc = store().sess_for(s.p_db_sess, e.desc, &u);
    if (rc == 0) rc = store().chain_seg_t(u, slot, &st.text_chain);
    if (rc != 0) return rc;
  }
  const Chunk& c = slot.chain.front();
  uint16_t control = 0;
  if (st.default_tone() == 2) control = s.pend.responder_comp == COMP_TDD ? 1 : 0x10;
  const IvTextPlay t{c.data.data(), c.used,
                     static_cast<uint16_t>(st.text_chain.empty() ? 0x8000 : 0), control};
  int rc = send_request(pib, s, renderer_addr(s), {{kPlayData, bytes(t)}}, false);
  for (std::size_t i = 0; rc == 0 && i < st.text_chain.size(); ++i) {
    const bool last = i + 1 == st.text_chain.size();
    rc =
        send_cont(pib, renderer_addr(s), st.text_chain[i].data.data(),
                  static_cast<uint32_t>(st.text_chain[i].used), last ? VP_CONT_LAST : VP_CONT_PACE);
  }
  return rc;
}

// Moves the play on to the segment after the list's end when repeats are
// left; false at the end.
bool next_cycle(PIB* pib, SessData& s, Stream& st) {
  if (!repeats_pending(s)) return false;
  if (s.async.rep_seg < 1 || s.async.rep_seg > static_cast<int32_t>(st.segs.size())) {
    ts_loginterr(pib, 1, "async repeat point %d invalid (only %d segs listed)", s.async.rep_seg,
                 static_cast<int>(st.segs.size()));
    s.async.repeats_left = 0;
    return false;
  }
  trace(pib, "end of cycle, repeats left", static_cast<int>(s.async.repeats_left));
  if (s.async.repeats_left != kEndless) --s.async.repeats_left;
  s.async.first_rep = 0;
  s.pend.first_cycle = false;
  s.pend.seg_place = static_cast<std::size_t>(s.async.rep_seg - 1);
  s.pend.segs_remain = static_cast<int32_t>(st.segs.size() - s.pend.seg_place);
  return true;
}

// Whether anything follows the segment at `place` (in the list or in a
// further cycle).
bool more_follows(const SessData& s, const Stream& st, std::size_t place) {
  return place + 1 < st.segs.size() || repeats_pending(s);
}

// Starts segments from the current place until one is sent or the list
// ends: 0, or the result that ends the play.
int start_play_seg(PIB* pib, SessData& s, int kind, bool* sent) {
  Stream& st = *s.pend.str_place;
  *sent = false;
  if (kind == kStartNext) retire_slot(s, st);
  int result = 0;
  for (;;) {
    if (s.pend.seg_place >= st.segs.size() && !next_cycle(pib, s, st)) break;
    const std::size_t place = s.pend.seg_place++;
    s.pend.segs_remain = static_cast<int32_t>(st.segs.size() - s.pend.seg_place);
    SegElem& e = st.segs[place];
    int rc = 0;
    int32_t change = 0;
    if (!e.checked) {
      e.checked = true;
      rc = store().check_seg_chg(s.p_db_sess, e.desc, &change);
    }
    Slot* slot = nullptr;
    if (rc == 0) {
      DbSess* own = s.p_db_sess;
      rc = cache().cache_seg(e.desc, &slot, change, [own](Slot& sl) {
        Use u;
        const int r = store().sess_for(own, sl.load_desc, &u);
        return r != 0 ? r : store().load(u, sl);
      });
    }
    bool incompatible = false;
    if (rc == 0 && e.desc.type == 3) {
      const VoiceProps& v = slot->props.voice;
      if (st.law == 0) {
        st.law = v.law;
        st.rate = v.rate;
        st.size = v.size;
        st.first_voice = e.desc;
      } else if (v.law != st.law || v.rate != st.rate || v.size != st.size) {
        if (s.pend.first_cycle) {
          report(pib, 3726, "");
          report(pib, 3727, triple(st.rate, st.size, st.law));
          report(pib, 3733, seg_name(st.first_voice));
          report(pib, 3728, triple(v.rate, v.size, v.law));
          report(pib, 3733, seg_name(e.desc));
        }
        release_slot(slot);
        slot = nullptr;
        rc = kRcIncompatible;
        incompatible = true;
        s.pend.error_rc = kRcIncompatible;
      }
    }
    if (rc == kSegMissing || rc == kFileMissing || rc == kAccessFailed || incompatible) {
      report_missing(pib, s, e, rc);
      continue;
    }
    if (rc != 0) {
      result = rc;
      break;
    }
    // The renderer.
    const int column = column_of(e.desc.type);
    const int16_t inst = attached(pib, column);
    if (inst < 0) {
      char line[48];
      std::snprintf(line, sizeof line, "no %s instance attached", renderer_name(column));
      trace(pib, line);
      release_slot(slot);
      result = kRcNoRenderer;
      break;
    }
    if (s.pend.voice_running && column != COMP_VP) {
      // A voice play ends before another renderer takes over.
      release_slot(slot);
      --s.pend.seg_place;
      ++s.pend.segs_remain;
      put_dummy_chunk_v(pib, s, true);
      s.pend.play_cont_type = 2;
      *sent = true;
      return 0;
    }
    s.pend.responder_comp = static_cast<int16_t>(column);
    s.pend.responder_inst = inst;
    if (column == COMP_VP) s.vp_inst = inst;
    s.pend.renderer = static_cast<int16_t>(column);
    s.pend.p_slot = slot;
    const bool one_part = slot->seg_len <= one_part_limit(e.desc.type);
    const bool follows = more_follows(s, st, place);
    if (column == COMP_VP) {
      s.pend.chunk_kind = one_part && !follows ? (s.pend.voice_running ? kLast : kOnly)
                                               : (s.pend.voice_running ? kMiddle : kFirst);
      const Chunk& c = slot->chain.front();
      if (!one_part) {
        st.nc_next.clear();
        st.nc_remaining = slot->nc_len;
        st.nc_key_num = slot->nc_rec;
      }
      rc = send_voice(pib, s, st, c.data.data(), c.used, one_part && !follows);
      if (rc == 0 && !one_part) rc = read_ahead(pib, s, st);
      s.pend.play_cont_type = one_part ? 2 : 3;
    } else if (column == COMP_ADS) {
      bool missing = false;
      rc = put_cached_chunk_adsi(pib, s, st, e, *slot, &missing);
      if (missing && rc == kRcNothingToPlay && more_follows(s, st, place)) {
        release_slot(slot);
        s.pend.p_slot = nullptr;
        continue;
      }
      s.pend.play_cont_type = 2;
    } else {
      rc = put_text(pib, s, st, e, *slot);
      s.pend.play_cont_type = 2;
    }
    if (rc != 0) {
      result = rc;
      break;
    }
    s.pend.started = true;
    s.pend.orig_req_code = 1;
    *sent = true;
    return 0;
  }
  // The list ended without a segment to start.
  s.pend.segs_remain = 0;
  if (result == 0 && s.pend.voice_running) {
    // A voice play is waiting for its next chunk.
    put_dummy_chunk_v(pib, s, true);
    s.pend.orig_req_code = 1;
    s.pend.play_cont_type = 2;
    *sent = true;
    return 0;
  }
  if (result == 0 && !s.pend.started) {
    if (is_async(s)) trace(pib, "async nothing to play");
    result = kRcNothingToPlay;
  }
  return result;
}

// Next part of a voice segment played in parts.
int cont_play_seg(PIB* pib, SessData& s) {
  Stream& st = *s.pend.str_place;
  while (st.nc_free.size() > 1) st.nc_free.pop_front();
  if (st.nc_next.empty()) {
    put_dummy_chunk_v(pib, s, true);
    return s.pend.error_rc;
  }
  st.nc_free.push_back(std::move(st.nc_next.front()));
  st.nc_next.pop_front();
  const bool done = st.nc_next.empty() && st.nc_remaining == 0;
  const bool last = done && !more_follows(s, st, s.pend.seg_place - 1);
  const Chunk& c = st.nc_free.back();
  int rc = send_voice(pib, s, st, c.data.data(), c.used, last);
  if (rc == 0) rc = read_ahead(pib, s, st);
  if (rc != 0) {
    s.pend.error_rc = rc;
    put_dummy_chunk_v(pib, s, true);
    s.pend.segs_remain = 0;
    s.pend.play_cont_type = 2;
    return rc;
  }
  if (done) s.pend.play_cont_type = 2;  // the next pace response starts the next segment
  return 0;
}

uint16_t map_reason(int comp, int16_t r) {
  switch (comp) {
    case COMP_VP:
      switch (r) {
        case 22:
          return 3;
        case 23:
          return 2;
        case 24:
          return 4;
        case 25:
          return 12;
        case 26:
          return 5;
        case 27:
          return 13;
        case 28:
          return 14;
        case 29:
          return 6;
        case 31:
          return 2;
        case 32:
          return 19;
        default:
          return 99;
      }
    case COMP_TTS:
      switch (r) {
        case 52:
          return 3;
        case 53:
          return 2;
        case 54:
          return 4;
        case 55:
          return 19;
        default:
          return 98;
      }
    case COMP_TDD:
      switch (r) {
        case 62:
          return 3;
        case 63:
          return 2;
        case 64:
          return 4;
        case 68:
          return 12;
        default:
          return 96;
      }
    case COMP_ADS:
      switch (r) {
        case 71:
          return 2;
        case 72:
          return 4;
        case 73:
          return 16;
        case 74:
          return 17;
        case 75:
          return 18;
        case 76:
          return 12;
        default:
          return 95;
      }
    default:
      return 99;
  }
}

int16_t map_result(int comp, int16_t rc) {
  if (comp == COMP_VP) {
    switch (rc) {
      case 40:
        return 34;
      case 41:
        return 35;
      case 42:
        return 38;
      case 43:
        return 39;
      default:
        return rc;
    }
  }
  if (comp == COMP_TTS && rc == 11) return 39;
  return rc;
}

// Ends the play: the reply to the requester.
void end_play(PIB* pib, SessData& s, int16_t result, int32_t detail, int16_t reason,
              int32_t played) {
  Stream* st = s.pend.str_place;
  normal_priority(pib, s);
  if (st != nullptr) {
    st->curr_vox_pos = st->targ_vox_pos + played;
    release_play(s, *st, false);
  }
  IvPlayRep rep{};
  rep.reason = static_cast<uint16_t>(reason);
  rep.position = st != nullptr ? st->curr_vox_pos : 0;
  set_response(s.pend, IVD_PLAYREP, &rep, sizeof rep);
  if (result == 0 && s.pend.error_rc != 0) result = static_cast<int16_t>(s.pend.error_rc);
  end_operation(pib, s, result, detail);
  s.async.active = 0;
  s.async.oper = 0;
}

void async_start_reply(PIB* pib, SessData& s, uint32_t to, int16_t result, bool with_rep,
                       uint16_t started, uint16_t why) {
  HTLDS h = nullptr;
  if (TLDS_Open(pib, &h, 0, nullptr, TLDS_WRITE) != TLDS_OK) return;
  const TSD_RET_DATA ret{result, 0, kReqAsyncPlay, pib->sInst, 0, 0};
  TLDS_Append(pib, h, TSD_RET, sizeof ret, &ret);
  if (with_rep) {
    const uint16_t w[2] = {started, why};
    TLDS_Append(pib, h, IVD_PLAYBEGREP, sizeof w, w);
  }
  uint16_t len = 0;
  void* buf = nullptr;
  if (TLDS_Close(pib, h, &len, &buf) == TLDS_OK && buf != nullptr) {
    const int prc = TSMsgPut(to, pib, MSG_PRIORITY_MED, len, buf);
    if (prc != MSG_OK) ts_loginterr(pib, 1, "%s failed TSMsgPut() rc=%d", s.mod_name, prc);
    TLDS_Free(pib, buf);
  }
}

// Whether an asynchronous play may start: 1, or 0 with the reason.
int check_async_play(PIB* pib, SessData&, uint16_t tone, int32_t voice_action, int* why) {
  const int streaming = ts_checkstreaming(pib, kReqAsyncPlay);
  if (streaming != 0) {
    *why = streaming == 2 ? kWhyStreaming : kWhyFailed;
    return 0;
  }
  const int16_t vp = attached(pib, COMP_VP);
  if (vp < 0) {
    *why = kWhyFailed;
    return 0;
  }
  const uint32_t to = MSG_ADDR(COMP_VP, vp);
  const int16_t zero = 0;
  if (put_element(pib, to, VPID_STATUS, &zero, sizeof zero) != MSG_OK) {
    *why = kWhyFailed;
    return 0;
  }
  const uint32_t id = pib->ulMsgId;
  uint8_t ans[16] = {};
  for (;;) {
    uint16_t len = 0;
    if (ts_getresponsemsg(pib, to, ans, sizeof ans, 0, &len, "getting VP status") != MSG_OK ||
        len < VPID_STATUSREP_LEN) {
      *why = kWhyFailed;
      return 0;
    }
    if (pib->ulMsgId == id) break;
  }
  VPID_STATUSREP_DATA st{};
  std::memcpy(&st, ans + 4, sizeof st);
  if (st.sHook == VP_HOOK_ON) {
    trace(pib, "line is on-hook");
    *why = kWhyOnHook;
    return 0;
  }
  if (st.sCall != VP_CALL_CONNECTED) {
    trace(pib, "line is disconnected");
    *why = kWhyDisconnected;
    return 0;
  }
  if (tone == 2 && st.sTones != 0) {
    trace(pib, "tones buffered");
    *why = kWhyTones;
    return 0;
  }
  const uint16_t action = static_cast<uint16_t>(voice_action & 0xFFFF);
  if (action != kVoiceActionNone) {
    const int16_t vr = attached(pib, COMP_VR);
    if (vr < 0) {
      *why = kWhyNoVr;
      return 0;
    }
    const uint32_t vto = MSG_ADDR(COMP_VR, vr);
    const uint16_t req[2] = {static_cast<uint16_t>(action == 1 ? 32 : 16),
                             static_cast<uint16_t>(voice_action >> 16)};
    if (put_element(pib, vto, VRID_SUPPREQ, req, sizeof req) != MSG_OK) {
      *why = kWhyFailed;
      return 0;
    }
    uint16_t len = 0;
    if (ts_getresponsemsg(pib, vto, ans, sizeof ans, 0, &len, "getting VR support") != MSG_OK ||
        len < 6) {
      *why = kWhyFailed;
      return 0;
    }
    int16_t supported = 0;
    std::memcpy(&supported, ans + 4, 2);
    if (supported == 0) {
      trace(pib, "VR type not supported");
      *why = kWhyVrType;
      return 0;
    }
  }
  return 1;
}

}  // namespace

void release_orphans(SessData& s) {
  for (Slot* slot : s.orphan_slots) release_slot(slot);
  s.orphan_slots.clear();
  s.orphan_chunks.clear();
}

void release_play(SessData& s, Stream& st, bool in_use) {
  std::vector<Slot*> slots;
  if (s.pend.str_place == &st && s.pend.p_slot != nullptr) slots.push_back(s.pend.p_slot);
  if (s.pend.str_place == &st) s.pend.p_slot = nullptr;
  for (Slot*& slot : st.cached_free) {
    if (slot != nullptr) slots.push_back(slot);
    slot = nullptr;
  }
  if (in_use) {
    s.orphan_slots.insert(s.orphan_slots.end(), slots.begin(), slots.end());
    for (auto* q : {&st.nc_next, &st.nc_free})
      for (Chunk& c : *q) s.orphan_chunks.push_back(std::move(c));
    for (Chunk& c : st.text_chain) s.orphan_chunks.push_back(std::move(c));
  } else {
    for (Slot* slot : slots) release_slot(slot);
  }
  st.nc_next.clear();
  st.nc_free.clear();
  st.text_chain.clear();
  st.nc_remaining = 0;
}

namespace {

// The repeat control of a play request.
struct Repeat {
  int32_t repeats = 1;
  int32_t seg = 1;
  bool given = false;
};

// Sets the stream's target position from the command: 0, or the failure
// code of a position it does not know or an ADSI play with no function.
int16_t play_position(PIB* pib, SessData& s, HTLDS req, Stream* st, const IvPlayCmd& cmd) {
  switch (cmd.playpos) {
    case kPosStart:
      st->targ_vox_pos = 0;
      break;
    case kPosContinue:
      st->targ_vox_pos = st->curr_vox_pos;
      break;
    case kPosAbsolute:
      st->targ_vox_pos = cmd.position;
      break;
    case kPosRelative:
      st->targ_vox_pos = st->curr_vox_pos + cmd.position;
      break;
    case kPosAdsi: {
      st->targ_vox_pos = 0;
      uint16_t type = 0, len = 0;
      void* p = nullptr;
      if (TLDS_Find(pib, req, IVD_ADSIFUNC, TLDS_FIRST, &type, &len, &p) != TLDS_OK) {
        trace(pib, "ADSI function name missing");
        return kRcBadStream;
      }
      st->adsi_func = cut(static_cast<const char*>(p), len);
      st->adsi_func_set = true;
      return 0;
    }
    default:
      ts_loginterr(pib, 1, "%s recv unsupported IV_PLAYPOS %u", s.mod_name, cmd.playpos);
      return kRcInvalid;
  }
  st->adsi_func.clear();
  st->adsi_func_set = false;
  return 0;
}

// The elements besides the command: tones, segments, voice, repeats and
// those handed on. The failure code, 0 when none, its detail in *detail.
int16_t play_elements(PIB* pib, SessData& s, HTLDS req, Stream* st, Repeat* rep, int32_t* detail) {
  uint16_t type = 0, len = 0;
  void* p = nullptr;
  int16_t rc = 0;
  if (TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &len, &p) != TLDS_OK) return 0;
  while (rc == 0 && TLDS_Find(pib, req, 0, TLDS_NEXT, &type, &len, &p) == TLDS_OK) {
    const auto* d = static_cast<const uint8_t*>(p);
    switch (type) {
      case IVD_PLAYCMD:
      case IVD_ADSIFUNC:
        break;
      case IVD_TONES:
        set_tones(st->parms.tones, d, len);
        break;
      case IVD_SEGMENT:
        if (add_segment(pib, s, *st, d, len) != 0) {
          rc = kRcNoSegMemory;
          *detail = IVD_SEGMENT;
        }
        break;
      case IVD_SETVOICE:
        st->parms.voice_action = voice_action_of(d, len);
        trace(pib, "SETVOICE elem, action", st->voice_action());
        break;
      case IVD_REPEATCTL:
        rep->repeats = get<int32_t>(d, len);
        rep->seg = get<int32_t>(d, len, 4);
        rep->given = true;
        break;
      default:
        if (carries_address(type)) {
          // Never handed on: the voice sub-server would read the
          // client's value as an address.
          ts_loginterr(pib, 1, "%s received invalid element type %u", s.mod_name, type);
          rc = kRcInvalid;
          *detail = kDetailElement;
          break;
        }
        st->passon.emplace_back(type, Bytes(d, d + len));
        break;
    }
  }
  return rc;
}

// The asynchronous play's start reply when it may not start: its result
// by the reason, with the begin reply for a reason the caller can act on.
struct AsyncRefusal {
  int why;
  int16_t result;
  bool with_rep;
};
constexpr AsyncRefusal kAsyncRefusals[] = {
    {kWhyTones, 0, true},  {kWhyDisconnected, 0, true}, {kWhyOnHook, -100, false},
    {kWhyNoVr, 35, false}, {kWhyVrType, 34, false},     {kWhyStreaming, -6, false},
};

AsyncRefusal async_refusal(int why) {
  for (const AsyncRefusal& r : kAsyncRefusals)
    if (r.why == why) return r;
  return {why, -3, false};
}

// The asynchronous play's counters armed for its repeats.
void arm_async(PIB* pib, SessData& s, const Stream* st, const Repeat& rep) {
  s.async.active = 0;
  s.async.stopped = 0;
  s.async.oper = 0;
  s.async.stop_kind = 0;
  s.async.start_rep = rep.repeats;
  s.async.repeats_left = rep.repeats == 0 ? kEndless : static_cast<uint32_t>(rep.repeats);
  s.async.rep_seg = rep.seg;
  s.async.first_rep = 1;
  s.async.trans = s.pend.trans_stream;
  if (rep.given && (rep.seg < 1 || rep.seg > static_cast<int32_t>(st->segs.size()))) {
    ts_loginterr(pib, 1, "invalid repeat seg %d, only %d segs!", rep.seg,
                 static_cast<int>(st->segs.size()));
    report(pib, 3721, std::to_string(rep.seg), std::to_string(st->segs.size()));
    s.async.repeats_left = 1;
  }
}

// Starts an asynchronous play: its start reply, then the asynchronous
// sub-server told; a play that did not start is released.
void start_async(PIB* pib, SessData& s, Stream* st, uint32_t requester, const Repeat& rep) {
  int why = 0;
  const int may = check_async_play(pib, s, st->default_tone(), st->parms.voice_action, &why);
  arm_async(pib, s, st, rep);
  int16_t rc = 0;
  if (may) {
    bool sent = false;
    s.pend.function = kReqAsyncPlay;
    rc = static_cast<int16_t>(start_play_seg(pib, s, kStartFirst, &sent));
  }
  if (!may || rc != 0) {
    AsyncRefusal refusal{why, rc, false};
    if (!may) refusal = async_refusal(why);
    trace(pib, "async did not start");
    s.pend.orig_req_code = 0;
    release_play(s, *st, s.pend.started);
    async_start_reply(pib, s, requester, refusal.result, refusal.with_rep, 0,
                      static_cast<uint16_t>(why));
    st->parms.voice_action = kVoiceActionNone;
    close_transient(s);
    s.async.active = 0;
    return;
  }
  async_start_reply(pib, s, requester, 0, true, 1, 0);
  s.async.oper = kReqAsyncPlay;
  s.async.active = 1;
  const int16_t asy = attached(pib, COMP_ASY);
  s.pend.requester = MSG_ADDR(COMP_ASY, asy < 0 ? 0xFFFF : asy);
  const IvAsyncStart start{kReqAsyncPlay, static_cast<uint16_t>(manager_instance()), 2};
  if (asy >= 0) put_element(pib, s.pend.requester, IVID_ASYNCSTART, &start, sizeof start);
}

// The play command and its stream; null when either is missing (answered).
Stream* play_stream(PIB* pib, SessData& s, HTLDS req, uint32_t requester, uint16_t code,
                    IvPlayCmd* cmd) {
  uint16_t type = 0, len = 0;
  void* p = nullptr;
  if (TLDS_Find(pib, req, IVD_PLAYCMD, TLDS_FIRST, &type, &len, &p) != TLDS_OK ||
      len < sizeof(IvPlayCmd)) {
    ts_loginterr(pib, 1, "%s missing command element %u", s.mod_name, IVD_PLAYCMD);
    send_origin_resp(pib, s, kRcInvalid, requester, code, code);
    return nullptr;
  }
  auto* cmd_at = static_cast<uint8_t*>(p);
  std::memcpy(cmd, cmd_at, sizeof *cmd);
  Stream* st = get_stream(pib, s, &cmd->stream);
  if (st == nullptr) {
    ts_loginterr(pib, 1, "%s invalid stream handle=%d", s.mod_name, cmd->stream);
    send_origin_resp(pib, s, kRcBadStream, requester, code, code);
    return nullptr;
  }
  std::memcpy(cmd_at, &cmd->stream, 2);
  return st;
}

}  // namespace

void ivf_play(PIB* pib, SessData& s, HTLDS req, uint32_t requester, uint16_t code) {
  s.pend.function = code;
  IvPlayCmd cmd{};
  Stream* st = play_stream(pib, s, req, requester, code, &cmd);
  if (st == nullptr) return;
  const auto fail = [&](int16_t rc, int32_t detail) {
    close_transient(s);
    send_origin_resp(pib, s, rc, requester, detail, code);
  };
  if (const int16_t rc = play_position(pib, s, req, st, cmd); rc != 0) {
    fail(rc, code);
    return;
  }
  st->curr_vox_pos = 0;
  st->law = st->rate = st->size = 0;
  st->passon.clear();
  const IvPlayRep zero{};
  set_response(s.pend, IVD_PLAYREP, &zero, sizeof zero);
  Repeat rep;
  int32_t detail = 0;
  int16_t rc = play_elements(pib, s, req, st, &rep, &detail);
  if (rc == 0 && st->segs.empty()) {
    trace(pib, "no segments to play");
    rc = kRcNoSegments;
    detail = code;
  }
  if (rc != 0) {
    st->passon.clear();
    fail(rc, detail);
    return;
  }
  s.pend.str_place = st;
  s.pend.seg_place = 0;
  s.pend.segs_remain = static_cast<int32_t>(st->segs.size());
  s.pend.requester = requester;
  s.pend.first_cycle = true;
  if (code != kReqPlay) {
    start_async(pib, s, st, requester, rep);
    return;
  }
  bool sent = false;
  rc = static_cast<int16_t>(start_play_seg(pib, s, kStartFirst, &sent));
  if (rc != 0) {
    s.pend.orig_req_code = 0;
    release_play(s, *st, s.pend.started);
    send_origin_resp(pib, s, rc, requester, 0, code);
    close_transient(s);
  }
}

void play_block(PIB* pib, SessData& s) {
  if (s.pend.orig_req_code != 1 || s.pend.str_place == nullptr) {
    ts_loginterr(pib, 1, "%s detected late VP Sync", s.mod_name);
    s.pend.error_rc = kRcLateSync;
    return;
  }
  if (s.pend.error_rc != 0 && s.pend.error_rc != kRcIncompatible) {
    ts_loginterr(pib, 1, "%s detected late Overlap Op rc=%d", s.mod_name, s.pend.error_rc);
    return;
  }
  if (s.pend.play_cont_type == 3) {
    cont_play_seg(pib, s);
    return;
  }
  bool sent = false;
  const int rc = start_play_seg(pib, s, kStartNext, &sent);
  if (!sent && s.pend.voice_running) {
    // The voice play waits for a chunk: it gets a last one.
    if (rc != 0) s.pend.error_rc = rc;
    put_dummy_chunk_v(pib, s, true);
  }
}

void play_answer(PIB* pib, SessData& s, int16_t comp, const TSD_RET_DATA& ret, HTLDS answer) {
  const int renderer = comp < 0 ? s.pend.renderer : comp;
  uint16_t type = 0, len = 0;
  void* p = nullptr;
  const uint8_t* rep = nullptr;
  if (answer != nullptr &&
      TLDS_Find(pib, answer, VPD_PLAYREP, TLDS_FIRST, &type, &len, &p) == TLDS_OK && len >= 2)
    rep = static_cast<const uint8_t*>(p);
  if (comp < 0) {
    end_play(pib, s, ret.sFunRc, 0, 0, 0);
    return;
  }
  if (ret.sFunRc != 0) {
    end_play(pib, s, map_result(renderer, ret.sFunRc), ret.lAux, 0, 0);
    return;
  }
  if (rep == nullptr) {
    if (renderer == COMP_ADS)
      ts_loginterr(pib, 1, "%s missing PLAY resp from ADSI", s.mod_name);
    else
      ts_loginterr(pib, 1, "%s missing play resp from %s", s.mod_name, renderer_name(renderer));
    end_play(pib, s, 0, 0, 99, 0);
    return;
  }
  const int16_t reason = get<int16_t>(rep, len);
  const int32_t played = renderer == COMP_VP ? get<int32_t>(rep, len, 6) : 0;
  const bool segment_ended = (renderer == COMP_VP && reason == VP_REASON_EOD) ||
                             (renderer == COMP_TTS && reason == 53) ||
                             (renderer == COMP_TDD && reason == 63);
  if (renderer == COMP_VP) s.pend.voice_running = false;
  if (segment_ended && s.pend.segs_remain > 0 && s.pend.str_place != nullptr) {
    release_orphans(s);
    bool sent = false;
    const int rc = start_play_seg(pib, s, kStartNext, &sent);
    if (sent) return;
    end_play(pib, s, rc == kRcNothingToPlay ? 0 : static_cast<int16_t>(rc), 0,
             static_cast<int16_t>(map_reason(renderer, reason)), played);
    return;
  }
  const uint16_t mapped = map_reason(renderer, reason);
  if (renderer == COMP_VP && (reason == VP_REASON_VR11 || reason == VP_REASON_VR12) &&
      s.async.active.load() != 0)
    s.async.stop_kind = 1;
  if (renderer == COMP_VP && reason == VP_REASON_VR12) {
    const uint16_t v[2] = {0, get<uint16_t>(rep, len, 4)};
    add_extended(s.pend, IVD_VCEDATA, v, sizeof v);
  }
  end_play(pib, s, 0, 0, static_cast<int16_t>(mapped), played);
}

}  // namespace vfunc
