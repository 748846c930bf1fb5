// The component trace of the line utilities.
#pragma once

#include "pib.h"
#include "trckit.h"

namespace trnk {

// The trace type of a line (plus 64 when the line carries a value).
constexpr int kTrace = 6;

inline bool tracing(const PIB* pib) { return pib != nullptr && pib_trace_mode(pib) != 0; }

inline void trace(PIB* pib, const char* text, long value = 0) {
  if (tracing(pib))
    ts_comp_tr(pib, value == 0 ? kTrace : kTrace + 64, 0, text, static_cast<int>(value));
}

}  // namespace trnk
