// The files of a Telephony Server with ACUTRNK lines on the simulated
// trunk board: the parameter file every line reads, the voice channels'
// parameters and the "TYPE=" statements.
#pragma once

#include <cstdlib>
#include <string>

#include "testenv.h"

namespace lineconf {

// Every key a line reads (line, voice channel, call progress and board):
// first numbers wait 0.5 s, the inter-digit wait 0.2 s, outbound calls
// allowed, on hook at start, default wait 30 s, no silence hang-up, no
// hang-up acknowledgement wait.
inline std::string params(const std::string& extra = "") {
  std::string p =
      "PARM_ID=ADWT VALUE=50 ;\nPARM_ID=ANID VALUE=20 ;\nPARM_ID=OUTB VALUE=Yes ;\n"
      "PARM_ID=INHK VALUE=0 ;\nPARM_ID=CLWT VALUE=30 ;\nPARM_ID=ANSM VALUE=3 ;\n"
      "PARM_ID=PCNT VALUE=0 ;\nPARM_ID=PXNS VALUE=0 ;\nPARM_ID=PXSL VALUE=0 ;\n"
      "PARM_ID=PNNS VALUE=0 ;\nPARM_ID=PNSL VALUE=0 ;\nPARM_ID=TNSL VALUE=0 ;\n"
      "PARM_ID=TSL VALUE=0 ;\nPARM_ID=INDT VALUE=T ;\nPARM_ID=CLAN VALUE=1 ;\n"
      "PARM_ID=WHAT VALUE=0 ;\nPARM_ID=NTMT VALUE=100 ;\nPARM_ID=NIMT VALUE=100 ;\n"
      "PARM_ID=ETMT VALUE=100 ;\nPARM_ID=EIMT VALUE=100 ;\n"
      "PARM_ID=TDEB VALUE=0 ;\nPARM_ID=TGNB VALUE=0 ;\nPARM_ID=TTLK VALUE=0 ;\n"
      "PARM_ID=TEDG VALUE=0 ;\n"
      "PARM_ID=PSTM VALUE=0 ;\nPARM_ID=TIDD VALUE=0 ;\nPARM_ID=SBNC VALUE=0 ;\n";
  for (const char* k :
       {"ALOW", "ADGL", "BLOW", "CNSG", "CNSL", "DTDB", "DTWP", "DTVP", "HEDG", "H1BX",
        "H1CL", "H1TA", "H1TB", "HIGL", "HISZ", "IFLG", "L1BX", "L1CL", "L1RX", "L1TA",
        "L1TB", "L2BX", "L2RN", "L2TA", "L2TB", "LOGL", "LFQ2", "LFQ3", "LFQ1", "XANS",
        "PXIR", "MXT2", "MXT3", "MXT1", "NRBG", "NDNA", "PNAS", "NBSY", "PFTM", "PRGN",
        "PQTM", "PSVL", "STDY", "TMF2", "TMF3", "TMF1", "UPF2", "UPF3", "UPF1"})
    p += std::string("PARM_ID=") + k + " VALUE=2 ;\n";
  return p + extra;
}

// Writes `text` as the parameter file `name`, scrambled by the program
// `tool`: whether it was.
inline bool scramble_with(const std::string& tool, const std::string& text,
                          const std::string& name) {
  vstest::write_file(name + ".txt", text);
  const std::string cmd = tool + " " + name + ".txt " + name;
  return std::system(cmd.c_str()) == 0;
}
inline bool scramble(const std::string& text, const std::string& name) {
  return scramble_with(vstest::bin("scramble"), text, name);
}

// The "TYPE=" statements of `lines` lines (the first two with phone
// numbers "4711" and "4712"), as many voice instances and voice-function
// test instances, and with `asy` as many asynchronous-play test instances.
inline std::string statements(int lines, bool asy = false) {
  const std::string n = std::to_string(lines);
  return "TYPE=INF\n  TOTAL_NIF=" + n + " TOTAL_VP=" + n + " TOTAL_IV=" + n +
         " TOTAL_ASY=" + (asy ? n : "0") +
         " TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0 TOTAL_STI=0 TOTAL_STO=0\n;\n"
         "TYPE=NIF\n  QUANTITY=" +
         n + " DLL=ACUTRNK DEF_FILE=LINEDEF.DTA" +
         "\n  PHONE_NO_1=\"4711\" PHONE_NO_2=\"4712\"\n;\n"
         "TYPE=VP\n  QUANTITY=" +
         n +
         " DLL=DLGVOICE DEF_FILE=VPDEF.DTA TRACE_INIT=1234567\n;\n"
         "TYPE=IV\n  QUANTITY=" +
         n + " DLL=TSTIV\n;\n" + (asy ? "TYPE=ASY\n  QUANTITY=" + n + " DLL=TSTASY\n;\n" : "");
}

// The voice channels' parameters.
inline const char kVoiceParams[] =
    "PARM_ID=RECF VALUE=64 ;\nPARM_ID=TITM VALUE=30 ;\nPARM_ID=TTMO VALUE=100 ;\n"
    "PARM_ID=AGC VALUE=Yes ;\nPARM_ID=DPD VALUE=n ;\nPARM_ID=RSIL VALUE=5 ;\n";

// The trunk timeslot of line i on an E1 port (1-15, 17-31).
inline int timeslot_of(int line) {
  const int r = line % 30;
  return r < 15 ? r + 1 : r + 2;
}

}  // namespace lineconf
