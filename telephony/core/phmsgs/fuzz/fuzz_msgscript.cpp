// Test scripts from outside: any text read as a script. A script that reads
// has 1 to 500 steps of known actions and parties, at most 5 parameters
// and 5 results each, and every defined label names a step up to the end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "msgscript.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(fuzzseeds::bytes(
        "* two parties\nL 1\nD PUTMOV 1 256 MSG_PRIORITY_MED : MSG_OK\n"
        "R GETMOV 5000 32768 : MSG_OK 256 1\nA SYNC\nD setvar 1 3\nD testvar 1 1\n"
        "A ONERROR MSG_END_DUMP\nR GETMOVSIG 0 100 1 2 3 : MSG_GET_SIGNAL 2\nA EXIT\n"));
    add(fuzzseeds::bytes("D PUTLOC 2 4 100\r\nR GETLOC -1 : 0 4 2 7\r\nR GETLOCDISP\r\n"));
    add(fuzzseeds::bytes("L 100\nL 0\n"));
    add(fuzzseeds::bytes("A\tGETMOVFROM\t1\t2\t3\t4\t5\t6\n"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  msgscript::Script s;
  std::string error;
  const bool ok =
      msgscript::read(reinterpret_cast<const char*>(data), size, "FUZZ.SCR", &s, &error);
  if (ok) {
    if (s.steps.empty() || s.steps.size() > msgscript::kMaxSteps || !error.empty()) std::abort();
    for (const auto& st : s.steps) {
      if (msgscript::action_name(st.action) == nullptr) std::abort();
      if (st.party != 'A' && st.party != 'D' && st.party != 'R') std::abort();
    }
    for (int l = 1; l <= msgscript::kMaxLabels; ++l)
      if (s.labels[l] < -1 || s.labels[l] > static_cast<int32_t>(s.steps.size())) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
