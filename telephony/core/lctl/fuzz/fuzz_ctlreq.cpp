// The control sub-server's outside input: one request of a client (or of
// the host's management path) to its control instance, as the host
// forwards it: the attachment table, trace switches and flushes by scope,
// a line's diagnostic recording, the statistics dump. Every request is
// answered by that instance with its function's TSD_RET, and the
// attachment table stays consistent.
#include "ctlfuzz.h"

namespace {

using ctlfuzz::Bytes;
using fuzzsubsrv::raw;
using fuzzsubsrv::request;

void seeds(const fuzzseeds::Add& add) {
  const auto one = [&](int16_t sender, const Bytes& stream) {
    Bytes in;
    ctlfuzz::put(in, sender, stream);
    add(in);
  };
  one(1, request(CSF_SYSINFO, {{CSD_ATREQ, {}}, {CSD_ATREQ2, {}}}));
  TRACESW sw{};
  sw.abSw[0] = '1';
  sw.abSw[1] = 't';
  for (uint16_t scope = TRSCOPE_INSTANCE; scope <= TRSCOPE_LINE; ++scope) {
    const CSD_SETTRACESW_DATA cmd{scope, 1, COMP_NIF, 1, sw};
    one(ctlfuzz::kSessions, request(CSF_SETTRACE, {{CSD_SETTRACESW, raw(cmd)}}));
    one(1, request(CSF_SETTRACEMEM, {{CSD_SETTRACESW, raw(cmd)}}));
  }
  one(1,
      request(CSF_FLUSHTRACE,
              {{CSD_SETTRACESW, raw(CSD_SETTRACESW_DATA{TRSCOPE_SESSION, -1, 0, 0, TRACESW{}})}}));
  one(ctlfuzz::kSessions, request(CSF_DIAGREC, {{CSD_DIAGREC, raw(CSD_DIAGREC_DATA{1, 2})}}));
  one(1, request(CSF_DUMPSTATS, {}));
  one(1, request(77, {}));
  ctlfuzz::api_seeds(add);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsubsrv::leaks_at_exit(argc, argv);
  fuzzseeds::write_seeds(seeds);
  ctlfuzz::host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  ctlfuzz::Request r{};
  TSD_RET_DATA ret{};
  if (!ctlfuzz::next(data, size, &at, &r) || !ctlfuzz::ask(r, &ret)) return 0;
  ctlfuzz::check_table();
  ctlfuzz::detach_all();
  ctlfuzz::serve_managers();
  return 0;
}
