// ACUTRNK: the outbound-call, transfer, listen, parameter and extension
// requests, answered as unknown functions until they are built, and the
// routines of theirs that the other requests call.
#include "acutrnk.h"

namespace acutrnk {

#define ACUTRNK_UNKNOWN(name, number)                                \
  void name(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) { \
    unknown_function(pib, number, result, aux);                      \
  }

ACUTRNK_UNKNOWN(MakeCall, 4)
ACUTRNK_UNKNOWN(ExtendConfig, 10)
ACUTRNK_UNKNOWN(ExtendInit, 11)
ACUTRNK_UNKNOWN(ExtendTran, 12)
ACUTRNK_UNKNOWN(ExtendRef, 13)
ACUTRNK_UNKNOWN(ExtendRel, 14)
ACUTRNK_UNKNOWN(ExtListen, 15)
ACUTRNK_UNKNOWN(ExtUnListen, 16)
ACUTRNK_UNKNOWN(GetInfo, 17)
ACUTRNK_UNKNOWN(SetParameter, 16385)

#undef ACUTRNK_UNKNOWN

void ClearVOXEvents(PIB*) {}

int16_t IsdnExtendCall(PIB*, int16_t, const char*) { return 2; }

int16_t DetachEXT(PIB*) { return 0; }

}  // namespace acutrnk
