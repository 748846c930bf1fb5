// The sample installation made with its write password: `nodepw` on the
// installation, then the sample node, which refuses a stop request without
// that password and carries it out with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child.h"
#include "nodap.h"
#include "samplenode.h"
#include "testenv.h"

namespace {

// Runs nodepw in the current directory: its exit code and output.
vstest::Exit run_nodepw(std::string* out) {
  vstest::Child c({vstest::bin("nodepw")}, vstest::Options().merge_stderr());
  *out = c.output();
  return c.wait();
}

TEST(SamplePassword, NodeOfTheSampleRefusesAStopWithoutItsWritePassword) {
  ::unlink("PWSTORE.EXE");
  ::unlink("WRITEPW.TXT");
  std::string said;
  samplenode::Node node([&] { ASSERT_EQ(run_nodepw(&said).code, 0) << said; });
  ASSERT_TRUE(node.started()) << node.output();
  EXPECT_NE(said.find("WRITEPW.TXT"), std::string::npos) << said;
  struct stat st {};
  ASSERT_EQ(::stat("WRITEPW.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat("PWSTORE.EXE", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string password = vstest::read_file("WRITEPW.TXT").substr(0, 8);
  ASSERT_EQ(password.size(), 8u);

  // A second run leaves the installation's password as it is.
  std::string again;
  EXPECT_EQ(run_nodepw(&again).code, 0) << again;
  EXPECT_EQ(vstest::read_file("WRITEPW.TXT").substr(0, 8), password);

  for (const char* wrong : {static_cast<const char*>(nullptr), "WRONG12"}) {
    int16_t h = 0;
    ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", wrong, 1, 64, 20), 0);
    EXPECT_EQ(StopNode(h, "VSNODE"), 886) << (wrong != nullptr ? wrong : "no password");
    CloSesNM(h);
  }
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", password.c_str(), 1, 64, 20), 0);
  EXPECT_EQ(StopNode(h, "VSNODE"), 0);
  CloSesNM(h);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
