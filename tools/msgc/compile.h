// The message catalogue compiler: source text (the format described at the
// top of common/comnlib/messages/EMSG.txt) to the binary message file.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace msgc {

// Compiles the source read from `in`; every error goes to `errors` as
// "SOURCE:LINE: text". True with the file's bytes in `out`.
bool compile(std::istream& in, const std::string& src, std::vector<unsigned char>& out,
             std::ostream& errors);

}  // namespace msgc
