// The template file: any bytes as "vststplt.cfg". Whatever comes, the
// reader answers 0 or 1 and keeps at most one template per number and kind.
#include <cstdint>
#include <cstdio>
#include <set>

#include "fuzz_seeds.h"
#include "templates.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(fuzzseeds::bytes("TYPE=PAMD\nTEMPLATE=1\nMAXSIL=400\n;\n"));
    add(fuzzseeds::bytes("* c\nTYPE=GENTONE TEMPLATE=2 NFRM=5 OLDPRM=7;\nTYPE=GENTONE NFRM=3;\n"));
    add(fuzzseeds::bytes("TYPE=PVD TEMPLATE=3 QMAXSNR=70000 FOO=1 TEMPLATE=4 TYPE=PVD;\n"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("vststplt.cfg", "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  trnk::Templates t;
  const int16_t rc = trnk::read_templates(nullptr, "vststplt.cfg", t);
  if (rc != 0 && rc != 1) __builtin_trap();
  for (const auto& list : t) {
    std::set<uint16_t> seen;
    for (const auto& n : list)
      if (!seen.insert(n.number).second) __builtin_trap();
  }
  return 0;
}
