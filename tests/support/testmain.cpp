#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child.h"
#include "testenv.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string pid = std::to_string(getpid());
  if (!vstest::enter_work_dir((fs::path(vstest::run_root()) / "t.XXXXXX").string())) return 2;
  const bool own_namespace = std::getenv("VS_NAMESPACE") == nullptr;
  // A crashed or killed test program of an earlier holder of this pid can
  // have left names of the namespace behind: the dead ones go first. What
  // a process it left running holds (a node whose test was killed) stays:
  // this program then takes another letter before the pid.
  std::string ns = "t" + pid;
  if (own_namespace) {
    for (char first = 't'; first <= 'z'; ++first) {
      ns = first + pid;
      vstest::sweep_names(ns);
      if (!vstest::names_left(ns)) break;
    }
    setenv("VS_NAMESPACE", ns.c_str(), 1);
  }
  setenv("VS_BIN", vstest::bin_dir().c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  // What the helpers leave running ends with the tests, named, so that it
  // takes no processor from the tests that come after.
  vstest::adopt_strays();
  int rc = RUN_ALL_TESTS();
  for (const std::string& p : vstest::end_strays())
    std::fprintf(stderr, "vstest: ended a process the tests left running: %s\n", p.c_str());
  // No process of the namespace is left: its named objects go (an event
  // whose last holder was killed, say, would stay until its name is used
  // again, which no later process does).
  if (own_namespace && std::getenv("VS_KEEP_TESTDIR") == nullptr) vstest::remove_names(ns);
  if (rc == 0 && std::getenv("VS_KEEP_TESTDIR") == nullptr) {
    std::error_code ec;
    fs::remove_all(vstest::work_dir(), ec);
  }
  return rc;
}
