// The natives from Java through `hubr` with "APPSTOR": recordings, modules
// and the application's detail as the real server keeps them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "apscl.h"
#include "hubrfix.h"
#include "javakit.h"
#include "stfix.h"

namespace {
namespace apsjni_node_test {

// The node "JNISTOR" with APPSTOR; its settings by default keep the data
// under "DATA/".
struct Node : hubrfix::Node {
  static hubrfix::Options options(std::string vsgbl) {
    std::filesystem::create_directories("DATA");
    hubrfix::Options o;
    o.vsgbl = std::move(vsgbl);
    o.write_password = true;  // the bridge's sessions show it from "WRITEPW.TXT"
    return o;
  }
  explicit Node(std::string vsgbl = "zoz_name \"JNISTOR\"\ndb_path \"DATA/\"\n")
      : hubrfix::Node("JNISTOR",
                      "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
                      "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                      "EXTENDED_INTERFACE QUANTITY=4;\n",
                      options(std::move(vsgbl))) {}
};

TEST(ApsjniNode, JavaKeepsRecordingsModulesAndReadsTheApplication) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  const vstest::JavaRun r = vstest::run_java("apsjni_cases.jar", "apsjnitest.NodeCases",
                                             {"recording", "moduleAndDetail"});
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.value("time"), "1750") << "14,000 bytes at 8,000 Hz, 8 bits: the server's time";
  EXPECT_EQ(r.value("vlm_state"), std::to_string(VAD_DBSTATE_READ));
}

TEST(ApsjniNode, JavaKeepsActionDefinitions) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  const vstest::JavaRun r =
      vstest::run_java("apsjni_cases.jar", "apsjnitest.NodeCases", {"userAction"});
  EXPECT_TRUE(r.ok()) << r.out;
}

}  // namespace apsjni_node_test
}  // namespace

namespace {
namespace apsjni_node_test {

TEST(ApsjniNode, JavaPagesThroughAControlFileAndWalksRecordKeys) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  const vstest::JavaRun r =
      vstest::run_java("apsjni_cases.jar", "apsjnitest.NodeCases", {"controlFile", "userRecords"});
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_GT(std::stoi("0" + r.value("pages")), 2) << r.out;
  EXPECT_EQ(r.value("up"), "2 1 1 K03 K04") << r.out;
  EXPECT_EQ(r.value("down"), "2 1 1 K03 K02") << r.out;
}

}  // namespace apsjni_node_test
}  // namespace

namespace {
namespace apsjni_node_test {

TEST(ApsjniNode, JavaKeepsProgramsAndContextProfiles) {
  // The data in the working directory, where the state-table store writes.
  Node node("zoz_name \"JNISTOR\"\nscreen_lang \"E\"\n");
  ASSERT_TRUE(node.started()) << node.output();
  stfix::Store store;
  store.table("ABC", {{10, "/01", {{'C', "1"}}, {{0, 20}}}, {20, "/01", {{'C', "17"}}, {}}});
  const vstest::JavaRun r =
      vstest::run_java("apsjni_cases.jar", "apsjnitest.NodeCases", {"programs", "profiles"});
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_TRUE(std::filesystem::exists("abc.trx")) << "the conversion";
  EXPECT_TRUE(std::filesystem::exists("abc.tbt")) << "the tokenised program";
  EXPECT_TRUE(std::filesystem::exists("MINE.trx")) << "the source kept by the server";
}

}  // namespace apsjni_node_test
}  // namespace
