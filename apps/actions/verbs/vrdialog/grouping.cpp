// The grouping text of a digit collection: outside input (a step's
// argument), read within its first 80 characters.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "vrdialog.h"

extern "C" {

int32_t vr_grouping(const char* text, int32_t sizes[VR_GROUPS]) {
  int32_t count = 0;
  if (text == nullptr) return 0;
  const std::string t(text, strnlen(text, 80));
  std::size_t at = 0;
  while (at < t.size()) {
    at = t.find_first_not_of(", ", at);
    if (at == std::string::npos) break;
    const std::size_t end = std::min(t.find_first_of(", ", at), t.size());
    long v = 0;
    for (std::size_t i = at; i < end && std::isdigit(static_cast<unsigned char>(t[i])) != 0; ++i)
      v = std::min(v * 10 + (t[i] - '0'), 1000L);
    if (count < VR_GROUPS) sizes[count++] = static_cast<int32_t>(v);
    at = end;
  }
  return count;
}

}  // extern "C"
