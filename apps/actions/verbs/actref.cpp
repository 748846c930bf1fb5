// actref: the action reference of the system actions, made from their
// table (sysact.h).
//
//   actref [FILE]
// Writes the reference to FILE (standard output when none). Exit codes: 0,
// 1 FILE cannot be written.
#include <cstdio>
#include <iostream>

#include "sysact_doc.h"
#include "vsbase/fd.h"

int main(int argc, char** argv) {
  const std::string text = sysact::reference();
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  if (!vsbase::write_file(argv[1], text)) {
    std::fprintf(stderr, "actref: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
