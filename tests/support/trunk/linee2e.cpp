#include "linee2e.h"

#include <algorithm>
#include <cstdio>

#include "scramblefile.h"

namespace linee2e {

void install_lines(const std::string& statements, const std::string& line_params) {
  ASSERT_TRUE(vstest::scramble_file(line_params, "LINEDEF.DTA"));
  ASSERT_TRUE(vstest::scramble_file(lineconf::voice_params(), "VPDEF.DTA"));
  vstest::write_file("VSTS.CFG", statements);
}

std::string with_vfunc(std::string statements) {
  statements.replace(statements.find("DLL=TSTIV"), 9, "DLL=VFUNC");
  return statements;
}

Audio pattern(std::size_t n, int seed) {
  Audio a(n);
  uint32_t x = first_word(seed);
  for (auto& b : a) b = static_cast<unsigned char>(((next_word(x) >> 8) & 0x8F) | 0x70) ^ 0x55;
  return a;
}

int16_t open_line(int16_t* session, const char* app, int16_t line, int16_t timeout) {
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  return VAopenE(session, app, "VSNODE", &line, number, GSLIB_ADAPTER_LOCAL, timeout, 1, 0, &buffer,
                 0);
}

testing::AssertionResult answer(int16_t session, int ts) {
  if (acusim_wait_armed(0, ts, kWait) != 0)
    return testing::AssertionFailure() << "timeslot " << ts << " never waited for a call";
  ACUSIM_NUMBERS nums{};
  std::snprintf(nums.calling, sizeof nums.calling, "%s", "4000");
  std::snprintf(nums.called, sizeof nums.called, "%s", "2345");
  nums.complete = 1;
  if (acusim_ring(0, ts, &nums, 50) != 0) return testing::AssertionFailure() << "ring refused";
  char got[VA_NUMBERS_SIZE] = {};
  const int16_t rc = VAwaitC(session, 1, got);
  if (rc != 0)
    return testing::AssertionFailure() << "VAwaitC " << rc << ", srverr " << va_srverrF();
  return testing::AssertionSuccess();
}

Audio heard(int port, int ts, int64_t from, std::size_t count) {
  Audio out;
  while (out.size() < count) {
    unsigned char buf[4000];
    const int want = static_cast<int>(std::min<std::size_t>(sizeof buf, count - out.size()));
    const int got =
        acusim_tx_read(port, ts, from + static_cast<int64_t>(out.size()), buf, want, kWait);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

bool contains(const Audio& in, const Audio& what) {
  return std::search(in.begin(), in.end(), what.begin(), what.end()) != in.end();
}

bool hears(int port, int ts, const Audio& what, std::size_t within) {
  const int64_t from = acusim_bus_index();
  Audio ear;
  while (!contains(ear, what) && ear.size() < within) {
    const Audio more = heard(port, ts, from + static_cast<int64_t>(ear.size()), 4000);
    if (more.empty()) break;
    ear.insert(ear.end(), more.begin(), more.end());
  }
  return contains(ear, what);
}

testing::AssertionResult hear_each_other(int port_a, int ts_a, int port_b, int ts_b,
                                         std::size_t within) {
  const Audio a_says = pattern(4001, 11), b_says = pattern(3001, 12);
  if (acusim_rx_bytes(port_a, ts_a, a_says.data(), a_says.size(), 1) != 0 ||
      acusim_rx_bytes(port_b, ts_b, b_says.data(), b_says.size(), 1) != 0)
    return testing::AssertionFailure() << "the far ends cannot talk";
  const bool b_hears = hears(port_b, ts_b, Audio(a_says.begin(), a_says.begin() + 400), within);
  const bool a_hears = hears(port_a, ts_a, Audio(b_says.begin(), b_says.begin() + 400), within);
  acusim_rx_silence(port_a, ts_a);
  acusim_rx_silence(port_b, ts_b);
  if (!a_hears || !b_hears)
    return testing::AssertionFailure()
           << port_b << ":" << ts_b << (b_hears ? " hears " : " does not hear ") << port_a << ":"
           << ts_a << ", " << port_a << ":" << ts_a << (a_hears ? " hears " : " does not hear ")
           << port_b << ":" << ts_b;
  return testing::AssertionSuccess();
}

}  // namespace linee2e
