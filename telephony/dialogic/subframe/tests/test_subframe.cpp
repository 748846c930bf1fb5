// The wait for a channel function's messages, on the media clock and in
// real time both; the wait on an event for the board, on the paced clock.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "phmsgs.h"
#include "subframe.h"
#include "sysk_sem.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vsbase/deadline.h"

namespace {

void sleep_until(const vsbase::Deadline& d) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, d.abs(), nullptr) != 0) {
  }
}

// Media time that stands still holds the wait after its real time has
// passed; released, the wait ends once the media time has passed too. A
// message ends it at once.
TEST(MediaWait, EndsOnceRealAndMediaTimeHavePassed) {
  ASSERT_EQ(vsim_set_clock_scale(1000), 0);
  ASSERT_EQ(vsim_hold_clock(1), 0);
  const subframe::MediaWait held(50);
  sleep_until(vsbase::Deadline::after_ms(50));
  EXPECT_GT(held.left(), 0);
  int gets = 0;
  const auto none = [&gets](int32_t ms) {
    ++gets;
    sleep_until(vsbase::Deadline::after_ms(ms));
    return MSG_NO_MSG_FOUND;
  };
  ASSERT_EQ(vsim_hold_clock(0), 0);
  EXPECT_EQ(held.get(none), MSG_NO_MSG_FOUND);
  EXPECT_EQ(held.left(), 0);
  EXPECT_GE(gets, 1);

  // At a fast clock the real time decides.
  const vsbase::Deadline real = vsbase::Deadline::after_ms(30);
  const subframe::MediaWait fast(30);
  EXPECT_EQ(fast.get(none), MSG_NO_MSG_FOUND);
  EXPECT_TRUE(real.expired());

  const subframe::MediaWait answered(60000);
  EXPECT_EQ(answered.get([](int32_t ms) { return ms > 0 ? MSG_OK : MSG_NO_MSG_FOUND; }), MSG_OK);
}

// A record's writes wait at the gate until it opens: the board's work
// behind them holds a paced clock back.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
};
Gate g_gate;

int gate_write(int, char*, unsigned count) {
  std::unique_lock<std::mutex> l(g_gate.m);
  g_gate.entered = true;
  g_gate.cv.notify_all();
  g_gate.cv.wait(l, [] { return g_gate.open; });
  return static_cast<int>(count);
}
int no_read(int, char*, unsigned) { return -1; }
long no_seek(int, long offset, int) { return offset; }

// The wait for the board on an event: a paced clock that the board's late
// work holds back holds it after its real time has passed, until the media
// time has come. A held clock stands still for the test alone: the scaled
// real time ends the wait. A posted event ends it at once.
TEST(WaitEvent, APacedClockThatTheBoardHoldsBackHoldsTheWait) {
  ASSERT_EQ(vsim_set_clock_scale(1000), 0);
  ASSERT_EQ(vsim_pace_clock(1), 0);
  CS_HANDLE ev = nullptr;
  ASSERT_EQ(cs_eventsem_create(&ev, "SFWAIT", static_cast<uint32_t>(getpid()), CS_EVENT_RESET),
            CS_RC_OK);
  const int ch = dx_open("dxxxB1C1", 0);
  ASSERT_GT(ch, 0);
  DX_UIO uio{no_read, gate_write, no_seek};
  ASSERT_EQ(dx_setdevuio(ch, &uio, nullptr), 0);
  DX_IOTT io{};
  io.io_type = IO_UIO | IO_EOT;
  io.io_fhandle = 1;
  io.io_length = -1;
  std::thread rec([&] { EXPECT_EQ(dx_rec(ch, &io, nullptr, PM_SR8 | MD_PCM), 0); });
  {
    std::unique_lock<std::mutex> l(g_gate.m);
    g_gate.cv.wait(l, [] { return g_gate.entered; });
  }
  std::atomic<bool> over{false};
  CS_RC rc = CS_RC_OK;
  uint32_t waited = 0;
  std::thread waiter([&] {
    const uint32_t start = subframe::now_ms();
    rc = subframe::wait_event(ev, 50);
    waited = subframe::now_ms() - start;
    over = true;
  });
  sleep_until(vsbase::Deadline::after_ms(50));  // fifty media seconds at the scale
  EXPECT_FALSE(over.load());
  {
    std::lock_guard<std::mutex> l(g_gate.m);
    g_gate.open = true;
  }
  g_gate.cv.notify_all();
  waiter.join();
  EXPECT_EQ(rc, CS_RC_TIMEOUT);
  EXPECT_GE(waited, 50u);
  EXPECT_EQ(dx_stopch(ch, EV_SYNC), 0);
  rec.join();
  ASSERT_EQ(vsim_pace_clock(0), 0);

  ASSERT_EQ(vsim_hold_clock(1), 0);
  EXPECT_EQ(subframe::wait_event(ev, 50), CS_RC_TIMEOUT);
  ASSERT_EQ(vsim_hold_clock(0), 0);

  ASSERT_EQ(cs_eventsem_post(ev), CS_RC_OK);
  EXPECT_EQ(subframe::wait_event(ev, 60000), CS_RC_OK);
  EXPECT_EQ(dx_close(ch), 0);
  EXPECT_EQ(cs_eventsem_close(ev), CS_RC_OK);
}

}  // namespace
