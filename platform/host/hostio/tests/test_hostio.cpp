// Host access sessions: opened to a node that answers, refused for one
// that is not there (the session stays 0).
#include <gtest/gtest.h>

#include "gsfakenode.h"
#include "hostio.h"

namespace {

TEST(HostSessions, OpenToANodeAndCloseOrFailWithNoSession) {
  gsfake::FakeNode node("HOSTNODE", [](const gsfake::Request& r) { return gsfake::node_like(r); });
  node.publish();
  int16_t s = -1;
  void* buffer = nullptr;
  ASSERT_EQ(ComOpen(0, "HOSTNODE", "CLIENT", 0, 1, 64, &buffer, 8192, &s), 0);
  EXPECT_GT(s, 0);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(ComClose(s), 0);

  int16_t none = -1;
  EXPECT_NE(ComOpen(0, "NOSUCHND", "CLIENT", 0, 1, 64, nullptr, 0, &none), 0);
  EXPECT_EQ(none, 0);
}

}  // namespace
