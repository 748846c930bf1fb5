// Where a test finds the build's programs and the source tree: from the
// program's own place in the build, or, in a program copied out of it, from
// the test that started it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"
#include "treepaths.h"

namespace {

namespace fs = std::filesystem;

TEST(TreePaths, FindsTheBuildAndTheSourceTree) {
  EXPECT_TRUE(fs::is_regular_file(vstest::bin("test_support"))) << vstest::bin_dir();
  EXPECT_TRUE(fs::is_regular_file(fs::path(vstest::build_dir()) / "CMakeCache.txt"))
      << vstest::build_dir();
  EXPECT_TRUE(fs::is_regular_file(vstest::source_path("tests/support/tests/test_treepaths.cpp")))
      << vstest::source_dir();
}

// The case above, run in another process of this program: a copy outside
// the build finds it through the starter's VS_BIN; the program in the
// build keeps its own even when VS_BIN names another directory.
TEST(TreePaths, CopiedOrMisledProgramFindsTheBuild) {
  const fs::path out = fs::path(vstest::work_dir()) / "copied";
  fs::create_directories(out);
  fs::copy_file(vstest::bin("test_support"), out / "copied_support");
  const std::string libs = "LD_LIBRARY_PATH=" + vstest::bin_dir();
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> env;
  } cases[] = {
      {"a copy outside the build", (out / "copied_support").string(), {libs}},
      {"the build's own, VS_BIN elsewhere",
       vstest::bin("test_support"),
       {"VS_BIN=" + out.string()}},
  };
  for (const Case& c : cases) {
    const vstest::Run r =
        vstest::run({c.program, "--gtest_filter=TreePaths.FindsTheBuildAndTheSourceTree"},
                    vstest::Options().dir(out.string()).env(c.env).merge_stderr());
    EXPECT_EQ(r.exit.code, 0) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << c.what << "\n" << r.out;
  }
}

}  // namespace
