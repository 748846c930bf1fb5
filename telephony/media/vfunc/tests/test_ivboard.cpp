// Plays of VFUNC through the voice sub-server DLGVOICE on the simulated
// boards: what the channel plays is the segments' concatenation, a detach
// while a play runs, asynchronous plays answered to a test
// asynchronous-play responder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivtest.h"
#include "vptest.h"

namespace ivboard_test {

namespace {

using namespace ivtest;
using boothost::Reply;

constexpr int16_t kSess = 0;

class BoardServer {
  boothost::Host host_{4, 4, "IVTEST.CFG"};
  int32_t rc_ = -1;
  vptest::Lines lines_;

 public:
  explicit BoardServer(Db&) {
    boothost::catalogue();
    vptest::scramble(vptest::kParams, "VPDEF.DTA");
    vstest::write_file("IVTEST.CFG",
                       "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0\n;\n"
                       "TYPE=NIF\n  QUANTITY=4 DLL=TSTLINE\n;\n"
                       "TYPE=VP\n  QUANTITY=2 DLL=DLGVOICE DEF_FILE=VPDEF.DTA\n;\n"
                       "TYPE=IV\n  QUANTITY=2 DLL=VFUNC\n;\n");
    boothost::settle();
    rc_ = host_.boot();
    host_.start();
  }
  ~BoardServer() { host_.stop(); }
  bool ok() const { return rc_ == 0 && static_cast<bool>(lines_); }
  // Line, voice and voice-function instances attached to session 0.
  void attach() {
    const uint32_t before = lines_.count();
    const Reply l = host_.attach(kSess, COMP_NIF);
    ASSERT_EQ(l.ret.sFunRc, 0);
    line = l.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    lines_.wait(before, 1);
    const Reply v = host_.attach(kSess, COMP_VP);
    ASSERT_EQ(v.ret.sFunRc, 0);
    vp = v.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    const Reply i = host_.attach(kSess, COMP_IV);
    ASSERT_EQ(i.ret.sFunRc, 0);
    iv = i.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    chan = lines_->chan(line);
    SesSrvTbl[kSess][COMP_ASY] = 0;
  }
  void call() { ASSERT_EQ(lines_->call(line), 0); }
  void hangup() { ASSERT_EQ(lines_->hangup(line), 0); }
  int play(const std::vector<std::string>& keys, uint16_t code = vfunc::kReqPlay,
           Elements more = {}) {
    const vfunc::IvPlayCmd cmd{-1, 2, 1, 0};
    Elements e{{vfunc::IVD_PLAYCMD, b(cmd)}};
    for (auto& m : more) e.push_back(m);
    for (const auto& k : keys) e.emplace_back(vfunc::IVD_SEGMENT, seg(k));
    return client.send(iv, code, e);
  }
  boothost::Host& host() { return host_; }

  int16_t line = -1, vp = -1, iv = -1;
  int chan = -1;
  Client client{host_.session(kSess)};
};

}  // namespace

TEST(IvBoard, ThreeSegmentsPlayAsTheirConcatenation) {
  vptest::in_child([] {
    Db db;
    const Bytes a = pattern(3000, 1), big = pattern(200000, 2), c = pattern(5000, 3);
    db.voice("A", a);
    db.voice("BIG", big);
    db.voice("C", c);
    BoardServer sv(db);
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.attach();
    sv.call();
    ASSERT_EQ(vsim_capture(sv.chan, 1 << 20), 0);
    ASSERT_EQ(sv.play({"A", "BIG", "C"}), MSG_OK);
    const Reply rep = sv.client.reply(sv.iv);
    ASSERT_EQ(rep.rc, MSG_OK);
    EXPECT_EQ(rep.ret.sFunRc, 0);
    const auto p = rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP);
    EXPECT_EQ(uint16_t{p.reason}, 2);
    const int32_t pos = p.position;
    EXPECT_EQ(pos, 208000);
    Bytes played(1 << 20);
    played.resize(vsim_played(sv.chan, played.data(), played.size()));
    Bytes all = a;
    all.insert(all.end(), big.begin(), big.end());
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(played, all);
  });
}

TEST(IvBoard, HangUpEndsThePlayAndADetachDiscardsIt) {
  vptest::in_child([] {
    Db db;
    db.voice("BIG", pattern(200000, 2));
    BoardServer sv(db);
    ASSERT_TRUE(sv.ok());
    sv.attach();
    sv.call();
    // The caller hangs up while the play runs: reason 4.
    ASSERT_EQ(sv.play({"BIG"}), MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_PLAY, boothost::kAnswerWait), 0);
    sv.hangup();
    const Reply rep = sv.client.reply(sv.iv);
    EXPECT_EQ(rep.ret.sFunRc, 0);
    EXPECT_EQ(uint16_t{rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP).reason}, 4);

    // A new call; the play is left behind by a detach of the session's
    // voice function instance while it runs.
    sv.call();
    ASSERT_EQ(sv.play({"BIG", "BIG"}), MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_PLAY, boothost::kAnswerWait), 0);
    EXPECT_EQ(sv.host().detach(kSess, COMP_IV).ret.sFunRc, 0);
    // The voice sub-server goes on asking for chunks and ends without them;
    // its answer is late for the instance. Stopping it ends it sooner.
    int16_t mrc = -1;
    ts_stopplayreq(sv.client.pib(), COMP_VP, sv.vp, &mrc);
    const auto late = [] {
      for (const auto& l : boothost::log_lines())
        if (l.find("Sync error from comp=6") != std::string::npos ||
            l.find("detected late") != std::string::npos)
          return true;
      return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!late() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_TRUE(late()) << boothost::join(boothost::log_lines());
    // The instance serves a new session as before.
    const Reply i = sv.host().attach(kSess, COMP_IV);
    ASSERT_EQ(i.ret.sFunRc, 0);
    sv.iv = i.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    ASSERT_EQ(sv.play({"BIG"}), MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_PLAY, boothost::kAnswerWait), 0);
    ts_stopplayreq(sv.client.pib(), COMP_VP, sv.vp, &mrc);
    EXPECT_EQ(uint16_t{sv.client.reply(sv.iv).get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP).reason},
              12);
  });
}

TEST(IvBoard, AsynchronousPlayStartsCyclesAndIsStopped) {
  vptest::in_child([] {
    Db db;
    const Bytes a = pattern(1600, 1), c = pattern(800, 3);
    db.voice("A", a);
    db.voice("C", c);
    BoardServer sv(db);
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.attach();
    Responder asy(COMP_ASY, 0);
    const auto repeat = [](int32_t count, int32_t first) {
      const int32_t w[2] = {count, first};
      return Elements{{vfunc::IVD_REPEATCTL, b(w)}};
    };
    // On hook: -100, never started.
    ASSERT_EQ(sv.play({"A"}, vfunc::kReqAsyncPlay, repeat(1, 1)), MSG_OK);
    Reply r = sv.client.reply(sv.iv);
    EXPECT_EQ(r.ret.sFunRc, -100);
    EXPECT_EQ(r.find(vfunc::IVD_PLAYBEGREP), nullptr);
    EXPECT_EQ(asy.next(100).rc, MSG_NO_MSG_FOUND);

    sv.call();
    ASSERT_EQ(vsim_capture(sv.chan, 1 << 20), 0);
    // Repeat count 0: the list plays again and again until stopped.
    ASSERT_EQ(sv.play({"A", "C"}, vfunc::kReqAsyncPlay, repeat(0, 2)), MSG_OK);
    r = sv.client.reply(sv.iv);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.usFunc, vfunc::kReqAsyncPlay);
    EXPECT_EQ(r.get<uint32_t>(vfunc::IVD_PLAYBEGREP), 1u);
    const Msg start = asy.next();
    ASSERT_EQ(start.type(), vfunc::IVID_ASYNCSTART);
    const auto st = start.get<vfunc::IvAsyncStart>(vfunc::IVID_ASYNCSTART);
    EXPECT_EQ(st.func, 16);
    // The manager's instance follows the instances (one per session).
    EXPECT_EQ(st.manager, ausCompInstances[COMP_IV]);
    // Several cycles played: A once, then C again and again.
    const size_t want = a.size() + 5 * c.size();
    for (Bytes played;;) {
      if (vsim_played(sv.chan, nullptr, 0) >= want) {
        played.resize(1 << 20);
        played.resize(vsim_played(sv.chan, played.data(), played.size()));
        EXPECT_EQ(Bytes(played.begin(), played.begin() + a.size()), a);
        for (size_t at = a.size(); at + c.size() <= played.size(); at += c.size())
          EXPECT_EQ(Bytes(played.begin() + at, played.begin() + at + c.size()), c);
        break;
      }
      std::this_thread::yield();
    }
    // The stop goes through the manager to the voice sub-server.
    const uint16_t stop[4] = {vfunc::IVID_ASYNCSTOP, 4, static_cast<uint16_t>(sv.iv), 2};
    ASSERT_EQ(
        TSMsgPut(MSG_ADDR(COMP_IV, st.manager), asy.pib(), MSG_PRIORITY_HIGH, sizeof stop, stop),
        MSG_OK);
    const Msg end = asy.next();
    ASSERT_EQ(end.type(), vfunc::IVD_ASYNCEND);
    EXPECT_EQ(end.get<int32_t>(vfunc::IVD_ASYNCEND), 3);
    EXPECT_EQ(end.get<uint16_t>(vfunc::IVD_PLAYREP), 12);
    // Nothing is left to the requester.
    EXPECT_EQ(sv.client.reply(sv.iv, 100).rc, MSG_NO_MSG_FOUND);
  });
}

}  // namespace ivboard_test
