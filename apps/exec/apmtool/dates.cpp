// Date and time texts and date arithmetic on Lilian day numbers (day 1 is
// 15 October 1582).
#include <cstdio>
#include <cstring>
#include <optional>

#include "apm.h"

namespace {

struct Ymd {
  int y, m, d;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

long lilian(int y, int day_of_year) {
  return floor_div((y - 1501L) * 1461, 4) - 29872 + floor_div(y - 1201L, 400) + day_of_year -
         floor_div(y - 1501L, 100);
}

// "YYYYMMDD" with a real month and day.
std::optional<Ymd> parse(const char* text) {
  if (text == nullptr) return std::nullopt;
  int v[3] = {};
  const int widths[3] = {4, 2, 2};
  for (int f = 0, at = 0; f < 3; ++f) {
    for (int i = 0; i < widths[f]; ++i, ++at) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      v[f] = v[f] * 10 + (text[at] - '0');
    }
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > month_days(v[0], v[1])) return std::nullopt;
  return Ymd{v[0], v[1], v[2]};
}

long to_day(const Ymd& t) {
  int doy = t.d;
  for (int m = 1; m < t.m; ++m) doy += month_days(t.y, m);
  return lilian(t.y, doy);
}

Ymd from_day(long n) {
  int y = 1582 + static_cast<int>(floor_div((n - 1) * 10000, 3652425));
  while (lilian(y, 1) > n) --y;
  while (lilian(y + 1, 1) <= n) ++y;
  int doy = static_cast<int>(n - lilian(y, 1)) + 1;
  int m = 1;
  while (doy > month_days(y, m)) doy -= month_days(y, m++);
  return Ymd{y, m, doy};
}

char* date_text(char* out, std::size_t size, const Ymd& t) {
  std::snprintf(out, size, "%04d%02d%02d", t.y, t.m, t.d);
  return out;
}

}  // namespace

extern "C" {

int16_t vmsmslep(int16_t seconds) {
  if (seconds > 0) cs_thread_sleep(static_cast<uint32_t>(seconds) * 1000u);
  return 0;
}

char* vmsdgdat(void) {
  thread_local char text[48];
  CS_LOCALTIME now{};
  cs_getlocaltime(&now);
  return date_text(text, sizeof text, Ymd{now.year, now.month, now.day});
}

char* vmsdgtim(void) {
  thread_local char text[48];
  CS_LOCALTIME now{};
  cs_getlocaltime(&now);
  std::snprintf(text, sizeof text, "%02d%02d%02d", now.hour, now.minute, now.second);
  return text;
}

int16_t vmsddg(const char* date1, const char* date2) {
  const auto a = parse(date1);
  const auto b = parse(date2);
  if (!a || !b) return 0;
  return static_cast<int16_t>(to_day(*a) - to_day(*b));
}

char* vmsdag(const char* date, int16_t days) {
  thread_local char text[48];
  const auto t = parse(date);
  if (!t) {
    text[0] = '\0';
    return text;
  }
  return date_text(text, sizeof text, from_day(to_day(*t) + days));
}

int16_t vmsdwgi(const char* date) {
  const auto t = parse(date);
  if (!t) return 0;
  const long weekday = ((to_day(*t) % 7) + 7) % 7;  // 0 Thursday .. 6 Wednesday
  return static_cast<int16_t>((weekday + 4) % 7 + 1);
}

}  // extern "C"
