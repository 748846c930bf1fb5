// Window-message calls in a process without the access window: no session
// was opened with OpnSesNMPM, or the access window could not come up.
// Nothing can be posted, and the calls say so.
#include <gtest/gtest.h>

#include "reqnode.h"
#include "winmsg.h"

using namespace reqtest;

namespace {

intptr_t noaccess_caller_proc(WM_HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

TEST(AsyncNoAccess, RequestsWithoutAccessWindowFail) {
  ScriptNode node;
  wm_register_class("TestCaller", noaccess_caller_proc);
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

TEST(AsyncNoAccess, AccessWindowThatCannotComeUpFailsTheOpen) {
  ScriptNode node;
  // The class name is taken, so the access thread cannot make its window.
  ASSERT_EQ(wm_register_class(NODAP_PM_CLASS, noaccess_caller_proc), 1);
  wm_register_class("TestCaller", noaccess_caller_proc);
  const WM_HWND w = wm_create_window("TestCaller");
  int16_t h = 7;
  EXPECT_EQ(OpnSesNMPM(&h, "OPER", "NODE1", nullptr, 1, 64, 20), NODAP_RC_NO_ACCESS);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(node.count(), 0u);

  // The next open starts the access again.
  ASSERT_EQ(wm_unregister_class(NODAP_PM_CLASS), 1);
  ASSERT_EQ(OpnSesNMPM(&h, "OPER", "NODE1", nullptr, 1, 64, 20), 0);
  ASSERT_EQ(QueryNodeDetailPM(h, "NODE1", w, 3), 0);
  WM_MSG m{};
  ASSERT_EQ(wm_get_message_timeout(&m, w, 0, 0, 60000), 1);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_EQ(nmr_get32(reinterpret_cast<void*>(m.lparam), NMR_OFF_TYPE), NMR_NODE_DETAIL);
  EXPECT_EQ(FreeResponsePM(h, reinterpret_cast<void*>(m.lparam)), 0);
  EXPECT_EQ(CloSesNM(h), 0);
  wm_destroy_window(w);
}

}  // namespace
