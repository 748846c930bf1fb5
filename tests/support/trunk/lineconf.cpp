#include "lineconf.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "treepaths.h"

namespace lineconf {

namespace {

// The lines of a parameter file of the sample installation.
std::string sample_file(const char* name) {
  std::ifstream in(vstest::source_path(std::string(VS_SAMPLE_DIR "/") + name), std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read the sample's ") + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string params(const std::map<std::string, std::string>& set) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::istringstream in(sample_file("LINEDEF.TXT"));
  for (std::string line; std::getline(in, line);) {
    char key[16] = {}, value[64] = {};
    if (std::sscanf(line.c_str(), "PARM_ID=%15s VALUE=%63s", key, value) == 2)
      keys.emplace_back(key, value);
  }
  // The line tests keep a wait-for-call cycle of 30 s (the sample's is 5).
  std::map<std::string, std::string> given{{"CLWT", "30"}};
  for (const auto& kv : set) given[kv.first] = kv.second;
  for (const auto& kv : given) {
    auto it =
        std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == kv.first; });
    if (it != keys.end())
      it->second = kv.second;
    else
      keys.emplace_back(kv.first, kv.second);
  }
  std::string p;
  for (const auto& [k, v] : keys) p += "PARM_ID=" + k + " VALUE=" + v + " ;\n";
  return p;
}

std::string voice_params() { return sample_file("VPDEF.TXT"); }

std::string statements(int lines, bool asy, int ext, const std::string& nif) {
  const std::string n = std::to_string(lines);
  return "TYPE=INF\n  TOTAL_NIF=" + n + " TOTAL_VP=" + n + " TOTAL_IV=" + n +
         " TOTAL_ASY=" + (asy ? n : "0") + " TOTAL_EXT=" + std::to_string(ext) +
         " TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0 TOTAL_STI=0 TOTAL_STO=0\n;\n"
         "TYPE=NIF\n  QUANTITY=" +
         n + " DLL=ACUTRNK DEF_FILE=LINEDEF.DTA" + (nif.empty() ? "" : " " + nif) +
         "\n  PHONE_NO_1=\"4711\" PHONE_NO_2=\"4712\"\n;\n"
         "TYPE=VP\n  QUANTITY=" +
         n +
         " DLL=DLGVOICE DEF_FILE=VPDEF.DTA TRACE_INIT=1234567\n;\n"
         "TYPE=IV\n  QUANTITY=" +
         n + " DLL=TSTIV\n;\n" + (asy ? "TYPE=ASY\n  QUANTITY=" + n + " DLL=TSTASY\n;\n" : "");
}

int timeslot_of(int line) {
  const int r = line % 30;
  return r < 15 ? r + 1 : r + 2;
}

}  // namespace lineconf
