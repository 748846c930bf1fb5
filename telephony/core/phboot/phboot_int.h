// PHBOOT's parts: the initialiser, the binding of sub-server modules and
// the configuration pass.
#pragma once

#include <cstdint>

#include "phboot.h"
#include "phmsgs.h"
#include "pib.h"
#include "tsentry.h"

namespace phboot {

// Table capacity per component (records of its resource table).
extern uint16_t g_capacity[17];

// Binds a sub-server module into its DLL record (trace flag 1 traces the
// binding): 0, -5, -6 or -7.
int16_t bind_module(PIB* pib, const char* name, TS_DLLREC* rec, int trace);

// The configuration pass: the last step of initialise.
int16_t configuration_pass(PIB* pib);

// Operator messages: a text and a number, two numbers, two texts.
void msg_text(int16_t number, PIB* pib, const char* text, int32_t value);
void msg_nums(int16_t number, PIB* pib, int16_t kind, int32_t a, int32_t b);

// Messages of the initialiser that both of its passes issue, and their kind.
constexpr int16_t kKind = TSMSG_KIND_16;
constexpr int16_t kMsgAlloc = 3625;
constexpr int16_t kMsgInternal = 3627;
constexpr int16_t kMsgIdentify = 3628;
constexpr int16_t kMsgInit = 3629;

}  // namespace phboot
