// Pure calculations behind the time and country answers of SYSK.
#pragma once

#include <cstdint>
#include <string>

namespace sysk {

// Hundredths of a second from milliseconds: divided by 10, rounded up when
// the last digit is 5 or more, never above 99.
constexpr int32_t hundredths(int32_t ms) {
  int32_t h = ms / 10 + (ms % 10 >= 5 ? 1 : 0);
  return h > 99 ? 99 : h;
}

// A strftime date or time format with its composite conversions written
// out (%D, %F, %T, %R, %r).
inline std::string expand_format(const std::string& fmt) {
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      char c = fmt[i + 1];
      const char* with = c == 'D'   ? "%m/%d/%y"
                         : c == 'F' ? "%Y-%m-%d"
                         : c == 'T' ? "%H:%M:%S"
                         : c == 'R' ? "%H:%M"
                         : c == 'r' ? "%I:%M:%S %p"
                                    : nullptr;
      if (with != nullptr) {
        out += with;
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

namespace detail {
// Position after the conversion starting at fmt[i] == '%' and its letter.
inline std::size_t conversion(const std::string& fmt, std::size_t i, char* letter) {
  ++i;
  while (i < fmt.size() && std::string("_-0^#EO").find(fmt[i]) != std::string::npos) ++i;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
  *letter = i < fmt.size() ? fmt[i] : '\0';
  return i < fmt.size() ? i + 1 : i;
}
}  // namespace detail

// The text between the first and the second conversion of a format
// ("%d.%m.%Y" gives "."); empty when there is none.
inline std::string format_separator(const std::string& fmt_in) {
  const std::string fmt = expand_format(fmt_in);
  std::size_t i = fmt.find('%');
  if (i == std::string::npos) return {};
  char letter;
  i = detail::conversion(fmt, i, &letter);
  std::size_t end = fmt.find('%', i);
  if (end == std::string::npos) return {};
  return fmt.substr(i, end - i);
}

// Which field a date format starts with: 'd' day, 'm' month, 'y' year, or
// 0 for anything else.
inline char date_order(const std::string& fmt_in) {
  const std::string fmt = expand_format(fmt_in);
  std::size_t i = fmt.find('%');
  if (i == std::string::npos) return 0;
  char letter;
  detail::conversion(fmt, i, &letter);
  switch (letter) {
    case 'd':
    case 'e':
      return 'd';
    case 'm':
    case 'b':
    case 'B':
    case 'h':
      return 'm';
    case 'y':
    case 'Y':
    case 'C':
    case 'G':
    case 'g':
      return 'y';
    default:
      return 0;
  }
}

}  // namespace sysk
