#include "lineconf.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lineconf {

std::string params(const std::map<std::string, std::string>& set) {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"ADWT", "50"}, {"ANID", "20"},  {"OUTB", "Yes"}, {"INHK", "0"},   {"CLWT", "30"},
      {"ANSM", "3"},  {"PCNT", "0"},   {"PXNS", "0"},   {"PXSL", "0"},   {"PNNS", "0"},
      {"PNSL", "0"},  {"TNSL", "0"},   {"TSL", "0"},    {"INDT", "T"},   {"CLAN", "1"},
      {"WHAT", "0"},  {"NTMT", "100"}, {"NIMT", "100"}, {"ETMT", "100"}, {"EIMT", "100"},
      {"TDEB", "0"},  {"TGNB", "0"},   {"TTLK", "0"},   {"TEDG", "0"},   {"PSTM", "0"},
      {"TIDD", "0"},  {"SBNC", "0"}};
  for (const char* k :
       {"ALOW", "ADGL", "BLOW", "CNSG", "CNSL", "DTDB", "DTWP", "DTVP", "HEDG", "H1BX",
        "H1CL", "H1TA", "H1TB", "HIGL", "HISZ", "IFLG", "L1BX", "L1CL", "L1RX", "L1TA",
        "L1TB", "L2BX", "L2RN", "L2TA", "L2TB", "LOGL", "LFQ2", "LFQ3", "LFQ1", "XANS",
        "PXIR", "MXT2", "MXT3", "MXT1", "NRBG", "NDNA", "PNAS", "NBSY", "PFTM", "PRGN",
        "PQTM", "PSVL", "STDY", "TMF2", "TMF3", "TMF1", "UPF2", "UPF3", "UPF1"})
    keys.emplace_back(k, "2");
  for (const auto& [k, v] : set) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == k; });
    if (it != keys.end())
      it->second = v;
    else
      keys.emplace_back(k, v);
  }
  std::string p;
  for (const auto& [k, v] : keys) p += "PARM_ID=" + k + " VALUE=" + v + " ;\n";
  return p;
}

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
