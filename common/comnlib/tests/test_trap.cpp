// Trap report: a child program faults in a chosen way; the report it leaves
// in "VSTRAP.OUT" and the code its exit routine receives are checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "casedir.h"
#include "child.h"
#include "testenv.h"

namespace {

struct ChildRun {
  int status = -1;  // exit code, or 128 + signal
  std::string out;  // standard output
};

ChildRun run_child(const std::string& mode) {
  const vstest::Run run =
      vstest::run({vstest::bin("trap_child"), mode}, vstest::Options().merge_stderr());
  return {run.exit.status(), run.out};
}

using vstest::read_file;

bool has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Each case in a directory of its own: the reports are appended to a file
// of a fixed name.
class TrapReport : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(TrapReport, WriteToAddressZero) {
  ChildRun r = run_child("write0");
  EXPECT_EQ(r.status, 128) << r.out;
  const std::string rep = read_file("VSTRAP.OUT");
  EXPECT_TRUE(rep.rfind("\n\nTrap Report at ", 0) == 0) << rep;
  EXPECT_TRUE(has(rep, " 1) Exception Access Violation c0000005 Flags 00000000 Address = ")) << rep;
  EXPECT_TRUE(has(rep, "Parameters 2\nAccess Violation trying to write to 00000000\n")) << rep;
  for (const char* reg :
       {"Flags  ", "\nEdi    ", "\nEsi    ", "\nEbx    ", "\nEdx    ", "\nEcx    ", "\nEax    ",
        "\nEbp    ", "\nEip    ", "\nSegCs  ", "\nEFlags ", "\nEsp    ", "\nSegSs  "})
    EXPECT_TRUE(has(rep, reg)) << reg;
  EXPECT_TRUE(has(rep, "The error occurred at offset ")) << rep;
  EXPECT_TRUE(has(rep, "trap_child\nThe originating module is " + vstest::bin("trap_child") + "\n"))
      << rep;
  EXPECT_TRUE(has(rep, "Check Stack In BP ")) << rep;
  EXPECT_TRUE(has(rep, "Check Stack Out BP ")) << rep;
  EXPECT_TRUE(has(rep,
                  "\n<---------------------- Stack Trace ---------------------->\n\n"
                  "FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4 ModuleName\n"))
      << rep;
  EXPECT_TRUE(has(rep, " at Offset ")) << rep;  // at least one frame
  EXPECT_TRUE(has(rep, "\n<---------------- Raw Stack Dump ------------------->\n\nSP=")) << rep;
  EXPECT_TRUE(has(rep, "STACK_DUMP_LIMIT=00000800, dwSize=00000800\n\n")) << rep;
  EXPECT_TRUE(has(rep, "\nCalling errorExit at ")) << rep;
  EXPECT_TRUE(rep.size() > 20 && rep.compare(rep.size() - 20, 20, "\nEnd of Trap Report\n") == 0)
      << rep;
  EXPECT_EQ(read_file("exitcodes.txt"), "c0000005\n");
}

TEST_F(TrapReport, FaultKinds) {
  struct Case {
    const char* mode;
    const char* line;
    const char* code;
  } cases[] = {
      {"read", "Access Violation trying to read from 00000010\n", "c0000005"},
      {"intdiv", " 1) Exception Int Divide by zero c0000094 Flags 00000000", "c0000094"},
      {"ill", " 1) Exception Illegal Instruction c000001d Flags 00000000", "c000001d"},
      {"stack", " 1) Exception Stack Overflow c00000fd Flags 00000000", "c00000fd"},
      {"thread", " 1) Exception Access Violation c0000005", "c0000005"},
  };
  for (const auto& c : cases) {
    std::remove("VSTRAP.OUT");
    std::remove("exitcodes.txt");
    ChildRun r = run_child(c.mode);
    EXPECT_EQ(r.status, 128) << c.mode << r.out;
    const std::string rep = read_file("VSTRAP.OUT");
    EXPECT_TRUE(has(rep, c.line)) << c.mode << "\n" << rep;
    EXPECT_TRUE(has(rep, "\nEnd of Trap Report\n")) << c.mode;
    EXPECT_EQ(read_file("exitcodes.txt"), std::string(c.code) + "\n") << c.mode;
  }
}

TEST_F(TrapReport, FramePointerZero) {
  ChildRun r = run_child("nofp");
  EXPECT_EQ(r.status, 128) << r.out;
  const std::string rep = read_file("VSTRAP.OUT");
  EXPECT_TRUE(has(rep, "Base Stack Pointer is invalid (00000000)\n\n\nCalling errorExit at "))
      << rep;
  EXPECT_FALSE(has(rep, "Stack Trace")) << rep;
  EXPECT_FALSE(has(rep, "Raw Stack Dump")) << rep;
  EXPECT_TRUE(has(rep, "\nEnd of Trap Report\n")) << rep;
}

// A fault in the exit routine reaches the nested handler, which calls the
// routine again with 999.
TEST_F(TrapReport, NestedFault) {
  ChildRun r = run_child("nested");
  EXPECT_EQ(r.status, 99) << r.out;
  const std::string rep = read_file("VSTRAP.OUT");
  EXPECT_EQ(count(rep, "Trap Report at "), 1u);
  EXPECT_TRUE(rep.size() > 41 && rep.compare(rep.size() - 41, 41,
                                             "\nTrap Report Trapped\n\nEnd of Trap Report\n") == 0)
      << rep;
  EXPECT_EQ(read_file("exitcodes.txt"), "c0000005\n3e7\n");
}

TEST_F(TrapReport, ReportsAppend) {
  EXPECT_EQ(run_child("write0").status, 128);
  EXPECT_EQ(run_child("intdiv").status, 128);
  const std::string rep = read_file("VSTRAP.OUT");
  EXPECT_EQ(count(rep, "\n\nTrap Report at "), 2u);
  EXPECT_EQ(count(rep, "\nEnd of Trap Report\n"), 2u);
  struct stat st {};
  ASSERT_EQ(stat("VSTRAP.OUT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// When "VSTRAP.OUT" cannot be opened the report goes to standard output.
TEST_F(TrapReport, UnopenableFileGoesToStandardOutput) {
  ASSERT_EQ(mkdir("VSTRAP.OUT", 0700), 0);
  ChildRun r = run_child("write0");
  EXPECT_EQ(r.status, 128);
  EXPECT_TRUE(has(r.out, "Trap Report at ")) << r.out;
  EXPECT_TRUE(has(r.out, "Access Violation trying to write to 00000000")) << r.out;
  EXPECT_TRUE(has(r.out, "\nEnd of Trap Report\n")) << r.out;
}

TEST_F(TrapReport, WithoutRoutineNoReport) {
  ChildRun r = run_child("none");
  // Ended by the fault (128 + SIGSEGV as the shell reports it; a checking
  // run time reports the fault itself and exits with its own code).
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 128);
  struct stat st {};
  EXPECT_NE(stat("VSTRAP.OUT", &st), 0);
}

}  // namespace
