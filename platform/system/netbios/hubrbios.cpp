// HUBRBIOS: the local NetBIOS emulation. Any adapter number reaches the one
// machine-wide emulation; the session number travels in the NCB's 16-bit
// session word.
#include "nbengine.h"

extern "C" int hubrbioi(int /*reserved*/) { return NRC_GOODRET; }

extern "C" int hubrbios(NCB* ncb) { return nbe_submit(ncb, NBE_EMULATION); }
