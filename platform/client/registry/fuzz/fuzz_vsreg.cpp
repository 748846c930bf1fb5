// The registry store on any file: every key reached by enumeration answers
// its values within their sizes, and a value set on an existing key reads
// back as set.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "vsreg.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void walk(const std::string& key, int depth, int* budget) {
  char name[VSREG_LINE_MAX + 1];
  for (uint32_t i = 0; --*budget > 0; ++i) {
    uint32_t type = 0;
    const int32_t rc =
        vsreg_enum_value(VSREG_LOCAL_MACHINE, key.c_str(), i, name, sizeof name, &type);
    if (rc != VSREG_OK) break;
    check(type == VSREG_SZ || type == VSREG_DWORD || type == VSREG_MULTI_SZ);
    uint8_t data[64];
    uint32_t size = sizeof data;
    const int32_t q = vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), name, &type, data, &size);
    check(q == VSREG_OK || q == VSREG_MORE_DATA);
    check(q != VSREG_OK || size <= sizeof data);
  }
  if (depth > 4) return;
  for (uint32_t i = 0; --*budget > 0; ++i) {
    if (vsreg_enum_key(VSREG_LOCAL_MACHINE, key.c_str(), i, name, sizeof name) != VSREG_OK) break;
    check(name[0] != '\0');
    walk(key.empty() ? name : key + "\\" + name, depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(
        fuzzseeds::bytes("[SOFTWARE\\Aculab\\acusetup\\Adapters\\0]\nPortCount=dword:1\n"
                         "@=text\nBoards=multi:dxxxB1|dtiB1\nMarked=str:dword:5\n"
                         "[HKEY_CURRENT_USER\\Software\\X]\nA=1\n; comment\n"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(VSREG_FILE, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ::chmod(VSREG_FILE, 0600);
  int budget = 2000;
  walk("", 0, &budget);
  char first[VSREG_LINE_MAX + 1];
  if (vsreg_enum_key(VSREG_LOCAL_MACHINE, "", 0, first, sizeof first) == VSREG_OK) {
    const char text[] = "value";
    const int32_t rc =
        vsreg_set(VSREG_LOCAL_MACHINE, first, "FuzzSet", VSREG_SZ, text, sizeof text);
    check(rc == VSREG_OK || rc == VSREG_INVALID_PARAMETER);
    char out[16] = {};
    uint32_t got = sizeof out;
    if (rc == VSREG_OK)
      check(vsreg_query(VSREG_LOCAL_MACHINE, first, "FuzzSet", nullptr, out, &got) == VSREG_OK &&
            std::strcmp(out, "value") == 0);
  }
  return 0;
}
