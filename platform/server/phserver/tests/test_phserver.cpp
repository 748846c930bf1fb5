// The Telephony Server host through its plug-in entries, as the node calls
// them (each test in a process of its own, on the fixture of three
// sessions, four test lines and four test voice instances): requests to the
// session's attached instances behind the TS header, the host's codes,
// unbind and cancel notices that detach the session, message tests from
// the management path, a failed start and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boothost.h"
#include "gsrec.h"
#include "locsrv.h"
#include "msgtest.h"
#include "nmresp.h"
#include "phserver.h"

namespace {

using namespace boothost;

struct Entries {
  LS_INIT_FN init;
  LS_SERVER_FN server;
  LS_NETMGR_FN netmgr;
  LS_TERM_FN term;
  LS_DUMP_FN dump;
  LS_MANAGE_FN manage;
};
constexpr std::array kEntries{
    vs::entry<&Entries::init>("init"),     vs::entry<&Entries::server>("server"),
    vs::entry<&Entries::netmgr>("netmgr"), vs::entry<&Entries::term>("term"),
    vs::entry<&Entries::dump>("dump"),     vs::entry<&Entries::manage>("Manage")};

constexpr uint16_t kMax = 4096;

// A GS record to "PHSERVER": header, TS header (-1, 0, 0), the stream.
struct Record {
  std::vector<uint8_t> buf = std::vector<uint8_t>(GS_HDR_SIZE + kMax);
  GS_HDR* hdr() { return reinterpret_cast<GS_HDR*>(buf.data()); }
  uint8_t* data() { return buf.data() + GS_HDR_SIZE; }
};

Record record(int16_t comp, uint16_t function,
              const std::vector<std::pair<uint16_t, Bytes>>& elements, uint16_t max = kMax) {
  Record r;
  HTLDS h = nullptr;
  EXPECT_EQ(TLDS_Open(nullptr, &h, static_cast<uint16_t>(r.buf.size()), r.buf.data(),
                      TLDS_WRITE | TLDS_REQUEST_HDR),
            TLDS_OK);
  EXPECT_EQ(TLDS_Append(nullptr, h, TSD_REQ, 2, &function), TLDS_OK);
  for (const auto& [type, data] : elements)
    EXPECT_EQ(TLDS_Append(nullptr, h, type, static_cast<uint16_t>(data.size()), data.data()),
              TLDS_OK);
  EXPECT_EQ(TLDS_Close(nullptr, h, nullptr, nullptr), TLDS_OK);
  std::memcpy(r.hdr()->achServer, "PHSERVER", GS_NAME_LEN);
  r.hdr()->sFunc = comp;
  r.hdr()->usMaxReply = max;
  const int16_t ts[4] = {-1, 0, 0, 0};
  std::memcpy(r.data(), ts, 8);
  return r;
}

class Plug {
 public:
  Plug() : p_("PHSERVER", kEntries) {}
  explicit operator bool() const { return static_cast<bool>(p_); }
  const Entries* operator->() const { return &*p_; }

  // Sends the record as instance `inst`; the reply code.
  int16_t send(Record& r, int32_t inst) {
    p_->server(r.hdr(), inst, flags_, nullptr);
    return r.hdr()->sFunc;
  }
  // The reply's elements behind the TS header.
  Reply ask(int16_t comp, int32_t inst, uint16_t function,
            const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    Record r = record(comp, function, elements);
    Reply out;
    out.rc = send(r, inst);
    if (out.rc != 0) return out;
    const uint16_t len = r.hdr()->usMaxReply;
    EXPECT_GE(len, 8 + 4 + 16);
    int16_t ts_result = -1;
    std::memcpy(&ts_result, r.data(), 2);
    EXPECT_EQ(ts_result, 0);
    Reply d = decode(r.data() + 8, static_cast<uint16_t>(len - 8));
    d.rc = 0;
    return d;
  }
  Reply attach(int32_t inst, int16_t device) {
    const CSD_ATCHCMD_DATA cmd{device, 1, 1, 1};
    return ask(COMP_CS, inst, CSF_ATTACH, {{CSD_ATCHCMD, bytes_of(cmd)}});
  }
  int16_t bare(int32_t inst, int16_t code) {
    GS_HDR h{};
    std::memcpy(h.achServer, "PHSERVER", GS_NAME_LEN);
    h.sFunc = code;
    p_->server(&h, inst, flags_, nullptr);
    return h.sFunc;
  }

 private:
  vs::Plugin<Entries> p_;
  uint8_t flags_[10] = {};
};

// Starts the host on the fixture in a process of its own, runs `body`,
// stops it.
void with_host(const std::function<void(Plug&)>& body) {
  in_child([&] {
    catalogue();
    fixture("BOOT.CFG");
    std::filesystem::create_directory(MSGTEST_DIR);
    phsubr_set_log_hook(log_hook);
    Plug p;
    ASSERT_TRUE(p);
    uint8_t flags[10] = {};
    ASSERT_EQ(p->init(3, flags, "CFG=BOOT.CFG LINES=4 NAME=TESTTS", nullptr), 0);
    EXPECT_EQ(usNumSessions, 3);
    EXPECT_EQ(usInstalledLines, 4);
    EXPECT_STREQ(pszTSName, "TESTTS");
    body(p);
    EXPECT_EQ(p->term(flags, nullptr), 0);
  });
}

bool detached(int16_t s) {
  for (int k = COMP_IV; k < TS_NUM_COMPONENTS; ++k)
    if (ts_get16(&SesSrvTbl[s][k]) != -1) return false;
  return true;
}

TEST(PhServer, RequestsReachTheAttachedInstances) {
  with_host([](Plug& p) {
    Tst vp("TSTVP");
    // Control requests: an attach of the line and of a voice instance.
    Reply r = p.attach(1, COMP_NIF);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.sInst, 1);  // session 1's control instance answered
    ASSERT_NE(r.find(CSD_ATCHREP), nullptr);
    EXPECT_EQ(r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst, SesSrvTbl[1][COMP_NIF]);
    // Not attached yet: the host's code, nothing sent.
    EXPECT_EQ(p.ask(COMP_VP, 1, 5).rc, PHS_RC_NOT_ATTACHED);
    r = p.attach(1, COMP_VP);
    ASSERT_EQ(r.ret.sFunRc, 0);
    const int16_t inst = SesSrvTbl[1][COMP_VP];
    const uint32_t before = vp.count();
    r = p.ask(COMP_VP, 1, 5, {{300, bytes_of(std::string("abc"))}});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.sInst, inst);
    const auto events = vp.wait(before, 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::to_string(inst) + " request 5 from 0:1");
    // Session 0 has no voice instance; session 2 is beyond nothing.
    EXPECT_EQ(p.ask(COMP_VP, 0, 5).rc, PHS_RC_NOT_ATTACHED);
    // The unbind detaches every device of session 1 only.
    ASSERT_EQ(p.attach(0, COMP_NIF).ret.sFunRc, 0);
    EXPECT_EQ(p.bare(1, GS_FN_UNBIND), 0);
    EXPECT_TRUE(detached(1));
    EXPECT_GE(SesSrvTbl[0][COMP_NIF], 0);
    EXPECT_EQ(p.ask(COMP_VP, 1, 5).rc, PHS_RC_NOT_ATTACHED);
    // The next client of instance 1 attaches anew.
    EXPECT_EQ(p.attach(1, COMP_NIF).get<CSD_ATCHREP_DATA>(CSD_ATCHREP).usAlready, 0);
  });
}

TEST(PhServer, TheHostsOwnCodes) {
  with_host([](Plug& p) {
    const auto signal = [](uint16_t type) {
      Record r = record(COMP_CS, 0, {});
      const uint16_t el[2] = {type, 0};
      std::memcpy(r.data() + 8, el, 4);
      r.hdr()->usDataLen = 12;
      return r;
    };
    const auto sized = [](uint16_t len) {
      Record r = record(COMP_CS, CSF_SYSINFO, {{CSD_ATREQ, {}}});
      r.hdr()->usDataLen = len;
      return r;
    };
    struct Case {
      std::string what;
      Record rec;
      int32_t inst;
      int16_t code;
    } cases[] = {
        {"a signal instead of a request", signal(TSID_UNBIND), 0, PHS_RC_UNDELIVERED},
        {"a test start signal", signal(TSID_TESTRESPONDER), 0, PHS_RC_UNDELIVERED},
        {"no TS header", sized(6), 0, PHS_RC_UNDELIVERED},
        {"an element running past the data", sized(13), 0, PHS_RC_UNDELIVERED},
        {"component 0", record(0, 1, {}), 0, PHS_RC_NOT_ATTACHED},
        {"component 17", record(17, 1, {}), 0, PHS_RC_NOT_ATTACHED},
        {"an instance beyond the sessions", record(COMP_CS, CSF_SYSINFO, {}), 3,
         PHS_RC_UNAVAILABLE},
    };
    for (auto& c : cases) {
      EXPECT_EQ(p.send(c.rec, c.inst), c.code) << c.what;
      EXPECT_EQ(c.rec.hdr()->usMaxReply, 0) << c.what;
    }
    EXPECT_EQ(p.bare(0, -77), GS_RC_NOT_SUPPORTED);
    // The reply cut to the maximum reply length.
    Record small = record(COMP_CS, CSF_SYSINFO, {{CSD_ATREQ, {}}}, 20);
    EXPECT_EQ(p.send(small, 0), 0);
    EXPECT_EQ(small.hdr()->usMaxReply, 20);
    Record whole = record(COMP_CS, CSF_SYSINFO, {{CSD_ATREQ, {}}});
    EXPECT_EQ(p.send(whole, 0), 0);
    EXPECT_EQ(whole.hdr()->usMaxReply, 8 + 4 + 16 + 4 + 4 + 3 * TS_NUM_COMPONENTS * 2);
  });
}

TEST(PhServer, CancelNoticeEndsAHeldRequestAndDetaches) {
  with_host([](Plug& p) {
    Tst vp("TSTVP");
    ASSERT_EQ(p.attach(2, COMP_NIF).ret.sFunRc, 0);
    ASSERT_EQ(p.attach(2, COMP_VP).ret.sFunRc, 0);
    const std::string holds = std::to_string(SesSrvTbl[2][COMP_VP]) + " hold";
    const uint32_t before = vp.count();
    std::atomic<int16_t> code{-1};
    std::thread held([&] { code = p.ask(COMP_VP, 2, TST_FUNC_HOLD).rc; });
    // The instance holds the request (its attach may be noted after `before`).
    ASSERT_TRUE(vp.noted_after(before, holds, true));
    EXPECT_EQ(p.bare(2, GS_FN_CANCEL_NOTICE), GS_FN_CANCEL_NOTICE);
    vp.release();  // the detach signal is served once the hold ends
    held.join();
    EXPECT_EQ(code.load(), PHS_RC_UNDELIVERED);
    EXPECT_TRUE(detached(2));
    // A cancel notice of an idle session detaches it at once; the next
    // request works (the held request's late answer is not taken for it).
    ASSERT_EQ(p.attach(2, COMP_NIF).ret.sFunRc, 0);
    p.bare(2, GS_FN_CANCEL_NOTICE);
    EXPECT_TRUE(detached(2));
    const Reply r = p.ask(COMP_CS, 2, CSF_SYSINFO, {{CSD_ATREQ, {}}});
    EXPECT_EQ(r.ret.usFunc, CSF_SYSINFO);
  });
}

std::string read_file(const std::string& name) {
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string wait_file(const std::string& name, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
  std::string got;
  while ((got = read_file(name)).find(text) == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return got;
}

TEST(PhServer, MessageTestsOnlyFromTheManagementPath) {
  with_host([](Plug& p) {
    std::ofstream(std::string(MSGTEST_DIR) + "/PAIR.SCR")
        << "D PUTMOV 1 400 50 : 0\nR GETMOV 5000 1000 : 0 400 1\nA SYNC\n";
    const auto manage = [&](int32_t function, int32_t item, const char* script, std::string* text) {
      MANAGE_REQ req{};
      req.function = function;
      req.item = item;
      MSGTEST_CMD cmd{};
      std::snprintf(cmd.szScript, sizeof cmd.szScript, "%s", script);
      cmd.ulDriver = MSG_ADDR(COMP_CS, 0);
      cmd.ulResponder = MSG_ADDR(COMP_CS, 2);
      cmd.ulFlags = MSGTEST_F_FILE;
      std::memcpy(req.select, &cmd, sizeof cmd);
      std::vector<uint8_t> resp(NMR_AREA_SIZE);
      uint8_t flags[10] = {};
      const int32_t rc = p->manage(&req, resp.data(), flags, nullptr);
      if (text != nullptr && rc == 0) *text = reinterpret_cast<const char*>(resp.data() + 40);
      return rc;
    };
    std::string text;
    EXPECT_EQ(manage(-4306, PHS_MENU_MSGTEST, "PAIR.SCR", nullptr), GS_RC_WRITE_PASSWORD);
    EXPECT_EQ(manage(-4305, 2, "PAIR.SCR", nullptr), GS_RC_NOT_SUPPORTED);
    EXPECT_EQ(manage(-4305, PHS_MENU_MSGTEST, "../PAIR.SCR", &text), 0);
    EXPECT_EQ(text, "Message test ../PAIR.SCR refused: -5, 40010");
    EXPECT_EQ(manage(-4305, PHS_MENU_MSGTEST, "PAIR.SCR", &text), 0);
    EXPECT_EQ(text, "Message test PAIR.SCR started: driver 1:0, responder 1:2");
    const std::string d = wait_file("mt010000.out", "Test complete");
    const std::string r = wait_file("mt010002.out", "Test complete");
    EXPECT_NE(d.find("Test complete; number errors = 0"), std::string::npos) << d;
    EXPECT_NE(r.find("Test complete; number errors = 0"), std::string::npos) << r;
    // A client's request for the test is refused by the control instance.
    MSGTEST_CMD cmd{};
    std::snprintf(cmd.szScript, sizeof cmd.szScript, "PAIR.SCR");
    cmd.ulDriver = MSG_ADDR(COMP_CS, 0);
    cmd.ulResponder = MSG_ADDR(COMP_CS, 1);
    const Reply c = p.ask(COMP_CS, 0, CSF_MSGTEST, {{TSID_TESTDRIVER, bytes_of(cmd)}});
    const int16_t funrc = c.ret.sFunRc;
    const int32_t aux = c.ret.lAux;
    EXPECT_EQ(funrc, -5);
    EXPECT_EQ(aux, 13);
  });
}

TEST(PhServer, FailedStartAndStop) {
  in_child([] {
    catalogue();
    Plug p;
    ASSERT_TRUE(p);
    uint8_t flags[10] = {};
    // No configuration file: initialise fails, the node does not start.
    EXPECT_NE(p->init(2, flags, "CFG=NONE.CFG", nullptr), 0);
    EXPECT_EQ(p.bare(0, 1), PHS_RC_UNAVAILABLE);
    EXPECT_EQ(p->init(2, flags, nullptr, nullptr), PHS_RC_ONCE);
    EXPECT_EQ(p->term(flags, nullptr), 0);
  });
  in_child([] {
    catalogue();
    fixture("BOOT.CFG");
    Plug p;
    uint8_t flags[10] = {};
    EXPECT_EQ(p->init(2, flags, "CFG=BOOT.CFG LINES=0", nullptr), PHS_RC_UNAVAILABLE);
  });
  in_child([] {
    catalogue();
    fixture("BOOT.CFG");
    Plug p;
    uint8_t flags[10] = {};
    ASSERT_EQ(p->init(3, flags, "CFG=BOOT.CFG LINES=4", nullptr), 0);
    const std::string dumped = written([&](FILE* f) { p->dump(f, LS_DUMP_SNAPSHOT); });
    EXPECT_NE(dumped.find("PHSERVER Dump - sessions 3"), std::string::npos);
    EXPECT_NE(dumped.find("Control Server Dump"), std::string::npos);
    EXPECT_EQ(p->term(flags, nullptr), 0);
    EXPECT_EQ(p.bare(0, COMP_CS), PHS_RC_UNAVAILABLE);
    EXPECT_EQ(p->term(flags, nullptr), 0);
  });
}

}  // namespace
