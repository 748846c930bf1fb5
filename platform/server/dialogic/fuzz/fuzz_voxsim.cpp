// Commands from another process: any bytes as one command, served as the
// control socket serves them. Whatever comes, the answer is a well-formed
// reply, and nothing reads or writes outside the command; the library goes
// on serving. Waits are cut to nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../ctlwire.h"
#include "../remote.h"
#include "fuzz_seeds.h"
#include "voxlib.h"
#include "voxsim.h"

namespace {

const fuzzseeds::Add* g_add = nullptr;
void keep(const std::vector<std::uint8_t>& req) { (*g_add)(req); }

// One command of every kind, as the controls make them.
void seeds(const fuzzseeds::Add& add) {
  g_add = &add;
  voxsim::remote::set_tap(&keep);
  const unsigned char audio[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char out[16];
  char digits[16];
  // vsim_ts_feed and vsim_ts_heard send commands in this process too; the
  // others are commands only when connected, so they are written here as
  // the forwarding forms make them.
  vsim_ts_feed(100, -1, audio, sizeof audio);
  vsim_ts_heard(2048, digits, sizeof digits, 1, 0);
  voxsim::remote::now_ms();
  voxsim::remote::ts_bytes(100, audio, sizeof audio, 1);
  voxsim::remote::ts_silence(100);
  voxsim::remote::ts_read(100, 0, out, sizeof out);
  voxsim::remote::ts_digits(100, "12#", DG_DTMF, 0, 50);
  voxsim::remote::ts_loop_current(100, 0, 10);
  voxsim::remote::ts_hangup(100, VSIM_HUP_TONE, 3, 0);
  voxsim::remote::ts_clear(100);
  VSIM_LATENESS late;
  voxsim::remote::lateness(VSIM_STAGE_CALLBACKS, &late, 1);
  voxsim::remote::lateness(VSIM_STAGE_RETURNS, &late, 0);
  voxsim::remote::set_tap(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  voxsim::remote::set_wait_cap(0);
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> copy(data, data + size);
  const std::vector<std::uint8_t> rep = voxsim::remote::serve(copy.data(), copy.size());
  std::int32_t result = 0;
  voxsim::ctl::Reader body(nullptr, 0);
  if (!voxsim::ctl::parse_reply(voxsim::remote::kMagic, rep, &result, &body)) std::abort();
  return 0;
}
