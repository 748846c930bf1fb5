// What NODAP does when a process loads it: the node list read through
// TEXTPARS and the library trace set by NODAP_TRACE (nodap_probe runs in a
// fixture directory of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "nodap_test_util.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

// Runs nodap_probe in `dir` with the blank-separated arguments `args`;
// env: "NAME=value" set, "NAME" taken out, "" nothing changed.
std::string run_probe(const std::string& dir, const std::string& env, const std::string& args) {
  std::vector<std::string> argv{vstest::bin("nodap_probe")};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  vstest::Options options;
  options.dir(dir);
  if (!env.empty()) options.env({env});
  const vstest::Run r = vstest::run(argv, options);
  EXPECT_EQ(r.exit.code, 0) << dir << ": " << env << " " << args;
  return r.out;
}

std::vector<fs::path> trace_files(const std::string& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("NODA", 0) == 0 && name.size() >= 8 && name.substr(name.size() - 4) == ".OUT")
      files.push_back(e.path());
  }
  return files;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NodeList, FixtureFileDrivesTheLookups) {
  fs::create_directory("ndl");
  ntest::write_file("ndl/VSGBL.CFG", "zoz_name \"HOME\"\n");
  const std::string long_desc(70, 'd');
  ntest::write_file("ndl/HOME.NDL",
                    "* nodes managed from here\n"
                    "TYPE=NODELIST\n"
                    "  NODE_NAME=N1 DESCRIPTION=\"First node\" HOST_NAME=host1.example\n"
                    "    PROTOCOL=tcp/ip TIMEOUT=30 MANAGED :\n"
                    "  NODE_NAME=N2 HOST_NAME=host2 PROTOCOL=APPC :\n"
                    "  NODE_NAME=N3 PROTOCOL=NetBios TIMEOUT=7 :\n"
                    "  NODE_NAME=LONGDESC DESCRIPTION=\"" +
                        long_desc +
                        "\" :\n"
                        ";\n");
  const std::string out = run_probe("ndl", "", "list N1 n1 N2 N3 LONGDESC MISSING");
  EXPECT_EQ(out,
            "host1.example|5|30|First node\n"
            " |0|4| \n"
            "host2|0|0|\n"
            "|0|7|\n"
            "|0|0|" +
                long_desc.substr(0, 64) +
                "\n"
                " |0|4| \n");
}

TEST(NodeList, MissingFileGivesTheDefaults) {
  fs::create_directory("empty");
  ntest::write_file("empty/VSGBL.CFG", "zoz_name \"HOME\"\n");
  EXPECT_EQ(run_probe("empty", "", "list N1"), " |0|4| \n");
}

TEST(LibraryTrace, Settings) {
  struct Case {
    const char* dir;
    const char* env;
    bool file;
    bool flow;
  } cases[] = {
      {"t_off", "NODAP_TRACE", false, false},
      {"t_flow", "NODAP_TRACE=1", true, true},
      {"t_all", "NODAP_TRACE=yes", true, true},
      {"t_none", "NODAP_TRACE=N", true, false},
  };
  for (const Case& c : cases) {
    fs::create_directory(c.dir);
    const int pid = std::atoi(run_probe(c.dir, c.env, "trace").c_str());
    const auto files = trace_files(c.dir);
    ASSERT_EQ(files.size(), c.file ? 1u : 0u) << c.dir;
    if (!c.file) continue;
    // "NODA", the process id in four digits (whole when larger), ".OUT".
    char name[32];
    std::snprintf(name, sizeof name, "NODA%04d.OUT", pid);
    EXPECT_EQ(files[0].filename().string(), name) << c.dir;
    const std::string text = ntest::read_file(files[0].string());
    EXPECT_EQ(count(text, "Enter PutLIBegin") == 4, c.flow) << c.dir << "\n" << text;
    // Main thread, two others, the main thread again.
    EXPECT_EQ(count(text, "**************** Switch to thread ID"), 4u) << c.dir << "\n" << text;
  }
  // Two processes in one directory keep a file each.
  run_probe("t_flow", "NODAP_TRACE=1", "trace");
  EXPECT_EQ(trace_files("t_flow").size(), 2u);
}

}  // namespace
