// msgc: compiles a message catalogue source into the binary message file.
//
//   msgc SOURCE OUTPUT
//
// The source format is described at the top of
// common/comnlib/messages/EMSG.txt. Every error is reported as
// "SOURCE:LINE: text" and no output is written; exit code 0 or 1.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "compile.h"
#include "vsbase/fd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: msgc SOURCE OUTPUT\n";
    return 1;
  }
  const std::string src = argv[1];
  std::string text;
  if (!vsbase::read_file(src.c_str(), text)) {
    std::cerr << src << ": cannot open\n";
    return 1;
  }
  std::istringstream in(text);
  std::vector<unsigned char> out;
  if (!msgc::compile(in, src, out, std::cerr)) return 1;
  const std::string dst = argv[2];
  const std::string tmp = dst + ".tmp";
  if (!vsbase::write_file(
          tmp.c_str(), std::string_view(reinterpret_cast<const char*>(out.data()), out.size()))) {
    std::cerr << dst << ": cannot write\n";
    std::remove(tmp.c_str());
    return 1;
  }
  if (std::rename(tmp.c_str(), dst.c_str()) != 0) {
    std::cerr << dst << ": cannot write\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
