// Typed inserts of catalogue messages.
#include "msgfmt.h"

#include <cstdio>
#include <cstring>

namespace msgfmt {
namespace {

constexpr int kMaxField = 256;  // widest width or precision honoured

struct Spec {
  std::size_t end = 0;  // position after the conversion character
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string length;    // "", "h", "hh", "l", "ll", ...
  char conv = 0;         // 0: not a conversion that takes an insert
  bool percent = false;  // "%%"
};

// Parses the conversion that starts with the '%' at `at`.
Spec parse(std::string_view t, std::size_t at) {
  Spec s;
  std::size_t i = at + 1;
  if (i < t.size() && t[i] == '%') {
    s.percent = true;
    s.end = i + 1;
    return s;
  }
  while (i < t.size() && std::strchr("-+ #0", t[i]) != nullptr && t[i] != '\0') s.flags += t[i++];
  bool star = false;
  auto number = [&](int& out) {
    if (i < t.size() && t[i] == '*') {
      star = true;
      ++i;
      return;
    }
    long v = 0;
    bool any = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (v < 100000) v = v * 10 + (t[i] - '0');
      ++i;
      any = true;
    }
    if (any) out = static_cast<int>(v > kMaxField ? kMaxField : v);
  };
  number(s.width);
  if (i < t.size() && t[i] == '.') {
    ++i;
    s.precision = 0;
    number(s.precision);
  }
  while (i < t.size() && std::strchr("hlLqjzt", t[i]) != nullptr && t[i] != '\0')
    s.length += t[i++];
  if (i >= t.size()) {
    s.end = t.size();
    return s;
  }
  const char c = t[i];
  s.end = i + 1;
  if (!star && std::strchr("sdiouxXc", c) != nullptr && c != '\0') s.conv = c;
  return s;
}

std::string field(const Spec& s, bool keep_numeric_flags) {
  std::string f = "%";
  for (char c : s.flags)
    if (keep_numeric_flags || c == '-') f += c;
  if (s.width >= 0) f += std::to_string(s.width);
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
  // for an overlapping copy (a false -Wrestrict).
  if (s.precision >= 0) {
    f += '.';
    f += std::to_string(s.precision);
  }
  return f;
}

std::string print_string(const Spec& s, const std::string& text) {
  const std::string f = field(s, false) + "s";
  char buf[kMaxField * 2 + 8];
  std::snprintf(buf, sizeof buf, f.c_str(), text.c_str());
  return buf;
}

std::string print_number(const Spec& s, const Insert& in) {
  const bool is_signed = s.conv == 'd' || s.conv == 'i';
  const std::uint32_t bits = in.kind == Kind::U16 ? (in.value & 0xFFFFu) : in.value;
  if (s.conv == 'c') {
    const std::string f = field(s, false) + "c";
    char buf[kMaxField + 8];
    std::snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(static_cast<unsigned char>(bits)));
    return buf;
  }
  long long sv = 0;
  unsigned long long uv = 0;
  if (s.length == "hh") {
    sv = static_cast<signed char>(bits);
    uv = static_cast<unsigned char>(bits);
  } else if (s.length == "h") {
    sv = static_cast<std::int16_t>(bits);
    uv = static_cast<std::uint16_t>(bits);
  } else if (in.kind == Kind::U16) {
    sv = bits;
    uv = bits;
  } else {
    sv = static_cast<std::int32_t>(bits);
    uv = bits;
  }
  const std::string f = field(s, true) + "ll" + s.conv;
  char buf[kMaxField * 2 + 32];
  if (is_signed)
    std::snprintf(buf, sizeof buf, f.c_str(), sv);
  else
    std::snprintf(buf, sizeof buf, f.c_str(), uv);
  return buf;
}

std::string as_text(const Insert& in) {
  if (in.kind == Kind::Str) return in.text;
  if (in.kind == Kind::U16) return std::to_string(in.value & 0xFFFFu);
  return std::to_string(static_cast<std::int32_t>(in.value));
}

}  // namespace

bool kinds_of(char type, std::vector<Kind>& k) {
  using enum Kind;
  switch (type) {
    case '0':
      k = {};
      return true;
    case '1':
      k = {Str};
      return true;
    case '2':
      k = {Str, Str};
      return true;
    case '3':
      k = {U16};
      return true;
    case '4':
      k = {U16, U16};
      return true;
    case '5':
      k = {Str, U16};
      return true;
    case '6':
      k = {U16, Str};
      return true;
    case '7':
      k = {I32};
      return true;
    case '8':
      k = {I32, I32};
      return true;
    case '9':
      k = {Str, I32};
      return true;
    case 'A':
      k = {I32, Str};
      return true;
    case 'B':
      k = {U16, I32};
      return true;
    case 'C':
      k = {I32, U16};
      return true;
    default:
      return false;
  }
}

std::vector<char> conversions(std::string_view t) {
  std::vector<char> out;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '%') {
      ++i;
      continue;
    }
    const Spec s = parse(t, i);
    if (s.conv != 0) out.push_back(s.conv);
    i = s.end;
  }
  return out;
}

bool matches(char conv, Kind kind) { return conv == 's' ? kind == Kind::Str : kind != Kind::Str; }

std::string format(std::string_view t, const std::vector<Insert>& inserts, std::size_t max) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < t.size() && out.size() < max;) {
    if (t[i] != '%') {
      out += t[i++];
      continue;
    }
    const Spec s = parse(t, i);
    if (s.percent) {
      out += '%';
    } else if (s.conv == 0 || next >= inserts.size()) {
      out.append(t.substr(i, s.end - i));
    } else {
      const Insert& in = inserts[next++];
      if (s.conv == 's' || in.kind == Kind::Str)
        out += print_string(s, as_text(in));
      else
        out += print_number(s, in);
    }
    i = s.end;
  }
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace msgfmt
