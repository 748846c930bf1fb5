// SYSK's named objects and the NetBIOS engine's names live in the same
// installation namespace for every setting of VS_NAMESPACE.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "testenv.h"
#include "vsbase/names.h"

namespace {

// Output of ns_probe run with VS_NAMESPACE set to `setting` (unset when
// null).
std::string probe(const char* setting) {
  const vstest::Run r = vstest::run(
      {vstest::bin("ns_probe")},
      vstest::Options().env({setting == nullptr ? std::string("VS_NAMESPACE")
                                                : "VS_NAMESPACE=" + std::string(setting)}));
  EXPECT_EQ(r.exit.code, 0);
  return r.out;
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
