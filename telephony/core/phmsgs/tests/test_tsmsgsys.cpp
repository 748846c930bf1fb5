// System messages, the message-system dump and the message-system trace.
#include <filesystem>
#include <functional>
#include <future>
#include <regex>

#include "casedir.h"
#include "nmlog.h"
#include "testenv.h"
#include "tsdefs.h"
#include "tshost.h"

namespace tsmsgsys_test {

using namespace tshost;
namespace fs = std::filesystem;

namespace {

// The node's message log is registered, as the node does it; each case
// in a directory of its own (the log and the settings have fixed names).
class SysMsg : public ::testing::Test {
 protected:
  vstest::CaseDir dir_;
  void SetUp() override {
    fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
    bShowMsgPrefix = 0;
    ASSERT_EQ(OpnNodeMgrLog(&log_, WRAP_TYPE_SHORT, 12800, "NODEMSG.LOG"), 0);
    handle_ = static_cast<int16_t>(log_);
    rur_init(&handle_);
  }
  void TearDown() override {
    rur_init(nullptr);
    ClsNodeMgrLog(log_);
  }
  // The message log's lines, oldest first, with their time stamps.
  std::vector<std::string> msglog() const {
    std::vector<char> buf(64 * WRAP_SHORT_MSG_MAX);
    int32_t len = 0, n = 0;
    EXPECT_EQ(GetWrapSessTop(log_, 64, buf.data(), &len, &n), 0);
    std::vector<std::string> out;
    const std::string s(buf.data(), static_cast<size_t>(len));
    for (size_t at = 0, e; (e = s.find("\r\n", at)) != std::string::npos; at = e + 2)
      out.push_back(s.substr(at, e - at));
    return out;
  }

 private:
  int32_t log_ = -1;
  int16_t handle_ = -1;
};

std::string captured(const std::function<int()>& f, int* rc) {
  testing::internal::CaptureStdout();
  *rc = f();
  return testing::internal::GetCapturedStdout();
}

TEST_F(SysMsg, KindsAndTexts) {
  PIB* p = pib(COMP_CS, 0);
  int rc = 0;
  EXPECT_EQ(captured([&] { return TSMsgSystem(3994, p, 4, "never", nullptr); }, &rc), "");
  EXPECT_EQ(rc, MSG_SEVERITY);
  EXPECT_TRUE(msglog().empty());
  for (int16_t kind : {2, 8, 16}) {
    EXPECT_EQ(captured([&] { return TSMsgSystem(3994, p, kind, "a report", nullptr); }, &rc),
              "a report\r\n");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(msglog().back().ends_with(" a report")) << msglog().back();
  }
  EXPECT_EQ(msglog().size(), 3u);
  // Number 0: the caller's own text.
  EXPECT_EQ(captured([&] { return TSMsgSystem(0, p, 8, "abc", nullptr); }, &rc), "abc\r\n");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(msglog().back().ends_with(" abc")) << msglog().back();
  // A number the catalogue lacks: its result comes back.
  captured([&] { return TSMsgSystem(3001, p, 8, "x", nullptr); }, &rc);
  EXPECT_EQ(rc, -4);
  // With the prefix: the number stands in front of the text, on the
  // screen and in the log.
  bShowMsgPrefix = 1;
  const std::string out =
      captured([&] { return TSMsgSystem(3994, p, 8, "prefixed", nullptr); }, &rc);
  EXPECT_TRUE(out.ends_with("3994 prefixed\r\n")) << out;
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(msglog().back().ends_with("3994 prefixed")) << msglog().back();
}

TEST_F(SysMsg, LanguageFromTheGlobalSettings) {
  // Only the catalogue of the language that "screen_lang" names is there.
  fs::rename("EMSG.MFL", "GMSG.MFL");
  {
    std::ofstream f("VSGBL.CFG");
    f << "screen_lang \"G\"\n";
  }
  start(1, 1);
  int rc = -99;
  EXPECT_EQ(captured([&] { return TSMsgSystem(3994, pib(COMP_CS, 0), 8, "in G", nullptr); }, &rc),
            "in G\r\n");
  EXPECT_EQ(rc, 0);
}

TEST(MsgDump, LayoutOfTheDump) {
  start(1, 1);
  const std::string d = dump();
  std::regex head(
      R"(^\nMessage System Dump - base pointer (0x[0-9a-f]+|\(nil\))\nComponent 0 - 10 instances\n)"
      R"(Component 1 - 9 instances\nComponent 2 - 1 instances\nComponent 3 - 1 instances\n)"
      R"(Component 4 - 9 instances\n)");
  EXPECT_TRUE(std::regex_search(d, head)) << d.substr(0, 300);
  EXPECT_NE(d.find("Component 16 - 9 instances\n\nMessage Queue Status -\n\n  INST STAT SOURCE RES "
                   "FREE P1M P2M "
                   "P3M SMF MDF LGF   Q ADDR 1ST FREE   P1 MSG   P2 MSG   P3 MSG\n"),
            std::string::npos);
  const std::regex idle(
      R"(\n 5:008 ---- [ \d]\d:\d{3} +\d+ +1 +0 +0 +0 +6 +0 +0 0x[0-9a-f]+ 0x[0-9a-f]+ \(nil\) )"
      R"(\(nil\) \(nil\)\n)");
  EXPECT_TRUE(std::regex_search(d, idle));
  EXPECT_NE(
      d.find(
          "\nMessage Queue Statistics for Send Message -\n  INST       SENT  PUT-TRUNC   PUT-MOVE "
          "PUT-LOCATE PUT-QUEUED  PMOV-GETL PUT-O'FLOW  PUT-ERROR\n 0:000 "),
      std::string::npos);
  EXPECT_NE(
      d.find(
          "\nMessage Queue Statistics for Receive Message -\n  INST  GET-TRIES GET-LOCATE   "
          "GET-MOVE   "
          "TRUNCATE  WAIT-RECD    TIMEOUT   REQUEUED     SIGNAL  QUEUE-FULL SMALL-ADD    MED-ADD  "
          "LARGE-ADD SLOT-ADD\n 0:000 "),
      std::string::npos);
  EXPECT_NE(d.find("\n16:008          0          0          0          0          0          0     "
                   "     0          "
                   "0          0          6          0          0        0\n"),
            std::string::npos);
  EXPECT_TRUE(d.ends_with("\nEnd of message system dump.\n\n"));
}

TEST(MsgTrace, PutAndGetLines) {
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
  start(2, 2);
  PIB* a = pib(COMP_VP, 0);
  a->TraceSw.bMode = TRSW_THROUGH;
  a->TraceSw.abSw[6] = TRSW_ON;
  tr_trace_init(a);
  PIB* b = pib(COMP_NIF, 1);
  b->TraceSw = a->TraceSw;
  tr_trace_init(b);

  const uint16_t req[3] = {TSD_REQ, 2, 0x1234};
  a->ulMsgId = 0xABC;
  ASSERT_EQ(TSMsgPut(pib_address(b), a, MSG_PRIORITY_MED, sizeof req, req), 0);
  ASSERT_EQ(TSMsgPut(pib_address(b), a, 20, 0, nullptr), 0);
  uint16_t buf[8];
  uint16_t len = 0;
  uint32_t from = 0;
  ASSERT_EQ(TSMsgGet(b, buf, sizeof buf, 0, &from, &len), 0);
  ASSERT_EQ(TSMsgGet(b, buf, sizeof buf, 0, &from, &len), 0);
  ASSERT_EQ(TSMsgGet(b, buf, sizeof buf, 0, &from, &len), MSG_NO_MSG_FOUND);
  void* h = nullptr;
  TSMsgGetLocDisp(b, &h);

  auto body = [](const std::string& file) {
    std::vector<std::string> out;
    std::istringstream s(read_file(file));
    for (std::string l; std::getline(s, l);) out.push_back(l.substr(18, l.size() - 19));
    return out;
  };
  const auto pa = body("TS060000.OUT");
  ASSERT_EQ(pa.size(), 5u);
  const std::string hex12 = "[0-9A-F]{12}";
  EXPECT_TRUE(std::regex_match(pa[1], std::regex(" MsgPut to 05:001 p=M m=M id=00000ABC a=" +
                                                 hex12 + " l=00000006 t=0001 f=1234")))
      << pa[1];
  EXPECT_TRUE(std::regex_match(pa[2], std::regex(" MsgPut rc=000 op=Q'ED sq=" + hex12 +
                                                 " dq=" + hex12 + " db=" + hex12 + " ns=" + hex12)))
      << pa[2];
  EXPECT_TRUE(std::regex_match(
      pa[3], std::regex(" MsgPut to 05:001 p=\\? m=M id=00000ABC a=0{12} l=00000000")))
      << pa[3];
  const auto pb = body("TS050001.OUT");
  ASSERT_EQ(pb.size(), 8u);
  EXPECT_TRUE(std::regex_match(
      pb[1], std::regex(" MsgGet m=M t=00000000 o=00 l=00000010 a=" + hex12 + " s=\\*")))
      << pb[1];
  EXPECT_EQ(pb[2], " MsgGet rc=000 op=MSG EX MOV s=06:000 id=00000ABC l=00000006 t=0001 f=1234");
  EXPECT_EQ(pb[4], " MsgGet rc=000 op=MSG EX MOV s=06:000 id=00000ABC l=00000000");
  EXPECT_EQ(pb[6], " MsgGet rc=912 op=TIMEOUT");
  EXPECT_TRUE(std::regex_match(pb[7], std::regex(" MsgGetLocDisp a=" + hex12))) << pb[7];
}

// Each way a put hands its message to a waiting receiver, the put refused by
// a full queue and a wait ended by a signal, as the two sides trace them.
TEST(MsgTrace, HandOverLines) {
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
  start(2, 2);
  PIB* a = pib(COMP_VP, 0);
  a->TraceSw.bMode = TRSW_THROUGH;
  a->TraceSw.abSw[6] = TRSW_ON;
  tr_trace_init(a);
  PIB* b = pib(COMP_NIF, 1);
  b->TraceSw = a->TraceSw;
  tr_trace_init(b);
  a->ulMsgId = 0xABC;
  static char msg[] = "abcd";

  // "@" stands for an address.
  struct Case {
    bool get_locate;
    uint16_t size;
    bool put_locate;
    const char* put;
    const char* got;
  } cases[] = {
      {false, 8, false, "rc=000 op=IM-MOV sq=@ dq=@ gr=000",
       "rc=000 op=MSG WAIT s=06:000 id=00000ABC l=00000004 t=6261"},
      {false, 2, false, "rc=000 op=IM-MOV sq=@ dq=@ gr=911",
       "rc=911 op=MSG WAIT s=06:000 id=00000ABC l=00000002 t=6261"},
      {false, 8, true, "rc=000 op=IM-MOV sq=@ dq=@ gr=000",
       "rc=000 op=MSG WAIT s=06:000 id=00000ABC l=00000004 t=6261"},
      {true, 0, true, "rc=000 op=IM_LOC sq=@ dq=@ gr=000",
       "rc=000 op=MSG WAIT s=06:000 id=00000ABC l=00000004 a=@ t=6261"},
      {true, 0, false, "rc=000 op=PMOVGLOC sq=@ dq=@ db=@ ns=@ gr=000",
       "rc=000 op=MSG WAIT s=06:000 id=00000ABC l=00000004 a=@ t=6261"},
  };
  for (const Case& c : cases) {
    auto f = std::async(std::launch::async, [&] {
      char buf[8];
      void* data = nullptr;
      void* h = nullptr;
      uint16_t len = 0;
      uint32_t from = 0;
      const int rc = c.get_locate ? TSMsgGetLoc(b, -1, &data, &len, &from, &h)
                                  : TSMsgGet(b, buf, c.size, -1, &from, &len);
      TSMsgGetLocDisp(b, &h);
      return rc;
    });
    ASSERT_TRUE(await_state(COMP_NIF, 1, c.get_locate ? "LOC*" : "MOV*"));
    ASSERT_EQ(c.put_locate ? TSMsgPutLoc(pib_address(b), a, 50, 4, msg, nullptr)
                           : TSMsgPut(pib_address(b), a, 50, 4, msg),
              0);
    f.get();
  }
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(TSMsgPut(pib_address(b), a, 50, 4, &v), 0);
  EXPECT_EQ(TSMsgPut(pib_address(b), a, 50, 4, &v), MSG_QUE_OVERFLOW);
  uint16_t len = 0;
  while (TSMsgGet(b, &v, 4, 0, nullptr, &len) == 0) {
  }
  CS_HANDLE ev = nullptr;
  ASSERT_EQ(ts_eventsem_create(b, &ev, 1, "test signal"), 0);
  cs_eventsem_post(ev);
  int32_t index = -1;
  EXPECT_EQ(TSMsgGetWithSignal(b, &v, 4, 0, nullptr, &len, 1, &ev, &index), MSG_GET_SIGNAL);
  cs_eventsem_close(ev);

  auto ends = [](const std::string& file, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream s(read_file(file));
    for (std::string l; std::getline(s, l);)
      if (l.find(what) != std::string::npos) out.push_back(l.substr(l.find(what) + what.size()));
    return out;
  };
  auto pattern = [](std::string p) {
    for (size_t at; (at = p.find('@')) != std::string::npos;) p.replace(at, 1, "[0-9A-F]{12}");
    return std::regex(p + "\r?");
  };
  const auto puts = ends("TS060000.OUT", " MsgPut ");
  const auto gets = ends("TS050001.OUT", " MsgGet rc=");
  ASSERT_GE(puts.size(), std::size(cases) + 9);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(std::regex_match(puts[2 * i + 1], pattern(cases[i].put))) << puts[2 * i + 1];
    EXPECT_TRUE(std::regex_match("rc=" + gets[i], pattern(cases[i].got))) << gets[i];
  }
  EXPECT_TRUE(std::regex_match(puts.back(), pattern("rc=902 op=OFLOW sq=@ dq=@"))) << puts.back();
  EXPECT_TRUE(std::regex_match("rc=" + gets.back(), pattern("rc=917 op=SIG WAIT"))) << gets.back();
}

}  // namespace

}  // namespace tsmsgsys_test
