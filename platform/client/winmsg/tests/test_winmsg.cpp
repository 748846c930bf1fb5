#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "winmsg.h"

namespace {

struct Seen {
  WM_HWND hwnd;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};
thread_local std::vector<Seen>* seen = nullptr;

intptr_t record_proc(WM_HWND h, uint32_t m, uintptr_t w, intptr_t l) {
  if (seen != nullptr) seen->push_back({h, m, w, l});
  return static_cast<intptr_t>(m) + 1;
}

class WinMsg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(wm_register_class("TestWin", record_proc), 1); }
};

TEST_F(WinMsg, ClassRegistrationAndCreation) {
  EXPECT_EQ(wm_register_class("TestWin", record_proc), 0);  // taken
  EXPECT_EQ(wm_register_class("", record_proc), 0);
  EXPECT_EQ(wm_register_class(nullptr, record_proc), 0);
  EXPECT_EQ(wm_register_class("Other", nullptr), 0);
  EXPECT_EQ(wm_create_window("NoSuchClass"), 0u);

  ASSERT_EQ(wm_register_class("Short", record_proc), 1);
  WM_HWND w = wm_create_window("Short");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(wm_unregister_class("Short"), 0);  // in use
  EXPECT_EQ(wm_destroy_window(w), 1);
  EXPECT_EQ(wm_is_window(w), 0);
  EXPECT_EQ(wm_unregister_class("Short"), 1);
  // Handles are not reused.
  ASSERT_EQ(wm_register_class("Short", record_proc), 1);
  WM_HWND w2 = wm_create_window("Short");
  EXPECT_NE(w2, w);
  EXPECT_EQ(wm_post_message(w, 1, 0, 0), 0);
  wm_destroy_window(w2);
}

TEST_F(WinMsg, PostsFromOtherThreadsArriveInOrderAndDispatch) {
  WM_HWND w = wm_create_window("TestWin");
  ASSERT_NE(w, 0u);
  std::thread t([w] {
    for (uint32_t i = 0; i < 100; ++i)
      ASSERT_EQ(wm_post_message(w, 5000 + i, i, -static_cast<intptr_t>(i)), 1);
  });
  std::vector<Seen> got;
  seen = &got;
  WM_MSG m{};
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(wm_get_message_timeout(&m, 0, 0, 0, 30000), 1);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, 5000 + i);
    EXPECT_EQ(wm_dispatch_message(&m), static_cast<intptr_t>(5001 + i));
  }
  t.join();
  seen = nullptr;
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[7].wparam, 7u);
  EXPECT_EQ(got[7].lparam, -7);
  EXPECT_EQ(wm_get_message_timeout(&m, 0, 0, 0, 10), WM_GET_TIMEOUT);
  wm_destroy_window(w);
}

TEST_F(WinMsg, FiltersPeekAndQuit) {
  WM_HWND a = wm_create_window("TestWin");
  WM_HWND b = wm_create_window("TestWin");
  ASSERT_EQ(wm_post_message(a, 10, 0, 0), 1);
  ASSERT_EQ(wm_post_message(b, 20, 0, 0), 1);
  ASSERT_EQ(wm_post_message(a, 30, 0, 0), 1);
  WM_MSG m{};
  EXPECT_EQ(wm_peek_message(&m, b, 0, 0, 0), 1);  // not removed
  EXPECT_EQ(m.message, 20u);
  EXPECT_EQ(wm_peek_message(&m, 0, 25, 35, 1), 1);
  EXPECT_EQ(m.message, 30u);
  EXPECT_EQ(wm_post_quit_message(3), 1);
  // The quit message waits behind the others.
  EXPECT_EQ(wm_get_message(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, 10u);
  EXPECT_EQ(wm_get_message(&m, b, 0, 0), 1);
  EXPECT_EQ(m.message, 20u);
  EXPECT_EQ(wm_get_message(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.message, WM_MSG_QUIT);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_EQ(wm_peek_message(&m, 0, 0, 0, 1), 0);

  // A window of another thread cannot be a filter here.
  std::atomic<WM_HWND> made{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    made = wm_create_window("TestWin");
    while (!done) std::this_thread::yield();
  });
  while (made.load() == 0) std::this_thread::yield();
  const WM_HWND foreign = made.load();
  EXPECT_EQ(wm_get_message(&m, foreign, 0, 0), -1);
  EXPECT_EQ(wm_peek_message(&m, foreign, 0, 0, 1), -1);
  EXPECT_EQ(wm_destroy_window(foreign), 0);  // not ours
  done = true;
  t.join();
  // The thread ended: its window is gone.
  EXPECT_EQ(wm_is_window(foreign), 0);
  EXPECT_EQ(wm_post_message(foreign, 1, 0, 0), 0);
  wm_destroy_window(a);
  wm_destroy_window(b);
}

TEST_F(WinMsg, DestroyDropsQueuedMessagesAndFullQueueRefuses) {
  WM_HWND a = wm_create_window("TestWin");
  WM_HWND b = wm_create_window("TestWin");
  ASSERT_EQ(wm_post_message(a, 1, 0, 0), 1);
  ASSERT_EQ(wm_post_message(b, 2, 0, 0), 1);
  ASSERT_EQ(wm_destroy_window(a), 1);
  EXPECT_EQ(wm_post_message(a, 3, 0, 0), 0);
  WM_MSG m{};
  ASSERT_EQ(wm_get_message_timeout(&m, 0, 0, 0, 1000), 1);
  EXPECT_EQ(m.message, 2u);
  EXPECT_EQ(wm_get_message_timeout(&m, 0, 0, 0, 0), WM_GET_TIMEOUT);

  for (uint32_t i = 0; i < WM_QUEUE_LIMIT; ++i) ASSERT_EQ(wm_post_message(b, 7, i, 0), 1);
  EXPECT_EQ(wm_post_message(b, 8, 0, 0), 0);
  ASSERT_EQ(wm_get_message(&m, b, 0, 0), 1);
  EXPECT_EQ(wm_post_message(b, 9, 0, 0), 1);
  EXPECT_EQ(wm_destroy_window(b), 1);
  EXPECT_EQ(wm_peek_message(&m, 0, 0, 0, 1), 0);
}

TEST_F(WinMsg, DispatchWithoutWindowAndDefaultProc) {
  WM_MSG m{0, 1, 0, 0};
  EXPECT_EQ(wm_dispatch_message(&m), 0);
  m.hwnd = 0xFFFFFFF0u;
  EXPECT_EQ(wm_dispatch_message(&m), 0);
  EXPECT_EQ(wm_dispatch_message(nullptr), 0);
  EXPECT_EQ(wm_def_window_proc(1, 2, 3, 4), 0);
  EXPECT_EQ(wm_get_message(nullptr, 0, 0, 0), -1);
}

}  // namespace
