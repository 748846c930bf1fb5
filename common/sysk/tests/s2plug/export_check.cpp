// Compiled by a test only: an export whose type differs from the entry type
// its loader binds it with does not compile (PLUG_ADD_RIGHT: the right type,
// which does).
#include <cstdint>

#include "modbind.h"
#include "plug.h"

extern "C" {
#ifdef PLUG_ADD_RIGHT
int32_t plug_add(int32_t a, int32_t b) { return a + b; }
#else
int64_t plug_add(int32_t a, int64_t b) { return a + b; }
#endif
VS_PLUGIN_EXPORT(plug_add, PLUG_ADD_FN);
}
