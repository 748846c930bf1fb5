// The line sub-server's outside input: a client's request to the line
// attached to its session, as the host forwards it (calls made and waited
// for, line status and state, the extended-call functions, listening,
// line information and parameters), on the simulated trunk board. Every
// request is answered by that line with its function's TSD_RET. A wait
// the client asks for that lasts longer than half a second is not sent.
#include "linefuzz.h"

namespace {

// Two ACUTRNK lines with DLGVOICE voice channels, booted once, line 0
// attached to session 0.
fuzzsubsrv::Host& host() {
  static fuzzsubsrv::Host& h = []() -> fuzzsubsrv::Host& {
    fuzzsubsrv::param_file("LINEDEF.DTA", lineconf::params({{"CLWT", "1"}}));
    fuzzsubsrv::param_file("VPDEF.DTA", lineconf::voice_params());
    static fuzzsubsrv::Host h(2, 2, lineconf::statements(2));
    linefuzz::check(h.attach(0, COMP_NIF) == 0);
    return h;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsubsrv::leaks_at_exit(argc, argv);
  fuzzseeds::write_seeds(linefuzz::api_seeds);
  host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  linefuzz::ask(host(), 0, data, size);
  return 0;
}
