// VSLNGUS stand-in: values turned into segment names by the rules of
// vslng.h, deterministic so that a test knows what a prompt plays.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "modbind.h"
#include "vslng.h"

namespace {

using Names = std::vector<std::string>;

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

void digits(const std::string& s, Names& out) {
  for (const char c : s) out.push_back(std::string("DIGIT") + c);
}

std::optional<Names> say_string(const std::string& v) {
  Names out;
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u) != 0) {
      out.push_back(std::string("DIGIT") + c);
    } else if (std::isalpha(u) != 0) {
      out.push_back(std::string("LETTER") + static_cast<char>(std::toupper(u)));
    } else if (c == ' ') {
      out.emplace_back("BLANK");
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Names> say_number(std::string v) {
  Names out;
  if (!v.empty() && v[0] == '-') {
    out.emplace_back("MINUS");
    v.erase(0, 1);
  }
  const std::size_t point = v.find('.');
  const std::string whole = v.substr(0, point);
  if (!all_digits(whole)) return std::nullopt;
  digits(whole, out);
  if (point != std::string::npos) {
    const std::string part = v.substr(point + 1);
    if (!all_digits(part)) return std::nullopt;
    out.emplace_back("POINT");
    digits(part, out);
  }
  return out;
}

std::optional<Names> say_amount(const std::string& v) {
  const std::size_t point = v.find('.');
  const std::string whole = v.substr(0, point);
  const std::string cents = point == std::string::npos ? "" : v.substr(point + 1);
  if (!all_digits(whole) ||
      (point != std::string::npos && (!all_digits(cents) || cents.size() > 2)))
    return std::nullopt;
  Names out;
  digits(whole, out);
  out.emplace_back("DOLLARS");
  if (!cents.empty()) {
    out.emplace_back("AND");
    digits(cents, out);
    out.emplace_back("CENTS");
  }
  return out;
}

std::optional<Names> say_date(const std::string& v, int16_t code, int16_t weekday) {
  if (v.size() != 8 || !all_digits(v)) return std::nullopt;
  Names out;
  if (weekday >= 1 && weekday <= 7) out.push_back("WEEKDAY" + std::to_string(weekday));
  out.push_back("MONTH" + v.substr(4, 2));
  out.push_back("DAY" + v.substr(6, 2));
  if (code == 16 || code == 24) digits(v.substr(0, 4), out);
  return out;
}

std::optional<Names> say_time(const std::string& v) {
  if ((v.size() != 4 && v.size() != 6) || !all_digits(v)) return std::nullopt;
  return Names{"HOUR" + v.substr(0, 2), "MINUTE" + v.substr(2, 2)};
}

std::optional<Names> say_count(const std::string& v) {
  if (!all_digits(v)) return std::nullopt;
  Names out;
  digits(v, out);
  out.emplace_back("TIMES");
  return out;
}

std::optional<Names> names_of(int16_t function, const std::string& v, int16_t code,
                              int16_t weekday) {
  switch (function) {
    case LANGPROC_STR:
      return say_string(v);
    case LANGPROC_NUM:
      return say_number(v);
    case LANGPROC_CUR:
      return say_amount(v);
    case LANGPROC_DAT:
      return say_date(v, code, weekday);
    case LANGPROC_TIM:
      return say_time(v);
    case LANGPROC_CTR:
      return say_count(v);
    default:
      return std::nullopt;
  }
}

constexpr int16_t kCannotSay = 12;

}  // namespace

extern "C" int16_t langproc(int16_t function, const char* value, int16_t code, int16_t weekday,
                            LANGPROC_RESULT* result, const char*) {
  if (result == nullptr) return kCannotSay;
  result->count = 0;
  if (const char* forced = std::getenv("VSLNGUS_RC"); forced != nullptr && forced[0] != '\0') {
    result->rc = static_cast<int16_t>(std::atoi(forced));
    return result->rc;
  }
  const std::optional<Names> names =
      value != nullptr ? names_of(function, value, code, weekday) : std::nullopt;
  if (!names || names->size() > LANGPROC_MAX_NAMES) {
    result->rc = kCannotSay;
    return kCannotSay;
  }
  for (const std::string& n : *names) {
    std::snprintf(result->names[result->count], LANGPROC_NAME_LEN, "%s", n.c_str());
    ++result->count;
  }
  result->rc = 0;
  return 0;
}
VS_PLUGIN_EXPORT(langproc, LANGPROC_FN);
