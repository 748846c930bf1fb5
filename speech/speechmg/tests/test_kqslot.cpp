// The speech slot and the record layouts: every request and response
// record, ANSI and UTF-16, as one table of sizes and field offsets; the
// slot's offsets; the codec's writing and its reading of outside input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kqslot.h"

namespace {

struct Off {
  const char* record;
  std::uint32_t size;      // record size
  const char* field;       // a field of it ("" for the size alone)
  std::uint32_t index;     // element
  std::uint32_t expected;  // offset
  std::uint32_t got_size;  // the layout's size
  std::uint32_t got_off;   // the layout's offset
};

template <std::size_t N>
Off row(const char* name, const kq::Layout<N>& l, std::uint32_t size, const char* field,
        std::uint32_t index, std::uint32_t expected) {
  return {name, size, field, index, expected, l.size, *field ? l.off(field, index) : 0u};
}

TEST(KqSlot, EveryRecordLayoutAnsiAndWide) {
  const std::vector<Off> table = {
      row("100", kq::kInitSessionReq, 17, "applic", 0, 0),
      row("111", kq::kDisconnectReq, 4, "connection", 0, 0),
      row("112", kq::kConnectRecoReq, 229, "default", 0, 31),
      row("112", kq::kConnectRecoReq, 229, "has_profile", 0, 35),
      row("112", kq::kConnectRecoReq, 229, "profile", 0, 39),
      row("112", kq::kConnectRecoReq, 229, "reference", 0, 190),
      row("112", kq::kConnectRecoReq, 229, "flags", 0, 221),
      row("112", kq::kConnectRecoReq, 229, "mode", 0, 225),
      row("212", kq::kConnectRecoReqW, 442, "default", 0, 62),
      row("212", kq::kConnectRecoReqW, 442, "has_profile", 0, 66),
      row("212", kq::kConnectRecoReqW, 442, "profile", 0, 70),
      row("212", kq::kConnectRecoReqW, 442, "reference", 0, 372),
      row("212", kq::kConnectRecoReqW, 442, "flags", 0, 434),
      row("212", kq::kConnectRecoReqW, 442, "mode", 0, 438),
      row("113", kq::kUnbindReq, 0, "", 0, 0),
      row("114", kq::kLoadProfileReq, 155, "profile", 0, 4),
      row("214", kq::kLoadProfileReqW, 306, "profile", 0, 4),
      row("115", kq::kUnloadContextReq, 155, "context", 0, 4),
      row("215", kq::kUnloadContextReqW, 306, "context", 0, 4),
      row("116", kq::kBeginRecoReq, 1471, "contexts", 9, 283),
      row("116", kq::kBeginRecoReq, 1471, "max_matches", 0, 314),
      row("116", kq::kBeginRecoReq, 1471, "bargein", 0, 318),
      row("116", kq::kBeginRecoReq, 1471, "stream", 0, 322),
      row("116", kq::kBeginRecoReq, 1471, "app_info", 0, 402),
      row("116", kq::kBeginRecoReq, 1471, "record", 0, 463),
      row("116", kq::kBeginRecoReq, 1471, "params", 0, 467),
      row("116", kq::kBeginRecoReq, 1471, "begin_mode", 0, 1467),
      row("216", kq::kBeginRecoReqW, 2842, "contexts", 1, 66),
      row("216", kq::kBeginRecoReqW, 2842, "max_matches", 0, 624),
      row("216", kq::kBeginRecoReqW, 2842, "bargein", 0, 628),
      row("216", kq::kBeginRecoReqW, 2842, "stream", 0, 632),
      row("216", kq::kBeginRecoReqW, 2842, "app_info", 0, 712),
      row("216", kq::kBeginRecoReqW, 2842, "record", 0, 834),
      row("216", kq::kBeginRecoReqW, 2842, "params", 0, 838),
      row("216", kq::kBeginRecoReqW, 2842, "begin_mode", 0, 2838),
      row("117", kq::kEndRecoReq, 4, "connection", 0, 0),
      row("118", kq::kGetResultsReq, 4, "wait", 0, 0),
      row("218", kq::kGetResultsReqW, 4, "wait", 0, 0),
      row("118 answer", kq::kResultsAnswer, 13619, "hypotheses", 0, 8),
      row("118 answer", kq::kResultsAnswer, 13619, "matches", 0, 12),
      row("118 answer", kq::kResultsAnswer, 13619, "words", 0, 16),
      row("118 answer", kq::kResultsAnswer, 13619, "words", 2, 4024),
      row("118 answer", kq::kResultsAnswer, 13619, "annotation", 0, 6028),
      row("118 answer", kq::kResultsAnswer, 13619, "vocabulary", 0, 12040),
      row("118 answer", kq::kResultsAnswer, 13619, "vocabulary", 1, 12544),
      row("118 answer", kq::kResultsAnswer, 13619, "score", 0, 13552),
      row("118 answer", kq::kResultsAnswer, 13619, "start", 2, 13572),
      row("118 answer", kq::kResultsAnswer, 13619, "end", 0, 13576),
      row("118 answer", kq::kResultsAnswer, 13619, "recording", 0, 13588),
      row("218 answer", kq::kResultsAnswerW, 12114, "result", 0, 0),
      row("119", kq::kDefineContextReq, 7082, "weight", 0, 4),
      row("119", kq::kDefineContextReq, 7082, "name", 0, 8),
      row("119", kq::kDefineContextReq, 7082, "type", 0, 39),
      row("119", kq::kDefineContextReq, 7082, "data", 0, 80),
      row("119", kq::kDefineContextReq, 7082, "params", 0, 6081),
      row("219", kq::kDefineContextReqW, 14156, "name", 0, 8),
      row("219", kq::kDefineContextReqW, 14156, "type", 0, 70),
      row("219", kq::kDefineContextReqW, 14156, "data", 0, 152),
      row("219", kq::kDefineContextReqW, 14156, "params", 0, 12154),
      row("120", kq::kConfigureRecoReq, 2006, "conn_params", 0, 1005),
      row("220", kq::kConfigureRecoReqW, 4008, "conn_params", 0, 2006),
      row("130", kq::kConnectTtsReq, 74, "default", 0, 31),
      row("130", kq::kConnectTtsReq, 74, "reference", 0, 35),
      row("130", kq::kConnectTtsReq, 74, "flags", 0, 66),
      row("130", kq::kConnectTtsReq, 74, "mode", 0, 70),
      row("230", kq::kConnectTtsReqW, 136, "default", 0, 62),
      row("230", kq::kConnectTtsReqW, 136, "reference", 0, 66),
      row("230", kq::kConnectTtsReqW, 136, "flags", 0, 128),
      row("230", kq::kConnectTtsReqW, 136, "mode", 0, 132),
      row("132", kq::kSynthTextReq, 7590, "stream", 0, 4),
      row("132", kq::kSynthTextReq, 7590, "length", 0, 84),
      row("132", kq::kSynthTextReq, 7590, "text", 0, 88),
      row("132", kq::kSynthTextReq, 7590, "attributes", 0, 7089),
      row("232", kq::kSynthTextReqW, 15092, "text", 0, 88),
      row("232", kq::kSynthTextReqW, 15092, "attributes", 0, 14090),
      row("133", kq::kEndSynthReq, 4, "connection", 0, 0),
      row("134", kq::kSynthFileReq, 736, "file", 0, 84),
      row("134", kq::kSynthFileReq, 736, "attributes", 0, 235),
      row("234", kq::kSynthFileReqW, 1388, "file", 0, 84),
      row("234", kq::kSynthFileReqW, 1388, "attributes", 0, 386),
      row("135", kq::kConfigureTtsReq, 505, "attributes", 0, 4),
      row("235", kq::kConfigureTtsReqW, 1006, "attributes", 0, 4),
      row("140", kq::kConnectNluReq, 97, "route", 0, 31),
      row("140", kq::kConnectNluReq, 97, "default", 0, 62),
      row("140", kq::kConnectNluReq, 97, "reference", 0, 66),
      row("142", kq::kNluCommandReq, 15021, "action", 0, 4),
      row("142", kq::kNluCommandReq, 15021, "text", 0, 20),
      row("142 answer", kq::kNluAnswer, 15021, "text", 0, 20),
      row("160", kq::kTraceReq, 22, "in_memory", 0, 8),
      row("160", kq::kTraceReq, 22, "switches", 0, 12),
      row("connect answer", kq::kConnectAnswer, 8, "connection", 0, 4),
  };
  for (const Off& r : table) {
    SCOPED_TRACE(std::string(r.record) + " " + r.field);
    EXPECT_EQ(r.got_size, r.size);
    EXPECT_EQ(r.got_off, r.expected);
  }
  // The request table names each code and gives the record lengths above.
  EXPECT_STREQ(kq::request_name(160), "!!unknown!!");
  EXPECT_STREQ(kq::request_name(7), "!!unknown!!");
  EXPECT_STREQ(kq::request_name(216), "Begin Recognition");
  EXPECT_EQ(kq::request_info(116)->request, 1471u);
  EXPECT_EQ(kq::request_info(118)->response, 13619u);
  EXPECT_EQ(kq::request_info(218)->response, 12114u);
}

TEST(KqSlot, SlotOffsets) {
  struct S {
    std::uint32_t got, expected;
  };
  const S table[] = {{kq::slot::procexist, 24},       {kq::slot::footprint, 36},
                     {kq::slot::request, 48},         {kq::slot::responselength, 16432},
                     {kq::slot::response, 16436},     {kq::slot::trace_flags, 32820},
                     {kq::slot::numlogmsg, 32830},    {kq::slot::logmsgs, 32838},
                     {kq::slot::status, 33732},       {kq::slot::applic, 33744},
                     {kq::slot::stopped_reco, 33809}, {kq::slot::engine, 33813},
                     {kq::slot::load_time_n, 33872},  {kq::slot::tts_max_sti, 33932},
                     {kq::slot::tts_engine, 33936},   {kq::slot::num_third, 33967},
                     {kq::slot::third_engine, 33987}, {kq::slot::process_data, 34018}};
  for (const S& s : table) EXPECT_EQ(s.got, s.expected);
}

TEST(KqSlot, SeventhLogMessageStoredEighthOnlyOverflows) {
  std::vector<std::uint8_t> slot(kq::kSlotSize, 0);
  const std::string long_insert(100, 'x');
  for (int i = 0; i < 8; ++i) kq::add_log_msg(slot.data(), 5000 + i, long_insert, "b");
  EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::numlogmsg), 7);
  EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::msgoverflow), 1);
  const kq::LogMsg m = kq::read_log_msg(slot.data(), 6);
  EXPECT_EQ(m.number, 5006);
  EXPECT_EQ(m.insert1, std::string(60, 'x'));  // cut to its 61 bytes, NUL kept
  EXPECT_EQ(m.insert2, "b");
  // An insert a writer left without its NUL reads as its 61 bytes at most.
  std::memset(slot.data() + kq::slot::logmsgs + 4, 'y', 2 * kq::kLogInsert);
  EXPECT_EQ(kq::read_log_msg(slot.data(), 0).insert1, std::string(60, 'y'));
}

TEST(KqSlot, WriterZeroFillsAndReaderTreatsRecordsAsOutsideInput) {
  std::vector<std::uint8_t> buf(kq::kBeginRecoReqW.size, 0xEE);  // stale bytes
  kq::RecordWriter w(buf.data(), kq::kBeginRecoReqW);
  w.i32(kq::kBeginRecoReqW["begin_mode"], 2);
  w.text(kq::kBeginRecoReqW["contexts"], std::u16string(u"h\u00e9"), 1);
  for (std::uint32_t i = 0; i < buf.size(); ++i) {
    if (i >= 66 && i < 70) continue;
    if (i >= 2838) continue;
    ASSERT_EQ(buf[i], 0) << i;
  }
  EXPECT_EQ(buf[66], 'h');
  EXPECT_EQ(buf[68], 0xE9);
  EXPECT_EQ(kq::get_i32(buf.data(), 2838), 2);

  kq::RecordReader r(buf.data(), static_cast<std::uint32_t>(buf.size()));
  EXPECT_EQ(r.text16(kq::kBeginRecoReqW["contexts"], 1), std::u16string(u"h\u00e9"));
  EXPECT_EQ(r.i32(kq::kBeginRecoReqW["begin_mode"]), 2);
  // A record cut short: fields beyond it read as zero or no text.
  kq::RecordReader cut(buf.data(), 2840);
  EXPECT_EQ(cut.i32(kq::kBeginRecoReqW["begin_mode"]), 0);

  // ANSI text: cut to its width with the NUL kept; without a NUL, none.
  std::vector<std::uint8_t> a(kq::kInitSessionReq.size, 0);
  kq::RecordWriter wa(a.data(), kq::kInitSessionReq);
  wa.text(kq::kInitSessionReq["applic"], std::string_view("ABCDEFGHIJKLMNOPQRST"));
  kq::RecordReader ra(a.data(), 17);
  EXPECT_EQ(ra.text(kq::kInitSessionReq["applic"]), "ABCDEFGHIJKLMNOP");
  a[16] = 'Q';
  EXPECT_EQ(ra.text(kq::kInitSessionReq["applic"]), std::nullopt);
  EXPECT_EQ(kq::RecordReader(a.data(), 5).text(kq::kInitSessionReq["applic"]), std::nullopt);
}

}  // namespace
