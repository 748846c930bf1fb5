// The system data file "SYSDATA.SYS": key[value] lines in a scrambled line file.
#include <strings.h>

#include <cstring>

#include "gparm.h"
#include "scramble.h"

extern "C" int GetSysData(const char* key, char* out) {
  if (out != nullptr) {
    out[0] = ' ';
    out[1] = '\0';
  }
  if (key == nullptr || out == nullptr || key[0] == '\0') return SYSDATA_NOT_FOUND;
  FILE* f = slf_open(SYSDATA_FILE, "r");
  if (f == nullptr) {
    // The reader's error code: 2 for a bad lead byte, 0 when there is no
    // file to read (the output stays a single blank).
    return slf_error() == SLF_ERR_LEAD ? SYSDATA_BAD_LEAD : SYSDATA_NO_FILE;
  }
  char line[SLF_LINE_BUF];
  for (;;) {
    const int n = slf_getline(f, line);
    if (n < 0) {
      slf_close(f);
      return SYSDATA_BAD_CRC;
    }
    if (n == 0) break;
    if (line[0] == '.' && line[1] == '*') continue;
    char* open = std::strchr(line, '[');
    if (open == nullptr) continue;
    *open = '\0';
    if (strcasecmp(line, key) != 0) continue;
    size_t len = 0;
    for (const char* v = open + 1;
         *v != ']' && *v != '\n' && *v != '\0' && len < SYSDATA_OUT_SIZE - 1; ++v)
      out[len++] = *v;
    out[len] = '\0';
    slf_close(f);
    return SYSDATA_FOUND;
  }
  slf_close(f);
  return SYSDATA_NOT_FOUND;
}
