// Application-level queries over a fixture installation: the application
// listing and its pages, one application's assets at their reply offsets,
// the language table, the global settings, the distribution flags, the
// version, and the control-file line they read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "assetreq.h"
#include "casedir.h"
#include "dbifc.h"
#include "dirscan.h"
#include "gparm.h"
#include "harness.h"
#include "scramble.h"
#include "testenv.h"

namespace {
namespace queries_test {

using apptest::Harness;
using vadreq::raw;

void touch(const std::string& path, const std::string& text = "x") {
  vstest::write_file(path, text);
}

std::string appl_rq(const std::string& appl) {
  VADRqAppl a{};
  vadreq::text(a.appl, appl);
  return raw(a);
}

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::install();
    ASSERT_TRUE(h.up());
  }
  vadreq::Reply appl_info(int32_t start) {
    return h.send(0, VAD_RQ_QUERY_APPL_INFO, raw(VADRqStart{start}));
  }
  vstest::CaseDir dir_;  // its own installation and databases
  Harness h;
};

TEST_F(Queries, ApplicationsAreListedOnceFromProgramsAndDatabases) {
  for (const char* f : {"PAY.TRX", "PAYROLL1.TRX", "AB.TBT", "NOTES.TXT", "TENCHARS.TRX"}) touch(f);
  for (const char* f :
       {"PAY_EN.SEG", "LONGNAME_EN.SEG", "MENU_FR.VLM", "XY.ST", "NOTES.DOC", "Q_E_EN.TXS"})
    touch(apptest::data_file(f));
  struct Case {
    int32_t start;
    std::vector<std::string> names;
  } cases[] = {
      {0, {"AB", "PAY", "LONGN", "MENU", "Q_E", "XY"}},
      {4, {"Q_E", "XY"}},
      {6, {}},
      {9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const vadreq::Reply r = appl_info(c.start);
    ASSERT_EQ(r.rc(), 0);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 6);
    EXPECT_EQ(r.names(VAD_APPL_NAME_W), c.names);
    EXPECT_EQ(r.data.size(), 6 * (c.names.size() + 3));
  }
}

TEST_F(Queries, ApplicationPagesShowEachNameOnce) {
  for (int i = 0; i < 3000; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "A%04d.TRX", i);
    touch(n);
  }
  // A database of an application listed on the first page, met again last.
  touch(apptest::data_file("A0001_EN.SEG"));
  touch(apptest::data_file("ZZ_EN.SEG"));
  std::set<std::string> seen;
  int32_t start = 0, pages = 0;
  for (; pages < 5; ++pages) {
    const vadreq::Reply r = appl_info(start);
    ASSERT_EQ(r.rc(), 0);
    ASSERT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 3001);
    const auto names = r.names(VAD_APPL_NAME_W);
    if (pages == 0) {
      EXPECT_EQ(names.size(), 2725u);
      EXPECT_EQ(r.data.size(), 16368u);
    }
    for (const std::string& n : names) EXPECT_TRUE(seen.insert(n).second) << n << " twice";
    start += static_cast<int32_t>(names.size());
    if (start >= 3001) break;
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(seen.size(), 3001u);
  EXPECT_EQ(seen.count("ZZ"), 1u);
}

// A segment database as the server keeps it, with these headers.
void segment_db(const std::string& db, const std::vector<std::string>& names) {
  int16_t s = 0;
  ASSERT_EQ(OpnFPSDA(&s, "FIXTURE", 1, nullptr, nullptr), 0);
  ASSERT_EQ(CreateDA(s, db.c_str(), 19, 4096, 32), 0);
  std::vector<uint8_t> one(256), two(2080);
  for (const std::string& n : names) {
    std::string key = n;
    key.resize(19, ' ');
    ASSERT_EQ(
        AddUpdDBHdrDA(s, db.c_str(), key.c_str(), 84, 0x4000001F, one.data(), two.data(), 2080), 0);
  }
  CloSesDA(s);
}

TEST_F(Queries, AnApplicationsAssetsStandAtTheirOffsets) {
  touch("pay.trx");
  touch("PAY.SU");
  touch(apptest::data_file("PAY.ST"));
  touch("A.CTL", "* first\ninitial_appl  \"pay\" the rest\n");
  touch("B.CTL", "initial_appl \"other\"\n");
  touch("C.CTL", "voice_line \"3\"\n   initial_appl \"PAY\"\n");
  touch("D.CTL", "initial_appl\"PAY\"\n");  // no blank: not a control-file line
  segment_db("PAY_EN.SEG", {"HELLO", "WORLD", "TMP900001234-1"});
  touch(apptest::data_file("PAY_FR.BAK"));
  touch(apptest::data_file("PAY_GE.VLM"), "not a database");
  touch(apptest::data_file("PAYROLL_EN.SEG"));

  const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_APPL_DETAIL, appl_rq("PAY"));
  ASSERT_EQ(r.rc(), 0);
  ASSERT_EQ(r.data.size(), 9909u);
  auto ints = [&](std::size_t at, int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(r.at<int32_t>(at + 4 * static_cast<std::size_t>(i)));
    return v;
  };
  auto year = [&](std::size_t at) { return r.at<int16_t>(at + offsetof(VADDateTime, year)); };
  constexpr std::size_t kPerLang = 16, kStamps = 48;
  EXPECT_EQ(ints(offsetof(VADRpAppl, type), 5), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ints(offsetof(VADRpAppl, count), 5), (std::vector<int32_t>{1, 0, 1, 1, 2}));
  EXPECT_GE(year(offsetof(VADRpAppl, changed)), 2024);
  EXPECT_EQ(year(offsetof(VADRpAppl, changed) + 12), 0) << "no tokenised program";
  EXPECT_GE(year(offsetof(VADRpAppl, changed) + 48), 2024);
  ASSERT_EQ(r.at<int32_t>(offsetof(VADRpAppl, languages)), 3)
      << "PAYROLL_EN.SEG is another application's";
  EXPECT_STREQ(r.data.c_str() + 108, "EN");
  EXPECT_STREQ(r.data.c_str() + 111, "FR");
  EXPECT_STREQ(r.data.c_str() + 114, "GE");
  for (std::size_t l = 0; l < 3; ++l)
    EXPECT_EQ(ints(405 + l * kPerLang, 4), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(ints(8325, 4), (std::vector<int32_t>{1, 0, 1, 1}));
  EXPECT_EQ(r.at<int32_t>(1989 + 4), 2) << "the temporary segment is not counted";
  EXPECT_GE(year(3573 + 12), 2024);
  EXPECT_EQ(year(3573 + kStamps + 12), 0);
  EXPECT_EQ(ints(8325 + kPerLang, 4), (std::vector<int32_t>{1, 1, 1, 1}));
  EXPECT_EQ(ints(8325 + 2 * kPerLang, 4), (std::vector<int32_t>{2, 1, 1, 1}));

  for (const char* bad : {"P*", "P?", "P/", "P.", ""})
    EXPECT_EQ(h.send(0, VAD_RQ_QUERY_APPL_DETAIL, appl_rq(bad)).rc(), VAD_RC_MALFORMED) << bad;
}

TEST_F(Queries, TheLanguageTableSendsWhatItsReplyHolds) {
  std::string table = "* languages\n\n";
  for (int i = 0; i < 120; ++i) table += "Language number " + std::to_string(i) + "\n";
  table += std::string(40, 'L') + "\n";
  touch("TAMDLANG.NME", table);
  const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_LANG_TABLE);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.data.size(), 3279u);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 121);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, count)), 99);
  const auto names = r.names(VAD_LANG_TABLE_W);
  ASSERT_EQ(names.size(), 99u);
  EXPECT_EQ(names[0], "Language number 0");
  EXPECT_EQ(names[98], "Language number 98");

  std::filesystem::remove("TAMDLANG.NME");
  EXPECT_EQ(h.send(0, VAD_RQ_QUERY_LANG_TABLE).rc(), VAD_RC_MALFORMED);
}

TEST_F(Queries, GlobalSettingsAreTheControlFileLinesOfTheGlobalFile) {
  touch("VSGBL.CFG",
        "db_path \"DATA\"\n* a comment\nscreen_lang \"e\" trailing\nno_value\n"
        "empty \"\"\n");
  vadreq::Reply r = h.send(0, VAD_RQ_QUERY_GLOBAL_INFO);
  ASSERT_EQ(r.rc(), 0);
  ASSERT_EQ(r.at<int32_t>(offsetof(VADRpGlobals, count)), 3);
  std::vector<std::pair<std::string, std::string>> got;
  std::size_t at = sizeof(VADRpGlobals);
  for (int i = 0; i < 3; ++i) {
    const auto head = r.at<VADCTLStatement>(at);
    got.emplace_back(head.name, r.data.substr(at + sizeof head, static_cast<std::size_t>(head.n)));
    EXPECT_EQ(r.data[at + sizeof head + static_cast<std::size_t>(head.n)], '\0');
    at += VAD_CTL_STMT_SIZE(head.n);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"db_path", "DATA"}, {"screen_lang", "e"}, {"empty", ""}}));
  EXPECT_EQ(r.data.size(), at + 22);

  // Settings beyond the reply area are left out and not counted.
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "name" + std::to_string(i) + " \"" + std::string(900, 'v') + "\"\n";
  touch("VSGBL.CFG", many);
  r = h.send(0, VAD_RQ_QUERY_GLOBAL_INFO);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpGlobals, count)), 17);
  EXPECT_LE(r.data.size(), 16368u);

  EXPECT_EQ(h.send(0, VAD_RQ_QUERY_GLOBAL_INFO, {}, 29).rc(), VAD_RC_TOO_MUCH);
  std::filesystem::remove("VSGBL.CFG");
  EXPECT_EQ(h.send(0, VAD_RQ_QUERY_GLOBAL_INFO).rc(), VAD_RC_NO_DB);
}

TEST_F(Queries, DistributionFlagsFollowTheWordsUpToADoubleBlank) {
  touch("CFGDIST.CFG", "* distribution\nTYPE=DIST X Z ADSI ;\nTYPE=OTHER Y ;\n");
  struct Case {
    const char* words;
    const char* flags;
  } cases[] = {{"X Y  Z", "YN"}, {"ADSI X Z Y", "YYYN"}, {"", ""}, {"Q", "N"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    VADRqConfig rq{};
    vadreq::text(rq.words, c.words);
    const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_CONFIG_INFO, raw(rq));
    ASSERT_EQ(r.rc(), 0);
    EXPECT_EQ(r.data.size(), 134u);
    EXPECT_STREQ(r.data.c_str() + 4, c.flags);
  }
  std::filesystem::remove("CFGDIST.CFG");
  VADRqConfig rq{};
  vadreq::text(rq.words, "X");
  EXPECT_EQ(h.send(0, VAD_RQ_QUERY_CONFIG_INFO, raw(rq)).rc(), VAD_RC_MALFORMED);
}

TEST_F(Queries, TheVersionIsSplitAtItsDots) {
  struct Case {
    const char* text;
    int32_t version, release, modification;
  } cases[] = {{"2.1", 2, 1, 0}, {"2.1.3", 2, 1, 3}, {"7", 0, 0, 7}, {"3.4.5.6", 3, 5, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* f = slf_open(SYSDATA_FILE, "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(slf_putline(f, (std::string("CurrentVersion[") + c.text + "]").c_str()), 0);
    ASSERT_EQ(slf_putline(f, "BuildLevel[42]"), 0);
    slf_close(f);
    const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_FULL_VERSION);
    ASSERT_EQ(r.rc(), 0);
    const auto v = r.at<VADRpVersion>(0);
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.release, c.release);
    EXPECT_EQ(v.modification, c.modification);
    EXPECT_EQ(v.build, 42);
    EXPECT_EQ(r.data.size(), 20u);
  }
}

TEST(ControlFileLine, NamesAndValuesWithinTheirLimits) {
  const std::string n16(16, 'n'), n17(17, 'n'), v4096(4096, 'v'), v4097(4097, 'v');
  struct Case {
    std::string line;
    bool ok;
    std::string name, value;
  } cases[] = {
      {"name \"value\"", true, "name", "value"},
      {"   name   \"value\" rest \"x\"\n", true, "name", "value"},
      {n16 + " \"v\"", true, n16, "v"},
      {n17 + " \"v\"", false, "", ""},
      {"n \"" + v4096 + "\"", true, "n", v4096},
      {"n \"" + v4097 + "\"", false, "", ""},
      {"n \"\"", true, "n", ""},
      {"n \"unclosed", false, "", ""},
      {"n\"v\"", false, "", ""},
      {"n v", false, "", ""},
      {"name", false, "", ""},
      {"", false, "", ""},
      {"\tn \"v\"", true, "\tn", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    appstor::CtlLine l;
    ASSERT_EQ(appstor::parse_ctl_line(c.line, l), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(l.name, c.name);
    EXPECT_EQ(l.value, c.value);
  }
}

}  // namespace queries_test
}  // namespace
