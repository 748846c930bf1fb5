// ECHOKILL: the echo-cancellation sub-server's entries, its instance
// threads (each opens its channel before TS_Init goes on), their request
// loop and the component dump.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "dxtrace.h"
#include "echokill.h"
#include "gparm.h"
#include "modbind.h"
#include "parmlib.h"
#include "phglobal.h"
#include "phmem.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vsbase/forever.h"

namespace echokill {
namespace {

constexpr uint32_t kStack = 0x8000;
constexpr uint32_t kDefaultStopDelay = 65;
constexpr int16_t kMsgOpen = 3885;

using subsrv::get;

// Every function is refused: funrc -1, aux the function.
int refuse(PIB* pib, uint16_t function, HTLDS, uint32_t, HTLDS, int16_t* funrc, int32_t* aux,
           const char**) {
  subsrv::invalid_function(pib, "%s invalid function %d\n", kTitle, function, -1, funrc, aux);
  return kError;
}

// After the session's attach signal was taken: the channel data.
int after_attach(PIB* pib, int rc) { return rc == 0 ? attachsig(pib) : kDone; }

// A component message (the frame serves the common signals).
int serve_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len, uint32_t sender,
                  const char** exit_text) {
  switch (type) {
    case ECID_STARTREC:
      tr(pib, "players TX timeslot", len >= 4 ? get<int32_t>(data) : -1);
      if (ec_startrecord(pib, data, len, sender) == kFatal) {
        *exit_text = "EC start recording failed";
        return kFatal;
      }
      break;
    default:
      subsrv::ignored(pib, type);
      break;
  }
  return kDone;
}

void ec_instance(PIB* pib) {
  EcInst* e = ei(pib);
  const subsrv::Loop loop{
      .title = kTitle,
      .srv_type = static_cast<uint32_t>(kComp),
      .waiting = 31,
      .marks = {.start = 51,
                .wait = 52,
                .request = 53,
                .handler = 56,
                .after = 54,
                .after_message = 54,
                .reply = 55,
                .end = 0,
                .inop = 1},
      .signals = {"EC attach signal", nullptr, true, true, &comp().usTraceChanges, -1},
      .trace_queue = true,
      .exit_trace = "ec instance exiting!!!"};
  subsrv::Calls hooks(refuse, serve_message, e->szText, sizeof e->szText, after_attach, detachsig);
  subsrv::serve(pib, loop, hooks);
}

// Opens a device: its handle, or -1 with the state, message 3885 and traces.
int open_device(PIB* pib, EcInst* e, const char* name, const char* what) {
  trf(pib, "About to call Dialogic function dx_open to open %s", what);
  DxTraceCall(pib, 0, "dx_open", "serv_inst", -1, nullptr, nullptr, "%s", name);
  const int h = dx_open(name, 0);
  DxTraceResult(pib, "dx_open", "serv_inst", static_cast<int16_t>(h), static_cast<int16_t>(h), 0,
                0);
  if (h == -1) {
    e->bState = kOpenFailed;
    const int32_t cls = dialogic_error(pib, SRL_DEVICE);
    TSMsgSystem(kMsgOpen, pib, TSMSG_KIND_16, name, &cls);
    trf(pib, "Open %s function error", what);
    return -1;
  }
  trf(pib, "Dialogic %s device [%s] opened, handle = %d", what, name, h);
  return h;
}

void serv_inst(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  EcInst* e = ei(pib);
  Component& c = comp();
  subframe::inst_inited(pib, e->szText, sizeof e->szText);
  bool open = true;
  if (e->sChanNum == 1) {
    const int board = open_device(pib, e, e->szBoard, "board");
    open = board != -1;
    if (open) {
      st(e->lBoard, board);
      st(c.lLastBoard, board);
    }
  } else {
    st(e->lBoard, ld(c.lLastBoard));
  }
  if (open) {
    const int chan = open_device(pib, e, e->szChan, "channel");
    if (chan != -1) {
      st(e->lChan, chan);
      e->bState = kOpened;
      tr(pib, "About to call Dialogic function dx_getxmitslot for channel", chan);
      long slot = -1;
      SC_TSINFO ts{1, &slot};
      DxTraceCall(pib, 0, "dx_getxmitslot", "serv_inst", chan, nullptr, nullptr, nullptr);
      const int rc = dx_getxmitslot(chan, &ts);
      DxTraceResult(pib, "dx_getxmitslot", "serv_inst", static_cast<int16_t>(rc),
                    static_cast<int16_t>(chan), 0, 0);
      if (rc == -1) {
        ts_loginterr(pib, 1, "EC dx_getxmitslot %d %ld", rc, ATDV_LASTERR(chan));
      } else {
        e->lOwnTx = static_cast<int32_t>(slot);
        tr(pib, "EC Transmit timeslot", e->lOwnTx);
      }
    }
  }
  cs_eventsem_post(c.hInit);
  cs_eventsem_wait(c.hStart, -1);
  tr(pib, "cont after start wait");
  ec_instance(pib);
  tr_exit(pib, "serv_inst");
}

// Board `base` with its number (the digits from the first digit on)
// increased by `add`.
std::string board_name(const char* base, int add) {
  const std::string b = base;
  const size_t at = b.find_first_of("0123456789");
  const unsigned long n = at == std::string::npos ? 0 : std::strtoul(b.c_str() + at, nullptr, 10);
  return b.substr(0, at) + std::to_string(n + static_cast<unsigned long>(add));
}

// Step 2 of the first TS_Init: settings and tables. 0 or 103.
int first_init(PIB* pib, Component& c, uint16_t defined) {
  if (const char* nlp = dll_getenv("EC_DISABLE_NLP")) {
    std::string v = nlp;
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.lNlpOff = v == "TRUE" || v == "YES" ? 1 : 0;
  }
  c.usDefined = defined;
  c.apPib = static_cast<PIB**>(ts_calloc(pib, sizeof(PIB*) * defined));
  c.aulThread = static_cast<uint32_t*>(ts_calloc(pib, sizeof(uint32_t) * defined));
  if (c.apPib == nullptr || c.aulThread == nullptr) {
    ts_loginterr(pib, 1, "%s init allocs failed\n", kTitle);
    tr(pib, "data arrays, len=", static_cast<int>(sizeof(PIB*) * defined));
    return 103;
  }
  // One entry per stream-out instance: the table is indexed by it.
  c.usRecEntries = ausCompInstances[COMP_STO];
  c.aRec = static_cast<RecCtl*>(ts_calloc(pib, sizeof(RecCtl) * (c.usRecEntries + 1u)));
  if (c.aRec == nullptr) {
    ts_loginterr(pib, 1, "Dialogic EC uio allocs failed");
    tr(pib, "Uio arrays malloc");
    return 103;
  }
  c.ulStopDelay = kDefaultStopDelay;
  if (const char* delay = dll_getenv("VS_VPSTOPDELAY"))
    c.ulStopDelay = static_cast<uint32_t>(std::strtoul(delay, nullptr, 10));
  return 0;
}

// Step 4 for instance i (j = i - first): 0, 103, 104 or 106.
int create_instance(PIB* pib, Component& c, PRM_CFG* cfg, const char* base, uint16_t first,
                    uint16_t i) {
  const int j = i - first;
  PIB* p = subframe::alloc_instance(pib, kComp, i, sizeof(EcInst), kTitle);
  if (p == nullptr) return 103;
  auto* e = static_cast<EcInst*>(p->pvInstData);
  int rc = 0;
  e->bState = kCreated;
  e->lNlpOff = c.lNlpOff;
  e->phUioMutex = &c.hUioMutex;
  e->ulRecStop = 0;
  e->sStopComp = -1;
  std::snprintf(e->szBoard, sizeof e->szBoard, "%s", board_name(base, j / 4).c_str());
  e->sBoardNum = static_cast<int16_t>(j / 4);
  e->lBoard = -1;
  e->sChanNum = static_cast<int16_t>(j % 4 + 1);
  const std::string chan_name = std::string(e->szBoard) + "C" + std::to_string(e->sChanNum);
  std::snprintf(e->szChan, sizeof e->szChan, "%s", chan_name.c_str());
  e->lChan = -1;
  const char* ecex = nullptr;
  const uint16_t chan = static_cast<uint16_t>(j + 1);
  if (prmgetchanvalue(pib, cfg, chan, "ECEX", 100, &ecex) != 0 || ecex == nullptr) {
    rc = 106;
  } else if (*ecex == 'Y' || *ecex == 'y') {
    e->lExternal = 1;
  } else if (*ecex == 'N' || *ecex == 'n') {
    e->lExternal = 0;
  } else {
    ts_loginterr(pib, 1, "EC Invalid value - %s - for param ECEX, chan %u", ecex, chan);
    trf(pib, "Invalid value - %s - for param ECEX, chan %u", ecex, chan);
    rc = 106;
  }
  if (!subframe::make_event(pib, &e->hStopEvent, "ecstop", i, "%s create stop event %d failed %d\n",
                            kTitle, "create stop event error"))
    rc = 104;
  if (!subframe::make_event(pib, &e->hUioEvent, "echadUIO", i, "%s create UIO event %d failed %d\n",
                            kTitle, "create UIO event error"))
    rc = 104;
  tr_trace_init(p);
  st(c.apPib[i], p);
  return rc;
}

// Steps 3 to 5: the instances of the statement. 0, 103, 104, 105 or 106.
int create_instances(PIB* pib, Component& c, uint16_t first, uint16_t count,
                     const char* statement) {
  PRM_CFG cfg{};
  if (prmcfginit(pib, count, statement, 1, &cfg) != 0) {
    tr(pib, "prmcfginit error");
    return 105;
  }
  int rc = 0;
  const char* base = nullptr;
  if (prmgetcfgvalue(pib, &cfg, 1, "DEV_NAME=", 100, &base) != 0 || base == nullptr) {
    tr(pib, "no board name error");
    rc = 105;
  }
  for (uint16_t i = first; rc == 0 && i < first + count; ++i)
    rc = create_instance(pib, c, &cfg, base, first, i);
  prmcfgend(pib, &cfg);
  return rc;
}

// Step 8: the threads, each waited for until its channel is open. 0 or 101.
int start_instances(PIB* pib, Component& c, uint16_t first, uint16_t end) {
  tr(pib, "starting inst threads");
  TS_STOPREQ* row = ld(pszFuncTable[kComp]);
  for (uint16_t i = first; i < end; ++i) {
    PIB* p = ld(c.apPib[i]);
    st(row[i].StopInstReq, ecStopInstReq);
    if (subframe::begin_instance(pib, serv_inst, kStack, p, i, c.aulThread,
                                 "Error starting %s thread %u\n", kTitle) != 0)
      return 101;
    cs_eventsem_wait(c.hInit, -1);
    cs_eventsem_reset(c.hInit);
    if (ei(p)->bState != kOpened) {
      ts_loginterr(pib, 1, "Error getting EC instance %u to start", i);
      tr(pib, "EC instance failed to start", i);
      return 101;
    }
  }
  return 0;
}

}  // namespace

Component& comp() {
  static vsbase::Forever<Component> c;
  return *c;
}

PIB* instance_pib(int instance) {
  Component& c = comp();
  return subframe::table_pib(c.apPib, c.usDefined, instance);
}

int dialogic_error(PIB* pib, int device) {
  const long err = ATDV_LASTERR(device);
  switch (err) {
    case EDX_TIMEOUT:
      tr(pib, "Dialogic Function Timeout error");
      return 6;
    case EDX_BADIOTT:
      tr(pib, "Dialogic Open Failed error - too few file handles");
      return 3;
    case EDX_BADPARM:
      tr(pib, "Dialogic Invalid Handle error");
      return 5;
    case EDX_IDLE:
      tr(pib, "Dialogic Device Busy error");
      return 8;
    case EDX_SH_BADCMD:
      tr(pib, "Dialogic Unknown IOCTL command error");
      return 7;
    case EDX_OPENFAIL:
      tr(pib, "Dialogic Open Failed error");
      return 3;
    default:
      tr(pib, "Unrecognised Dialogic error");
      return 4;
  }
}

}  // namespace echokill

namespace echokill {
namespace {

int init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  static constexpr char kName[] = "EC TS_Init";
  const auto lock = subframe::enter_init(pib, kName, first, count);
  Component& c = comp();
  const bool first_call = c.apPib == nullptr;
  const uint16_t defined = first_call ? ausCompInstances[kComp] : c.usDefined;
  const uint32_t end = static_cast<uint32_t>(first) + count;
  int rc = 0;
  if (!subframe::within_defined(pib, "%s instance init %u to %u exceeds num defined (%u)\n", kTitle,
                                first, end, defined))
    rc = 102;
  if (rc == 0 && first_call) {
    ts_getsubserverlinktime(pib, statement, c.szLinkTime, sizeof c.szLinkTime, c.szDll,
                            sizeof c.szDll);
    rc = first_init(pib, c, defined);
  }
  if (rc == 0) rc = create_instances(pib, c, first, count, statement);
  if (rc == 0 && c.hStart == nullptr) {
    if (int r = ts_eventsem_create(pib, &c.hStart, CS_EVENT_RESET, "inst start"); r != 0) {
      ts_loginterr(pib, 1, "%s - error %d setting START semaphore\n", kTitle, r);
      tr(pib, "start sem req", r);
      rc = 104;
    } else if (r = ts_eventsem_create(pib, &c.hInit, CS_EVENT_RESET, "inst init"); r != 0) {
      ts_loginterr(pib, 1, "%s - error %d setting INIT semaphore\n", kTitle, r);
      tr(pib, "init sem req", r);
      rc = 104;
    } else if (r = ts_mutexsem_create(pib, &c.hUioMutex, CS_MUTEX_FREE, "UIO setting"); r != 0) {
      ts_loginterr(pib, 1, "%s - error %d setting UIO semaphore\n", kTitle, r);
      tr(pib, "UIO sem req", r);
      rc = 104;
    }
  }
  if (!subframe::stop_row(pib, kComp, defined, "allocated EC instance table") && rc == 0) rc = 103;
  if (rc == 0) rc = start_instances(pib, c, first, static_cast<uint16_t>(end));
  tr_exit(pib, kName, rc);
  return rc;
}

int start(PIB* pib) { return subframe::start_entry(pib, "EC TS_Start", comp().hStart); }

int stop(PIB* pib) { return subframe::stop_entry(pib, "EC TS_Stop"); }

int end_trace(PIB* pib) {
  Component& c = comp();
  return subframe::end_trace_entry(pib, "EC EndTrace", instance_pib, c.usDefined);
}

int dump(PIB*, FILE* f) {
  if (f == nullptr) return 0;
  Component& c = comp();
  std::fprintf(f, "\n\n%s Dump\n", kTitle);
  std::fprintf(f, "  DLL %s link date / time %s\n", c.szDll, c.szLinkTime);
  for (int i = 0; i < c.usDefined; ++i) {
    PIB* p = instance_pib(i);
    if (p == nullptr || p->pvInstData == nullptr) {
      std::fprintf(f, "PIB addr %p, inst data addr %p\n", static_cast<void*>(p),
                   p != nullptr ? p->pvInstData : nullptr);
      continue;
    }
    ts_printpib(p, f);
    const EcInst* e = ei(p);
    const int chan = ld(e->lChan);
    std::fprintf(f, "EC Instance Data at %p\n", static_cast<const void*>(e));
    std::fprintf(f, "    EC state=%1d\n", e->bState);
    std::fprintf(f, "    Enable external echo cancellation=%1d\n", e->lExternal);
    std::fprintf(f, "    Disable internal echo cancellation NLP=%1d\n", e->lNlpOff);
    std::fprintf(f, "    Board num=%d, Board name=%s, Board descriptor=%d\n", e->sBoardNum,
                 e->szBoard, ld(e->lBoard));
    std::fprintf(
        f, "    Channel num=%d, Channel name=%s, Channel descriptor=%d, Channel state=%d\n",
        e->sChanNum, e->szChan, chan, chan < 0 ? -999 : static_cast<int>(ATDX_STATE(chan)));
    std::fprintf(f, "    Dialogic record mode=%d (%04Xhex), Bus encoding=%d (%s)\n", e->usRecMode,
                 e->usRecMode, e->usBusLaw, e->usBusLaw != 0 ? "MU-LAW" : "A-LAW");
    std::fprintf(f, "    VP/TTS Tx timeslot=%d, NIF Tx timeslot=%d, EC Tx timeslot=%d\n",
                 e->lPlayerTx, e->lLineTx, e->lOwnTx);
    std::fprintf(f, "    Record start time=%d, Record stop time=%d, Stop component id=%2d\n",
                 static_cast<int>(ld(e->ulRecStart)), static_cast<int>(ld(e->ulRecStop)),
                 ld(e->sStopComp));
    for (int k = 0; k < 2; ++k)
      std::fprintf(f, "    IOTT%d - typ=%d fd=%d ofset=%ld len=%ld\n", k + 1, e->aIott[k].io_type,
                   e->aIott[k].io_fhandle, static_cast<long>(e->aIott[k].io_offset),
                   e->aIott[k].io_length);
    std::fprintf(f, "    ec active=%1d, ec stopped=%1d, UIOevent=%p, max1stUIO=%u recid=%u\n",
                 ld(e->lActive), ld(e->lStopped), e->hUioEvent, ld(e->ulMax1stUio), ld(e->ulRecId));
    std::fprintf(f,
                 "    stopinstnotact=%u, stopinsterror=%u, stopinstnostop=%u, stoprestart=%u, "
                 "stopnoactflag=%u\n",
                 ld(e->aulStop[kNotAct]), ld(e->aulStop[kStopError]), ld(e->aulStop[kNoStop]),
                 ld(e->aulStop[kRestart]), ld(e->aulStop[kNoActFlag]));
    std::fprintf(f, "    stopinsttime=%u, lastUIO=%u\n", ld(e->ulStopCall), ld(e->ulLastUio));
    std::fprintf(f,
                 "    uio less300=%u, from300to400=%u, from400to500=%u, from500to1000=%u, "
                 "over1000=%u\n",
                 ld(e->aulGap[0]), ld(e->aulGap[1]), ld(e->aulGap[2]), ld(e->aulGap[3]),
                 ld(e->aulGap[4]));
    std::fprintf(f, "    recstopevent=%p,  stopentrytime=%u, firststoptime=%u\n", e->hStopEvent,
                 ld(e->ulStopEntry), ld(e->ulFirstStop));
    std::fflush(f);
    if (c.aRec == nullptr) {
      std::fprintf(f, "Record controls array is NULL!!!!\n");
    } else if (i < c.usRecEntries) {
      const RecCtl& r = c.aRec[i];
      std::fprintf(f, "    UIO Record Control block at %p\n", static_cast<const void*>(&r));
      std::fprintf(f, "      error=%d, player addr=(%d %d), pib=%p\n", r.lError, r.usPlayerComp,
                   r.usPlayerInst, static_cast<void*>(r.pib));
      std::fprintf(f, "      buf len=%lu, data addr=%p, left=%ld, pos=%ld\n",
                   static_cast<unsigned long>(r.ulBufLen), static_cast<void*>(r.pData),
                   static_cast<long>(r.lLeft), static_cast<long>(r.lPos));
      std::fprintf(f, "      data sent=%lu\n", static_cast<unsigned long>(ld(r.ulSent)));
    }
    std::fprintf(f, "\n");
  }
  std::fflush(f);
  return 0;
}

constexpr subsrv::Entries kEntries{"EC TS_Identify", kIdentity, kType, kComp, init, start, stop,
                                   end_trace,        dump};

}  // namespace
}  // namespace echokill

SUBSRV_EXPORTS(echokill::kEntries)
