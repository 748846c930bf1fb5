// LCTL: the control sub-server on the sub-server frame (its function
// table, its own signals and texts, its entries' traces), its dumps and
// the tables it exports.
#include <cstdio>
#include <cstring>

#include "lctl_int.h"
#include "modbind.h"
#include "msgtest.h"
#include "phmem.h"
#include "phsubr.h"
#include "subsrv.h"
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
  if (pib == nullptr || pib_trace_mode(pib) == 0 || pib_trace_state(pib) != TRC_ACTIVE) return;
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
  return subsrv::send_element(pib, dest, MSG_PRIORITY_HIGH, type, data, length);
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
constexpr int16_t kMsgThread = 3678;
constexpr int16_t kMsgOpen = 3679;
constexpr int16_t kMsgFunction = 3680;
constexpr int16_t kFunrcStream = -3;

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

// The loop's failed steps: the failing step's message and whether the
// instance goes on (in the order of subsrv::Step).
struct StepAnswer {
  const char* step;  // message 3675's text; null: message 3679
  int result;
};
constexpr StepAnswer kSteps[] = {
    {"get msg", subsrv::kFatal},       {nullptr, subsrv::kError},
    {"find 1st", subsrv::kError},      {"find 1st", subsrv::kError},
    {"rep open", subsrv::kError},      {"fun rep appd", subsrv::kError},
    {"rep msg close", subsrv::kError}, {"msg close", subsrv::kDone},
    {"msg disp", subsrv::kFatal},      {"rep close", subsrv::kDone},
};

subsrv::Spec control_spec() {
  subsrv::Spec s{COMP_CS, "Control Server", CS_SERVER_TYPE, {}};
  subsrv::Loop& l = s.loop;
  l.srv_type = CS_SERVER_TYPE;
  l.waiting = 0;
  l.marks = {.wait = 81, .got = 82, .handler = 83, .after = 84, .after_message = 84};
  l.signals.none = true;
  l.quiet = true;
  l.trace_next = true;
  l.trace_reply = true;
  l.fatal_end = false;
  s.derive_at_start = true;
  return s;
}

// A function's answer into TSD_RET.
int respond(const subsrv::Request& r, Result res) {
  *r.funrc = res.funrc;
  *r.aux = res.aux;
  return subsrv::kDone;
}

Request of(const subsrv::Request& r) { return {r.pib, r.req, r.rep, r.sender}; }

subsrv::RequestFn answer(Result (*handler)(const Request&)) {
  return [handler](const subsrv::Request& r) { return respond(r, handler(of(r))); };
}

// The control sub-server on the sub-server frame: its requests, its own
// signals and texts, its entries' traces and its dump.
class Plugin : public subsrv::Server {
 public:
  Plugin() : Server(control_spec()) {
    on_request(CSF_ATTACH, answer(attach));
    on_request(CSF_DETACH, answer(detach));
    on_request(CSF_SYSINFO, answer(sysinfo));
    for (uint16_t f : {CSF_SETTRACE, CSF_SETTRACEMEM, CSF_FLUSHTRACE}) {
      on_request(f, [f](const subsrv::Request& r) { return respond(r, set_trace(of(r), f)); });
    }
    on_request(CSF_DIAGREC, answer(diag_record));
    on_request(CSF_DUMPSTATS, answer(dump_stats));
    on_request(CSF_MSGTEST, answer(message_test));
  }

  int init(PIB* pib, uint16_t first, uint16_t number, const char* statement);
  int start(PIB* pib);
  int stop(PIB* pib);
  int end_trace(PIB* pib);
  int dump(PIB* pib, FILE* file);

 protected:
  int invalid(const subsrv::Request& r) override {
    msg_nums(kMsgFunction, r.pib, TSMSG_KIND_16, r.function, 0);
    *r.funrc = -1;
    return subsrv::kDone;
  }
  int message(const subsrv::Message& m) override {
    signal(m.pib, m.type, m.data, m.len, m.sender);
    return subsrv::kDone;
  }
  int create(PIB* init, PIB* p, uint16_t i) override {
    p->sSession = static_cast<int16_t>(i);
    trace(init, 6, "Starting inst %u, inst blk %p", i, static_cast<void*>(p));
    return 0;
  }
  void setup_failed(PIB* init, Setup what, uint16_t i) override {
    if (what == Setup::kThread)
      msg_nums(kMsgThread, init, TSMSG_KIND_16, i, 0);
    else
      msg_text(kMsgAlloc, init, TSMSG_KIND_16,
               what == Setup::kTable ? "pib/thread array" : "inst block", i);
  }
  void run(PIB* pib) override {
    trace(pib, 6, "csinst-inited, pib=%p, thread = %d", static_cast<void*>(pib),
          static_cast<int>(cs_thread_id()));
    trace(pib, 6, "cont after start wait");
    Server::run(pib);
  }
  // A request that cannot be read is answered with -3 and the stream's
  // code when a session sent it.
  int failed(const subsrv::Loop&, const subsrv::Failure& f) override {
    const StepAnswer& a = kSteps[static_cast<int>(f.step)];
    if (a.step != nullptr)
      lctl::failed(f.pib, a.step, f.rc);
    else
      msg_nums(kMsgOpen, f.pib, TSMSG_KIND_16, f.rc, 0);
    if (f.reply != nullptr && MSG_ADDR_COMP(f.sender) == COMP_SESSIONS)
      *f.reply = failure_reply(f.pib, 0, f.rc, f.reply_len);
    return a.result;
  }
  void exiting(PIB* pib) override {
    lctl::failed(pib, "inst exiting", 0);
    trace(pib, 2, "cs instance exiting!!!");
  }

 private:
  char link_[3][kLinkText] = {};  // LCTL, PHSERVER, PHSUBR
};

Plugin& plugin() {
  static vsbase::Forever<Plugin> p;
  return *p;
}

int Plugin::init(PIB* pib, uint16_t first, uint16_t number, const char* statement) {
  ts_comp_tr(pib, 1, 0, "CS TS_Init", 0);
  trace(pib, 6, "CS TS_Init entered - first = %u, number = %u", first, number);
  cs_module_getlinktime("LCTL.DLL", link_[0]);
  cs_module_getlinktime("PHSERVER.DLL", link_[1]);
  cs_module_getlinktime("PHSUBR.DLL", link_[2]);
  if (statement != nullptr)
    trace(pib, 6, "Cfg statement %s", statement);
  else
    trace(pib, 6, "No cfg statement");
  int rc = 0;
  if (first != 0) {
    msg_nums(kMsgFirst, pib, TSMSG_KIND_16, first, 0);
    rc = 1001;
  } else if (ts_mutexsem_create(pib, &ctl().attach, 2, "attachment table") != 0) {
    rc = 104;
  } else {
    instances_ = number;
    rc = Server::init(pib, first, number, statement);
  }
  ts_comp_tr(pib, 1, 1, "CS TS_Init", rc);
  return rc;
}

int Plugin::start(PIB* pib) {
  ts_comp_tr(pib, 1, 0, "CS TS_Start", 0);
  Server::start(pib);
  ts_comp_tr(pib, 1, 1, "CS TS_Start", 0);
  return 0;
}

// Ends the instance threads: waiting ones at once, running ones at their
// next message.
int Plugin::stop(PIB* pib) {
  ts_comp_tr(pib, 1, 0, "CS TS_Stop", 0);
  Server::stop(pib);
  ts_comp_tr(pib, 1, 1, "CS TS_Stop", 0);
  return 0;
}

int Plugin::end_trace(PIB* pib) {
  ts_comp_tr(pib, 1, 0, "CS TS_EndTrace", 0);
  return Server::end_trace(pib);
}

int Plugin::dump(PIB* pib, FILE* file) {
  if (file == nullptr) return 0;
  std::fprintf(file, "\nControl Server Dump\n");
  const char* const names[3] = {"LCTL.DLL", "PHSERVER.DLL", "PHSUBR.DLL"};
  for (int i = 0; i < 3; ++i) std::fprintf(file, "  %s link date / time %s\n", names[i], link_[i]);
  std::fprintf(file, "\n\nCS Instance Block Dump\n");
  for (int i = 0; i < defined(); ++i)
    if (PIB* p = this->pib(i)) ts_printpib(p, file);
  std::fprintf(file, "\n\n");
  return CS_Dump(pib, file);
}

}  // namespace
}  // namespace lctl

using namespace lctl;

SUBSRV_EXPORTS(plugin())

extern "C" {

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
