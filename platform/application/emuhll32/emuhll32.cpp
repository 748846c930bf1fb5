// EMUHLL32 stand-in: the EHLLAPI provider entry over the simulated host.
#include "hostlink.h"
#include "hostsim.h"
#include "modbind.h"

extern "C" void hllapi(int32_t* func, char* data, int32_t* len, int32_t* rc) {
  hsim_hllapi(func, data, len, rc);
}
VS_PLUGIN_EXPORT(hllapi, EHL_HLLAPI_FN);
