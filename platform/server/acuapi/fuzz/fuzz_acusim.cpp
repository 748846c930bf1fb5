// Commands from another process: any bytes as one command, served by the
// board as the control socket serves them. Whatever comes, the answer is a
// well-formed reply, and nothing reads or writes outside the command; the
// board goes on serving. Waits are cut to nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../wire.h"
#include "acuapi.h"
#include "acusim.h"
#include "fuzz_seeds.h"
#include "voxlib.h"

namespace {

const fuzzseeds::Add* g_add = nullptr;
void keep(const std::vector<std::uint8_t>& req) { (*g_add)(req); }

// One request of every kind, as the controls make them.
void seeds(const fuzzseeds::Add& add) {
  g_add = &add;
  acusim::wire::set_tap(&keep);
  acusim_set_cards(1, 5, S_DPNSS);
  ACUSIM_PORT port{S_ETS300, 1, 1, ACUSIM_E1_SLOTS, 1u << 16, 1};
  acusim_set_port(1, &port);
  ACUSIM_NUMBERS n{};
  n.calling[0] = '1';
  n.called[0] = '2';
  n.divert = ACU_DIVERT_BUSY;
  acusim_ring(0, 1, &n, 10);
  acusim_numbers(ACUSIM_SLOT(0, 1), &n, 0);
  acusim_clear(0x8001, LC_NUMBER_BUSY, 5);
  ACUSIM_PLAN plan{};
  plan.nsteps = 2;
  plan.steps[0] = ACUSIM_STEP{ACUL_CS_OUTGOING_RINGING, 0, 10};
  plan.steps[1] = ACUSIM_STEP{ACUL_CS_CALL_CONNECTED, 0, 20};
  plan.cpa = VSIM_CPA{CR_CNCT, CON_PVD, 40, 0, 0, 0, 30};
  acusim_plan("123", &plan);
  acusim_plan("123", nullptr);
  acusim_reject(ACUSIM_SLOT(0, 1), 1, 1);
  acusim_hold(ACUSIM_SLOT(0, 1), 1);
  acusim_transit(0x8001, "TEXT", 0);
  char text[64];
  acusim_transit_read(0x8001, text, sizeof text);
  ACUSIM_CALL call;
  acusim_call(ACUSIM_SLOT(0, 1), &call);
  acusim_call_last(0x8001, &call);
  acusim_slot(0, 1);
  acusim_wait_armed(0, 1, 0);
  acusim_wait_state(0x8001, ACUL_CS_IDLE, 0);
  const unsigned char audio[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  acusim_rx_bytes(0, 1, audio, sizeof audio, 1);
  acusim_rx_feed(0, 1, -1, audio, sizeof audio);
  acusim_rx_silence(0, 1);
  acusim_rx_digits(0, 1, "12#", DG_DTMF, 0, 100);
  unsigned char out[16];
  acusim_tx_read(0, 1, 0, out, sizeof out, 0);
  acusim_tx_digits(0, 1, text, sizeof text);
  ACUSIM_LOOK looks[2]{};
  looks[0].ts = 1;
  looks[0].cap = sizeof out;
  looks[0].out = out;
  looks[0].call = 0x8001;
  looks[1].port = 1;
  looks[1].ts = 2;
  looks[1].digits_seen = 1;
  acusim_look(looks, 2, nullptr);
  acusim_wait_digits(0, 1, 1, 0);
  acusim_join(0, 1, 1, 2);
  acusim_bus_index();
  int a, b, c, d;
  acusim_output(0, 16, 1, &a, &b, &c, &d);
  acusim_log_count();
  ACUSIM_LOG e;
  acusim_log_get(1, &e);
  acusim_log_find("call_openin", 1);
  acusim_fail("call_event", ERR_RESPONSE, 1);
  acusim_fail_clear("call_event");
  acusim_fail_clear(nullptr);
  acusim_reset();
  acusim::wire::set_tap(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  acusim::wire::set_wait_cap(0);
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> copy(data, data + size);
  const std::vector<std::uint8_t> rep = acusim::wire::serve(copy.data(), copy.size());
  std::int32_t result = 0;
  acusim::wire::Reader body(nullptr, 0);
  if (!acusim::wire::parse_reply(rep, &result, &body)) std::abort();
  return 0;
}
