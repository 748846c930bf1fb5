// A plug-in module of the module tests, built twice (PLUG_VALUE 1 and 2):
// both copies export the same entry names.
#include <cstdint>

extern "C" {

int32_t plug_init(void) { return PLUG_VALUE; }

// The address of a variable of this copy, so a test can tell copies apart.
const void* plug_self(void) {
  static const int marker = PLUG_VALUE;
  return &marker;
}
}
