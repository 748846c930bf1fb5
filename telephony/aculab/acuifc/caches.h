// The board caches of the layer, inside the library only.
#pragma once

namespace acuifc {
// Forgets what was read (for the tests, which change the simulated board).
void reset_caches();
}  // namespace acuifc
