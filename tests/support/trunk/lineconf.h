// The files of a Telephony Server with ACUTRNK lines on the simulated
// trunk board: the parameter file every line reads, the voice channels'
// parameters and the "TYPE=" statements.
#pragma once

#include <map>
#include <string>

namespace lineconf {

// Every key a line reads (line, voice channel, call progress and board):
// first numbers wait 0.5 s, the inter-digit wait 0.2 s, outbound calls
// allowed, on hook at start, default wait 30 s, no silence hang-up, no
// hang-up acknowledgement wait.
// `set` replaces values ({"ANID", "5"}) or adds keys.
std::string params(const std::map<std::string, std::string>& set = {});

// The "TYPE=" statements of `lines` lines (the first two with phone
// numbers "4711" and "4712"), as many voice instances and voice-function
// test instances, with `asy` as many asynchronous-play test instances, and
// `ext` agent-extension instances without a sub-server (a test speaks for
// them); `nif` adds keywords to the line statement.
std::string statements(int lines, bool asy = false, int ext = 0, const std::string& nif = {});

// The voice channels' parameters.
inline const char kVoiceParams[] =
    "PARM_ID=RECF VALUE=64 ;\nPARM_ID=TITM VALUE=30 ;\nPARM_ID=TTMO VALUE=100 ;\n"
    "PARM_ID=AGC VALUE=Yes ;\nPARM_ID=DPD VALUE=n ;\nPARM_ID=RSIL VALUE=5 ;\n";

// The trunk timeslot of line i on an E1 port (1-15, 17-31).
int timeslot_of(int line);

}  // namespace lineconf
