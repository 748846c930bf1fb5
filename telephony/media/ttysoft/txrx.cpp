// TTYSOFT functions: transmit (text coded to Baudot codes, their audio
// played through the session's voice instance, paced by it) and receive
// (the caller recorded through the session's voice instance, each buffer
// demodulated as it arrives).
#include <cstring>
#include <string>
#include <vector>

#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "tsdefs.h"
#include "ttysoft.h"
#include "vpmsgs.h"
#include "vsbase/deadline.h"

namespace ttysoft {
namespace {

constexpr int32_t kDataWait = 8000;
constexpr int32_t kReplyWait = 10000;
constexpr uint16_t kTxMsgSize = 800;
constexpr uint16_t kRxMsgSize = 8164;
constexpr uint16_t kContSize = 200;

using Bytes = std::vector<uint8_t>;

using subframe::get;

uint16_t first_type(const Bytes& m, uint16_t len) { return len >= 2 ? get<uint16_t>(m.data()) : 0; }

struct Elem {
  uint16_t type;
  const void* data;
  uint16_t len;
  const char* error;  // "... %d"
};

// A request to the voice instance: 0, or -3 after the log.
int send_vp(PIB* pib, uint32_t to, uint16_t function, const char* who,
            std::initializer_list<Elem> elements) {
  HTLDS h = nullptr;
  int16_t rc = TLDS_Open(pib, &h, 0, nullptr, TLDS_WRITE);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s VP message open error %d", who, rc);
    return -3;
  }
  rc = TLDS_Append(pib, h, TSD_REQ, sizeof function, &function);
  const char* failed = "%s TLDS_Append funreq %d";
  for (const Elem& e : elements) {
    if (rc != TLDS_OK) break;
    rc = TLDS_Append(pib, h, e.type, e.len, e.data);
    failed = e.error;
  }
  uint16_t len = 0;
  void* buf = nullptr;
  const int16_t crc = TLDS_Close(pib, h, &len, &buf);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, failed, who, rc);
    TLDS_Free(pib, buf);
    return -3;
  }
  if (crc != TLDS_OK || buf == nullptr) {
    ts_loginterr(pib, 1, "%s TLDS_Close playreq %d", who, crc);
    TLDS_Free(pib, buf);
    return -3;
  }
  const int prc = TSMsgPut(to, pib, MSG_PRIORITY_MED, len, buf);
  TLDS_Free(pib, buf);
  if (prc != MSG_OK) {
    ts_loginterr(pib, 1, "%s VP cmd MsgPut %d", who, prc);
    return -3;
  }
  return 0;
}

// The voice instance's reply: its TSD_RET and the element `rep` (null when
// absent).
struct VpReply {
  int16_t funrc = -3;
  int32_t aux = 0;
  Bytes rep;
  bool has_rep = false;
};
VpReply read_reply(PIB* pib, const Bytes& m, uint16_t len, uint16_t rep_type) {
  VpReply r;
  HTLDS h = nullptr;
  if (TLDS_Open(pib, &h, len, const_cast<uint8_t*>(m.data()), TLDS_READ) != TLDS_OK) return r;
  uint16_t type = 0, elen = 0;
  void* el = nullptr;
  if (TLDS_Find(pib, h, TSD_RET, TLDS_FIRST, &type, &elen, &el) == TLDS_OK &&
      elen >= sizeof(TSD_RET_DATA)) {
    const auto ret = get<TSD_RET_DATA>(el);
    r.funrc = ret.sFunRc;
    r.aux = ret.lAux;
  }
  if (TLDS_Find(pib, h, rep_type, TLDS_FIRST, &type, &elen, &el) == TLDS_OK && elen >= 2) {
    r.rep.assign(static_cast<uint8_t*>(el), static_cast<uint8_t*>(el) + elen);
    r.has_rep = true;
  }
  TLDS_Close(pib, h, nullptr, nullptr);
  return r;
}

void free_recdata(PIB* pib, const Bytes& m, uint16_t len) {
  if (len >= TLDS_ELEMENT_HEAD + sizeof(void*))
    ts_free(pib, get<void*>(m.data() + TLDS_ELEMENT_HEAD));
}

// After a failure while the voice instance plays or records for this
// request: stops it and takes its answer, so that no late message of this
// request reaches the next one.
void settle_vp(PIB* pib, int16_t vp) {
  const uint32_t from = MSG_ADDR(COMP_VP, vp);
  int16_t mrc = 0;
  ts_stopinstreq(pib, COMP_VP, vp, &mrc);
  Bytes m(kRxMsgSize);
  const vsbase::Deadline end = vsbase::Deadline::after_ms(kReplyWait);
  while (!end.expired()) {
    uint16_t len = 0;
    if (TSMsgGetFrom(pib, from, m.data(), kRxMsgSize, end.ms_left(), &len) != MSG_OK) return;
    const uint16_t type = first_type(m, len);
    if (type == IVID_RECDATA) free_recdata(pib, m, len);
    if (type == TSD_RET) return;
  }
}

int append_u16(PIB* pib, HTLDS rep, uint16_t type, uint16_t value) {
  return TLDS_Append(pib, rep, type, sizeof value, &value);
}

void count_term(TddInst* t, uint16_t code) {
  if (code >= TDD_TERM_DTMF && code <= TDD_TERM_STOPPED) ++t->ausTerm[code - TDD_TERM_DTMF];
}

}  // namespace

int transmit(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  TddInst* t = ti(pib);
  const TTY_TXVOX& tx = *t->pTx;
  const auto fail = [funrc](int16_t rc) {
    *funrc = rc;
    return kError;
  };
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  int16_t trc = TLDS_Find(pib, req, TDDD_TRANSMITCMD, TLDS_FIRST, &type, &len, &el);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "TDD transmit find command 1 error %d\n", trc);
    *aux = TDDD_TRANSMITCMD;
    return fail(-4);
  }
  const uint8_t* text = nullptr;
  uint32_t left = 0;
  uint16_t control = 0, flags = 0;
  bool address = false;
  if (len == sizeof(TDDD_TRANSMITCMD_DATA)) {
    const auto cmd = get<TDDD_TRANSMITCMD_DATA>(el);
    text = static_cast<const uint8_t*>(cmd.pvText);
    address = text != nullptr;
    left = cmd.ulLength;
    control = cmd.usControl;
    flags = cmd.usFlags;
  } else if (len == sizeof(TDDD_TRANSMITCMD_CLIENT)) {
    const auto cmd = get<TDDD_TRANSMITCMD_CLIENT>(el);
    // A 32-bit address names nothing in this process.
    if (cmd.ulText != 0) {
      ts_loginterr(pib, 1, "TDD transmit text address refused, from component %d\n",
                   MSG_ADDR_COMP(sender));
      *aux = TDDD_TRANSMITCMD;
      return fail(-5);
    }
    left = cmd.ulLength;
    control = cmd.usControl;
    flags = cmd.usFlags;
  } else {
    ts_loginterr(pib, 1, "TDD transmit command length %u\n", len);
    *aux = TDDD_TRANSMITCMD;
    return fail(-5);
  }
  // Only the voice function sub-server of this process hands text by
  // address; a client's request never makes the host read an address.
  if (address && MSG_ADDR_COMP(sender) != COMP_IV) {
    ts_loginterr(pib, 1, "TDD transmit text address refused, from component %d\n",
                 MSG_ADDR_COMP(sender));
    *aux = TDDD_TRANSMITCMD;
    return fail(-5);
  }
  if (!address) {
    trc = TLDS_Find(pib, req, TDDD_TXDATA, TLDS_FIRST, &type, &len, &el);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "TDD tx find data error %d\n", trc);
      *aux = TDDD_TXDATA;
      return fail(-4);
    }
    text = static_cast<const uint8_t*>(el);
    left = len;
    control = TDD_CTL_LAST;
  }
  bool last = (control & TDD_CTL_LAST) != 0;

  if ((control & TDD_CTL_PACE) != 0) {
    const int16_t zero = 0;
    if (const int rc = subframe::send_element(pib, sender, MSG_PRIORITY_MED, IVID_PLAYRESP, &zero,
                                              sizeof zero);
        rc != MSG_OK) {
      ts_loginterr(pib, 1, "TDD transmit sendpaceresp %d\n", rc);
      return fail(-3);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (t->apBuf[i] != nullptr) continue;
    t->apBuf[i] = static_cast<uint8_t*>(ts_calloc(pib, kTxBufSize));
    if (t->apBuf[i] == nullptr) {
      ts_loginterr(pib, 1, "TDD transmit allocate data buffer %d\n", i + 1);
      return fail(-3);
    }
  }
  const int16_t vp = subframe::attached(pib, COMP_VP);
  if (vp < 0) {
    ts_loginterr(pib, 1, "TDD TX session %d has no VP instance", pib->sSession);
    return fail(-3);
  }
  const uint32_t vp_addr = MSG_ADDR(COMP_VP, vp);

  VPD_PLAYCMD_DATA play{};
  play.pvChunk = tx.pbStart;
  play.ulChunkLen = tx.usStartLen;
  play.usChunkCtl = VP_CHUNK_PACE;
  play.usPlayFlags = (flags & TDD_FLAG_DTMF) != 0 ? VP_PLAY_TONEEND : 0;
  play.usRate = VP_RATE_8K;
  play.usEncoding = VP_ENC_PCM;
  const int16_t function = VPF_PLAYVOICE;
  if (send_vp(pib, vp_addr, function, "TDD TX",
              {{VPD_PLAYCMD, &play, sizeof play, "%s TLDS_Append playreq %d"}}) != 0)
    return fail(-3);

  const size_t per_buf = kTxBufSize / tx.usCharLen;
  Coder coder;
  std::vector<uint8_t> codes;
  codes.reserve(per_buf);
  Bytes m(kTxMsgSize);
  uint16_t mlen = 0;
  bool trailer = false, replied = false;
  int next = 0;
  while (!trailer && !replied) {
    codes.clear();
    while (codes.size() + 3 < per_buf) {
      if (left == 0) {
        if (last) break;
        Bytes c(kContSize);
        uint16_t clen = 0;
        const int rc = ts_getresponsemsg(pib, sender, c.data(), kContSize, kDataWait, &clen,
                                         "getting tdd text");
        if (rc != MSG_OK) {
          ts_loginterr(pib, 1, "TDD TX get continuation data %d", rc);
          settle_vp(pib, vp);
          return fail(-3);
        }
        if (first_type(c, clen) != IVID_PLAYCONT || clen < IVID_PLAYCONT_LEN) {
          ts_loginterr(pib, 1, "TDD TX continuation data type %d", first_type(c, clen));
          settle_vp(pib, vp);
          return fail(-3);
        }
        const auto cont = get<IVID_PLAYCONT_DATA>(c.data() + TLDS_ELEMENT_HEAD);
        text = static_cast<const uint8_t*>(cont.pvChunk);
        left = text != nullptr ? cont.ulChunkLen : 0;
        last = (cont.usFlags & VP_CONT_LAST) != 0;
        continue;
      }
      coder.put(*text++, codes);
      --left;
    }
    IVID_PLAYCONT_DATA chunk{};
    if (codes.empty()) {
      chunk = {tx.pbEnd, tx.usEndLen, VP_CONT_LAST};
    } else {
      uint8_t* b = t->apBuf[next];
      next = (next + 1) % 3;
      for (size_t i = 0; i < codes.size(); ++i)
        std::memcpy(b + i * tx.usCharLen, tx.apbChar[codes[i]], tx.usCharLen);
      chunk = {b, static_cast<uint32_t>(codes.size() * tx.usCharLen), VP_CONT_PACE};
    }
    const int rc = TSMsgGetFrom(pib, vp_addr, m.data(), kTxMsgSize, kReplyWait, &mlen);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "TDD TX VP cmd MsgGetFrom VP %d", rc);
      settle_vp(pib, vp);
      return fail(-3);
    }
    switch (const uint16_t mt = first_type(m, mlen)) {
      case IVID_PLAYRESP:
        if (const int prc = subframe::send_element(pib, vp_addr, MSG_PRIORITY_MED, IVID_PLAYCONT,
                                                   &chunk, static_cast<uint16_t>(sizeof chunk));
            prc != MSG_OK) {
          ts_loginterr(pib, 1, "TDD TX VP cont MsgPut %d", prc);
          settle_vp(pib, vp);
          return fail(-3);
        }
        trailer = chunk.usFlags == VP_CONT_LAST;
        break;
      case TSD_RET:
        replied = true;
        break;
      default:
        ts_loginterr(pib, 1, "TDD TX VP resp msg type %d", mt);
        settle_vp(pib, vp);
        return fail(-3);
    }
  }
  if (coder.shift() != Shift::kNone) t->rxShift = coder.shift();

  if (!replied) {
    const int rc = TSMsgGetFrom(pib, vp_addr, m.data(), kTxMsgSize, kReplyWait, &mlen);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "TDD TX VP cmdrep MsgGetFrom VP %d", rc);
      return fail(-3);
    }
    if (const uint16_t mt = first_type(m, mlen); mt != TSD_RET) {
      ts_loginterr(pib, 1, "TDD TX VP cmdrep type %u", mt);
      return fail(-3);
    }
  }
  const VpReply r = read_reply(pib, m, mlen, VPD_PLAYREP);
  if (r.funrc == VP_RC_NOTOFFHOOK) return fail(VP_RC_NOTOFFHOOK);
  if (r.funrc != 0) {
    ts_loginterr(pib, 1, "TDD transmit bad VP resp %d %ld\n", r.funrc, static_cast<long>(r.aux));
    *funrc = -3;
    return kFatal;
  }
  const int16_t reason = r.has_rep ? get<int16_t>(r.rep.data()) : 0;
  uint16_t code;
  switch (reason) {
    case VP_REASON_TONE:
      code = TDD_TERM_DTMF;
      break;
    case VP_REASON_EOD:
      code = TDD_TERM_SENT;
      break;
    case VP_REASON_HANGUP:
      code = TDD_TERM_HANGUP;
      break;
    case VP_REASON_STOPPED:
      code = TDD_TERM_STOPPED;
      break;
    default:
      ts_loginterr(pib, 1, "TDD TX Unexpected VP term %d", reason);
      return fail(-3);
  }
  if (const int16_t arc = append_u16(pib, rep, TDDD_TRANSMITREP, code); arc != TLDS_OK) {
    ts_loginterr(pib, 1, "TDD transmit append resp %d\n", arc);
    *funrc = -3;
    return kFatal;
  }
  return kDone;
}

int receive(PIB* pib, HTLDS req, uint32_t, HTLDS rep, int16_t* funrc, int32_t* aux) {
  TddInst* t = ti(pib);
  ++t->stats.requests;
  const auto fail = [funrc](int16_t rc) {
    *funrc = rc;
    return kError;
  };
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  const int16_t trc = TLDS_Find(pib, req, TDDD_RECEIVECMD, TLDS_FIRST, &type, &len, &el);
  if (trc != TLDS_OK || len < sizeof(TDDD_RECEIVECMD_HDR)) {
    ts_loginterr(pib, 1, "TDD receive find command 1 error %d\n", trc);
    *aux = TDDD_RECEIVECMD;
    return fail(-4);
  }
  const auto cmd = get<TDDD_RECEIVECMD_HDR>(el);
  if (cmd.usMaxChars > TDD_MAX_CHARS) {
    *aux = 12;
    return fail(-5);
  }
  if (cmd.lMaxTime == 0 && cmd.usMaxChars == 0 && cmd.usTermCount == 0) {
    *aux = 11;
    return fail(-5);
  }
  const auto* tc = static_cast<const char*>(el) + sizeof cmd;
  const std::string terms(tc, std::min<size_t>(cmd.usTermCount, len - sizeof cmd));
  // At most TDD_MAX_CHARS characters, with or without a maximum.
  const size_t max = cmd.usMaxChars != 0 ? cmd.usMaxChars : TDD_MAX_CHARS;
  std::string text;
  text.reserve(TDD_MAX_CHARS + 1);

  const int16_t vp = subframe::attached(pib, COMP_VP);
  if (vp < 0) {
    ts_loginterr(pib, 1, "TDD RX session %d has no VP instance", pib->sSession);
    return fail(-3);
  }
  const uint32_t vp_addr = MSG_ADDR(COMP_VP, vp);
  VPD_RECORDCMD_DATA rec{};
  rec.lMaxTime = cmd.lMaxTime;
  rec.usFlags = (cmd.usFlags & TDD_FLAG_DTMF) != 0 ? VP_REC_TONEEND : 0;
  rec.usRate = VP_RATE_8K;
  rec.usEncoding = VP_ENC_PCM;
  VPREQ_RECBUFCTRL_DATA ctl{};
  ctl.sSizeCode = VP_RECBUF_4K;
  ctl.sStreamed = 1;
  if (send_vp(pib, vp_addr, VPF_RECORDVOICE, "TDD RX",
              {{VPD_RECORDCMD, &rec, sizeof rec, "%s TLDS_Append recordreq %d"},
               {VPREQ_RECBUFCTRL, &ctl, sizeof ctl, "%s TLDS_Append VPREQ_RECBUFCTRL  %d"}}) != 0)
    return fail(-3);

  Translator translate(t->rxShift, t->pRx->bInvalid, t->stats);
  Demod demod(*t->pRx);
  uint16_t term = 0;
  const auto on_code = [&](uint8_t code) {
    if (!translate.take(code, text)) return true;
    if (terms.find(text.back()) != std::string::npos)
      term = TDD_TERM_CHAR;
    else if (text.size() >= max)
      term = TDD_TERM_MAXCHARS;
    return term == 0;
  };
  Bytes m(kRxMsgSize);
  uint16_t mlen = 0;
  bool replied = false;
  while (!replied && term == 0) {
    const int rc = TSMsgGetFrom(pib, vp_addr, m.data(), kRxMsgSize, kDataWait, &mlen);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "TDD RX VP cmdrep 1 MsgGetFrom VP %d", rc);
      settle_vp(pib, vp);
      return fail(-3);
    }
    const uint16_t mt = first_type(m, mlen);
    if (mt == TSD_RET) {
      replied = true;
    } else if (mt == IVID_RECDATA && mlen >= TLDS_ELEMENT_HEAD + IVID_RECDATA_OFF_FLAGS) {
      ++t->stats.buffers;
      void* buf = get<void*>(m.data() + TLDS_ELEMENT_HEAD);
      const uint32_t bytes = get<uint32_t>(m.data() + TLDS_ELEMENT_HEAD + IVID_RECDATA_OFF_BYTES);
      if (buf != nullptr) demod.feed(static_cast<const uint8_t*>(buf), bytes, on_code);
      ts_free(pib, buf);
    } else {
      ts_loginterr(pib, 1, "TDD RX VP cmdrep (2) type %u", mt);
      settle_vp(pib, vp);
      return fail(-3);
    }
  }
  if (term != 0) {
    int16_t mrc = 0;
    const int src = ts_stopinstreq(pib, COMP_VP, vp, &mrc);
    if (src != 0 || mrc != 0) {
      if (src != 0)
        ts_loginterr(pib, 1, "TDD RX ts_stopinstreq result %d", src);
      else
        ts_loginterr(pib, 1, "TDD RX ts_stopinstreq manager return %d", mrc);
      settle_vp(pib, vp);
      return fail(-3);
    }
  }
  const vsbase::Deadline end = vsbase::Deadline::after_ms(kReplyWait);
  while (!replied) {
    uint32_t from = 0;
    const int rc = TSMsgGet(pib, m.data(), kRxMsgSize, end.ms_left(), &from, &mlen);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "TDD RX VP cmdrep MsgGet %d", rc);
      return fail(-3);
    }
    const uint16_t mt = first_type(m, mlen);
    if (from == vp_addr && mt == TSD_RET)
      replied = true;
    else if (from == vp_addr && mt == IVID_RECDATA)
      free_recdata(pib, m, mlen);
    else
      ts_handleOutOfPlaceMsg(pib, m.data(), mlen, &from);
  }
  const VpReply r = read_reply(pib, m, mlen, VPD_RECORDREP);
  if (r.funrc == VP_RC_NOTOFFHOOK) return fail(VP_RC_NOTOFFHOOK);
  if (r.funrc != 0) {
    ts_loginterr(pib, 1, "TDD receive bad VP resp %d %ld\n", r.funrc, static_cast<long>(r.aux));
    *funrc = -3;
    return kFatal;
  }
  if (term == 0) {
    switch (const int16_t reason = r.has_rep ? get<int16_t>(r.rep.data()) : 0) {
      case VP_REASON_TONE:
        term = TDD_TERM_DTMF;
        break;
      case VP_REASON_HANGUP:
        term = TDD_TERM_HANGUP;
        break;
      case VP_REASON_STOPPED:
        term = TDD_TERM_STOPPED;
        break;
      case VP_REASON_MAXTIME:
        term = TDD_TERM_TIME;
        break;
      default:
        ts_loginterr(pib, 1, "TDD RX Unexpected VP term %d", reason);
        return fail(-3);
    }
  }
  count_term(t, term);
  if (const int16_t arc = append_u16(pib, rep, TDDD_RECEIVEREP, term); arc != TLDS_OK) {
    ts_loginterr(pib, 1, "TDD receive append resp %d\n", arc);
    *funrc = -3;
    return kFatal;
  }
  if (!text.empty()) {
    if (const int16_t arc =
            TLDS_Append(pib, rep, TDDD_RXDATA, static_cast<uint16_t>(text.size()), text.data());
        arc != TLDS_OK) {
      ts_loginterr(pib, 1, "TDD receive append data %d\n", arc);
      *funrc = -3;
      return kFatal;
    }
  }
  return kDone;
}

}  // namespace ttysoft
