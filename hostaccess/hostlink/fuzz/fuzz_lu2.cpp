// The LU2 engine's outside input: what a host sends an LUA session. A run
// is a list of items {kind u8, length u16, data}: a BIND image, an LU data
// chain (3270 commands and orders), an SSCP data chain, a session-control
// request (UNBIND, SDT, CLEAR, BID, SIGNAL), or keys typed by the
// application between them. Responses and inbound data go to an RUI entry
// that takes every write. The presentation space keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "hostsim3270.h"
#include "lu2.h"

namespace {

using fuzzseeds::Bytes;
using hsim3270::Stream;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void rui(LUA_VERB* v) {
  v->prim_rc = 0;
  v->sec_rc = 0;
}

Bytes item(std::uint8_t kind, const Bytes& data) {
  Bytes b{kind, static_cast<std::uint8_t>(data.size()),
          static_cast<std::uint8_t>(data.size() >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

void seeds(const fuzzseeds::Add& add) {
  const Bytes bind = item(0, hsim3270::bind_image());
  const Bytes logon = item(1, Stream(hsim3270::kEW, 0x02)
                                  .sf(hsim3270::kProtected)
                                  .text("USERID:")
                                  .sf(hsim3270::kNumeric)
                                  .ic()
                                  .sba(20)
                                  .sf(hsim3270::kProtected)
                                  .bytes());
  add(hsim3270::cat({bind, logon, item(4, {'U', 'S', 'E', 'R', '1'}), item(5, {'E'})}));
  add(hsim3270::cat({item(0, hsim3270::bind_image({{24, 0x7E}, {20, 200}})), logon}));
  add(hsim3270::cat(
      {bind,
       item(1, Stream(hsim3270::kEWA, 0).sba(3000).ra(100, 0xC1).eua(50).pt().ge(0x41).bytes())}));
  add(hsim3270::cat({item(2, {0x15, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xC1}), item(5, {'E'})}));
  add(hsim3270::cat({bind, item(1, {hsim3270::kRB}), item(1, {hsim3270::kRM}),
                     item(3, {LUA_MT_SIGNAL, 0xC9, 0, 1, 0, 1}), item(3, {LUA_MT_BID, 0xC8})}));
}

hostlink::Server& server() {
  static hostlink::Server s;
  return s;
}

// Keys typed: characters (kind 4) or one key of the mnemonic's kind (5).
void keys(hostlink::Session& ss, std::uint8_t kind, const std::uint8_t* d, std::size_t n) {
  using namespace hostlink;
  aterset(ss);
  if (kind == 4) {
    for (std::size_t i = 0; i < n; ++i) atestch(ss, d[i]);
    return;
  }
  if (n == 0) return;
  switch (d[0] % 10) {
    case 0:
      aid_key(ss, kAidEnter);
      break;
    case 1:
      aid_key(ss, pf_aid(d[0] % 24 + 1));
      break;
    case 2:
      aid_key(ss, kAidPA1);
      break;
    case 3:
      atecler(ss);
      break;
    case 4:
      atesentr(ss);
      break;
    case 5:
      sys_req(ss);
      break;
    case 6:
      tab_forward(ss);
      break;
    case 7:
      tab_backward(ss);
      break;
    case 8:
      new_line(ss);
      break;
    default:
      ateeeof(ss);
      break;
  }
}

void one(hostlink::Session& ss, std::uint8_t kind, const std::uint8_t* d, std::size_t n) {
  using namespace hostlink;
  if (kind >= 4) return keys(ss, kind, d, n);
  static const std::uint8_t kTypes[4] = {LUA_MT_BIND, LUA_MT_LU_DATA, LUA_MT_SSCP_DATA, 0};
  LUA_VERB v{};
  v.message_type = kTypes[kind];
  if (kind == 3) v.message_type = n > 0 ? d[0] : LUA_MT_SDT;
  v.rh[0] = 0x03;
  v.rh[1] = 0x80;
  v.flags2 = kind == 2 ? LUA_FLOW_SSCP_NORM : LUA_FLOW_LU_NORM;
  std::memcpy(ss.RecvBuffer.data(), d, n);
  process_data(ss, v, static_cast<std::int32_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  server().rui = reinterpret_cast<void*>(&rui);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hostlink;
  Session ss;
  ss.server = &server();
  ss.ID = 1;
  std::memcpy(ss.Name, "FUZZ", 5);
  reset_session(ss);
  ss.RecvBuffer.assign(kBufferSize, 0);
  ss.SendBuffer.assign(kBufferSize, 0);
  for (std::size_t at = 0; at + 3 <= size;) {
    const std::uint8_t kind = data[at] % 6;
    std::size_t n = data[at + 1] | (data[at + 2] << 8);
    n = std::min({n, size - at - 3, static_cast<std::size_t>(kBufferSize)});
    one(ss, kind, data + at + 3, n);
    at += 3 + n;
    check(ss.Rows >= 1 && ss.Rows <= kMaxRows && ss.Columns >= 1 && ss.Columns <= kMaxColumns);
    check(ss.ScreenSize == ss.Rows * ss.Columns && ss.ScreenSize <= kScreenCells);
    check(ss.CBA < kScreenCells && ss.SendLength <= kBufferSize);
  }
  return 0;
}
