// Diagnostics of the support process: trace lines and their file, the
// in-memory mode and the archive, the footprint stack, log messages to the
// server and the recognition result log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "kqslot.h"
#include "recohost.h"
#include "testenv.h"
#include "utf16file.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find("\r\n", at)) != std::string::npos; at = nl + 2)
    out.push_back(text.substr(at, nl - at));
  return out;
}

// The part of a line after its 18-character time stamp.
std::string body(const std::string& line) { return line.size() > 18 ? line.substr(18) : ""; }

long file_size(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

const char kAll[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0};

TEST(RecoTrace, LineForms) {
  rh::Trace t;
  t.init(7, kAll);
  t.line(4, rh::kNone, std::string(120, 'x'));
  struct Value {
    int kind;
    std::int64_t v;
    std::u16string text;
    const char* want;
  };
  const Value values[] = {
      {rh::kSigned, 5, u"", " v =    5 (00000005)"},
      {rh::kSigned, -12, u"", " v =  -12 (FFFFFFF4)"},
      {rh::kSigned, 5000, u"", " v = 00001388"},
      {rh::kUnsigned, 999, u"", " v =  999 (000003E7)"},
      {rh::kUnsigned, 1000, u"", " v = 000003E8"},
      {rh::kText16, 0, u"abc", " v = abc"},
      {rh::kPointer, 0x1234, u"", " v = 00001234"},
  };
  for (const Value& v : values) t.line(4, v.kind, "v", v.v, v.text);
  t.line(4, rh::kText16, "long", 0, std::u16string(200, u'y'));
  t.line(3, rh::kNone, "marked", 0, {}, 'R');
  t.flush();
  const auto l = lines_of(utf16_file("KQTR0007.OUT"));
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(body(l[0]), " " + std::string(109, 'x') + "?");
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(body(l[i + 1]), values[i].want);
  EXPECT_EQ(l[8].size(), 145u);  // a text value is cut to the line's 145 characters
  EXPECT_EQ(body(l[9]), "<R>marked");
}

TEST(RecoTrace, IndentsAreCapped) {
  rh::Trace t;
  t.init(8, kAll);
  for (int i = 0; i < 18; ++i) t.line(1, rh::kNone, "f");
  for (int i = 0; i < 18; ++i) t.line(2, rh::kNone, "f");
  t.line(4, rh::kNone, "after");
  t.flush();
  const auto l = lines_of(utf16_file("KQTR0008.OUT"));
  ASSERT_EQ(l.size(), 37u);
  auto spaces = [](const std::string& s) { return s.find_first_not_of(' ', 18) - 18; };
  EXPECT_EQ(spaces(l[0]), 1u);
  EXPECT_EQ(spaces(l[15]), 31u);  // 16th Enter: indent 15 before it
  EXPECT_EQ(spaces(l[16]), 33u);  // indent stops at 16
  EXPECT_EQ(spaces(l[17]), 33u);
  EXPECT_EQ(spaces(l[18]), 33u);  // Exit at indent 16 lowers the spaces
  EXPECT_EQ(spaces(l[36]), 1u);   // back where it began
  EXPECT_EQ(body(l[36]), " after");
}

TEST(RecoTrace, InMemoryWritesOnErrorLines) {
  rh::Trace t;
  char sw[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  t.init(9, sw);
  t.line(4, rh::kNone, "kept");
  EXPECT_EQ(file_size("KQTR0009.OUT"), 0);
  t.line(3, rh::kNone, "error");
  const auto l = lines_of(utf16_file("KQTR0009.OUT"));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(body(l[1]), " error");
  t.line(4, rh::kNone, "later");
  t.stop();
  EXPECT_EQ(lines_of(utf16_file("KQTR0009.OUT")).size(), 3u);
}

TEST(RecoTrace, ArchivesPastItsLimit) {
  const std::time_t at = 1700000000;
  std::tm tm{};
  localtime_r(&at, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%02d%02d%02d%02d%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  const std::string name = "KQTR0010.OUT";
  vstest::write_file(std::string(head) + "." + name, "taken");
  vstest::write_file(std::string(head) + ".0." + name, "taken");
  rh::Trace t;
  t.set_clock([] { return at; });
  t.init(10, kAll);
  const std::string text(100, 'a');
  while (t.filepos() <= rh::Trace::kArchiveAt) t.line(4, rh::kNone, text);
  EXPECT_EQ(file_size(std::string(head) + ".1." + name), -1);
  // The next buffer written moves the file aside and starts a new one.
  for (int i = 0; i < 100; ++i) t.line(4, rh::kNone, text);
  EXPECT_GT(file_size(std::string(head) + ".1." + name), rh::Trace::kArchiveAt);
  EXPECT_LT(t.filepos(), 100000u);
  EXPECT_EQ(vstest::read_file(std::string(head) + "." + name), "taken");
}

// Three threads write under the one lock: every line arrives whole.
TEST(RecoTrace, ThreadsShareTheTrace) {
  rh::Trace t;
  t.init(11, kAll);
  std::vector<std::thread> threads;
  for (char m : {'R', 'T', 'S'})
    threads.emplace_back([&t, m] {
      for (int i = 0; i < 2000; ++i) t.line(4, rh::kSigned, "line", i, {}, m);
    });
  for (std::thread& th : threads) th.join();
  t.stop();
  const auto l = lines_of(utf16_file("KQTR0011.OUT"));
  ASSERT_EQ(l.size(), 6000u);
  for (const std::string& line : l) {
    EXPECT_EQ(body(line).substr(3, 7), "line = ") << line;
    EXPECT_NE(std::string("RTS").find(body(line)[1]), std::string::npos) << line;
  }
}

// ---- Footprints and log messages -------------------------------------------------

TEST(RecoDiag, FootprintStackHoldsForty) {
  rh::Proc p;
  {
    std::vector<std::unique_ptr<rh::Footprint>> fps;
    for (int i = 0; i < 41; ++i) fps.push_back(std::make_unique<rh::Footprint>(p, 100 + i));
    EXPECT_EQ(p.calllevel.load(), 41);
    EXPECT_EQ(p.callstack[39].load(), 139);
    while (!fps.empty()) fps.pop_back();
  }
  EXPECT_EQ(p.calllevel.load(), 0);
}

TEST(RecoDiag, EngineErrorNeedsThreeEntries) {
  std::vector<std::uint8_t> slot(kq::kSlotSize);
  rh::Proc p;
  p.slot = slot.data();
  for (int used : {4, 5, 6}) {
    kq::put_i32(p.slot, kq::slot::numlogmsg, used);
    kq::put_i32(p.slot, kq::slot::msgoverflow, 0);
    rh::log_murmexerror(p, 8030, "uniKqtTsmAsrGetResult", "ch", 3);
    const int want = used == 4 ? 7 : used;
    EXPECT_EQ(kq::get_i32(p.slot, kq::slot::numlogmsg), want) << used;
    EXPECT_EQ(kq::get_i32(p.slot, kq::slot::msgoverflow), used == 4 ? 0 : 1) << used;
  }
  const std::uint8_t* m = p.slot + kq::slot::logmsgs + 4 * kq::kLogMsgSize;
  EXPECT_EQ(kq::get_i32(m, 0), 5354);
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 4), "8030");
  EXPECT_EQ(kq::get_i32(m + 2 * kq::kLogMsgSize, 0), 5356);
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 2 * kq::kLogMsgSize + 4), "Kqt library error");
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 2 * kq::kLogMsgSize + 4 + kq::kLogInsert), "3");
}

// ---- Result log --------------------------------------------------------------------

TEST(RecoDiag, ResultLogEntries) {
  rh::Proc p;
  p.index = 4;
  p.reco_contexts = "  contexts==greet\n";
  p.reco_applic = "info";
  p.active.p[rh::kMinSil] = {1, 700};
  p.active.p[rh::kInitSil] = {1, 3000};
  rh::Connection c;
  c.engine = u"eng";
  KqtAsrResult r{};
  c.asr = &r;
  c.phrases = {{"yes please", "ann", "voc", 80}, {"no", "", "", 20}};
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  const std::string head =
      "<<<<\ndate/time=2026-12-15/09:05:07 Reco by KQ process=4, engine=eng\n"
      "  contexts==greet\n  active parameters (times in ms units)\n"
      "    initialsilence==3000\n    minsilence==700\n    applic-data==info\n";
  r.event = 2;
  EXPECT_EQ(rh::recores_text(p, c, 6, t),
            head +
                "  Result==good recognition\n    [ resdec=6 kqt_status=2 ]\n"
                "  Phrase==1\n    words==yes please\n    annotation==ann\n    vocab==voc\n"
                "    score==80.000000\n"
                "  Phrase==2\n    words==no\n    annotation==\n    vocab==\n"
                "    score==20.000000\n>>>>\n");
  r.event = 1;
  EXPECT_EQ(rh::recores_text(p, c, 9, t),
            head +
                "  Result==rejected\n    [ resdec=9 kqt_status=1 resscore=80 ]\n"
                "    rejected_words==yes please\n>>>>\n");
  EXPECT_EQ(rh::recores_text(p, c, 5, t),
            head +
                "  Result==## ????? ##\n    [ resdec=5 kqt_status=1 ]\n"
                "    rejected_words==yes please\n>>>>\n");
  EXPECT_EQ(rh::recores_text(p, c, 99, t),
            head + "  Result==Failed due to Unexpected Error\n>>>>\n");
  EXPECT_EQ(rh::result_log_name(u"../a b"), "kq____a_b.log");
}

}  // namespace
