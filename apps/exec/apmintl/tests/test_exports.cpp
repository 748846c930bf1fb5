// The application manager's exports through each of its three libraries,
// loaded by name as the executors' action binding and the Java natives load
// them: every export is found through every library and is one object, and
// a block the Java natives keep themselves works with the variable calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modbind.h"
#include "vcb.h"

namespace {
namespace exports_test {

constexpr const char* kLibraries[] = {"APMINTL", "APMTOOL", "APMCORE"};

constexpr const char* kExports[] = {
    // shared words
    "vcb", "ptmec", "htmecsem", "appl_trace", "appl_soft_stop", "vmstrace", "vmsdbout",
    // voice control block, hooks, telephony errors
    "vmsmgetvcb", "vmsmlog", "vmsmtrcv", "vmsmwcal", "vmsmfind", "vmsmverr", "vmsmexec", "vmsmwstm",
    "vmsmexec_prod", "vmsmwstm_prod", "vmsmtrcv_prod", "vmsmwcal_prod", "vmsmlog_prod",
    "vmsulog_prod",
    // work areas, pools, variable interface
    "vmsgiwa", "vmsggwa", "vmsgfwa", "vmsgtwa", "vmsvcpol", "vmsvdpol", "vmsvgvxx", "vmsvpvxx",
    "vmsvdump", "vmsvgvlc", "vmsvcvar", "vmsvdvar", "vmsvgvar", "vmsvpvar", "create_put_var",
    "vmsmgprm",
    // utilities
    "vmsfopen", "vmsfclos", "vmsqopen", "vmsfforc", "vmsvcesess", "vmsdirsess", "vmsmailsess",
    "vmsnetname", "vmsmslep", "vmsdgdat", "vmsdgtim", "vmsddg", "vmsdag", "vmsdwgi", "vmsmprnt",
    "checkindebug", "vmsmdump", "vmsmetoa", "vmsmatoe", "vmsqueryVLMrpt", "vmssetVLMrpt",
    "vmsqueryVLMrptcount", "vmssetVLMrptcount", "vmsqueryVLMtimeout", "vmssetVLMtimeout",
    "vmsquerytimeoutflag", "vmssettimeoutflag", "vmscleartimeoutflag", "vmsSetApplSessStat",
    "vmsIncrApplSessCalls", "vmsGetApplSessCalls", "vmsSendAlert", "vmsqversion", "vmsulog",
    // session block
    "apm_block_create", "apm_block_attach", "apm_block_detach", "apm_block_lock",
    "apm_block_unlock", "apm_ring_append", "apm_ring_order", "apm_node_ending"};

TEST(ApmintlExports, EveryExportIsFoundThroughEachLibraryAsOneObject) {
  vs::Module modules[3] = {vs::Module(kLibraries[0]), vs::Module(kLibraries[1]),
                           vs::Module(kLibraries[2])};
  for (const vs::Module& m : modules) ASSERT_TRUE(m) << m.name() << " " << m.rc();
  for (const char* name : kExports) {
    void* first = modules[0].entry(name);
    EXPECT_NE(first, nullptr) << name;
    for (const vs::Module& m : modules) EXPECT_EQ(m.entry(name), first) << m.name() << " " << name;
  }
  // The decorated names of the variable interface resolve to the plain ones.
  EXPECT_EQ(modules[1].entry("_vmsvgvar@4"), modules[0].entry("vmsvgvar"));
}

TEST(ApmintlExports, ABlockTheJavaNativesKeepWorksWithTheVariableCalls) {
  vs::Module tool("APMTOOL");
  ASSERT_TRUE(tool);
  auto** current = static_cast<VCB**>(tool.entry("vcb"));
  auto cpol = reinterpret_cast<int32_t (*)(VARPOOL*)>(tool.entry("vmsvcpol"));
  auto dpol = reinterpret_cast<int32_t (*)(VARPOOL*)>(tool.entry("vmsvdpol"));
  auto cvar = reinterpret_cast<int16_t (*)(const char*, char)>(tool.entry("vmsvcvar"));
  auto pvar = reinterpret_cast<int16_t (*)(const char*, const char*)>(tool.entry("vmsvpvar"));
  auto gvar = reinterpret_cast<char* (*)(const char*)>(tool.entry("vmsvgvar"));
  auto log = reinterpret_cast<int32_t (*)(const char*, const char*)>(tool.entry("vmsmlog"));
  ASSERT_TRUE(current && cpol && dpol && cvar && pvar && gvar && log);

  // As the natives make them: zero-filled, language 101, the requester
  // name, the pools made, the option bit 0x01, no current step.
  VCB block{};
  block.language = 101;
  std::strcpy(block.client, "JAVAREQUESTER");
  block.mode |= VCB_MODE_NO_LOG;
  cpol(&block.globals);
  APPLREC appl{};
  cpol(&appl.pool);
  appl.current_step = APPL_NO_STEP;
  block.appl = &appl;
  *current = &block;

  EXPECT_EQ(cvar("caller", 'G'), 0);
  EXPECT_EQ(cvar("digits", 'L'), 0);
  EXPECT_EQ(pvar("caller", "5550101"), 0);
  const std::string long_value(5000, 'd');
  EXPECT_EQ(pvar("digits", long_value.c_str()), 0);
  EXPECT_STREQ(gvar("caller"), "5550101");
  EXPECT_EQ(std::string(gvar("digits")), long_value.substr(0, VAR_VALUE_MAX));
  EXPECT_EQ(pvar("missing", "x"), -1);
  EXPECT_EQ(gvar("missing"), nullptr);
  ASSERT_NE(block.globals.first, nullptr);
  EXPECT_STREQ(block.globals.first->name, "caller");
  testing::internal::CaptureStdout();
  EXPECT_EQ(log("vms0108", nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  *current = nullptr;
  dpol(&appl.pool);
  dpol(&block.globals);
}

}  // namespace exports_test
}  // namespace
