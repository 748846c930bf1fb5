// The natives from Java through `hubr` with "APPSTOR": recordings, modules
// and the application's detail as the real server keeps them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apscl.h"
#include "hubrfix.h"
#include "javakit.h"

namespace {

struct Node : hubrfix::Node {
  static hubrfix::Options options() {
    std::filesystem::create_directories("DATA");
    hubrfix::Options o;
    o.vsgbl = "zoz_name \"JNISTOR\"\ndb_path \"DATA/\"\n";
    return o;
  }
  Node()
      : hubrfix::Node("JNISTOR",
                      "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
                      "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                      "EXTENDED_INTERFACE QUANTITY=4;\n",
                      options()) {}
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

}  // namespace

namespace {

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

}  // namespace
