// Test sub-server plug-in, built once per component (TST_COMPONENT) and in
// reduced forms (TST_MINIMAL: the three mandatory entries only; TST_BROKEN:
// TS_Init and TS_EndTrace missing). Its statement may hold "TEST_INIT_RC="
// (TS_Init answers that code and creates nothing), "QUERY_KEY=" and
// "QUERY_VALUE=" (the device requirement its instances meet).
#include "tstsub.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "confread.h"
#include "lctl.h"
#include "modbind.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "subsrv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vsbase/forever.h"

#ifndef TST_COMPONENT
#error TST_COMPONENT names the component
#endif

namespace {

struct Query {
  std::string key;
  std::string value;
};

struct Tst {
  subsrv::Simple frame{TST_COMPONENT, TST_TYPE};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<Query> query;  // per instance
  bool open = false;         // the hold gate
};

Tst& tst() {
  static vsbase::Forever<Tst> t;
  return *t;
}

// Each event carries its monotonic time in ns behind a tab, so a test
// orders the events of two plug-ins.
[[maybe_unused]] void event(const std::string& e) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  Tst& t = tst();
  std::lock_guard<std::mutex> l(t.lock);
  t.events.push_back(e + "\t" + std::to_string(ns));
  t.changed.notify_all();
}

[[maybe_unused]] uint16_t get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

[[maybe_unused]] std::string value(PIB* pib, CFG_WORKAREA* w, const char* stmt,
                                   const char* keyword) {
  CFG_VALUE v{};
  if (stmt == nullptr || CFG_GetString(pib, w, stmt, keyword, 1, &v) != 0) return {};
  return v.pszValue;
}

[[maybe_unused]] void handle(subsrv::Simple::Message& m) {
  const std::string inst = std::to_string(m.pib->sInst);
  char text[96];
  if (m.reply != nullptr) {
    std::snprintf(text, sizeof text, "%s request %u from %d:%d", inst.c_str(), m.type,
                  MSG_ADDR_COMP(m.sender), MSG_ADDR_INST(m.sender));
    if (m.type != TST_FUNC_HOLD) return event(text);
    event(inst + " hold");
    Tst& t = tst();
    std::unique_lock<std::mutex> l(t.lock);
    t.changed.wait(l, [&] { return t.open; });
    return;
  }
  const uint8_t* d = m.data;
  switch (m.type) {
    case TSID_ATTACH:
      if (m.length >= 4)
        std::snprintf(text, sizeof text, "%s attach %d %d", inst.c_str(),
                      static_cast<int16_t>(get16(d)), static_cast<int16_t>(get16(d + 2)));
      break;
    case TSID_DETACH:
      if (m.length >= 2)
        std::snprintf(text, sizeof text, "%s detach %d", inst.c_str(),
                      static_cast<int16_t>(get16(d)));
      break;
    case TSID_SETTRACE:
      if (m.length >= 14) {
        uint32_t flags;
        std::memcpy(&flags, d, 4);
        std::string sw;
        for (int k = 5; k < 14; ++k) sw += d[k] != 0 ? static_cast<char>(d[k]) : '0';
        std::snprintf(text, sizeof text, "%s settrace %u %u %s", inst.c_str(), flags, d[4],
                      sw.c_str());
      }
      break;
    case TSID_FLUSHTRACE:
      std::snprintf(text, sizeof text, "%s flush", inst.c_str());
      break;
    case TSID_DIAGREC: {
      const uint16_t action = m.length >= 2 ? get16(d) : 0;
      std::snprintf(text, sizeof text, "%s diagrec %u", inst.c_str(), action);
      // {44018, 16, result, name length, 12 bytes}: 1 started, 2 stopped.
      uint8_t rep[20] = {};
      const uint16_t head[4] = {TSID_DIAGRECREP, 16, static_cast<uint16_t>(action == 1 ? 1 : 2),
                                12};
      std::memcpy(rep, head, sizeof head);
      std::memcpy(rep + 8, "DIAG0001.WAV", 12);
      TSMsgPut(m.sender, m.pib, MSG_PRIORITY_MED, sizeof rep, rep);
      break;
    }
    default:
      std::snprintf(text, sizeof text, "%s message %u", inst.c_str(), m.type);
      break;
  }
  event(text);
}

}  // namespace

extern "C" {

int TS_Identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  if (name != nullptr && size > 0) std::snprintf(name, size, "%s", TST_NAME);
  if (type != nullptr) *type = TST_TYPE;
  if (component != nullptr) *component = TST_COMPONENT;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

#ifndef TST_BROKEN
int TS_Init(PIB* pib, uint16_t first, uint16_t number, const char* statement) {
  ts_comp_tr(pib, 1, 0, "TST TS_Init", 0);
  CFG_WORKAREA* w = nullptr;
  if (CFG_Open(pib, &w) != 0) return 103;
  const std::string rc = value(pib, w, statement, "TEST_INIT_RC=");
  const Query q{value(pib, w, statement, "QUERY_KEY="), value(pib, w, statement, "QUERY_VALUE=")};
  CFG_Close(pib, w);
  char text[64];
  std::snprintf(text, sizeof text, "init %u %u", first, number);
  event(text);
  if (!rc.empty()) return std::atoi(rc.c_str());
#ifdef TST_MINIMAL
  // Without TS_Start and TS_Stop its instances have no threads.
  return 0;
#endif

  Tst& t = tst();
  const uint16_t defined = ausCompInstances[TST_COMPONENT];
  {
    std::lock_guard<std::mutex> l(t.lock);
    if (t.query.size() < defined) t.query.resize(defined);
    for (uint32_t i = first; i < first + number && i < defined; ++i) t.query[i] = q;
  }
  // Stop requests: the first statement allocates the component's row.
  if (pszFuncTable[TST_COMPONENT] == nullptr)
    pszFuncTable[TST_COMPONENT] =
        static_cast<TS_STOPREQ*>(ts_calloc(pib, sizeof(TS_STOPREQ) * (defined > 0 ? defined : 1)));
  return t.frame.init(pib, first, number, defined, handle);
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_EndTrace(PIB*) {
  tst().frame.end_trace(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);
#endif

#if !defined(TST_MINIMAL) && !defined(TST_BROKEN)
int TS_Start(PIB*) {
  event("start");
  tst().frame.start(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

int TS_Stop(PIB* pib) {
  tst().frame.stop(pib);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_Dump(PIB*, FILE* file) {
  if (file == nullptr) return 0;
  std::fprintf(file, "\n%s Dump\n", TST_NAME);
  tst().frame.dump(nullptr, file);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Dump, TS_DUMP_FN);

int TS_Query(PIB*, uint16_t instance, uint16_t condition, const char* keyword, const char* val,
             int32_t, int32_t) {
  Tst& t = tst();
  std::lock_guard<std::mutex> l(t.lock);
  if (instance >= t.query.size() || keyword == nullptr) return 1;
  const Query& q = t.query[instance];
  if (q.key.empty() || strcasecmp(q.key.c_str(), keyword) != 0) return 1;
  if (condition == TS_QUERY_VALUE && (val == nullptr || q.value != val)) return 1;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Query, TS_QUERY_FN);

// Bound by the initialiser, never called.
int TS_Status(PIB*) { return 0; }
VS_PLUGIN_EXPORT(TS_Status, TS_STATUS_FN);
int TS_Reconfigure(PIB*) { return 0; }
VS_PLUGIN_EXPORT(TS_Reconfigure, TS_RECONFIGURE_FN);
int TS_TrapExit(PIB*) { return 0; }
VS_PLUGIN_EXPORT(TS_TrapExit, TS_TRAPEXIT_FN);
#endif

uint32_t TST_Events(char* buffer, uint32_t size) {
  Tst& t = tst();
  std::lock_guard<std::mutex> l(t.lock);
  std::string all;
  for (const auto& e : t.events) all += e + "\n";
  if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", all.c_str());
  return static_cast<uint32_t>(t.events.size());
}
VS_PLUGIN_EXPORT(TST_Events, TST_EVENTS_FN);

uint32_t TST_Wait(uint32_t count, int32_t timeout) {
  Tst& t = tst();
  std::unique_lock<std::mutex> l(t.lock);
  t.changed.wait_for(l, std::chrono::milliseconds(timeout),
                     [&] { return t.events.size() >= count; });
  return static_cast<uint32_t>(t.events.size());
}
VS_PLUGIN_EXPORT(TST_Wait, TST_WAIT_FN);

void TST_Release(void) {
  Tst& t = tst();
  std::lock_guard<std::mutex> l(t.lock);
  t.open = true;
  t.changed.notify_all();
}
VS_PLUGIN_EXPORT(TST_Release, TST_RELEASE_FN);

}  // extern "C"
