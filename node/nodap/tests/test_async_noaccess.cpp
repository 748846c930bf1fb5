// Window-message calls in a process where no session was opened with
// OpnSesNMPM: there is no access window, so nothing can be posted and the
// calls say so.
#include <gtest/gtest.h>

#include "test_req_node.h"
#include "winmsg.h"

using namespace reqtest;

namespace {

intptr_t caller_proc(WM_HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

TEST(AsyncNoAccess, RequestsWithoutAccessWindowFail) {
  ScriptNode node;
  wm_register_class("TestCaller", caller_proc);
  const WM_HWND w = wm_create_window("TestCaller");
  const int16_t h = open();
  EXPECT_EQ(QueryNodeDetailPM(h, "NODE1", w, 1), NODAP_RC_NO_ACCESS);
  EXPECT_EQ(StopNodePM(h, "NODE1", w, 2), NODAP_RC_NO_ACCESS);
  EXPECT_EQ(node.count(), 0u);
  WM_MSG m{};
  EXPECT_EQ(wm_peek_message(&m, w, 0, 0, 0), 0);
  // The synchronous calls still work.
  EXPECT_EQ(StopNode(h, "NODE1"), 0);
  wm_destroy_window(w);
}

}  // namespace
