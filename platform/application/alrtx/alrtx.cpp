// ALRTX stand-in: each alert becomes a line of ALRTX.LOG.
#include "alrtx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modbind.h"

extern "C" int32_t SendAlert(const char* type, const char* resource, const char* detail,
                             const char* product, const char* version, const char* ppno, int32_t a,
                             int32_t b, int32_t c, const char* code, const char* text) {
  const char* refuse = std::getenv("VS_ALRTX_REFUSE");
  if (refuse != nullptr && std::strcmp(refuse, "1") == 0) return 1;
  FILE* f = std::fopen(ALRTX_LOG, "ab");
  if (f == nullptr) return 1;
  std::fprintf(f, "%s|%s|%s|%s|%s|%s|%d|%d|%d|%s|%s\n", type, resource, detail, product, version,
               ppno, a, b, c, code, text);
  std::fclose(f);
  return 0;
}
VS_PLUGIN_EXPORT(SendAlert, ALRTX_SENDALERT_FN);
