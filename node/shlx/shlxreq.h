// The command server's requests and the shell's output: the GS request
// record as the command server takes it, the text written to the shell for
// a command, the end pattern that closes each command's output, and the
// line ends of that output. All of it is outside input (the request from
// the network, the output from whatever the command prints).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gsrec.h"

namespace shlx {

// The prompt marker and the end pattern: marker, CR LF, CR LF, marker.
inline constexpr std::array<uint8_t, 6> kMarker = {0xAD, 0xAD, 0xFF, 0xFF, 0xBD, 0xBD};
inline constexpr size_t kPatternSize = 16;
const std::array<uint8_t, kPatternSize>& end_pattern();

inline constexpr size_t kReceiveSize = 16384;  // bytes received into the request buffer
inline constexpr uint16_t kOutputMax = 16368;  // most output bytes of one reply
inline constexpr char kServerName[] = "OSCMDS  ";

// Function codes that carry a command.
inline constexpr int16_t kFnCommand = GS_FN_COMMAND;  // what the node sends
inline constexpr int16_t kFnCommand317 = -317;
inline constexpr int16_t kFnCommand256 = GS_FN_COMMAND_256;
inline constexpr int16_t kFnCommandAt16 = GS_FN_COMMAND_AT16;  // text 16 bytes into the data

// A request taken apart: a reply code to answer at once (no command runs),
// or 0 with the command and the output limit.
struct Request {
  int16_t reply = 0;
  std::string command;
  uint16_t limit = 0;
};

// The record of `size` received bytes. Data past what arrived is never
// read; a NUL ends the command text.
Request parse_request(const uint8_t* record, size_t size);

// What the shell is given for a command: the command evaluated as it
// stands (a syntax error or an exit ends only that command or the shell,
// never mixes with what follows), its standard input closed, then the
// printf of the end pattern on a fresh line.
std::string shell_input(std::string_view command);
// The end pattern's printf alone (the shell's first prompt).
std::string marker_command();

// Finds the end pattern in a stream fed in pieces, also across pieces.
class EndScanner {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // Returns the offset in this piece just past the pattern, or npos.
  size_t feed(const uint8_t* data, size_t size);
  void reset() { held_ = 0; }

 private:
  std::array<uint8_t, kPatternSize - 1> tail_{};
  size_t held_ = 0;
};

// LF not preceded by CR becomes CR LF, also across pieces.
class CrLf {
 public:
  void append(std::string& out, const uint8_t* data, size_t size);
  void reset() { last_cr_ = false; }

 private:
  bool last_cr_ = false;
};

// The reply text of a command's output `out` (line ends already CR LF)
// in front of which `echo` stands: everything up to the last LF at or
// before the end pattern's start `pattern_at` (an offset in echo + out).
// Returns the text's length (up to and with that LF).
size_t text_before(const std::string& collected, size_t pattern_at);

}  // namespace shlx
