// The conversion of a state-table program into a REXX program that runs
// under the REXX executor's RXrun: the steps in stored order, each a
// labelled clause that calls its action (or, for a few system actions,
// plain REXX) and follows its result edges. Texts of the table become
// quoted constants or comments, never code: a value written as a name must
// be a REXX symbol, or the conversion fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "actions.h"

namespace appstor {

// An action definition as the converter names it.
struct ActionInfo {
  std::string name;
  std::array<std::string, ACT_EDGES> labels;
};

// Finds the definition of an action key (8 bytes as the step holds it):
// 0 found, DBIFC_RC_NOT_FOUND when no action database has it, another code
// when reading failed (nothing is written for the step).
using ActionLookup = std::function<int16_t(std::string_view key, ActionInfo& out)>;

// The program of `steps` (170-byte step records; a last part shorter than
// a step is left out) for application `appl` converted at `stamp` (24
// characters): 0 and the text in `out`, or VAD_RC_MALFORMED when a value
// the program would write as a name is not a REXX symbol.
int32_t convert_steps(std::string_view steps, std::string_view appl, std::string_view stamp,
                      const ActionLookup& lookup, std::string& out);

// A REXX symbol: letters, digits and . ! ? _ @ # $, at least one.
bool rexx_symbol(std::string_view s);

// The local time as the program's header shows it ("Sun Dec 13 19:47:12
// 2026"), in the C locale.
std::string conversion_stamp(int64_t seconds);

}  // namespace appstor
