// The low layer's use of a header of include/ that the high folder owns.
#pragma once
#include "hi_shared.h"
