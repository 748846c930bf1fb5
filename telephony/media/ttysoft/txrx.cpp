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

// The voice instance's next message, waited for on the media clock as
// well (subframe::MediaWait): a clock held back holds the wait.
int from_vp(PIB* pib, uint32_t vp_addr, Bytes& m, uint16_t size, uint32_t ms, uint16_t* len) {
  return subframe::MediaWait(ms).get(
      [&](int32_t wait) { return TSMsgGetFrom(pib, vp_addr, m.data(), size, wait, len); });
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
  const subframe::MediaWait end(kReplyWait);
  for (;;) {
    uint16_t len = 0;
    if (end.get([&](int32_t wait) {
          return TSMsgGetFrom(pib, from, m.data(), kRxMsgSize, wait, &len);
        }) != MSG_OK)
      return;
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

// A voice instance's reason and the termination it stands for.
struct TermRow {
  int16_t reason;
  uint16_t term;
};
constexpr TermRow kTxTerms[] = {{VP_REASON_TONE, TDD_TERM_DTMF},
                                {VP_REASON_EOD, TDD_TERM_SENT},
                                {VP_REASON_HANGUP, TDD_TERM_HANGUP},
                                {VP_REASON_STOPPED, TDD_TERM_STOPPED}};
constexpr TermRow kRxTerms[] = {{VP_REASON_TONE, TDD_TERM_DTMF},
                                {VP_REASON_HANGUP, TDD_TERM_HANGUP},
                                {VP_REASON_STOPPED, TDD_TERM_STOPPED},
                                {VP_REASON_MAXTIME, TDD_TERM_TIME}};

// The reply's reason as a termination; 0 for one not in the table.
template <size_t N>
uint16_t term_of(const VpReply& r, const TermRow (&table)[N], int16_t* reason) {
  *reason = r.has_rep ? get<int16_t>(r.rep.data()) : 0;
  for (const TermRow& row : table)
    if (row.reason == *reason) return row.term;
  return 0;
}

// The voice instance's result: kDone when it succeeded; kError with funrc
// VP_RC_NOTOFFHOOK; kFatal with funrc -3 for another (logged as `what`).
int vp_result(PIB* pib, const VpReply& r, const char* what, int16_t* funrc) {
  if (r.funrc == VP_RC_NOTOFFHOOK) {
    *funrc = VP_RC_NOTOFFHOOK;
    return kError;
  }
  if (r.funrc != 0) {
    ts_loginterr(pib, 1, "TDD %s bad VP resp %d %ld\n", what, r.funrc, static_cast<long>(r.aux));
    *funrc = -3;
    return kFatal;
  }
  return kDone;
}

// The text of a transmit, by address or in the request, and its controls.
struct TxText {
  const uint8_t* text = nullptr;
  uint32_t left = 0;
  uint16_t control = 0;
  uint16_t flags = 0;
  bool last = false;
};

// Reads the transmit command and its text: 0, or the failure code with
// the missing or refused element in *aux.
int16_t read_tx(PIB* pib, HTLDS req, uint32_t sender, TxText* tx, int32_t* aux) {
  uint16_t type = 0, len = 0;
  void* el = nullptr;
  int16_t trc = TLDS_Find(pib, req, TDDD_TRANSMITCMD, TLDS_FIRST, &type, &len, &el);
  if (trc != TLDS_OK) {
    ts_loginterr(pib, 1, "TDD transmit find command 1 error %d\n", trc);
    *aux = TDDD_TRANSMITCMD;
    return -4;
  }
  const auto refused = [&] {
    ts_loginterr(pib, 1, "TDD transmit text address refused, from component %d\n",
                 MSG_ADDR_COMP(sender));
    *aux = TDDD_TRANSMITCMD;
    return int16_t{-5};
  };
  bool address = false;
  if (len == sizeof(TDDD_TRANSMITCMD_DATA)) {
    const auto cmd = get<TDDD_TRANSMITCMD_DATA>(el);
    tx->text = static_cast<const uint8_t*>(cmd.pvText);
    address = tx->text != nullptr;
    tx->left = cmd.ulLength;
    tx->control = cmd.usControl;
    tx->flags = cmd.usFlags;
  } else if (len == sizeof(TDDD_TRANSMITCMD_CLIENT)) {
    const auto cmd = get<TDDD_TRANSMITCMD_CLIENT>(el);
    // A 32-bit address names nothing in this process.
    if (cmd.ulText != 0) return refused();
    tx->left = cmd.ulLength;
    tx->control = cmd.usControl;
    tx->flags = cmd.usFlags;
  } else {
    ts_loginterr(pib, 1, "TDD transmit command length %u\n", len);
    *aux = TDDD_TRANSMITCMD;
    return -5;
  }
  // Only the voice function sub-server of this process hands text by
  // address; a client's request never makes the host read an address.
  if (address && MSG_ADDR_COMP(sender) != COMP_IV) return refused();
  if (!address) {
    trc = TLDS_Find(pib, req, TDDD_TXDATA, TLDS_FIRST, &type, &len, &el);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "TDD tx find data error %d\n", trc);
      *aux = TDDD_TXDATA;
      return -4;
    }
    tx->text = static_cast<const uint8_t*>(el);
    tx->left = len;
    tx->control = TDD_CTL_LAST;
  }
  tx->last = (tx->control & TDD_CTL_LAST) != 0;
  return 0;
}

// The pace answer the requester asked for and the instance's three audio
// buffers: false (logged) when either fails.
bool tx_ready(PIB* pib, TddInst* t, uint32_t sender, uint16_t control) {
  if ((control & TDD_CTL_PACE) != 0) {
    const int16_t zero = 0;
    if (const int rc = subframe::send_element(pib, sender, MSG_PRIORITY_MED, IVID_PLAYRESP, &zero,
                                              sizeof zero);
        rc != MSG_OK) {
      ts_loginterr(pib, 1, "TDD transmit sendpaceresp %d\n", rc);
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (t->apBuf[i] != nullptr) continue;
    t->apBuf[i] = static_cast<uint8_t*>(ts_calloc(pib, kTxBufSize));
    if (t->apBuf[i] == nullptr) {
      ts_loginterr(pib, 1, "TDD transmit allocate data buffer %d\n", i + 1);
      return false;
    }
  }
  return true;
}

// One transmit as it goes through its steps: the text coded buffer by
// buffer and handed to the voice instance as it asks for more.
struct Transmit {
  PIB* pib;
  TddInst* t;
  uint32_t sender;
  int16_t vp;
  uint32_t vp_addr;
  TxText tx;
  Coder coder{};
  Bytes m = Bytes(kTxMsgSize);
  uint16_t mlen = 0;
  int next = 0;
};

// The requester's next piece of text; false (logged) when none comes.
bool next_text(Transmit& x) {
  Bytes c(kContSize);
  uint16_t clen = 0;
  const int rc =
      ts_getresponsemsg(x.pib, x.sender, c.data(), kContSize, kDataWait, &clen, "getting tdd text");
  if (rc != MSG_OK) {
    ts_loginterr(x.pib, 1, "TDD TX get continuation data %d", rc);
    return false;
  }
  if (first_type(c, clen) != IVID_PLAYCONT || clen < IVID_PLAYCONT_LEN) {
    ts_loginterr(x.pib, 1, "TDD TX continuation data type %d", first_type(c, clen));
    return false;
  }
  const auto cont = get<IVID_PLAYCONT_DATA>(c.data() + TLDS_ELEMENT_HEAD);
  x.tx.text = static_cast<const uint8_t*>(cont.pvChunk);
  x.tx.left = x.tx.text != nullptr ? cont.ulChunkLen : 0;
  x.tx.last = (cont.usFlags & VP_CONT_LAST) != 0;
  return true;
}

// The next chunk to play: a buffer of coded characters, or the trailer
// once the text has ended. false when the text could not be had.
bool next_chunk(Transmit& x, IVID_PLAYCONT_DATA* chunk) {
  const TTY_TXVOX& tv = *x.t->pTx;
  const size_t per_buf = kTxBufSize / tv.usCharLen;
  std::vector<uint8_t> codes;
  codes.reserve(per_buf);
  while (codes.size() + 3 < per_buf) {
    if (x.tx.left == 0) {
      if (x.tx.last) break;
      if (!next_text(x)) return false;
      continue;
    }
    x.coder.put(*x.tx.text++, codes);
    --x.tx.left;
  }
  if (codes.empty()) {
    *chunk = {tv.pbEnd, tv.usEndLen, VP_CONT_LAST};
    return true;
  }
  uint8_t* b = x.t->apBuf[x.next];
  x.next = (x.next + 1) % 3;
  for (size_t i = 0; i < codes.size(); ++i)
    std::memcpy(b + i * tv.usCharLen, tv.apbChar[codes[i]], tv.usCharLen);
  *chunk = {b, static_cast<uint32_t>(codes.size() * tv.usCharLen), VP_CONT_PACE};
  return true;
}

// Feeds the voice instance chunk by chunk until it has the trailer or has
// answered; *replied when its answer is in x.m. false (the instance
// settled) on a failure.
bool feed_vp(Transmit& x, bool* replied) {
  bool trailer = false;
  while (!trailer && !*replied) {
    IVID_PLAYCONT_DATA chunk{};
    if (!next_chunk(x, &chunk)) return false;
    const int rc = from_vp(x.pib, x.vp_addr, x.m, kTxMsgSize, kReplyWait, &x.mlen);
    if (rc != MSG_OK) {
      ts_loginterr(x.pib, 1, "TDD TX VP cmd MsgGetFrom VP %d", rc);
      return false;
    }
    switch (const uint16_t mt = first_type(x.m, x.mlen)) {
      case IVID_PLAYRESP:
        if (const int prc =
                subframe::send_element(x.pib, x.vp_addr, MSG_PRIORITY_MED, IVID_PLAYCONT, &chunk,
                                       static_cast<uint16_t>(sizeof chunk));
            prc != MSG_OK) {
          ts_loginterr(x.pib, 1, "TDD TX VP cont MsgPut %d", prc);
          return false;
        }
        trailer = chunk.usFlags == VP_CONT_LAST;
        break;
      case TSD_RET:
        *replied = true;
        break;
      default:
        ts_loginterr(x.pib, 1, "TDD TX VP resp msg type %d", mt);
        return false;
    }
  }
  return true;
}

// The voice instance's answer after the trailer; false (logged) when none.
bool tx_answer(Transmit& x) {
  const int rc = from_vp(x.pib, x.vp_addr, x.m, kTxMsgSize, kReplyWait, &x.mlen);
  if (rc != MSG_OK) {
    ts_loginterr(x.pib, 1, "TDD TX VP cmdrep MsgGetFrom VP %d", rc);
    return false;
  }
  if (const uint16_t mt = first_type(x.m, x.mlen); mt != TSD_RET) {
    ts_loginterr(x.pib, 1, "TDD TX VP cmdrep type %u", mt);
    return false;
  }
  return true;
}

// The session's voice instance: its number, or -1 (logged under `who`).
int16_t voice_instance(PIB* pib, const char* who) {
  const int16_t vp = subframe::attached(pib, COMP_VP);
  if (vp < 0) ts_loginterr(pib, 1, "TDD %s session %d has no VP instance", who, pib->sSession);
  return vp;
}

}  // namespace

int transmit(PIB* pib, HTLDS req, uint32_t sender, HTLDS rep, int16_t* funrc, int32_t* aux) {
  TddInst* t = ti(pib);
  const auto fail = [funrc](int16_t rc) {
    *funrc = rc;
    return kError;
  };
  TxText tx;
  if (const int16_t rc = read_tx(pib, req, sender, &tx, aux); rc != 0) return fail(rc);
  if (!tx_ready(pib, t, sender, tx.control)) return fail(-3);
  const int16_t vp = voice_instance(pib, "TX");
  if (vp < 0) return fail(-3);
  Transmit x{pib, t, sender, vp, MSG_ADDR(COMP_VP, vp), tx};

  VPD_PLAYCMD_DATA play{};
  play.pvChunk = t->pTx->pbStart;
  play.ulChunkLen = t->pTx->usStartLen;
  play.usChunkCtl = VP_CHUNK_PACE;
  play.usPlayFlags = (tx.flags & TDD_FLAG_DTMF) != 0 ? VP_PLAY_TONEEND : 0;
  play.usRate = VP_RATE_8K;
  play.usEncoding = VP_ENC_PCM;
  const int16_t function = VPF_PLAYVOICE;
  if (send_vp(pib, x.vp_addr, function, "TDD TX",
              {{VPD_PLAYCMD, &play, sizeof play, "%s TLDS_Append playreq %d"}}) != 0)
    return fail(-3);
  bool replied = false;
  if (!feed_vp(x, &replied)) {
    settle_vp(pib, vp);
    return fail(-3);
  }
  if (x.coder.shift() != Shift::kNone) t->rxShift = x.coder.shift();
  if (!replied && !tx_answer(x)) return fail(-3);
  const VpReply r = read_reply(pib, x.m, x.mlen, VPD_PLAYREP);
  if (const int result = vp_result(pib, r, "transmit", funrc); result != kDone) return result;
  int16_t reason = 0;
  const uint16_t code = term_of(r, kTxTerms, &reason);
  if (code == 0) {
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

namespace {

// One receive as it goes through its steps: the recorded buffers
// demodulated into text until a terminator, the maximum or the record's end.
struct Receive {
  PIB* pib;
  TddInst* t;
  int16_t vp;
  uint32_t vp_addr;
  std::string terms;
  size_t max;
  std::string text;
  uint16_t term = 0;
  Bytes m = Bytes(kRxMsgSize);
  uint16_t mlen = 0;
  bool replied = false;
};

// Demodulates the recorded buffers until a termination or the instance's
// answer; false (the instance settled) on a failure.
bool demodulate(Receive& x) {
  Translator translate(x.t->rxShift, x.t->pRx->bInvalid, x.t->stats);
  Demod demod(*x.t->pRx);
  const auto on_code = [&](uint8_t code) {
    if (!translate.take(code, x.text)) return true;
    if (x.terms.find(x.text.back()) != std::string::npos)
      x.term = TDD_TERM_CHAR;
    else if (x.text.size() >= x.max)
      x.term = TDD_TERM_MAXCHARS;
    return x.term == 0;
  };
  while (!x.replied && x.term == 0) {
    const int rc = from_vp(x.pib, x.vp_addr, x.m, kRxMsgSize, kDataWait, &x.mlen);
    if (rc != MSG_OK) {
      ts_loginterr(x.pib, 1, "TDD RX VP cmdrep 1 MsgGetFrom VP %d", rc);
      return false;
    }
    const uint16_t mt = first_type(x.m, x.mlen);
    if (mt == TSD_RET) {
      x.replied = true;
    } else if (mt == IVID_RECDATA && x.mlen >= TLDS_ELEMENT_HEAD + IVID_RECDATA_OFF_FLAGS) {
      ++x.t->stats.buffers;
      void* buf = get<void*>(x.m.data() + TLDS_ELEMENT_HEAD);
      const uint32_t bytes = get<uint32_t>(x.m.data() + TLDS_ELEMENT_HEAD + IVID_RECDATA_OFF_BYTES);
      if (buf != nullptr) demod.feed(static_cast<const uint8_t*>(buf), bytes, on_code);
      ts_free(x.pib, buf);
    } else {
      ts_loginterr(x.pib, 1, "TDD RX VP cmdrep (2) type %u", mt);
      return false;
    }
  }
  return true;
}

// Stops the record that text ended; false (logged) when it does not stop.
bool stop_record(const Receive& x) {
  int16_t mrc = 0;
  const int src = ts_stopinstreq(x.pib, COMP_VP, x.vp, &mrc);
  if (src == 0 && mrc == 0) return true;
  if (src != 0)
    ts_loginterr(x.pib, 1, "TDD RX ts_stopinstreq result %d", src);
  else
    ts_loginterr(x.pib, 1, "TDD RX ts_stopinstreq manager return %d", mrc);
  return false;
}

// Waits for the instance's answer, dropping late buffers and handing on
// other messages; false (logged) when it does not come in time.
bool rx_answer(Receive& x) {
  const subframe::MediaWait end(kReplyWait);
  while (!x.replied) {
    uint32_t from = 0;
    const int rc = end.get([&](int32_t wait) {
      return TSMsgGet(x.pib, x.m.data(), kRxMsgSize, wait, &from, &x.mlen);
    });
    if (rc != MSG_OK) {
      ts_loginterr(x.pib, 1, "TDD RX VP cmdrep MsgGet %d", rc);
      return false;
    }
    const uint16_t mt = first_type(x.m, x.mlen);
    if (from == x.vp_addr && mt == TSD_RET)
      x.replied = true;
    else if (from == x.vp_addr && mt == IVID_RECDATA)
      free_recdata(x.pib, x.m, x.mlen);
    else
      ts_handleOutOfPlaceMsg(x.pib, x.m.data(), x.mlen, &from);
  }
  return true;
}

// The termination and the text appended to the reply: kDone, or kFatal
// (funrc -3) when either cannot be.
int rx_reply(const Receive& x, HTLDS rep, int16_t* funrc) {
  if (const int16_t arc = append_u16(x.pib, rep, TDDD_RECEIVEREP, x.term); arc != TLDS_OK) {
    ts_loginterr(x.pib, 1, "TDD receive append resp %d\n", arc);
    *funrc = -3;
    return kFatal;
  }
  if (!x.text.empty()) {
    if (const int16_t arc = TLDS_Append(x.pib, rep, TDDD_RXDATA,
                                        static_cast<uint16_t>(x.text.size()), x.text.data());
        arc != TLDS_OK) {
      ts_loginterr(x.pib, 1, "TDD receive append data %d\n", arc);
      *funrc = -3;
      return kFatal;
    }
  }
  return kDone;
}

}  // namespace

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
  const int16_t vp = voice_instance(pib, "RX");
  if (vp < 0) return fail(-3);
  // At most TDD_MAX_CHARS characters, with or without a maximum.
  Receive x{pib,
            t,
            vp,
            MSG_ADDR(COMP_VP, vp),
            std::string(tc, std::min<size_t>(cmd.usTermCount, len - sizeof cmd)),
            cmd.usMaxChars != 0 ? cmd.usMaxChars : size_t{TDD_MAX_CHARS},
            {}};
  x.text.reserve(TDD_MAX_CHARS + 1);
  VPD_RECORDCMD_DATA rec{};
  rec.lMaxTime = cmd.lMaxTime;
  rec.usFlags = (cmd.usFlags & TDD_FLAG_DTMF) != 0 ? VP_REC_TONEEND : 0;
  rec.usRate = VP_RATE_8K;
  rec.usEncoding = VP_ENC_PCM;
  VPREQ_RECBUFCTRL_DATA ctl{};
  ctl.sSizeCode = VP_RECBUF_4K;
  ctl.sStreamed = 1;
  if (send_vp(pib, x.vp_addr, VPF_RECORDVOICE, "TDD RX",
              {{VPD_RECORDCMD, &rec, sizeof rec, "%s TLDS_Append recordreq %d"},
               {VPREQ_RECBUFCTRL, &ctl, sizeof ctl, "%s TLDS_Append VPREQ_RECBUFCTRL  %d"}}) != 0)
    return fail(-3);
  if (!demodulate(x) || (x.term != 0 && !stop_record(x))) {
    settle_vp(pib, vp);
    return fail(-3);
  }
  if (!rx_answer(x)) return fail(-3);
  const VpReply r = read_reply(pib, x.m, x.mlen, VPD_RECORDREP);
  if (const int result = vp_result(pib, r, "receive", funrc); result != kDone) return result;
  if (x.term == 0) {
    int16_t reason = 0;
    x.term = term_of(r, kRxTerms, &reason);
    if (x.term == 0) {
      ts_loginterr(pib, 1, "TDD RX Unexpected VP term %d", reason);
      return fail(-3);
    }
  }
  count_term(t, x.term);
  return rx_reply(x, rep, funrc);
}

}  // namespace ttysoft
