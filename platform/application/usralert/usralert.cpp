// USRALERT stand-in: each probe becomes a line of USRALERT.LOG.
#include <cstdio>

#include "alrtx.h"
#include "modbind.h"

extern "C" int32_t AlertsProbe(const char* type, const char* resource, const char* detail,
                               int32_t a, int32_t b, int32_t c, const char* text, int32_t) {
  FILE* f = std::fopen(USRALERT_LOG, "ab");
  if (f == nullptr) return 1;
  std::fprintf(f, "%s|%s|%s|%d|%d|%d|%s\n", type, resource, detail, a, b, c, text);
  std::fclose(f);
  return 0;
}
VS_PLUGIN_EXPORT(AlertsProbe, USRALERT_PROBE_FN);
