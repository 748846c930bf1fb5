// A GSLIB client for tests: opens a TCP/IP session to node argv[1], sends
// one request to server "PROBE" and prints "open <rc> request <rc>".
#include <cstdio>

#include "gslib.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* buf = nullptr;
  int16_t ses = 0;
  const int16_t open = OpnSesGSE(150, argv[1], "PROBE", 20, 1, 64, &buf, 0, &ses);
  int16_t request = -1;
  if (open == GS_RC_OK) {
    char area[8] = {};
    request = SrqRrsGSP(ses, "PROBE", 1, "x", 1, area, sizeof area, nullptr, nullptr, nullptr);
    CloSesGS(ses);
  }
  std::printf("open %d request %d\n", open, request);
  return 0;
}
