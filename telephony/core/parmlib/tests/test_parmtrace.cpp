// The parameter-file trace: with "TS_PRM_TRACE" set to "yes" for the
// process, calls are traced into the caller's own trace.
#include "parmfix.h"
#include "trckit.h"

using namespace parmfix;

namespace {

TEST(ParmTrace, CallsGoToTheCallersTrace) {
  install();
  // The block lives as long as the process, as a host's blocks do (its
  // trace buffers with it).
  static PIB pib{};
  pib.sComp = 5;
  pib.sInst = 2;
  pib.TraceSw.bMode = TRSW_THROUGH;
  for (auto& s : pib.TraceSw.abSw) s = TRSW_ON;
  ASSERT_EQ(tr_trace_init(&pib), TRC_ACTIVE);
  HNT table = nullptr;
  ASSERT_EQ(prmload(&pib, "PARM0004.DTA", &table), 0);
  const char* value = nullptr;
  EXPECT_EQ(prmgetvalue(&pib, "RNGC", table, nullptr, nullptr, 0, &value), 0);
  NT_Destroy(&pib, table);

  // A block whose trace is off writes nothing.
  PIB quiet{};
  quiet.sComp = 5;
  quiet.sInst = 3;
  ASSERT_EQ(prmload(&quiet, "PARM0004.DTA", &table), 0);
  NT_Destroy(&quiet, table);
  tr_trace_stop(&pib);

  const std::string trace = vstest::read_file("TS050002.OUT");
  for (const char* text : {"prmload", "prmload file- PARM0004.DTA", "prmgetvalue", "parm id RNGC"})
    EXPECT_NE(trace.find(text), std::string::npos) << text << "\n" << trace;
  EXPECT_FALSE(std::filesystem::exists("TS050003.OUT"));
}

}  // namespace
