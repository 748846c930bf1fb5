// The voice sub-server's frame on a message system of its own: its entries
// loaded from the plug-in as the initialiser binds them, TS_Init over one or
// two statements and its failures, the environment settings, the request
// loop's answers and signals, the stop entries and the component dump. Each
// case runs in a process of its own (the plug-in's tables are once per
// process).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "phmem.h"
#include "tshost.h"
#include "vpcall.h"
#include "vptest.h"
#include "vsbase/forever.h"

namespace {

using boothost::Bytes;
using vpcall::trace_of;
using vptest::in_child;

struct VpEntries {
  TS_IDENTIFY_FN identify;
  TS_INIT_FN init;
  TS_START_FN start;
  TS_STOP_FN stop;
  TS_ENDTRACE_FN end_trace;
  TS_DUMP_FN dump;
};
constexpr std::array kVpEntries{
    vs::entry<&VpEntries::identify>("TS_Identify"),  vs::entry<&VpEntries::init>("TS_Init"),
    vs::entry<&VpEntries::start>("TS_Start"),        vs::entry<&VpEntries::stop>("TS_Stop"),
    vs::entry<&VpEntries::end_trace>("TS_EndTrace"), vs::entry<&VpEntries::dump>("TS_Dump")};

// Loaded once for the rest of the (child) process: the instance threads
// are still on their way out of it when a test ends.
vs::Plugin<VpEntries>& dlgvoice() {
  static vsbase::Forever<vs::Plugin<VpEntries>> p("DLGVOICE", kVpEntries);
  return *p;
}

constexpr char kStatement[] = "TYPE=VP QUANTITY=4 DLL=DLGVOICE DEF_FILE=VPDEF.DTA";

// A host of two sessions and four lines (four voice instances defined) with
// the parameter file and the catalogue; its block asks for traces of every
// instance.
PIB* host() {
  boothost::catalogue();
  vptest::scramble(vptest::kParams, "VPDEF.DTA");
  boothost::settle();
  PIB* h = tshost::start(2, 4);
  h->TraceSw.bMode = TRSW_THROUGH;
  for (auto& s : h->TraceSw.abSw) s = TRSW_ON;
  return h;
}

std::string dump(const VpEntries& vp, PIB* h) {
  return boothost::written([&](FILE* f) { vp.dump(h, f); });
}

TEST(VpFrame, IdentifiesItself) {
  in_child([] {
    vs::Plugin<VpEntries>& vp = dlgvoice();
    ASSERT_TRUE(vp) << vp.error().text();
    char name[40];
    uint32_t type = 0;
    int16_t component = 0;
    EXPECT_EQ(vp->identify(nullptr, name, sizeof name, &type, &component), 0);
    EXPECT_STREQ(name, "Dialogic Voice Processing Server");
    EXPECT_EQ(type, 0x81000100u);
    EXPECT_EQ(component, COMP_VP);
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(vp->identify(nullptr, name, 10, &type, &component), 0);
    EXPECT_STREQ(name, "Dialogic ");
    EXPECT_EQ(name[10], 'x');
  });
}

TEST(VpFrame, TwoStatementsShareTheTablesAndOneStopThread) {
  in_child([] {
    PIB* h = host();
    vs::Plugin<VpEntries>& vp = dlgvoice();
    ASSERT_TRUE(vp);
    const int base = boothost::threads();
    EXPECT_EQ(vp->init(h, 0, 2, kStatement), 0);
    EXPECT_EQ(boothost::threads(), base + 2 + 1);
    TS_STOPREQ* row = pszFuncTable[COMP_VP];
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(vp->init(h, 2, 2, kStatement), 0);
    EXPECT_EQ(boothost::threads(), base + 4 + 1);
    EXPECT_EQ(pszFuncTable[COMP_VP], row);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(row[i].StopInstReq, nullptr);
      EXPECT_NE(row[i].StopPlayReq, nullptr);
      EXPECT_NE(row[i].StopDetDis, nullptr);
    }
    // Every instance waits for the one start; then each answers.
    EXPECT_EQ(vp->start(h), 0);
    vptest::Requester r;
    for (int16_t i = 0; i < 4; ++i) {
      const boothost::Reply rep = r.ask(i, VPF_NOP3);
      ASSERT_EQ(rep.rc, MSG_OK) << i;
      EXPECT_EQ(rep.ret.sFunRc, 0);
      EXPECT_EQ(int32_t{rep.ret.lAux}, 0);
      EXPECT_EQ(rep.ret.usFunc, VPF_NOP3);
      EXPECT_EQ(rep.ret.sInst, i);
      EXPECT_EQ(rep.ret.ulSrvType, static_cast<uint32_t>(VP_SRVTYPE));
      EXPECT_TRUE(rep.elements.empty());
    }
    const auto lines = trace_of(3);
    EXPECT_TRUE(vptest::has_match(lines, "serv_inst-inited, pib=0x[0-9a-f]+, thread = [0-9]+"))
        << boothost::join(lines);
    EXPECT_TRUE(vptest::has_line(lines, "cont after start wait"));
    EXPECT_TRUE(vptest::has_line(lines, "function 3 - funrc=0, auxrc=0"));
    EXPECT_EQ(vp->stop(h), 0);
    EXPECT_EQ(vp->end_trace(h), 0);
  });
}

TEST(VpFrame, RangesBeyondTheInstancesAreRefused) {
  in_child([] {
    PIB* h = host();
    vs::Plugin<VpEntries>& vp = dlgvoice();
    ASSERT_TRUE(vp);
    const int base = boothost::threads();
    EXPECT_EQ(vp->init(h, 3, 2, kStatement), 106);
    EXPECT_TRUE(tshost::logged("Dialogic VP instance init 3 to 5 exceeds num defined (4)"));
    EXPECT_EQ(boothost::threads(), base);
    EXPECT_NE(pszFuncTable[COMP_VP], nullptr);  // the stop row all the same

    // More instances than the user-I/O handles tell apart.
    ausCompInstances[COMP_VP] = 600;
    EXPECT_EQ(vp->init(h, 499, 2, kStatement), 106);
    EXPECT_TRUE(tshost::logged(
        "Dialogic VP instance init 499 to 501 exceeds the 500 instances user I/O tells apart"));
    EXPECT_EQ(boothost::threads(), base);

    // Nothing was made: a statement in range is the first again.
    ausCompInstances[COMP_VP] = 4;
    EXPECT_EQ(vp->init(h, 0, 4, kStatement), 0);
    EXPECT_EQ(boothost::threads(), base + 4 + 1);
  });
}

TEST(VpFrame, InitFailures) {
  struct Case {
    const char* name;
    std::string statement;
    std::string params;
    bool fail_memory;
    int rc;
    std::string log;
  };
  std::string bad_recf = vptest::kParams;
  bad_recf.replace(bad_recf.find("VALUE=64"), 8, "VALUE=99");
  const std::vector<Case> cases = {
      {"no parameter files", "TYPE=VP QUANTITY=4 DLL=DLGVOICE", vptest::kParams, false, 106, ""},
      {"bad record format", kStatement, bad_recf, false, 106,
       "Dialogic VP inst 0 channel 1 parameter RECF=99 not valid"},
      {"no memory", kStatement, vptest::kParams, true, 103, "Dial VP init allocs failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      PIB* h = host();
      vptest::scramble(c.params, "VPDEF.DTA");
      vs::Plugin<VpEntries>& vp = dlgvoice();
      ASSERT_TRUE(vp);
      const int base = boothost::threads();
      if (c.fail_memory) phmem_set_fail_hook([](PIB*, size_t) { return 1; });
      EXPECT_EQ(vp->init(h, 0, 4, c.statement.c_str()), c.rc);
      phmem_set_fail_hook(nullptr);
      if (!c.log.empty()) {
        EXPECT_TRUE(tshost::logged(c.log)) << c.log;
      }
      EXPECT_EQ(boothost::threads(), base);  // no thread starts after a failure
    });
  }
}

TEST(VpFrame, PlayLimitAndStopDelayFromTheEnvironment) {
  struct Case {
    std::vector<const char*> env;
    std::vector<std::string> messages;
    std::string caps;
  };
  const std::vector<Case> cases = {
      {{"VOS_PLAYLIMIT=70"},
       {"VOS_PLAYLIMIT=70 is above the longest play time of 50 minutes; 50 is used",
        "Voice plays end after 50 minutes (VOS_PLAYLIMIT)"},
       "  Play time cap 30000 (1/10 sec), Stop delay 65 ms"},
      {{"VOS_PLAYLIMIT=5", "VS_VPSTOPDELAY=120"},
       {"Voice plays end after 5 minutes (VOS_PLAYLIMIT)"},
       "  Play time cap 3000 (1/10 sec), Stop delay 120 ms"},
      {{}, {}, "  Play time cap 0 (1/10 sec), Stop delay 65 ms"},
  };
  for (const Case& c : cases) {
    in_child([&] {
      for (const char* e : c.env) putenv(const_cast<char*>(e));
      PIB* h = host();
      vs::Plugin<VpEntries>& vp = dlgvoice();
      ASSERT_TRUE(vp);
      const auto messages =
          boothost::messages([&] { EXPECT_EQ(vp->init(h, 0, 4, kStatement), 0); });
      EXPECT_EQ(messages, c.messages) << boothost::join(tshost::log_lines());
      EXPECT_TRUE(vptest::has_line(boothost::lines_of(dump(*vp, h)), c.caps)) << dump(*vp, h);
    });
  }
}

TEST(VpFrame, RequestsAndSignalsOfAnInstance) {
  in_child([] {
    PIB* h = host();
    vs::Plugin<VpEntries>& vp = dlgvoice();
    ASSERT_TRUE(vp);
    ASSERT_EQ(vp->init(h, 0, 4, kStatement), 0);
    vp->start(h);
    vptest::Requester r;
    struct Case {
      uint16_t function;
      int16_t funrc;
      int32_t aux;
    } const cases[] = {{VPF_NOP4, 0, 0},
                       {0, -1, 0},
                       {12, -1, 12},
                       {40000, -1, 40000},
                       {VPF_PLAYVOICE, VP_RC_NOTOFFHOOK, 0},
                       {VPF_RECORDVOICE, VP_RC_NOTOFFHOOK, 0},
                       {VPF_WAITEVENT, VP_RC_NOTOFFHOOK, 0}};
    for (const auto& c : cases) {
      const boothost::Reply rep = r.ask(1, c.function);
      ASSERT_EQ(rep.rc, MSG_OK) << c.function;
      EXPECT_EQ(rep.ret.usFunc, c.function);
      EXPECT_EQ(rep.ret.sFunRc, c.funrc) << c.function;
      EXPECT_EQ(int32_t{rep.ret.lAux}, c.aux) << c.function;
    }
    EXPECT_TRUE(tshost::logged("Dialogic VP invalid function 12"));

    // Signals and messages that are only traced, then a request shows
    // they were taken in turn.
    const uint8_t flush = 0;
    r.send(1, TSID_FLUSHTRACE, nullptr, 0);
    r.send(1, IVID_PLAYCONT, &flush, 1);
    r.send(1, 50000, nullptr, 0);
    r.send(1, VPID_STOPDETDIS, nullptr, 0);
    const int16_t zero = 0;
    r.send(1, VPID_STIREADY, &zero, 2);
    ASSERT_EQ(r.ask(1, VPF_NOP3).rc, MSG_OK);
    EXPECT_TRUE(tshost::logged("VPID_STOPDETDIS received in vp_instance"));
    const auto lines = trace_of(1);
    EXPECT_TRUE(vptest::has_line(lines, "Trace flushed by =    4 (00000004)"));
    EXPECT_TRUE(vptest::has_line(lines, "unexpect first elem type = 0000A410"));
    EXPECT_TRUE(vptest::has_line(lines, "invalid first elem type = 0000C350"));
    EXPECT_TRUE(vptest::has_line(lines, "function 12 - funrc=-1, auxrc=12"));
    EXPECT_TRUE(vptest::has_line(boothost::lines_of(dump(*vp, h)),
                                 "    bus law=0, last stop=0, stream ready=1"));

    // A trace switch signal stops the instance's trace.
    uint8_t sw[14] = {};
    r.send(1, TSID_SETTRACE, sw, sizeof sw);
    ASSERT_EQ(r.ask(1, VPF_NOP3).rc, MSG_OK);
    const auto answered = [] {
      const auto l = trace_of(1);
      return std::count(l.begin(), l.end(), "function 3 - funrc=0, auxrc=0");
    };
    const auto after = answered();
    ASSERT_EQ(r.ask(1, VPF_NOP3).rc, MSG_OK);
    EXPECT_EQ(answered(), after);
    EXPECT_TRUE(vptest::has_line(trace_of(1), "Trace stopped"));
  });
}

TEST(VpFrame, StopEntriesRefuseUnknownInstances) {
  in_child([] {
    PIB* h = host();
    vs::Plugin<VpEntries>& vp = dlgvoice();
    ASSERT_TRUE(vp);
    ASSERT_EQ(vp->init(h, 0, 2, kStatement), 0);
    const TS_STOPREQ* row = pszFuncTable[COMP_VP];
    ASSERT_NE(row, nullptr);
    vptest::Requester r;
    EXPECT_EQ(row[0].StopInstReq(r.pib(), 9), 1);
    EXPECT_TRUE(tshost::logged("vpStopInstReq invalid inst 9"));
    EXPECT_EQ(row[0].StopPlayReq(r.pib(), -1), 1);
    EXPECT_TRUE(tshost::logged("vpStopPlayReq invalid inst -1"));
    // Instances 2 and 3 were never made.
    EXPECT_EQ(row[0].StopDetDis(r.pib(), 3), 1);
    EXPECT_TRUE(tshost::logged("vpStopDetDis NULL inst 3"));
    // An instance without detection has nothing to stop.
    EXPECT_EQ(row[0].StopDetDis(r.pib(), 1), 0);
  });
}

TEST(VpFrame, DumpOfInstancesBeforeAttach) {
  in_child([] {
    PIB* h = host();
    vs::Plugin<VpEntries>& vp = dlgvoice();
    ASSERT_TRUE(vp);
    ASSERT_EQ(vp->init(h, 0, 1, kStatement), 0);
    const std::string text = dump(*vp, h);
    const auto lines = boothost::lines_of(vptest::no_addresses(text));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Dialogic VP Dump");
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex("  DLL DLGVOICE link date / time \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex("  System time (\\d+) \\([0-9A-F]{8}\\), vpmsec time \\d+")))
        << lines[3];
    EXPECT_EQ(lines[4], "  Play time cap 0 (1/10 sec), Stop delay 65 ms");
    // Instance 0: its block, then its data and control blocks.
    const std::vector<std::string> inst = {
        "    inst data at <p>, PEB timeslot=-1, NIFShare=no",
        "    bus type=none (0), our tx slot=0, NIF tx slot=0",
        "    chan desc=-1, board desc=-1, channel=-1, chan state=-999",
        "    Det Discon act=0 stop=0, NIF inst=-1 start=0",
        "    last play- rate=0 mode=0 enc=1000, last rec- rate=0 mode=0 enc=1000",
        "    cfg play- rate=0 mode=0, cfg rec- rate=8000 mode=256",
        "    int tone TO=30, get tone TO=100, tone type=T, AGC=0 RecEndSil=50",
        "    last play buffer=<p>, IOTT addr=<p>",
        "    usenifdiscon=0, vpactive=0, vpstopped=0",
        "    ADSIAlertLen=0, AlertAmp=0, MaxAckWait=0, MinAckLen=0 AckPause=0 tone=0000",
        "    dpd enabled=0, digit flag=0000, 1st get tone=0, allow dpd=0 stop comp=0",
        "    bus law=0, last stop=0, stream ready=0",
        "    stopinstnotact=0, stopinsterror=0, stopinstnostop=0",
        "    stopplaynotact=0, stopplayerror=0, stopplaynostop=0",
        "    stopdisnotact=0, stopdiserror=0, stopdisnostop=0",
        "    stopinsttime=0, stopplaytime=0, stopdetdtime=0",
        "    lastrecuio=0, lastrecsize=0",
        "    stopevent=<p>, UIOevent=<p>, max1stUIO=0, streamrec=0",
        "    IOTT1 - typ=0 fd=0 ofset=0 len=0",
        "    IOTT2 - typ=0 fd=0 ofset=0 len=0",
        "    UIO Play Control block at <p>",
        "      active=0, error=0, IV addr=(0 0), pib=<p>",
        "      data addr=<p>, len=0, left=0, pos=0, bLast=0",
        "      prev data=<p>, len=0, prev-1 data=<p>, len=0",
        "      cont blks=0, repeats=0, data played=0 st time=0",
        "      time last call=0, last call-1=0, last ret=0, UIOcalls=0",
        "      pos=0, uio_read=<p>, sti_instance=0",
        "    UIO Record Control block at <p>",
        "      active=0, error=0, IV addr=(0 0), pib=<p>",
        "      buf len=0, data addr=<p>, left=0, pos=0",
        "      data sent=0, uio_write=<p>, sto_instance=0",
    };
    // The instance's lines follow the block's dump.
    size_t at = 5;
    while (at < lines.size() && lines[at].rfind("    inst data at", 0) != 0) ++at;
    ASSERT_LT(at, lines.size());
    EXPECT_TRUE(lines[5].rfind("PIB addr <p>: session -1, comp 6, inst 0", 0) == 0) << lines[5];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at),
                                       lines.begin() + static_cast<long>(at + inst.size())),
              inst);
    // Instances not made: their addresses only.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"PIB addr <p>, pd addr <p>", "PIB addr <p>, pd addr <p>",
                                        "PIB addr <p>, pd addr <p>"}));
  });
}

}  // namespace
