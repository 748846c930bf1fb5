#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child.h"
#include "testenv.h"

namespace {
std::string g_bin = VS_OUT_DIR;
std::string g_work;
}  // namespace

namespace vstest {
const std::string& bin_dir() { return g_bin; }
const std::string& work_dir() { return g_work; }
std::string bin(const std::string& name) { return g_bin + "/" + name; }
}  // namespace vstest

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string pid = std::to_string(getpid());
  fs::path root = fs::path(g_bin).parent_path() / "testrun";
  fs::create_directories(root);
  std::string tmpl = (root / "t.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 2;
  g_work = tmpl;
  if (chdir(g_work.c_str()) != 0) return 2;
  if (std::getenv("VS_NAMESPACE") == nullptr) setenv("VS_NAMESPACE", ("t" + pid).c_str(), 1);
  setenv("VS_BIN", g_bin.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  // What the helpers leave running ends with the tests, named, so that it
  // takes no processor from the tests that come after.
  vstest::adopt_strays();
  int rc = RUN_ALL_TESTS();
  for (const std::string& p : vstest::end_strays())
    std::fprintf(stderr, "vstest: ended a process the tests left running: %s\n", p.c_str());
  if (rc == 0 && std::getenv("VS_KEEP_TESTDIR") == nullptr) {
    std::error_code ec;
    fs::remove_all(g_work, ec);
  }
  return rc;
}
