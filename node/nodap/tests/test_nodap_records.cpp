// Response records, string blocks and the server-side builders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nodap.h"
#include "nodap_int.h"
#include "nodap_test_util.h"

namespace {

using Area = std::vector<uint8_t>;

Area area(std::size_t size = NMR_AREA_SIZE) { return Area(size, 0); }

int32_t rec_get32(const void* r, uint32_t off) { return nmr_get32(r, off); }

// Block header fields by value (the header is packed).
NM_STRBLK block_of(void* r) {
  NM_STRBLK b;
  std::memcpy(&b, nmr_block(r), sizeof b);
  return b;
}

std::string text(const void* r, uint32_t field) {
  const char* t = nmr_text(r, field);
  return t != nullptr ? t : "<null>";
}

// A sealed 4105 record with two node entries, its texts in the header, the
// fixed part and the entries.
Area sealed_node_info(int32_t* len) {
  Area a = area();
  uint8_t* r = a.data();
  nmr_put32(r, NMR_OFF_TYPE, NMR_NODE_INFO);
  nmr_put32(r, NMR_NI_COUNT, 2);
  EXPECT_EQ(PrepStrBld(r, NMR_AREA_SIZE), 0);
  NM_STRBLK* b = nmr_block(r);
  EXPECT_EQ(AddString(b, "header text", r + 4), 0);
  for (int i = 0; i < 2; ++i) {
    const uint32_t e = NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE * i;
    EXPECT_EQ(AddString(b, i == 0 ? "NODE1" : "NODE2", r + e + NMR_NE_NAME), 0);
    nmr_put32(r, e + NMR_NE_STATE, i == 0 ? 1 : 8);
    EXPECT_EQ(AddString(b, i == 0 ? "3.0" : " ", r + e + NMR_NE_LEVELTEXT), 0);
  }
  EXPECT_EQ(PrepStrResp(r, len), 0);
  return a;
}

TEST(StringBlock, EmptyTextsAndExactRoom) {
  // Three fields in front of a block of their own.
  Area a = area(200);
  uint8_t* fields = a.data();
  void* b = InitStringBlk(a.data() + 16, 5 + 5 + 8);
  ASSERT_EQ(b, a.data() + 16);
  EXPECT_EQ(AddString(b, nullptr, fields), 0);
  EXPECT_EQ(AddString(b, reinterpret_cast<const char*>(-1), fields + 4), 0);
  NM_STRBLK h;
  std::memcpy(&h, b, sizeof h);
  EXPECT_EQ(h.lUsed, 10);
  EXPECT_EQ(h.lCount, 2);
  EXPECT_EQ(h.lFree, 8);
  // Three characters need exactly the eight bytes left; one more does not fit.
  EXPECT_EQ(AddString(b, "abcd", fields + 8), NMR_RC_NO_ROOM);
  EXPECT_EQ(std::memcmp(&h, b, sizeof h), 0);
  EXPECT_EQ(AddString(b, "abc", fields + 8), 0);
  std::memcpy(&h, b, sizeof h);
  EXPECT_EQ(h.lFree, 0);
  EXPECT_EQ(h.lUsed, 18);
  EXPECT_EQ(h.ulNext, NMB_HDR_SIZE + 18u);
  // A block of its own counts its offsets from itself.
  const auto* base = static_cast<const char*>(b);
  EXPECT_STREQ(base + nmr_get32(fields, 8), "abc");
  EXPECT_STREQ(base + nmr_get32(fields, 0), "");
  EXPECT_EQ(nmr_get32(base, NMB_HDR_SIZE + 10), 16 + NMB_HDR_SIZE + 10 - 8) << "back distance";
}

TEST(ResponseRecord, SizeRules) {
  struct Case {
    int32_t type;
    uint32_t count_off;
    int32_t count;
    int32_t fixed;
  } cases[] = {
      {NMR_SERVER_UI, 0, 0, 372},     {NMR_UI_TABLE, 44, 3, 64 + 72 * 3},
      {NMR_LIST, 44, 5, 48 + 20},     {NMR_NODE_INFO, 40, 2, 44 + 160},
      {NMR_NODE_DETAIL, 224, 1, 396}, {NMR_RC_ONLY, 0, 0, 44},
      {NMR_PATH_TRACE, 0, 0, 50},     {NMR_SUSP_RESUME, 0, 0, 100},
      {NMR_LOG_LINES, 40, 3, 56},     {NMR_NODE_TIME, 0, 0, 70},
      {NMR_CMD_OUTPUT, 40, 1, 48},    {NMR_SRV_GROUPS, 40, 2, 172},
      {NMR_CLI_GROUPS, 40, 2, 148},   {NMR_SRV_DETAIL, 40, 2, 308},
      {NMR_CLI_DETAIL, 40, 1, 178},   {NMR_PWD_VERIFY, 0, 0, 44},
      {NMR_UI_TABLE_OLD, 44, 2, 204},
  };
  for (const Case& c : cases) {
    Area a = area();
    nmr_put32(a.data(), 0, c.type);
    if (c.count_off != 0) nmr_put32(a.data(), c.count_off, c.count);
    ASSERT_EQ(PrepStrBld(a.data(), NMR_AREA_SIZE), 0) << c.type;
    EXPECT_EQ(rec_get32(a.data(), NMR_OFF_BLOCK), c.fixed) << c.type;
    EXPECT_EQ(block_of(a.data()).lFree, NMR_AREA_SIZE - c.fixed - NMR_BUILD_RESERVE) << c.type;
    int32_t len = 0;
    ASSERT_EQ(PrepStrResp(a.data(), &len), 0);
    EXPECT_EQ(len, c.fixed + NMR_SEAL_EXTRA) << c.type;
  }
  // The message record follows its text.
  Area m = area();
  ASSERT_EQ(PutMessageResp(m.data(), "twelve chars"), 0);
  EXPECT_EQ(rec_get32(m.data(), NMR_OFF_BLOCK), 43 + 12);
  // No size: 4101, 4107 and unknown types, before and after building.
  for (int32_t type : {NMR_NO_DATA, 4107, 4099, 4120, 0}) {
    Area a = area();
    nmr_put32(a.data(), 0, type);
    int32_t len = -5;
    EXPECT_EQ(PrepStrBld(a.data(), NMR_AREA_SIZE), NMR_RC_NO_SIZE) << type;
    EXPECT_EQ(PrepStrResp(a.data(), &len), NMR_RC_NO_SIZE) << type;
    EXPECT_EQ(len, -5);
    void* copy = nullptr;
    EXPECT_EQ(CopyStrResp(a.data(), &copy, 0), NMR_RC_NO_SIZE) << type;
  }
  // An area that cannot hold the fixed part is refused, not overrun.
  Area big = area();
  nmr_put32(big.data(), 0, NMR_UI_TABLE);
  nmr_put32(big.data(), NMR_UI_ROWS, 256);
  EXPECT_EQ(PrepStrBld(big.data(), NMR_AREA_SIZE), NMR_RC_NO_ROOM);
}

TEST(ResponseRecord, SealMoveAcceptKeepsEveryText) {
  int32_t len = 0;
  Area sent = sealed_node_info(&len);
  EXPECT_EQ(len, 44 + 160 + NMR_SEAL_EXTRA + (11 + 5) + (5 + 5) + (3 + 5) + (5 + 5) + (1 + 5));
  // The bytes arrive at another place and another alignment.
  Area recv(len + 3, 0xEE);
  std::memcpy(recv.data() + 3, sent.data(), static_cast<std::size_t>(len));
  uint8_t* r = recv.data() + 3;
  int32_t got = 0;
  ASSERT_EQ(AcceptStrRespLen(r, len, &got), 0);
  EXPECT_EQ(got, len);
  EXPECT_EQ(text(r, 4), "header text");
  EXPECT_EQ(text(r, NMR_NI_ENTRY0 + NMR_NE_NAME), "NODE1");
  EXPECT_EQ(text(r, NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE + NMR_NE_NAME), "NODE2");
  EXPECT_EQ(text(r, NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE + NMR_NE_LEVELTEXT), " ");
  EXPECT_EQ(rec_get32(r, NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE + NMR_NE_STATE), 8);
  // Fields nobody filled read as no text.
  EXPECT_EQ(nmr_text(r, 8), nullptr);
  // Only the bytes that arrived count as room.
  EXPECT_LE(block_of(r).lFree, 5);
}

TEST(ResponseRecord, CorruptRecordsAreRefused) {
  int32_t len = 0;
  const Area good = sealed_node_info(&len);
  const uint32_t block = static_cast<uint32_t>(rec_get32(good.data(), NMR_OFF_BLOCK));
  const uint32_t first = block + NMB_HDR_SIZE;
  struct Case {
    const char* what;
    uint32_t off;
    int32_t value;
    int32_t avail;
  } cases[] = {
      {"back distance before the record", first, static_cast<int32_t>(first) + 100, len},
      {"back distance onto the block word", first, static_cast<int32_t>(first) - NMR_OFF_BLOCK,
       len},
      {"back distance into the block", first, 2, len},
      {"back distance onto the count field", first, static_cast<int32_t>(first) - NMR_NI_COUNT,
       len},
      {"back distance far away", first, -0x7FFF0000, len},
      {"used beyond the record", block + NMB_OFF_USED, 0x3000, len},
      {"negative used", block + NMB_OFF_USED, -24, len},
      {"count beyond the entries", block + NMB_OFF_COUNT, 40, len},
      {"negative count", block + NMB_OFF_COUNT, -1, len},
      {"block offset beyond the record", NMR_OFF_BLOCK, len + 100, len},
      {"block offset inside the fixed part", NMR_OFF_BLOCK, 60, len},
      {"row count beyond the record", NMR_NI_COUNT, 1000, len},
      {"record cut short", 0, NMR_NODE_INFO, len - 10},
      {"record ending with its entries", 0, NMR_NODE_INFO, len - 5},
      {"unknown type", 0, 4107, len},
  };
  for (const Case& c : cases) {
    Area bad = good;
    nmr_put32(bad.data(), c.off, c.value);
    const Area before = bad;
    int32_t got = -1;
    EXPECT_NE(AcceptStrRespLen(bad.data(), c.avail, &got), 0) << c.what;
    EXPECT_EQ(got, -1) << c.what;
    EXPECT_EQ(bad, before) << c.what << ": a refused record is left as it came";
  }
  // A text whose NUL is missing runs to the end of the entries.
  Area open = good;
  open[static_cast<std::size_t>(first + nmr_get32(good.data(), block + NMB_OFF_USED) - 1)] = 'y';
  EXPECT_EQ(AcceptStrRespLen(open.data(), len, nullptr), NMR_RC_NO_SIZE);

  // A message's text is no place for a text field either.
  Area msg = area();
  ASSERT_EQ(PutMessageResp(msg.data(), "message text"), 0);
  ASSERT_EQ(AddString(nmr_block(msg.data()), "header", msg.data() + 4), 0);
  int32_t mlen = 0;
  ASSERT_EQ(PrepStrResp(msg.data(), &mlen), 0);
  Area sent(msg.begin(), msg.begin() + mlen);
  Area ok = sent;
  ASSERT_EQ(AcceptStrRespLen(ok.data(), mlen, nullptr), 0);
  EXPECT_EQ(text(ok.data(), 4), "header");
  const uint32_t mfirst =
      static_cast<uint32_t>(rec_get32(sent.data(), NMR_OFF_BLOCK)) + NMB_HDR_SIZE;
  nmr_put32(sent.data(), mfirst, static_cast<int32_t>(mfirst) - (NMR_MSG_TEXT + 8));
  EXPECT_EQ(AcceptStrRespLen(sent.data(), mlen, nullptr), NMR_RC_NO_SIZE);
}

TEST(ResponseRecord, CopyGivesRoomForMoreTexts) {
  int32_t len = 0;
  Area src = sealed_node_info(&len);
  const Area before = src;
  void* copy = nullptr;
  ASSERT_EQ(CopyStrResp(src.data(), &copy, 100), 0);
  EXPECT_EQ(src, before);
  // The copy holds the record's bytes and 100 more, all of them room.
  EXPECT_EQ(block_of(copy).lFree, 100);
  EXPECT_EQ(text(copy, NMR_NI_ENTRY0 + NMR_NE_NAME), "NODE1");
  EXPECT_EQ(
      AddString(nmr_block(copy), std::string(90, 'a').c_str(), static_cast<uint8_t*>(copy) + 8), 0);
  EXPECT_EQ(AddString(nmr_block(copy), "too much", static_cast<uint8_t*>(copy) + 12),
            NMR_RC_NO_ROOM);
  int32_t sealed = 0;
  EXPECT_EQ(PrepStrResp(copy, &sealed), 0);
  EXPECT_EQ(sealed, len + 95);
  EXPECT_EQ(text(copy, 8), std::string(90, 'a'));
  std::free(copy);
}

TEST(ResponseRecord, WindowMessageCopies) {
  int32_t len = 0;
  Area src = sealed_node_info(&len);
  const char* texts[7] = {"NODE1", "SERVER", "", nullptr, "", "", ""};
  void* copy = nullptr;
  ASSERT_EQ(nodap::CopyStrRespPM(src.data(), &copy, texts), 0);
  EXPECT_EQ(text(copy, 4), "NODE1");
  EXPECT_EQ(text(copy, 8), "SERVER");
  EXPECT_EQ(text(copy, 16), "");
  EXPECT_EQ(text(copy, 32), "");
  EXPECT_EQ(text(copy, NMR_NI_ENTRY0 + NMR_NE_NAME), "NODE1");
  std::free(copy);
}

TEST(UITable, BuildRowsAndColumnTypes) {
  Area a = area();
  uint8_t* r = a.data();
  ASSERT_EQ(PutUIBegin(r, 3, 1044280000), 0);
  EXPECT_EQ(rec_get32(r, NMR_UI_ROWS), 0);
  EXPECT_EQ(block_of(r).lCapacity, 3);
  EXPECT_EQ(text(r, NMR_UI_TIMETEXT).size(), 8u);
  EXPECT_EQ(text(r, NMR_UI_DATETEXT).size(), 8u);
  ASSERT_EQ(PutUIRow(r, 7, NMR_COL_TEXT, "text", 20, 0x1234, 21, 0x1234, 22, 0x1234, 1, -1234567,
                     17, -1234, 9, 1234567, 2, 5u, NMR_COL_END),
            0);
  const uint32_t row = NMR_UI_ROW0;
  EXPECT_EQ(rec_get32(r, row + NMR_ROW_KEY), 7);
  EXPECT_EQ(rec_get32(r, row + NMR_ROW_COLS), 8);
  const char* expect[] = {"text",       "34",     "1234",          "00001234",
                          "-1,234,567", "-1,234", "    1,234,567", "5"};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(text(r, row + NMR_ROW_TEXT0 + 4 * c), expect[c]) << c;
  // A row without columns is counted.
  ASSERT_EQ(PutUIRow(r, 8, NMR_COL_END), 0);
  EXPECT_EQ(rec_get32(r, row + NMR_UI_ROW_SIZE + NMR_ROW_COLS), 0);
  // A failing third column: 872, the row is not counted, the next call
  // writes the same row again.
  EXPECT_EQ(PutUIRow(r, 9, NMR_COL_TEXT, "a", NMR_COL_TEXT, "b", 3, 0, NMR_COL_END),
            NMR_RC_BAD_COL);
  EXPECT_EQ(rec_get32(r, NMR_UI_ROWS), 2);
  EXPECT_EQ(rec_get32(r, row + 2 * NMR_UI_ROW_SIZE + NMR_ROW_COLS), 3);
  ASSERT_EQ(PutUIRow(r, 10, NMR_COL_TEXT, "c", NMR_COL_END), 0);
  EXPECT_EQ(rec_get32(r, row + 2 * NMR_UI_ROW_SIZE + NMR_ROW_KEY), 10);
  EXPECT_EQ(text(r, row + 2 * NMR_UI_ROW_SIZE + NMR_ROW_TEXT0), "c");
  EXPECT_EQ(PutUIRow(r, 11, NMR_COL_END), NMR_RC_FULL);
  EXPECT_EQ(rec_get32(r, NMR_UI_ROWS), 3);

  // Sixteen columns: whatever follows the sixteenth pair is not read.
  Area b = area();
  ASSERT_EQ(PutUIBegin(b.data(), 1, -1), 0);
  ASSERT_EQ(PutUIRow(b.data(), 1, 2, 1, 2, 2, 2, 3, 2, 4, 2, 5, 2, 6, 2, 7, 2, 8, 2, 9, 2, 10, 2,
                     11, 2, 12, 2, 13, 2, 14, 2, 15, 2, 16, 99, 99),
            0);
  EXPECT_EQ(rec_get32(b.data(), NMR_UI_ROW0 + NMR_ROW_COLS), 16);
  EXPECT_EQ(text(b.data(), NMR_UI_ROW0 + NMR_ROW_TEXT0 + 60), "16");
}

TEST(UITable, ArgumentChecksAndTypes) {
  Area a = area();
  EXPECT_EQ(PutUIBegin(nullptr, 1, 1), 791);
  EXPECT_EQ(PutUIBegin(a.data(), -1, 1), 792);
  EXPECT_EQ(PutUIBegin(a.data(), 257, 1), 792);
  EXPECT_EQ(PutUIBegin(a.data(), 1, 0), 793);
  ASSERT_EQ(PutUIBegin(a.data(), 0, 1), 0);
  EXPECT_EQ(PutUIRow(a.data(), 1, NMR_COL_END), NMR_RC_FULL);
  EXPECT_EQ(PutLIRow(a.data(), "x"), NMR_RC_NOT_LIST);
  EXPECT_EQ(NoResponseData(a.data()), NMR_RC_HAS_TYPE);
  EXPECT_EQ(PutMessageResp(a.data(), "x"), NMR_RC_HAS_TYPE);
  Area l = area();
  EXPECT_EQ(PutLIBegin(l.data(), 1025, "t"), 792);
  EXPECT_EQ(PutLIBegin(l.data(), 0, "t"), 792);
  ASSERT_EQ(PutLIBegin(l.data(), 1024, "title"), 0);
  EXPECT_EQ(PutUIRow(l.data(), 1, NMR_COL_END), NMR_RC_NOT_UI);
  ASSERT_EQ(PutLIRow(l.data(), "line 1"), 0);
  ASSERT_EQ(PutLIRow(l.data(), nullptr), 0);
  EXPECT_EQ(rec_get32(l.data(), NMR_LI_LINES), 2);
  EXPECT_EQ(text(l.data(), NMR_LI_TITLE), "title");
  EXPECT_EQ(text(l.data(), NMR_LI_LINE0 + 4), "");
  Area n = area();
  ASSERT_EQ(NoResponseData(n.data()), 0);
  EXPECT_EQ(rec_get32(n.data(), 0), NMR_NO_DATA);
  EXPECT_EQ(PrepStrResp(n.data(), nullptr), NMR_RC_NO_SIZE);
  // A message that cannot fit the area is refused.
  Area m = area();
  EXPECT_EQ(PutMessageResp(m.data(), std::string(NMR_AREA_SIZE, 'm').c_str()), 792);
}

TEST(UITable, ListWithFewerLinesThanAnnouncedTravelsWhole) {
  Area a = area();
  ASSERT_EQ(PutLIBegin(a.data(), 50, "title"), 0);
  ASSERT_EQ(PutLIRow(a.data(), "only line"), 0);
  int32_t len = 0;
  ASSERT_EQ(PrepStrResp(a.data(), &len), 0);
  Area recv(a.begin(), a.begin() + len);
  ASSERT_EQ(AcceptStrRespLen(recv.data(), len, nullptr), 0);
  EXPECT_EQ(text(recv.data(), NMR_LI_TITLE), "title");
  EXPECT_EQ(text(recv.data(), NMR_LI_LINE0), "only line");
}

TEST(UITable, OlderLayoutAndBack) {
  Area a = area();
  uint8_t* r = a.data();
  ASSERT_EQ(PutUIBegin(r, 4, 1044280000), 0);
  ASSERT_EQ(AddString(nmr_block(r), "Server title", r + NMR_UI_TITLE), 0);
  ASSERT_EQ(PutUIRow(r, 1, NMR_COL_TEXT, "one", 2, 11u, NMR_COL_END), 0);
  ASSERT_EQ(PutUIRow(r, 2, NMR_COL_END), 0);
  ASSERT_EQ(PutUIRow(r, 3, NMR_COL_TEXT, "three", NMR_COL_END), 0);
  const std::string time_text = text(r, NMR_UI_TIMETEXT);
  ASSERT_EQ(FormatUIV3ToV2(r), 0);
  EXPECT_EQ(rec_get32(r, 0), NMR_UI_TABLE);
  EXPECT_EQ(rec_get32(r, NMR_UI_ROW0_OLD + NMR_ROW_KEY), 1);
  EXPECT_EQ(text(r, NMR_UI_ROW0_OLD + NMR_ROW_TEXT0), "one");
  EXPECT_EQ(text(r, NMR_UI_ROW0_OLD + 2 * NMR_UI_ROW_SIZE + NMR_ROW_TEXT0), "three");
  // It travels in that layout.
  int32_t len = 0;
  ASSERT_EQ(PrepStrResp(r, &len), 0);
  Area recv(a.begin(), a.begin() + len);
  recv.resize(NODAP_MAX_REPLY);
  ASSERT_EQ(AcceptStrRespLen(recv.data(), len, nullptr), 0);
  ASSERT_EQ(FormatUIV2ToV3(recv.data()), 0);
  uint8_t* b = recv.data();
  EXPECT_EQ(rec_get32(b, NMR_UI_ZERO), 0);
  EXPECT_EQ(rec_get32(b, NMR_UI_ROWS), 3);
  EXPECT_EQ(rec_get32(b, NMR_UI_TIME), 1044280000);
  EXPECT_EQ(text(b, NMR_UI_TIMETEXT), time_text);
  EXPECT_EQ(text(b, NMR_UI_TITLE), "Server title");
  const int keys[] = {1, 2, 3};
  const int cols[] = {2, 0, 1};
  for (int i = 0; i < 3; ++i) {
    const uint32_t row = NMR_UI_ROW0 + NMR_UI_ROW_SIZE * i;
    EXPECT_EQ(rec_get32(b, row + NMR_ROW_KEY), keys[i]);
    EXPECT_EQ(rec_get32(b, row + NMR_ROW_COLS), cols[i]);
  }
  EXPECT_EQ(text(b, NMR_UI_ROW0 + NMR_ROW_TEXT0), "one");
  EXPECT_EQ(text(b, NMR_UI_ROW0 + NMR_ROW_TEXT0 + 4), "11");
  EXPECT_EQ(text(b, NMR_UI_ROW0 + 2 * NMR_UI_ROW_SIZE + NMR_ROW_TEXT0), "three");
}

TEST(ResourceSummary, FieldsAndChecks) {
  NM_RESSUMMARY s{};
  const int32_t counters[5] = {1, 2, 3, 4, -1};
  const NM_RESFURTHER further{"more", 7, 8};
  EXPECT_EQ(PutResourceSummary(nullptr, 1, "x", 0, counters, &further, 3), 791);
  EXPECT_EQ(PutResourceSummary(&s, 0, "x", 0, counters, &further, 3), 792);
  EXPECT_EQ(PutResourceSummary(&s, 1, nullptr, 0, counters, &further, 3), 793);
  ASSERT_EQ(PutResourceSummary(&s, 3037, "Available", 90, counters, &further, 4), 0);
  EXPECT_EQ(s.lMsgNumber, 3037);
  EXPECT_EQ(s.lHealth, 90);
  EXPECT_STREQ(s.pszStatus, "Available");
  EXPECT_EQ(s.alCounters[4], -1);
  EXPECT_STREQ(s.further.pszText, "more");
  EXPECT_EQ(s.further.lValue2, 8);
  EXPECT_EQ(s.lSmall, 4);
}

TEST(Formatters, NumbersWithSeparators) {
  struct Case {
    bool is_signed;
    int64_t value;
    int32_t width;
    const char* text;
  } cases[] = {
      {false, 1234567, 2, "1,234,567"},
      {false, 1234567, 9, "    1,234,567"},
      {false, 1234567, 6, "1,234,567"},
      {false, 5, 6, "  5"},
      {false, 0, 8, "        0"},
      {false, 4294967295u, 2, "4,294,967,295"},
      {true, -1234, 17, "-1,234"},
      {true, -123, 1, "-123"},
      {true, -123456, 1, "-123,456"},
      {true, 12, 16, "  12"},
      {true, -2147483647 - 1, 19, "-2,147,483,648"},
  };
  for (const Case& c : cases) {
    char out[48];
    const int32_t n = c.is_signed
                          ? ShowLongWithSep(out, static_cast<int32_t>(c.value), ',', c.width)
                          : ShowULongWithSep(out, static_cast<uint32_t>(c.value), ',', c.width);
    EXPECT_STREQ(out, c.text) << c.value << " " << c.width;
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.text)));
  }
}

TEST(Formatters, TimeAndDateRecord) {
  NM_TIMEDATE td;
  TimeDate_I(2003, 2, 3, 14, 5, 9, &td, 2);
  EXPECT_STREQ(td.achTime, "14:05:09");
  EXPECT_STREQ(td.achDate, "02/03/03");
  EXPECT_EQ(td.sYear, 2003);
  EXPECT_EQ(td.sHour, 14);
  TimeDate_I(1999, 12, 31, 23, 59, 58, &td, 1);
  EXPECT_STREQ(td.achTime, "23:59:58 12/31/99");
  TimeDate_I(1999, 12, 31, 23, 59, 58, &td, 0);
  EXPECT_EQ(std::string(td.achTime, 18), "23:59:58 12/31/99 ");
  EXPECT_EQ(TimeDate(0, &td, 2), 2);
  EXPECT_EQ(std::strlen(td.achTime), 8u);
}

}  // namespace
