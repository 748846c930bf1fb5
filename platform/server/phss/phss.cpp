// PHSS stand-in: the built-in SS sub-server (component 3) with its one
// instance, shared by every session: it takes the statistics dump request
// of the control sub-server and the trace signals.
#include "phss.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "lctl.h"
#include "modbind.h"
#include "phmsgs.h"
#include "subsrv.h"
#include "trckit.h"
#include "tsentry.h"
#include "vsbase/forever.h"

namespace {

struct Ss {
  subsrv::Simple frame{COMP_SS, 0};
  std::mutex lock;
  std::condition_variable changed;
  uint32_t dumps = 0;
};

Ss& ss() {
  static vsbase::Forever<Ss> s;
  return *s;
}

void handle(subsrv::Simple::Message& m) {
  if (m.reply != nullptr || m.type != TSID_SSDUMPSTATS) return;
  Ss& s = ss();
  std::lock_guard<std::mutex> l(s.lock);
  ++s.dumps;
  s.changed.notify_all();
}

}  // namespace

extern "C" {

int TS_Identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  if (name != nullptr && size > 0) std::snprintf(name, size, "%s", "System Services");
  if (type != nullptr) *type = 0;
  if (component != nullptr) *component = COMP_SS;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

int TS_Init(PIB* pib, uint16_t first, uint16_t number, const char*) {
  ts_comp_tr(pib, 1, 0, "SS TS_Init", 0);
  const int rc = ss().frame.init(pib, first, number, 1, handle);
  ts_comp_tr(pib, 1, 1, "SS TS_Init", rc);
  return rc;
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_Start(PIB*) {
  ss().frame.start(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

int TS_Stop(PIB* pib) {
  ss().frame.stop(pib);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_EndTrace(PIB*) {
  ss().frame.end_trace(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);

int TS_Dump(PIB*, FILE* file) {
  if (file == nullptr) return 0;
  Ss& s = ss();
  {
    std::lock_guard<std::mutex> l(s.lock);
    std::fprintf(file, "\nSS Dump - statistics dumps %u\n", s.dumps);
  }
  s.frame.dump(nullptr, file);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Dump, TS_DUMP_FN);

uint32_t phss_wait_dumps(uint32_t count, int32_t timeout) {
  Ss& s = ss();
  std::unique_lock<std::mutex> l(s.lock);
  s.changed.wait_for(l, std::chrono::milliseconds(timeout), [&] { return s.dumps >= count; });
  return s.dumps;
}
VS_PLUGIN_EXPORT(phss_wait_dumps, PHSS_WAITDUMPS_FN);

}  // extern "C"
