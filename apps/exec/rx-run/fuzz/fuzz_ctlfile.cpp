// Startup files, which a user or a tool writes, as the REXX executor's
// control-file reader looks a name up in them and offers their pairs to
// its cache: a value found fits its buffer, and the cache holds at most 30
// pairs of at most 20 characters each, or is off.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "rxrun.h"

using fuzzseeds::text;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(text("* comment\nstate_server \"STATESRV\"\ninitial_appl ABC\nvoice_line -1\n"));
    add(text("state_server " + std::string(40, 's') + "\nabcdefghijklmnopq x\n'open value\n"));
    std::string many;
    for (int i = 0; i < 31; ++i) many += "v" + std::to_string(i) + " " + std::to_string(i) + "\n";
    add(text(many));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzseeds::write_input("FUZZ.SU", data, size);
  rxrun::ControlFiles files;
  files.set_startup("FUZZ.SU");
  char server[21] = "unchanged";
  if (files.value("FUZZ.SU", "state_server", server, sizeof server) != 1) std::abort();
  if (strnlen(server, sizeof server) >= sizeof server) std::abort();
  if (files.cached() > rxrun::kCacheMax) std::abort();
  return 0;
}
