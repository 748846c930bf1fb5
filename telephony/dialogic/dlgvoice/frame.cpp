// DLGVOICE: the voice sub-server's entries, its instance threads and their
// request loop, and the component dump.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "gparm.h"
#include "modbind.h"
#include "parmlib.h"
#include "phmem.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "voxsim.h"
#include "vsbase/forever.h"

namespace dlgvoice {
namespace {

constexpr uint32_t kStack = 0x8000;
constexpr int16_t kReqWaiting = 21;
constexpr int16_t kMsgPlayCap = 3850;
constexpr int16_t kMsgPlayCapHigh = 3851;
constexpr uint16_t kMaxPlayMinutes = 50;
constexpr uint32_t kDefaultStopDelay = 65;

// The handler of a request function.
using Handler = int (*)(PIB*, HTLDS, uint32_t, HTLDS, int16_t*, int32_t*);

int nothing(PIB*, HTLDS, uint32_t, HTLDS, int16_t* funrc, int32_t* aux) {
  *funrc = VP_RC_OK;
  *aux = 0;
  return kDone;
}

struct Function {
  Handler handler;
  const char* exit_text;  // why the loop ends when the handler is fatal
};

// Functions 1 to 11.
const Function kFunctions[VPF_LAST + 1] = {
    {nullptr, nullptr},         {playvoice, "VP play voice"}, {recordvoice, "VP record voice"},
    {nothing, nullptr},         {nothing, nullptr},           {cleartones, "VP clear tones"},
    {puttones, "VP put tones"}, {gettones, "VP get tones"},   {counttones, "VP count tones"},
    {playfile, "VP play file"}, {waitevent, "VP wait event"}, {playin, "VP play in"},
};

// A request's function: funrc and aux, elements appended to the reply.
int serve_function(PIB* pib, uint16_t function, HTLDS req, uint32_t sender, HTLDS rep,
                   int16_t* funrc, int32_t* aux, const char** exit_text) {
  int result = kDone;
  const bool at_once =
      function == VPF_PLAYVOICE || (function >= VPF_COUNTTONES && function <= VPF_PLAYIN);
  int check = 0;
  if (!at_once) check = ts_checkstreaming(pib, static_cast<int16_t>(function));
  if (check == 1) {
    *funrc = VP_RC_ERROR;
  } else if (check == 2) {
    *funrc = VP_RC_STREAMING;
  } else if (function >= 1 && function <= VPF_LAST) {
    const Function& f = kFunctions[function];
    result = f.handler(pib, req, sender, rep, funrc, aux);
    if (function == VPF_RECORDVOICE) tr(pib, "recordvoice ret", result);
    if (result == kFatal) *exit_text = f.exit_text;
  } else {
    subsrv::invalid_function(pib, "%s invalid function %d", kTitle, function, VP_RC_INVFUNC, funrc,
                             aux);
  }
  return result;
}

// After the session's attach signal was taken: the channel data.
int after_attach(PIB* pib, int rc) { return rc == 0 ? attachsig(pib) : kDone; }

// A component message (the frame serves the common signals). kFatal ends
// the loop.
int serve_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len, uint32_t sender,
                  const char** exit_text) {
  VoiceInst* v = vi(pib);
  int result = kDone;
  switch (type) {
    case VPID_DETDISREQ:
      if (detect_disconnect(pib, data, len, sender) == kFatal) {
        *exit_text = "VP detect discon";
        result = kFatal;
      }
      break;
    case VPID_STOPDETDIS:
      tr(pib, "VPID_STOPDETDIS received in vp_instance");
      ts_loginterr(pib, 0, "VPID_STOPDETDIS received in vp_instance");
      break;
    case VPID_STATUS:
      if (getcallstatus(pib, sender) == kFatal) {
        *exit_text = "VP int status";
        result = kFatal;
      }
      break;
    case VPID_STIREADY:
      st(v->lStreamReady, 1);
      break;
    case VPID_STIRESET:
      st(v->lStreamReady, 0);
      break;
    case VPID_NEWCALL:
    case VPID_ENDCALL:
      callmsg(pib, type, sender);
      break;
    case TSID_UNBIND:
    case TSID_INOPERATIVE:
    case 40004:
    case 40005:
    case IVID_PLAYCONT:
    case TSID_NEWCALL:
    case TSID_ENDCALL:
      tr(pib, "unexpect first elem type", type);
      break;
    default:
      tr(pib, "invalid first elem type", type);
      break;
  }
  return result;
}

}  // namespace

void callmsg(PIB* pib, uint16_t type, uint32_t sender) {
  if (type == VPID_NEWCALL)
    newcall_tones(pib);
  else
    endcall_tones(pib);
  const int16_t zero = 0;
  tr(pib, "callmsgrsp to NIF", MSG_ADDR_INST(sender));
  const int rc = send_element(pib, sender, MSG_PRIORITY_MED, VPID_CALLMSGREP, &zero, 2);
  if (rc != MSG_OK) {
    tr(pib, type == VPID_NEWCALL ? "newcall response error" : "endcall response error", rc);
    ts_loginterr(pib, 1,
                 type == VPID_NEWCALL ? "newcall response error %d" : "endcall response error %d",
                 rc);
  }
}

namespace {

// The instance request loop.
void vp_instance(PIB* pib) {
  VoiceInst* v = vi(pib);
  const subsrv::Loop loop{
      .title = kTitle,
      .srv_type = VP_SRVTYPE,
      .waiting = kReqWaiting,
      .marks = subframe::kLoopMarks,
      .signals = {"VP attach signal", "VP detach signal", true, true, &comp().usTraceChanges, 1},
      .trace_queue = true,
      .exit_trace = "vp instance exiting!!!"};
  subsrv::Calls hooks(serve_function, serve_message, v->szText, sizeof v->szText, after_attach,
                      detachsig);
  subsrv::serve(pib, loop, hooks);
}

void serv_inst(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  VoiceInst* v = vi(pib);
  subframe::inst_inited(pib, v->szText, sizeof v->szText);
  cs_eventsem_wait(comp().hStart, -1);
  tr(pib, "cont after start wait");
  vp_instance(pib);
  tr_exit(pib, "serv_inst");
}

// The environment settings, read by the first TS_Init.
void read_settings(PIB* pib, Component& c) {
  if (const char* limit = dll_getenv("VOS_PLAYLIMIT")) {
    long minutes = std::strtol(limit, nullptr, 10);
    if (minutes < 0) minutes = 0;
    if (minutes > kMaxPlayMinutes) {
      const int32_t given = static_cast<int32_t>(minutes);
      TSMsgSystem(kMsgPlayCapHigh, pib, TSMSG_KIND_2, reinterpret_cast<const char*>(&given),
                  nullptr);
      minutes = kMaxPlayMinutes;
    }
    c.usPlayCap = static_cast<uint16_t>(minutes * 600);
    const uint16_t m = static_cast<uint16_t>(minutes);
    TSMsgSystem(kMsgPlayCap, pib, TSMSG_KIND_2, reinterpret_cast<const char*>(&m), nullptr);
  }
  c.ulStopDelay = kDefaultStopDelay;
  if (const char* delay = dll_getenv("VS_VPSTOPDELAY"))
    c.ulStopDelay = static_cast<uint32_t>(std::strtoul(delay, nullptr, 10));
}

// Steps 3 and 4 of the first TS_Init: tables, settings, start event and
// UIO mutex. 0, 103 or 104.
int first_init(PIB* pib, Component& c, uint16_t defined) {
  c.usDefined = defined;
  c.apPib = static_cast<PIB**>(ts_calloc(pib, sizeof(PIB*) * defined));
  c.aulThread = static_cast<uint32_t*>(ts_calloc(pib, sizeof(uint32_t) * defined));
  if (c.apPib == nullptr || c.aulThread == nullptr) {
    ts_loginterr(pib, 1, "Dial VP init allocs failed");
    tr(pib, "pib or thread data calloc");
    return 103;
  }
  c.aPlay = static_cast<PlayCtl*>(ts_calloc(pib, sizeof(PlayCtl) * defined));
  c.aRec = static_cast<RecCtl*>(ts_calloc(pib, sizeof(RecCtl) * defined));
  if (c.aPlay == nullptr || c.aRec == nullptr) {
    ts_loginterr(pib, 1, "Dial VP uio allocs failed");
    tr(pib, "Uio arrays malloc");
    return 103;
  }
  read_settings(pib, c);
  if (ts_eventsem_create(pib, &c.hStart, CS_EVENT_RESET, "inst start") != CS_RC_OK ||
      ts_mutexsem_create(pib, &c.hUioMutex, CS_MUTEX_FREE, "UIO setting") != CS_RC_OK)
    return 104;
  return 0;
}

// Step 6 for instance i (channel i - first + 1): 0, 103, 104 or 106.
int create_instance(PIB* pib, Component& c, PRM_CFG* cfg, uint16_t first, uint16_t i) {
  tr(pib, "alloc inst blk", i);
  auto* v = static_cast<VoiceInst*>(ts_calloc(pib, sizeof(VoiceInst)));
  PIB* p = v != nullptr ? subframe::new_pib(pib, kComp, static_cast<int16_t>(i), v) : nullptr;
  if (v == nullptr || p == nullptr) {
    if (v == nullptr) {
      ts_loginterr(pib, 1, "%s inst block %u alloc failed", kTitle, i);
      tr(pib, "inst blk alloc, no.=", i);
    } else {
      ts_loginterr(pib, 1, "%s inst block data %u alloc failed", kTitle, i);
      tr(pib, "inst data alloc, no.=", i);
      ts_free(pib, v);
    }
    return 103;
  }
  v->phUioMutex = &c.hUioMutex;
  int rc = init_instance(pib, v, cfg, static_cast<uint16_t>(i - first + 1), i);
  tr_trace_init(p);
  CS_RC crc = cs_eventsem_create(&v->hStopEvent, "SEM_VP_STOPREC", i, CS_EVENT_RESET);
  if (crc != CS_RC_OK) {
    ts_loginterr(pib, 1, "%s create stop event failed %d\n", kTitle, static_cast<int>(crc));
    tr(pib, "create stop event error", static_cast<int>(crc));
  }
  if (!subframe::make_event(pib, &v->hUioEvent, "vphadUIO", i, "%s create UIO event %d failed %d\n",
                            kTitle, "create UIO event error"))
    rc = 104;
  st(c.apPib[i], p);
  return rc;
}

// Step 10: the nifstop block and thread. 0, 101 or 103.
int start_nifstop(PIB* pib, Component& c) {
  PIB* p = subframe::new_pib(pib, kComp, static_cast<int16_t>(c.usDefined), nullptr);
  if (p == nullptr) {
    ts_loginterr(pib, 1, "Error getting vp NIF stop inst pib memory");
    tr(pib, "no memory for NIF stop pib");
    return 103;
  }
  tr_trace_init(p);
  st(c.pNifStop, p);
  trf(pib, "Starting nifstop inst inst blk %p", static_cast<void*>(p));
  uint32_t tid = 0;
  if (cs_thread_begin(nifstop, kStack, p, &tid) != CS_RC_OK) {
    ts_loginterr(pib, 1, "VP Error starting NIF stop thread");
    tr(pib, "start NIF stop thread");
    return 101;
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

int16_t line_hook(const PIB* pib) {
  const int16_t line = attached(pib, COMP_NIF);
  if (psHook_state_table == nullptr || line < 0 || line > static_cast<int16_t>(usInstalledLines))
    return 0;
  return ts_get16(&psHook_state_table[line]);
}

}  // namespace dlgvoice

namespace dlgvoice {
namespace {

int init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  static constexpr char kName[] = "VP TS_Init - Dialogic VP";
  const auto lock = subframe::enter_init(pib, kName, first, count);
  Component& c = comp();
  subframe::trace_statement(pib, statement);
  const bool first_call = c.apPib == nullptr;
  if (first_call)
    ts_getsubserverlinktime(pib, statement, c.szLinkTime, sizeof c.szLinkTime, c.szDll,
                            sizeof c.szDll);

  const uint16_t defined = first_call ? ausCompInstances[kComp] : c.usDefined;
  const uint32_t end = static_cast<uint32_t>(first) + count;
  int rc = 0;
  if (!subframe::within_defined(pib, "%s instance init %u to %u exceeds num defined (%u)", kTitle,
                                first, end, defined)) {
    rc = 106;
  } else if (end > kMaxInstances) {
    ts_loginterr(pib, 1, "%s instance init %u to %u exceeds the %u instances user I/O tells apart",
                 kTitle, first, end, kMaxInstances);
    tr(pib, "inst max");
    rc = 106;
  }

  if (rc == 0 && first_call) rc = first_init(pib, c, defined);

  if (rc == 0) {
    PRM_CFG cfg{};
    if (prmcfginit(pib, count, statement, 1, &cfg) != 0) {
      tr(pib, "prmcfginit error");
      rc = 106;
    } else {
      for (uint16_t i = first; i < end && rc == 0; ++i)
        rc = create_instance(pib, c, &cfg, first, i);
      prmcfgend(pib, &cfg);
    }
  }

  if (!subframe::stop_row(pib, kComp, defined, "allocated VP instance table") && rc == 0) rc = 103;

  if (rc == 0) {
    tr(pib, "starting inst threads");
    TS_STOPREQ* row = ld(pszFuncTable[kComp]);
    for (uint16_t i = first; i < end && rc == 0; ++i) {
      PIB* p = ld(c.apPib[i]);
      tr(pib, "starting thread", i);
      st(row[i].StopInstReq, vpStopInstReq);
      st(row[i].StopPlayReq, vpStopPlayReq);
      st(row[i].StopDetDis, vpStopDetDis);
      rc = subframe::begin_instance(pib, serv_inst, kStack, p, i, c.aulThread,
                                    "Error starting %s thread %u", kTitle);
    }
  }

  if (rc == 0 && first_call) rc = start_nifstop(pib, c);
  tr_exit(pib, kName, rc);
  return rc;
}

int start(PIB* pib) { return subframe::start_entry(pib, "VP TS_Start", comp().hStart); }

int stop(PIB* pib) { return subframe::stop_entry(pib, "VP TS_Stop"); }

int end_trace(PIB* pib) {
  Component& c = comp();
  return subframe::end_trace_entry(pib, "VP TS_EndTrace", instance_pib, c.usDefined,
                                   ld(c.pNifStop));
}

int dump(PIB*, FILE* f) {
  if (f == nullptr) return 0;
  Component& c = comp();
  const time_t now = std::time(nullptr);
  std::fprintf(f, "\n%s Dump\n", kTitle);
  std::fprintf(f, "  DLL %s link date / time %s\n", c.szDll, c.szLinkTime);
  std::fprintf(f, "  System time %ld (%08lX), vpmsec time %u\n", static_cast<long>(now),
               static_cast<unsigned long>(now), now_ms());
  std::fprintf(f, "  Play time cap %u (1/10 sec), Stop delay %u ms\n", c.usPlayCap, c.ulStopDelay);
  for (int i = 0; i < c.usDefined; ++i) {
    PIB* p = instance_pib(i);
    if (p == nullptr || p->pvInstData == nullptr) {
      std::fprintf(f, "PIB addr %p, pd addr %p\n", static_cast<void*>(p),
                   p != nullptr ? p->pvInstData : nullptr);
      continue;
    }
    ts_printpib(p, f);
    dump_instance(f, p, i);
  }
  std::fflush(f);
  return 0;
}

constexpr subsrv::Entries kEntries{"VP TS_Identify", kIdentity, kType, kComp, init, start, stop,
                                   end_trace,        dump};

}  // namespace
}  // namespace dlgvoice

SUBSRV_EXPORTS(dlgvoice::kEntries)
