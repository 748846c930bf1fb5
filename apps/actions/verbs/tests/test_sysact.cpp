// The system action table against what it describes: the module exports
// every action it names, it names every action the module declares, its
// keys run without a gap, and the committed action reference is the one
// the table makes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "actions.h"
#include "sysact_doc.h"
#include "testenv.h"
#include "treepaths.h"

namespace {

TEST(SystemActions, TableAndModuleNameTheSameActions) {
  const std::string header = vstest::read_file(vstest::source_path("include/verbs.h"));
  ASSERT_FALSE(header.empty());
  const std::regex declared(R"(int16_t (\w+)\(int16_t count, const char\* types, char\*\* args\))");
  std::set<std::string> module;
  for (std::sregex_iterator i(header.begin(), header.end(), declared), end; i != end; ++i)
    module.insert((*i)[1]);
  std::set<std::string> table;
  for (const sysact::Action& a : sysact::kActions) table.insert(a.name);
  EXPECT_EQ(module, table);

  void* verbs = dlopen(vstest::bin("libverbs.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(verbs, nullptr) << dlerror();
  for (const sysact::Action& a : sysact::kActions)
    EXPECT_NE(dlsym(verbs, a.name), nullptr) << a.name << " is not exported";
  dlclose(verbs);
}

TEST(SystemActions, KeysRunWithoutAGapAndCountsFit) {
  int n = 0;
  for (const sysact::Action& a : sysact::kActions) {
    ++n;
    char key[8];
    std::snprintf(key, sizeof key, n < 10 ? "/0%d" : "/%d", n);
    EXPECT_STREQ(a.key, key) << a.name;
    EXPECT_LE(0, a.required) << a.name;
    EXPECT_LE(a.required, a.most) << a.name;
    EXPECT_LE(a.most, 4) << a.name;
    EXPECT_LT(std::string(a.name).size(), std::size_t{ACT_NAME_LEN}) << a.name;
  }
}

TEST(SystemActions, CommittedReferenceIsTheGeneratedOne) {
  const std::string committed = vstest::read_file(vstest::source_path("docs/actions.md"));
  EXPECT_TRUE(committed == sysact::reference())
      << "docs/actions.md differs from the table: run ninja -C build action_reference";
}

}  // namespace
