// PHTRD stand-in: the built-in TRD sub-server (component 2) as far as the
// initialiser needs it: it identifies itself and has no instance thread.
#include <cstdio>

#include "modbind.h"
#include "phmsgs.h"
#include "trckit.h"
#include "tsentry.h"

extern "C" {

int TS_Identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  if (name != nullptr && size > 0) std::snprintf(name, size, "%s", "Trace Recorder");
  if (type != nullptr) *type = 0;
  if (component != nullptr) *component = COMP_TRD;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

int TS_Init(PIB* pib, uint16_t first, uint16_t number, const char*) {
  ts_comp_tr(pib, 1, 0, "TRD TS_Init", first + number);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_Start(PIB*) { return 0; }
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

int TS_Stop(PIB*) { return 0; }
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_EndTrace(PIB*) { return 0; }
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);

int TS_Dump(PIB*, FILE* file) {
  if (file != nullptr) std::fprintf(file, "\nTRD Dump\n");
  return 0;
}
VS_PLUGIN_EXPORT(TS_Dump, TS_DUMP_FN);

}  // extern "C"
