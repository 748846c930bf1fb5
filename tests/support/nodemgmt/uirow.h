// A row of a server's UI table in a node-management response: its row key
// and the texts of its first ten columns (empty where a column has none).
#pragma once

#include <cstdint>
#include <string>

#include "nmresp.h"

namespace uirow {

struct UiRow {
  int32_t key;
  std::string text[10];
};

inline UiRow ui_row(void* r, int i) {
  const uint32_t base = NMR_UI_ROW0 + NMR_UI_ROW_SIZE * static_cast<uint32_t>(i);
  UiRow row{nmr_get32(r, base + NMR_ROW_KEY), {}};
  for (int c = 0; c < 10; ++c) {
    const char* t = nmr_text(r, base + NMR_ROW_TEXT0 + 4 * static_cast<uint32_t>(c));
    row.text[c] = t != nullptr ? t : "";
  }
  return row;
}

}  // namespace uirow
