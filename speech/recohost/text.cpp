// Text conversions (UTF-16 inside; ANSI CP1252 through iconv) and the
// formatter of the process's UTF-16 files.
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "recohost.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

// Converts with iconv; nullopt on any failure.
std::optional<std::string> convert(const char* to, const char* from, const char* data,
                                   std::size_t len) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(len * 4 + 8, '\0');
  char* in = const_cast<char*>(data);
  std::size_t inleft = len;
  char* o = out.data();
  std::size_t oleft = out.size();
  const std::size_t r = iconv(cd, &in, &inleft, &o, &oleft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - oleft);
  return out;
}

}  // namespace

std::optional<std::u16string> ansi_to_u16(std::string_view s) {
  const auto r = convert("UTF-16LE", "CP1252", s.data(), s.size());
  if (!r) return std::nullopt;
  std::u16string out(r->size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>((*r)[2 * i]) |
                                   (static_cast<unsigned char>((*r)[2 * i + 1]) << 8));
  return out;
}

std::optional<std::string> u16_to_ansi(std::u16string_view s) {
  std::string bytes;
  for (char16_t c : s) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return convert("CP1252", "UTF-16LE", bytes.data(), bytes.size());
}

std::u16string utf8_to_u16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0xFu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    } else if (c >= 0x80) {
      cp = u'?';
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

std::string u16_to_utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  va_end(ap2);
  return out;
}

void append_utf16(int fd, std::string_view utf8) {
  const std::u16string w = utf8_to_u16(utf8);
  std::string bytes;
  bytes.reserve(w.size() * 2);
  for (char16_t c : w) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = vsbase::os::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> relative_path(std::u16string_view name) {
  std::string n = u16_to_utf8(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  if (n.empty() || n[0] == '/' || (n.size() > 1 && n[1] == ':')) return std::nullopt;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= n.size(); ++i)
    if (i == n.size() || n[i] == '/') {
      if (n.compare(start, i - start, "..") == 0 && i - start == 2) return std::nullopt;
      start = i + 1;
    }
  return n;
}

int codepage_to_u16(std::int32_t codepage, std::string_view s, std::u16string* out) {
  const std::string name = codepage == 0       ? "CP1252"
                           : codepage == 1     ? "CP437"
                           : codepage == 65000 ? "UTF-7"
                           : codepage == 65001 ? "UTF-8"
                                               : "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return errno;
  std::string bytes(s.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(s.data());
  std::size_t inleft = s.size();
  char* o = bytes.data();
  std::size_t oleft = bytes.size();
  const std::size_t r = iconv(cd, &in, &inleft, &o, &oleft);
  const int e = errno;
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return e;
  bytes.resize(bytes.size() - oleft);
  out->assign(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out->size(); ++i)
    (*out)[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return 0;
}

const char* conversion_error_name(int error) {
  switch (error) {
    case E2BIG:
      return "ERROR_INSUFFICIENT_BUFFER";
    case EINVAL:
      return "ERROR_INVALID_PARAMETER";
    case EILSEQ:
      return "ERROR_NO_UNICODE_TRANSLATION";
    default:
      return "??unknown error";
  }
}

}  // namespace rh
