// Trace lines around the voice library's calls: the call line with its
// termination table and call-analysis parameters, the result line with
// every last-error name, the state and termination lines, the device
// information.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dxtrace.h"
#include "testenv.h"
#include "tshost.h"
#include "voxsim.h"

using namespace tshost;

namespace {

// Lines of the block's trace, without time stamps and indentation.
std::vector<std::string> trace_lines(PIB* p) {
  tr_trace_flush(p);
  std::vector<std::string> out;
  const std::string s = vstest::read_file(p->Trace.szFile);
  for (size_t at = 0, e; (e = s.find("\r\n", at)) != std::string::npos; at = e + 2) {
    std::string l = s.substr(at, e - at);
    l = l.size() >= 18 ? l.substr(18) : l;
    const size_t text = l.find_first_not_of(' ');
    out.push_back(text == std::string::npos ? "" : l.substr(text));
  }
  return out;
}

class DxTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    vsim_reset();
    static int16_t next = 0;
    p_ = pib(COMP_VP, next++);
    p_->TraceSw.bMode = TRSW_THROUGH;
    p_->TraceSw.abSw[DXTRACE_TYPE - 1] = TRSW_ON;
    tr_trace_init(p_);
    ASSERT_EQ(p_->Trace.lState, TRC_ACTIVE);
    dev_ = dx_open("dxxxB1C1", 0);
    ASSERT_GT(dev_, 0);
  }
  void TearDown() override { vsim_reset(); }

  // Lines written by f.
  template <typename F>
  std::vector<std::string> traced(F f) {
    const size_t before = trace_lines(p_).size();
    f();
    std::vector<std::string> all = trace_lines(p_);
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }

  PIB* p_ = nullptr;
  int dev_ = -1;
};

TEST_F(DxTrace, SuccessfulCallIsOneLineEachWay) {
  const auto lines = traced([&] {
    DxTraceCall(p_, 0, "dx_listen", "attachsig", dev_, nullptr, nullptr, "tslot=%d", 17);
    DxTraceResult(p_, "dx_listen", "attachsig", 0, static_cast<int16_t>(dev_), 0, 0);
    DxTraceCall(p_, 0, "dx_stopch", nullptr, dev_, nullptr, nullptr, nullptr);
    DxTraceResult(p_, "dx_stopch", nullptr, 0, static_cast<int16_t>(dev_), 0, 0);
  });
  const std::string d = std::to_string(dev_);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"dx_listen call from attachsig chan desc=" + d + " tslot=17",
                                      "dx_listen call from attachsig results - RC=0",
                                      "dx_stopch chan desc=" + d, "dx_stopch results - RC=0"}));
}

TEST_F(DxTrace, LastErrorsAreNamed) {
  // A few written out: the library header's names for their values, the
  // shared value, the fax range and values with no name.
#define NAMED(e) \
  { e, #e }
  const std::vector<std::pair<long, std::string>> names = {
      NAMED(EDX_NOERROR),          NAMED(EDX_SYSTEM),
      NAMED(EDX_BADPARM),          NAMED(EDX_NOTIMP),
      NAMED(EDX_TONEID),           NAMED(EDX_AMPLGEN),
      NAMED(EDX_SH_CMDBLOCK),      NAMED(EDX_SH_BADMODE),
      NAMED(EDX_SH_LCLDSCNCT),     NAMED(EDX_CLIDOOA),
      NAMED(EDX_FEATUREDISABLED),  {EDX_STOPRINGS, "EDX_STOPRINGS or EDX_WTRINGSTOP"},
      {256, "EFX_NOTIMP"},         {278, "EFX_RDFWVER"},
      {280, "EFX_NSFBUFF"},        {283, "EFX_INVALID_FONT"},
      {507, "EFX_CMDDATA"},        {511, "EFX_LIBERROR"},
      {EDX_OPENFAIL, "unknown!!"}, {16, "unknown!!"},
      {279, "unknown!!"},          {4096, "unknown!!"},
  };
#undef NAMED
  for (const auto& [value, name] : names) {
    SCOPED_TRACE(value);
    ASSERT_EQ(vsim_fail(dev_, "dx_clrdigbuf", value, 1), 0);
    const int rc = dx_clrdigbuf(dev_);
    ASSERT_EQ(rc, -1);
    const std::string text = ATDV_ERRMSGP(dev_);
    const auto lines = traced([&] {
      DxTraceResult(p_, "dx_clrdigbuf", "cleartones", static_cast<int16_t>(rc),
                    static_cast<int16_t>(dev_), 0, 0);
    });
    char head[128];
    std::snprintf(head, sizeof head,
                  "dx_clrdigbuf call from cleartones results - RC=-1 ATDV_LASTERR=0x%04lX - %s",
                  static_cast<unsigned long>(value), name.c_str());
    EXPECT_EQ(lines, (std::vector<std::string>{head, "Error Message Text=" + text}));
  }

  // Every value up to 1023: a voice error name below 256, a fax one from
  // there, no name given twice; as many voice names as the header has
  // values, less the stand-in's own open failure.
  constexpr long kValues = 1024;
  const auto lines = traced([&] {
    for (long value = 0; value < kValues; ++value) {
      ASSERT_EQ(vsim_fail(dev_, "dx_clrdigbuf", value, 1), 0);
      ASSERT_EQ(dx_clrdigbuf(dev_), -1);
      DxTraceResult(p_, "dx_clrdigbuf", nullptr, -1, static_cast<int16_t>(dev_), 0, 0);
    }
  });
  ASSERT_EQ(lines.size(), 2u * kValues);
  std::set<std::string> seen;
  int voice = 0, fax = 0;
  for (long value = 0; value < kValues; ++value) {
    SCOPED_TRACE(value);
    const std::string& head = lines[2 * static_cast<size_t>(value)];
    char hex[32];
    std::snprintf(hex, sizeof hex, "ATDV_LASTERR=0x%04lX - ", static_cast<unsigned long>(value));
    const size_t at = head.find(hex);
    ASSERT_NE(at, std::string::npos) << head;
    const std::string name = head.substr(at + std::strlen(hex));
    if (name == "unknown!!") continue;
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(name.rfind(value < 256 ? "EDX_" : "EFX_", 0), 0u) << name;
    ++(value < 256 ? voice : fax);
  }
  EXPECT_EQ(voice, 53);
  EXPECT_EQ(fax, 32);
}

TEST_F(DxTrace, TerminationTablesFollowTheirChaining) {
  DV_TPT hup[2] = {};
  hup[0] = {IO_CONT, DX_LCOFF, 50, 3, 0, 0, nullptr};
  hup[1] = {IO_EOT, 10, 0, 0, 0, 0, nullptr};  // 10 has no name
  DV_TPT list[2] = {};
  list[0] = {IO_LINK, DX_MAXDTMF, 1, 9, 0, 0, &list[1]};
  list[1] = {IO_LINK, DX_MAXTIME, 0x1770, 0, 0, 0, hup};
  DV_TPT odd = {7, 99, 1, 2, 3, 0, &odd};  // an unknown type ends the walk
  DV_TPT loop[1] = {{IO_LINK, DX_TONE, 5, 1, DX_TONEON, 0, nullptr}};
  loop[0].tp_nextp = loop;

  const auto lines = traced([&] {
    DxTraceCall(p_, 0, "dx_rec", "detect_disconnect", dev_, list, nullptr, nullptr);
    DxTraceCall(p_, 0, "dx_play", nullptr, dev_, &odd, nullptr, nullptr);
    DxTraceCall(p_, 0, "dx_getdig", nullptr, dev_, loop, nullptr, nullptr);
  });
  char at[64];
  std::vector<std::string> want;
  want.push_back("dx_rec call from detect_disconnect chan desc=" + std::to_string(dev_));
  std::snprintf(at, sizeof at, "TPT at %p", static_cast<void*>(list));
  want.push_back(at);
  want.push_back("DX_MAXDTMF   len 00000001 flag 00000009 data 00000000 type IO_LINK");
  want.push_back("DX_MAXTIME   len 00001770 flag 00000000 data 00000000 type IO_LINK");
  want.push_back("DX_LCOFF     len 00000032 flag 00000003 data 00000000 type IO_CONT");
  want.push_back("unknown termno 10  len 00000000 flag 00000000 data 00000000 type IO_EOT ");
  want.push_back("dx_play chan desc=" + std::to_string(dev_));
  std::snprintf(at, sizeof at, "TPT at %p", static_cast<void*>(&odd));
  want.push_back(at);
  want.push_back(
      "unknown termno 99  len 00000001 flag 00000002 data 00000003 type unknown type 7 ");
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(want.size())),
            want);
  // A table linked to itself is walked a bounded number of times.
  const size_t rest = lines.size() - want.size();
  EXPECT_EQ(rest, 2u + 64u);
  EXPECT_EQ(lines.back(), "DX_TONE      len 00000005 flag 00000001 data 00000001 type IO_LINK");
}

TEST_F(DxTrace, CallAnalysisParametersAreListed) {
  DX_CAP cap;
  dx_clrcap(&cap);
  cap.ca_nbrdna = 4;
  cap.ca_cnosig = 4000;
  cap.ca_pamd_spdval = 2;
  cap.ca_maxintering = 800;
  const auto lines = traced(
      [&] { DxTraceCall(p_, 0, "dx_dial", "makecall", dev_, nullptr, &cap, "number %s", "123"); });
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0],
            "dx_dial call from makecall chan desc=" + std::to_string(dev_) + " number 123");
  char at[64];
  std::snprintf(at, sizeof at, "CAP at %p", static_cast<void*>(&cap));
  EXPECT_EQ(lines[1], at);
  char first[160];
  std::snprintf(first, sizeof first,
                "nbrdna=4 stdely=%u cnosig=4000 lcdly=%u lcdly1=%u hedge=%u cnosil=%u",
                cap.ca_stdely, cap.ca_lcdly, cap.ca_lcdly1, cap.ca_hedge, cap.ca_cnosil);
  EXPECT_EQ(lines[2], first);
  char last[160];
  std::snprintf(last, sizeof last,
                "pamdminring=%u pamdspdval=2 pamdqtemp=%u noanswer=%u maxintering=800",
                cap.ca_pamd_minring, cap.ca_pamd_qtemp, cap.ca_noanswer);
  EXPECT_EQ(lines[11], last);
}

TEST_F(DxTrace, StateLinesAfterCallAnalysis) {
  struct Case {
    VSIM_CPA cpa;
    std::vector<std::string> analysis;
  };
  const std::vector<Case> cases = {
      {{CR_CNCT, CON_PVD, 12, 0, 0, 0, 0},
       {"Last Call Analysis termination=CR_CNCT",
        "Connection type=CON_PVD  Answer duration=120ms"}},
      {{CR_ERROR, 0, 0, CR_TMOUTOFF, 0, 0, 0},
       {"Last Call Analysis termination=CR_ERROR", "Call Progress error=CR_TMOUTOFF"}},
      {{CR_NODIALTONE, 0, 0, 0, 'I', 0, 0},
       {"Last Call Analysis termination=CR_NODIALTONE", "Dial tone type=International"}},
      {{CR_BUSY, 0, 0, 0, 0, TID_BUSY2, 0}, {"Last Call Analysis termination=CR_BUSY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpa.cpterm);
    ASSERT_EQ(vsim_cpa_push(dev_, &c.cpa), 0);
    DX_CAP cap;
    dx_clrcap(&cap);
    ASSERT_EQ(dx_dial(dev_, "1", &cap, DX_CALLP), 0);
    auto lines = traced(
        [&] { DxTraceResult(p_, "dx_dial", "makecall", 0, static_cast<int16_t>(dev_), 1, 0); });
    // Trailing blanks of the padded names are cut by the reader.
    for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
    std::vector<std::string> want = {
        "dx_dial call from makecall results - RC=0",
        "Call state=CS_IDLE  Hook state=DX_ONHOOK Line state= RLS_LCSENSE"};
    want.insert(want.end(), c.analysis.begin(), c.analysis.end());
    want.push_back(std::string("Tone that caused termination=") +
                   (c.cpa.crtnid == TID_BUSY2 ? "TID_BUSY2" : "unknown"));
    const std::string size = std::to_string(c.cpa.ansrsize * 10);
    want.push_back("Duration of longer silence=0ms Duration of shorter silence=0ms");
    want.push_back("Non-silence duration=" + size + "ms");
    want.push_back("1st frequency duration=0ms 2nd frequency duration=0ms");
    want.push_back("3rd frequency duration=0ms Percentage freq out of bounds=0");
    EXPECT_EQ(lines, want);
  }
}

TEST_F(DxTrace, TerminationLinesAfterARecord) {
  // 200 ms of recording, ended by its time limit, with two digits buffered.
  ASSERT_EQ(vsim_set_clock_scale(50), 0);
  SC_TSINFO ts{};
  long slot = 100;
  ts.sc_numts = 1;
  ts.sc_tsarrayp = &slot;
  ASSERT_EQ(dx_listen(dev_, &ts), 0);
  ASSERT_EQ(vsim_ts_digits(slot, "12", DG_DTMF, 0, 40), 0);
  ASSERT_EQ(vsim_wait_digits(dev_, 2, 60000), 0);
  std::vector<char> buf(4096);
  DX_IOTT iott{};
  iott.io_type = IO_MEM | IO_EOT;
  iott.io_bufp = buf.data();
  iott.io_length = static_cast<long>(buf.size());
  DV_TPT tpt = {IO_EOT, DX_MAXTIME, 2, 0, 0, 0, nullptr};
  ASSERT_EQ(dx_rec(dev_, &iott, &tpt, RM_SR8 | MD_PCM), 0);
  ASSERT_EQ(ATDX_TERMMSK(dev_), TM_MAXTIME);
  const long bytes = ATDX_TRCOUNT(dev_);
  const auto lines = traced(
      [&] { DxTraceResult(p_, "dx_rec", "getcallstatus", 0, static_cast<int16_t>(dev_), 0, 1); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "dx_rec call from getcallstatus results - RC=0",
                       "Termination conditions= 32= TM_MAXTIME",
                       "Number of bytes in last play or record=" + std::to_string(bytes),
                       "Number of digits remaining in the buffer=2"}));
}

TEST_F(DxTrace, ToneAndDigitTogetherListTheToneFirst) {
  // A buffered digit and a tone that is on: a record whose table takes
  // both at their level ends on both at once.
  const long slot = 101;
  long s = slot;
  SC_TSINFO ts{1, &s};
  ASSERT_EQ(dx_listen(dev_, &ts), 0);
  ASSERT_EQ(dx_bldst(17, 1000, 50, TN_LEADING), 0);
  ASSERT_EQ(dx_addtone(dev_, 0, 0), 0);
  ASSERT_EQ(vsim_ts_digits(slot, "4", DG_DTMF, 0, 0), 0);
  ASSERT_EQ(vsim_wait_digits(dev_, 1, 60000), 0);
  ASSERT_EQ(vsim_ts_tone(slot, 17, 0, 0), 0);
  DX_EBLK ev{};
  ASSERT_EQ(dx_getevt(dev_, &ev, 60), 0);  // the tone is on
  ASSERT_EQ(ev.ev_event, DE_TONEON);
  DV_TPT tpt[2] = {};
  tpt[0] = {IO_CONT, DX_MAXDTMF, 1, TF_LEVEL | TF_USE, 0, 0, nullptr};
  tpt[1] = {IO_EOT, DX_TONE, 17, TF_LEVEL, DX_TONEON, 0, nullptr};
  std::vector<char> buf(4096);
  DX_IOTT iott{};
  iott.io_type = IO_MEM | IO_EOT;
  iott.io_bufp = buf.data();
  iott.io_length = static_cast<long>(buf.size());
  ASSERT_EQ(dx_rec(dev_, &iott, tpt, RM_SR8 | MD_PCM), 0);
  ASSERT_EQ(ATDX_TERMMSK(dev_), TM_TONE | TM_MAXDTMF);
  const auto lines =
      traced([&] { DxTraceResult(p_, "dx_rec", nullptr, 0, static_cast<int16_t>(dev_), 0, 1); });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "Termination conditions= 8193= TM_TONE TM_MAXDTMF Terminating user defined tone ID=17");
}

TEST_F(DxTrace, DeviceInformationInTraceAndDump) {
  CT_DEVINFO info{};
  ASSERT_EQ(dx_getctinfo(dev_, &info), 0);
  char at[64];
  std::snprintf(at, sizeof at, "Dialogic CT_DEVINFO at %p", static_cast<void*>(&info));
  const std::string l1 = "prod id=" + std::to_string(VOXLIB_PRODID) +
                         ", device family=2 (D/41E), device mode=1 (resource)";
  const std::string l2 = "network=0 (none), bus mode=1 (SC), bus encoding=1 (A-Law)";
  EXPECT_EQ(traced([&] { DxTraceDevInfo(p_, &info); }), (std::vector<std::string>{at, l1, l2}));

  info.ct_devfamily = 1;
  info.ct_devmode = 7;
  info.ct_nettype = 9;
  info.ct_busmode = 2;
  info.ct_busencoding = 3;
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  DxPrintDevInfo(f, &info);
  std::fclose(f);
  const std::string dump(buf, len);
  std::free(buf);
  EXPECT_EQ(dump, std::string("    ") + at + "\n      prod id=" + std::to_string(VOXLIB_PRODID) +
                      ", device family=1 (?), device mode=7 (?)\n" +
                      "      network=9 (?), bus mode=2 (?), bus encoding=3 (?)\n");
}

TEST_F(DxTrace, NothingWhileTheTraceIsOff) {
  PIB* quiet = pib(COMP_VP, 99);
  tr_trace_init(quiet);
  DxTraceCall(quiet, 0, "dx_play", "playvoice", dev_, nullptr, nullptr, "x");
  DxTraceResult(quiet, "dx_play", "playvoice", -1, static_cast<int16_t>(dev_), 1, 1);
  EXPECT_EQ(quiet->Trace.lState, TRC_NOT_STARTED);
  EXPECT_EQ(vstest::read_file("TS060099.OUT"), "");
}

}  // namespace
