// Sessions and the request engine against a scripted fake node speaking
// GS records over TCP: request bytes, tokens, busy and password retries,
// reopening a broken session, a node that is down, records built by the
// server-side builders travelling to the client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "freeport.h"
#include "gsfakenode.h"
#include "gslib.h"
#include "nodap.h"
#include "nodap_int.h"
#include "nodap_test_util.h"
#include "nodetoken.h"

namespace {

constexpr int16_t kPwState = -262;
constexpr int16_t kNodesInfo = -4300;
constexpr int16_t kServerUI = -4302;      // read class: carries a token
constexpr int16_t kServerDetail = -4303;  // read class
constexpr int16_t kStopPath = -4310;      // write class

struct StartTime {
  int32_t seconds;
  int32_t tm[9];
};
const StartTime kStartA{1044280000, {40, 6, 14, 3, 1, 103, 1, 33, 0}};
const StartTime kStartB{1044290000, {20, 53, 16, 3, 1, 103, 1, 33, 0}};

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The node's answer to the password-state query.
std::string pw_state_answer(const StartTime& start, int32_t state, const std::string& node) {
  std::string d = le32(start.seconds);
  for (int32_t v : start.tm) d += le32(v);
  d += le32(210) + le32(state) + (node + "        ").substr(0, 8);
  return d;
}

// The record as the node received it: header and data.
std::vector<uint8_t> record_of(const gsfake::Request& r) {
  std::vector<uint8_t> rec(sizeof r.hdr + r.data.size());
  std::memcpy(rec.data(), &r.hdr, sizeof r.hdr);
  if (!r.data.empty()) std::memcpy(rec.data() + sizeof r.hdr, r.data.data(), r.data.size());
  return rec;
}

std::vector<int16_t> functions(const gsfake::FakeNode& node) {
  std::vector<int16_t> f;
  for (const auto& r : node.received()) f.push_back(r.hdr.sFunc);
  return f;
}

std::vector<gsfake::Request> with_function(const gsfake::FakeNode& node, int16_t function) {
  std::vector<gsfake::Request> out;
  for (const auto& r : node.received())
    if (r.hdr.sFunc == function) out.push_back(r);
  return out;
}

void publish(const std::string& node, uint16_t port) {
  ntest::write_file(GSLIB_PORT_FILE, "vsi_" + node + " " + std::to_string(port) + " 127.0.0.1\n");
}

// A fake node with a script per function code and the password-state
// answer of a node whose passwords are set.
class Engine : public ::testing::Test {
 protected:
  using Script = std::function<gsfake::Reply(const gsfake::Request&, int call)>;

  void start(std::map<int16_t, Script> scripts) {
    scripts_ = std::move(scripts);
    node_ = std::make_unique<gsfake::FakeNode>("NODE1", [this](const gsfake::Request& r) {
      int call = 0;
      {
        std::lock_guard<std::mutex> l(lock_);
        call = ++calls_[r.hdr.sFunc];
      }
      auto it = scripts_.find(r.hdr.sFunc);
      if (it != scripts_.end()) return it->second(r, call);
      if (r.hdr.sFunc == kPwState)
        return gsfake::Reply::answer(0, pw_state_answer(kStartA, 15, "NODE1"));
      return gsfake::Reply::answer(0, std::string(200, 'r'));
    });
    publish("NODE1", node_->port());
    ASSERT_EQ(OpnSesNM(&h_, "OPER", "NODE1", "secret1", 1, 64, 20), 0);
    ASSERT_EQ(nodap::validate_session(h_, false), 0);
  }

  void TearDown() override {
    if (h_ != 0) {
      EXPECT_EQ(CloSesNM(h_), 0);
    }
    if (node_) node_->stop();
  }

  // Sends `function` with `data` from the session buffer.
  int32_t send(int16_t function, const std::string& data, uint16_t min_reply = 0,
               uint16_t* len = nullptr) {
    auto* rec = static_cast<uint8_t*>(nodap::session_buffer(h_));
    if (rec == nullptr) rec = scratch_.data();
    std::memcpy(rec + GS_OFF_DATA, data.data(), data.size());
    uint16_t rlen = 0;
    const int32_t rc = nodap::SrqRrsGSInt(h_, rec, "NODE1", function,
                                          static_cast<uint16_t>(data.size()), min_reply, &rlen);
    if (len != nullptr) *len = rlen;
    return rc;
  }

  std::unique_ptr<gsfake::FakeNode> node_;
  std::map<int16_t, Script> scripts_;
  std::mutex lock_;
  std::map<int16_t, int> calls_;
  int16_t h_ = 0;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(NODAP_BUFFER_SIZE);
};

const char kPassword[8] = {'s', 'e', 'c', 'r', 'e', 't', '1', ' '};

int64_t now() { return nodetoken_clock_us(); }

TEST_F(Engine, RequestBytesAndToken) {
  start({});
  const std::string data =
      std::string("OPER\0\0\0\0\0\0\0\0\0\0\0\0\0", 17) + "SERVER  " + std::string(264, '\0');
  uint16_t len = 0;
  ASSERT_EQ(send(kServerUI, data, 100, &len), 0);
  EXPECT_EQ(len, 200);
  ASSERT_EQ(node_->received().size(), 2u);
  const gsfake::Request q = node_->received()[0];
  EXPECT_EQ(q.hdr.sFunc, kPwState);
  EXPECT_EQ(q.server(), "NODE1   ");
  EXPECT_EQ(q.hdr.usDataLen, 0);
  EXPECT_EQ(q.hdr.bFormat, GS_FMT_ASCII);
  EXPECT_EQ(q.hdr.usMaxReply, NODAP_MAX_REPLY);

  const gsfake::Request r = node_->received()[1];
  EXPECT_EQ(r.hdr.sFunc, kServerUI);
  EXPECT_EQ(r.server(), "NODE1   ");
  EXPECT_EQ(r.hdr.usDataLen, data.size() + NODETOKEN_SIZE);
  EXPECT_EQ(r.hdr.usMaxReply, NODAP_MAX_REPLY);
  ASSERT_EQ(r.data.size(), data.size() + NODETOKEN_SIZE);
  EXPECT_EQ(std::string(r.data.begin() + NODETOKEN_SIZE, r.data.end()), data);
  // The node can check the token with the password and its time parameter;
  // another password, another time parameter or a changed byte fail.
  std::vector<uint8_t> rec = record_of(r);
  const uint32_t tp = nodetoken_time_param(kStartA.tm);
  EXPECT_EQ(nodetoken_verify(tp, kPassword, rec.data(), now()), 0);
  EXPECT_NE(nodetoken_verify(tp, "secret2 ", rec.data(), now()), 0);
  EXPECT_NE(nodetoken_verify(nodetoken_time_param(kStartB.tm), kPassword, rec.data(), now()), 0);
  rec.back() ^= 1;
  EXPECT_NE(nodetoken_verify(tp, kPassword, rec.data(), now()), 0);
  rec.back() ^= 1;
  rec[GS_OFF_FUNC] ^= 1;
  EXPECT_NE(nodetoken_verify(tp, kPassword, rec.data(), now()), 0);

  // Exempt functions carry no token; the password state stays cached.
  ASSERT_EQ(send(kNodesInfo, "", 0), 0);
  ASSERT_EQ(send(kStopPath, "abc", 0), 0);
  EXPECT_EQ(functions(*node_), (std::vector<int16_t>{kPwState, kServerUI, kNodesInfo, kStopPath}));
  EXPECT_EQ(node_->received()[2].hdr.usDataLen, 0);
  EXPECT_EQ(node_->received()[3].hdr.usDataLen, 3 + NODETOKEN_SIZE);
}

// A request of `data` to the node with a token made at `stamp`.
std::vector<uint8_t> signed_request(const std::string& data, int64_t stamp) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + NODETOKEN_SIZE + data.size());
  GS_HDR hdr{};
  std::memcpy(hdr.achServer, "NODE1   ", 8);
  hdr.sFunc = kStopPath;
  hdr.usDataLen = static_cast<uint16_t>(NODETOKEN_SIZE + data.size());
  hdr.usMaxReply = NODAP_MAX_REPLY;
  std::memcpy(rec.data(), &hdr, sizeof hdr);
  std::memcpy(rec.data() + GS_OFF_DATA + NODETOKEN_SIZE, data.data(), data.size());
  EXPECT_EQ(nodetoken_build(77, 5, kPassword, stamp, rec.data()), 0);
  return rec;
}

TEST(Token, EveryHeaderByteAndTheStampAreCovered) {
  const int64_t t = 1700000000000000;
  std::vector<uint8_t> rec = signed_request("data", t);
  EXPECT_EQ(rec[GS_OFF_DATA + NODETOKEN_OFF_PARAM], 5);
  ASSERT_EQ(nodetoken_verify(77, kPassword, rec.data(), t), NODETOKEN_OK);
  for (std::size_t i = 0; i < rec.size(); ++i) {
    if (i >= GS_OFF_DATA + NODETOKEN_OFF_MAC && i < GS_OFF_DATA + NODETOKEN_OFF_MAC + 4) continue;
    if (i == GS_OFF_DATALEN || i == GS_OFF_DATALEN + 1) continue;  // the length frames the data
    SCOPED_TRACE(i);
    std::vector<uint8_t> changed = rec;
    changed[i] ^= 0x01;
    EXPECT_EQ(nodetoken_verify(77, kPassword, changed.data(), t), NODETOKEN_BAD);
  }
  // The format byte and the maximum reply length, by name.
  std::vector<uint8_t> ebcdic = rec;
  ebcdic[GS_OFF_FORMAT] = GS_FMT_EBCDIC;
  EXPECT_EQ(nodetoken_verify(77, kPassword, ebcdic.data(), t), NODETOKEN_BAD);
  std::vector<uint8_t> shorter = rec;
  shorter[GS_OFF_MAXREPLY] ^= 0xFF;
  EXPECT_EQ(nodetoken_verify(77, kPassword, shorter.data(), t), NODETOKEN_BAD);
  // A data length that cuts the data short.
  std::vector<uint8_t> cut = rec;
  cut[GS_OFF_DATALEN] -= 1;
  EXPECT_EQ(nodetoken_verify(77, kPassword, cut.data(), t), NODETOKEN_BAD);
  cut[GS_OFF_DATALEN] = NODETOKEN_SIZE - 1;
  EXPECT_EQ(nodetoken_verify(77, kPassword, cut.data(), t), -1);
}

TEST(Token, FreshOnlyWithinTheWindowOfTheNodesClock) {
  const int64_t t = 1700000000000000;
  const std::vector<uint8_t> rec = signed_request("data", t);
  const int64_t w = NODETOKEN_WINDOW_US;
  struct Case {
    int64_t now;
    int32_t rc;
  } cases[] = {
      {t, NODETOKEN_OK},
      {t + w, NODETOKEN_OK},
      {t - w, NODETOKEN_OK},
      {t + w + 1, NODETOKEN_STALE},
      {t - w - 1, NODETOKEN_STALE},
      {t + 600LL * 1000000, NODETOKEN_STALE},
      {t - 600LL * 1000000, NODETOKEN_STALE},
      // Further than the 32 bits reach: the stamp reads as another time.
      {t + 3600LL * 1000000, NODETOKEN_BAD},
      // Whole turns of the 32 bits that travel: the high bits come from the
      // node's clock, and the MAC covers all of them.
      {t + (int64_t{1} << 32), NODETOKEN_BAD},
      {t - (int64_t{1} << 32), NODETOKEN_BAD},
      {t + 7 * (int64_t{1} << 32), NODETOKEN_BAD},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nodetoken_verify(77, kPassword, rec.data(), c.now), c.rc) << c.now - t;
}

TEST(Token, GuardRefusesEveryReplayWhileFreshAndForgetsOnlyStaleTokens) {
  const int64_t t = 1700000000000000;
  NODETOKEN_GUARD* g = nodetoken_guard_create(100000);
  const std::vector<uint8_t> captured = signed_request("stop", t);
  ASSERT_EQ(nodetoken_guard_check(g, captured.data(), t), NODETOKEN_OK);
  EXPECT_EQ(nodetoken_guard_check(g, captured.data(), t), NODETOKEN_SEEN);
  // Many other requests go by; the captured one is still refused.
  for (int i = 1; i <= 20000; ++i) {
    const std::vector<uint8_t> other = signed_request("stop", t + i);
    ASSERT_EQ(nodetoken_guard_check(g, other.data(), t + i), NODETOKEN_OK) << i;
  }
  EXPECT_EQ(nodetoken_guard_check(g, captured.data(), t + 20000), NODETOKEN_SEEN);
  EXPECT_EQ(nodetoken_guard_check(g, captured.data(), t + NODETOKEN_WINDOW_US), NODETOKEN_SEEN);
  // After the window it is stale, for the guard as for the verifier.
  const int64_t later = t + NODETOKEN_WINDOW_US + 1;
  EXPECT_EQ(nodetoken_guard_check(g, captured.data(), later), NODETOKEN_STALE);
  EXPECT_EQ(nodetoken_verify(77, kPassword, captured.data(), later), NODETOKEN_STALE);
  nodetoken_guard_destroy(g);

  // A full guard refuses new tokens rather than forget fresh ones; stale
  // ones make room.
  g = nodetoken_guard_create(2);
  EXPECT_EQ(nodetoken_guard_check(g, signed_request("a", t).data(), t), NODETOKEN_OK);
  EXPECT_EQ(nodetoken_guard_check(g, signed_request("b", t + 1).data(), t), NODETOKEN_OK);
  EXPECT_EQ(nodetoken_guard_check(g, signed_request("c", t + 2).data(), t), NODETOKEN_FULL);
  EXPECT_EQ(nodetoken_guard_check(g, signed_request("a", t).data(), t), NODETOKEN_SEEN);
  const int64_t t2 = t + NODETOKEN_WINDOW_US + 10;
  EXPECT_EQ(nodetoken_guard_check(g, signed_request("c", t2).data(), t2), NODETOKEN_OK);
  nodetoken_guard_destroy(g);
}

TEST_F(Engine, BusyRepliesAreRetried) {
  start({{kServerDetail, [](const gsfake::Request&, int call) {
            return call <= 3 ? gsfake::Reply::answer(GS_RC_BUSY) : gsfake::Reply::answer(0, "done");
          }}});
  uint16_t len = 0;
  ASSERT_EQ(send(kServerDetail, "query", 4, &len), 0);
  EXPECT_EQ(len, 4);
  const auto sends = with_function(*node_, kServerDetail);
  ASSERT_EQ(sends.size(), 4u);
  // Every send carries the request once, behind a fresh token.
  for (std::size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i].hdr.usDataLen, 5 + NODETOKEN_SIZE);
    EXPECT_EQ(std::string(sends[i].data.begin() + NODETOKEN_SIZE, sends[i].data.end()), "query");
    EXPECT_EQ(nodetoken_verify(nodetoken_time_param(kStartA.tm), kPassword,
                               record_of(sends[i]).data(), now()),
              0);
    if (i > 0) {
      EXPECT_NE(sends[i].data, sends[i - 1].data);
    }
  }
  EXPECT_EQ(with_function(*node_, kPwState).size(), 1u);
}

TEST_F(Engine, BusyFiveTimesGivesBusy) {
  start({{kServerDetail,
          [](const gsfake::Request&, int) { return gsfake::Reply::answer(GS_RC_BUSY); }}});
  EXPECT_EQ(send(kServerDetail, "query"), GS_RC_BUSY);
  EXPECT_EQ(with_function(*node_, kServerDetail).size(), 5u);
}

TEST_F(Engine, RefusedPasswordFetchesStateAndResendsOnce) {
  // The node restarted: its second password-state answer has a new start
  // time, and only a token made from it is accepted.
  start({{kPwState,
          [](const gsfake::Request&, int call) {
            return gsfake::Reply::answer(
                0, pw_state_answer(call == 1 ? kStartA : kStartB, 10, "NODE1"));
          }},
         {kStopPath, [](const gsfake::Request& r, int) {
            const bool good = nodetoken_verify(nodetoken_time_param(kStartB.tm), kPassword,
                                               record_of(r).data(), now()) == 0;
            return gsfake::Reply::answer(good ? 0 : GS_RC_WRITE_PASSWORD);
          }}});
  ASSERT_EQ(send(kStopPath, "map"), 0);
  EXPECT_EQ(functions(*node_), (std::vector<int16_t>{kPwState, kStopPath, kPwState, kStopPath}));
}

TEST_F(Engine, PasswordRefusedTwiceGivesTheCode) {
  start({{kServerDetail,
          [](const gsfake::Request&, int) { return gsfake::Reply::answer(GS_RC_READ_PASSWORD); }}});
  EXPECT_EQ(send(kServerDetail, "q"), GS_RC_READ_PASSWORD);
  EXPECT_EQ(functions(*node_),
            (std::vector<int16_t>{kPwState, kServerDetail, kPwState, kServerDetail}));
}

TEST_F(Engine, ReplyCodes) {
  start({{kServerDetail,
          [](const gsfake::Request&, int) { return gsfake::Reply::answer(0, "short"); }},
         {kServerUI, [](const gsfake::Request&,
                        int) { return gsfake::Reply::answer(GS_RC_SUSPENDED, "suspended"); }},
         {kStopPath,
          [](const gsfake::Request&, int) { return gsfake::Reply::answer(GS_RC_NO_SERVER); }}});
  uint16_t len = 0;
  EXPECT_EQ(send(kServerDetail, "q", 136, &len), NODAP_RC_SHORT_REPLY);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(send(kServerUI, "q", 372, &len), 0) << "a suspended node's answer stands";
  EXPECT_EQ(len, 9);
  EXPECT_EQ(send(kStopPath, "q", 0, &len), GS_RC_NO_SERVER);
  EXPECT_EQ(with_function(*node_, kStopPath).size(), 1u);
}

TEST_F(Engine, BrokenSessionIsReopenedForTheNodeOverview) {
  start({{kNodesInfo, [](const gsfake::Request& r, int) {
            return r.connection == 1 ? gsfake::Reply::hang_up()
                                     : gsfake::Reply::answer(0, std::string(124, 'n'));
          }}});
  uint16_t len = 0;
  ASSERT_EQ(send(kNodesInfo, "", 124, &len), 0);
  EXPECT_EQ(len, 124);
  EXPECT_EQ(node_->connections(), 2);
  const auto* reply = static_cast<const uint8_t*>(nodap::session_buffer(h_));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply) + GS_OFF_DATA, 124),
            std::string(124, 'n'));
  // Other functions are not reopened for: the broken session answers.
  node_->stop();
  EXPECT_NE(send(kServerDetail, "q"), 0);
}

TEST(NodapSessions, NodeThatIsDownGivesTheOpenFailure) {
  publish("DOWN", vstest::free_port());
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "DOWN", nullptr, 1, 64, 4), 0);
  EXPECT_GT(h, 0);
  const int32_t open_failure = nodap::validate_session(h, false);
  EXPECT_EQ(open_failure, GS_RC_NB_NOCALL);
  EXPECT_EQ(nodap::validate_session(h, true), 0);
  // The node overview tries to open it again, three times, and reports the
  // open failure.
  std::vector<uint8_t> rec(NODAP_BUFFER_SIZE);
  EXPECT_EQ(nodap::SrqRrsGSInt(h, rec.data(), "DOWN", kNodesInfo, 0, 124, nullptr), open_failure);
  EXPECT_EQ(nodap::validate_session(h, false), open_failure);
  EXPECT_EQ(CloSesNM(h), 0);
  EXPECT_EQ(CloSesNM(h), NODAP_RC_BAD_SESSION);
}

TEST(NodapSessions, ArgumentChecksAndHandles) {
  publish("DOWN", vstest::free_port());
  int16_t h = 0;
  struct Case {
    int16_t* handle;
    const char* oper;
    const char* node;
    const char* password;
    int32_t count, type, timeout;
    int32_t rc;
  } cases[] = {
      {nullptr, "OPER", "DOWN", nullptr, 1, 64, 0, 791},
      {&h, nullptr, "DOWN", nullptr, 1, 64, 0, 792},
      {&h, "", "DOWN", nullptr, 1, 64, 0, 792},
      {&h, "OPERATOR-NAME-17C", "DOWN", nullptr, 1, 64, 0, 792},
      {&h, "OPER", nullptr, nullptr, 1, 64, 0, 793},
      {&h, "OPER", "NODENAME9", nullptr, 1, 64, 0, 793},
      {&h, "OPER", "DOWN", "five5", 1, 64, 0, 794},
      {&h, "OPER", "DOWN", "ninechars", 1, 64, 0, 794},
      {&h, "OPER", "DOWN", nullptr, 0, 64, 0, 795},
      {&h, "OPER", "DOWN", nullptr, 1, 32, 0, 796},
      {&h, "OPER", "DOWN", nullptr, 1, 64, 128, 797},
      {&h, "OPER", "DOWN", nullptr, 1, 64, -1, 797},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OpnSesNM(c.handle, c.oper, c.node, c.password, c.count, c.type, c.timeout), c.rc)
        << c.rc;
  // An empty node name and no password are accepted.
  ASSERT_EQ(OpnSesNM(&h, "OPER", "", "", 1, 64, 0), 0);
  int16_t h2 = 0;
  ASSERT_EQ(OpnSesNM(&h2, "OPER", "DOWN", "secret", 1, 64, 0), 0);
  EXPECT_NE(h, h2);
  // The empty entry 0 ends the node table: the first node named takes it.
  int index = -1;
  ASSERT_EQ(nodap::FindNodeIndex(h, "OTHER", &index), 0);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(nodap::FindNodeIndex(h, "other", &index), 0);
  EXPECT_EQ(index, 1) << "node names are compared exactly";
  ASSERT_EQ(nodap::FindNodeIndex(h, "OTHER", &index), 0);
  EXPECT_EQ(index, 0);
  // ... and with it the password and the level given to OpnSesNM; later
  // entries start with a blank password.
  int16_t h3 = 0;
  ASSERT_EQ(OpnSesNM(&h3, "OPER", "", "passw1", 1, 64, 0), 0);
  ASSERT_EQ(nodap::FindNodeIndex(h3, "FIRST", &index), 0);
  ASSERT_EQ(index, 0);
  const nodap::NodeEntry& e0 = nodap::slot(h3)->node_table[0];
  EXPECT_EQ(std::string(e0.oper_pw, 8), "passw1  ");
  EXPECT_EQ(e0.level, 300);
  EXPECT_EQ(e0.pw_state, -1);
  ASSERT_EQ(nodap::FindNodeIndex(h3, "SECOND", &index), 0);
  EXPECT_EQ(std::string(nodap::slot(h3)->node_table[index].oper_pw, 8), "        ");
  // 512 nodes fill the table; a further name finds no entry.
  for (int i = 2; i < 512; ++i)
    ASSERT_EQ(nodap::FindNodeIndex(h3, ("N" + std::to_string(i)).c_str(), &index), 0);
  EXPECT_EQ(index, 511);
  EXPECT_EQ(nodap::FindNodeIndex(h3, "ONEMORE", &index), NODAP_RC_TABLE_FULL);
  ASSERT_EQ(nodap::FindNodeIndex(h3, "SECOND", &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(CloSesNM(h3), 0);
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{2048}, int16_t{2047}})
    EXPECT_EQ(nodap::validate_session(bad, true), NODAP_RC_BAD_SESSION) << bad;
  EXPECT_EQ(CloSesNM(h), 0);
  EXPECT_EQ(CloSesNM(h2), 0);
}

TEST(NodapSessions, TableHoldsSessionsUpTo2047) {
  publish("DOWN", vstest::free_port());
  std::vector<int16_t> handles;
  int32_t rc = 0;
  while (true) {
    int16_t h = 0;
    // An empty node name fails at once in GSLIB: no connection is tried.
    rc = OpnSesNM(&h, "OPER", "", nullptr, 1, 64, 0);
    if (rc != 0) break;
    handles.push_back(h);
  }
  EXPECT_EQ(rc, NODAP_RC_CAPACITY);
  EXPECT_EQ(handles.size(), 2047u);
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 2047);
  ASSERT_EQ(CloSesNM(1000), 0);
  int16_t again = 0;
  ASSERT_EQ(OpnSesNM(&again, "OPER", "", nullptr, 1, 64, 0), 0);
  EXPECT_EQ(again, 1000);
  for (int16_t h : handles) EXPECT_EQ(CloSesNM(h), 0);
}

TEST_F(Engine, BuiltReplyTravelsAndCorruptReplyIsRefused) {
  auto table = [](bool corrupt) {
    std::vector<uint8_t> a(NMR_AREA_SIZE);
    uint8_t* r = a.data();
    EXPECT_EQ(PutUIBegin(r, 2, 1044280000), 0);
    EXPECT_EQ(AddString(nmr_block(r), "Title", r + NMR_UI_TITLE), 0);
    EXPECT_EQ(PutUIRow(r, 41, NMR_COL_TEXT, "first", 2, 1000u, NMR_COL_END), 0);
    EXPECT_EQ(PutUIRow(r, 42, NMR_COL_TEXT, "second", NMR_COL_END), 0);
    int32_t len = 0;
    EXPECT_EQ(PrepStrResp(r, &len), 0);
    if (corrupt) {
      const uint32_t first = static_cast<uint32_t>(nmr_get32(r, NMR_OFF_BLOCK)) + NMB_HDR_SIZE;
      nmr_put32(r, first, static_cast<int32_t>(first) + 64);
    }
    return std::string(reinterpret_cast<const char*>(r), static_cast<std::size_t>(len));
  };
  start({{kServerDetail,
          [&](const gsfake::Request&, int) { return gsfake::Reply::answer(0, table(false)); }},
         {kServerUI,
          [&](const gsfake::Request&, int) { return gsfake::Reply::answer(0, table(true)); }}});
  uint16_t len = 0;
  ASSERT_EQ(send(kServerDetail, "q", 136, &len), 0);
  auto* r = static_cast<uint8_t*>(nodap::session_buffer(h_)) + GS_OFF_DATA;
  ASSERT_EQ(AcceptStrRespLen(r, len, nullptr), 0);
  EXPECT_STREQ(nmr_text(r, NMR_UI_TITLE), "Title");
  EXPECT_EQ(nmr_get32(r, NMR_UI_ROWS), 2);
  EXPECT_EQ(nmr_get32(r, NMR_UI_ROW0 + NMR_UI_ROW_SIZE + NMR_ROW_KEY), 42);
  EXPECT_STREQ(nmr_text(r, NMR_UI_ROW0 + NMR_ROW_TEXT0), "first");
  EXPECT_STREQ(nmr_text(r, NMR_UI_ROW0 + NMR_ROW_TEXT0 + 4), "1,000");
  EXPECT_STREQ(nmr_text(r, NMR_UI_ROW0 + NMR_UI_ROW_SIZE + NMR_ROW_TEXT0), "second");

  ASSERT_EQ(send(kServerUI, "q", 136, &len), 0);
  r = static_cast<uint8_t*>(nodap::session_buffer(h_)) + GS_OFF_DATA;
  EXPECT_EQ(AcceptStrRespLen(r, len, nullptr), NMR_RC_NO_SIZE);
}

TEST(ReplyCodeMessages, CatalogueTextForEachClass) {
  ntest::copy_catalogue();
  ntest::write_file("VSGBL.CFG", "zoz_name \"HOME\"\n");
  publish("NODE1", vstest::free_port());
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "NODE1", nullptr, 1, 64, 0), 0);
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {202, "The session handle is not valid"},
      {781, "Node NODE1 answered with too little data, return code 781"},
      {793, "Return code 793: argument 3 of the call is not valid"},
      {809, "No more node sessions can be opened"},
      {860, "Node NODE1 is busy: no server instance is available"},
      {854, "Node NODE1: there is no such server"},
      {883, "Node NODE1 is suspended"},
      {886, "The write password is missing or wrong"},
      {310, "The session to node NODE1 is closed"},
      {313, "Operator name OPER cannot be used on the network"},
      {320, "Node NODE1 does not answer"},
      {322, "Operator name OPER cannot be used on the network"},
      {309, "NetBIOS: no resource is available"},
      {352, "NetBIOS: the environment is not defined"},
      {350, "Message 350 is not in the message file"},
      {999, "The node management request failed, return code 999"},
      {0, "The node management request failed, return code 0"},
  };
  for (const Case& c : cases) {
    char text[200];
    ASSERT_EQ(GetNodeRCMsg(h, c.code, text, sizeof text), 0);
    EXPECT_STREQ(text, c.text) << c.code;
  }
  char cut[10];
  ASSERT_EQ(GetNodeRCMsg(h, 860, cut, sizeof cut), 0);
  EXPECT_STREQ(cut, "Node NODE");
  char none[8] = "same";
  EXPECT_EQ(GetNodeRCMsg(0, 860, none, sizeof none), NODAP_RC_BAD_SESSION);
  EXPECT_STREQ(none, "same");
  EXPECT_EQ(CloSesNM(h), 0);
  // 322 on this machine's own node.
  publish("HOME", vstest::free_port());
  ASSERT_EQ(OpnSesNM(&h, "OPER", "HOME", nullptr, 1, 64, 0), 0);
  char text[200];
  ASSERT_EQ(GetNodeRCMsg(h, 322, text, sizeof text), 0);
  EXPECT_STREQ(text, "Node HOME is not running on this machine");
  EXPECT_EQ(CloSesNM(h), 0);
}

TEST(ReplyCodeMessages, StateConnectionAndPasswordTexts) {
  ntest::copy_catalogue();
  std::vector<uint8_t> rec(NMR_AREA_SIZE);
  nmr_put32(rec.data(), NMR_OFF_TYPE, NMR_NODE_INFO);
  nmr_put32(rec.data(), NMR_NI_COUNT, 1);
  ASSERT_EQ(PrepStrBld(rec.data(), NMR_AREA_SIZE), 0);
  NM_STRBLK* b = nmr_block(rec.data());
  uint8_t* e = rec.data() + NMR_NI_ENTRY0;
  struct Case {
    int32_t (*add)(void*, void*, int32_t, const char*);
    int32_t value;
    const char* text;
  } cases[] = {
      {AddStatStr, 1, "Available"},     {AddStatStr, 7, "Suspended"},
      {AddStatStr, 8, "Not available"}, {AddStatStr, 5, "Unknown"},
      {AddConnStr, 3, "Local"},         {AddConnStr, 51, "Gateway"},
      {AddConnStr, 1, "Unknown"},       {AddPwdStr, 15, "Read and write"},
      {AddPwdStr, 5, "Unknown"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.add(b, e + NMR_NE_STATETEXT, c.value, "E"), 0);
    EXPECT_STREQ(nmr_text(rec.data(), NMR_NI_ENTRY0 + NMR_NE_STATETEXT), c.text) << c.value;
  }
  // A text cut at its maximum loses the blanks it then ends in.
  char out[32];
  EXPECT_EQ(GetMsgStr(out, 2543, 5, "E"), 5);
  EXPECT_STREQ(out, "Read");
  EXPECT_EQ(GetMsgStr(out, 2543, 128, "E"), 15);
  EXPECT_STREQ(out, "Read and write");
}

}  // namespace
