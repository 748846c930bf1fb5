// The state-table executor's own parts.
#pragma once

#include "actions.h"
#include "voxexec.h"

// The interpreter loop from the current step of the current application:
// true when ProcTab ended it (the applications stay loaded).
bool vox_run(const char* initial, const ACTFAILS* fails);
