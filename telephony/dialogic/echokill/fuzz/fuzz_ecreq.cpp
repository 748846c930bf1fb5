// The echo-cancel sub-server's outside input: a client's request to the
// echo-cancel instance attached to its session, as the host forwards it.
// The instance serves no function of a client: every request is answered
// by that instance with funrc -1 and the function in aux.
#include "fuzz_subsrv.h"

namespace {

using fuzzsubsrv::Bytes;
using fuzzsubsrv::check;

constexpr uint32_t kEchoType = COMP_EC;  // the server type of its answers

int16_t g_ec = -1;

fuzzsubsrv::Host& host() {
  static fuzzsubsrv::Host& h = []() -> fuzzsubsrv::Host& {
    fuzzsubsrv::param_file("ECINT.DTA", "PARM_ID=ECEX VALUE=N ;\n");
    static fuzzsubsrv::Host h(1, 4,
                              "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=1\n;\n"
                              "TYPE=NIF\n  QUANTITY=4 DLL=TSTLINE\n;\n"
                              "TYPE=EC\n  QUANTITY=1 DLL=ECHOKILL DEF_FILE=ECINT.DTA "
                              "DEV_NAME=dxxxB3\n;\n");
    check(h.attach(0, COMP_NIF) == 0 && h.attach(0, COMP_EC) == 0);
    g_ec = fuzzsubsrv::Host::attached(0, COMP_EC);
    return h;
  }();
  return h;
}

void seeds(const fuzzseeds::Add& add) {
  fuzzsubsrv::add_api_seeds(add, COMP_EC, [](int16_t s) {
    VAattach(s, COMP_EC, "");
    VA_PARM parm{};
    parm.res_type = 8;
    VAsetparm(s, &parm);
  });
  for (uint16_t function : {1, 2, 3, 16385})
    add(fuzzsubsrv::request(function, {{100, Bytes(8, 0)}}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsubsrv::leaks_at_exit(argc, argv);
  fuzzseeds::write_seeds(seeds);
  host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsubsrv::Host& h = host();
  TSD_RET_DATA ret{};
  if (!h.forward(h.session(0), MSG_ADDR(COMP_EC, g_ec), kEchoType, data, size, &ret)) return 0;
  check(ret.sFunRc == -1 && ret.lAux == ret.usFunc);
  return 0;
}
