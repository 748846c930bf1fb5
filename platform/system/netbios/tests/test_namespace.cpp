// SYSK's named objects and the NetBIOS engine's names live in the same
// installation namespace for every setting of VS_NAMESPACE.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testenv.h"
#include "vsbase/names.h"

namespace {

// Output of ns_probe run with VS_NAMESPACE set to `setting` (unset when
// null).
std::string probe(const char* setting) {
  int p[2];
  if (::pipe(p) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    if (setting == nullptr)
      ::unsetenv("VS_NAMESPACE");
    else
      ::setenv("VS_NAMESPACE", setting, 1);
    const std::string prog = vstest::bin("ns_probe");
    ::execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  return out;
}

TEST(Namespace, SyskAndNetbiosAgree) {
  const std::string long_plain(60, 'n');
  const std::string max_plain = "x" + std::string(46, '0') + "y";
  const char* cases[] = {
      "a-b", "", nullptr, long_plain.c_str(), max_plain.c_str(), "inst_01", "with space/and..dots"};
  for (const char* setting : cases) {
    const std::string ns = vsbase::namespace_for(setting, vstest::bin_dir());
    EXPECT_EQ(probe(setting), "sysk " + ns + "\nnetbios " + ns + "\n")
        << (setting == nullptr ? "(unset)" : setting);
  }
}

}  // namespace
