// scramble: writes a scrambled line file (the system data file
// "SYSDATA.SYS", parameter data files) from a plain text file.
//
//   scramble TEXT-FILE SCRAMBLED-FILE
//
// Each line of the text file (LF or CR LF) becomes one record. Lines are at
// most 255 bytes. Exit code 0, or 1 with a message on standard error (and
// no output file).
#include "scramble.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "vsbase/fd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: scramble TEXT-FILE SCRAMBLED-FILE\n";
    return 1;
  }
  std::string text;
  if (!vsbase::read_file(argv[1], text)) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  FILE* out = slf_open(argv[2], "w");
  if (out == nullptr) {
    std::cerr << argv[2] << ": cannot create (error " << slf_error() << ")\n";
    return 1;
  }
  std::istringstream in(text);
  std::string line;
  int no = 0;
  bool ok = true;
  while (ok && std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > SLF_MAX_LINE || line.find('\0') != std::string::npos) {
      std::cerr << argv[1] << ":" << no << ": line longer than " << SLF_MAX_LINE
                << " bytes or holding a NUL\n";
      ok = false;
    } else if (slf_putline(out, line.c_str()) != 0) {
      std::cerr << argv[2] << ": write failed\n";
      ok = false;
    }
  }
  if (slf_close(out) != 0 && ok) {
    std::cerr << argv[2] << ": write failed\n";
    ok = false;
  }
  if (!ok) std::remove(argv[2]);
  return ok ? 0 : 1;
}
