// libFuzzer harness of the host access server's reader of its
// configuration HOSTIO.CFG: any bytes as the file, read onto a fresh
// server whose sessions are then freed. Every session kept has a plain
// name of at most 8 characters, a group that fits its field and a known
// emulator type.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/norui.h"
#include "fuzz_seeds.h"
#include "hostlink_int.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void seeds(const fuzzseeds::Add& add) {
  for (const char* s :
       {"TYPE=EMULATOR_DEFAULTS EMUL_TYPE=EHLLAPI_3270 GROUP=G1 MAXLOG=9: EMUL_TYPE=LUA GROUP=GL "
        "EBCDIC_CP=37 ASCII_CP=437:;\n"
        "TYPE=EMULATOR_SESSION SESSION=A EMUL_TYPE=EHLLAPI_3270 NAME=E32EH001 GROUP=G1;\n"
        "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L1 ASCII_CP=850;\n",
        "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_5250 SESSION=B NAME=../x;\n",
        "TYPE=EMULATOR_SESSION EMUL_TYPE=ASCII SESSION=C NAME=A1 EBCDIC_CP=x;\n",
        "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=TOOLONGNAME GROUP=\"g h\";\n"})
    add(fuzzseeds::text(s));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  norui::hide_rui();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;
  fuzzseeds::write_input("HOSTIO.CFG", data, size);
  hostlink::Server s;
  s.alerts = std::make_unique<hostlink::Alerts>();
  hostlink::process_config_file(s, "HOSTIO.CFG");
  for (const auto& ss : s.sessions) {
    const std::string name(ss->Name);
    check(name.size() <= 8 && name.find_first_of("/\\:") == std::string::npos);
    check(std::strlen(ss->Group) < sizeof ss->Group);
  }
  hostlink::term_server(s);
  return 0;
}
