// TRCKIT: the trace facility lives in PHMSGS (trckit.cpp), which this
// library links and so carries to its users.
#include "trckit.h"
