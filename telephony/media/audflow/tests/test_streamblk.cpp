// The rules for using the stream block: the free-block choice, filling
// and reading the ring, the message ring, and values a hostile party wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "streamblk.h"

namespace streamblk_test {

namespace {

struct Blk {
  alignas(8) uint8_t bytes[STI_BLOCK_SIZE] = {};
  STREAM_HDR* h() { return reinterpret_cast<STREAM_HDR*>(bytes); }
};

TEST(StreamBlock, FreeBlockChoice) {
  struct Case {
    const char* name;
    int32_t hint;
    std::vector<int> used;
    int n;
    int want, next_hint;
  };
  const Case cases[] = {
      {"hint taken", 5, {}, 16, 5, 6},
      {"hint's successor in use", 5, {6}, 16, 5, -1},
      {"scan: first free after a used one", -1, {0, 1, 2}, 16, 3, 4},
      {"scan: free after the run, not before", -1, {2, 3}, 16, 4, 5},
      {"scan finds none after a used one: block 0", -1, {}, 16, 0, 1},
      {"last block: hint wraps to 0",
       -1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       16,
       15,
       0},
      {"last block, block 0 in use", 15, {0}, 16, 15, -1},
      {"only the last free one seen",
       -1,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       16,
       15,
       -1},
      {"full", -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16, -1, -1},
      {"full with a stale hint",
       3,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       16,
       -1,
       -1},
      {"four blocks wrap", 3, {0}, 4, 3, -1},
      {"hostile hint 99", 99, {0}, 16, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blk b;
    strblk::st(b.h()->lFirstFree, c.hint);
    for (int u : c.used) strblk::st(b.h()->alInUse[u], 1);
    EXPECT_EQ(strblk::choose_free(b.h(), c.n), c.want);
    if (c.want >= 0) {
      EXPECT_EQ(strblk::ld(b.h()->lFirstFree), c.next_hint);
    }
  }
}

TEST(StreamBlock, StreamInRingOf8192ByteBlocksWrapsAt4) {
  Blk b;
  STREAM_HDR* h = b.h();
  const int n = strblk::blocks_of(8192);
  ASSERT_EQ(n, 4);
  std::vector<uint8_t> data(8192);
  std::vector<int> positions;
  int last = -1;
  for (int i = 0; i < 10; ++i) {
    data[0] = static_cast<uint8_t>(i);
    const int d = strblk::choose_free(h, n);
    ASSERT_GE(d, 0);
    positions.push_back(strblk::fill(h, STI_HDR_WORDS, n, d, 8192, data.data(), 8192, 0));
    // The reader takes it and frees it.
    const strblk::Next next = strblk::next_read(h, n, last);
    EXPECT_EQ(next.pos, positions.back());
    EXPECT_EQ(next.unread, 1);
    last = next.pos;
    const int blk = strblk::ld(h->alRing[last]);
    EXPECT_EQ(strblk::data_of(h, STI_HDR_WORDS)[blk * 8192], i);
    strblk::st(h->alInUse[blk], 0);
    strblk::st(h->lActive, strblk::ld(h->lActive) - 1);
  }
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 0, 1, 2, 3, 0, 1, 2}));
  // A block longer than the block length is cut.
  std::vector<uint8_t> big(9000, 1);
  const int d = strblk::choose_free(h, n);
  const int p = strblk::fill(h, STI_HDR_WORDS, n, d, 8192, big.data(), 9000, 1505);
  EXPECT_EQ(strblk::ld(h->alLength[p]), 8192);
  EXPECT_EQ(strblk::ld(h->alFlags[p]), 1505);
}

TEST(StreamBlock, ReadingRule) {
  Blk b;
  STREAM_HDR* h = b.h();
  for (int i = 0; i < 5; ++i) strblk::fill(h, STO_HDR_WORDS, 16, i, 2048, nullptr, 2048, 0);
  // A new reader starts at the oldest unread; a reader that read position
  // 2 goes on at 3 with three unread.
  EXPECT_EQ(strblk::next_read(h, 16, -1).pos, 1);
  EXPECT_EQ(strblk::next_read(h, 16, -1).unread, 5);
  EXPECT_EQ(strblk::next_read(h, 16, 2).pos, 3);
  EXPECT_EQ(strblk::next_read(h, 16, 2).unread, 3);
  // Hostile counts stay within the ring.
  strblk::st(h->lActive, 1000);
  strblk::st(h->lCurrent, -3);
  const strblk::Next n = strblk::next_read(h, 16, -1);
  EXPECT_GE(n.pos, 0);
  EXPECT_LT(n.pos, 16);
  strblk::st(h->lActive, 0);
  EXPECT_EQ(strblk::next_read(h, 16, 4).unread, 0);
}

TEST(StreamBlock, MessageRing) {
  Blk b;
  STREAM_HDR* h = b.h();
  // Start near the end of the ring so the 32 cross the wrap.
  strblk::st(h->lMsgLast, 29);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(strblk::msg_put(h, 1500 + i % 5, i));
  std::vector<uint8_t> before(b.bytes, b.bytes + STO_HDR_WORDS * 4);
  EXPECT_FALSE(strblk::msg_put(h, 1504, 99));
  EXPECT_EQ(std::memcmp(before.data(), b.bytes, before.size()), 0) << "the 33rd changed the ring";
  for (int i = 0; i < 32; ++i) {
    int32_t num = 0, datum = -1;
    int left = -1;
    ASSERT_TRUE(strblk::msg_take(h, &num, &datum, &left));
    EXPECT_EQ(datum, i) << "oldest first";
    EXPECT_EQ(num, 1500 + i % 5);
    EXPECT_EQ(left, 31 - i);
  }
  int32_t num = 0, datum = 0;
  int left = 0;
  EXPECT_FALSE(strblk::msg_take(h, &num, &datum, &left));
  // Hostile counters: never an index outside the ring.
  strblk::st(h->lMsgCount, 5000);
  strblk::st(h->lMsgLast, -40);
  EXPECT_TRUE(strblk::msg_take(h, &num, &datum, &left));
  EXPECT_EQ(left, 31);
  strblk::st(h->lMsgCount, -2);
  EXPECT_TRUE(strblk::msg_put(h, 1503, 0));
  EXPECT_EQ(strblk::ld(h->lMsgCount), 1);
}

}  // namespace

}  // namespace streamblk_test
