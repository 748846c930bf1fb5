// APMCORE: the production hooks live in APMINTL, which this library links
// and so carries to its users.
#include "apm.h"
