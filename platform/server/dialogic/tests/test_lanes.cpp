// With one pacing lane, a user callback that blocks must not hold up the
// other channels of its lane: the lane goes on on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "voxlib.h"
#include "voxsim.h"

namespace {

std::atomic<bool> g_blocking{false};
std::atomic<long> g_during{0};  // reads of the other channel while blocked
std::atomic<long> g_a_reads{0};

int read_a(int, char* buf, unsigned n) {
  if (++g_a_reads == 2) {
    g_blocking = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the blocking callback
    g_blocking = false;
  }
  std::fill(buf, buf + n, '\x55');
  return static_cast<int>(n);
}
int read_b(int, char* buf, unsigned n) {
  if (g_blocking) ++g_during;
  std::fill(buf, buf + n, '\x55');
  return static_cast<int>(n);
}

TEST(Lanes, ABlockingCallbackDoesNotHoldUpItsLane) {
  vsim_reset();
  ASSERT_EQ(vsim_set_clock_scale(10), 0);
  const int a = dx_open("dxxxB1C1", 0);
  const int b = dx_open("dxxxB1C2", 0);
  DX_UIO ua{read_a, nullptr, nullptr}, ub{read_b, nullptr, nullptr};
  ASSERT_EQ(dx_setdevuio(a, &ua, nullptr), 0);
  ASSERT_EQ(dx_setdevuio(b, &ub, nullptr), 0);
  ASSERT_EQ(dx_setchxfercnt(a, DX_XFER_1K), 0);
  ASSERT_EQ(dx_setchxfercnt(b, DX_XFER_1K), 0);
  DX_IOTT io{};
  io.io_type = IO_UIO | IO_EOT;
  io.io_length = -1;
  std::thread ta([&] { EXPECT_EQ(dx_play(a, &io, nullptr, PM_SR8 | MD_PCM), 0); });
  std::thread tb([&] { EXPECT_EQ(dx_play(b, &io, nullptr, PM_SR8 | MD_PCM), 0); });
  ASSERT_EQ(vsim_wait_callbacks(a, 3, 20000), 0);  // past the blocked read
  EXPECT_EQ(dx_stopch(a, EV_SYNC), 0);
  EXPECT_EQ(dx_stopch(b, EV_SYNC), 0);
  ta.join();
  tb.join();
  // b reads every 12.8 ms real; 400 ms of blocking leave room for about 30.
  EXPECT_GE(g_during.load(), 15);
  vsim_reset();
}

}  // namespace
