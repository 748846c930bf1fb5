// ACUTRNK: the incoming-call and line-state requests.
#include "incall.h"

namespace acutrnk {

void WaitForCall(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) {
  unknown_function(pib, 5, result, aux);
}

void GetLineStatus(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) {
  unknown_function(pib, 7, result, aux);
}

void SetLineState(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) {
  unknown_function(pib, 8, result, aux);
}

void WaitLineState(PIB* pib, HTLDS, HTLDS, int16_t* result, int32_t* aux) {
  unknown_function(pib, 9, result, aux);
}

}  // namespace acutrnk
