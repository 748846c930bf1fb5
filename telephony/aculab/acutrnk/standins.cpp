// ACUTRNK: the extension requests, answered as unknown functions until
// they are built, and the routine of theirs that the other requests call.
#include "acutrnk.h"

namespace acutrnk {

#define ACUTRNK_UNKNOWN(name, number)                                \
  void name(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) { \
    unknown_function(pib, number, result, aux);                      \
  }

ACUTRNK_UNKNOWN(ExtendConfig, 10)
ACUTRNK_UNKNOWN(ExtendInit, 11)
ACUTRNK_UNKNOWN(ExtendTran, 12)
ACUTRNK_UNKNOWN(ExtendRef, 13)
ACUTRNK_UNKNOWN(ExtendRel, 14)

#undef ACUTRNK_UNKNOWN

int16_t DetachEXT(PIB*) { return 0; }

}  // namespace acutrnk
