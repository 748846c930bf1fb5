// PHSUBR stand-in: the sub-server support routines that use the message
// system (attach and detach signals, inoperative instances, waits for an
// answer, messages out of turn, line states, stop requests).
#include <link.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_proc.h"
#include "trckit.h"
#include "tsdefs.h"
#include "vsbase/forever.h"

namespace {

constexpr int16_t kCompCs = 1;
constexpr uint16_t kLineStates = 4096;

std::atomic<int16_t> g_line_state[kLineStates];
std::atomic<uint32_t> g_logss[TS_NUM_COMPONENTS][PHSUBR_LOGSS_KINDS][PHSUBR_LOGSS_EVENTS];

// The kept line statistics events, oldest first.
struct LineEvents {
  std::mutex lock;
  std::deque<PHSUBR_LINE_EVENT> events;
};
LineEvents& line_events() {
  static vsbase::Forever<LineEvents> e;
  return *e;
}
void keep_event(const PHSUBR_LINE_EVENT& e) {
  LineEvents& all = line_events();
  std::lock_guard<std::mutex> l(all.lock);
  if (all.events.size() >= PHSUBR_LINE_EVENTS_KEPT) all.events.pop_front();
  all.events.push_back(e);
}

constexpr uint16_t kSCListenReq = 10002;  // NIFID_SCLISTENREQ
constexpr uint16_t kSCListenRep = 10003;  // NIFID_SCLISTENREP
constexpr uint16_t kEcStartRec = 43000;   // ECID_STARTREC
constexpr uint16_t kEcStartRep = 43001;   // ECID_STARTREP
constexpr int kStartedState = 2;          // stream-out state "start"
constexpr int kStreamingState = 3;        // stream-out state "streaming"
constexpr int kLastStreamState = 4;
// Messages of another kind taken while waiting for the listen answer.
constexpr int kListenOthers = 8;

uint16_t get16(const void* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, sizeof v);
  return v;
}

// A message of one element {type, length, data}.
int put_element(PIB* pib, uint32_t dest, int16_t priority, uint16_t type, const void* data,
                uint16_t length) {
  uint8_t msg[4 + 32] = {};
  if (length > sizeof msg - 4) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + 4, data, length);
  return TSMsgPut(dest, pib, priority, static_cast<uint16_t>(4 + length), msg);
}

// A signal: one element, priority 100.
int put_signal(PIB* pib, uint32_t dest, uint16_t type, const void* data, uint16_t length) {
  return put_element(pib, dest, MSG_PRIORITY_HIGH, type, data, length);
}

int stop_request(PIB* pib, int16_t comp, int16_t inst, int16_t* manager_rc,
                 TS_STOPFN TS_STOPREQ::*which) {
  if (comp < 0 || comp >= TS_NUM_COMPONENTS || inst < 0 || inst >= ausCompInstances[comp]) return 1;
  const TS_STOPREQ* row = __atomic_load_n(&pszFuncTable[comp], __ATOMIC_ACQUIRE);
  if (row == nullptr || row[inst].*which == nullptr) return 1;
  const int16_t rc = static_cast<int16_t>((row[inst].*which)(pib, inst));
  if (manager_rc != nullptr) *manager_rc = rc;
  return 0;
}

// The session's attached instance of a component, -1 when none.
int16_t attached(const PIB* pib, int comp) {
  const int16_t s = pib->sSession;
  if (SesSrvTbl == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return -1;
  return ts_get16(&SesSrvTbl[s][comp]);
}

// The value of a keyword ("DLL=") among the statement's blank-separated
// tokens, ignoring case; empty when absent.
std::string keyword_value(const char* statement, const char* keyword) {
  const size_t klen = std::strlen(keyword);
  const char* p = statement;
  while (p != nullptr && *p != 0) {
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* end = p;
    while (*end != 0 && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (static_cast<size_t>(end - p) > klen && strncasecmp(p, keyword, klen) == 0) {
      std::string v(p + klen, end);
      while (!v.empty() && (v.back() == ';' || v.back() == '"')) v.pop_back();
      if (!v.empty() && v.front() == '"') v.erase(0, 1);
      return v;
    }
    p = end;
  }
  return {};
}

struct FindModule {
  std::string file;  // "libname.so"
  std::string path;  // found
};

int find_module(dl_phdr_info* info, size_t, void* arg) {
  auto* f = static_cast<FindModule*>(arg);
  if (info->dlpi_name == nullptr) return 0;
  const char* base = std::strrchr(info->dlpi_name, '/');
  base = base != nullptr ? base + 1 : info->dlpi_name;
  if (f->file == base) {
    f->path = info->dlpi_name;
    return 1;
  }
  return 0;
}

void copy_text(char* out, uint16_t size, const std::string& text) {
  if (out == nullptr || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

extern "C" {

int ts_attachsig(PIB* pib, const void* data) {
  if (pib == nullptr || data == nullptr) return 3;
  const auto session = static_cast<int16_t>(get16(data, 0));
  if (session < 0 || session >= usNumSessions) {
    ts_loginterr(pib, 1, "attach signal for session %d of %u", session, usNumSessions);
    return 3;
  }
  pib->sSession = session;
  return 0;
}

int ts_detachsig(PIB* pib, const void* data) {
  if (pib == nullptr || data == nullptr) return MSG_NULL_PTR;
  const auto session = static_cast<int16_t>(get16(data, 0));
  pib->sSession = -1;
  const int rc = put_signal(pib, MSG_ADDR(kCompCs, session), TSID_DETACHREP, &session, 2);
  if (rc != MSG_OK)
    ts_loginterr(pib, 1, "detach reply to control instance %d failed %d", session, rc);
  return rc;
}

int ts_setinop(PIB* pib, const uint32_t* address, const char* text) {
  if (pib == nullptr) return MSG_NULL_PTR;
  const uint32_t who = address != nullptr ? *address : pib_address(pib);
  const int16_t data[2] = {MSG_ADDR_COMP(who), MSG_ADDR_INST(who)};
  ts_loginterr(pib, 1, "%s inst %d inoperative: %s", ts_servtype(pib, data[0], data[1]), data[1],
               text != nullptr ? text : "");
  return put_signal(pib, MSG_ADDR(kCompCs, 0), TSID_INOPERATIVE, data, sizeof data);
}

int ts_setunavail(PIB* pib, const uint16_t* comp_inst, const char* text) {
  if (pib == nullptr || comp_inst == nullptr) return MSG_NULL_PTR;
  const uint32_t who = MSG_ADDR(comp_inst[0], comp_inst[1]);
  return ts_setinop(pib, &who, text);
}

int ts_getresponsemsg(PIB* pib, uint32_t from, void* buffer, uint16_t size, int32_t timeout,
                      uint16_t* length, const char* text) {
  if (pib == nullptr) return MSG_NULL_PTR;
  if (pib_trace_state(pib) == TRC_ACTIVE && pib_trace_mode(pib) != 0)
    ts_comp_tr(pib, 6, 0, text != nullptr ? text : "response", 0);
  const int rc =
      TSMsgGetFrom(pib, from, buffer, size, timeout > 0 ? timeout : PHSUBR_RESPONSE_WAIT, length);
  if (rc != MSG_OK && rc != MSG_NO_MSG_FOUND)
    ts_loginterr(pib, 0, "%s: receive from %d:%d failed %d", text != nullptr ? text : "response",
                 MSG_ADDR_COMP(from), MSG_ADDR_INST(from), rc);
  return rc;
}

int ts_handleOutOfPlaceMsg(PIB* pib, const void* message, uint16_t length, uint32_t* sender) {
  if (pib == nullptr || message == nullptr || length < 4) return 0;
  const uint16_t type = get16(message, 0);
  const uint16_t len = std::min<uint16_t>(get16(message, 2), static_cast<uint16_t>(length - 4));
  const auto* data = static_cast<const uint8_t*>(message) + 4;
  const uint32_t from = sender != nullptr ? *sender : 0;
  if (type == TSID_DETACH && len >= 2) {
    ts_detachsig(pib, data);
    return 0;
  }
  if (type == TSID_SETTRACE && len >= 14) {
    uint32_t flags;
    TRACESW sw;
    std::memcpy(&flags, data, 4);
    std::memcpy(&sw, data + 4, sizeof sw);
    tr_change_sw(pib, &sw, static_cast<int>(flags & 1));
    return 0;
  }
  if (type == TSID_FLUSHTRACE) {
    tr_trace_flush(pib);
    return 0;
  }
  ts_loginterr(pib, 0, "message %u of %u bytes from %d:%d out of turn, dropped", type, length,
               MSG_ADDR_COMP(from), MSG_ADDR_INST(from));
  return 0;
}

int ts_UpdateCtlBlk(PIB*, const void* record) {
  if (record == nullptr) return 1;
  TS_CTLBLK_STATE s;
  std::memcpy(&s, record, sizeof s);
  if (s.sComp != 5) {
    TS_LINESTAT_REC r;
    std::memcpy(&r, record, sizeof r);
    if (r.usLine >= kLineStates) return 1;
    keep_event({5, static_cast<int16_t>(r.usLine), static_cast<int16_t>(r.usClass),
                static_cast<int16_t>(r.usEvent), r.lExtra, 1});
    return 0;
  }
  if (s.sInst < 0 || s.sInst >= kLineStates) return 1;
  g_line_state[s.sInst].store(s.sState, std::memory_order_release);
  return 0;
}

int16_t phsubr_line_state(int16_t instance) {
  if (instance < 0 || instance >= kLineStates) return 0;
  return g_line_state[instance].load(std::memory_order_acquire);
}

int ts_stopinstreq(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc) {
  return stop_request(pib, component, instance, manager_rc, &TS_STOPREQ::StopInstReq);
}

int ts_stopplayreq(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc) {
  return stop_request(pib, component, instance, manager_rc, &TS_STOPREQ::StopPlayReq);
}

int ts_stopdetdis(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc) {
  return stop_request(pib, component, instance, manager_rc, &TS_STOPREQ::StopDetDis);
}

int ts_checkstreaming(PIB* pib, int16_t) {
  if (pib == nullptr || gbl_sto_data == nullptr || SesSrvTbl == nullptr) return 0;
  const int16_t s = pib->sSession;
  if (s < 0 || s >= static_cast<int16_t>(usNumSessions)) return 0;
  TS_STO_STATUS& st = gbl_sto_data[s];
  const int32_t state = ts_get32(&st.state);
  if (state < 0 || state > kLastStreamState) return 1;
  if (state == kStreamingState && ts_get32(&st.play_type) != pib->sComp) return 2;
  return 0;
}

int ts_eccheckplaytype(PIB* pib) {
  if (pib == nullptr || gbl_sto_data == nullptr) return 0;
  const int16_t s = pib->sSession;
  if (s < 0 || s >= static_cast<int16_t>(usNumSessions)) return 0;
  TS_STO_STATUS& st = gbl_sto_data[s];
  if (ts_get32(&st.echo_needed) == 0) return 0;
  const int32_t state = ts_get32(&st.state);
  if (state < 0 || state > kLastStreamState) return 1;
  if (state != kStreamingState) return 0;
  if (ts_get32(&st.voice_event) == 1) return 4;
  const int32_t player = ts_get32(&st.play_type);
  return player != 0 && player != pib->sComp ? 2 : 0;
}

int ts_ecstartrec(PIB* pib, int32_t timeslot) {
  if (pib == nullptr || gbl_sto_data == nullptr) return 0;
  const int16_t s = pib->sSession;
  const int16_t ec = attached(pib, COMP_EC);
  if (ec < 0 || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return 0;
  TS_STO_STATUS& st = gbl_sto_data[s];
  if (ts_get32(&st.echo_needed) == 0 || ts_get32(&st.state) != kStartedState) return 0;
  const uint32_t to = MSG_ADDR(COMP_EC, ec);
  int rc = put_element(pib, to, MSG_PRIORITY_MED, kEcStartRec, &timeslot, sizeof timeslot);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "echo-cancel start: send to EC %d failed %d", ec, rc);
    return 0;
  }
  uint8_t buf[64];
  uint16_t got = 0;
  rc = ts_getresponsemsg(pib, to, buf, sizeof buf, 0, &got, "getting EC start reply");
  if (rc != MSG_OK || got < 6 || get16(buf, 0) != kEcStartRep) return 0;
  return get16(buf, 4) == 0 ? 1 : 0;
}

int ts_makeniflisten(PIB* pib, int32_t timeslot) {
  if (pib == nullptr) return MSG_NULL_PTR;
  const int16_t line = attached(pib, COMP_NIF);
  if (line < 0) {
    ts_loginterr(pib, 0, "make line listen to %d: session %d has no line", timeslot, pib->sSession);
    return 1;
  }
  const uint32_t to = MSG_ADDR(COMP_NIF, line);
  int rc = put_element(pib, to, MSG_PRIORITY_MED, kSCListenReq, &timeslot, sizeof timeslot);
  if (rc != MSG_OK) {
    ts_loginterr(pib, 1, "make line listen: send to line %d failed %d", line, rc);
    return rc;
  }
  for (int n = 0; n < kListenOthers; ++n) {
    uint8_t buf[64];
    uint16_t got = 0;
    rc = ts_getresponsemsg(pib, to, buf, sizeof buf, 0, &got, "getting line listen reply");
    if (rc != MSG_OK) return rc;
    if (got >= 8 && get16(buf, 0) == kSCListenRep) {
      int32_t result;
      std::memcpy(&result, buf + 4, 4);
      return result;
    }
    uint32_t from = to;
    ts_handleOutOfPlaceMsg(pib, buf, got, &from);
  }
  return MSG_ERROR;
}

int ts_getsubserverlinktime(PIB* pib, const char* statement, char* linktime, uint16_t linktime_size,
                            char* module, uint16_t module_size) {
  std::string name = statement != nullptr ? keyword_value(statement, "DLL=") : std::string();
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".DLL") == 0)
    name.resize(name.size() - 4);
  if (name.empty()) {
    copy_text(module, module_size, "unknown");
    copy_text(linktime, linktime_size, "unknown");
    return 1;
  }
  std::string upper = name, lower = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  copy_text(module, module_size, upper);
  FindModule f{"lib" + lower + ".so", {}};
  dl_iterate_phdr(find_module, &f);
  if (f.path.empty()) {
    copy_text(linktime, linktime_size, "not loaded");
    ts_loginterr(pib, 0, "link time: module %s is not loaded", f.file.c_str());
    return 1;
  }
  char when[64] = {};
  cs_module_getlinktime(f.path.c_str(), when);
  copy_text(linktime, linktime_size, when);
  return 0;
}

int ts_logss(PIB* pib, int16_t kind, int16_t event, int32_t value) {
  const int16_t comp = pib != nullptr ? pib->sComp : -1;
  if (pib != nullptr) keep_event({comp, pib->sInst, kind, event, value, 0});
  if (comp < 0 || comp >= TS_NUM_COMPONENTS || kind < 0 || kind >= PHSUBR_LOGSS_KINDS ||
      event < 0 || event >= PHSUBR_LOGSS_EVENTS)
    return 1;
  g_logss[comp][kind][event].fetch_add(1, std::memory_order_relaxed);
  return 0;
}

uint32_t phsubr_line_events(int16_t component, int16_t instance, PHSUBR_LINE_EVENT* out,
                            uint32_t max) {
  LineEvents& all = line_events();
  std::lock_guard<std::mutex> l(all.lock);
  uint32_t n = 0;
  for (const PHSUBR_LINE_EVENT& e : all.events) {
    if (e.sComp != component || e.sInst != instance) continue;
    if (out != nullptr && n < max) out[n] = e;
    ++n;
  }
  return n;
}

void phsubr_line_events_clear(void) {
  LineEvents& all = line_events();
  std::lock_guard<std::mutex> l(all.lock);
  all.events.clear();
}

uint32_t phsubr_logss_count(int16_t comp, int16_t kind, int16_t event) {
  if (comp < 0 || comp >= TS_NUM_COMPONENTS || kind < 0 || kind >= PHSUBR_LOGSS_KINDS ||
      event < 0 || event >= PHSUBR_LOGSS_EVENTS)
    return 0;
  return g_logss[comp][kind][event].load(std::memory_order_relaxed);
}

}  // extern "C"
