// The application utilities: dates, EBCDIC, dumps, data-server sessions,
// voice-logic settings, the session status, alerts and node versions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "alarmlib.h"
#include "apm.h"
#include "apmfix.h"
#include "casedir.h"
#include "dbifc.h"
#include "hubrfix.h"
#include "in_child.h"
#include "testenv.h"

namespace {
namespace tool_test {

using apmfix::Apm;
using ApmTool = apmfix::Apm;
using apmfix::Appl;

TEST(Dates, DifferencesSumsAndDaysOfTheWeek) {
  const struct {
    const char *a, *b;
    int16_t days;
  } differences[] = {{"20000301", "20000228", 2},  {"19000301", "19000228", 1},
                     {"19991231", "20000101", -1}, {"20010101", "20000101", 366},
                     {"19700101", "19691231", 1},  {"2000", "20000101", 0},
                     {"20001301", "20000101", 0},  {"20000230", "20000101", 0}};
  for (const auto& d : differences) EXPECT_EQ(vmsddg(d.a, d.b), d.days) << d.a << " " << d.b;

  const struct {
    const char* date;
    int16_t days;
    const char* result;
  } sums[] = {
      {"19991231", 1, "20000101"},  {"20000228", 1, "20000229"},    {"19000228", 1, "19000301"},
      {"20000101", -1, "19991231"}, {"20000301", -366, "19990301"}, {"19000301", -1, "19000228"},
      {"20000101", 0, "20000101"},  {"20240229", 365, "20250228"},  {"2000x101", 1, ""}};
  for (const auto& s : sums) EXPECT_STREQ(vmsdag(s.date, s.days), s.result) << s.date;

  const struct {
    const char* date;
    int16_t index;
  } weekdays[] = {{"19700101", 5}, {"15821015", 6}, {"20001231", 1},
                  {"20000101", 7}, {"19000101", 2}, {"bad", 0}};
  for (const auto& w : weekdays) EXPECT_EQ(vmsdwgi(w.date), w.index) << w.date;

  // Forth and back over leap years and centuries.
  for (int n = -30000; n <= 30000; n += 97) {
    const std::string later = vmsdag("19991231", static_cast<int16_t>(n));
    EXPECT_EQ(vmsddg(later.c_str(), "19991231"), n) << later;
  }
  EXPECT_TRUE(std::regex_match(std::string(vmsdgdat()), std::regex(R"(\d{8})")));
  EXPECT_TRUE(std::regex_match(std::string(vmsdgtim()), std::regex(R"(\d{6})")));
}

TEST(Ebcdic, AllBytesGoThereAndBackAndThePrintablesAreCodePage1047) {
  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  char there[256];
  std::memcpy(there, all, 256);
  EXPECT_EQ(vmsmatoe(there, 256), 256);
  std::set<unsigned char> images(reinterpret_cast<unsigned char*>(there),
                                 reinterpret_cast<unsigned char*>(there) + 256);
  EXPECT_EQ(images.size(), 256u);  // one-to-one
  EXPECT_EQ(vmsmetoa(there, 256), 256);
  EXPECT_EQ(std::memcmp(there, all, 256), 0);

  const struct {
    char ascii;
    unsigned char ebcdic;
  } table[] = {{' ', 0x40}, {'0', 0xF0}, {'9', 0xF9}, {'A', 0xC1}, {'I', 0xC9},  {'J', 0xD1},
               {'S', 0xE2}, {'Z', 0xE9}, {'a', 0x81}, {'z', 0xA9}, {'[', 0xAD},  {']', 0xBD},
               {'^', 0x5F}, {'.', 0x4B}, {'!', 0x5A}, {'|', 0x4F}, {'\r', 0x15}, {'\n', 0x25}};
  for (const auto& t : table) {
    char c = t.ascii;
    vmsmatoe(&c, 1);
    EXPECT_EQ(static_cast<unsigned char>(c), t.ebcdic) << t.ascii;
    vmsmetoa(&c, 1);
    EXPECT_EQ(c, t.ascii);
  }
  char nl = 0x15;
  vmsmetoa(&nl, 1);
  EXPECT_EQ(nl, '\r');
}

TEST_F(ApmTool, TheDumpWritesSixteenBytesALineAsTextAndAsEbcdic) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  vmsdbout = out;
  const char data[] = "ABCDEFGHIJKLMNOPQR\x01\xC1";
  vmsmdump(data, 20, "before the debugger");
  EXPECT_EQ(std::ftell(out), 0);  // nothing without the debug word
  EXPECT_EQ(vmsmprnt("%d", 1), 0);
  vcb->debug = 1;
  vmsmdump(data, 20, "T");
  EXPECT_EQ(vmsmprnt("%s|%d\n", "end", 2), 1);
  const std::string text = apmfix::contents(out);
  vmsdbout = nullptr;
  EXPECT_EQ(text,
            "\n*-- T --*\n"
            "0000 41424344 45464748 494a4b4c 4d4e4f50 *ABCDEFGHIJKLMNOP* *...........<(+|&*\n"
            "0010 515201c1                            *QR..            * *...A            *\n"
            "end|2\n");
}

// Sessions to the data servers of DBNODES.CFG, each its own directory.
class ApmToolSessions : public Apm {
 protected:
  void SetUp() override {
    Apm::SetUp();
    std::strcpy(vcb->client, "APMTEST");
    std::string table;
    for (int i = 1; i <= 33; ++i) {
      const std::string dir = "srv" + std::to_string(i);
      std::filesystem::create_directory(dir);
      table += "SRV" + std::to_string(i) + " " + std::filesystem::absolute(dir).string() + "\n";
    }
    vstest::write_file(DBIFC_NODE_FILE, table);
  }
  void TearDown() override {
    vmsfforc();
    Apm::TearDown();
  }
  static int used() {
    int n = 0;
    for (const SRVSESS& e : vcb->servers) n += e.name[0] != '\0';
    return n;
  }
};

TEST_F(ApmToolSessions, OneEntryPerServerUntilTheTableIsFull) {
  int16_t first = 0;
  int16_t again = 0;
  ASSERT_EQ(vmsfopen(&first, "SRV1"), 0);
  ASSERT_EQ(vmsfopen(&again, "SRV1"), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(used(), 1);
  int16_t h = 0;
  EXPECT_EQ(vmsqopen(&h, "SRV1"), 0);
  EXPECT_EQ(h, first);
  EXPECT_EQ(vmsqopen(&h, "srv1"), APM_RC_NO_SESSION);  // names match exactly
  EXPECT_EQ(vmsfopen(&h, "NOSUCH"), DBIFC_RC_UNKNOWN_NODE);
  EXPECT_EQ(used(), 1);
  for (int i = 2; i <= 32; ++i)
    ASSERT_EQ(vmsfopen(&h, ("SRV" + std::to_string(i)).c_str()), 0) << i;
  EXPECT_EQ(used(), 32);
  EXPECT_EQ(vmsfopen(&h, "SRV33"), APM_RC_TABLE_FULL);
  ASSERT_EQ(vmsfclos(first), 0);
  EXPECT_EQ(vmsfclos(first), APM_RC_NO_SESSION);
  EXPECT_EQ(vmsfopen(&h, "SRV33"), 0);
  EXPECT_EQ(vmsfforc(), 0);
  EXPECT_EQ(used(), 0);
  double space = 0;
  EXPECT_EQ(GetSpace(h, &space), DBIFC_RC_NO_SESSION);
}

TEST_F(ApmToolSessions, ASessionThatFailsItsCheckIsOpenedAnew) {
  int16_t lost = 0;
  ASSERT_EQ(vmsfopen(&lost, "SRV2"), 0);
  ASSERT_EQ(dbifc_test_lose_session(lost), 0);
  int16_t fresh = 0;
  ASSERT_EQ(vmsfopen(&fresh, "SRV2"), 0);
  EXPECT_EQ(used(), 1);
  double space = 0;
  EXPECT_EQ(GetSpace(fresh, &space), 0);
  int16_t h = 0;
  EXPECT_EQ(vmsqopen(&h, "SRV2"), 0);
  EXPECT_EQ(h, fresh);
  // A low free space is no failure of the check.
  const double before = dbifc_test_set_free_space(10);
  EXPECT_EQ(vmsfopen(&h, "SRV2"), 0);
  EXPECT_EQ(h, fresh);
  dbifc_test_set_free_space(before);
}

TEST_F(ApmTool, TheVoiceLogicSettingsOfTheCurrentApplication) {
  EXPECT_EQ(vmssetVLMtimeout(5), 0);  // no application: nothing changes
  EXPECT_EQ(vmssettimeoutflag(), 0);
  Appl app("VLM");
  for (const char* v : {"timeout_value", "timeout_flag"}) ASSERT_EQ(create_put_var(v, "", 3), 0);
  EXPECT_EQ(vmssetVLMtimeout(30), 30);
  EXPECT_STREQ(vmsvgvar("timeout_value"), "30");
  EXPECT_EQ(vmssetVLMtimeout(static_cast<int16_t>(0x8000)), 30);  // a query
  EXPECT_EQ(vmssetVLMtimeout(static_cast<int16_t>(0x8005)), 30);
  EXPECT_EQ(vmsqueryVLMtimeout(), 30);
  EXPECT_STREQ(vmsvgvar("timeout_value"), "30");
  EXPECT_EQ(vmssetVLMrpt(0), 0);
  EXPECT_EQ(vmssetVLMrpt(3), 3);
  EXPECT_EQ(vmssetVLMrpt(-1), 3);
  EXPECT_EQ(vmsqueryVLMrpt(), 3);
  EXPECT_EQ(vmssetVLMrptcount(0), 0);
  EXPECT_EQ(vmssetVLMrptcount(-2), 0);
  EXPECT_EQ(vmssetVLMrptcount(4), 4);
  EXPECT_EQ(vmsqueryVLMrptcount(), 4);
  vmssettimeoutflag();
  EXPECT_EQ(vmsquerytimeoutflag(), 1);
  EXPECT_STREQ(vmsvgvar("timeout_flag"), "1");
  vmscleartimeoutflag();
  EXPECT_EQ(vmsquerytimeoutflag(), 0);
  EXPECT_STREQ(vmsvgvar("timeout_flag"), "0");
}

TEST_F(ApmTool, HandlesNamesAndCallsOfTheBlock) {
  vcb->tel_session = 12;
  vcb->dir_session = 3;
  vcb->mail_session = 200;
  std::strcpy(vcb->client, "NODE1SESS01");
  EXPECT_EQ(vmsvcesess(), 12);
  EXPECT_EQ(vmsdirsess(), 3);
  EXPECT_EQ(vmsmailsess(), 200);
  char name[VCB_NAME_LEN];
  EXPECT_EQ(vmsnetname(name), 0);
  EXPECT_STREQ(name, "NODE1SESS01");
  EXPECT_EQ(vmsIncrApplSessCalls(), 1);
  EXPECT_EQ(vmsIncrApplSessCalls(), 2);
  EXPECT_EQ(vmsGetApplSessCalls(), 2);
  // Without a session block there is no status to set.
  EXPECT_EQ(vmsSetApplSessStat(1, "Busy"), APM_STAT_NO_MONITOR);
}

TEST(Alert, TheAlertLineHoldsTheFormattedMessageAndAnAnswer8Gives1) {
  std::filesystem::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL",
                             std::filesystem::copy_options::overwrite_existing);
  vstest::write_file("VSGBL.CFG", "screen_lang \"E\"\n");
  std::filesystem::remove(ALARMLIB_LOG);
  EXPECT_EQ(vmsSendAlert("NODE1", "APPL", "VS", 0xB000, 0x1234, 0x00FF, "disk full"), 0);
  const std::string line = vstest::read_file(ALARMLIB_LOG);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|NODE1\|APPL\|VS\|B000\|1234\|00FF\|)"
                       R"(Voice application alert: disk full\n)")))
      << line;
  const struct {
    int32_t answer;
    int16_t rc;
  } answers[] = {{8, 1}, {-1, 2}, {3, 2}};
  for (const auto& a : answers) {
    alarmlib_test_set_answer(a.answer);
    EXPECT_EQ(vmsSendAlert("NODE1", "APPL", "VS", 1, 2, 3, "x"), a.rc) << a.answer;
  }
  alarmlib_test_set_answer(0);
  EXPECT_EQ(vstest::read_file(ALARMLIB_LOG), line);
}

// The node list is built once per process: each case in a copy, and in a
// directory of its own.
class NodeVersion : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(NodeVersion, FromTheLocalNodesInformation) {
  // The node's version comes from its system data.
  std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS");
  hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n");
  ASSERT_TRUE(node.started()) << node.output();
  vstest::in_child([] {
    int32_t version = -1;
    ASSERT_EQ(vmsqversion("NODE1", 20, &version), 0);
    EXPECT_GT(version, 0);
    int32_t lower = -1;
    EXPECT_EQ(vmsqversion("node1", 20, &lower), 0);
    EXPECT_EQ(lower, version);
    EXPECT_EQ(vmsqversion("NOSUCH", 20, &lower), 1);
  });
}

TEST_F(NodeVersion, WithoutANodeThereIsNoVersion) {
  std::filesystem::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL");
  vstest::write_file("VSGBL.CFG", "zoz_name \"NODE1\"\n");
  vstest::in_child([] {
    int32_t version = -1;
    EXPECT_EQ(vmsqversion("NODE1", 2, &version), 2);
    EXPECT_EQ(version, -1);
  });
}

}  // namespace tool_test
}  // namespace
