// The voice-logic settings of the current application. Without a current
// application nothing changes and the result is 0.
#include <cstdio>

#include "apm.h"

namespace {

APPLREC* current() { return vmsmgetvcb()->appl; }

void put_number(const char* name, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  vmsvpvar(name, text);
}

int16_t set_flag(int32_t value) {
  APPLREC* a = current();
  if (a == nullptr) return 0;
  a->timeout_flag = value;
  vmsvpvar("timeout_flag", value != 0 ? "1" : "0");
  return static_cast<int16_t>(value);
}

}  // namespace

extern "C" {

int16_t vmsqueryVLMrpt(void) {
  return current() != nullptr ? static_cast<int16_t>(current()->logic_repeat) : 0;
}

int16_t vmssetVLMrpt(int16_t n) {
  if (current() == nullptr) return 0;
  if (n > 0) current()->logic_repeat = n;
  return static_cast<int16_t>(current()->logic_repeat);
}

int16_t vmsqueryVLMrptcount(void) {
  return current() != nullptr ? static_cast<int16_t>(current()->repeat_count) : 0;
}

int16_t vmssetVLMrptcount(int16_t n) {
  if (current() == nullptr) return 0;
  if (n >= 0) current()->repeat_count = n;
  return static_cast<int16_t>(current()->repeat_count);
}

int16_t vmsqueryVLMtimeout(void) {
  return current() != nullptr ? static_cast<int16_t>(current()->logic_timeout) : 0;
}

int16_t vmssetVLMtimeout(int16_t n) {
  if (current() == nullptr) return 0;
  if ((static_cast<uint16_t>(n) & APM_VLM_QUERY) == 0) {
    current()->logic_timeout = n;
    put_number("timeout_value", n);
  }
  return static_cast<int16_t>(current()->logic_timeout);
}

int16_t vmsquerytimeoutflag(void) {
  return current() != nullptr ? static_cast<int16_t>(current()->timeout_flag) : 0;
}

int16_t vmssettimeoutflag(void) { return set_flag(1); }
int16_t vmscleartimeoutflag(void) { return set_flag(0); }

}  // extern "C"
