// Test cases that fail only when asked, for the check of how CTest runs
// the short cases of a suite in one process (check_groups.cmake).
// GROUPFIX_FAULT=<case>:<fault> makes case <case> (of suite Fixture) fail:
// "fail" by a failed check, "crash" by an abort, "leak" by memory it never
// frees, "once" by a failed check the first time only (a mark in
// GROUPFIX_MARK says it has run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "testenv.h"

namespace {
// Fails the running case as GROUPFIX_FAULT asks, when it names this case.
void act() {
  const char* spec = std::getenv("GROUPFIX_FAULT");
  const std::string me =
      std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ":";
  if (spec == nullptr || std::string(spec).rfind(me, 0) != 0) return;
  const std::string fault = spec + me.size();
  if (fault == "fail") {
    ADD_FAILURE() << "asked to fail";
  } else if (fault == "crash") {
    std::abort();
  } else if (fault == "leak") {
    void* lost = std::malloc(64);
    std::memset(lost, 1, 64);
  } else if (fault == "once") {
    const char* mark = std::getenv("GROUPFIX_MARK");
    ASSERT_NE(mark, nullptr);
    const bool first = !std::filesystem::exists(mark);
    vstest::write_file(mark, "ran");
    EXPECT_FALSE(first) << "fails the first time";
  }
}
}  // namespace

TEST(Fixture, First) { act(); }
TEST(Fixture, Second) { act(); }
TEST(Fixture, Third) { act(); }
TEST(Fixture, Long) { act(); }
TEST(Apart, First) {}
TEST(Apart, Second) {}
TEST(Single, Only) {}
