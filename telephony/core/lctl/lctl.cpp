// LCTL: the control sub-server's entry points, its instance threads and
// their request loop, its dumps and the tables it exports.
#include <cstdio>
#include <cstring>

#include "lctl_int.h"
#include "modbind.h"
#include "msgtest.h"
#include "phmem.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vsbase/forever.h"

extern "C" {

uint16_t ausInstQuantity[TS_NUM_COMPONENTS];
TS_RESREC* CS_Table;
TS_RESREC* TRD_Table;
TS_RESREC* SS_Table;
TS_RESREC* IV_Table;
TS_NIFREC* NIF_Table;
TS_RESREC* VP_Table;
TS_RESREC* VR_Table;
TS_RESREC* TTS_Table;
TS_RESREC* TDD_Table;
TS_RESREC* ADS_Table;
TS_RESREC* EXT_Table;
TS_RESREC* ASY_Table;
TS_RESREC* FAX_Table;
TS_RESREC* EC_Table;
TS_RESREC* STI_Table;
TS_RESREC* STO_Table;
HNT hntDLL;
HNT hntPhoneNum;
HNT hntParamFile;
HNT hntCfgGroup;
HNT hntServName;

}  // extern "C"

namespace lctl {

Control& ctl() {
  static vsbase::Forever<Control> c;
  return *c;
}

void trace(PIB* pib, int type, const char* format, ...) {
  if (pib == nullptr || pib->TraceSw.bMode == 0 || pib->Trace.lState != TRC_ACTIVE) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ts_comp_tr(pib, type, 0, text, 0);
}

void msg_text(int16_t number, PIB* pib, int16_t kind, const char* text, int32_t value) {
  TSMsgSystem(number, pib, kind, text, &value);
}

void msg_nums(int16_t number, PIB* pib, int16_t kind, int32_t a, int32_t b) {
  TSMsgSystem(number, pib, kind, reinterpret_cast<const char*>(&a), &b);
}

int put_signal(PIB* pib, uint32_t dest, uint16_t type, const void* data, uint16_t length) {
  uint8_t msg[TLDS_ELEMENT_HEAD + 32] = {};
  if (length > sizeof msg - TLDS_ELEMENT_HEAD) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + TLDS_ELEMENT_HEAD, data, length);
  return TSMsgPut(dest, pib, MSG_PRIORITY_HIGH, static_cast<uint16_t>(TLDS_ELEMENT_HEAD + length),
                  msg);
}

const uint8_t* find_element(PIB* pib, HTLDS h, uint16_t type, uint16_t* len) {
  void* data = nullptr;
  uint16_t found = 0;
  *len = 0;
  if (TLDS_Find(pib, h, type, TLDS_FIRST, &found, len, &data) != TLDS_OK) return nullptr;
  return static_cast<const uint8_t*>(data);
}

bool management(uint32_t sender) { return sender == MSG_ADDR(COMP_SESSIONS, usNumSessions); }

namespace {

constexpr int16_t kMsgFirst = 3676;
constexpr int16_t kMsgAlloc = 3677;
constexpr int16_t kMsgThread = 3678;
constexpr int16_t kMsgOpen = 3679;
constexpr int16_t kMsgFunction = 3680;
constexpr int16_t kFunrcStream = -3;
// How long TS_Stop waits for the instance threads to end.
constexpr int32_t kStopWait = 60000;

void fill_ret(uint8_t* at, int16_t funrc, int32_t aux) {
  std::memcpy(at, &funrc, 2);
  std::memcpy(at + 2, &aux, 4);
}

// A reply of its TSD_RET alone (requests that could not be read).
void* failure_reply(PIB* pib, uint16_t function, int32_t aux, uint16_t* length) {
  HTLDS rep = nullptr;
  if (TLDS_Open(pib, &rep, 32, nullptr, TLDS_WRITE) != TLDS_OK) return nullptr;
  const TSD_RET_DATA ret{kFunrcStream, aux, function, pib->sInst, 0, CS_SERVER_TYPE};
  TLDS_Append(pib, rep, TSD_RET, sizeof ret, &ret);
  void* buf = nullptr;
  TLDS_Close(pib, rep, length, &buf);
  return buf;
}

Result message_test(const Request& r) {
  Result res;
  if (!management(r.sender)) return {-5, 13};
  TSMsg_Test_Init(r.pib, r.sender, r.req, r.rep, &res.funrc, &res.aux);
  return res;
}

Result run_function(const Request& r, uint16_t function) {
  switch (function) {
    case CSF_ATTACH:
      return attach(r);
    case CSF_DETACH:
      return detach(r);
    case CSF_SYSINFO:
      return sysinfo(r);
    case CSF_SETTRACE:
    case CSF_SETTRACEMEM:
    case CSF_FLUSHTRACE:
      return set_trace(r, function);
    case CSF_DIAGREC:
      return diag_record(r);
    case CSF_DUMPSTATS:
      return dump_stats(r);
    case CSF_MSGTEST:
      return message_test(r);
    default:
      msg_nums(kMsgFunction, r.pib, TSMSG_KIND_16, function, 0);
      return {-1, 0};
  }
}

void signal(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len, uint32_t sender) {
  Control& c = ctl();
  switch (type) {
    case TSID_UNBIND:
      detach_all(pib);
      break;
    case TSID_INOPERATIVE:
      inoperative(pib, sender, data, len);
      break;
    case TSID_OPERATIONAL:
      operational(pib, sender, data, len);
      break;
    case TSID_SETTRACE:
      if (len >= sizeof(TSID_SETTRACE_DATA)) {
        const auto d = load<TSID_SETTRACE_DATA>(data);
        c.settrace.fetch_add(1, std::memory_order_relaxed);
        tr_change_sw(pib, &d.sw, static_cast<int>(d.ulFlags & 1));
      }
      break;
    case TSID_FLUSHTRACE:
      trace(pib, 6, "Trace flushed by %d", MSG_ADDR_COMP(sender));
      tr_trace_flush(pib);
      break;
    case TSID_TESTDRIVER:
      if (len >= MSGTEST_CMD_SIZE) TSMsg_Test_Driver(pib, sender, data);
      break;
    case TSID_TESTRESPONDER:
      if (len >= MSGTEST_START_SIZE) TSMsg_Test_Responder(pib, sender, data);
      break;
    case TSID_ATTACH:
    case TSID_DETACH:
    case 40004:
    case 40005:
    case TSID_DETACHREP:
      trace(pib, 6, "unexpect first elem type %u", type);
      break;
    case TSID_NEWCALL:
    case TSID_ENDCALL:
      trace(pib, 6, "ignored message, type %u", type);
      break;
    default:
      trace(pib, 6, "invalid first elem type %u", type);
      break;
  }
}

// One message: a request is run and answered, a signal handled. The
// reply's buffer (to put and free) or null; a request that cannot be read
// is answered with -3 and the stream's code when a session sent it.
void* serve(PIB* pib, void* msg, uint16_t len, uint32_t sender, uint16_t* rep_len) {
  const bool session = MSG_ADDR_COMP(sender) == COMP_SESSIONS;
  HTLDS req = nullptr;
  int16_t rc = TLDS_Open(pib, &req, len, msg, TLDS_READ);
  if (rc != TLDS_OK) {
    msg_nums(kMsgOpen, pib, TSMSG_KIND_16, rc, 0);
    return session ? failure_reply(pib, 0, rc, rep_len) : nullptr;
  }
  uint16_t type = 0, elen = 0;
  void* data = nullptr;
  rc = TLDS_Find(pib, req, 0, TLDS_FIRST, &type, &elen, &data);
  if (rc == TLDS_OK && type == TSD_REQ && elen < 2) rc = TLDS_RC_MALFORMED;
  if (rc != TLDS_OK) {
    failed(pib, "find 1st", rc);
    TLDS_Close(pib, req, nullptr, nullptr);
    return session ? failure_reply(pib, 0, rc, rep_len) : nullptr;
  }

  void* reply = nullptr;
  if (type == TSD_REQ) {
    const auto function = load<uint16_t>(data);
    HTLDS rep = nullptr;
    if ((rc = TLDS_Open(pib, &rep, 100, nullptr, TLDS_WRITE)) != TLDS_OK) {
      failed(pib, "rep open", rc);
    } else {
      const TSD_RET_DATA ret{0, 0, function, pib->sInst, 0, CS_SERVER_TYPE};
      if ((rc = TLDS_Append(pib, rep, TSD_RET, sizeof ret, &ret)) != TLDS_OK) {
        failed(pib, "fun rep appd", rc);
        void* buf = nullptr;
        TLDS_Close(pib, rep, nullptr, &buf);
        TLDS_Free(pib, buf);
      } else {
        pib_set_req_type(pib, static_cast<int16_t>(function));
        pib_set_progress(pib, 83);
        const Result res = run_function({pib, req, rep, sender}, function);
        pib_set_progress(pib, 84);
        if ((rc = TLDS_Close(pib, rep, rep_len, &reply)) != TLDS_OK) {
          failed(pib, "rep msg close", rc);
          reply = nullptr;
        } else {
          fill_ret(static_cast<uint8_t*>(reply) + TLDS_ELEMENT_HEAD, res.funrc, res.aux);
        }
      }
    }
  } else {
    pib_set_req_type(pib, static_cast<int16_t>(type));
    pib_set_progress(pib, 83);
    signal(pib, type, static_cast<const uint8_t*>(data), elen, sender);
    pib_set_progress(pib, 84);
  }
  if ((rc = TLDS_Close(pib, req, nullptr, nullptr)) != TLDS_OK) failed(pib, "msg close", rc);
  return reply;
}

// The instance loop: until the message system fails or TS_Stop ends it.
void run(PIB* pib) {
  Control& c = ctl();
  uint16_t count = 0;
  for (;;) {
    pib_set_req_type(pib, 0);
    pib_set_progress(pib, 81);
    void* msg = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t sender = 0;
    int rc = TSMsgGetLoc(pib, -1, &msg, &len, &sender, &handle);
    if (rc != MSG_OK) {
      failed(pib, "get msg", rc);
      break;
    }
    pib_set_progress(pib, 82);
    if (c.stopping.load(std::memory_order_acquire)) {
      TSMsgGetLocDisp(pib, &handle);
      return;
    }
    ++count;
    trace(pib, 6, "next - message id %lu num %u from  %d inst %d session %d",
          static_cast<unsigned long>(pib->ulMsgId), count, MSG_ADDR_COMP(sender),
          MSG_ADDR_INST(sender), pib->sSession);
    uint16_t rep_len = 0;
    void* reply = serve(pib, msg, len, sender, &rep_len);
    if ((rc = TSMsgGetLocDisp(pib, &handle)) != MSG_OK) {
      failed(pib, "msg disp", rc);
      TLDS_Free(pib, reply);
      break;
    }
    if (reply != nullptr) {
      int16_t funrc = 0;
      std::memcpy(&funrc, static_cast<uint8_t*>(reply) + TLDS_ELEMENT_HEAD, 2);
      trace(pib, 6, "q reply %d", funrc);
      // A reply the sender's queue refuses is reported; the instance goes on.
      if ((rc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, rep_len, reply)) != MSG_OK)
        failed(pib, "rep close", rc);
      TLDS_Free(pib, reply);
    }
  }
  failed(pib, "inst exiting", 0);
  trace(pib, 2, "cs instance exiting!!!");
}

void instance_thread(void* arg) {
  auto* pib = static_cast<PIB*>(arg);
  Control& c = ctl();
  trace(pib, 6, "csinst-inited, pib=%p, thread = %d", static_cast<void*>(pib),
        static_cast<int>(cs_thread_id()));
  cs_eventsem_wait(c.start, -1);
  if (!c.stopping.load(std::memory_order_acquire)) {
    pib_derive_summary(pib);
    trace(pib, 6, "cont after start wait");
    run(pib);
  }
  if (c.alive.fetch_sub(1, std::memory_order_acq_rel) == 1) c.none_alive.post();
}

}  // namespace
}  // namespace lctl

using namespace lctl;

extern "C" {

int TS_Identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  if (name != nullptr && size > 0) {
    std::snprintf(name, size, "%s", "Control Server");
  }
  if (type != nullptr) *type = CS_SERVER_TYPE;
  if (component != nullptr) *component = COMP_CS;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

int TS_Init(PIB* pib, uint16_t first, uint16_t number, const char* statement) {
  Control& c = ctl();
  ts_comp_tr(pib, 1, 0, "CS TS_Init", 0);
  trace(pib, 6, "CS TS_Init entered - first = %u, number = %u", first, number);
  cs_module_getlinktime("LCTL.DLL", c.link[0]);
  cs_module_getlinktime("PHSERVER.DLL", c.link[1]);
  cs_module_getlinktime("PHSUBR.DLL", c.link[2]);
  if (statement != nullptr)
    trace(pib, 6, "Cfg statement %s", statement);
  else
    trace(pib, 6, "No cfg statement");

  int rc = 0;
  if (first != 0) {
    msg_nums(kMsgFirst, pib, TSMSG_KIND_16, first, 0);
    rc = 1001;
  } else if (ts_eventsem_create(pib, &c.start, 1, "thread st sem") != 0 ||
             ts_mutexsem_create(pib, &c.attach, 2, "attachment table") != 0) {
    rc = 104;
  } else {
    c.pibs = static_cast<PIB**>(ts_calloc(pib, sizeof(PIB*) * (number > 0 ? number : 1)));
    c.threads =
        static_cast<uint32_t*>(ts_calloc(pib, sizeof(uint32_t) * (number > 0 ? number : 1)));
    if (c.pibs == nullptr || c.threads == nullptr) {
      msg_text(kMsgAlloc, pib, TSMSG_KIND_16, "pib/thread array", number);
      rc = 103;
    }
  }
  for (uint16_t i = 0; rc == 0 && i < number; ++i) {
    auto* p = static_cast<PIB*>(ts_calloc(pib, sizeof(PIB)));
    if (p == nullptr) {
      msg_text(kMsgAlloc, pib, TSMSG_KIND_16, "inst block", i);
      rc = 103;
      break;
    }
    p->sSession = static_cast<int16_t>(i);
    p->sComp = COMP_CS;
    p->sInst = static_cast<int16_t>(i);
    std::memcpy(reinterpret_cast<uint8_t*>(p) + PIB_SWITCH_FIRST,
                reinterpret_cast<const uint8_t*>(pib) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
    p->pvInstData = nullptr;
    tr_trace_init(p);
    c.pibs[i] = p;
    c.count = static_cast<uint16_t>(i + 1);
  }
  for (uint16_t j = 0; rc == 0 && j < c.count; ++j) {
    trace(pib, 6, "Starting inst %u, inst blk %p", j, static_cast<void*>(c.pibs[j]));
    c.alive.fetch_add(1, std::memory_order_acq_rel);
    if (cs_thread_begin(instance_thread, kStack, c.pibs[j], &c.threads[j]) != CS_RC_OK) {
      c.alive.fetch_sub(1, std::memory_order_acq_rel);
      msg_nums(kMsgThread, pib, TSMSG_KIND_16, j, 0);
      rc = 101;
    }
  }
  if (c.alive.load(std::memory_order_acquire) == 0) c.none_alive.post();
  ts_comp_tr(pib, 1, 1, "CS TS_Init", rc);
  return rc;
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_Start(PIB* pib) {
  ts_comp_tr(pib, 1, 0, "CS TS_Start", 0);
  if (ctl().start != nullptr) cs_eventsem_post(ctl().start);
  ts_comp_tr(pib, 1, 1, "CS TS_Start", 0);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

// Ends the instance threads: waiting ones at once, running ones at their
// next message (each is sent a trace flush to wake it).
int TS_Stop(PIB* pib) {
  Control& c = ctl();
  ts_comp_tr(pib, 1, 0, "CS TS_Stop", 0);
  if (!c.stopping.exchange(true, std::memory_order_acq_rel) && c.start != nullptr) {
    cs_eventsem_post(c.start);
    const uint16_t unused = 0;
    for (uint16_t i = 0; i < c.count; ++i)
      put_signal(pib, MSG_ADDR(COMP_CS, i), TSID_FLUSHTRACE, &unused, sizeof unused);
  }
  if (c.alive.load(std::memory_order_acquire) > 0)
    c.none_alive.wait(vsbase::Deadline::after_ms(kStopWait));
  ts_comp_tr(pib, 1, 1, "CS TS_Stop", 0);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_EndTrace(PIB* pib) {
  Control& c = ctl();
  ts_comp_tr(pib, 1, 0, "CS TS_EndTrace", 0);
  for (uint16_t i = 0; i < c.count; ++i)
    if (c.pibs[i] != nullptr) tr_trace_stop(c.pibs[i]);
  return 0;
}
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);

int TS_Dump(PIB* pib, FILE* file) {
  Control& c = ctl();
  if (file == nullptr) return 0;
  std::fprintf(file, "\nControl Server Dump\n");
  const char* const names[3] = {"LCTL.DLL", "PHSERVER.DLL", "PHSUBR.DLL"};
  for (int i = 0; i < 3; ++i) std::fprintf(file, "  %s link date / time %s\n", names[i], c.link[i]);
  std::fprintf(file, "\n\nCS Instance Block Dump\n");
  for (uint16_t i = 0; i < c.count; ++i) ts_printpib(c.pibs[i], file);
  std::fprintf(file, "\n\n");
  return CS_Dump(pib, file);
}
VS_PLUGIN_EXPORT(TS_Dump, TS_DUMP_FN);

int CS_Dump(PIB* pib, FILE* file) {
  if (file == nullptr) return 0;
  std::fprintf(file, "Control Server Data\n");
  std::fprintf(file, "Session to Server Attachment Table - address %p\n",
               static_cast<void*>(SesSrvTbl));
  if (SesSrvTbl != nullptr) {
    std::fprintf(file,
                 "Sess   CS  TRD   SS   IV  NIF   VP   VR  TTS  TDD  ADS  EXT  ASY  FAX   EC  STI  "
                 "STO\n");
    for (unsigned s = 0; s < usNumSessions; ++s) {
      std::fprintf(file, "%4u", s);
      for (int k = 1; k < TS_NUM_COMPONENTS; ++k)
        std::fprintf(file, "%5d", ts_get16(cell(static_cast<int16_t>(s), k)));
      std::fprintf(file, "\n");
    }
  }
  static const struct {
    int comp;
    const char* title;
  } kTables[] = {
      {COMP_CS, "CONTROL SERVER RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_IV, "INTEGRATED VOICE FUNCTIONS RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_NIF, "NETWORK INTERFACE RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_VP, "VOICE PROCESSING FUNCTIONS RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_VR, "VOICE RECOGNITION FUNCTIONS RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_TTS, "TEXT-TO-SPEECH FUNCTIONS RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_TDD, "TELEPHONY DEVICE FOR THE DEAF RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_ADS, "ANALOG DISPLAY SERVICES I/F RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_EXT, "EXTEND CALL RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_ASY, "ASYNCHRONOUS CONTROL RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_FAX, "FAX CONTROL RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_EC, "EC  CONTROL RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_STI, "STI CONTROL RESOURCE TABLE - %u instances, address %p\n"},
      {COMP_STO, "STO CONTROL RESOURCE TABLE - %u instances, address %p\n"},
  };
  for (const auto& t : kTables) {
    const bool nif = t.comp == COMP_NIF;
    const void* table = nif ? static_cast<const void*>(NIF_Table) : ts_resource(t.comp, 0);
    std::fprintf(file, t.title, ausInstQuantity[t.comp], table);
    if (table == nullptr) continue;
    std::fprintf(file,
                 "Inst Status Sess GpId DLLId NameId GPrmId IPrmId Chan St Chan End     Type%s\n",
                 nif ? "   Ph-Num" : "");
    for (int i = 0; i < ausInstQuantity[t.comp]; ++i) {
      TS_RESREC* r = ts_resource(t.comp, i);
      std::fprintf(file, "%4d %5d %4u %4u %5u %5u %8d %6d %5d %7d      %08lX", i,
                   ts_get16(ts_res_status(r)), static_cast<unsigned>(ts_get16(ts_res_sess(r))),
                   static_cast<unsigned>(r->sGpId), static_cast<unsigned>(r->sDLLId),
                   static_cast<unsigned>(r->sNameId), r->sGPrmId, r->sIPrmId, r->sChanSt,
                   r->sChanEnd, static_cast<unsigned long>(r->ulType));
      if (nif) std::fprintf(file, " %4u", static_cast<unsigned>(NIF_Table[i].sPhNum));
      std::fprintf(file, "\n");
    }
  }
  std::fprintf(file, "DLL NAME TABLE\n");
  NT_Dump(pib, hntDLL, file, 48);
  const struct {
    const char* title;
    HNT table;
  } kNames[] = {{"PHONE NUMBER NAME TABLE\n", hntPhoneNum},
                {"PARAMETER FILE NAME TABLE\n", hntParamFile},
                {"CONFIG GROUP NAME TABLE\n", hntCfgGroup},
                {"SUB-SERVER NAME NAME TABLE\n", hntServName}};
  for (const auto& n : kNames) {
    std::fputs(n.title, file);
    NT_Dump(pib, n.table, file, NT_DUMP_NONE);
  }
  std::fflush(file);
  return 0;
}

}  // extern "C"
