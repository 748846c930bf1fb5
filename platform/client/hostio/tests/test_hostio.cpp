// Host access sessions: opened to a node that answers, refused for one
// that is not there (the session stays 0).
#include <gtest/gtest.h>

#include <string>

#include "gsfakenode.h"
#include "hlscript.h"
#include "hostio.h"
#include "hostlink.h"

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

namespace {

TEST(HostScreenCalls, LongDataGoesInPiecesAndCloseUnbinds) {
  hlscript::Host host("HOSTNODE", 43, 132);
  int16_t s = 0;
  ASSERT_EQ(ComOpen(0, "HOSTNODE", "CLIENT", 20, 1, 64, nullptr, 8192, &s), 0);
  int32_t h = 0;
  ASSERT_EQ(ComConnect(s, "GROUP1", &h, 5, "APP"), 0);
  EXPECT_EQ(h, 1);
  std::string text;
  for (int i = 0; i < 4000; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(ComPutData(s, h, 1, 1, text.c_str(), HL_FLAG_NO_WAIT), 0);
  EXPECT_EQ(host.screen().substr(0, 4000), text);
  const auto q = host.requests();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[1].second.size(), HL_OFS_TEXT + 3564u + 1);
  EXPECT_EQ(q[2].second.size(), HL_OFS_TEXT + 436u + 1);
  EXPECT_EQ(q[2].second[6] | q[2].second[8], 0);  // at the cursor
  // A buffer smaller than the data: cut and terminated.
  char small[8];
  uint16_t length = 20;
  EXPECT_EQ(ComGetData(s, h, 1, 1, small, sizeof small, &length), 0);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::string(small), text.substr(0, 7));
  EXPECT_EQ(ComClose(s), 0);
  const auto all = host.received();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.front().hdr.sFunc, -1);
  EXPECT_EQ(all.back().hdr.sFunc, -2);
}

TEST(HostScreenCalls, RepliesThatCannotBeReadAreServerFailures) {
  // Replies short of their fields, a count past the data, an unknown code.
  gsfake::FakeNode node("HOSTNODE", [](const gsfake::Request& r) {
    if (r.hdr.sFunc < 0) return gsfake::node_like(r);
    if (r.hdr.sFunc == HL_FN_GETDATA) {
      gsfake::Reply g;
      g.data = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x0F, 'A', 'B'};
      return g;
    }
    if (r.hdr.sFunc == HL_FN_SEARCH) return gsfake::Reply::answer(0, "\x01\x00\x00\x00\x00");
    if (r.hdr.sFunc == HL_FN_GETOIA) return gsfake::Reply::answer(0, std::string(20, '\0'));
    return gsfake::Reply::answer(HL_GS_UNKNOWN);
  });
  node.publish();
  int16_t s = 0;
  ASSERT_EQ(ComOpen(0, "HOSTNODE", "CLIENT", 20, 1, 64, nullptr, 8192, &s), 0);
  char buffer[64];
  uint16_t length = 0;
  EXPECT_EQ(ComGetData(s, 1, 1, 1, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_STREQ(buffer, "AB");
  uint16_t row = 0, column = 0;
  EXPECT_EQ(ComSearchScreen(s, 1, &row, &column, "X", 0, 0), HOSTIO_RC_SERVER);
  char text[HOSTIO_OIA_TEXT];
  EXPECT_EQ(ComGetOIA(s, 1, text, nullptr), HOSTIO_RC_SERVER);
  int32_t h = -1;
  EXPECT_EQ(ComConnect(s, "GROUP1", &h, 5, "APP"), HOSTIO_RC_SERVER);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ComConnect(s, std::string(33, 'G').c_str(), &h, 5, "APP"), HOSTIO_RC_GROUP);
  EXPECT_EQ(ComCheckHandle(0, 1), HOSTIO_RC_SERVER);
  EXPECT_EQ(ComClose(s), 0);
}

}  // namespace
