// DLGVOICE: functions 6 and 7, sending and collecting tones. Hook flashes
// within a tone string are the line's to perform.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

constexpr size_t kDialPiece = 50;
constexpr uint16_t kMaxTones = 31;
constexpr uint16_t kMaxTerminators = 19;
constexpr uint16_t kDigDtmf = 1;
constexpr uint16_t kDigDtmfPulse = 0x11;

struct MaskRow {
  char tone;
  uint16_t bit;
};
constexpr MaskRow kMask[16] = {{'d', 0x0001}, {'1', 0x0002}, {'2', 0x0004}, {'3', 0x0008},
                               {'4', 0x0010}, {'5', 0x0020}, {'6', 0x0040}, {'7', 0x0080},
                               {'8', 0x0100}, {'9', 0x0200}, {'0', 0x0400}, {'*', 0x0800},
                               {'#', 0x1000}, {'a', 0x2000}, {'b', 0x4000}, {'c', 0x8000}};

// A time-out of a kind: 1 given, 2 none, 3 the channel's; false for another.
bool timeout_of(uint16_t kind, uint16_t given, uint16_t channel, uint16_t* out) {
  switch (kind) {
    case 1:
      *out = given;
      return true;
    case 2:
      *out = 0;
      return true;
    case 3:
      *out = channel;
      return true;
    default:
      return false;
  }
}

}  // namespace

uint16_t digit_mask(const char* tones, size_t n) {
  uint16_t mask = 0;
  for (size_t i = 0; i < n; ++i)
    for (const MaskRow& r : kMask)
      if (r.tone == tones[i]) mask |= r.bit;
  return mask;
}

namespace {

// One tone collection as it goes through its steps.
struct GetTones {
  PIB* pib;
  int16_t* funrc;
  uint16_t max = 0;
  uint16_t itt = 0;
  uint16_t ttmo = 0;
  uint16_t mask = 0;
  bool watch = false;
  DV_DIGIT digits{};
  uint16_t reason = 0;
  size_t count = 0;
  bool dtmf = false;

  void stop_watch() const {
    if (watch && ld(vi(pib)->lVpStopped) == 0) monitor_disconnect_stop(pib);
  }
  int failed(int result) const {
    *funrc = VP_RC_ERROR;
    stop_watch();
    return result;
  }
};

// The command's limits: tones, time-outs and terminators inside the element.
bool read_gettones(GetTones& g, HTLDS req, int32_t* aux) {
  PIB* pib = g.pib;
  const VoiceInst* v = vi(pib);
  uint16_t elen = 0;
  const void* el = find_cmd(pib, req, VPD_GETTONESCMD, sizeof(VPD_GETTONESCMD_HDR),
                            "gettone no cmd TLD", nullptr, true, g.funrc, aux, &elen);
  if (el == nullptr) return false;
  VPD_GETTONESCMD_HDR cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  const auto invalid = [&](const char* text, int32_t which) {
    tr(pib, text);
    *g.funrc = VP_RC_INVALID;
    *aux = which;
    return false;
  };
  if (cmd.usMaxTones < 1 || cmd.usMaxTones > kMaxTones) return invalid("gettone no tones", 11);
  if (!timeout_of(cmd.usIttKind, cmd.usIttTimeout, v->usItt, &g.itt))
    return invalid("gettone tone TO type", 12);
  if (!timeout_of(cmd.usReqKind, cmd.usReqTimeout, v->usTtmo, &g.ttmo))
    return invalid("gettone req TO type", 13);
  if (cmd.usTermCount > kMaxTerminators || sizeof cmd + cmd.usTermCount > elen)
    return invalid("gettone num tones", 14);
  g.max = cmd.usMaxTones;
  g.mask = digit_mask(static_cast<const char*>(el) + sizeof cmd, cmd.usTermCount);
  return true;
}

// The termination list: the tone count, the time-outs, the terminators,
// then the hang-up conditions.
void tones_list(const GetTones& g, DV_TPT* list) {
  const VoiceInst* v = vi(g.pib);
  int n = 0;
  list[n++] = tpt_entry(DX_MAXDTMF, g.max, 9);
  if (g.ttmo != 0) list[n++] = tpt_entry(DX_MAXTIME, g.ttmo, 0);
  if (g.itt != 0) list[n++] = tpt_entry(DX_IDDTIME, g.itt, 0);
  if (g.mask != 0) list[n++] = tpt_entry(DX_DIGMASK, g.mask, 1);
  if (v->pHup != nullptr) {
    list[n - 1].tp_type = IO_LINK;
    list[n - 1].tp_nextp = v->pHup;
  } else {
    list[n - 1].tp_type = IO_EOT;
  }
}

// The reason of a collection that ended with the termination mask; false
// for an unknown one.
bool tones_reason(GetTones& g, long term) {
  VoiceInst* v = vi(g.pib);
  if ((term & TM_DIGIT) != 0) {
    g.reason = 2;
  } else if ((term & TM_MAXDTMF) != 0) {
    g.reason = 1;
  } else if ((term & TM_MAXTIME) != 0) {
    g.reason = 8;
  } else if ((term & TM_IDDTIME) != 0) {
    g.reason = 4;
  } else if ((term & TM_USRSTOP) != 0) {
    st(v->ulLastStop, now_ms());
    g.reason = g.watch && ld(v->lVpStopped) != 0 ? 16 : 32;
  } else if ((term & (TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
    g.reason = 16;
  } else if (term == 0 || (term & (TM_ERROR | TM_EOD)) != 0) {
    g.reason = static_cast<uint16_t>(term);
  } else {
    ts_loginterr(g.pib, 1, "VP gettone termination %d", static_cast<int>(term));
    tr(g.pib, "Unknown gettone termination");
    return false;
  }
  return true;
}

// Appends the tones and their kinds: kDone, or kFatal when either cannot be.
int tones_reply(GetTones& g, HTLDS rep) {
  PIB* pib = g.pib;
  const DV_DIGIT& d = g.digits;
  g.count = strnlen(d.dg_value, DG_MAXDIGS);
  std::string types;
  std::vector<uint8_t> kinds(g.count);
  for (size_t i = 0; i < g.count; ++i) {
    const char t = d.dg_type[i];
    types.push_back(t);
    if (t == '0') {
      kinds[i] = 2;
      g.dtmf = true;
    } else if (t == '2') {
      kinds[i] = 3;
    } else if (t == '8') {
      kinds[i] = 2;
    } else {
      kinds[i] = 200;
      tr(pib, "unexpected digit type", t);
      ts_loginterr(pib, 1, "VP gettone unexpected digit type %d for digit %c", t, d.dg_value[i]);
    }
  }
  trf(pib, "gettone res- reas=%04X, num=%u, tones=%s types=%s", g.reason,
      static_cast<unsigned>(g.count), d.dg_value, types.c_str());
  std::vector<uint8_t> out(sizeof(VPD_GETTONESREP_HDR) + g.count);
  const VPD_GETTONESREP_HDR head{g.reason, static_cast<uint16_t>(g.count)};
  std::memcpy(out.data(), &head, sizeof head);
  std::memcpy(out.data() + sizeof head, d.dg_value, g.count);
  int16_t trc =
      TLDS_Append(pib, rep, VPD_GETTONESREP, static_cast<uint16_t>(out.size()), out.data());
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "VP gettone add TLD resp %d", trc);
    tr(pib, "gettone add resp", trc);
    return g.failed(kFatal);
  }
  trc = TLDS_Append(pib, rep, VPD_TONETYPE, static_cast<uint16_t>(g.count), kinds.data());
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "VP gettone add TLD type resp %d", trc);
    tr(pib, "gettone add type resp", trc);
    return g.failed(kFatal);
  }
  return kDone;
}

// The channel's digit type after the first tones: DTMF once a DTMF tone
// came, DTMF and pulse after a first pulse digit that reads as one.
void set_digit_type(const GetTones& g, bool pulse_note) {
  VoiceInst* v = vi(g.pib);
  if (g.count == 0 || v->lDpAllowed == 0) return;
  uint16_t next = v->usDigType;
  if (g.dtmf) {
    v->lDpAllowed = 0;
    next = kDigDtmf;
  } else if (v->lFirstGetTones != 0 && pulse_note) {
    v->lFirstGetTones = 0;
    next = kDigDtmfPulse;
  }
  if (next == v->usDigType) return;
  tr(g.pib, "setting dig attr to", next);
  const int r = dx_setdigtyp(v->sChan, next);
  if (r == -1) {
    ts_loginterr(g.pib, 1, "VP GETTONE reset dig attr to %d error %d %ld", next, r,
                 ATDV_LASTERR(v->sChan));
    tr(g.pib, "reset dig attr error");
  } else {
    v->usDigType = next;
  }
}

}  // namespace

int gettones(PIB* pib, HTLDS req, uint32_t, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  pib_set_progress(pib, 301);
  if (!off_hook(pib, funrc)) return kError;
  GetTones g{pib, funrc};
  if (!read_gettones(g, req, aux)) return kError;
  pib_set_progress(pib, 302);
  if (monitor_disconnect_init(pib) == 0) {
    *funrc = VP_RC_ERROR;
    return kError;
  }
  if (ld(v->lVpActive) == 0) {
    tr(pib, "gettone discon init discon");
    const VPD_GETTONESREP_HDR r{16, 0};
    const int16_t trc = TLDS_Append(pib, rep, VPD_GETTONESREP, sizeof r, &r);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "VP gettone init discon add TLD resp %d", trc);
      tr(pib, "gettone initdis add resp", trc);
      *funrc = VP_RC_ERROR;
      return kFatal;
    }
    return kDone;
  }
  g.watch = v->lUseNifDiscon != 0;
  DV_TPT list[4];
  tones_list(g, list);
  pib_set_progress(pib, 303);
  stop_delay_pause(pib);
  st(v->sStopComp, -1);
  st(v->ulStartTime, now_ms());
  DxTraceCall(pib, 0, "dx_getdig", "gettones", v->sChan, list, nullptr, nullptr);
  const int rc = dx_getdig(v->sChan, list, &g.digits, 0);
  DxTraceResult(pib, "dx_getdig", "gettones", static_cast<int16_t>(rc), v->sChan, 0, 1);
  st(v->lVpActive, 0);
  cs_eventsem_post(v->hStopEvent);
  pib_set_progress(pib, 304);
  if (rc == -1) {
    ts_loginterr(pib, 1, "VP gettones get %d %ld", rc, ATDV_LASTERR(v->sChan));
    tr(pib, "Get Digits function error");
    // Mended: a channel error answers -3 rather than a reason that reads as a time-out.
    return g.failed(kError);
  }
  const long term = ATDX_TERMMSK(v->sChan);
  tr(pib, "Terminating reason for dx_getdig", static_cast<int>(term));
  if (!tones_reason(g, term)) return g.failed(kError);
  handle_tpt_term(pib, term);
  pib_set_progress(pib, 305);
  if (tones_reply(g, rep) != kDone) return kFatal;
  bool pulse_note = false;
  if (!g.dtmf && v->lFirstGetTones != 0 && g.count > 0) {
    const char last = g.digits.dg_value[g.count - 1];
    pulse_note = last == '0' || last > '4';
  }
  g.stop_watch();
  pib_set_progress(pib, 306);
  set_digit_type(g, pulse_note);
  return kDone;
}

int puttones(PIB* pib, HTLDS req, uint32_t, HTLDS, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  if (!off_hook(pib, funrc)) return kError;
  uint16_t elen = 0;
  const void* el = find_cmd(pib, req, VPD_PUTTONESCMD, sizeof(VPD_PUTTONESCMD_HDR),
                            "puttone no cmd TLD", nullptr, true, funrc, aux, &elen);
  if (el == nullptr) return kError;
  VPD_PUTTONESCMD_HDR cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  // Safe form: no more characters than the element holds.
  const size_t count = std::min<size_t>(cmd.usCount, elen - sizeof cmd);
  if (count == 0) {
    tr(pib, "puttone no tones");
    *funrc = VP_RC_INVALID;
    *aux = 21;
    return kError;
  }
  const std::string tones(static_cast<const char*>(el) + sizeof cmd, count);
  char kind = 0;
  switch (cmd.usToneType) {
    case 1:
      kind = 'M';
      break;
    case 2:
      kind = 'T';
      break;
    case 3:
      kind = 'P';
      break;
    case 100:
      kind = static_cast<char>(v->usToneType);
      break;
    case 101:
      break;
    default:
      tr(pib, "puttone tone type", cmd.usToneType);
      *funrc = VP_RC_INVALID;
      *aux = 22;
      return kError;
  }
  const bool sc = v->usBusType == NIF_BUS_SC;
  if (sc && ts_makeniflisten(pib, v->lOwnTx) != 0) {
    *funrc = VP_RC_ERROR;
    ts_makeniflisten(pib, -1);
    return kError;
  }
  const auto dial = [&](const std::string& s, const char* log, const char* text) {
    trf(pib, "tones %s", s.c_str());
    DxTraceCall(pib, 0, "dx_dial", "puttones", v->sChan, nullptr, nullptr, "%s", s.c_str());
    const int rc = dx_dial(v->sChan, s.c_str(), nullptr, 0);
    DxTraceResult(pib, "dx_dial", "puttones", static_cast<int16_t>(rc), v->sChan, 0, 0);
    cs_eventsem_post(v->hStopEvent);
    if (rc == -1) {
      ts_loginterr(pib, 1, log, rc, ATDV_LASTERR(v->sChan));
      tr(pib, text);
      *funrc = VP_RC_ERROR;
      return false;
    }
    return true;
  };
  bool ok = true;
  if (kind != 0)
    ok = dial(std::string(1, kind), "VP puttones dial (A) %d %ld", "Put Tones (A) function error");
  size_t at = 0;
  const char flash = static_cast<char>(v->bFlashChar);
  while (ok && at < tones.size()) {
    std::string piece;
    bool flashed = false;
    while (at < tones.size() && piece.size() < kDialPiece) {
      const char c = tones[at++];
      if (flash != 0 && c == flash) {
        flashed = true;
        break;
      }
      piece.push_back(c);
    }
    if (!piece.empty()) {
      stop_delay_pause(pib);
      ok = dial(piece, "VP puttones dial %d %ld", "Put Tones function error");
      if (!ok) break;
    }
    if (!flashed) continue;
    tr(pib, "Put Tones hookflash-pos", static_cast<int>(at - 1));
    const int16_t line = attached(pib, COMP_NIF);
    const uint32_t to = MSG_ADDR(COMP_NIF, line);
    // {type, length 4 + n, i16 0, u16 n, the whole tone string}.
    const uint16_t elen2 = static_cast<uint16_t>(sizeof(NIF_HOOKFLASHREQ_HDR) + tones.size());
    std::vector<uint8_t> msg(TLDS_ELEMENT_HEAD + elen2);
    const uint16_t mtype = NIFID_HOOKFLASHREQ;
    std::memcpy(msg.data(), &mtype, 2);
    std::memcpy(msg.data() + 2, &elen2, 2);
    const NIF_HOOKFLASHREQ_HDR head{0, static_cast<uint16_t>(tones.size())};
    std::memcpy(msg.data() + TLDS_ELEMENT_HEAD, &head, sizeof head);
    std::memcpy(msg.data() + TLDS_ELEMENT_HEAD + sizeof head, tones.data(), tones.size());
    int rc = TSMsgPut(to, pib, MSG_PRIORITY_HIGH, static_cast<uint16_t>(msg.size()), msg.data());
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "VP puttones NIF hookflash req tx error %d (NIF inst %d)", rc, line);
      *funrc = VP_RC_ERROR;
      break;
    }
    uint8_t answer[50] = {};
    uint16_t len = 0;
    rc = ts_getresponsemsg(pib, to, answer, sizeof answer, 0, &len, "get flash conf");
    if (rc != MSG_OK || len < 6) {
      ts_loginterr(pib, 1, "VP puttones NIF hookflash req rx error %d (NIF inst %d)", rc, line);
      *funrc = VP_RC_ERROR;
      break;
    }
    int16_t result;
    std::memcpy(&result, answer + 4, sizeof result);
    if (result == NIF_HOOKFLASH_FAILED) {
      tr(pib, "NIF hookflash error");
      *funrc = VP_RC_ERROR;
      break;
    }
    if (result == NIF_HOOKFLASH_TRANSFERRED) break;
  }
  if (sc) ts_makeniflisten(pib, -1);
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
