// The Telephony Server initialiser and its configuration pass, run by a
// test host as PHSERVER runs them: each start in a process of its own
// (initialise is once per process). A fixture configuration with two test
// sub-server plug-ins starts, sessions attach and detach instances through
// their control instances, and the dumps show the tables; configurations
// that fail give their result and messages and leave nothing running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boothost.h"
#include "phmem.h"
#include "tonedef.h"

namespace {

using namespace boothost;
namespace fs = std::filesystem;

Bytes phone(const std::string& number) {
  Bytes b = bytes_of(uint16_t{ATCHREQ_PHONE});
  const Bytes n = bytes_of(static_cast<uint16_t>(number.size()));
  b.insert(b.end(), n.begin(), n.end());
  b.insert(b.end(), number.begin(), number.end());
  return b;
}

std::string text(const Bytes* b) { return b != nullptr ? std::string(b->begin(), b->end()) : "-"; }

std::string format(const char* f, const void* p) {
  char line[160];
  std::snprintf(line, sizeof line, f, p);
  return line;
}

TEST(Boot, HostStartsTheServerAndSessionsAttachAndDetach) {
  in_child([] {
    catalogue();
    fixture("BOOT.CFG");
    Host h(3, 4, "BOOT.CFG");
    settle();
    const int base = threads();
    int32_t rc = -1;
    const auto started = messages([&] { rc = h.boot(); });
    ASSERT_EQ(rc, 0) << join(started);
    EXPECT_EQ(started, std::vector<std::string>{"Telephony Server starting for 4 lines"});

    // The tables the start sized and filled.
    EXPECT_EQ(std::vector<uint16_t>(ausCompInstances, ausCompInstances + 17),
              (std::vector<uint16_t>{4, 3, 1, 1, 3, 4, 4, 0, 0, 4, 4, 4, 4, 4, 0, 4, 4}));
    EXPECT_EQ(std::vector<uint16_t>(ausInstQuantity, ausInstQuantity + 17),
              (std::vector<uint16_t>{0, 3, 1, 1, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const int16_t ranges[4][2] = {{0, 3}, {0, 3}, {0, 1}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(VP_Table[i].sStatus, RES_FREE);
      EXPECT_EQ(VP_Table[i].sSess, SESS_NEVER);
      EXPECT_EQ(VP_Table[i].sChanSt, ranges[i][0]) << i;
      EXPECT_EQ(VP_Table[i].sChanEnd, ranges[i][1]) << i;
      EXPECT_EQ(static_cast<uint32_t>(VP_Table[i].ulType), 0x6000u);
      EXPECT_EQ(VP_Table[i].sGpId, i < 2 ? 4 : 5);
      EXPECT_EQ(NIF_Table[i].sPhNum, i == 0 ? 1 : i == 1 ? 2 : 0) << i;
    }
    for (int16_t s = 0; s < 3; ++s) {
      EXPECT_EQ(CS_Table[s].sSess, s);
      EXPECT_EQ(SesSrvTbl[s][COMP_CS], s);
      EXPECT_EQ(SesSrvTbl[s][COMP_SS], 0);
      EXPECT_EQ(SesSrvTbl[s][COMP_VP], -1);
    }
    EXPECT_EQ(SS_Table[0].sSess, SESS_SHARED);
    EXPECT_EQ(SS_Table[0].sChanEnd, 2);
    int16_t busy = 0;
    EXPECT_EQ(NT_Size(nullptr, hntQXBusy, &busy), 0);
    EXPECT_EQ(busy, 1);
    char* group = nullptr;
    ASSERT_EQ(NT_GetData(nullptr, hntCfgGroup, 5, &group, nullptr), 0);
    EXPECT_STREQ(group, "BOOT.CFG Type= entry 5");

    // One TS_Init per statement, instance threads waiting for TS_Start:
    // three control instances, SS, four lines and four voice instances.
    Tst nif("TSTNIF"), vp("TSTVP");
    ASSERT_TRUE(nif && vp);
    EXPECT_EQ(nif.events(), std::vector<std::string>{"init 0 4"});
    EXPECT_EQ(vp.events(), (std::vector<std::string>{"init 0 2", "init 2 2"}));
    EXPECT_EQ(threads(), base + 3 + 1 + 4 + 4);
    h.start();

    // Session 0: the line with number "555 0102", then its voice instance:
    // of the three that work with line 1 the narrowest range wins.
    Reply r = h.attach(0, COMP_NIF, {{CSD_ATCHREQ, phone("555 0102")}});
    ASSERT_EQ(r.rc, MSG_OK);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.usFunc, CSF_ATTACH);
    EXPECT_EQ(r.ret.sInst, 0);
    EXPECT_EQ(r.ret.ulSrvType, static_cast<uint32_t>(CS_SERVER_TYPE));
    auto rep = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP);
    EXPECT_EQ(rep.sInst, 1);
    EXPECT_EQ(rep.sMinus1, -1);
    EXPECT_EQ(rep.ulType, 0x5000u);
    EXPECT_EQ(rep.usAlready, 0);
    EXPECT_EQ(text(r.find(TSD_ATNIFNUM)), "555 0102");
    EXPECT_EQ(nif.wait(2, 1), std::vector<std::string>{"1 attach 0 1"});
    EXPECT_EQ(SesSrvTbl[0][COMP_NIF], 1);
    EXPECT_EQ(NIF_Table[1].r.sStatus, 1);
    EXPECT_EQ(NIF_Table[1].r.sSess, 0);
    EXPECT_EQ(phsubr_line_state(1), CTLBLK_ATTACHED);

    r = h.attach(0, COMP_VP, {}, 2);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, 2);
    EXPECT_EQ(r.find(TSD_ATNIFNUM), nullptr);
    EXPECT_EQ(vp.wait(3, 1), std::vector<std::string>{"2 attach 0 2"});
    EXPECT_EQ(VP_Table[2].sStatus, 2);

    // The same device again: the same instance, no second attach signal.
    const uint32_t vp_events = vp.count();
    r = h.attach(0, COMP_VP);
    EXPECT_EQ(r.ret.sFunRc, 0);
    rep = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP);
    EXPECT_EQ(rep.sInst, 2);
    EXPECT_EQ(rep.usAlready, 1);

    // Session 1: any free line (0); a voice instance that meets
    // "CODEC=G711" (written with blanks). Session 2: line 2, whose only
    // narrow voice instance is 3.
    EXPECT_EQ(h.attach(1, COMP_NIF).get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, 0);
    r = h.attach(1, COMP_VP, {{CSD_ATCHDEVREQ, bytes_of(std::string("  CODEC =  G711 "))}});
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, 0);
    EXPECT_EQ(h.attach(2, COMP_NIF).get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, 2);
    EXPECT_EQ(h.attach(2, COMP_VP).get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, 3);
    EXPECT_EQ(vp.wait(vp_events, 2).size(), 2u);

    // The attachment table, whole.
    r = h.ask(2, request(CSF_SYSINFO, {{CSD_ATREQ, {}}}));
    EXPECT_EQ(r.ret.sFunRc, 0);
    const Bytes* at = r.find(CSD_ATREP);
    ASSERT_NE(at, nullptr);
    ASSERT_EQ(at->size(), 4u + 3 * 17 * 2);
    std::vector<int16_t> cells(at->size() / 2);
    std::memcpy(cells.data(), at->data(), at->size());
    EXPECT_EQ(cells[0], 3);
    EXPECT_EQ(cells[1], 16);
    const std::vector<int16_t> row0 = {0,  0,  0,  0,  -1, 1,  2,  -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(std::vector<int16_t>(cells.begin() + 2, cells.begin() + 19), row0);
    EXPECT_EQ(cells[2 + 17 + COMP_VP], 0);
    EXPECT_EQ(cells[2 + 34 + COMP_VP], 3);

    // Trace switches for session 0's own instances.
    const uint32_t nif_events = nif.count();
    const CSD_SETTRACESW_DATA sw{TRSCOPE_SESSION, -1, 0, 0, {0, {'1', 't', 0, '4', 0, 0, 0, 0, 0}}};
    r = h.ask(0, request(CSF_SETTRACE, {{CSD_SETTRACESW, bytes_of(sw)}}));
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(nif.wait(nif_events, 1), std::vector<std::string>{"1 settrace 0 1 1T0400000"});
    EXPECT_EQ(vp.wait(vp_events + 2, 1), std::vector<std::string>{"2 settrace 0 1 1T0400000"});

    // Detach everything: the voice instance first, the line last, each
    // answered (TSID_DETACHREP) before the next and before the reply.
    const uint32_t nif_before = nif.count(), vp_before = vp.count();
    r = h.detach(0, CS_DETACH_ALL);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.usFunc, CSF_DETACH);
    EXPECT_EQ(nif.count(), nif_before + 1);
    EXPECT_EQ(vp.count(), vp_before + 1);
    const long long vp_gone = vp.stamp("2 detach 0"), nif_gone = nif.stamp("1 detach 0");
    ASSERT_GT(vp_gone, 0);
    EXPECT_LT(vp_gone, nif_gone);
    for (int k = COMP_IV; k <= COMP_STO; ++k) EXPECT_EQ(SesSrvTbl[0][k], -1) << k;
    EXPECT_EQ(NIF_Table[1].r.sStatus, RES_FREE);
    EXPECT_EQ(NIF_Table[1].r.sSess, SESS_DETACHED);
    EXPECT_EQ(VP_Table[2].sSess, SESS_DETACHED);
    EXPECT_EQ(phsubr_line_state(1), CTLBLK_DETACHED);

    // The dumps.
    const std::string cs = written([](FILE* f) { CS_Dump(nullptr, f); });
    const std::vector<std::string> want_cs = {
        "Control Server Data",
        format("Session to Server Attachment Table - address %p", SesSrvTbl),
        "Sess   CS  TRD   SS   IV  NIF   VP   VR  TTS  TDD  ADS  EXT  ASY  FAX   EC  STI  STO",
        "   0    0    0    0   -1   -1   -1   -1   -1   -1   -1   -1   -1   -1   -1   -1   -1",
        "   1    1    0    0   -1    0    0   -1   -1   -1   -1   -1   -1   -1   -1   -1   -1",
        format("CONTROL SERVER RESOURCE TABLE - 3 instances, address %p", CS_Table),
        "Inst Status Sess GpId DLLId NameId GPrmId IPrmId Chan St Chan End     Type",
        "   2     1    2    1     1     1       -1     -1     2       2      00000100",
        format("INTEGRATED VOICE FUNCTIONS RESOURCE TABLE - 0 instances, address %p", IV_Table),
        format("NETWORK INTERFACE RESOURCE TABLE - 4 instances, address %p", NIF_Table),
        "Inst Status Sess GpId DLLId NameId GPrmId IPrmId Chan St Chan End     Type   Ph-Num",
        "   0     1    1    3     3     3       -1     -1     0       0      00005000    1",
        "   1    -1  998    3     3     3       -1     -1     0       0      00005000    2",
        "   3    -1 9999    3     3     3       -1     -1     0       0      00005000    0",
        format("VOICE PROCESSING FUNCTIONS RESOURCE TABLE - 4 instances, address %p", VP_Table),
        "   2    -1  998    5     4     4       -1     -1     0       1      00006000",
        "   3     1    2    5     4     4       -1     -1     2       2      00006000",
        format("STO CONTROL RESOURCE TABLE - 0 instances, address %p", STO_Table),
        "DLL NAME TABLE",
        format("Name table handle = %p", hntDLL),
        "PHONE NUMBER NAME TABLE",
        format("Name table handle = %p", hntPhoneNum),
        "Index  2, Data address=(nil), Name=555 0102",
        "PARAMETER FILE NAME TABLE",
        "CONFIG GROUP NAME TABLE",
        "Index  0, Data address=(nil), Name=TRD-Built In",
        "Index  3, Data address=(nil), Name=BOOT.CFG Type= entry 3",
        "SUB-SERVER NAME NAME TABLE",
        "Index  4, Data address=(nil), Name=Test Voice",
    };
    EXPECT_TRUE(in_order(lines_of(cs), want_cs)) << cs;
    EXPECT_EQ(cs.find("TRD_Table"), std::string::npos);

    const std::string gbl = written([](FILE* f) { DumpGblData(nullptr, f); });
    const std::vector<std::string> want_gbl = {
        "Telephony Server Global Data Dump",
        "TSName=TESTTS, ZOZNode=NODE1, ZOZNetwork=NET1",
        "CfgFile=BOOT.CFG, MsgLang=E, ShowMsgPrefix=0, NumSessions=3",
        "usInstalledLines=4 usInstalledNIFs=4",
        "num instances = 4 3 1 1 3 4 4 0 0 4 4 4 4 4 0 4 4 ",
        "Busy Tone Name Table",
        format("Name table handle = %p", hntQXBusy),
        "Timeslot Listen / Hookstate Lookup Tables",
        "  Inst  Default TS  Current TS  /  Hookstate",
        "     3\t  -1\t\t  -1\t\t0",
        "Stop Request function pointer table",
        "  Component 5",
        "  Component 6",
        "         3      (nil)      (nil)      (nil)",
    };
    EXPECT_TRUE(in_order(lines_of(gbl), want_gbl)) << gbl;

    // Shut down: every thread the start made ends.
    h.stop();
    EXPECT_TRUE(threads_down_to(base)) << threads() << " threads, " << base << " before";
  });
}

// Configurations that fail: the result, the messages (in this order,
// other lines between), and no thread left running.
TEST(Boot, ConfigurationsThatFail) {
  // Echo cancellation without recognition or text-to-speech: no timeslot tool.
  const std::string inf = "TYPE=INF TOTAL_VR=0 TOTAL_TTS=0 ;\n";
  const std::string nif = inf + "TYPE=NIF QUANTITY=2 DLL=TSTNIF ;\n";
  struct Case {
    std::string what;
    std::string cfg;
    int32_t rc;
    std::vector<std::string> messages;
  } cases[] = {
      {"missing module",
       nif + "TYPE=VP QUANTITY=2 DLL=NOSUCH ;\n",
       PHBOOT_RC_STATEMENT,
       {"Sub-server module NOSUCH cannot be loaded, code 2200"}},
      {"failing TS_Init",
       nif + "TYPE=VP QUANTITY=2 DLL=TSTVP TEST_INIT_RC=7 ;\n",
       PHBOOT_RC_TSINIT,
       {"Sub-server VP failed to initialise, code 7"}},
      {"wrong component",
       inf + "TYPE=NIF QUANTITY=2 DLL=TSTVP ;\n",
       PHBOOT_RC_IDENT,
       {"Sub-server module TSTVP identifies itself as component 6",
        "The statement TYPE=NIF configures component 5"}},
      {"mandatory entries missing",
       inf + "TYPE=EC QUANTITY=1 DLL=TSTBAD ;\n",
       PHBOOT_RC_STATEMENT,
       {"Sub-server module TSTBAD has no entry TS_Init",
        "Sub-server module TSTBAD has no entry TS_EndTrace"}},
      {"unknown component",
       nif + "TYPE=XYZ QUANTITY=1 DLL=TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"TYPE=XYZ of statement 3 is not a known component"}},
      {"extension",
       inf + "TYPE=VP QUANTITY=1 DLL=TSTVP.EXE ;\n",
       PHBOOT_RC_STATEMENT,
       {"Error in the statement of file T.CFG starting at line 2",
        "DLL=TSTVP.EXE has an extension other than .DLL"}},
      {"directory",
       inf + "TYPE=VP QUANTITY=1 DLL=C:\\BIN\\TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"DLL=C:\\BIN\\TSTVP names a directory; give the module name only"}},
      {"path",
       inf + "TYPE=VP QUANTITY=1 DLL=../TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"DLL=../TSTVP names a directory; give the module name only"}},
      {"quantity twice",
       inf + "TYPE=VP QUANTITY=1 QUANTITY=1 DLL=TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"Keyword QUANTITY= is given more than once in the TYPE=VP statement"}},
      {"no quantity",
       inf + "TYPE=VP DLL=TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"Keyword QUANTITY= was not found in the statement"}},
      {"instance twice",
       nif + "TYPE=VP QUANTITY=1 DLL=TSTVP ;\nTYPE=VP QUANTITY=1 CHAN_START=1 "
             "DLL=TSTVP ;\n",
       PHBOOT_RC_TWICE,
       {"TYPE=VP instance 1 is configured by more than one statement"}},
      {"too many",
       inf + "TYPE=VP QUANTITY=2 DLL=TSTVP ;\nTYPE=VP QUANTITY=1 DLL=TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"QUANTITY=1 with 2 instances configured already exceeds the instances of the component"}},
      {"beyond",
       inf + "TYPE=VP QUANTITY=1 CHAN_START=3 DLL=TSTVP ;\n",
       PHBOOT_RC_STATEMENT,
       {"TYPE=VP: instances up to 3 exceed the instances defined for the component"}},
      {"two trace keywords",
       inf + "TYPE=VP QUANTITY=1 DLL=TSTVP TRACE=1 TRACE_INIT=2 ;\n",
       PHBOOT_RC_STATEMENT,
       {"Keyword TRACE_INIT= is given twice, or together with another trace keyword"}},
      {"phone twice",
       inf + "TYPE=NIF QUANTITY=1 DLL=TSTNIF PHONE_NO_1=1 PHONE_NO_1=2 ;\n",
       PHBOOT_RC_STATEMENT,
       {"Keyword PHONE_NO_1= is given twice, or together with another trace keyword"}},
      {"fixed routing",
       inf + "TYPE=VP QUANTITY=1 DLL=TSTVP FIXED_ROUTING NIF_RANGE=(3 TO 5) ;\n",
       PHBOOT_RC_STATEMENT,
       {"FIXED_ROUTING: NIF_RANGE=(3 TO 5) must hold one line per instance"}},
      {"bad total",
       "TYPE=INF TOTAL_EC=x ;\n",
       PHBOOT_RC_FAILURE,
       {"Instance totals (TYPE=INF): TOTAL_EC=, code 107"}},
      {"bad tone",
       inf + "TYPE=TONE_DET TONECLASS=LOUD TONETYPE=SINGLE_EDGE ID=X : ;\n",
       TONE_RC_DEFINITION,
       {"Tone class LOUD is not HANGUP, DTONE, BUSY, RINGBACK, FAX or USERTERM"}},
      {"no timeslot tool directory",
       "TYPE=INF TOTAL_EC=1 TOTAL_VR=1 ;\n",
       PHBOOT_RC_NO_DIALOGIC,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_child([&] {
      catalogue();
      vstest::write_file("T.CFG", c.cfg);
      unsetenv("DIALOGICDIR");
      Host h(2, 2, "T.CFG");
      settle();
      const int base = threads();
      int32_t rc = 0;
      const auto got = messages([&] { rc = h.boot(); });
      EXPECT_EQ(rc, c.rc) << join(got);
      EXPECT_TRUE(in_order(got, c.messages)) << join(got);
      // Instances started before the failure are stopped again.
      EXPECT_TRUE(threads_down_to(base)) << threads() << " threads, " << base << " before";
    });
  }
}

// Tables that cannot be allocated: the first allocation of a size fails.
std::atomic<size_t> g_fail_size{0};
int fail_once(PIB*, size_t size) {
  size_t want = size;
  return g_fail_size.compare_exchange_strong(want, 0) ? 1 : 0;
}

TEST(Boot, TablesThatCannotBeAllocated) {
  // 3 sessions and 4 lines: the session table 3 x 34 bytes, stream-out
  // status 3 x 24, resource tables 3 x 22 (CS first), the phone-number
  // table's slots 4 x 24, line statistics 5 x 72.
  struct Case {
    std::string what;
    size_t size;
    bool host_stats;
    int32_t rc;
    std::vector<std::string> messages;
  } cases[] = {
      {"session table",
       102,
       false,
       PHBOOT_RC_TABLES,
       {"Telephony Server cannot allocate SesSrvTbl of 102 bytes",
        "Telephony Server cannot allocate pLineStats of 360 bytes"}},
      {"session table, host's line statistics",
       102,
       true,
       PHBOOT_RC_SESSIONS,
       {"Telephony Server cannot allocate SesSrvTbl of 102 bytes"}},
      {"stream status",
       72,
       true,
       PHBOOT_RC_ARRAYS,
       {"Telephony Server cannot allocate STO Status Tbl of 72 bytes"}},
      {"control table",
       66,
       true,
       PHBOOT_RC_TABLES,
       {"Telephony Server cannot allocate CS_Table of 66 bytes"}},
      {"phone-number table",
       96,
       true,
       PHBOOT_RC_NAMETABLES,
       {"Telephony Server internal error: NT_Create Phone Num Table, code -2"}},
      {"line statistics",
       360,
       false,
       PHBOOT_RC_TABLES,
       {"Telephony Server cannot allocate pLineStats of 360 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_child([&] {
      catalogue();
      fixture("BOOT.CFG");
      Host h(3, 4, "BOOT.CFG");
      std::vector<TS_LINESTATS> mine(5);
      mine[4].ulStartTime = 7;
      if (c.host_stats) pLineStats = mine.data();
      settle();
      const int base = threads();
      g_fail_size = c.size;
      phmem_set_fail_hook(fail_once);
      int32_t rc = 0;
      const auto got = messages([&] { rc = h.boot(); });
      phmem_set_fail_hook(nullptr);
      EXPECT_EQ(rc, c.rc) << join(got);
      EXPECT_EQ(got.size(), c.messages.size() + 1) << join(got);
      EXPECT_TRUE(in_order(got, c.messages)) << join(got);
      if (c.host_stats) {
        // The host's table stays; lines 0 to 3 get their start time.
        EXPECT_EQ(pLineStats, mine.data());
        EXPECT_NE(mine[3].ulStartTime, 0u);
        EXPECT_EQ(mine[4].ulStartTime, 7u);
      }
      EXPECT_EQ(threads(), base);
    });
  }
}

TEST(Boot, ModulesAndStatementsThatPass) {
  in_child([] {
    catalogue();
    // A module without TS_Start, TS_Stop, TS_Query; a module named twice
    // (with and without its extension) loaded once; ranges tied one to one.
    // The IV statement's quantity is the session count whatever it says.
    vstest::write_file("T.CFG",
                       "TYPE=INF TOTAL_TDD=2 TOTAL_EC=0 ;\n"
                       "TYPE=TDD QUANTITY=2 DLL=TSTMIN ;\n"
                       "TYPE=VP QUANTITY=3 DLL=tstvp.DLL FIXED_ROUTING NIF_RANGE=(2 TO 4) ;\n"
                       "TYPE=VP QUANTITY=1 DLL=TSTVP CHAN_START=4 ;\n"
                       "TYPE=IV QUANTITY=1 DLL=TSTIV ;\n");
    Host h(2, 4, "T.CFG");
    int32_t rc = -1;
    const auto got = messages([&] { rc = h.boot(); });
    ASSERT_EQ(rc, 0) << join(got);
    int16_t n = 0;
    ASSERT_EQ(NT_Size(nullptr, hntDLL, &n), 0);
    EXPECT_EQ(n, 6);  // PHTRD, LCTL, PHSS, TSTMIN, tstvp, TSTIV
    void* data = nullptr;
    ASSERT_EQ(NT_GetData(nullptr, hntDLL, 3, nullptr, &data), 0);
    const auto* min = static_cast<const TS_DLLREC*>(data);
    EXPECT_NE(min->pfnInit, nullptr);
    EXPECT_NE(min->pfnIdentify, nullptr);
    EXPECT_NE(min->pfnEndTrace, nullptr);
    EXPECT_EQ(min->pfnStart, nullptr);
    EXPECT_EQ(min->pfnQuery, nullptr);
    EXPECT_EQ(min->usComp, 0);
    EXPECT_EQ(min->usFlag, 0);
    ASSERT_EQ(NT_GetData(nullptr, hntDLL, 1, nullptr, &data), 0);
    EXPECT_EQ(static_cast<const TS_DLLREC*>(data)->usComp, COMP_CS);
    EXPECT_EQ(static_cast<const TS_DLLREC*>(data)->usFlag, 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(VP_Table[i].sChanSt, i + 1);
      EXPECT_EQ(VP_Table[i].sChanEnd, i + 1);
    }
    // No "NIF_RANGE=" anywhere: every line.
    EXPECT_EQ(VP_Table[3].sChanSt, 0);
    EXPECT_EQ(VP_Table[3].sChanEnd, 3);
    EXPECT_EQ(ausInstQuantity[COMP_TDD], 2);
    EXPECT_EQ(static_cast<uint32_t>(TDD_Table[1].ulType), 0x9000u);
    EXPECT_EQ(ausInstQuantity[COMP_IV], 2);
    Tst iv("TSTIV");
    EXPECT_EQ(iv.events(), std::vector<std::string>{"init 0 2"});
    h.start();
    h.stop();
  });
}

// The boot block dumped (ts_printpib, as a sub-server's TS_Dump makes on
// its own thread) while the configuration pass runs each statement under
// the statement's trace settings: the block's switches come back whole.
TEST(Boot, BootBlockDumpedWhileStatementsTakeTheirTraces) {
  in_child([] {
    catalogue();
    vstest::write_file("T.CFG",
                       "TYPE=INF TOTAL_TDD=2 TOTAL_EC=0 ;\n"
                       "TYPE=TDD QUANTITY=2 DLL=TSTMIN TRACE=1t2 ;\n"
                       "TYPE=VP QUANTITY=2 DLL=TSTVP TRACE_INMEM=1t3 ;\n"
                       "TYPE=IV QUANTITY=1 DLL=TSTIV ;\n");
    Host h(2, 4, "T.CFG");
    const TRACESW before = h.init()->TraceSw;
    std::atomic<bool> booted{false};
    int32_t rc = -1;
    std::thread boot([&] {
      rc = h.boot();
      booted.store(true);
    });
    FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    while (!booted.load()) ts_printpib(h.init(), null);
    boot.join();
    std::fclose(null);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::memcmp(&before, &h.init()->TraceSw, sizeof before), 0);
    h.stop();
  });
}

TEST(Boot, TimeslotToolRunsWithItsArguments) {
  in_child([] {
    catalogue();
    // The fake tool writes its arguments to a file here.
    const fs::path dir = fs::current_path() / "dlg dir";
    fs::create_directories(dir / "Dialogic" / "bin");
    fs::copy_file(vstest::bin("fake_sctsant"), dir / "Dialogic" / "bin" / "sctsant.exe");
    setenv("DIALOGICDIR", dir.c_str(), 1);
    vstest::write_file("T.CFG", "TYPE=INF TOTAL_EC=1 TOTAL_VR=33 TOTAL_TTS=1 ;\n");
    Host h(1, 1, "T.CFG");
    int32_t rc = -1;
    const auto got = messages([&] { rc = h.boot(); });
    EXPECT_EQ(rc, 0) << join(got);
    EXPECT_TRUE(in_order(got, {"Voice recognition timeslot tool: run 0 from timeslot 350",
                               "Voice recognition timeslot tool: run 1 from timeslot 414",
                               "Text-to-speech timeslot tool: run 2 from timeslot 478"}))
        << join(got);
    EXPECT_EQ(vstest::read_file("sctsant.log"),
              "-b350 -c64 -i0 -fsctsant -e\n"
              "-b414 -c64 -i1 -fsctsant -e\n"
              "-b478 -c48 -i2 -fsctsant -e\n");
    h.stop();
  });
}

}  // namespace
