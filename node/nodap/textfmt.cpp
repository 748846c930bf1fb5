// Reply-code messages and field formatters: catalogue texts of states,
// connection types and password states, numbers with separators, time and
// date texts, and the operator message of a node-management code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "gparm.h"
#include "msgcat.h"
#include "nodap_int.h"

namespace nodap {
namespace {

constexpr int kMsgBuffer = 256;

// Removes trailing blanks of a text longer than one character, never its
// first character.
void TrimTrailingBlanks(char* text) {
  std::size_t len = std::strlen(text);
  if (len <= 1 || text[len - 1] != ' ') return;
  while (len > 1 && text[len - 1] == ' ') text[--len] = '\0';
}

int two_digits(int32_t v) { return ((v % 100) + 100) % 100; }

// Groups `digits` in threes with `sep` and right-aligns in `field`
// characters (growing to fit).
int32_t place(char* out, std::string digits, bool negative, char sep, int field) {
  std::string grouped;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0 && (n - i) % 3 == 0 && sep != '\0') grouped += sep;
    grouped += digits[i];
  }
  if (negative) grouped.insert(grouped.begin(), '-');
  if (static_cast<int>(grouped.size()) < field)
    grouped.insert(0, static_cast<std::size_t>(field) - grouped.size(), ' ');
  std::memcpy(out, grouped.c_str(), grouped.size() + 1);
  return static_cast<int32_t>(grouped.size());
}

int32_t add_text(void* block, void* field, const char* text) {
  return AddString(block, text, field);
}

int32_t add_catalogue(void* block, void* field, int32_t number, int32_t cut, const char* language) {
  char text[kMsgBuffer];
  GetMsgStr(text, number, cut, language);
  return add_text(block, field, text);
}

enum Insert { kNone, kNode, kCode, kBlank, kEmpty, kOper, kPosition };

struct RcMessage {
  int32_t lo, hi, msg;
  Insert in1, in2;
};

// The message of each code (GetNodeRCMsg).
constexpr RcMessage kRcTable[] = {
    {202, 202, 202, kBlank, kBlank},  {776, 781, 2557, kNode, kCode},
    {782, 782, 2558, kBlank, kBlank}, {790, 799, 2559, kCode, kPosition},
    {800, 800, 2574, kNode, kBlank},  {801, 801, 2598, kNode, kEmpty},
    {860, 860, 2598, kNode, kEmpty},  {802, 802, 2597, kNode, kEmpty},
    {854, 854, 2597, kNode, kEmpty},  {803, 803, 2596, kNode, kBlank},
    {804, 804, 2595, kNode, kBlank},  {809, 809, 2594, kBlank, kBlank},
    {810, 810, 2593, kNode, kBlank},  {811, 811, 2592, kNode, kBlank},
    {812, 812, 2591, kBlank, kBlank}, {814, 814, 2590, kBlank, kBlank},
    {815, 815, 2589, kBlank, kBlank}, {818, 818, 2588, kNode, kBlank},
    {819, 819, 2587, kNode, kBlank},  {820, 820, 2586, kNode, kBlank},
    {821, 821, 2585, kNode, kBlank},  {822, 822, 2584, kNode, kBlank},
    {823, 823, 2583, kBlank, kBlank}, {824, 824, 2582, kBlank, kBlank},
    {825, 825, 2581, kBlank, kBlank}, {826, 826, 2580, kBlank, kBlank},
    {827, 827, 2579, kNode, kEmpty},  {834, 834, 2614, kBlank, kBlank},
    {836, 836, 2578, kNode, kEmpty},  {840, 840, 2577, kNode, kBlank},
    {846, 846, 2576, kNode, kBlank},  {851, 851, 2575, kNode, kBlank},
    {857, 857, 2573, kNode, kBlank},  {858, 858, 2572, kNode, kBlank},
    {863, 863, 2571, kBlank, kBlank}, {864, 864, 2570, kNode, kBlank},
    {868, 868, 2569, kNode, kBlank},  {869, 869, 2568, kNode, kBlank},
    {883, 883, 2567, kNode, kBlank},  {885, 885, 2535, kBlank, kBlank},
    {886, 886, 2534, kBlank, kBlank}, {887, 887, 2566, kBlank, kBlank},
    {888, 888, 2565, kNode, kBlank},  {891, 891, 2564, kNode, kEmpty},
    {892, 892, 2563, kBlank, kBlank}, {893, 893, 2562, kBlank, kBlank},
    {898, 898, 2561, kNode, kBlank},  {305, 305, 2599, kNode, kBlank},
    {308, 308, 2600, kNode, kBlank},  {310, 310, 2600, kNode, kBlank},
    {313, 313, 2601, kOper, kBlank},  {348, 348, 2601, kOper, kBlank},
    {314, 314, 2602, kNode, kBlank},  {317, 317, 2602, kNode, kBlank},
    {318, 318, 2603, kNode, kBlank},  {320, 320, 2604, kNode, kBlank},
    {321, 321, 2605, kNode, kBlank},  {324, 324, 2607, kNode, kBlank},
};

}  // namespace

void rc_message(const Session* s, int32_t code, char* out, std::size_t size) {
  static const char kBlankText[] = " ";
  static const char kEmptyText[] = "";
  RcMessage m{code, code, 2560, kCode, kBlank};
  bool found = false;
  for (const RcMessage& e : kRcTable) {
    if (code >= e.lo && code <= e.hi) {
      m = e;
      found = true;
      break;
    }
  }
  if (!found && code == 322) {
    char own[16] = "";
    getgparm(GPARM_GLOBAL_FILE, "zoz_name", own, 8);
    const bool local = s != nullptr && std::strcmp(own, s->node) == 0;
    m = local ? RcMessage{322, 322, 2606, kNode, kBlank} : RcMessage{322, 322, 2601, kOper, kBlank};
  } else if (!found && code >= 301 && code <= 364) {
    m = RcMessage{code, code, code, kBlank, kBlank};
  }
  const int32_t code_value = code;
  const int32_t position = code - NODAP_RC_ARG_BASE;
  auto insert = [&](Insert k) -> const void* {
    switch (k) {
      case kNode:
        return s != nullptr ? s->node : kEmptyText;
      case kOper:
        return s != nullptr ? s->oper : kEmptyText;
      case kCode:
        return &code_value;
      case kPosition:
        return &position;
      case kEmpty:
        return kEmptyText;
      case kBlank:
      case kNone:
        break;
    }
    return kBlankText;
  };
  char buf[kMsgBuffer] = "";
  rur_com_msg(0, m.msg, MSG_TO_BUFFER, buf, insert(m.in1), insert(m.in2), screen_language());
  std::snprintf(out, size, "%s", buf);
}

}  // namespace nodap

using namespace nodap;

extern "C" {

int32_t TimeDate(int32_t time, NM_TIMEDATE* out, int32_t kind) {
  std::time_t t = (time == 0 || time == -1) ? std::time(nullptr) : static_cast<std::time_t>(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  TimeDate_I(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, out,
             kind);
  return kind;
}

void TimeDate_I(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                int32_t second, NM_TIMEDATE* out, int32_t kind) {
  if (out == nullptr) return;
  char text[32];
  const char ts = time_separator();
  const char ds = date_separator();
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", two_digits(hour), ts, two_digits(minute), ts,
                two_digits(second));
  std::memcpy(out->achTime, text, 8);
  out->chTimeEnd = kind == 2 ? '\0' : ' ';
  const int32_t yy = year >= 2000 ? year - 2000 : year - 1900;
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", two_digits(month), ds, two_digits(day), ds,
                two_digits(yy));
  std::memcpy(out->achDate, text, 8);
  out->chDateEnd = (kind == 1 || kind == 2) ? '\0' : ' ';
  out->sHour = static_cast<int16_t>(hour);
  out->sMinute = static_cast<int16_t>(minute);
  out->sSecond = static_cast<int16_t>(second);
  out->sMonth = static_cast<int16_t>(month);
  out->sDay = static_cast<int16_t>(day);
  out->sYear = static_cast<int16_t>(year);
}

int32_t ShowULongWithSep(char* out, uint32_t value, char sep, int32_t width) {
  if (out == nullptr) return 0;
  int field = 0;
  switch (width) {
    case 6:
      field = 3;
      break;
    case 7:
      field = 5;
      break;
    case 8:
      field = 9;
      break;
    case 9:
      field = 13;
      break;
    default:
      break;
  }
  return place(out, std::to_string(value), false, sep, field);
}

int32_t ShowLongWithSep(char* out, int32_t value, char sep, int32_t width) {
  if (out == nullptr) return 0;
  int field = 0;
  switch (width) {
    case 16:
      field = 4;
      break;
    case 17:
      field = 6;
      break;
    case 18:
      field = 10;
      break;
    case 19:
      field = 14;
      break;
    default:
      break;
  }
  const int64_t v = value;
  return place(out, std::to_string(v < 0 ? -v : v), v < 0, sep, field);
}

int32_t AddULongWithSep(void* block, void* field, uint32_t value, char sep, int32_t width) {
  char text[48];
  ShowULongWithSep(text, value, sep, width);
  return add_text(block, field, text);
}

int32_t AddLongWithSep(void* block, void* field, int32_t value, char sep, int32_t width) {
  char text[48];
  ShowLongWithSep(text, value, sep, width);
  return add_text(block, field, text);
}

int32_t GetMsgStr(char* out, int32_t number, int32_t maxlen, const char* language) {
  char buf[kMsgBuffer] = "";
  rur_com_msg(0, number, MSG_TO_BUFFER, buf, "0", "0", language);
  buf[kMsgBuffer - 1] = '\0';
  if (maxlen >= 0 && std::strlen(buf) > static_cast<std::size_t>(maxlen) && maxlen < kMsgBuffer)
    buf[maxlen] = '\0';
  TrimTrailingBlanks(buf);
  const std::size_t len = std::strlen(buf);
  if (out != nullptr) std::memcpy(out, buf, len + 1);
  return static_cast<int32_t>(len + 1);
}

int32_t AddMsgStr(void* block, void* field, int32_t number, const char* language) {
  return add_catalogue(block, field, number, 128, language);
}

int32_t AddStatStr(void* block, void* field, int32_t state, const char* language) {
  int32_t msg = 2540;
  if (state >= 0 && state <= 4)
    msg = 2150 + state;
  else if (state == 7)
    msg = 2608;
  else if (state == 8)
    msg = 2609;
  return add_catalogue(block, field, msg, 20, language);
}

int32_t AddConnStr(void* block, void* field, int32_t conn, const char* language) {
  int32_t msg = 2540;
  switch (conn) {
    case 0:
      msg = 2156;
      break;
    case 2:
    case 3:
      msg = 2158;
      break;
    case 4:
      msg = 2302;
      break;
    case 5:
      msg = 2157;
      break;
    case 50:
      msg = 2147;
      break;
    case 51:
      msg = 2183;
      break;
    default:
      break;
  }
  return add_catalogue(block, field, msg, 12, language);
}

int32_t AddPwdStr(void* block, void* field, int32_t pw_state, const char* language) {
  int32_t msg = 2540;
  if (pw_state == 0)
    msg = 2541;
  else if (pw_state == 10)
    msg = 2542;
  else if (pw_state == 15)
    msg = 2543;
  return add_catalogue(block, field, msg, 20, language);
}

int32_t GetNodeRCMsg(int16_t handle, int32_t code, char* text, int32_t length) {
  Flow f("GetNodeRCMsg");
  const int32_t rc = validate_session(handle, true);
  if (rc != 0) return f.ret(rc);
  if (text == nullptr || length < 1) return f.ret(NODAP_RC_ARG_BASE + 3);
  char buf[kMsgBuffer];
  rc_message(slot(handle), code, buf, sizeof buf);
  // Never more than the output holds.
  const std::size_t keep = std::min(std::strlen(buf), static_cast<std::size_t>(length - 1));
  std::memcpy(text, buf, keep);
  text[keep] = '\0';
  return f.ret(0);
}

}  // extern "C"
