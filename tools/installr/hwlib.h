// What the hardware parts of INSTALLR share: card types, new items, the
// memory failure and the list moves of the card list.
#pragma once

#include <cstdint>
#include <string>

#include "installr.h"

namespace installr {

// 4009: "SETUP-malloc failure in" the function traced, level 2, its name.
int32_t no_memory(SETUP_STATUS* s, const char* function);
// The TSHARD.CFG word of a card type ("" for none).
const char* type_word(int32_t type);
// The card type of a word (0 for none), without regard to case.
int32_t type_of_word(const std::string& word);
// A new cleared hardware item; null after no_memory.
HW_ITEM* new_card(SETUP_STATUS* s, const char* function);

}  // namespace installr
