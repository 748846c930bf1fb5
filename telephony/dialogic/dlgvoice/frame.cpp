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

// The message-system test roles (their harness, when present, is PHMSGS's).
extern "C" {
void TSMsg_Test_Driver(PIB* pib, uint32_t sender, const void* command) __attribute__((weak));
int TSMsg_Test_Responder(PIB* pib, uint32_t sender, const void* start) __attribute__((weak));
}

namespace dlgvoice {
namespace {

constexpr uint32_t kStack = 0x8000;
constexpr uint16_t kReplySize = 100;
constexpr int16_t kReqWaiting = 21;
constexpr int16_t kReqEnded = 99;
constexpr int16_t kMsgPlayCap = 3850;
constexpr int16_t kMsgPlayCapHigh = 3851;
constexpr uint16_t kMaxPlayMinutes = 50;
constexpr uint32_t kDefaultStopDelay = 65;

// Serialises TS_Init and the entries that read the tables it builds.
std::mutex& init_lock() {
  static vsbase::Forever<std::mutex> m;
  return *m;
}

template <typename T>
T get(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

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
    {nullptr, nullptr},
    {playvoice, "VP play voice"},
    {recordvoice, "VP record voice"},
    {nothing, nullptr},
    {nothing, nullptr},
    {cleartones, "VP clear tones"},
    {puttones, "VP put tones"},
    {gettones, "VP get tones"},
    {counttones, "VP count tones"},
    {playfile, "VP play file"},
    {waitevent, "VP wait event"},
    {playin, "VP play in"},
};

void change_trace(PIB* pib, const uint8_t* data, uint16_t len, uint16_t* counter) {
  std::atomic_ref<uint16_t>(*counter).fetch_add(1, std::memory_order_relaxed);
  tr(pib, "set trace signal start");
  if (len >= 4 + sizeof(TRACESW)) {
    TRACESW sw;
    std::memcpy(&sw, data + 4, sizeof sw);
    tr_change_sw(pib, &sw, static_cast<int>(get<uint32_t>(data) & 1));
  }
  tr(pib, "set trace signal end");
}

// One request (first element TSD_REQ): the reply stream with its TSD_RET,
// the handler, the result written into the closed reply. kFatal when the
// loop ends; *exit_text then says why.
int serve_request(PIB* pib, HTLDS req, const uint8_t* data, uint16_t len, uint32_t sender,
                  void** reply, uint16_t* reply_len, const char** exit_text) {
  VoiceInst* v = vi(pib);
  pib_set_progress(pib, 503);
  const uint16_t function = len >= 2 ? get<uint16_t>(data) : 0;
  tr(pib, "user fun", function);
  HTLDS rep = nullptr;
  int16_t rc = TLDS_Open(pib, &rep, kReplySize, nullptr, TLDS_WRITE);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s TSD_REQ TLD Open error %d", kTitle, rc);
    tr(pib, "rep open", rc);
    *exit_text = "thread exit";
    return kFatal;
  }
  const TSD_RET_DATA ret{0, 0, function, pib->sInst, 0, VP_SRVTYPE};
  rc = TLDS_Append(pib, rep, TSD_RET, sizeof ret, &ret);
  if (rc != TLDS_OK) {
    ts_loginterr(pib, 1, "%s fun resp append %d", kTitle, rc);
    tr(pib, "fun rep appendd", rc);
    TLDS_Close(pib, rep, nullptr, reply);
    TLDS_Free(pib, *reply);
    *reply = nullptr;
    *exit_text = "thread exit";
    return kFatal;
  }

  int16_t funrc = 0;
  int32_t aux = 0;
  int result = kDone;
  pib_set_req_type(pib, static_cast<int16_t>(function));
  pib_set_progress(pib, 999);
  const bool at_once =
      function == VPF_PLAYVOICE || (function >= VPF_COUNTTONES && function <= VPF_PLAYIN);
  int check = 0;
  if (!at_once) check = ts_checkstreaming(pib, static_cast<int16_t>(function));
  if (check == 1) {
    funrc = VP_RC_ERROR;
  } else if (check == 2) {
    funrc = VP_RC_STREAMING;
  } else if (function >= 1 && function <= VPF_LAST) {
    const Function& f = kFunctions[function];
    result = f.handler(pib, req, sender, rep, &funrc, &aux);
    if (function == VPF_RECORDVOICE) tr(pib, "recordvoice ret", result);
    if (result == kFatal) *exit_text = f.exit_text;
  } else {
    ts_loginterr(pib, 1, "%s invalid function %d", kTitle, function);
    tr(pib, "inv user fun", function);
    funrc = VP_RC_INVFUNC;
    aux = function;
  }
  pib_set_req_type(pib, kReqWaiting);
  pib_set_progress(pib, 504);

  rc = TLDS_Close(pib, rep, reply_len, reply);
  if (rc != TLDS_OK || *reply == nullptr) {
    ts_loginterr(pib, 1, "%s  msg close error %d", kTitle, rc);
    tr(pib, "rep msg close", rc);
    *reply = nullptr;
    *exit_text = "thread exit";
    return kFatal;
  }
  auto* out = static_cast<uint8_t*>(*reply);
  std::memcpy(out + TLDS_ELEMENT_HEAD, &funrc, sizeof funrc);
  std::memcpy(out + TLDS_ELEMENT_HEAD + sizeof funrc, &aux, sizeof aux);
  std::snprintf(v->szText, sizeof v->szText, "function %u - funrc=%d, auxrc=%ld", function, funrc,
                static_cast<long>(aux));
  tr(pib, v->szText);
  return result;
}

// A system signal or component message. kFatal ends the loop.
int serve_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len, uint32_t sender,
                  const char** exit_text) {
  VoiceInst* v = vi(pib);
  Component& c = comp();
  pib_set_req_type(pib, static_cast<int16_t>(type));
  pib_set_progress(pib, 999);
  int result = kDone;
  switch (type) {
    case TSID_ATTACH: {
      if (len < 4) break;
      tr(pib, "attach sig session", get<int16_t>(data));
      tr(pib, "attach sig period", get<int16_t>(data + 2));
      const int rc = ts_attachsig(pib, data);
      if ((rc == 0 && attachsig(pib) == kFatal) || rc == 1) {
        *exit_text = "VP attach signal";
        result = kFatal;
      }
      break;
    }
    case TSID_DETACH: {
      if (len < 2) break;
      tr(pib, "detach sig session", get<int16_t>(data));
      const int rc = detachsig(pib);
      if (rc == kDone) {
        if (ts_detachsig(pib, data) == 1) {
          *exit_text = "TS detach signal";
          result = kFatal;
        }
      } else if (rc == kFatal) {
        *exit_text = "VP detach signal";
        result = kFatal;
      }
      break;
    }
    case TSID_SETTRACE:
      change_trace(pib, data, len, &c.usTraceChanges);
      break;
    case TSID_FLUSHTRACE:
      tr(pib, "Trace flushed by", MSG_ADDR_COMP(sender));
      tr_trace_flush(pib);
      break;
    case TSID_TESTDRIVER:
      tr(pib, "Message Test driver");
      if (TSMsg_Test_Driver != nullptr) TSMsg_Test_Driver(pib, sender, data);
      break;
    case TSID_TESTRESPONDER:
      tr(pib, "Message Test responder");
      if (TSMsg_Test_Responder != nullptr) TSMsg_Test_Responder(pib, sender, data);
      break;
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
    case VPID_ENDCALL: {
      if (type == VPID_NEWCALL)
        newcall_tones(pib);
      else
        endcall_tones(pib);
      const int16_t zero = 0;
      tr(pib, "callmsgrsp to NIF", MSG_ADDR_INST(sender));
      const int rc = send_element(pib, sender, MSG_PRIORITY_MED, VPID_CALLMSGREP, &zero, 2);
      if (rc != MSG_OK) {
        tr(pib, type == VPID_NEWCALL ? "newcall response error" : "endcall response error", rc);
        ts_loginterr(
            pib, 1,
            type == VPID_NEWCALL ? "newcall response error %d" : "endcall response error %d", rc);
      }
      break;
    }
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

// The instance request loop.
void vp_instance(PIB* pib) {
  VoiceInst* v = vi(pib);
  uint16_t received = 0;
  const char* exit_text = "thread exit";
  pib_set_req_type(pib, kReqWaiting);
  pib_set_progress(pib, 501);
  for (bool running = true; running;) {
    pib_set_progress(pib, 502);
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    int rc = TSMsgGetLoc(pib, -1, &msg, &len, &sender, &handle);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s instance TSMsgGetLoc rc = %d", kTitle, rc);
      tr(pib, "main get msg", rc);
      break;
    }
    ++received;
    const auto* bytes = static_cast<const uint8_t*>(msg);
    std::snprintf(v->szText, sizeof v->szText,
                  "next - message id %lu num %u from  %d inst %d session %d",
                  static_cast<unsigned long>(pib->ulMsgId), received, MSG_ADDR_COMP(sender),
                  MSG_ADDR_INST(sender), pib->sSession);
    tr(pib, v->szText);
    std::snprintf(v->szText, sizeof v->szText, "len %u, data %04X %04Xd", len,
                  len >= 2 ? get<uint16_t>(bytes) : 0u, len >= 4 ? get<uint16_t>(bytes + 2) : 0u);
    tr(pib, v->szText);

    HTLDS req = nullptr;
    int16_t trc = TLDS_Open(pib, &req, len, msg, TLDS_READ);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s error %d on TLDS_Open", kTitle, trc);
      tr(pib, "open msg", trc);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    uint16_t type = 0, elen = 0;
    void* el = nullptr;
    trc = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &el);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s error %d on TLDS_Find", kTitle, trc);
      tr(pib, "open msg", trc);
      TLDS_Close(pib, req, nullptr, nullptr);
      TSMsgGetLocDisp(pib, &handle);
      break;
    }
    tr(pib, "1st type", type);
    const auto* data = static_cast<const uint8_t*>(el);

    void* reply = nullptr;
    uint16_t reply_len = 0;
    int result;
    if (type == TSD_REQ)
      result = serve_request(pib, req, data, elen, sender, &reply, &reply_len, &exit_text);
    else
      result = serve_message(pib, type, data, elen, sender, &exit_text);
    pib_set_req_type(pib, kReqWaiting);
    if (result == kFatal) running = false;

    trc = TLDS_Close(pib, req, nullptr, nullptr);
    if (trc != TLDS_OK) {
      ts_loginterr(pib, 1, "%s TLDS_Close error %d", kTitle, trc);
      tr(pib, "close msg", trc);
      running = false;
      TLDS_Free(pib, reply);
      reply = nullptr;
    }
    rc = TSMsgGetLocDisp(pib, &handle);
    if (rc != MSG_OK) {
      ts_loginterr(pib, 1, "%s TSMSGGetLocDisp error %d", kTitle, rc);
      tr(pib, "msg disp", rc);
      running = false;
    }
    if (reply != nullptr) {
      pib_set_progress(pib, 505);
      tr(pib, "q reply");
      rc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, reply_len, reply);
      if (rc != MSG_OK) {
        ts_loginterr(pib, 1, "%s rep send %d", kTitle, rc);
        tr(pib, "rep send", rc);
        running = false;
      }
      TLDS_Free(pib, reply);
    }
  }
  pib_set_req_type(pib, kReqEnded);
  pib_set_progress(pib, 0);
  ts_loginterr(pib, 1, "%s fatal error - exiting", kTitle);
  tr(pib, "vp instance exiting!!!");
  ts_setinop(pib, nullptr, exit_text);
}

void serv_inst(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  VoiceInst* v = vi(pib);
  tr_enter(pib, "serv_inst");
  std::snprintf(v->szText, sizeof v->szText, "serv_inst-inited, pib=%p, thread = %d",
                static_cast<void*>(pib), static_cast<int>(cs_thread_id()));
  tr(pib, v->szText);
  cs_eventsem_wait(comp().hStart, -1);
  tr(pib, "cont after start wait");
  vp_instance(pib);
  tr_exit(pib, "serv_inst");
}

// A new block of the component with the switches of `init`.
PIB* new_pib(PIB* init, int16_t instance, void* data) {
  auto* p = static_cast<PIB*>(ts_calloc(init, sizeof(PIB)));
  if (p == nullptr) return nullptr;
  p->sSession = -1;
  p->sComp = kComp;
  p->sInst = instance;
  p->ulMsgId = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(p) + PIB_SWITCH_FIRST,
              reinterpret_cast<const uint8_t*>(init) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
  p->pvInstData = data;
  // Switches given without a mode byte switch the trace on; a mode stays.
  if (p->TraceSw.bMode == TRSW_OFF) pib_derive_summary(p);
  return p;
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
  PIB* p = v != nullptr ? new_pib(pib, static_cast<int16_t>(i), v) : nullptr;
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
  crc = cs_eventsem_create(&v->hUioEvent, "vphadUIO", i, CS_EVENT_RESET);
  if (crc != CS_RC_OK) {
    ts_loginterr(pib, 1, "%s create UIO event %d failed %d\n", kTitle, i, static_cast<int>(crc));
    tr(pib, "create UIO event error", static_cast<int>(crc));
    rc = 104;
  }
  st(c.apPib[i], p);
  return rc;
}

// Step 10: the nifstop block and thread. 0, 101 or 103.
int start_nifstop(PIB* pib, Component& c) {
  PIB* p = new_pib(pib, static_cast<int16_t>(c.usDefined), nullptr);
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
  PIB** table = ld(c.apPib);
  if (table == nullptr || instance < 0 || instance >= c.usDefined) return nullptr;
  return ld(table[instance]);
}

bool tracing(const PIB* pib) { return pib != nullptr && pib->TraceSw.bMode != 0; }

void tr(PIB* pib, const char* text, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 6, 0, text, value);
}

void trv(PIB* pib, const char* text, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 70, 0, text, value);
}

void trf(PIB* pib, const char* format, ...) {
  if (!tracing(pib)) return;
  char text[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ts_comp_tr(pib, 6, 0, text, 0);
}

void tr_enter(PIB* pib, const char* name) {
  if (tracing(pib)) ts_comp_tr(pib, 1, 0, name, 0);
}

void tr_exit(PIB* pib, const char* name, int value) {
  if (tracing(pib)) ts_comp_tr(pib, 1, 1, name, value);
}

int16_t attached(const PIB* pib, int component) {
  const int16_t s = pib->sSession;
  if (SesSrvTbl == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return -1;
  return ts_get16(&SesSrvTbl[s][component]);
}

int16_t line_hook(const PIB* pib) {
  const int16_t line = attached(pib, COMP_NIF);
  if (psHook_state_table == nullptr || line < 0 || line > static_cast<int16_t>(usInstalledLines))
    return 0;
  return ts_get16(&psHook_state_table[line]);
}

int send_element(PIB* pib, uint32_t to, int16_t priority, uint16_t type, const void* data,
                 uint16_t length) {
  uint8_t msg[64];
  if (length > sizeof msg - TLDS_ELEMENT_HEAD) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + TLDS_ELEMENT_HEAD, data, length);
  return TSMsgPut(to, pib, priority, static_cast<uint16_t>(TLDS_ELEMENT_HEAD + length), msg);
}

uint32_t now_ms() { return static_cast<uint32_t>(vsim_now_ms()); }

void pause_ms(uint32_t ms) { vsim_sleep_ms(ms); }

CS_RC wait_event(CS_HANDLE h, uint32_t ms) {
  const unsigned long real = vsim_real_ms(ms);
  return cs_eventsem_wait(h, static_cast<int32_t>(real > 0x7FFFFFFFul ? 0x7FFFFFFFul : real));
}

}  // namespace dlgvoice

using namespace dlgvoice;

extern "C" {

int TS_Identify(PIB* pib, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  tr_enter(pib, "VP TS_Identify");
  if (name != nullptr && size > 0) {
    std::strncpy(name, kIdentity, size);
    name[size - 1] = 0;
  }
  if (type != nullptr) *type = kType;
  if (component != nullptr) *component = kComp;
  tr_exit(pib, "VP TS_Identify");
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

int TS_Init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {
  static constexpr char kName[] = "VP TS_Init - Dialogic VP";
  std::lock_guard<std::mutex> lock(init_lock());
  Component& c = comp();
  tr_enter(pib, kName);
  tr(pib, "first instance ", first);
  tr(pib, "number instances ", count);
  tr(pib, "Config statement =");
  std::string text = statement != nullptr ? statement : "";
  for (char& ch : text)
    if (ch == '\r' || ch == '\n' || ch == '\t') ch = ' ';
  tr(pib, text.c_str());
  const bool first_call = c.apPib == nullptr;
  if (first_call)
    ts_getsubserverlinktime(pib, statement, c.szLinkTime, sizeof c.szLinkTime, c.szDll,
                            sizeof c.szDll);

  const uint16_t defined = first_call ? ausCompInstances[kComp] : c.usDefined;
  const uint32_t end = static_cast<uint32_t>(first) + count;
  int rc = 0;
  if (end > defined) {
    ts_loginterr(pib, 1, "%s instance init %u to %u exceeds num defined (%u)", kTitle, first, end,
                 defined);
    tr(pib, "inst max");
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

  if (ld(pszFuncTable[kComp]) == nullptr) {
    auto* row = static_cast<TS_STOPREQ*>(ts_calloc(pib, sizeof(TS_STOPREQ) * (defined + 1u)));
    if (row != nullptr) {
      st(pszFuncTable[kComp], row);
      tr(pib, "allocated VP instance table");
    } else if (rc == 0) {
      rc = 103;
    }
  }

  if (rc == 0) {
    tr(pib, "starting inst threads");
    TS_STOPREQ* row = ld(pszFuncTable[kComp]);
    for (uint16_t i = first; i < end && rc == 0; ++i) {
      PIB* p = ld(c.apPib[i]);
      tr(pib, "starting thread", i);
      trf(pib, "Starting inst %u, inst blk %p", i, static_cast<void*>(p));
      st(row[i].StopInstReq, vpStopInstReq);
      st(row[i].StopPlayReq, vpStopPlayReq);
      st(row[i].StopDetDis, vpStopDetDis);
      uint32_t tid = 0;
      if (cs_thread_begin(serv_inst, kStack, p, &tid) != CS_RC_OK) {
        c.aulThread[i] = 0xFFFFFFFFu;
        ts_loginterr(pib, 1, "Error starting %s thread %u", kTitle, i);
        tr(pib, "start inst, inst=", i);
        rc = 101;
      } else {
        c.aulThread[i] = tid;
      }
    }
  }

  if (rc == 0 && first_call) rc = start_nifstop(pib, c);
  tr_exit(pib, kName, rc);
  return rc;
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_Start(PIB* pib) {
  tr_enter(pib, "VP TS_Start");
  if (CS_HANDLE h = comp().hStart) cs_eventsem_post(h);
  tr_exit(pib, "VP TS_Start");
  return 0;
}
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

int TS_Stop(PIB* pib) {
  tr_enter(pib, "VP TS_Stop");
  tr_exit(pib, "VP TS_Stop");
  return 0;
}
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_EndTrace(PIB* pib) {
  tr_enter(pib, "VP TS_EndTrace");
  Component& c = comp();
  for (int i = 0; i < c.usDefined; ++i)
    if (PIB* p = instance_pib(i)) tr_trace_stop(p);
  if (PIB* p = ld(c.pNifStop)) tr_trace_stop(p);
  tr_exit(pib, "VP TS_EndTrace");
  return 0;
}
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);

int TS_Dump(PIB*, FILE* f) {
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
VS_PLUGIN_EXPORT(TS_Dump, TS_DUMP_FN);

}  // extern "C"
