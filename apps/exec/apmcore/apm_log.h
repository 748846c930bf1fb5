// The pieces of a log line that the message log and the user message log
// share.
#pragma once

#include <string>

// VS_MSG_PREFIX begins with 'Y' or 'y'.
bool apm_prefix_on();
// "MM/DD hh:mm:ss.hh" of the local time.
std::string apm_log_stamp();
// The current application and step, "%-5s(%04d)", or 11 blanks.
std::string apm_log_location();
// Writes one line (with its new-line) to the ring, the log file or
// standard output.
void apm_log_write(const std::string& line);
