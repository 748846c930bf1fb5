// The executor's steps inside this process: the program run with the
// interpreter's -3 answers, and the startup file's variables stored into a
// running program's pool, from the cache or from the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apmfix.h"
#include "rexxrun.h"
#include "rxrun.h"
#include "stfix.h"

namespace {
namespace run_test {

using apmfix::Apm;

TEST_F(Apm, RunRetriesWhileTheInterpreterAnswersMinus3) {
  stfix::log_to_file();
  const struct {
    std::vector<long> answers;
    int32_t status;
    const char* logged;  // a part of the log, or null for nothing
  } cases[] = {
      {{-3, -3, -3, -3, 0}, 0, nullptr},
      {{-3, -3, -3, -3, -3}, 1, "VSN4007 RX-RUN: the REXX program failed, code -3"},
      {{-3, -40}, 1, "VSN4007 RX-RUN: the REXX program failed, code -40"},
      {{-4}, -4, nullptr},
      {{0}, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::size_t calls = 0;
    const int32_t status =
        rxrun::run_program([&](std::string*) { return c.answers.at(calls++); }, 1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(calls, c.answers.size());
    const std::string log = stfix::logged();
    if (c.logged == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

// A startup file of `n` variables v1..vn with values `prefix`1.., the
// value of v1 `first` when given.
void write_startup(int n, const std::string& prefix, const std::string& first = "") {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 1; i <= n; ++i)
    lines.push_back(
        {"v" + std::to_string(i), i == 1 && !first.empty() ? first : prefix + std::to_string(i)});
  stfix::startup("RUN.SU", lines);
}

TEST_F(Apm, StartupPairsReplayFromTheCacheWhenAllFit) {
  vmsmgetvcb()->mode |= VCB_MODE_REXX;
  const struct {
    const char* name;
    int count;
    std::string first;  // v1's value
    bool cached;
  } cases[] = {
      {"30 short variables", 30, "", true},
      {"31 variables", 31, "", false},
      {"a value of 21 characters", 30, std::string(21, 'x'), false},
      {"a value of 20 characters", 30, std::string(20, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_startup(c.count, "old", c.first);
    rxrun::ControlFiles files;
    files.set_startup("RUN.SU");
    char server[21] = "none";
    EXPECT_EQ(files.value("RUN.SU", "v2", server, sizeof server), 1);
    EXPECT_STREQ(server, "old2");
    EXPECT_EQ(files.value("RUN.SU", "v2", server, sizeof server), 1);  // offered once
    EXPECT_EQ(files.cache_enabled(), c.cached);
    write_startup(c.count, "new");
    const std::string seen =
        apmfix::run_rexx("call probe; return v2 v30", [&] { EXPECT_EQ(files.load("RUN.SU"), 1); });
    EXPECT_EQ(seen, c.cached ? "old2 old30" : "new2 new30");
  }
  rxrun::ControlFiles files;
  char out[8] = "keep";
  EXPECT_EQ(files.value("NONE.SU", "v1", out, sizeof out), 0);
  EXPECT_EQ(files.load("NONE.SU"), 0);
  write_startup(2, "w");
  EXPECT_EQ(files.value("RUN.SU", "absent", out, sizeof out), 1);
  EXPECT_STREQ(out, "keep");
}

}  // namespace run_test
}  // namespace
