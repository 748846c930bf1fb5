// Shared pieces of the node-management requests: argument rules, the
// request data area, and sending a query or a command.
#include <cstring>

#include "req_int.h"

namespace nodap {

bool name_ok(const char* name) { return text_len_ok(name, 1, 8); }

bool text_len_ok(const char* text, std::size_t min, std::size_t max) {
  if (text == nullptr) return false;
  const std::size_t n = strnlen(text, max + 1);
  return n >= min && n <= max;
}

void pad_name(char* out, const char* name) {
  std::memset(out, ' ', 8);
  if (name != nullptr) std::memcpy(out, name, strnlen(name, 8));
}

void put32(std::uint8_t* data, int offset, std::int32_t value) {
  std::memcpy(data + offset, &value, sizeof value);
}

std::int32_t get32(const std::uint8_t* data, int offset) {
  std::int32_t v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

std::uint8_t* request_data(int16_t handle) {
  auto* b = static_cast<std::uint8_t*>(session_buffer(handle));
  return b == nullptr ? nullptr : b + GS_HDR_SIZE;
}

void put_operator(int16_t handle, std::uint8_t* data) {
  const Session* s = slot(handle);
  std::memset(data, 0, kOperField);
  if (s != nullptr) std::memcpy(data, s->oper, strnlen(s->oper, NODAP_OPER_MAX));
}

namespace {

// The level that the session's node table holds for the node (0 when the
// node is not known yet).
int32_t node_level(int16_t handle, const char* node) {
  int index = 0;
  if (FindNodeIndex(handle, node, &index) != 0) return 0;
  const Session* s = slot(handle);
  return s != nullptr && s->node_table ? s->node_table[index].level : 0;
}

}  // namespace

int32_t send_query(int16_t handle, const char* node, int16_t function, uint16_t data_len,
                   uint16_t min_reply, bool convert_ui, void** response, PmTexts pm) {
  uint16_t reply_len = 0;
  int32_t rc =
      SrqRrsGSInt(handle, session_buffer(handle), node, function, data_len, min_reply, &reply_len);
  if (rc != 0) return rc;
  // A reopened session answers in its new buffer.
  std::uint8_t* record = request_data(handle);
  if (record == nullptr) return NODAP_RC_NO_SESSION;
  int32_t length = 0;
  rc = AcceptStrRespLen(record, reply_len, &length);
  if (rc != 0) return rc;
  if (convert_ui && get32(record, NMR_OFF_TYPE) == NMR_UI_TABLE &&
      node_level(handle, node) < kLevelCurrent) {
    rc = FormatUIV2ToV3(record);
    if (rc != 0) return rc;
  }
  if (pm == nullptr) {
    *response = record;
    return 0;
  }
  void* copy = nullptr;
  rc = CopyStrRespPM(record, &copy, pm);
  if (rc != 0) return rc;
  *response = copy;
  return 0;
}

int32_t send_command(int16_t handle, const char* node, int16_t function, uint16_t data_len) {
  return SrqRrsGSInt(handle, session_buffer(handle), node, function, data_len, 0, nullptr);
}

int32_t validate_tr_sw(std::uint8_t switches[10]) {
  if (switches[0] == 0) {
    trace_event("Switch 0 off, reset others");
    std::memset(switches + 1, 0, 9);
    return 0;
  }
  trace_event("Switch 0 on, check others");
  for (int i = 1; i < kSwitchSize; ++i) {
    if (switches[i] != 0) return 0;
  }
  return 1;
}

namespace {

struct When {
  int16_t year, month, day, hour, minute;
};

When when_of(const std::uint8_t* half) {
  NM_TIMEDATE td;
  std::memcpy(&td, half, sizeof td);
  return When{td.sYear, td.sMonth, td.sDay, td.sHour, td.sMinute};
}

int days_in(int month, int year) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return year % 4 == 0 ? 29 : 28;
    default:
      return 31;
  }
}

// 0 valid or not set, 1 invalid (traced with the half's name).
int check_half(const When& w, const char* which) {
  char text[48];
  if (w.year == 0) {
    std::snprintf(text, sizeof text, "%s is reset", which[0] == 's' ? "Suspend" : "Resume");
    trace_event(text);
    return 0;
  }
  const char* fault = nullptr;
  if (w.year < 1996 || w.year > 2037)
    fault = "year";
  else if (w.month < 1 || w.month > 12)
    fault = "month";
  else if (w.day < 1 || w.day > days_in(w.month, w.year))
    fault = "day of month";
  else if (w.hour < 0 || w.hour > 23)
    fault = "hour";
  else if (w.minute < 0 || w.minute > 59)
    fault = "minute";
  if (fault == nullptr) return 0;
  std::snprintf(text, sizeof text, "Invalid %s %s", which, fault);
  trace_event(text);
  return 1;
}

}  // namespace

int32_t validate_susp_resume(const std::uint8_t times[60]) {
  const When s = when_of(times);
  const When r = when_of(times + NM_TIMEDATE_SIZE);
  if (check_half(s, "suspend") != 0 || check_half(r, "resume") != 0) return 1;
  if (s.year != 0 && r.year != 0) {
    const int16_t a[] = {s.year, s.month, s.day, s.hour, s.minute};
    const int16_t b[] = {r.year, r.month, r.day, r.hour, r.minute};
    for (int i = 0; i < 5; ++i) {
      if (a[i] < b[i]) return 0;
      if (a[i] > b[i]) {
        trace_event("suspend later than resume");
        return 1;
      }
    }
  }
  return 0;
}

int32_t validate_pwd(const char* password) {
  const std::size_t n = strnlen(password, 9);
  if (n < 6 || n > 8) {
    trace_event("Password length error- lng", static_cast<int32_t>(n));
    return NODAP_RC_PWD_LENGTH;
  }
  static constexpr char kBanned[] = "!@#$%^&*()_-+={}[]|\\/<>~";
  bool blank = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = password[i];
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank) {
      trace_event("Imbedded blank");
      return NODAP_RC_PWD_BLANK;
    }
    if (std::strchr(kBanned, c) != nullptr) {
      trace_event("Disallowed char position", static_cast<int32_t>(i));
      return NODAP_RC_PWD_CHAR;
    }
  }
  return 0;
}

}  // namespace nodap
