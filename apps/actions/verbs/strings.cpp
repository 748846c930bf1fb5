// Variables, comparisons, integer arithmetic and strings: the actions that
// give a state table what a REXX program has in its own language. None of
// them talks to the telephony server.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr std::size_t kMaxValue = 4096;

// Logs the message when the condition holds: true for a refused call.
bool refused(bool fault, int message) {
  if (fault) verbs::log_vms(message);
  return fault;
}

// The result variable's name as written, or null when absent or empty.
const char* result_name(int16_t count, char** args) {
  const char* name = verbs::written(count, args, 0);
  return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// The result variable gets the value: the local or global variable of the
// name, else a new local one.
bool store(const char* name, const std::string& value) {
  return create_put_var(name, value.c_str(), 1) == 0;
}

// A whole decimal number strictly between the smallest and the largest
// 32-bit value.
std::optional<int32_t> whole_number32(std::string_view text) {
  std::size_t digits = text.size();
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) --digits;
  if (digits == 0 || text.find_first_not_of("0123456789", text.size() - digits) != text.npos)
    return std::nullopt;
  errno = 0;
  const long long v = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (errno != 0 || v <= INT32_MIN || v >= INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

// The operand of argument i, its fault logged as `message` (with the value
// as insert when it has one).
std::optional<int32_t> operand(int16_t count, const char* types, char** args, int16_t i,
                               int message, bool trim) {
  const char* v = verbs::argument(count, types, args, i);
  if (v == nullptr) {
    verbs::log_vms(message);
    return std::nullopt;
  }
  std::string_view text(v);
  if (trim) text = text.substr(0, text.find_last_not_of(' ') + 1);
  std::optional<int32_t> n = whole_number32(text);
  if (!n) verbs::log_vms(message, v);
  return n;
}

// The edge of a comparison: 0 below, 1 equal, 2 above.
int16_t edge(long long difference) { return difference < 0 ? 0 : difference == 0 ? 1 : 2; }

// + - * in double precision, near-zero results 0, the range kept clear of
// the 32-bit limits by 0.2.
std::optional<int32_t> product(int32_t a, char op, int32_t b) {
  const double r = op == '+'   ? static_cast<double>(a) + b
                   : op == '-' ? static_cast<double>(a) - b
                               : static_cast<double>(a) * b;
  if (r > -0.2 && r < 0.2) return 0;
  if ((r > 0 && r + 0.2 < 2147483647.0) || (r < 0 && r - 0.2 > -2147483648.0))
    return static_cast<int32_t>(r);
  return std::nullopt;
}

// The operator of Calculate, or 0 after "vms0074".
char calc_operator(int16_t count, const char* types, char** args) {
  const char* v = verbs::argument(count, types, args, 2);
  if (v == nullptr || std::strlen(v) != 1 || std::strchr("+-*/%", v[0]) == nullptr) {
    verbs::log_vms(74, v);
    return 0;
  }
  return v[0];
}

// Calculate's result: 1 after its fault is logged, else 0 and the value.
int16_t calculate(int32_t a, char op, int32_t b, int32_t& out) {
  if ((op == '/' || op == '%') && b == 0) {
    verbs::log_vms(75);
    return 1;
  }
  if (op == '/' || op == '%') {
    out = op == '/' ? a / b : a % b;
    return 0;
  }
  const std::optional<int32_t> r = product(a, op, b);
  if (!r) {
    verbs::log_vms(123);
    return 1;
  }
  out = *r;
  return 0;
}

// A count that begins with a digit (atoi of the value), or -1.
int32_t leading_count(const char* v) {
  if (v == nullptr || v[0] < '0' || v[0] > '9') return -1;
  return std::atoi(v);
}

// The first position from s where the pattern matches, or npos.
std::size_t find_text(std::string_view text, std::string_view pattern, std::size_t s, bool exact) {
  for (std::size_t at = s; at + pattern.size() <= text.size(); ++at) {
    const std::string_view here = text.substr(at, pattern.size());
    const bool same =
        exact ? here == pattern : strncasecmp(here.data(), pattern.data(), pattern.size()) == 0;
    if (same) return at;
  }
  return std::string_view::npos;
}

// The name argument of Create_Variable and Delete_Variable, or null after
// the message is logged.
const char* pool_name(int16_t count, char** args, int message) {
  const char* name = result_name(count, args);
  if (name == nullptr) verbs::log_vms(message);
  return name;
}

// The scope argument's first letter, upper case ('\0' when absent).
char scope_letter(int16_t count, const char* types, char** args) {
  const char* v = verbs::argument(count, types, args, 1);
  return v != nullptr && v[0] != '\0' ? static_cast<char>(std::toupper(v[0])) : '\0';
}

}  // namespace

extern "C" {

int16_t Create_Variable(int16_t count, const char* types, char** args) {
  const char* name = pool_name(count, args, 16);
  if (name == nullptr) return 15;
  const char scope = scope_letter(count, types, args) == 'L' ? 'L' : 'G';
  return vmsvcvar(name, scope) == 0 ? 0 : 1;
}

int16_t Delete_Variable(int16_t count, const char* types, char** args) {
  const char* name = pool_name(count, args, 17);
  if (name == nullptr) return 15;
  const char scope = scope_letter(count, types, args) == 'G' ? 'G' : 'L';
  return vmsvdvar(name, scope) == 0 ? 0 : 1;
}

int16_t Set_Variable(int16_t count, const char* types, char** args) {
  const char* name = pool_name(count, args, 36);
  if (name == nullptr) return 15;
  const char* value = count < 2 ? "" : verbs::argument(count, types, args, 1);
  if (value == nullptr) {
    verbs::log_vms(133);
    return 1;
  }
  const std::string copy = value;  // the value may be the variable's own
  if (vmsvpvar(name, copy.c_str()) != 0) {
    verbs::log_vms(134, name);
    return 1;
  }
  return 0;
}

int16_t Compare_Numbers(int16_t count, const char* types, char** args) {
  if (refused(count < 2, 60)) return 3;
  const std::optional<int32_t> a = operand(count, types, args, 0, 88, false);
  if (!a) return 3;
  const std::optional<int32_t> b = operand(count, types, args, 1, 89, false);
  if (!b) return 3;
  return edge(static_cast<long long>(*a) - *b);
}

int16_t Compare_Chars(int16_t count, const char* types, char** args) {
  if (refused(count < 2, 61)) return 3;
  const char* a = verbs::argument(count, types, args, 0);
  const char* b = verbs::argument(count, types, args, 1);
  if (a == nullptr || b == nullptr) {
    verbs::log_vms(a == nullptr ? 90 : 91);
    return 3;
  }
  const char* c = verbs::argument(count, types, args, 2);
  const bool exact = c != nullptr && (c[0] == 'Y' || c[0] == 'y');
  return edge(exact ? std::strcmp(a, b) : strcasecmp(a, b));
}

int16_t Calculate(int16_t count, const char* types, char** args) {
  if (refused(count != 4, 70)) return 1;
  const char* name = result_name(count, args);
  if (refused(name == nullptr, 71)) return 1;
  const std::optional<int32_t> a = operand(count, types, args, 1, 72, true);
  if (!a) return 1;
  const std::optional<int32_t> b = operand(count, types, args, 3, 73, true);
  if (!b) return 1;
  const char op = calc_operator(count, types, args);
  if (op == 0) return 1;
  int32_t r = 0;
  if (calculate(*a, op, *b, r) != 0) return 1;
  return store(name, std::to_string(r)) ? 0 : 1;
}

int16_t Concatenate(int16_t count, const char* types, char** args) {
  if (refused(count != 3, 113)) return 1;
  const char* name = result_name(count, args);
  const char* a = verbs::argument(count, types, args, 1);
  const char* b = verbs::argument(count, types, args, 2);
  if (name == nullptr || a == nullptr || b == nullptr) {
    verbs::log_vms(name == nullptr ? 116 : a == nullptr ? 114 : 115);
    return 1;
  }
  std::string result = std::string(a) + b;
  const bool cut = result.size() > kMaxValue;
  if (cut) result.resize(kMaxValue);
  if (!store(name, result)) return 1;
  if (!cut) return 0;
  verbs::log_vms(117);
  return 1;
}

int16_t Get_Substring(int16_t count, const char* types, char** args) {
  if (refused(count != 4, 118)) return 1;
  const char* name = result_name(count, args);
  const char* text = verbs::argument(count, types, args, 1);
  const int32_t start = leading_count(verbs::argument(count, types, args, 2));
  const int32_t length = leading_count(verbs::argument(count, types, args, 3));
  const int message = name == nullptr   ? 119
                      : text == nullptr ? 120
                      : start < 1       ? 121
                      : length < 0      ? 122
                                        : 0;
  if (refused(message != 0, message)) return 1;
  const std::string_view whole(text);
  const std::size_t s = static_cast<std::size_t>(start) - 1;
  const std::string part(s <= whole.size() ? whole.substr(s, static_cast<std::size_t>(length))
                                           : "");
  return store(name, part) ? 0 : 1;
}

int16_t Get_Length(int16_t count, const char* types, char** args) {
  if (refused(count != 2, 124)) return 1;
  const char* name = result_name(count, args);
  const char* text = verbs::argument(count, types, args, 1);
  if (name == nullptr || text == nullptr) {
    verbs::log_vms(name == nullptr ? 125 : 126);
    return 1;
  }
  return store(name, std::to_string(std::strlen(text))) ? 0 : 1;
}

int16_t Search_String(int16_t count, const char* types, char** args) {
  if (refused(count != 4, 127)) return 2;
  const char* name = result_name(count, args);
  const char* text = verbs::argument(count, types, args, 1);
  const char* pattern = verbs::argument(count, types, args, 2);
  const char* start_text = verbs::argument(count, types, args, 3);
  const int32_t start = start_text != nullptr ? std::atoi(start_text) : 0;
  const int message = name == nullptr      ? 128
                      : text == nullptr    ? 129
                      : pattern == nullptr ? 130
                      : start < 1          ? 131
                                           : 0;
  if (refused(message != 0, message)) return 2;
  const std::string_view whole(text), wanted(pattern);
  const std::size_t s = static_cast<std::size_t>(start) - 1;
  if (s > whole.size() || wanted.size() > whole.size() - s) return 1;
  const std::size_t at = find_text(whole, wanted, s, verbs::variable_says_yes("case_sensitive"));
  const bool found = at != std::string_view::npos;
  store(name, found ? std::to_string(at + 1) : "0");
  return found ? 0 : 1;
}

int16_t Log_a_Message(int16_t count, const char* types, char** args) {
  const char* key = verbs::argument(count, types, args, 0);
  if (key == nullptr) {
    verbs::log_vms(244);
    return 1;
  }
  if (std::strlen(key) > 8) {
    verbs::log_vms(294, key);
    return 1;
  }
  const char* insert = verbs::argument(count, types, args, 1);
  return vmsulog(key, insert != nullptr ? insert : "") == 0 ? 0 : 1;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Create_Variable, ACTION_FN);
VS_PLUGIN_EXPORT(Delete_Variable, ACTION_FN);
VS_PLUGIN_EXPORT(Set_Variable, ACTION_FN);
VS_PLUGIN_EXPORT(Compare_Numbers, ACTION_FN);
VS_PLUGIN_EXPORT(Compare_Chars, ACTION_FN);
VS_PLUGIN_EXPORT(Calculate, ACTION_FN);
VS_PLUGIN_EXPORT(Concatenate, ACTION_FN);
VS_PLUGIN_EXPORT(Get_Substring, ACTION_FN);
VS_PLUGIN_EXPORT(Get_Length, ACTION_FN);
VS_PLUGIN_EXPORT(Search_String, ACTION_FN);
VS_PLUGIN_EXPORT(Log_a_Message, ACTION_FN);
