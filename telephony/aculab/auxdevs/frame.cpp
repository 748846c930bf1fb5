// AUXDEVS: the agent-extension sub-server's entries, the instances and their
// threads, the place-call log, the shutdown and the dump.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>

#include "acuifc.h"
#include "acushare.h"
#include "auxdevs.h"
#include "modbind.h"
#include "parmlib.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "trnklib.h"
#include "tsentry.h"
#include "vsbase/forever.h"
#include "vsbase/stream.h"

namespace auxdevs {
namespace {

constexpr uint32_t kStack = 0x100000;  // the thread rule: at least 1 MiB
constexpr char kPlaceLogName[] = "EXTEPCAL.OUT";

// The place-call log of the process, opened on the first statement that
// asks for it: null when logging is off or it cannot be opened.
FILE* open_place_log(PIB* pib, Comp& c) {
  std::lock_guard<std::mutex> l(c.log_lock);
  if (c.pPlaceLog != nullptr) return c.pPlaceLog;
  FILE* f = vsbase::open_stream(kPlaceLogName, "a");
  if (f == nullptr) {
    ts_loginterr(pib, 1, "Unable to open Place Call Log %s%s", "", kPlaceLogName);
    return nullptr;
  }
  TSMsgSystem(kMsgPlaceLog, pib, TSMSG_KIND_2, kPlaceLogName, nullptr);
  const time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  const std::string text = "\n" + std::string(90, '+') + "\n";
  char line[80];
  std::snprintf(line, sizeof line, "System initialised on %02d-%02d-%02d at %02d:%02d:%02d\n",
                t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::fputs((text + line).c_str(), f);
  std::fflush(f);
  c.pPlaceLog = f;
  return f;
}

void StartEXTInst(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  Comp& c = comp();
  ExtData* d = xd(pib);
  d->sBoardNum = d->sNetPort = d->sNetStream = d->sTimeslot = -1;
  d->sStream = d->sTxTs = d->sRxTs = -1;
  d->sCallerNet = d->sCallerStream = d->sCallerTs = -1;
  d->szOrigPhone[0] = 0;
  d->bExtState = kExtRunning;
  cs_eventsem_post(c.hInstInit);
  cs_eventsem_wait(c.hInstStart, -1);
  EXTInstance(pib);
}

void dump_instance(FILE* f, PIB* p) {
  const ExtData* d = xd(p);
  std::fprintf(f, "EXT Instance Data at %p\n", static_cast<const void*>(d));
  std::fprintf(f, "    Base E1 channel (timeslot)=%d\n", d->lBaseChan);
  std::fprintf(f, "    EXT state=%1d, Call state=%1d, Line state=%1d, Aculab driver state=%d\n",
               d->bExtState.load(), d->bCallState.load(), d->bLineState.load(),
               __atomic_load_n(&d->lAculState, __ATOMIC_RELAXED));
  std::fprintf(f, "    Signalling system number=%d\n", d->sSigSys);
  std::fprintf(f, "    Board num=%d, Network port=%d, Call handle=%d, Timeslot=%d\n", d->sBoardNum,
               d->sNetPort, d->lCallHandle.load(), d->sTimeslot);
  std::fprintf(f, "    VP chan desc=%d\n", d->hVPChannelDesc);
  std::fprintf(f, "    Bus type=%d, stream=%d, tx ts=%d, rx ts=%d\n", d->usBusType, d->sStream,
               d->sTxTs, d->sRxTs);
  std::fprintf(f, "    sCallerNet ts=%d, num=%d, stream=%d\n", d->sCallerTs, d->sCallerNet,
               d->sCallerStream);
  std::fprintf(f, "    network stream=%d, size=%d\n", d->sNetStream, d->sSize);
  std::fprintf(f, "    orig phone num=>%s<\n", d->szOrigPhone);
  std::fprintf(f, "    Place Call Log File Handle=%p\n", static_cast<const void*>(d->pPlaceLog));
  std::fprintf(f, "    Answer machine time=%d (x10 mS)\n", d->usAnsMachine);
  std::fprintf(f, "    Far end disconnected flag=%d\n", d->lFarEndDisc);
  std::fprintf(f, "    Call Progress Analysis Type=%u\n", d->usCpaType);
  std::fprintf(f, "    lGetTransitMsgTimeout=%d (mS)\n", d->lGetTransitMsgTimeout);
  std::fprintf(f, "    lGetNIFMsgTimeout=%d (mS)\n", d->lGetNIFMsgTimeout);
  // printCPA
  if (d->pCap != nullptr)
    nu_printCAP(p, d->pCap, f);
  else
    std::fprintf(f, "    Dialogic CAP is NULL\n");
}

}  // namespace

Comp& comp() {
  static vsbase::Forever<Comp> c;
  return *c;
}

PIB* ext_pib(int i) {
  Comp& c = comp();
  if (i < 0 || i >= c.usCount.load()) return nullptr;
  return c.apPib[i].load();
}

// ---- the entries --------------------------------------------------------------------------

namespace {

int init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  Comp& c = comp();
  std::lock_guard<std::mutex> lock(c.init_lock);
  acushare::init_prologue(pib, "TSEXT: TS_Init", first, count, statement);
  const uint32_t end = static_cast<uint32_t>(first) + count;
  const uint16_t defined = ausCompInstances[kComp];
  if (end > defined) {
    ts_loginterr(pib, 1, "Instance initialise %u to %u exceeds num sessions (%u)\n", first, end,
                 defined);
    tr_exit(pib, "TSEXT: TS_Init", 1002);
    return 1002;
  }
  const bool first_call = c.apPib == nullptr;
  int rc = 0;
  if (first_call) {
    ts_getsubserverlinktime(pib, statement, c.szLinkTime, sizeof c.szLinkTime, c.szDll,
                            sizeof c.szDll);
    if (ts_eventsem_create(pib, &c.hInstStart, CS_EVENT_RESET, "inst start") != 0 ||
        ts_eventsem_create(pib, &c.hInstInit, CS_EVENT_RESET, "inst init") != 0)
      rc = 104;
  }
  PRM_CFG cfg{};
  int32_t base = 0;
  // Only DEV_NAME= is read, from the statement itself: no parameter files.
  if (rc == 0) {
    if (prmcfginit(pib, count, statement, 0, &cfg) != 0) {
      rc = 1003;
    } else {
      const char* dev = nullptr;
      if (prmgetcfgvalue(pib, &cfg, 1, "DEV_NAME=", PRM_MODE_ERROR, &dev) == 0 && dev != nullptr) {
        trf(pib, "EXT board DEV_NAME >%s<", dev);
        base = std::atoi(dev);
      } else {
        tr(pib, "no board name error");
      }
      prmcfgend(pib, &cfg);
    }
  }
  FILE* log = nullptr;
  if (rc == 0 && acushare::has_keyword(statement, "LOG_PLACECALL")) log = open_place_log(pib, c);
  if (rc == 0 && first_call) {
    try {
      c.apPib = std::make_unique<std::atomic<PIB*>[]>(defined);
      for (uint16_t i = 0; i < defined; ++i) c.apPib[i] = nullptr;
      c.usCount = defined;
    } catch (const std::bad_alloc&) {
      ts_loginterr(pib, 1, "Aculab E1 EXT Initial allocs failed\n");
      tr(pib, "data arrays, len=", defined);
      rc = 103;
    }
  }
  for (uint16_t i = first; i < end && rc == 0; ++i) {
    std::unique_ptr<ExtData> owned;
    try {
      owned = std::make_unique<ExtData>();
    } catch (const std::bad_alloc&) {
      rc = 103;
      break;
    }
    ExtData* d = owned.get();
    PIB* p = subframe::new_pib(pib, kComp, static_cast<int16_t>(i), d);
    if (p == nullptr) {
      ts_loginterr(pib, 1, "Aculab E1 EXT Initial allocs failed\n");
      tr(pib, "data arrays, len=", i);
      rc = 103;
      break;
    }
    d->lBaseChan = base;
    d->pPlaceLog = log;
    c.data.push_back(std::move(owned));
    tr_trace_init(p);
    tr(p, "hCallHandle value changed", 0);
    // Published once its trace is set up: a stop or an end of the trace on
    // another thread takes the block from the table.
    c.apPib[i] = p;
  }
  for (uint16_t i = first; i < end && rc == 0; ++i) {
    PIB* p = c.apPib[i].load();
    uint32_t tid = 0;
    if (cs_thread_begin(StartEXTInst, kStack, p, &tid) != CS_RC_OK) {
      ts_loginterr(pib, 1, "Aculab EXT, failed to create instance thread %d", i);
      tr(pib, "beginthread error, instance", i);
      rc = 101;
      break;
    }
    cs_eventsem_wait(c.hInstInit, -1);
    cs_eventsem_reset(c.hInstInit);
    if (xd(p)->bExtState.load() != kExtRunning) rc = 1004;
    xd(p)->sSigSys = -1;
  }
  tr_exit(pib, "TSEXT: TS_Init", rc);
  return rc;
}

int start(PIB* pib) { return subframe::start_entry(pib, "TSEXT: TS_Start", comp().hInstStart); }

// ShutDown: every agent call is cleared and its timeslot idled.
int stop(PIB* pib) {
  Comp& c = comp();
  std::lock_guard<std::mutex> lock(c.init_lock);
  tr_enter(pib, "TSEXT: TS_Stop");
  for (int i = 0; i < c.usCount.load(); ++i) {
    PIB* p = ext_pib(i);
    if (p == nullptr || xd(p)->lCallHandle.load() == 0) continue;
    SetHookState(p, 0, 0);
    acul_sw_idle_net_ts(p, xd(p)->sNetPort, xd(p)->sTimeslot);
  }
  tr_exit(pib, "TSEXT: TS_Stop");
  return 0;
}

int end_trace(PIB* pib) {
  tr_enter(pib, "Ext (Acul) EndTrace");
  Comp& c = comp();
  for (int i = 0; i < c.usCount.load(); ++i)
    if (PIB* p = ext_pib(i)) tr_trace_stop(p);
  tr_exit(pib, "Ext (Acul) EndTrace");
  return 0;
}

int dump(PIB* pib, FILE* f) {
  tr_enter(pib, "TSEXT: TS_Dump");
  if (f == nullptr) return 0;
  Comp& c = comp();
  std::lock_guard<std::mutex> lock(c.init_lock);
  const time_t now = std::time(nullptr);
  std::fprintf(f, "Start of Aculab Digital E1 EXT Device Server Dump\n\n");
  std::fprintf(f, "  DLL %s link date / time %s\n", c.szDll, c.szLinkTime);
  std::fprintf(f, "  System time %ld (%08lX)\n", static_cast<long>(now),
               static_cast<unsigned long>(now));
  for (int i = 0; i < c.usCount.load(); ++i) {
    PIB* p = ext_pib(i);
    if (p != nullptr && p->pvInstData != nullptr) {
      ts_printpib(p, f);
      dump_instance(f, p);
    } else {
      std::fprintf(f, "EXT Instance Block at %p, EXT Instance Data at %p\n", static_cast<void*>(p),
                   p != nullptr ? p->pvInstData : nullptr);
    }
  }
  std::fprintf(f, "End of Aculab Digital E1 EXT Device Server Dump\n");
  std::fflush(f);
  tr_exit(pib, "TSEXT: TS_Dump");
  return 0;
}

constexpr subsrv::Entries kEntries{
    "TSEXT: TS_Identify", kIdentity, 0, kComp, init, start, stop, end_trace, dump};

}  // namespace
}  // namespace auxdevs

SUBSRV_EXPORTS(auxdevs::kEntries)
