// Configuration variables (variable files) and the environment.
#include "gparm.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cstrace.h"
#include "vsbase/path.h"

namespace {

// The installation's bounds of the trace files the writer opens.
void trace_bounds(uint64_t* total, uint64_t* reserve) {
  *total = getgparm_bytes(GPARM_GLOBAL_FILE, GPARM_TRACE_TOTAL, *total);
  *reserve = getgparm_bytes(GPARM_GLOBAL_FILE, GPARM_FREE_RESERVE, *reserve);
}

[[gnu::constructor]] void give_trace_bounds() { RURTraceBoundsFrom(&trace_bounds); }
[[gnu::destructor]] void take_trace_bounds() { RURTraceBoundsFrom(nullptr); }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

extern "C" {

unsigned long long getgparm_bytes(const char* path, const char* name, unsigned long long fallback) {
  char v[32] = {};
  getgparm(path, name, v, static_cast<int>(sizeof v) - 1);
  if (v[0] < '0' || v[0] > '9') return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return *end == '\0' ? n : fallback;
}

int getgparm(const char* path, const char* name, char* out, int maxlen) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (path == nullptr || name == nullptr) return 0;
  File f(std::fopen(vsbase::native_path(path).c_str(), "r"));
  if (!f) return 0;
  char line[GPARM_LINE_MAX + 1];
  while (std::fgets(line, sizeof line, f.get()) != nullptr) {
    if (line[0] == '*') continue;
    // The name stands alone once every blank before the value's quote is
    // a terminator.
    char* quote = std::strchr(line, '"');
    char* end = quote != nullptr ? quote : line + std::strlen(line);
    for (char* p = line; p < end && *p != '\r' && *p != '\n'; ++p)
      if (*p == ' ') *p = '\0';
    char* word = line;
    while (word < end && *word == '\0') ++word;
    if (strcasecmp(word, name) != 0) continue;
    if (quote != nullptr) {
      int n = 0;
      for (const char* v = quote + 1;
           n < maxlen && *v != '"' && *v != '\0' && *v != '\r' && *v != '\n'; ++v)
        out[n++] = *v;
      out[n] = '\0';
    }
    break;
  }
  return 0;
}

char* dll_getenv(const char* name) {
  if (name == nullptr) return nullptr;
  return std::getenv(name);
}

}  // extern "C"
