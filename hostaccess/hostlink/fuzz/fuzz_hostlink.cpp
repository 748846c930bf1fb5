// The host access server's outside input: any request record a bound
// client sends (function, maximum reply length, the client's instance,
// data of any length with unterminated texts), served by the server on a
// table of LUA sessions, in a record exactly as large as the request and
// its reply room. The reply never reaches past the room; a known request
// answers GS code 0, an unknown one 864 with no data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/norui.h"
#include "fuzz_seeds.h"
#include "hostlink_int.h"

namespace {

using fuzzseeds::Bytes;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// An input: int16 function, uint16 maximum reply length, uint8 instance,
// the data.
template <typename T>
Bytes input(int16_t function, const T& data, uint16_t max_reply = 4096, uint8_t instance = 0) {
  Bytes b(5);
  std::memcpy(b.data(), &function, 2);
  std::memcpy(b.data() + 2, &max_reply, 2);
  b[4] = instance;
  const auto* p = reinterpret_cast<const uint8_t*>(&data);
  b.insert(b.end(), p, p + sizeof data);
  return b;
}

void seeds(const fuzzseeds::Add& add) {
  HL_OPEN_REQ open{};
  std::snprintf(open.group, sizeof open.group, "GL");
  std::snprintf(open.appl, sizeof open.appl, "APP");
  add(input(HL_FN_OPEN, open));
  std::memset(open.group, 'G', sizeof open.group);
  add(input(HL_FN_OPEN, open, 20));
  add(input(HL_FN_CLOSE, HL_HANDLE_REQ{1, 0}));
  add(input(HL_FN_CHECK, HL_HANDLE_REQ{2, 0}, 3));
  HL_GETHANDLE_REQ g{};
  std::memset(g.name, 'L', sizeof g.name);
  add(input(HL_FN_HANDLE, g));
  add(input(HL_FN_SESSIONS, HL_HANDLE_REQ{}, 30));
  add(input(HL_FN_REFRESH, HL_REFRESH_REQ{1, 0, 10}));
  HL_SETTRACE_REQ t{};
  std::snprintf(t.names, sizeof t.names, "L*,HOSTLINK");
  std::memset(t.setting, '1', sizeof t.setting);
  add(input(HL_FN_SETTRACE, t));
  HL_ALERT_REQ a{};
  std::memset(&a, 'A', sizeof a);
  add(input(HL_FN_ALERT, a, 8));
  add(input(HL_FN_UNBIND, HL_HANDLE_REQ{}));
  add(input(12, HL_HANDLE_REQ{}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  // Without the RUI interface an LUA start fails at once instead of
  // waiting for an SNA subsystem until the request's time limit.
  norui::hide_rui();
  ::setenv("VS_TEST_TIME_SCALE", "1000", 1);  // OpenSession's round of a second: 1 ms
  FILE* f = std::fopen("HOSTLINK.cfg", "w");
  if (f == nullptr) std::abort();
  std::fputs(
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L1 GROUP=GL;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L2 GROUP=GL;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=L3 GROUP=GX;\n",
      f);
  std::fclose(f);
  if (hostlink::init_server(hostlink::the_server(), "HOSTLINK.cfg", nullptr) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto [function, max_reply] = fuzzseeds::head(data);
  const std::size_t n = std::min<std::size_t>(size - 5, 16368);
  std::vector<uint8_t> rec(GS_HDR_SIZE + std::max<std::size_t>(n, max_reply));
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  std::memcpy(h->achServer, "HOSTLINK", GS_NAME_LEN);
  h->sFunc = function;
  h->usDataLen = static_cast<uint16_t>(n);
  h->usMaxReply = max_reply;
  if (n > 0) std::memcpy(rec.data() + GS_HDR_SIZE, data + 5, n);
  hostlink::serve(hostlink::the_server(), h, data[4] % 8);
  if (function == HL_FN_UNBIND) return 0;  // not answered
  check(h->sFunc == 0 || h->sFunc == HL_GS_UNKNOWN);
  check(h->usMaxReply <= max_reply);
  if (h->sFunc == HL_GS_UNKNOWN) check(h->usMaxReply == 0);
  return 0;
}
