// The executor's command line: options in the tail are removed and "-l"
// names the log file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rxrun.h"

namespace {
namespace args_test {

TEST(CommandLine, OptionsOfTheTailAreRemoved) {
  const std::string pid_log = "QX" + std::to_string(getpid()) + ".LOG";
  const struct {
    std::vector<std::string> args;  // after argument 0
    int32_t count;
    std::string log;  // "" standard output
  } cases[] = {
      {{"start.ctl", "-l", "DISPLAY"}, 2, ""},
      {{"start.ctl", "-L", "display"}, 2, ""},
      {{"start.ctl", "-l"}, 2, pid_log},
      {{"start.ctl", "-l", "a*b"}, 2, pid_log},
      {{"start.ctl", "-l", "longname1.log"}, 2, pid_log},
      {{"start.ctl", "x", "y", "SESS01", "0", "1", "-l", "run.log"}, 7, "run.log"},
      {{"start.ctl", "-l", "-x"}, 2, pid_log},
      {{"start.ctl", "-x", "v", "-l", "a.log"}, 2, "a.log"},
      {{"start.ctl", "-l", "a.log", "p", "q"}, 6, ""},
      {{"start.ctl", "-l", "a.log", "p"}, 5, ""},
      {{"SESSION_MONITOR", "S1"}, 3, ""},
      {{}, 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> store = {"rx-run"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    char log[rxrun::kLogNameMax + 1] = {};
    std::string line;
    for (const std::string& s : c.args) line += s + " ";
    EXPECT_EQ(rxrun::ProcKeyWordParm(static_cast<int32_t>(argv.size()), argv.data(), log), c.count)
        << line;
    EXPECT_EQ(std::string(log), c.log) << line;
  }
}

}  // namespace args_test
}  // namespace
