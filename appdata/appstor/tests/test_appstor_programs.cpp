// APPSTOR in a real node writes what the executors run, and they run it: a
// startup file written as a control file starts the state-table executor;
// a state table converted to REXX runs under the REXX executor along the
// same result edges as under the state-table executor; a REXX source
// tokenised by the server runs from its ".tbt" file; a program rewritten by
// a client without the node's write password is not what runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "filereq.h"
#include "hubrfix.h"
#include "stfix.h"
#include "vadcli.h"

namespace {
namespace appstor_programs_test {

using vadreq::raw;

constexpr char kServer[] =
    "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n"
    "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR EXTENDED_INTERFACE QUANTITY=2;\n";

hubrfix::Options options() {
  hubrfix::Options o;
  o.vsgbl = "zoz_name \"NODE1\"\nscreen_lang \"E\"\n";
  o.write_password = true;
  return o;
}

// The calls of TESTACT.LOG without the application and step fields, which
// the two executors fill differently.
std::vector<std::string> calls() {
  std::vector<std::string> out;
  const std::string log = vstest::read_file("TESTACT.LOG");
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    const std::size_t third = line.find(' ', line.find(' ') + 1);
    out.push_back(third == std::string::npos ? line : line.substr(third + 1));
    at = end == std::string::npos ? log.size() : end + 1;
  }
  return out;
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node.started()) << node.output();
    client = std::make_unique<vadcli::Client>("NODE1");
    ASSERT_EQ(client->open_rc(), 0);
    ASSERT_EQ(client->bind(), 0);
    ASSERT_EQ(client->show_password("NODE1", node.password()), 0);
    std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<ACTREC> actions = stfix::system_actions(3);
    for (ACTREC& a : actions) a.optional = 4;  // RXrun checks the argument count
    store.actions("SYSACT.TBE", actions);
  }
  int32_t rc(int16_t code, const std::string& data) { return client->rc(code, data); }
  // The control file LINE1.ctl written through the server.
  void write_startup(const std::string& appl) {
    const std::string name = filereq::ctl("ABC", "LINE1");
    ASSERT_EQ(rc(VAD_RQ_QUERY_CTL_PROPS, name + raw(int32_t{2})), VAD_RC_NO_DB);
    ASSERT_EQ(rc(VAD_RQ_CREATE_CTL, name), 0);
    const filereq::Values v = {
        {"initial_appl", appl}, {"state_server", stfix::kNode}, {"voice_line", "-1"}};
    ASSERT_EQ(rc(VAD_RQ_SET_CTL,
                 name + raw(int32_t{0}) + raw(static_cast<int32_t>(v.size())) + filereq::values(v)),
              0);
  }
  vstest::Child executor(const char* program, const stfix::Monitor& m) {
    return vstest::Child({vstest::bin(program), "SESSION_MONITOR", m.name()},
                         vstest::Options().env({"VS_MSG_PREFIX=Y", "VOXRUNR_OPEN_PAUSE_MS=1",
                                                "RXRUN_OPEN_PAUSE_MS=1"}));
  }
  // Runs one executor on the session LINE1 to its end: its calls.
  std::vector<std::string> run(const char* program) {
    std::filesystem::remove("TESTACT.LOG");
    stfix::Monitor m("LINE1", "LINE1.ctl");
    vstest::Child x = executor(program, m);
    EXPECT_EQ(x.wait().code, 0) << x.output();
    EXPECT_EQ(m.status(), SESSBLK_STOPPED) << m.ring();
    return calls();
  }

  hubrfix::Node node{"NODE1", kServer, options()};
  stfix::Store store;
  std::unique_ptr<vadcli::Client> client;  // once the node is up
};

TEST_F(Programs, AConvertedTableRunsAlongTheEdgesOfTheTable) {
  write_startup("abc");
  store.table("ABC", {{10, "/01", {{'C', "1"}}, {{0, 60}, {1, 30}}},
                      {20, "/01", {{'C', "2"}}, {}},
                      {30, "/01", {{'C', "0"}}, {}},
                      {40, "/01", {{'C', "3"}}, {{3, 60}}},
                      {50, "/01", {{'C', "9"}}, {}},
                      {60, "/01", {{'C', "17"}}, {}}});
  // The last step's action ends the application (17).
  const std::vector<std::string> expected = {"Test_Script 1 [1]", "Test_Script 1 [0]",
                                             "Test_Script 1 [3]", "Test_Script 1 [17]"};
  EXPECT_EQ(run("voxrunr"), expected);

  const std::string appl("abc\0\0\0", 6);
  ASSERT_EQ(rc(VAD_RQ_QUERY_VPE_PROPS, appl + raw(int32_t{1})), 0);
  ASSERT_EQ(rc(VAD_RQ_QUERY_TRX_PROPS, filereq::file("abc") + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(VAD_RQ_CONVERT_VPE2TRX, appl + raw(int32_t{0})), 0);
  ASSERT_TRUE(std::filesystem::exists("abc.trx"));
  EXPECT_EQ(run("rx-run"), expected) << vstest::read_file("abc.trx");
}

TEST_F(Programs, ATokenisedProgramRunsFromItsTbtFile) {
  write_startup("abc");
  const std::string file = filereq::file("abc");
  ASSERT_EQ(rc(VAD_RQ_QUERY_TRX_PROPS, file + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(VAD_RQ_QUERY_TBT_PROPS, file + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(VAD_RQ_CREATE_TRX, file), 0);
  const std::vector<std::string> lines = {"/* tokenised */\r\n", "n = RXrun(Action1, 4)\n",
                                          "call RXrun Action2, n + 1\n"};
  ASSERT_EQ(rc(VAD_RQ_SET_TRX, file + raw(int32_t{0}) + raw(int32_t{3}) + filereq::lines(lines)),
            0);
  ASSERT_EQ(rc(VAD_RQ_ENCODE_TBT, file), 0);
  ASSERT_EQ(rc(VAD_RQ_DELETE_TRX, file), 0);
  ASSERT_TRUE(std::filesystem::exists("abc.tbt"));
  EXPECT_EQ(run("rx-run"), (std::vector<std::string>{"Test_Script 1 [4]", "Test_Script 1 [5]"}));
}

// The program a session runs, rewritten by a client that has not shown the
// write password (which gets not even the exclusive lock), stays the one
// written with it.
TEST_F(Programs, AProgramWrittenWithoutThePasswordNeverRuns) {
  write_startup("abc");
  const std::string file = filereq::file("abc");
  ASSERT_EQ(rc(VAD_RQ_QUERY_TRX_PROPS, file + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(VAD_RQ_CREATE_TRX, file), 0);
  const std::vector<std::string> good = {"/* good */\n", "call RXrun Action1, 7\n"};
  ASSERT_EQ(rc(VAD_RQ_SET_TRX, file + raw(int32_t{0}) + raw(int32_t{2}) + filereq::lines(good)), 0);
  ASSERT_EQ(rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("abc.trx")), 0);

  vadcli::Client other("NODE1");
  ASSERT_EQ(other.bind(), 0);
  ASSERT_EQ(other.rc(VAD_RQ_QUERY_TRX_PROPS, file + raw(int32_t{2})), VAD_RC_NEED_EXCLUSIVE);
  const std::vector<std::string> evil = {"/* evil */\n", "address system 'echo x > PWNED'\n"};
  EXPECT_EQ(
      other.rc(VAD_RQ_SET_TRX, file + raw(int32_t{0}) + raw(int32_t{2}) + filereq::lines(evil)),
      VAD_RC_NEED_EXCLUSIVE);
  EXPECT_EQ(other.rc(VAD_RQ_DELETE_TRX, file), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(other.unbind(), 0);

  EXPECT_EQ(run("rx-run"), std::vector<std::string>{"Test_Script 1 [7]"});
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

TEST_F(Programs, AControlFileWrittenThroughTheServerIsTheExecutorsStartupFile) {
  write_startup("app");
  store.table("APP", std::vector<stfix::Step>{{1, "/02", {{'C', "17"}}, {}}});
  EXPECT_EQ(run("voxrunr"), std::vector<std::string>{"Test_Script 1 [17]"});
}

}  // namespace appstor_programs_test
}  // namespace
