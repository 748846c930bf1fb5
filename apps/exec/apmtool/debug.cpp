// Output for a debugging front end: printing and dumps while the debug
// word is set.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "apm.h"
#include "apm_tables.h"

namespace {

bool debugging() { return vmsmgetvcb()->debug != 0; }

char shown(unsigned char c) { return c < 32 || c > 127 ? '.' : static_cast<char>(c); }

// One dump line of up to 16 bytes, padded so that its columns line up.
std::string dump_line(const unsigned char* p, int32_t offset, int32_t n) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04x ", static_cast<unsigned>(offset & 0xFFFF));
  std::string line = hex;
  std::string text = "*";
  std::string ebcdic = "*";
  for (int32_t i = 0; i < 16; ++i) {
    if (i < n) {
      std::snprintf(hex, sizeof hex, "%02x", p[i]);
      line += hex;
      text += shown(p[i]);
      ebcdic += shown(apm_ebcdic_to_ascii(p[i]));
    } else {
      line += "  ";
      text += ' ';
      ebcdic += ' ';
    }
    if (i % 4 == 3) line += ' ';
  }
  return line + text + "* " + ebcdic + "*\n";
}

}  // namespace

extern "C" {

int16_t vmsmprnt(const char* format, ...) {
  if (!debugging()) return 0;
  if (vmsdbout != nullptr && format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vfprintf(vmsdbout, format, args);
    va_end(args);
    std::fflush(vmsdbout);
  }
  return 1;
}

void checkindebug(int16_t* flag) {
  if (flag != nullptr) *flag = debugging() ? 1 : 0;
}

void vmsmdump(const void* data, int32_t length, const char* title) {
  if (!debugging()) return;
  vmsmprnt("\n*-- %s --*\n", title != nullptr ? title : "");
  const auto* p = static_cast<const unsigned char*>(data);
  for (int32_t at = 0; p != nullptr && at < length; at += 16)
    vmsmprnt("%s", dump_line(p + at, at, std::min<int32_t>(16, length - at)).c_str());
  if (vmsdbout != nullptr) std::fflush(vmsdbout);
}

}  // extern "C"
