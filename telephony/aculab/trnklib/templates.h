// The qualification templates of "vststplt.cfg", inside the library.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pib.h"

namespace trnk {

constexpr int kKinds = 3;
constexpr int kMaxKeys = 16;

struct Template {
  uint16_t number = 0;
  std::array<uint16_t, kMaxKeys> value{};
  std::array<bool, kMaxKeys> given{};
};

// Per kind (GENTONE, PVD, PAMD) the templates in the order first named.
using Templates = std::array<std::vector<Template>, kKinds>;

// Reads the statements of the file into t: 0, or 1 after a file error
// (operator messages 3810 to 3814).
int16_t read_templates(PIB* pib, const char* file, Templates& t);

}  // namespace trnk
