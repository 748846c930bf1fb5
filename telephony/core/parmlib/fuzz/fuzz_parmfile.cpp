// The parameter-file reader: any file as a scrambled line file (the line
// routines' descrambling and checks first), or any text written as one
// (so that the statements reach the parser past the line checks); every
// id of a file that loads is looked up, and the table dumped.
// Input: a flag byte (bit 0: the rest is text, one line per line feed,
// written with the scrambled-line writer; else the file's own bytes), then
// the file. With bit 1 the rest is instead a channel count byte and a
// configuration statement: its "CHAN=" structure is built and every
// channel's keywords looked up.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "confread.h"
#include "fuzz_seeds.h"
#include "nametbl.h"
#include "parmlib.h"
#include "scramble.h"
#include "treepaths.h"

namespace {

bool write_raw(const std::string& file, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

bool write_lines(const std::string& file, const uint8_t* data, size_t size) {
  FILE* f = slf_open(file.c_str(), "w");
  if (f == nullptr) return false;
  std::string line;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      if (line.size() <= SLF_MAX_LINE) slf_putline(f, line.c_str());
      line.clear();
    } else if (data[i] != '\0') {
      line += static_cast<char>(data[i]);
    }
  }
  slf_close(f);
  return true;
}

std::string seed(char flag, const std::string& text) { return std::string(1, flag) + text; }

std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Operator messages of broken files go to standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    using fuzzseeds::bytes;
    // The test fixtures: each parameter file as text and as its scrambled
    // bytes, and each statement of the configuration.
    const std::string dir = vstest::source_path(VS_FIXTURES);
    for (const char* name : {"ACUE1.DEF", "PARM0001.DTA", "PARM0002.DTA", "PARM0003.DTA",
                             "PARM0004.DTA", "PARM0005.DTA"}) {
      const std::string text = read_all(dir + "/" + name + ".txt");
      add(bytes(seed('\1', text)));
      const std::string path = "fuzz_parm_seed.dta";
      write_lines(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      add(bytes(seed('\0', read_all(path))));
      std::remove(path.c_str());
    }
    CFG_WORKAREA* w = nullptr;
    if (CFG_Open(nullptr, &w) == CFG_OK) {
      const std::string cfg = dir + "/VSTS.CFG";
      CFG_STMT st{};
      while (CFG_GetStmt(nullptr, w, cfg.c_str(), "TYPE=", "", CFG_MODE_NEXT, &st) == CFG_OK)
        add(bytes(seed('\2', std::string(1, '\10') + st.pszStmt)));
      CFG_Close(nullptr, w);
    }
    // Duplicates, open quotes and brackets, ranges that overlap.
    add(bytes(seed('\1', "PARM_ID=RNGC VALUE=1;\nPARM_ID=rngc VALUE=2;\n")));
    add(bytes(seed('\1', "PARM_ID=RNGC\n  VALUE=\"open\n;\nPARM_ID=X (a (b));\n")));
    add(bytes(seed('\2', std::string(1, '\6') +
                             "TYPE=VP CHAN=(1 TO 4) NIF_RANGE=1 : CHAN=(1 TO 2) NIF_RANGE=2 : "
                             "CHAN=(3 TO 6) NIF_RANGE=3 : CHAN=(0 TO 2) :")));
  });
  return 0;
}

void statement(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint16_t channels = data[0];
  std::string text;
  for (size_t i = 1; i < size; ++i)
    if (data[i] != '\0') text += static_cast<char>(data[i]);
  PIB pib{};
  PRM_CFG cfg{};
  if (prmcfginit(&pib, channels, text.c_str(), 0, &cfg) == PRM_RC_OK) {
    for (uint16_t ch = 0; ch <= channels + 1; ++ch) {
      const char* value = nullptr;
      prmgetcfgvalue(&pib, &cfg, ch, "NIF_RANGE=", PRM_MODE_QUIET, &value);
      prmgetcfgvalue(&pib, &cfg, ch, "CHAN_FILE=", PRM_MODE_QUIET, &value);
      prmgetchanvalue(&pib, &cfg, ch, "RNGC", PRM_MODE_QUIET, &value);
    }
  }
  prmcfgend(&pib, &cfg);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 2) != 0) {
    statement(data + 1, size - 1);
    std::remove("TSINTERR.LOG");
    return 0;
  }
  static const std::string file = "fuzz_parm_" + std::to_string(getpid()) + ".dta";
  const bool ok = (data[0] & 1) != 0 ? write_lines(file, data + 1, size - 1)
                                     : write_raw(file, data + 1, size - 1);
  if (!ok) return 0;
  PIB pib{};
  HNT table = nullptr;
  if (prmload(&pib, file.c_str(), &table) == PRM_RC_OK) {
    int16_t n = 0;
    NT_Size(&pib, table, &n);
    for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
      char* id = nullptr;
      const char* value = nullptr;
      if (NT_GetData(&pib, table, i, &id, nullptr) == 0)
        prmgetvalue(&pib, id, nullptr, nullptr, table, PRM_MODE_QUIET, &value);
    }
    if (FILE* null = std::fopen("/dev/null", "w")) {
      NT_Dump(&pib, table, null, NT_DUMP_TEXT);
      std::fclose(null);
    }
    NT_Destroy(&pib, table);
  }
  // The internal-error log would grow with every run.
  std::remove("TSINTERR.LOG");
  return 0;
}
