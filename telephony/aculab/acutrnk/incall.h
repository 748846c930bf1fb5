// ACUTRNK: the incoming-call and line-state requests (functions 5, 7, 8
// and 9), called from the line's request loop on the line's thread.
#pragma once

#include "acutrnk.h"

namespace acutrnk {

void WaitForCall(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void GetLineStatus(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void SetLineState(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);
void WaitLineState(PIB* pib, HTLDS req, HTLDS rep, int16_t* result, int32_t* aux);

}  // namespace acutrnk
