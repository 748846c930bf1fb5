// ADSI values formatted for a phone's display: text and the simple number
// and currency forms as they are.
#include "adsiwrds.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int16_t>& failing() {
  static std::atomic<int16_t> code{0};
  return code;
}

// Digits with an optional leading sign and, for currency, one point.
bool numeric(const char* v, bool point_allowed) {
  if (*v == '+' || *v == '-') ++v;
  bool digits = false;
  bool point = false;
  for (; *v != '\0'; ++v) {
    if (std::isdigit(static_cast<unsigned char>(*v)) != 0) {
      digits = true;
    } else if (*v == '.' && point_allowed && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace

extern "C" {

int16_t ADSIWrdsFormat(const char* value, int16_t format, char** formatted, const char*,
                       const char*) {
  *formatted = nullptr;
  if (const int16_t code = failing().exchange(0); code != 0) return code;
  if (value == nullptr) return ADSIWRDS_RC_VALUE;
  if (format != ADSIWRDS_TEXT && format != ADSIWRDS_NUMBER && format != ADSIWRDS_CURRENCY)
    return ADSIWRDS_RC_FORMAT;
  if (format != ADSIWRDS_TEXT && !numeric(value, format == ADSIWRDS_CURRENCY))
    return ADSIWRDS_RC_VALUE;
  *formatted = strdup(value);
  return *formatted != nullptr ? 0 : ADSIWRDS_RC_MEMORY;
}

void ADSIWrdsFree(char* formatted) { std::free(formatted); }

void ADSIWrdsTestFail(int16_t code) { failing().store(code); }

}  // extern "C"
