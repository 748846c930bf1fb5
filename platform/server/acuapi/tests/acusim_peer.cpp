// A second process at the far end: connects to the process that serves
// the board and runs the commands of its arguments, one line of output
// each:
//   ring P T CALLING CALLED   -> "ring R"
//   armed P T                 -> "armed R"
//   state P T STATE           -> "state R" (waits for the state)
//   tx P T N                  -> "tx R HEX" (N samples from a little after now)
//   raw HEX                   -> "raw R" (the reply's result)
//   call P T                  -> "call R STATE CALLING"
//   late                      -> "late frames" once the switch moved any
//                                (else "late none")
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acusim.h"
#include "ctlcommand.h"

int main(int argc, char** argv) {
  if (acusim_connect() != 0) {
    std::printf("connect -1\n");
    return 1;
  }
  for (int i = 1; i < argc;) {
    const std::string cmd = argv[i++];
    auto num = [&] { return i < argc ? std::atoi(argv[i++]) : -1; };
    auto str = [&] { return i < argc ? std::string(argv[i++]) : std::string(); };
    if (cmd == "ring") {
      const int p = num(), t = num();
      ACUSIM_NUMBERS n{};
      std::snprintf(n.calling, sizeof n.calling, "%s", str().c_str());
      std::snprintf(n.called, sizeof n.called, "%s", str().c_str());
      std::printf("ring %d\n", acusim_ring(p, t, &n, 0));
    } else if (cmd == "armed") {
      const int p = num(), t = num();
      std::printf("armed %d\n", acusim_wait_armed(p, t, 60000));
    } else if (cmd == "state") {
      const int p = num(), t = num(), s = num();
      std::printf("state %d\n", acusim_wait_state(ACUSIM_SLOT(p, t), s, 60000));
    } else if (cmd == "tx") {
      const int p = num(), t = num(), n = num();
      std::vector<unsigned char> out(static_cast<std::size_t>(n > 0 ? n : 0));
      const int r = acusim_tx_read(p, t, acusim_bus_index() + 160, out.data(), n, 60000);
      std::printf("tx %d %s\n", r, ctltest::hex(out).c_str());
    } else if (cmd == "raw") {
      const std::vector<unsigned char> req = ctltest::unhex(str());
      unsigned char reply[64];
      size_t len = 0;
      std::printf("raw %d\n", acusim_raw(req.data(), req.size(), reply, sizeof reply, &len));
    } else if (cmd == "call") {
      const int p = num(), t = num();
      ACUSIM_CALL c{};
      const int r = acusim_call(ACUSIM_SLOT(p, t), &c);
      std::printf("call %d %ld %s\n", r, c.state, c.calling);
    } else if (cmd == "late") {
      VSIM_LATENESS l{};
      acusim_lateness(&l, 0);
      std::printf("late %s\n", l.callbacks > 0 ? "frames" : "none");
    } else {
      std::printf("? %s\n", cmd.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
