// The installation tools' example as the README runs it: `sessions` lists
// the sample's sessions and adds one for line 8; the node started on that
// installation runs it (line 8 then waits for a call).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "readme.h"
#include "samplenode.h"
#include "testenv.h"

namespace {

struct Outcome {
  int code;
  std::string out;
};

Outcome sessions(std::vector<std::string> args) {
  args.insert(args.begin(), vstest::bin("sessions"));
  vstest::Child c(std::move(args), vstest::Options().merge_stderr());
  std::string out = c.output();
  return {c.wait().code, out};
}

// What `sessions` lists for the sample's SESMON.CFG: the executor, then
// each session's name, startup file and program ("-": the executor).
std::string sample_sessions() {
  const std::string cfg = vstest::read_file(samplenode::staged("SESMON.CFG"));
  std::string out = "executor voxrunr\n";
  const std::regex start(
      R"(\nTYPE=EXECUTOR_START NAME=(\w+) STARTUP_FILE=([\w.]+) RESTARTS=\d+(?: PROGRAM=([\w-]+))?;)");
  for (std::sregex_iterator i(cfg.begin(), cfg.end(), start), end; i != end; ++i)
    out +=
        (*i)[1].str() + " " + (*i)[2].str() + " " + ((*i)[3].matched ? (*i)[3].str() : "-") + "\n";
  return out;
}

TEST(InstallationTools, SessionsListsTheSampleSessionsAndAddsOneThatTheNodeRuns) {
  const auto readme = samplenode::readme_commands("## Installation tools", "sessions");
  ASSERT_EQ(readme.size(), 3u);
  std::vector<Outcome> seen;
  std::string before;  // SESMON.CFG of the installation before the change
  samplenode::Node node(
      [&] {
        // In the installation, before the node starts: the README's
        // commands, the startup file of the new session first.
        before = vstest::read_file("SESMON.CFG");
        vstest::write_file("LINE8.CTL",
                           std::regex_replace(vstest::read_file("LINE1.CTL"),
                                              std::regex("voice_line \"1\""), "voice_line \"8\""));
        for (const auto& command : readme)
          seen.push_back(sessions({command.begin() + 1, command.end()}));
        seen.push_back(sessions({"add", "S8", "LINE8.CTL"}));
        seen.push_back(sessions({"add", "S9"}));
      },
      {"VS_ACUSIM_SERVE=1"}, samplenode::Config::whole);
  ASSERT_EQ(seen.size(), 5u);
  const std::string listed = sample_sessions();
  EXPECT_NE(listed.find("S1 LINE1.CTL -\nS2 LINE2.CTL rx-run\n"), std::string::npos) << listed;
  EXPECT_EQ(seen[0].out, listed);
  EXPECT_EQ(seen[1].out, "added S8\n");
  EXPECT_EQ(seen[2].out, listed + "S8 LINE8.CTL -\n");
  EXPECT_EQ(seen[3].code, 3) << seen[3].out;
  EXPECT_EQ(seen[3].out.rfind("sessions: a session of that name exists", 0), 0u) << seen[3].out;
  EXPECT_EQ(seen[4].code, 1) << seen[4].out;
  for (int i : {0, 1, 2}) EXPECT_EQ(seen[i].code, 0) << seen[i].out;
  // The file before the change is kept beside it.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(vstest::read_file("SESMON.BAK"), before);

  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  EXPECT_EQ(acusim_wait_armed(0, 8, linee2e::kWait), 0) << node.output();
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
