// TTYSOFT: the software TDD sub-server's entries, its instances (each with
// its channel's speed, thresholds, invalid character and level, sharing
// the transmit and receive blocks of equal settings), their request loop
// and the component dump.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "modbind.h"
#include "parmlib.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "ttysoft.h"
#include "vsbase/forever.h"

namespace ttysoft {
namespace {

constexpr uint32_t kStack = 0x8000;

int serve_request(PIB* pib, uint16_t function, HTLDS req, uint32_t sender, HTLDS rep,
                  int16_t* funrc, int32_t* aux, const char** exit_text) {
  if (function != TDDF_TRANSMIT && function != TDDF_RECEIVE) {
    subsrv::invalid_function(pib, "%s invalid function %d\n", kTitle, function, -1, funrc, aux);
    return kError;
  }
  switch (ts_checkstreaming(pib, static_cast<int16_t>(function))) {
    case 1:
      tr(pib, "voice channel streaming, refused", 1);
      *funrc = -3;
      return kError;
    case 2:
      tr(pib, "voice channel streaming, refused", 2);
      *funrc = -6;
      return kError;
    default:
      break;
  }
  int rc;
  if (function == TDDF_TRANSMIT) {
    rc = transmit(pib, req, sender, rep, funrc, aux);
    if (rc == kFatal) *exit_text = "TDD transmit";
  } else {
    rc = receive(pib, req, sender, rep, funrc, aux);
    if (rc == kFatal) *exit_text = "TDD receive";
  }
  return rc;
}

// After the session's attach signal: receiving starts in letters.
int after_attach(PIB* pib, int) {
  ti(pib)->rxShift = Shift::kLetters;
  return kDone;
}

// A component message (the frame serves the common signals).
int serve_message(PIB* pib, uint16_t type, const uint8_t*, uint16_t, uint32_t, const char**) {
  if (type == TSID_NEWCALL) {
    tr(pib, "new call signal, type", type);
    ti(pib)->rxShift = Shift::kLetters;
  } else {
    subsrv::ignored(pib, type);
  }
  return kDone;
}

void serv_inst(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  TddInst* t = ti(pib);
  subframe::inst_inited(pib, t->szText, sizeof t->szText);
  cs_eventsem_wait(comp().hRun, -1);
  tr(pib, "cont after start wait");
  const subsrv::Loop loop{
      .title = kTitle,
      .srv_type = static_cast<uint32_t>(kComp),
      .waiting = 21,
      .marks = subframe::kLoopMarks,
      .signals = {"TDD attach signal", nullptr, true, false, &comp().usTraceChanges, -1},
      .trace_queue = true,
      .exit_trace = "tdd instance exiting!!!"};
  subsrv::Calls hooks(serve_request, serve_message, t->szText, sizeof t->szText, after_attach);
  subsrv::serve(pib, loop, hooks);
  tr_exit(pib, "serv_inst");
}

// A decimal value within [lo, hi]: 0, 107 not a number, 1 out of range.
int to_long(const char* text, long lo, long hi, long* out) {
  if (text == nullptr || *text == 0) return 107;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno != 0) return 107;
  if (v < lo || v > hi) return 1;
  *out = v;
  return 0;
}

struct ChanParms {
  float speed = 0;
  long invalid = 0, high = 0, low = 0, level = 0;
};

// The channel's five keys, in their order: 0 or 106.
int read_parms(PIB* pib, PRM_CFG* cfg, uint16_t chan, ChanParms* p) {
  const char* v = nullptr;
  if (prmgetchanvalue(pib, cfg, chan, "SPED", 100, &v) != 0 || v == nullptr) return 106;
  char* end = nullptr;
  const float speed = std::strtof(v, &end);
  if (end == v || *end != 0 || !std::isfinite(speed)) {
    ts_loginterr(pib, 1, "TDD invalid value %s for param SPED, chan %u, rc %d\n", v, chan, 107);
    return 106;
  }
  p->speed = speed;
  struct Key {
    const char* key;
    long lo, hi;
    long* out;
  };
  for (const Key& k :
       {Key{"INVC", 0, 255, &p->invalid}, Key{"ETHI", INT32_MIN, INT32_MAX, &p->high},
        Key{"ETLO", INT32_MIN, INT32_MAX, &p->low}, Key{"TXDB", INT16_MIN, INT16_MAX, &p->level}}) {
    if (prmgetchanvalue(pib, cfg, chan, k.key, 100, &v) != 0 || v == nullptr) return 106;
    if (const int rc = to_long(v, k.lo, k.hi, k.out); rc != 0) {
      ts_loginterr(pib, 1, "TDD invalid value %s for param %s, chan %u, rc %d\n", v, k.key, chan,
                   rc);
      return 106;
    }
  }
  return 0;
}

// The shared transmit block of these settings, made when new: 0, 103 or
// the library's result.
int tx_block(PIB* pib, Component& c, const ChanParms& p, uint16_t i, TTY_TXVOX** out) {
  for (TTY_TXVOX* b : c.tx)
    if (b->usMarkFreq == kMark && b->usSpaceFreq == kSpaceFreq && b->fSpeed == p.speed &&
        b->sLevelDb == p.level) {
      *out = b;
      return 0;
    }
  auto* b = static_cast<TTY_TXVOX*>(ts_calloc(pib, sizeof(TTY_TXVOX)));
  if (b == nullptr) {
    ts_loginterr(pib, 1, "%s tx block %u alloc failed\n", kTitle, i);
    return 103;
  }
  const int rc = init_txvox(pib, b, kMark, kSpaceFreq, p.speed, static_cast<int16_t>(p.level));
  if (rc != 0) {
    ts_free(pib, b);
    return rc;
  }
  c.tx.push_back(b);
  *out = b;
  return 0;
}

int rx_block(PIB* pib, Component& c, const ChanParms& p, uint16_t i, TTY_RXVOX** out) {
  for (TTY_RXVOX* b : c.rx)
    if (b->usMarkFreq == kMark && b->usSpaceFreq == kSpaceFreq && b->fSpeed == p.speed &&
        b->bInvalid == p.invalid && b->lEnergyHigh == p.high && b->lEnergyLow == p.low) {
      *out = b;
      return 0;
    }
  auto* b = static_cast<TTY_RXVOX*>(ts_calloc(pib, sizeof(TTY_RXVOX)));
  if (b == nullptr) {
    ts_loginterr(pib, 1, "%s rx block %u alloc failed\n", kTitle, i);
    return 103;
  }
  const int rc = init_rxvox(pib, b, kMark, kSpaceFreq, p.speed);
  if (rc != 0) {
    ts_free(pib, b);
    return rc;
  }
  b->lEnergyHigh = static_cast<int32_t>(p.high);
  b->lEnergyLow = static_cast<int32_t>(p.low);
  b->bInvalid = static_cast<uint8_t>(p.invalid);
  c.rx.push_back(b);
  *out = b;
  return 0;
}

int create_instance(PIB* pib, Component& c, PRM_CFG* cfg, uint16_t first, uint16_t i) {
  PIB* p = subframe::alloc_instance(pib, kComp, i, sizeof(TddInst), kTitle);
  if (p == nullptr) return 103;
  auto* t = static_cast<TddInst*>(p->pvInstData);
  t->pAsc = &char_table();
  t->pFig = &figures_table();
  t->pLet = &letters_table();
  t->rxShift = Shift::kLetters;
  ChanParms parms;
  int rc = read_parms(pib, cfg, static_cast<uint16_t>(i - first + 1), &parms);
  if (rc == 0) rc = tx_block(pib, c, parms, i, &t->pTx);
  if (rc == 0) rc = rx_block(pib, c, parms, i, &t->pRx);
  tr_trace_init(p);
  subframe::st(c.apPib[i], p);
  return rc;
}

}  // namespace

Component& comp() {
  static vsbase::Forever<Component> c;
  return *c;
}

namespace {

PIB* instance_pib(int i) {
  Component& c = comp();
  return subframe::table_pib(c.apPib, c.usDefined, i);
}

// TS_Init's body: 0 or its result.
int init(PIB* pib, Component& c, uint16_t first, uint16_t count, const char* statement) {
  if (c.inited) {
    ts_loginterr(pib, 1, "%s inititialised more than once\n", kTitle);
    return 107;
  }
  c.inited = true;
  ts_getsubserverlinktime(pib, statement, c.szLinkTime, sizeof c.szLinkTime, c.szDll,
                          sizeof c.szDll);
  const uint16_t defined = ausCompInstances[kComp];
  const uint32_t end = static_cast<uint32_t>(first) + count;
  if (!subframe::within_defined(pib, "%s instance init %u to %u exceeds num defined (%u)\n", kTitle,
                                first, end, defined))
    return 102;
  c.usDefined = defined;
  c.apPib = static_cast<PIB**>(ts_calloc(pib, sizeof(PIB*) * (defined + 1u)));
  c.aulThread = static_cast<uint32_t*>(ts_calloc(pib, sizeof(uint32_t) * (defined + 1u)));
  if (c.apPib == nullptr || c.aulThread == nullptr) {
    ts_loginterr(pib, 1, "%s init allocs failed\n", kTitle);
    return 103;
  }
  if (const int r = ts_eventsem_create(pib, &c.hRun, CS_EVENT_RESET, "set run semaphore"); r != 0) {
    ts_loginterr(pib, 1, "%s - error %d setting RUN semaphore\n", kTitle, r);
    return 104;
  }
  PRM_CFG cfg{};
  if (prmcfginit(pib, count, statement, 1, &cfg) != 0) {
    tr(pib, "prmcfginit error");
    return 105;
  }
  int rc = 0;
  for (uint16_t i = first; rc == 0 && i < end; ++i) rc = create_instance(pib, c, &cfg, first, i);
  prmcfgend(pib, &cfg);
  if (rc != 0) return rc;
  tr(pib, "starting inst threads");
  for (uint16_t i = first; i < end; ++i) {
    if (subframe::begin_instance(pib, serv_inst, kStack, instance_pib(i), i, c.aulThread,
                                 "Error starting %s thread %u\n", kTitle) != 0)
      return 101;
  }
  return 0;
}

}  // namespace
}  // namespace ttysoft

namespace ttysoft {
namespace {

int init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  static constexpr char kName[] = "TDD TS_Init";
  const auto lock = subframe::enter_init(pib, kName, first, count);
  const int rc = init(pib, comp(), first, count, statement);
  tr_exit(pib, kName, rc);
  return rc;
}

int start(PIB* pib) { return subframe::start_entry(pib, "TDD TS_Start", comp().hRun); }

int stop(PIB* pib) { return subframe::stop_entry(pib, "TDD TS_Stop"); }

int end_trace(PIB* pib) {
  return subframe::end_trace_entry(pib, "TDD EndTrace", instance_pib, comp().usDefined);
}

int dump(PIB*, FILE* f) {
  if (f == nullptr) return 0;
  Component& c = comp();
  std::fprintf(f, "\n\n%s Dump\n", kTitle);
  std::fprintf(f, "  DLL %s link date / time %s\n", c.szDll, c.szLinkTime);
  for (const TTY_TXVOX* b : c.tx) {
    std::fprintf(f, "Tx Blk at %p, mark fr=%u, space fr=%u, speed=%f, dB=%d\n",
                 static_cast<const void*>(b), b->usMarkFreq, b->usSpaceFreq,
                 static_cast<double>(b->fSpeed), b->sLevelDb);
    std::fprintf(f, "    bit len=%u, start data len=%u, end data len=%u, char len=%u\n",
                 b->usBitLen, b->usStartLen, b->usEndLen, b->usCharLen);
  }
  for (const TTY_RXVOX* b : c.rx) {
    std::fprintf(f, "Rx Blk at %p, speed=%f, engy high=%ld low=%ld\n", static_cast<const void*>(b),
                 static_cast<double>(b->fSpeed), static_cast<long>(b->lEnergyHigh),
                 static_cast<long>(b->lEnergyLow));
    std::fprintf(f, "    mark coef 1=%ld 2=%ld, space coef 1=%ld 2=%ld\n",
                 static_cast<long>(b->lMarkC1), static_cast<long>(b->lMarkC2),
                 static_cast<long>(b->lSpaceC1), static_cast<long>(b->lSpaceC2));
    std::fprintf(f, "    mark fr=%u space fr=%u sub cell size=%u\n", b->usMarkFreq, b->usSpaceFreq,
                 b->usSubCell);
    std::fprintf(f, "    cells per bit=%u, bits per ch=%u, invalid ch=%02X\n", b->usCellsPerBit,
                 b->usBitsPerChar, b->bInvalid);
  }
  for (int i = 0; i < c.usDefined; ++i) {
    PIB* p = instance_pib(i);
    if (p == nullptr) continue;
    ts_printpib(p, f);
    const TddInst* t = ti(p);
    std::fprintf(f, "    inst data at %p, asc=%p, tddfig=%p, tddlet=%p\n",
                 static_cast<const void*>(t), static_cast<const void*>(t->pAsc),
                 static_cast<const void*>(t->pFig), static_cast<const void*>(t->pLet));
    std::fprintf(f, "    txvox=%p, rxvox=%p, buf1=%p, buf2=%p, buf3=%p\n",
                 static_cast<const void*>(t->pTx), static_cast<const void*>(t->pRx),
                 static_cast<const void*>(t->apBuf[0]), static_cast<const void*>(t->apBuf[1]),
                 static_cast<const void*>(t->apBuf[2]));
    std::fprintf(f, "    rx tx table=%p\n",
                 static_cast<const void*>(t->rxShift == Shift::kFigures ? t->pFig : t->pLet));
    const RxStats& s = t->stats;
    std::fprintf(f, "  rx stats - num req=%u num VP data=%u\n", s.requests, s.buffers);
    std::fprintf(f, "    chars=%ld, backspaces=%u, line feeds=%u, figs=%u, ltrs=%u, invalid=%u\n",
                 static_cast<long>(s.chars), s.backspaces, s.line_feeds, s.figures, s.letters,
                 s.invalid);
    const uint16_t* n = t->ausTerm;
    std::fprintf(f, "    terms- char=%u maxch=%u DTMF=%u time=%u HUP=%u stopped=%u\n", n[5], n[4],
                 n[0], n[3], n[2], n[6]);
  }
  std::fflush(f);
  return 0;
}

constexpr subsrv::Entries kEntries{"TDD TS_Identify", kIdentity, kType, kComp, init, start, stop,
                                   end_trace,         dump};

}  // namespace
}  // namespace ttysoft

SUBSRV_EXPORTS(ttysoft::kEntries)
