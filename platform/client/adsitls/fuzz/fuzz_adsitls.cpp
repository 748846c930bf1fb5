// An ADSI script's parameter list record as the script tools read it:
// every function and parameter text ends within its field. Input: the
// record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "adsitls.h"
#include "fuzz_seeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(fuzzseeds::text("FDM|1\nBAL|1|C|Balance due|0|12|2|V|amount|2|8|1\nOFF|0"));
    add(fuzzseeds::text("F|1|C||0|0|0\n\n"));
    add(fuzzseeds::text("F|1|C|x|0|0"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ADSILIST* list = nullptr;
  if (ParseParameterList(reinterpret_cast<const char*>(data), size, &list) != 0) {
    if (list != nullptr) std::abort();
    return 0;
  }
  ADSIFUNC fn{};
  for (const char* name : {"FDM", "F", "BAL"}) {
    if (FindADSIFunction(list, &fn, name) == 0) continue;
    if (fn.count < 0 || fn.count > ADSI_PARMS_MAX) std::abort();
    for (int i = 0; i < fn.count; ++i)
      if (std::memchr(fn.parms[i].text, '\0', ADSI_TEXT_LEN) == nullptr) std::abort();
  }
  DeleteParameterList(list);
  return 0;
}
