// What the configuration library's tests share: a fresh directory per case
// holding an installation made from a table of cards (HARDWARE.LST,
// TSHARD.CFG, scrambled definition files with their HEADER statements),
// and a model and status read from it, freed however the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "casedir.h"
#include "phconfig.h"
#include "scramble.h"
#include "testenv.h"
#include "textpars.h"
#include "treepaths.h"

namespace phtest {

using Dir = vstest::CaseDir;

inline void put(const std::string& name, const std::string& text) {
  vstest::write_file(name, text);
}
inline std::string get(const std::string& name) { return vstest::read_file(name); }
inline bool present(const std::string& name) { return std::filesystem::exists(name); }

// A file of the sample installation.
inline std::string sample(const char* name) {
  return get(vstest::source_path(VS_SAMPLE "/" + std::string(name)));
}

using vstest::put_scrambled;

// The lines of a scrambled file, each with its line feed.
inline std::string get_scrambled(const std::string& name) {
  std::string out;
  FILE* f = slf_open(name.c_str(), "r");
  if (f == nullptr) return "<none>";
  char buf[SLF_LINE_BUF];
  while (slf_getline(f, buf) > 0) out += buf;
  slf_close(f);
  return out;
}

// One card of the hardware list; its definition file gets a HEADER with
// the card (short name = name) and the driver.
struct Card {
  const char* word;  // TSHARD.CFG type word
  const char* name;
  const char* def;
  const char* device;
  int lines;
  int instance;
  int start;
  int end;
  bool enabled = true;
  bool echo = false;
};

// The header and parameter statements of a definition file.
struct Def {
  std::string file;
  std::string driver;
  std::string generic;
  std::string params = "BOTH";  // BOARD, CHANNEL, BOTH or none
  std::string resource = "SHARED";
  std::string cards;  // " CARD=... SNAME=...:" lines
  std::string body;   // "PARM_ID=" statements
};

inline std::string card_line(const std::string& name, const char* net = "VP") {
  return " CARD=\"Card " + name + "\" SNAME=" + name + " TECH=PCI RSC=SHARED CON=SC NET=" + net +
         ":\n";
}

inline void put_def(const Def& d) {
  put_scrambled(d.file, "TYPE=HEADER VERSION=3 VENDOR=Sim DLL=" + d.driver +
                            (d.params.empty() ? "" : " PARAMS=" + d.params) +
                            " GEN_NAME=" + d.generic + "\n" + d.cards + ";\n" + d.body);
}

// HARDWARE.LST of the cards' names and the virtual cards, TSHARD.CFG of
// the cards, and the virtual cards' and echo canceller's definitions.
void install(const std::vector<Card>& cards);

// A model read from the installation and a status on it.
class Config {
 public:
  explicit Config(int32_t installed_lines = 0);
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  TSCFG_STATUS* operator->() const { return s_; }
  TSCFG_STATUS* get() const { return s_; }
  SETUP_STATUS* model() const { return m_; }

 private:
  SETUP_STATUS* m_;
  TSCFG_STATUS* s_;
};

template <typename T>
int count(T* list) {
  return s_sizeof_dbl_list(reinterpret_cast<DBL_ITEM*>(list));
}
template <typename T>
T* at(T* list, int index) {
  return reinterpret_cast<T*>(s_find_dbl_item(reinterpret_cast<DBL_ITEM*>(list), index));
}

// "type:quantity@chan_start[nif_lower-nif_upper]" per VSTS entry.
std::string entries(const TSCFG_STATUS* s);
// "type:lower-upper[nif_lower-nif_upper]file" per channel group.
std::string groups(const TSCFG_STATUS* s);

}  // namespace phtest
