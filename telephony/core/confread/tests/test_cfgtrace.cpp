// Parser trace (PARSE_TRACE): CONFREAD writes into the trace of the
// caller's PIB, TEXTPARS into its own trace file; the two libraries keep
// their work areas apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "confread.h"
#include "testenv.h"
#include "textpars.h"
#include "trckit.h"

namespace cfgtrace_test {

namespace {

using vstest::read_file;

using vstest::write_file;

// Reads a file whose first statement lacks its ";" with the CONFREAD face.
void read_broken_file(PIB* pib) {
  write_file("broken.cfg", "TYPE=A X=1\nTYPE=B;\n");
  CFG_WORKAREA* w = nullptr;
  ASSERT_EQ(CFG_Open(pib, &w), 0);
  CFG_STMT s{};
  EXPECT_EQ(CFG_GetStmt(pib, w, "broken.cfg", nullptr, nullptr, 0, &s), 105);
  EXPECT_EQ(CFG_GetStmt(pib, w, "broken.cfg", nullptr, nullptr, 0, &s), 0);
  EXPECT_EQ(CFG_Close(pib, w), 0);
}

// Trace buffers live as long as their PIB, which lives as long as the
// process: the blocks of these tests are static.
PIB g_traced[3];

void start_trace(PIB& pib, short inst) {
  pib.sComp = 4;
  pib.sInst = inst;
  pib.sSession = -1;
  pib.TraceSw.bMode = TRSW_THROUGH;
  for (int k = 0; k < 9; ++k) pib.TraceSw.abSw[k] = TRSW_ON;
  tr_trace_init(&pib);
}

TEST(ParseTrace, ConfreadTracesIntoTheCallersTrace) {
  ::setenv("PARSE_TRACE", "yes", 1);
  PIB& pib = g_traced[0];
  start_trace(pib, 7);
  read_broken_file(&pib);
  tr_trace_stop(&pib);
  const std::string t = read_file("TS040007.OUT");
  EXPECT_NE(t.find("Enter CFG_GetStmt"), std::string::npos) << t;
  EXPECT_NE(t.find("file=broken.cfg"), std::string::npos) << t;
  EXPECT_NE(t.find("CFG-Missing semicolon. line =    1"), std::string::npos) << t;
  EXPECT_NE(t.find("Exit CFG_GetStmt"), std::string::npos) << t;
  EXPECT_NE(t.find("statement=TYPE=B"), std::string::npos) << t;
  ::unsetenv("PARSE_TRACE");
}

TEST(ParseTrace, OffWithoutTheVariableOrWithoutThePibTrace) {
  ::setenv("PARSE_TRACE", "no", 1);
  PIB& pib = g_traced[1];
  start_trace(pib, 8);
  read_broken_file(&pib);
  tr_trace_stop(&pib);
  EXPECT_EQ(read_file("TS040008.OUT").find("CFG_"), std::string::npos);

  // Switched on, but the PIB's own trace is off: nothing, and no crash
  // without a PIB at all.
  ::setenv("PARSE_TRACE", "Y", 1);
  PIB& quiet = g_traced[2];
  quiet.sComp = 4;
  quiet.sInst = 9;
  tr_trace_init(&quiet);
  read_broken_file(&quiet);
  read_broken_file(nullptr);
  EXPECT_EQ(read_file("TS040009.OUT").find("CFG_"), std::string::npos);
  ::unsetenv("PARSE_TRACE");
}

TEST(ParseTrace, TextparsWritesItsOwnTraceFile) {
  ::setenv("PARSE_TRACE", "y", 1);
  write_file("broken.cfg", "TYPE=A X=1\n");
  CFG_WORKAREA* w = nullptr;
  ASSERT_EQ(GCFG_Open(nullptr, &w), 0);
  CFG_STMT s{};
  EXPECT_EQ(GCFG_GetStmt(w, "broken.cfg", nullptr, nullptr, 0, &s), 105);
  EXPECT_EQ(GCFG_Close(w), 0);
  char name[32];
  std::snprintf(name, sizeof name, "GCFG%04d.OUT", static_cast<int>(getpid() % 10000));
  const std::string t = read_file(name);
  EXPECT_NE(t.find("GCFG_GetStmt"), std::string::npos) << t;
  EXPECT_NE(t.find("CFG-Missing semicolon. line"), std::string::npos) << t;
  ::unsetenv("PARSE_TRACE");
}

TEST(TwoFaces, WorkAreasBelongToTheirLibrary) {
  CFG_WORKAREA* g = nullptr;
  CFG_WORKAREA* c = nullptr;
  ASSERT_EQ(GCFG_Open(nullptr, &g), 0);
  ASSERT_EQ(CFG_Open(nullptr, &c), 0);
  int16_t n = 0;
  EXPECT_EQ(CFG_GetSNum(nullptr, g, "1", &n), 113);
  EXPECT_EQ(GCFG_GetSNum(c, "1", &n), 113);
  EXPECT_EQ(CFG_Close(nullptr, g), 113);
  EXPECT_EQ(GCFG_Close(g), 0);
  EXPECT_EQ(CFG_Close(nullptr, c), 0);
}

}  // namespace

}  // namespace cfgtrace_test
