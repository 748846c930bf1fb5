// The REXX interface as the executor's sources use it. The system header
// is read once per compile, so the parts they need are switched on here,
// all of them for every source.
#pragma once

#define INCL_RXSYSEXIT
#define INCL_RXSHV
#define INCL_RXFUNC
#define INCL_RXMACRO
#include <rexxsaa.h>
