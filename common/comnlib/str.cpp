// String and number routines shared by most deliverables. They keep no
// state; a null text is treated as an empty one wherever that is harmless.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "strutil.h"

namespace {

bool is_blank(char c) { return c == ' '; }

bool in_set(const char* set, char c) {
  return c != 0 && set != nullptr && std::strchr(set, c) != nullptr;
}

}  // namespace

extern "C" char* Ptr2Hex(const void* value, char* out, int full) {
  if (out == nullptr) return out;
  static const char digits[] = "0123456789ABCDEF";
  auto v = reinterpret_cast<uintptr_t>(value);
  constexpr int width = static_cast<int>(sizeof(uintptr_t) * 2);
  char tmp[width + 1];
  for (int i = width - 1; i >= 0; --i) {
    tmp[i] = digits[v & 15];
    v >>= 4;
  }
  tmp[width] = 0;
  const char* p = tmp;
  if (!full) {
    while (*p == '0' && p[1] != 0) ++p;
  }
  std::strcpy(out, p);
  return out;
}

extern "C" int getdiglz(int32_t value, int digits, char* out) {
  static const int32_t limit[] = {0, 9, 99, 999, 9999, 99999};
  if (out == nullptr) return 1;
  out[0] = 0;
  if (digits < 1 || digits > 5) return 1;
  if (value < 0 || value > limit[digits]) return 2;
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out[digits] = 0;
  return 0;
}

extern "C" void cpybf(char* out, const char* in, int length) {
  if (out == nullptr || length <= 0) return;
  int i = 0;
  if (in != nullptr)
    for (; i < length && in[i] != 0; ++i) out[i] = in[i];
  for (; i < length; ++i) out[i] = ' ';
}

extern "C" char* itos(int32_t value, int base, char* out) {
  if (out == nullptr) return out;
  if (base < 2 || base > 10) base = 10;
  int64_t v = value;
  bool neg = v < 0;
  uint64_t m = static_cast<uint64_t>(neg ? -v : v);
  char tmp[40];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + m % static_cast<uint64_t>(base));
    m /= static_cast<uint64_t>(base);
  } while (m != 0);
  char* p = out;
  if (neg) *p++ = '-';
  while (n > 0) *p++ = tmp[--n];
  *p = 0;
  return out;
}

extern "C" int32_t xtoi(const char* text) {
  if (text == nullptr) return -1;
  uint32_t v = 0;
  for (const char* p = text; *p != 0; ++p) {
    char c = *p;
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return -1;
    v = v << 4 | d;
  }
  return static_cast<int32_t>(v);
}

extern "C" char* reverse(char* text) {
  if (text == nullptr) return text;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n / 2; ++i) std::swap(text[i], text[n - 1 - i]);
  return text;
}

extern "C" char* strmid(const char* text, int start, int count, char* out) {
  if (out == nullptr) return out;
  out[0] = 0;
  if (text == nullptr || start < 0 || count <= 0) return out;
  size_t len = std::strlen(text);
  if (static_cast<size_t>(start) >= len) return out;
  size_t take = std::min(len - static_cast<size_t>(start), static_cast<size_t>(count));
  std::memmove(out, text + start, take);
  out[take] = 0;
  return out;
}

extern "C" char* strword(const char* text, int start, char* out) {
  if (out == nullptr) return out;
  out[0] = 0;
  if (text == nullptr || start < 0 || static_cast<size_t>(start) > std::strlen(text)) return out;
  const char* p = text + start;
  size_t n = 0;
  while (p[n] != 0 && p[n] != ' ' && p[n] != '\t' && p[n] != '\n') ++n;
  std::memmove(out, p, n);
  out[n] = 0;
  return out;
}

extern "C" char* strstring(int length, char fill, char* out) {
  if (out == nullptr) return out;
  int n = length < 0 ? 0 : length;
  std::memset(out, fill, static_cast<size_t>(n));
  out[n] = 0;
  return out;
}

extern "C" char* strcatn(int count, char* out, ...) {
  if (out == nullptr) return out;
  std::string s;
  va_list ap;
  va_start(ap, out);
  for (int i = 0; i < count; ++i) {
    const char* t = va_arg(ap, const char*);
    if (t != nullptr) s += t;
  }
  va_end(ap);
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

extern "C" char* left_adjust(char* text) {
  if (text == nullptr) return text;
  size_t i = 0;
  while (is_blank(text[i])) ++i;
  if (i != 0) std::memmove(text, text + i, std::strlen(text + i) + 1);
  return text;
}

extern "C" int imbed_blk(char* text) {
  if (text == nullptr) return 0;
  left_adjust(text);
  size_t n = std::strlen(text);
  while (n > 0 && is_blank(text[n - 1])) text[--n] = 0;
  return std::strchr(text, ' ') != nullptr ? 1 : 0;
}

extern "C" int nullend(char* text, int length) {
  if (text == nullptr || length < 0) return 0;
  int i = 0;
  while (i < length && text[i] != 0 && !is_blank(text[i])) ++i;
  text[i] = 0;
  return i;
}

extern "C" int check_nb(const char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != 0; ++p)
    if (!is_blank(*p)) return 1;
  return 0;
}

extern "C" char* right_adjust(char sep, char* buffer, int width, int use_sep) {
  if (buffer == nullptr || width < 0) return buffer;
  std::string t;
  for (const char* p = buffer; *p != 0 && !is_blank(*p); ++p) t += *p;
  if (use_sep) {
    std::string g;
    int run = 0;  // digits since the last separator, from the right
    for (size_t i = t.size(); i-- > 0;) {
      const bool digit = t[i] >= '0' && t[i] <= '9';
      if (digit && run == 3) {
        g += sep;
        run = 0;
      }
      g += t[i];
      run = digit ? run + 1 : 0;
    }
    t.assign(g.rbegin(), g.rend());
  }
  const size_t w = static_cast<size_t>(width);
  if (t.size() > w) t.resize(w);
  std::string r(w - t.size(), ' ');
  r += t;
  std::memcpy(buffer, r.c_str(), w + 1);
  return buffer;
}

namespace {

char* replace_leading(char* text, const char* set, char repl, bool incl) {
  if (text == nullptr) return text;
  for (size_t i = 0; text[i] != 0 && in_set(set, text[i]) == incl; ++i) {
    text[i] = repl;
    if (repl == 0) break;
  }
  return text;
}

char* replace_trailing(char* text, const char* set, char repl, bool incl) {
  if (text == nullptr) return text;
  for (size_t i = std::strlen(text); i-- > 0 && in_set(set, text[i]) == incl;) text[i] = repl;
  return text;
}

}  // namespace

extern "C" char* replace_leading_incl(char* text, const char* set, char replacement) {
  return replace_leading(text, set, replacement, true);
}
extern "C" char* replace_leading_excl(char* text, const char* set, char replacement) {
  return replace_leading(text, set, replacement, false);
}
extern "C" char* replace_trailing_incl(char* text, const char* set, char replacement) {
  return replace_trailing(text, set, replacement, true);
}
extern "C" char* replace_trailing_excl(char* text, const char* set, char replacement) {
  return replace_trailing(text, set, replacement, false);
}

extern "C" int valsfnam(const char* name) {
  if (name == nullptr || name[0] == 0 || name[0] == ' ' || name[0] == '.') return 1;
  std::string s(name);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.find(' ') != std::string::npos) return 1;
  static const char refused[] = "&*+,/:;<=>?[\\]^|";
  size_t base = 0, ext = 0;
  bool dot = false;
  for (char c : s) {
    if (c == '.') {
      if (dot) return 2;
      dot = true;
      continue;
    }
    if (std::strchr(refused, c) != nullptr) return 2;
    ++(dot ? ext : base);
  }
  if (ext > 3) return 2;
  if (base > 8) return 3;
  return 0;
}
