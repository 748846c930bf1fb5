// The command server a "SERV_LOC_NETB" path named OSCMDS asks for: started
// from the installation directory only, with its arguments as single
// words.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"

using vstest::read_file;
using vstest::write_file;
namespace fs = std::filesystem;

namespace {

// An installation directory of its own: the probe, the modules beside it
// and, when asked, the recorder as its command server.
std::string make_installation(const std::string& dir, bool with_shlx) {
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(vstest::bin_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("lib", 0) == 0 && e.path().extension() == ".so")
      fs::create_symlink(e.path(), dir + "/" + name);
  }
  fs::copy_file(vstest::bin("hubrcfp_probe"), dir + "/hubrcfp_probe");
  if (with_shlx) fs::copy_file(vstest::bin("shlx_recorder"), dir + "/shlx");
  return dir + "/hubrcfp_probe";
}

struct Probe {
  int rc = -1;
  unsigned cmd_server = 0;
  int pid = 0;
  bool ended = false;
  std::string out;
};

Probe run_probe(const std::string& probe, const std::string& config) {
  write_file("SSGSI.CFG", config);
  std::remove("SHLX.ARGS");
  const vstest::Run run = vstest::run({probe, "SSGSI.CFG"});
  Probe p;
  p.out = run.out;
  EXPECT_EQ(run.exit.code, 0) << run.out;
  std::smatch m;
  if (std::regex_search(run.out, m,
                        std::regex(R"(rc=(-?\d+) sos=\d+ cmd_server=(\d+) pid=(\d+))"))) {
    p.rc = std::stoi(m[1]);
    p.cmd_server = static_cast<unsigned>(std::stoul(m[2]));
    p.pid = std::stoi(m[3]);
  }
  p.ended = run.out.find("command server ended") != std::string::npos;
  return p;
}

const std::string kNode = "TYPE=GS_NODE NODE_NAME=NODE1;\n";

}  // namespace

TEST(CommandServer, StartedWithItsArgumentsAsWords) {
  write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL")));
  const std::string probe = make_installation(vstest::work_dir() + "/inst", true);
  struct Case {
    const char* name;
    std::string statement;
    std::vector<std::string> args;  // before "-P<pid>"
  } cases[] = {
      {"with D=",
       "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=NODE1CMD D=T12 QUANTITY=1;",
       {"-S", "-RNODE1CMD", "-DT12"}},
      {"D= before CALL_NAME=, in token order",
       "TYPE=SERV_LOC_NETB D=3 SERVER_NAME=OSCMDS01 CALL_NAME=CMDS QUANTITY=1;",
       {"-D3", "-S", "-RCMDS"}},
      {"without D=",
       "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=NODE1CMD QUANTITY=1;",
       {"-S", "-RNODE1CMD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Probe p = run_probe(probe, kNode + c.statement);
    EXPECT_EQ(p.rc, 0) << p.out;
    ASSERT_NE(p.cmd_server, 0u) << p.out;
    EXPECT_TRUE(p.ended) << p.out;
    std::string want;
    for (const auto& a : c.args) want += a + "\n";
    want += "-P" + std::to_string(p.pid) + "\n";
    EXPECT_EQ(read_file("SHLX.ARGS"), want);
  }
  // Any other server name, or a path in error, starts nothing.
  for (const std::string st :
       {"TYPE=SERV_LOC_NETB SERVER_NAME=OSCMD CALL_NAME=NODE1CMD QUANTITY=1;",
        "TYPE=SERV_NETB SERVER_NAME=OSCMDS CALL_NAME=NODE1CMD DATA=EBCDIC QUANTITY=1;",
        "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=NODE1CMD QUANTITY=1 BOGUS;"}) {
    const Probe p = run_probe(probe, kNode + st);
    EXPECT_EQ(p.cmd_server, 0u) << st;
    EXPECT_FALSE(fs::exists("SHLX.ARGS")) << st;
  }
}

// A command server in the current directory is never started.
TEST(CommandServer, OnlyFromTheInstallationDirectory) {
  write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL")));
  const std::string probe = make_installation(vstest::work_dir() + "/bare", false);
  fs::copy_file(vstest::bin("shlx_recorder"), "shlx");
  const Probe p = run_probe(
      probe, kNode + "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=NODE1CMD QUANTITY=1;");
  EXPECT_EQ(p.rc, 0) << p.out;
  EXPECT_EQ(p.cmd_server, 0u);
  EXPECT_FALSE(fs::exists("SHLX.ARGS"));
}
