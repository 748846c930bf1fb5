// The files of a Telephony Server with ACUTRNK lines on the simulated
// trunk board: the parameter file every line reads, the voice channels'
// parameters and the "TYPE=" statements.
#pragma once

#include <map>
#include <string>

namespace lineconf {

// The sample installation's line parameters (sample/LINEDEF.TXT: every key
// a line reads): first numbers wait 0.5 s, the inter-digit wait 0.2 s,
// outbound calls allowed, on hook at start, default wait 30 s, no silence
// hang-up, no hang-up acknowledgement wait.
// `set` replaces values ({"ANID", "5"}) or adds keys.
std::string params(const std::map<std::string, std::string>& set = {});

// The "TYPE=" statements of `lines` lines (the first two with phone
// numbers "4711" and "4712"), as many voice instances and voice-function
// test instances, with `asy` as many asynchronous-play test instances, and
// `ext` agent-extension instances without a sub-server (a test speaks for
// them); `nif` adds keywords to the line statement.
std::string statements(int lines, bool asy = false, int ext = 0, const std::string& nif = {});

// The sample installation's voice-channel parameters (sample/VPDEF.TXT).
std::string voice_params();

// The trunk timeslot of line i on an E1 port (1-15, 17-31).
int timeslot_of(int line);

}  // namespace lineconf
