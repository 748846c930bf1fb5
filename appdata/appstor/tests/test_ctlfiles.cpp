// Control and setup files through the plug-in: reads in pages of value
// entries, the copy's initial_appl line, locks taken on a file about to be
// made and across applications, and writes that refuse what would not
// read back as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filereq.h"
#include "harness.h"
#include "testenv.h"

namespace {
namespace ctlfiles_test {

using filereq::ctl;
using filereq::Values;
using vadreq::raw;

class CtlFiles : public apptest::PluginTest {
 protected:
  // Client `client` takes the exclusive lock on a control file.
  int32_t lock_ctl(int client, const std::string& appl, const std::string& name) {
    return rc(client, VAD_RQ_QUERY_CTL_PROPS, ctl(appl, name) + raw(int32_t{2}));
  }
  vadreq::Reply query(const std::string& name, int32_t first) {
    return h.send(0, VAD_RQ_QUERY_CTL, ctl("PAY", name) + raw(first));
  }
  std::string set_rq(const std::string& name, int32_t append, const Values& v) {
    return ctl("PAY", name) + raw(append) + raw(static_cast<int32_t>(v.size())) +
           filereq::values(v);
  }
};

TEST_F(CtlFiles, ReadsValueEntriesAndMarksOtherLines) {
  const std::string v4096(4096, 'v');
  struct Case {
    const char* what;
    std::string text;
    int32_t first, rc;
    Values values;
  } cases[] = {
      {"comment and two values",
       "* a comment\nvoice_line \"3\"\r\n  initial_appl  \"PAY\"\n",
       1,
       VAD_RC_UNUSABLE,
       {{"voice_line", "3"}, {"initial_appl", "PAY"}}},
      {"values only", "a \"1\"\nb \"\"", 1, 0, {{"a", "1"}, {"b", ""}}},
      {"from the second line", "a \"1\"\nb \"2\"\n", 2, 0, {{"b", "2"}}},
      {"empty file", "", 1, VAD_RC_UNUSABLE, {}},
      {"first line beyond the end", "a \"1\"\nnot a value\n", 3, 0, {}},
      {"4096 characters", "long \"" + v4096 + "\"\n", 1, 0, {{"long", v4096}}},
      {"4097 characters", "long \"" + v4096 + "v\"\n", 1, VAD_RC_UNUSABLE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vstest::write_file("CASE.ctl", c.text);
    const vadreq::Reply r = query("CASE", c.first);
    EXPECT_EQ(r.rc(), c.rc);
    EXPECT_EQ(filereq::read_values(r), c.values);
    EXPECT_EQ(r.at<int32_t>(offsetof(VADRpStmts, restart)), 0);
  }
}

TEST_F(CtlFiles, PagesHoldAtMost16338EntryBytes) {
  // 15 entries of 1,022 bytes and one of 1,008 fill 16,338 bytes exactly.
  std::string text;
  for (int i = 0; i < 15; ++i)
    text += "v" + std::to_string(i) + " \"" + std::string(1000, 'x') + "\"\n";
  text += "last \"" + std::string(986, 'y') + "\"\n" + "after \"z\"\n";
  vstest::write_file("BIG.CTL", text);
  vadreq::Reply r = query("BIG", 1);
  ASSERT_EQ(r.rc(), 0);
  Values v = filereq::read_values(r);
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(v.back().first, "last");
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpStmts, restart)), 17);
  r = query("BIG", 17);
  EXPECT_EQ(filereq::read_values(r), (Values{{"after", "z"}}));
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpStmts, restart)), 0);
}

TEST_F(CtlFiles, CopyRewritesInitialApplAndKeepsTheRest) {
  const std::string rest = "voice_line \"1\"\r\nnot a value line\n";
  vstest::write_file("SRC.ctl", "  Initial_Appl   \"PAY\"  tail\r\n" + rest);
  ASSERT_EQ(lock_ctl(0, "PAY", "SRC"), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_CTL, filereq::ctl_copy("PAY", "SRC", "TAX", "DST", 0)),
            VAD_RC_TARGET_LOCK);
  ASSERT_EQ(lock_ctl(0, "TAX", "DST"), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_CTL, filereq::ctl_copy("PAY", "SRC", "TAX", "DST", 0)), 0);
  EXPECT_EQ(vstest::read_file("DST.ctl"), "Initial_Appl     \"TAX\"\n" + rest);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_CTL, filereq::ctl_copy("PAY", "SRC", "TAX", "DST", 0)),
            VAD_RC_DB_EXISTS);
  EXPECT_EQ(rc(1, VAD_RQ_COPY_CTL, filereq::ctl_copy("PAY", "SRC", "TAX", "DST", 1)),
            VAD_RC_NEED_EXCLUSIVE);
}

TEST_F(CtlFiles, AMissingFileKeepsItsLockForTheCreate) {
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_CTL, ctl("PAY", "NEW")), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(lock_ctl(0, "PAY", "NEW"), VAD_RC_NO_DB);
  EXPECT_EQ(lock_ctl(1, "PAY", "NEW"), VAD_RC_LOCKED);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_CTL, ctl("PAY", "NEW")), 0);
  EXPECT_EQ(vstest::read_file("NEW.ctl"), "");
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_CTL, ctl("PAY", "NEW")), VAD_RC_DB_EXISTS);
  vstest::write_file("NEW.ctl", "voice_line \"7\"\nvoice_language \"" + std::string(40, 'L') +
                                    "\"\ninitial_appl \"PAY\"\nvoice_line \"12\"\n");
  const vadreq::Reply r = h.send(0, VAD_RQ_QUERY_CTL_PROPS, ctl("PAY", "NEW") + raw(int32_t{0}));
  ASSERT_EQ(r.rc(), 0);
  ASSERT_EQ(r.data.size(), sizeof(VADRpCTLP));
  const auto p = r.at<VADRpCTLP>(0);
  EXPECT_EQ(p.props.voice_line, 12);
  EXPECT_EQ(std::string(p.props.voice_language), std::string(32, 'L'));
  EXPECT_EQ(std::string(p.props.initial_appl), "PAY");
  EXPECT_GE(p.changed.year, 2000);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_CTL, ctl("PAY", "NEW")), 0);
  EXPECT_FALSE(std::filesystem::exists("NEW.ctl"));
  EXPECT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("PAY", "NEW.ctl")), VAD_RC_NOT_HELD);
}

TEST_F(CtlFiles, TwoApplicationsCannotBothLockOneFile) {
  vstest::write_file("LINE1.ctl", "initial_appl \"PAY\"\n");
  ASSERT_EQ(lock_ctl(0, "PAY", "LINE1"), 0);
  EXPECT_EQ(lock_ctl(1, "TAX", "LINE1"), VAD_RC_LOCKED);
  EXPECT_EQ(lock_ctl(1, "TAX", "line1"), VAD_RC_LOCKED);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_CTL_PROPS, ctl("TAX", "LINE1") + raw(int32_t{1})), VAD_RC_LOCKED);
  EXPECT_EQ(lock_ctl(1, "TAX", "LINE2"), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("PAY", "LINE1.ctl")), 0);
  // Readers under two applications share; an exclusive lock waits for both.
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_CTL_PROPS, ctl("PAY", "LINE1") + raw(int32_t{1})), 0);
  ASSERT_EQ(rc(1, VAD_RQ_QUERY_CTL_PROPS, ctl("TAX", "LINE1") + raw(int32_t{1})), 0);
  EXPECT_EQ(lock_ctl(2, "WEB", "LINE1"), VAD_RC_LOCKED);
  h.unbind(0);
  h.unbind(1);
  EXPECT_EQ(lock_ctl(2, "WEB", "LINE1"), 0);
}

TEST_F(CtlFiles, WritesRefuseWhatWouldNotReadBack) {
  vstest::write_file("W.ctl", "old \"1\"\n");
  ASSERT_EQ(lock_ctl(0, "PAY", "W"), 0);
  ASSERT_EQ(rc(0, VAD_RQ_SET_CTL, set_rq("W", 0, {{"state_server", "A"}, {"b", "x y"}})), 0);
  EXPECT_EQ(vstest::read_file("W.ctl"), "state_server     \"A\"\nb                \"x y\"\n");
  ASSERT_EQ(rc(0, VAD_RQ_SET_CTL, set_rq("W", 1, {{"c", ""}})), 0);
  EXPECT_EQ(vstest::read_file("W.ctl"),
            "state_server     \"A\"\nb                \"x y\"\nc                \"\"\n");
  const std::string before = vstest::read_file("W.ctl");
  struct Case {
    const char* what;
    Values v;
  } refused[] = {
      {"quote in a value", {{"a", "1\" initial_appl \"EVIL"}}},
      {"new-line in a value", {{"a", "1\"\ninitial_appl \"EVIL"}}},
      {"carriage return in a value", {{"a", "1\rx"}}},
      {"blank in a name", {{"a b", "1"}}},
      {"quote in a name", {{"a\"", "1"}}},
      {"empty name", {{"", "1"}}},
      {"good entry before a bad one", {{"a", "1"}, {"b", "\n"}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rc(0, VAD_RQ_SET_CTL, set_rq("W", 0, c.v)), VAD_RC_MALFORMED);
    EXPECT_EQ(vstest::read_file("W.ctl"), before);
  }
  std::string beyond =
      ctl("PAY", "W") + raw(int32_t{0}) + raw(int32_t{3}) + filereq::values({{"a", "1"}});
  EXPECT_EQ(rc(0, VAD_RQ_SET_CTL, beyond), VAD_RC_TOO_MUCH);
  EXPECT_EQ(vstest::read_file("W.ctl"), before);
  ASSERT_EQ(rc(0, VAD_RQ_SET_CTL, set_rq("W", 0, {})), 0);
  EXPECT_EQ(vstest::read_file("W.ctl"), "");
  EXPECT_EQ(rc(1, VAD_RQ_SET_CTL, set_rq("W", 0, {})), VAD_RC_NEED_EXCLUSIVE);
}

TEST_F(CtlFiles, ListsTheControlFilesOfAnApplication) {
  vstest::write_file("A.ctl", "initial_appl \"lst\"\n");
  vstest::write_file("B.CTL", "x \"1\"\ninitial_appl \"LST\"\n");
  vstest::write_file("C.ctl", "initial_appl \"TAX\"\n");
  vstest::write_file("D.ctlx", "initial_appl \"LST\"\n");
  vadreq::Reply r = h.send(0, VAD_RQ_QUERY_CTL_INFO, std::string("LST\0\0\0", 6) + raw(int32_t{0}));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.names(VAD_CTL_NAME_W), (std::vector<std::string>{"A", "B"}));
  r = h.send(0, VAD_RQ_QUERY_CTL_INFO, std::string("LST\0\0\0", 6) + raw(int32_t{1}));
  EXPECT_EQ(r.names(VAD_CTL_NAME_W), (std::vector<std::string>{"B"}));
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 2);
  const std::string list = std::string("LST\0\0\0", 6) + raw(int32_t{2});
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_CTL_LIST, list), 0);
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_CTL_LIST, list), VAD_RC_LOCKED);
}

TEST_F(CtlFiles, SetupFilesAreKeptTheSameWay) {
  const std::string su = filereq::file("BOOT");
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SU_PROPS, su + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_SU, su), 0);
  const std::string set = su + raw(int32_t{0}) + raw(int32_t{1}) + filereq::values({{"k", "v"}});
  ASSERT_EQ(rc(0, VAD_RQ_SET_SU, set), 0);
  EXPECT_EQ(vstest::read_file("BOOT.su"), "k                \"v\"\n");
  const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_SU, su + raw(int32_t{1}));
  EXPECT_EQ(filereq::read_values(r), (Values{{"k", "v"}}));
  EXPECT_EQ(rc(0, VAD_RQ_COPY_SU, filereq::file_copy("BOOT", "BOOT2", 0)), VAD_RC_TARGET_LOCK);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_SU_PROPS, filereq::file("BOOT2") + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_SU, filereq::file_copy("BOOT", "BOOT2", 0)), 0);
  EXPECT_EQ(vstest::read_file("BOOT2.su"), vstest::read_file("BOOT.su"));
  const std::string bad = filereq::file("B") + raw(int32_t{0}) + raw(int32_t{1}) +
                          filereq::values({{"initial_appl", "X\"\nstate_server \"Y"}});
  EXPECT_EQ(rc(0, VAD_RQ_SET_SU, bad), VAD_RC_MALFORMED);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_SU, su), 0);
  EXPECT_EQ(rc(0, VAD_RQ_DELETE_SU, su), VAD_RC_NEED_EXCLUSIVE);
}

TEST_F(CtlFiles, NamesThatLeaveTheDirectoryAreRefused) {
  std::filesystem::create_directories("sub");
  vstest::write_file("sub/x.ctl", "a \"1\"\n");
  for (const char* name : {"../x", "sub/x", "sub\\x", "..", "a:b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rc(0, VAD_RQ_QUERY_CTL, ctl("PAY", name) + raw(int32_t{1})), VAD_RC_MALFORMED);
    EXPECT_EQ(rc(0, VAD_RQ_QUERY_SU, filereq::file(name) + raw(int32_t{1})), VAD_RC_MALFORMED);
    EXPECT_EQ(rc(0, VAD_RQ_CREATE_SU, filereq::file(name)), VAD_RC_MALFORMED);
    EXPECT_EQ(rc(0, VAD_RQ_QUERY_TRX, filereq::file(name) + raw(int32_t{0})), VAD_RC_MALFORMED);
  }
}

// Listings and reads into a room smaller than their reply's head.
TEST_F(CtlFiles, RoomsBelowTheReplysHeadAnswer456) {
  vstest::write_file("R.ctl", "initial_appl \"PAY\"\n");
  vstest::write_file("R.trx", "say 1\n");
  vstest::write_file("R.kqc", "TYPE=CONTEXT NAME=\"a\" FILE=\"b\";\n");
  VADRqCP profile;
  vadreq::text(profile.name, "R");
  struct Case {
    int16_t code;
    std::string data;
  } cases[] = {
      {VAD_RQ_QUERY_CTL, ctl("PAY", "R") + raw(int32_t{1})},
      {VAD_RQ_QUERY_CTL_INFO, std::string("PAY\0\0\0", 6) + raw(int32_t{0})},
      {VAD_RQ_QUERY_TRX, filereq::file("R") + raw(int32_t{0})},
      {VAD_RQ_QUERY_CP_INFO, raw(int32_t{0})},
      {VAD_RQ_QUERY_CP_CONTEXTS, raw(profile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const vadreq::Reply r = h.send(0, c.code, c.data, 8);
    EXPECT_EQ(r.rc(), VAD_RC_TOO_MUCH);
    EXPECT_EQ(r.data.size(), 4u);
  }
}

}  // namespace ctlfiles_test
}  // namespace
