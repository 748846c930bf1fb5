// "SESMON.CFG" and "vsamlist.cfg", files an administrator writes, as the
// monitor reads them: every statement the reader gives holds at most 800
// characters and no ";", every keyword value at most 255, and the manager
// list at most 98 entries. Input: the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "sesmon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(
        fuzzseeds::bytes("* sessions\r\nTYPE=EXECUTOR_PROGRAM PATH=\"voxrunr\";\r\n"
                         "TYPE=EXECUTOR_START NAME=S1,STARTUP_FILE=APP.CTL RESTARTS=3\r\n"
                         "   TRACE=Y;\nTYPE=LOG_FILE_SIZE MAXSIZE=-1;\n"
                         "TYPE=PRELOAD APPL=app PROGRAM_TYPE=RX-RUN_PROGRAM SERVER=\"a;b\";\n"));
    add(fuzzseeds::bytes(
        "APPMGR=\"State tables\" PROGRAM=VOXRUNR;\nAPPMGR=REXX PROGRAM=rx-run;\n"));
    add(fuzzseeds::bytes("TYPE=EXECUTOR_START NAME=" + std::string(790, 'x') + "\n" +
                         std::string(40, 'y') + ";\n"));
    add(fuzzseeds::bytes("\"" + std::string(300, 'q') + "\nTYPE=\"EXECUTOR_START\";"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* name : {"SESMON.CFG", "vsamlist.cfg"}) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  FILE* f = std::fopen("SESMON.CFG", "r");
  std::string stmt;
  bool too_long = false;
  while (sesmon::read_statement(f, stmt, &too_long)) {
    if (stmt.size() > sesmon::kStatementMax || stmt.find(';') != std::string::npos || stmt.empty())
      __builtin_trap();
    for (const char* key : {"TYPE=", "NAME=", "PATH=", "MAXSIZE=", "RESTARTS=", "PROGRAM="}) {
      if (sesmon::keyword(stmt, key).size() >= sesmon::kValueSize) __builtin_trap();
      if (sesmon::keyword(stmt, key, 9).size() > 8) __builtin_trap();
    }
  }
  std::fclose(f);
  const auto list = sesmon::read_appmgrs("vsamlist.cfg", "/opt/app");
  if (list.size() > static_cast<std::size_t>(sesmon::kMaxAppMgrs)) __builtin_trap();
  for (const auto& a : list)
    if (a.name.empty() || a.name.size() > 24) __builtin_trap();
  return 0;
}
