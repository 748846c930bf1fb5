// A plug-in module of the module tests, built twice (PLUG_VALUE 1 and 2):
// both copies export the same entry names.
#include "plug.h"

#include <cstdint>

#include "modbind.h"

extern "C" {

int32_t plug_init(void) { return PLUG_VALUE; }
VS_PLUGIN_EXPORT(plug_init, PLUG_INIT_FN);

// The address of a variable of this copy, so a test can tell copies apart.
const void* plug_self(void) {
  static const int marker = PLUG_VALUE;
  return &marker;
}
VS_PLUGIN_EXPORT(plug_self, PLUG_SELF_FN);

int32_t plug_add(int32_t a, int32_t b) { return a + b + PLUG_VALUE; }
VS_PLUGIN_EXPORT(plug_add, PLUG_ADD_FN);
}
