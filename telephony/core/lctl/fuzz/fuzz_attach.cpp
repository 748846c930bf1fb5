// The attach handling of the control sub-server: runs of attach and detach
// requests of three sessions (and the management path), with device,
// period, implementation and instance ranges, phone numbers and device
// requirement texts as clients send them. Every request is answered with
// its TSD_RET; after each the attachment table and the resource records
// agree, and once every session is detached nothing stays held.
#include "ctlfuzz.h"

namespace {

using ctlfuzz::Bytes;
using fuzzsubsrv::raw;
using fuzzsubsrv::request;

constexpr int kRun = 16;  // requests of one input at most

Bytes attach(int16_t device, const fuzzsubsrv::Elements& more = {}) {
  fuzzsubsrv::Elements e{{CSD_ATCHCMD, raw(CSD_ATCHCMD_DATA{device, 1, 1, 1})}};
  e.insert(e.end(), more.begin(), more.end());
  return request(CSF_ATTACH, e);
}

void seeds(const fuzzseeds::Add& add) {
  ctlfuzz::api_seeds(add);
  const Bytes impl = [] {
    Bytes b = raw(uint16_t{ATCHREQ_IMPL});
    for (uint32_t v : {0u, 0xFFFFFFFFu}) {
      const Bytes x = raw(v);
      b.insert(b.end(), x.begin(), x.end());
    }
    return b;
  }();
  Bytes inst = raw(uint16_t{ATCHREQ_INST});
  for (int16_t v : {int16_t{1}, int16_t{2}}) {
    const Bytes x = raw(v);
    inst.insert(inst.end(), x.begin(), x.end());
  }
  Bytes phone = raw(uint16_t{ATCHREQ_PHONE});
  const Bytes number = fuzzseeds::bytes("555 0102");
  const Bytes n = raw(static_cast<uint16_t>(number.size()));
  phone.insert(phone.end(), n.begin(), n.end());
  phone.insert(phone.end(), number.begin(), number.end());
  Bytes run;
  ctlfuzz::put(run, 0, attach(COMP_NIF, {{CSD_ATCHREQ, phone}}));
  ctlfuzz::put(run, 0, attach(COMP_VP, {{CSD_ATCHREQ, impl}, {CSD_ATCHREQ, inst}}));
  ctlfuzz::put(run, 1, attach(COMP_VP, {{CSD_ATCHDEVREQ, fuzzseeds::bytes(" CODEC = G711 ")}}));
  ctlfuzz::put(run, 1, attach(COMP_VP));
  ctlfuzz::put(run, 0,
               request(CSF_DETACH, {{CSD_DETACHCMD, raw(CSD_DETACHCMD_DATA{COMP_VP, -1})}}));
  ctlfuzz::put(run, 2, attach(COMP_VP, {{CSD_ATCHDEVREQ, fuzzseeds::bytes("QUERY")}}));
  ctlfuzz::put(run, 0,
               request(CSF_DETACH, {{CSD_DETACHCMD, raw(CSD_DETACHCMD_DATA{CS_DETACH_ALL, -1})}}));
  add(run);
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
  bool any = false;
  for (int n = 0; n < kRun && ctlfuzz::next(data, size, &at, &r); ++n) {
    uint16_t function = 0;
    if (r.size >= TLDS_ELEMENT_HEAD + 2) std::memcpy(&function, r.data + TLDS_ELEMENT_HEAD, 2);
    if (function != CSF_ATTACH && function != CSF_DETACH) continue;
    if (!ctlfuzz::ask(r, &ret)) continue;
    any = true;
    ctlfuzz::check_table();
  }
  if (any) ctlfuzz::detach_all();
  ctlfuzz::serve_managers();
  return 0;
}
