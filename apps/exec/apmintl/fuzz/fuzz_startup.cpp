// Startup files, which a user or a tool writes, as vmsmstup reads them
// into the global pool: every variable made has a name of 1 to 16
// characters and a value of at most 4096, and nothing is read past a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apm.h"
#include "fuzz_seeds.h"
#include "sttab.h"

using fuzzseeds::text;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(text("* comment\ngreeting \"Hello there\"\ninitial_appl APP\n\nvoice_line -1\n"));
    add(text("abcdefghijklmnopqrest of line\n'quoted name' 'open value\n"));
    add(text("name \"" + std::string(5000, 'v') + "\"\r\n" + std::string(4200, 'n') + " x\n"));
  });
  vmsmgetvcb()->debug = 1;  // no message log
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzseeds::write_input("STARTUP.SU", data, size);
  vmsvcpol(&vcb->globals);
  if (vmsmstup("STARTUP.SU", 'G') != 0) __builtin_trap();
  for (const VARNODE* n = vcb->globals.first; n != nullptr; n = n->next) {
    const std::size_t name = strnlen(n->name, sizeof n->name);
    if (name == 0 || name > VAR_NAME_MAX || std::strlen(n->value) > VAR_VALUE_MAX) __builtin_trap();
  }
  vmsvdpol(&vcb->globals);
  return 0;
}
