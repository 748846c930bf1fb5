// PHSUBR's sub-server support: attach and detach signals, inoperative
// instances, answers awaited from one sender, messages out of turn, line
// states and stop requests, on a host's message system.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "tsdefs.h"

namespace {

constexpr uint16_t kSessions = 3;
constexpr uint16_t kLines = 2;

std::mutex g_lock;
std::vector<std::string> g_log;

void hook(PIB*, int, const char* text) {
  std::lock_guard<std::mutex> l(g_lock);
  g_log.emplace_back(text);
}

bool logged(const std::string& text) {
  std::lock_guard<std::mutex> l(g_lock);
  for (const auto& s : g_log)
    if (s == text) return true;
  return false;
}

PIB make(int16_t comp, int16_t inst) {
  PIB p;
  std::memset(&p, 0, sizeof p);
  p.sSession = -1;
  p.sComp = comp;
  p.sInst = inst;
  return p;
}

// The next message of the block's queue as {sender, bytes}.
std::pair<uint32_t, std::vector<uint8_t>> next(PIB* p) {
  uint8_t buf[64];
  uint32_t from = 0;
  uint16_t len = 0;
  EXPECT_EQ(TSMsgGet(p, buf, sizeof buf, 0, &from, &len), MSG_OK);
  return {from, std::vector<uint8_t>(buf, buf + len)};
}

std::vector<uint8_t> element(uint16_t type, std::vector<int16_t> words) {
  std::vector<uint8_t> b(4 + 2 * words.size());
  const uint16_t len = static_cast<uint16_t>(2 * words.size());
  std::memcpy(b.data(), &type, 2);
  std::memcpy(b.data() + 2, &len, 2);
  if (len != 0) std::memcpy(b.data() + 4, words.data(), len);
  return b;
}

uint16_t g_stopped = 0;
uint16_t stop_inst(PIB*, int16_t inst) {
  g_stopped = static_cast<uint16_t>(100 + inst);
  return 4;
}

class Subr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    usNumSessions = kSessions;
    usInstalledLines = kLines;
    for (auto& c : ausCompInstances) c = kLines;
    ausCompInstances[0] = kSessions + 1;
    ausCompInstances[1] = kSessions;
    ausCompInstances[2] = ausCompInstances[3] = 1;
    ausCompInstances[4] = kSessions;
    phsubr_set_log_hook(hook);
    PIB host = make(0, kSessions);
    ASSERT_EQ(TSMsgInitBSS(&host), 0);
    ASSERT_EQ(TSMsgInitDSS(&host), 0);
  }
};

TEST_F(Subr, AttachAndDetachSignals) {
  PIB vp = make(6, 1);
  const int16_t attach[2] = {2, 1};
  EXPECT_EQ(ts_attachsig(&vp, attach), 0);
  EXPECT_EQ(vp.sSession, 2);
  const int16_t bad[2] = {kSessions, 1};
  EXPECT_EQ(ts_attachsig(&vp, bad), 3);
  EXPECT_EQ(vp.sSession, 2);
  EXPECT_TRUE(logged("attach signal for session 3 of 3"));

  // The detach is answered to the session's control instance.
  const int16_t session = 2;
  EXPECT_EQ(ts_detachsig(&vp, &session), MSG_OK);
  EXPECT_EQ(vp.sSession, -1);
  PIB cs = make(1, 2);
  auto [from, bytes] = next(&cs);
  EXPECT_EQ(from, MSG_ADDR(6, 1));
  EXPECT_EQ(bytes, element(TSID_DETACHREP, {2}));
}

TEST_F(Subr, InoperativeGoesToControlInstanceZero) {
  PIB ec = make(14, 0);
  EXPECT_EQ(ts_setinop(&ec, nullptr, "thread exit"), MSG_OK);
  const uint32_t other = MSG_ADDR(4, 2);
  EXPECT_EQ(ts_setinop(&ec, &other, "no database"), MSG_OK);
  PIB cs0 = make(1, 0);
  EXPECT_EQ(next(&cs0).second, element(TSID_INOPERATIVE, {14, 0}));
  EXPECT_EQ(next(&cs0).second, element(TSID_INOPERATIVE, {4, 2}));
  EXPECT_TRUE(logged("EC inst 0 inoperative: thread exit"));
  EXPECT_TRUE(logged("IV inst 2 inoperative: no database"));
}

TEST_F(Subr, ResponsesComeFromTheOneSenderAndOthersWait) {
  PIB me = make(1, 1), nif = make(5, 0), vp = make(6, 0);
  const auto a = element(44018, {1, 0, 0, 0, 0, 0, 0, 0});
  const auto b = element(1234, {7});
  ASSERT_EQ(TSMsgPut(pib_address(&me), &vp, 50, static_cast<uint16_t>(b.size()), b.data()), 0);
  ASSERT_EQ(TSMsgPut(pib_address(&me), &nif, 50, static_cast<uint16_t>(a.size()), a.data()), 0);
  uint8_t buf[40];
  uint16_t len = 0;
  EXPECT_EQ(ts_getresponsemsg(&me, MSG_ADDR(5, 0), buf, sizeof buf, 0, &len, "rec resp"), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), a);
  // Nothing more from the line: the bounded wait ends with 912.
  EXPECT_EQ(ts_getresponsemsg(&me, MSG_ADDR(5, 0), buf, sizeof buf, 1, &len, "rec resp"),
            MSG_NO_MSG_FOUND);
  EXPECT_EQ(next(&me).second, b);
}

TEST_F(Subr, MessagesOutOfTurn) {
  PIB vp = make(6, 0);
  vp.sSession = 0;
  uint32_t from = MSG_ADDR(1, 0);
  const auto detach = element(TSID_DETACH, {0});
  EXPECT_EQ(ts_handleOutOfPlaceMsg(&vp, detach.data(), static_cast<uint16_t>(detach.size()), &from),
            0);
  EXPECT_EQ(vp.sSession, -1);
  PIB cs = make(1, 0);
  EXPECT_EQ(next(&cs).second, element(TSID_DETACHREP, {0}));

  const auto other = element(47000, {1, 2});
  EXPECT_EQ(ts_handleOutOfPlaceMsg(&vp, other.data(), static_cast<uint16_t>(other.size()), &from),
            0);
  EXPECT_TRUE(logged("message 47000 of 8 bytes from 1:0 out of turn, dropped"));
  // A head that claims more than arrived is not read beyond.
  vp.sSession = 1;
  std::vector<uint8_t> cut = element(TSID_DETACH, {1});
  cut.resize(4);
  EXPECT_EQ(ts_handleOutOfPlaceMsg(&vp, cut.data(), static_cast<uint16_t>(cut.size()), &from), 0);
  EXPECT_EQ(vp.sSession, 1);
}

TEST_F(Subr, LineStatesAndStopRequests) {
  PIB cs = make(1, 0);
  EXPECT_EQ(phsubr_line_state(1), 0);
  const TS_CTLBLK_STATE s{1, 5, CTLBLK_ATTACHED, 0};
  EXPECT_EQ(ts_UpdateCtlBlk(&cs, &s), 0);
  EXPECT_EQ(phsubr_line_state(1), CTLBLK_ATTACHED);

  int16_t mrc = -1;
  EXPECT_EQ(ts_stopinstreq(&cs, 6, 1, &mrc), 1);  // no row
  static TS_STOPREQ row[kLines] = {};
  row[1].StopInstReq = stop_inst;
  pszFuncTable[6] = row;
  EXPECT_EQ(ts_stopinstreq(&cs, 6, 1, &mrc), 0);
  EXPECT_EQ(mrc, 4);
  EXPECT_EQ(g_stopped, 101);
  EXPECT_EQ(ts_stopplayreq(&cs, 6, 1, &mrc), 1);       // no entry
  EXPECT_EQ(ts_stopinstreq(&cs, 6, kLines, &mrc), 1);  // beyond the instances
  pszFuncTable[6] = nullptr;
}

// A session table and stream-out states of the test's own.
struct Tables {
  SESSRVROW rows[kSessions];
  TS_STO_STATUS sto[kSessions];
  Tables() {
    for (auto& r : rows)
      for (auto& c : r) c = -1;
    std::memset(sto, 0, sizeof sto);
    SesSrvTbl = rows;
    gbl_sto_data = sto;
  }
  ~Tables() {
    SesSrvTbl = nullptr;
    gbl_sto_data = nullptr;
  }
};

TEST_F(Subr, StreamingCheckBySessionState) {
  Tables t;
  PIB vp = make(6, 0);
  EXPECT_EQ(ts_checkstreaming(&vp, 7), 0);  // no session
  vp.sSession = 1;
  struct Case {
    int32_t state, player;
    int want;
  } cases[] = {{0, 0, 0}, {2, 4, 0}, {3, 6, 0}, {3, 14, 2}, {4, 14, 0}, {5, 6, 1}, {-1, 6, 1}};
  for (const Case& c : cases) {
    t.sto[1].state = c.state;
    t.sto[1].play_type = c.player;
    EXPECT_EQ(ts_checkstreaming(&vp, 7), c.want) << c.state << " " << c.player;
  }
}

TEST_F(Subr, EchoCancelPlayTypeCheckBySessionStatus) {
  Tables t;
  PIB vp = make(6, 0);
  t.sto[0] = {9, 1, 14, 1, 0, 0};
  EXPECT_EQ(ts_eccheckplaytype(&vp), 0);  // no session
  vp.sSession = 1;
  struct Case {
    int32_t echo, state, player, voice;
    int want;
  } cases[] = {
      {0, 3, 14, 1, 0},  // no echo cancellation asked
      {0, 7, 14, 0, 0},
      {1, 7, 6, 0, 1},
      {1, -1, 0, 0, 1},
      {1, 3, 6, 1, 4},
      {1, 3, 14, 1, 4},
      {1, 3, 14, 0, 2},
      {1, 3, 6, 0, 0},
      {1, 3, 0, 0, 0},
      {1, 2, 14, 1, 0},  // started, not
                         // streaming yet
      {1, 4, 14, 1, 0},
  };
  for (const Case& c : cases) {
    t.sto[1] = {c.state, c.echo, c.player, c.voice, 0, 0};
    EXPECT_EQ(ts_eccheckplaytype(&vp), c.want)
        << c.echo << " " << c.state << " " << c.player << " " << c.voice;
  }
}

TEST_F(Subr, LineListensToATimeslot) {
  Tables t;
  PIB vp = make(6, 1);
  vp.sSession = 2;
  EXPECT_EQ(ts_makeniflisten(&vp, 2049), 1);  // the session has no line
  t.rows[2][5] = 1;
  PIB nif = make(5, 1);
  // The line's answer waits behind a message of another kind from it.
  const auto other = element(44012, {4, 1});
  const auto answer = element(10003, {2, 0});
  ASSERT_EQ(TSMsgPut(pib_address(&vp), &nif, 50, static_cast<uint16_t>(other.size()), other.data()),
            0);
  ASSERT_EQ(
      TSMsgPut(pib_address(&vp), &nif, 50, static_cast<uint16_t>(answer.size()), answer.data()), 0);
  EXPECT_EQ(ts_makeniflisten(&vp, 2049), 2);
  EXPECT_TRUE(logged("message 44012 of 8 bytes from 5:1 out of turn, dropped"));
  auto [from, req] = next(&nif);
  EXPECT_EQ(from, pib_address(&vp));
  const int32_t slot = 2049;
  std::vector<uint8_t> want = element(10002, {0, 0});
  std::memcpy(want.data() + 4, &slot, 4);
  EXPECT_EQ(req, want);

  const auto done = element(10003, {0, 0});
  ASSERT_EQ(TSMsgPut(pib_address(&vp), &nif, 50, static_cast<uint16_t>(done.size()), done.data()),
            0);
  EXPECT_EQ(ts_makeniflisten(&vp, -1), 0);
  const int32_t own = -1;
  std::memcpy(want.data() + 4, &own, 4);
  EXPECT_EQ(next(&nif).second, want);
}

TEST_F(Subr, LinkTimeOfTheStatementsModule) {
  PIB vp = make(6, 0);
  char when[32], name[16];
  EXPECT_EQ(ts_getsubserverlinktime(&vp, "TYPE=VP QUANTITY=4 dll=phsubr.dll TRACE=1", when,
                                    sizeof when, name, sizeof name),
            0);
  EXPECT_STREQ(name, "PHSUBR");
  EXPECT_TRUE(std::regex_match(when, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << when;
  EXPECT_EQ(
      ts_getsubserverlinktime(&vp, "TYPE=VP DLL=NOSUCH;", when, sizeof when, name, sizeof name), 1);
  EXPECT_STREQ(name, "NOSUCH");
  EXPECT_STREQ(when, "not loaded");
  EXPECT_EQ(ts_getsubserverlinktime(&vp, "TYPE=VP QUANTITY=4", when, 4, name, sizeof name), 1);
  EXPECT_STREQ(name, "unknown");
  EXPECT_STREQ(when, "unk");
}

TEST_F(Subr, SubServerStatisticsCount) {
  PIB vp = make(6, 0);
  EXPECT_EQ(ts_logss(&vp, 4, 0, 0), 0);
  EXPECT_EQ(ts_logss(&vp, 4, 9, 0), 0);
  EXPECT_EQ(ts_logss(&vp, 4, 9, 0), 0);
  EXPECT_EQ(ts_logss(&vp, 4, PHSUBR_LOGSS_EVENTS, 0), 1);
  EXPECT_EQ(ts_logss(nullptr, 4, 0, 0), 1);
  EXPECT_EQ(phsubr_logss_count(6, 4, 0), 1u);
  EXPECT_EQ(phsubr_logss_count(6, 4, 9), 2u);
  EXPECT_EQ(phsubr_logss_count(6, 4, 8), 0u);
  EXPECT_EQ(phsubr_logss_count(5, 4, 9), 0u);
}

// A line's own events and those another thread writes for it through the
// statistics record are kept per instance in order; the state record is
// not an event.
TEST_F(Subr, LineStatisticsEventsAreKeptPerInstance) {
  phsubr_line_events_clear();
  PIB line = make(5, 3);
  PIB mgr = make(5, 60);
  EXPECT_EQ(ts_logss(&line, 1, 2, 0), 0);
  const TS_LINESTAT_REC rec{3, 3, 9, 77};
  EXPECT_EQ(ts_UpdateCtlBlk(&mgr, &rec), 0);
  const TS_CTLBLK_STATE state{3, 5, CTLBLK_ATTACHED, 0};
  EXPECT_EQ(ts_UpdateCtlBlk(&mgr, &state), 0);
  EXPECT_EQ(ts_logss(&line, 1, 1, 5), 0);
  PHSUBR_LINE_EVENT e[4] = {};
  ASSERT_EQ(phsubr_line_events(5, 3, e, 4), 3u);
  EXPECT_EQ(e[0].sClass * 100 + e[0].sEvent, 102);
  EXPECT_EQ(e[0].lUpdate, 0);
  EXPECT_EQ(e[1].sClass * 100 + e[1].sEvent, 309);
  EXPECT_EQ(e[1].lExtra, 77);
  EXPECT_EQ(e[1].lUpdate, 1);
  EXPECT_EQ(e[2].sClass * 100 + e[2].sEvent, 101);
  EXPECT_EQ(e[2].lExtra, 5);
  EXPECT_EQ(phsubr_line_events(5, 60, nullptr, 0), 0u);
  phsubr_line_events_clear();
  EXPECT_EQ(phsubr_line_events(5, 3, nullptr, 0), 0u);
}

}  // namespace
