// libFuzzer harness of the speech server's reader of its configuration
// VSKQ.CFG: any bytes as the file. A read succeeds or refuses (-1); what
// it keeps is a program name the support processes can be started by and
// the argument text of exactly its fixed form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "speechmg.h"

namespace {

void seeds(const fuzzseeds::Add& add) {
  for (const char* s :
       {"TYPE=PROCESS EXE=recohost RESTARTS=4 WINDOW;\nTYPE=DIAGNOSTIC LOGVRRES RECORD;\n",
        "* comment\nTYPE=DIAGNOSTIC RECORDCLIENT;\nTYPE=PROCESS\n  EXE=\"rec host\"\n  "
        "RESTARTS=-1;\n",
        "TYPE=PROCESS RESTARTS=99999999999;\n", "TYPE=PROCESS EXE=;\n",
        "TYPE=PROCESS EXE=(a TO b);"})
    add(fuzzseeds::text(s));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;
  fuzzseeds::write_input("VSKQ.CFG", data, size);
  speechmg::Config cfg;
  std::int32_t rc = 0;
  {
    speechmg::Trace t(nullptr, nullptr, "fuzz");
    rc = speechmg::read_server_config("VSKQ.CFG", cfg, t);
  }
  if (rc != 0 && rc != -1) std::abort();
  if (cfg.program.empty() || cfg.program.size() >= 64 || cfg.restart_limit < 0) std::abort();
  const std::uint8_t flags[10] = {1, 1, 0, 1};
  if (speechmg::process_args(nullptr, cfg).size() != 7) std::abort();
  if (speechmg::process_args(flags, cfg) !=
      std::string(" 13 ") + process_args(nullptr, cfg).substr(3))
    std::abort();
  return 0;
}
