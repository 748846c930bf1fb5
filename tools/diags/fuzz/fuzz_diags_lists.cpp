// libFuzzer harness of the collector's readers of files a user or tool
// writes: any bytes as the installed-file list, the global and system
// variable files and a firmware file's head. Values never hold their
// quotes, the check ends with 0 or 1, and nothing outside the fixture's
// directory is written.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_seeds.h"
#include "run.h"

namespace {

std::string g_dir;

void seeds(const fuzzseeds::Add& add) {
  add(
      fuzzseeds::bytes("[FINGERPRINTS]\n3.0 0300B19990412\n3.1\t0301B20261215\n[FILES]\n"
                       "RUNTIME\nGOOD.EXE 0301B20261215\nRUN.BAT 0301B20261215\nFEATURE2\n"
                       "X.DLL 0300B19990412\n"));
  add(
      fuzzseeds::bytes("* comment\ninst_dir \"/opt/vs\"\nfeature2\t\"yes\"\nvsi_country \"1\"\n"
                       "feature1 \"unterminated\nfeature3 noquote\n"));
  add(fuzzseeds::bytes(std::string(9, '\0') + "\x07\x03\x05\x21\0\0" + "[FILES]\nRUNTIME\n"));
}

void write(const std::string& name, const std::string& data) {
  std::ofstream(g_dir + "/" + name, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  std::string dir = "fuzzdiags.XXXXXX";  // in the harness's working directory
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  g_dir = std::filesystem::absolute(dir).string();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  setenv("PATH", g_dir.c_str(), 1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"VSFILES.LST", "VSGBL.CFG", "T_SYSTEM.SPL"}) write(name, input);

  for (const char* var : {"inst_dir", "feature2", "vsi_country", "a_name_far_too_long"}) {
    std::string value;
    const int rc = diags::read_file(g_dir + "/VSGBL.CFG", var, value);
    if (rc < 0 || rc > 5 || value.find('"') != std::string::npos) std::abort();
  }

  diags::Run run;
  run.inst = g_dir;
  run.current_version = "3.1";
  run.base_version = "3.0";
  diags::expected_fingerprints(run);
  run.checks = true;
  const int rc = diags::installation_check(run);
  if (rc != 0 && rc != 1) std::abort();

  unsigned char head[15] = {};
  std::memcpy(head, data, size < sizeof head ? size : sizeof head);
  if (diags::firmware_line(input.substr(0, 40), head).find(" Ver ") == std::string::npos) {
    std::abort();
  }
  return 0;
}
