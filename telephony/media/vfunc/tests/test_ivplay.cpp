// The play engine against a test voice responder that paces and answers
// as the voice sub-server does: the play requests and continuations a list
// of segments turns into, long segments in read-ahead chunks, play
// positions, missing and incompatible segments, the renderers' reasons.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apscl.h"
#include "hubrfix.h"
#include "ivtest.h"
#include "modbind.h"
#include "phglobal.h"
#include "vfunc.h"
#include "vpmsgs.h"

namespace ivplay_test {

namespace {

using namespace ivtest;
using namespace boothost;

constexpr int16_t kIv = 0;
constexpr int16_t kSess = 0;

// VFUNC alone; the voice, text, TDD and ADSI instances of session 0 are
// responders of the test.
struct Rig {
  explicit Rig(Db&) {
    catalogue();
    vstest::write_file("BOOT.CFG",
                       "TYPE=INF TOTAL_VR=0 TOTAL_TTS=0 ;\nTYPE=IV QUANTITY=1 DLL=VFUNC ;\n");
    rc = h.boot();
    h.start();
    // Session 0 takes the instance; its partners are the responders.
    const int16_t attach[2] = {kSess, 1};
    Responder(COMP_SESSIONS, 0).signal(MSG_ADDR(COMP_IV, kIv), TSID_ATTACH, attach, sizeof attach);
    for (int comp : {COMP_VP, COMP_TTS, COMP_TDD, COMP_ADS, COMP_VR, COMP_ASY})
      SesSrvTbl[kSess][comp] = 0;
  }
  ~Rig() { h.stop(); }

  // Play request 5 of `segs` on a transient stream.
  int play(const std::vector<std::string>& keys, uint16_t pos = 1, int32_t at = 0,
           int16_t stream = -1, Elements more = {}, uint16_t code = vfunc::kReqPlay) {
    const vfunc::IvPlayCmd cmd{stream, 2, pos, at};
    Elements e{{vfunc::IVD_PLAYCMD, b(cmd)}};
    for (auto& m : more) e.push_back(m);
    for (const auto& k : keys) e.emplace_back(vfunc::IVD_SEGMENT, seg(k, seg_type(k)));
    return client.send(kIv, code, e);
  }
  static uint16_t seg_type(const std::string& k) {
    if (k.rfind("TXT", 0) == 0) return 4;
    if (k.rfind("TDD", 0) == 0) return 6;
    if (k.rfind("ADS", 0) == 0) return 7;
    return 3;
  }

  Host h{2, 1, "BOOT.CFG"};
  int rc = -1;
  Client client{h.session(0)};
  Responder vp{COMP_VP, 0};
};

// A chunk the voice responder got: its bytes (read through the address)
// and its flags.
struct Chunk {
  Bytes data;
  uint16_t flags = 0;
  bool request = false;
};

Chunk chunk_of(const Msg& m) {
  Chunk c;
  if (const Bytes* p = m.find(VPD_PLAYCMD); p != nullptr && m.type() == TSD_REQ) {
    VPD_PLAYCMD_DATA d{};
    std::memcpy(&d, p->data(), sizeof d);
    const auto* at = static_cast<const uint8_t*>(d.pvChunk);
    c.data.assign(at, at + d.ulChunkLen);
    c.flags = d.usChunkCtl;
    c.request = true;
  } else if (const Bytes* q = m.find(IVID_PLAYCONT)) {
    IVID_PLAYCONT_DATA d{};
    std::memcpy(&d, q->data(), sizeof d);
    const auto* at = static_cast<const uint8_t*>(d.pvChunk);
    c.data.assign(at, at + d.ulChunkLen);
    c.flags = d.usFlags;
  }
  return c;
}

// Plays the part of the voice sub-server: a pace response after every
// chunk that asks for one, until the last; the chunks got.
std::vector<Chunk> pace(Responder& vp, uint32_t* from) {
  std::vector<Chunk> got;
  for (;;) {
    const Msg m = vp.next();
    if (m.rc != MSG_OK) break;
    *from = m.from;
    got.push_back(chunk_of(m));
    const uint16_t f = got.back().flags;
    if ((f & (VP_CHUNK_LAST | VP_CONT_LAST)) != 0) break;
    const int16_t zero = 0;
    vp.signal(m.from, IVID_PLAYRESP, &zero, sizeof zero);
  }
  return got;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool logged(const std::string& line) {
  for (const auto& l : log_lines())
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(IvPlay, SegmentListsBecomeOneRequestAndPacedContinuations) {
  in_child([] {
    Db db;
    const Bytes a = pattern(3000, 1), b2 = pattern(5000, 2), c3 = pattern(700, 3);
    const Bytes big = pattern(200000, 4);
    db.voice("A", a);
    db.voice("B", b2);
    db.voice("C", c3);
    db.voice("BIG", big);
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    struct Case {
      const char* what;
      std::vector<std::string> keys;
      std::vector<std::pair<size_t, uint16_t>> chunks;  // length, flags
      Bytes all;
    };
    const std::vector<Case> cases{
        {"one cached segment", {"A"}, {{3000, VP_CHUNK_LAST}}, a},
        {"three segments",
         {"A", "B", "C"},
         {{3000, VP_CHUNK_PACE}, {5000, VP_CONT_PACE}, {700, VP_CONT_LAST}},
         concat({a, b2, c3})},
        {"a segment in parts",
         {"BIG"},
         {{61440, VP_CHUNK_PACE},
          {61440, VP_CONT_PACE},
          {61440, VP_CONT_PACE},
          {15680, VP_CONT_LAST}},
         big},
        {"a segment in parts between others",
         {"A", "BIG", "C"},
         {{3000, VP_CHUNK_PACE},
          {61440, VP_CONT_PACE},
          {61440, VP_CONT_PACE},
          {61440, VP_CONT_PACE},
          {15680, VP_CONT_PACE},
          {700, VP_CONT_LAST}},
         concat({a, big, c3})},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(r.play(c.keys), MSG_OK);
      uint32_t from = 0;
      const std::vector<Chunk> got = pace(r.vp, &from);
      ASSERT_EQ(got.size(), c.chunks.size());
      Bytes all;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].request, i == 0) << i;
        EXPECT_EQ(got[i].data.size(), c.chunks[i].first) << i;
        EXPECT_EQ(got[i].flags, c.chunks[i].second) << i;
        all.insert(all.end(), got[i].data.begin(), got[i].data.end());
      }
      EXPECT_EQ(all, c.all);
      // Nothing more until the voice sub-server answers: end of data.
      EXPECT_EQ(r.vp.next(100).rc, MSG_NO_MSG_FOUND);
      ASSERT_EQ(r.vp.answer(from, 0, 0, VP_REASON_EOD, static_cast<int32_t>(all.size())), MSG_OK);
      const Reply rep = r.client.reply(kIv);
      ASSERT_EQ(rep.rc, MSG_OK);
      EXPECT_EQ(rep.ret.sFunRc, 0);
      EXPECT_EQ(rep.ret.usFunc, 1);
      const auto p = rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP);
      EXPECT_EQ(uint16_t{p.reason}, 2);
      const int32_t pos = p.position;
      EXPECT_EQ(pos, static_cast<int32_t>(all.size()));
      // The transient stream was closed after the reply.
      EXPECT_EQ(r.client.ask(kIv, vfunc::kReqClose, {{vfunc::IVD_CLOSECMD, i16(1)}}).ret.sFunRc, 2);
    }
  });
}

TEST(IvPlay, PlayPositionsSkipFromWhereTheLastPlayEnded) {
  in_child([] {
    Db db;
    const Bytes big = pattern(150000, 9);
    db.voice("BIG", big);
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    // An open stream keeps its segments and its position between plays.
    const Reply open = r.client.ask(
        kIv, vfunc::kReqOpen, {{vfunc::IVD_OPENCMD, i16(1)}, {vfunc::IVD_SEGMENT, seg("BIG")}});
    const int16_t s = open.get<int16_t>(vfunc::IVD_OPENREP);
    struct Case {
      const char* what;
      uint16_t pos;
      int32_t at;
      int32_t stop_after;  // bytes the responder reports played
      int32_t first;       // offset of the first byte sent
      std::vector<size_t> lengths;
    };
    // After each play the position is where it started plus what was played.
    const std::vector<Case> cases{
        {"from the start", 1, 0, 5000, 0, {61440, 61440, 27120}},
        {"relative: 10,000 past the end", 6, 10000, 1000, 15000, {46440, 61440, 27120}},
        {"continue", 2, 0, 0, 16000, {45440, 61440, 27120}},
        {"absolute into the second chunk", 5, 70000, 0, 70000, {0, 52880, 27120}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(r.play({}, c.pos, c.at, s), MSG_OK);
      uint32_t from = 0;
      const std::vector<Chunk> got = pace(r.vp, &from);
      ASSERT_EQ(got.size(), c.lengths.size());
      Bytes all;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data.size(), c.lengths[i]) << i;
        all.insert(all.end(), got[i].data.begin(), got[i].data.end());
      }
      EXPECT_EQ(all, Bytes(big.begin() + c.first, big.end()));
      r.vp.answer(from, 0, 0, VP_REASON_STOPPED, c.stop_after);
      const Reply rep = r.client.reply(kIv);
      const auto p = rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP);
      EXPECT_EQ(uint16_t{p.reason}, 12);
      const int32_t pos = p.position;
      EXPECT_EQ(pos, c.first + c.stop_after);
    }
  });
}

TEST(IvPlay, MissingAndIncompatibleSegmentsAreReportedAndSkipped) {
  in_child([] {
    Db db;
    const Bytes a = pattern(3000, 1), c = pattern(900, 3);
    db.voice("A", a);
    db.voice("C", c);
    db.voice("SLOW", pattern(2000, 5), voice_props(2, 6000, 8));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    struct Case {
      const char* what;
      std::vector<std::string> keys;
      std::vector<std::pair<size_t, uint16_t>> chunks;
      int16_t rc;
      std::vector<std::pair<std::string, int16_t>> missing;
      std::vector<std::string> msgs;
    };
    const std::vector<Case> cases{
        {"missing in the middle",
         {"A", "NONE", "C"},
         {{3000, VP_CHUNK_PACE}, {900, VP_CONT_LAST}},
         0,
         {{"NONE", 1}},
         {"Voice segment NONE of database VOICE.DB is missing or cannot be played: it is "
          "skipped"}},
        {"missing last: a one-byte last chunk",
         {"A", "NONE"},
         {{3000, VP_CHUNK_PACE}, {1, VP_CONT_LAST}},
         0,
         {{"NONE", 1}},
         {}},
        {"another rate",
         {"A", "SLOW"},
         {{3000, VP_CHUNK_PACE}, {1, VP_CONT_LAST}},
         6,
         {{"SLOW", 6}},
         {"The voice segments of one play differ in their encoding",
          "The play's first voice segment is recorded as 8000*8 MULAW-PCM", "Segment  VOICE.DB A",
          "This voice segment is recorded as 6000*8 MULAW-PCM", "Segment  VOICE.DB SLOW"}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      std::vector<Chunk> got;
      Reply rep;
      const auto out = messages([&] {
        ASSERT_EQ(r.play(k.keys), MSG_OK);
        uint32_t from = 0;
        got = pace(r.vp, &from);
        r.vp.answer(from, 0, 0, VP_REASON_EOD, 0);
        rep = r.client.reply(kIv);
      });
      ASSERT_EQ(got.size(), k.chunks.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data.size(), k.chunks[i].first) << i;
        EXPECT_EQ(got[i].flags, k.chunks[i].second) << i;
      }
      EXPECT_EQ(rep.ret.sFunRc, k.rc);
      std::vector<std::pair<std::string, int16_t>> missing;
      for (const auto& [type, data] : rep.elements) {
        if (type != vfunc::IVD_MISSSEG) continue;
        vfunc::IvMissSeg m{};
        std::memcpy(&m, data.data(), sizeof m);
        std::string key(m.key, 16);
        key.erase(key.find_last_not_of(' ') + 1);
        missing.emplace_back(key, m.code);
      }
      EXPECT_EQ(missing, k.missing);
      EXPECT_TRUE(in_order(out, k.msgs)) << join(out);
    }
    // Nothing to play at all: 33, no request to the voice sub-server.
    ASSERT_EQ(r.play({"NONE", "NONE2"}), MSG_OK);
    const Reply none = r.client.reply(kIv);
    EXPECT_EQ(none.ret.sFunRc, 33);
    EXPECT_EQ(r.vp.next(100).rc, MSG_NO_MSG_FOUND);
  });
}

TEST(IvPlay, RenderersReasonsMapToReplyReasons) {
  in_child([] {
    Db db;
    db.voice("A", pattern(100, 1));
    db.text("TXT1", "hello there");
    db.text("TDD1", "tdd text", 6);
    Bytes script;
    auto fn = [&](const std::string& name, const std::string& data) {
      std::string n = name;
      n.resize(25, ' ');
      script.insert(script.end(), n.begin(), n.end());
      const uint16_t l = static_cast<uint16_t>(data.size());
      script.push_back(static_cast<uint8_t>(l & 0xFF));
      script.push_back(static_cast<uint8_t>(l >> 8));
      script.insert(script.end(), data.begin(), data.end());
    };
    fn("FIRST", "abc");
    fn("MENU", "menu-data");
    db.adsi("ADS1", script, 1);
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    struct Case {
      std::string key;
      int comp;
      int16_t reason;
      uint16_t reply;
    };
    std::vector<Case> cases;
    for (auto [in, out] : std::vector<std::pair<int16_t, uint16_t>>{{22, 3},
                                                                    {23, 2},
                                                                    {24, 4},
                                                                    {25, 12},
                                                                    {26, 5},
                                                                    {27, 13},
                                                                    {28, 14},
                                                                    {29, 6},
                                                                    {30, 99},
                                                                    {31, 2},
                                                                    {32, 19},
                                                                    {33, 99}})
      cases.push_back({"A", COMP_VP, in, out});
    for (auto [in, out] :
         std::vector<std::pair<int16_t, uint16_t>>{{52, 3}, {53, 2}, {54, 4}, {55, 19}, {56, 98}})
      cases.push_back({"TXT1", COMP_TTS, in, out});
    for (auto [in, out] : std::vector<std::pair<int16_t, uint16_t>>{
             {62, 3}, {63, 2}, {64, 4}, {65, 96}, {67, 96}, {68, 12}, {69, 96}})
      cases.push_back({"TDD1", COMP_TDD, in, out});
    for (auto [in, out] : std::vector<std::pair<int16_t, uint16_t>>{
             {71, 2}, {72, 4}, {73, 16}, {74, 17}, {75, 18}, {76, 12}, {77, 95}})
      cases.push_back({"ADS1", COMP_ADS, in, out});
    const std::string menu = "MENU";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key + " " + std::to_string(c.reason));
      Responder who(static_cast<int16_t>(c.comp), 0);
      const bool adsi = c.comp == COMP_ADS;
      ASSERT_EQ(r.play({c.key}, adsi ? 7 : 1, 0, -1,
                       adsi ? Elements{{vfunc::IVD_ADSIFUNC, Bytes(menu.begin(), menu.end())}}
                            : Elements{}),
                MSG_OK);
      const Msg m = who.next();
      ASSERT_EQ(m.type(), TSD_REQ);
      if (c.comp == COMP_TTS || c.comp == COMP_TDD) {
        const auto t = m.get<vfunc::IvTextPlay>(vfunc::kPlayData);
        const std::string text(static_cast<const char*>(t.data), t.length);
        EXPECT_EQ(text, c.comp == COMP_TTS ? "hello there" : "tdd text");
        EXPECT_EQ(t.last, 0x8000);
      } else if (adsi) {
        const auto a = m.get<vfunc::IvAdsiPlay>(vfunc::kAdsiPlay);
        EXPECT_EQ(std::string(static_cast<const char*>(a.data), a.length), "menu-data");
        EXPECT_EQ(a.kind, 22);
      }
      who.answer(m.from, 0, 0, c.reason, 0, 'x');
      const Reply rep = r.client.reply(kIv);
      EXPECT_EQ(rep.ret.sFunRc, 0);
      EXPECT_EQ(rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP).reason, c.reply);
      if (c.comp == COMP_VP && c.reason == 28) {
        EXPECT_EQ(rep.get<uint32_t>(vfunc::IVD_VCEDATA), uint32_t{'x'} << 16);
      }
    }
    // Partner results: passed on, the voice's and text's own mapped.
    struct Res {
      std::string key;
      int comp;
      int16_t rc;
      int16_t want;
    };
    for (const Res& c : std::vector<Res>{{"A", COMP_VP, 40, 34},
                                         {"A", COMP_VP, 41, 35},
                                         {"A", COMP_VP, 42, 38},
                                         {"A", COMP_VP, 43, 39},
                                         {"A", COMP_VP, -100, -100},
                                         {"TXT1", COMP_TTS, 11, 39},
                                         {"TXT1", COMP_TTS, 12, 12}}) {
      SCOPED_TRACE(c.key + " rc " + std::to_string(c.rc));
      Responder who(static_cast<int16_t>(c.comp), 0);
      ASSERT_EQ(r.play({c.key}), MSG_OK);
      const Msg m = who.next();
      who.answer(m.from, c.rc, 7, 0, 0, 0, false);
      const Reply rep = r.client.reply(kIv);
      EXPECT_EQ(rep.ret.sFunRc, c.want);
      EXPECT_EQ(int32_t{rep.ret.lAux}, 7);
    }
    // An answer from a component that serves no play: 97.
    ASSERT_EQ(r.play({"A"}), MSG_OK);
    const Msg m = r.vp.next();
    Responder ext(COMP_EXT, 0);
    ext.pib()->ulMsgId = r.vp.pib()->ulMsgId;
    ext.answer(MSG_ADDR(COMP_IV, kIv), 0, 0, 23);
    EXPECT_EQ(r.client.reply(kIv).ret.sFunRc, 97);
    EXPECT_TRUE(logged("ivf_resp() received response from unknown component 11"));
    // The voice sub-server's answer comes too late: logged, nothing sent.
    r.vp.answer(m.from, 0, 0, VP_REASON_EOD);
    ASSERT_EQ(r.client.ask(kIv, vfunc::kReqClose, {{vfunc::IVD_CLOSECMD, i16(1)}}).ret.sFunRc, 2);
    EXPECT_TRUE(logged("ivf_resp() Recv resp, none pending - Sync error from comp=6"));
  });
}

TEST(IvPlay, ClientElementsReadAsAddressesAreNeverPassedOn) {
  in_child([] {
    Db db;
    db.voice("A", pattern(100, 1));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    static const uint8_t secret[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VPD_PLAYCMD_DATA forged{};
    forged.pvChunk = secret;
    forged.ulChunkLen = sizeof secret;
    forged.usChunkCtl = VP_CHUNK_LAST;
    const vfunc::IvAdsiPlay adsi{secret, sizeof secret, 11, 0};
    const IVID_PLAYCONT_DATA cont{secret, sizeof secret, VP_CONT_LAST};
    for (const auto& [type, data] : Elements{
             {VPD_PLAYCMD, b(forged)}, {vfunc::kAdsiPlay, b(adsi)}, {IVID_PLAYCONT, b(cont)}}) {
      SCOPED_TRACE(type);
      ASSERT_EQ(r.play({"A"}, 1, 0, -1, {{type, data}}), MSG_OK);
      const Reply rep = r.client.reply(kIv);
      EXPECT_EQ(rep.ret.sFunRc, 1);
      EXPECT_EQ(int32_t{rep.ret.lAux}, 100);
      EXPECT_EQ(r.vp.next(100).rc, MSG_NO_MSG_FOUND);
    }
    // Other elements go on, in order, before the play command.
    const VPD_ADSICONT_DATA ctl{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(r.play({"A"}, 1, 0, -1, {{VPD_ADSICONT, b(ctl)}, {999, i16(7)}}), MSG_OK);
    const Msg m = r.vp.next();
    ASSERT_EQ(m.elements.size(), 4u);
    EXPECT_EQ(m.elements[1].first, VPD_ADSICONT);
    EXPECT_EQ(m.elements[2].first, 999);
    EXPECT_EQ(m.elements[3].first, VPD_PLAYCMD);
    r.vp.answer(m.from, 0, 0, VP_REASON_EOD, 100);
    EXPECT_EQ(r.client.reply(kIv).ret.sFunRc, 0);
  });
}

TEST(IvPlay, AsynchronousPlayStartsOnlyOnAConnectedLine) {
  in_child([] {
    Db db;
    db.voice("A", pattern(100, 1));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Responder vr(COMP_VR, 0), asy(COMP_ASY, 0);
    struct Case {
      const char* what;
      VPID_STATUSREP_DATA status;
      uint16_t tone;   // default tone action
      int32_t voice;   // voice action (3 none)
      int vr;          // -1 not attached, else the support answer
      int16_t rc;      // immediate result
      int32_t begrep;  // IVD_PLAYBEGREP {started, why}, -1 none
    };
    const int32_t kStarted = 1, kWhy1 = 1 << 16, kWhy2 = 2 << 16;
    const std::vector<Case> cases{
        {"on hook", {VP_HOOK_ON, VP_CALL_CONNECTED, 0}, 3, 3, 0, -100, -1},
        {"disconnected", {VP_HOOK_OFF, VP_CALL_GONE, 0}, 3, 3, 0, 0, kWhy2},
        {"tones buffered", {VP_HOOK_OFF, VP_CALL_CONNECTED, 2}, 2, 3, 0, 0, kWhy1},
        {"tones but not ending", {VP_HOOK_OFF, VP_CALL_CONNECTED, 2}, 3, 3, 0, 0, kStarted},
        {"no recognition", {VP_HOOK_OFF, VP_CALL_CONNECTED, 0}, 3, 1, -1, 35, -1},
        {"recognition type refused", {VP_HOOK_OFF, VP_CALL_CONNECTED, 0}, 3, 1, 0, 34, -1},
        {"recognition", {VP_HOOK_OFF, VP_CALL_CONNECTED, 0}, 3, 1 | (7 << 16), 1, 0, kStarted},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SesSrvTbl[kSess][COMP_VR] = c.vr < 0 ? -1 : 0;
      uint16_t tones[17] = {c.tone};
      const int32_t rep[2] = {1, 1};
      Elements more{{vfunc::IVD_TONES, b(tones)}, {vfunc::IVD_REPEATCTL, b(rep)}};
      if (c.voice != 3) more.emplace_back(vfunc::IVD_SETVOICE, b(c.voice));
      ASSERT_EQ(r.play({"A"}, 1, 0, -1, more, vfunc::kReqAsyncPlay), MSG_OK);
      const Msg st = r.vp.next();
      ASSERT_EQ(st.type(), VPID_STATUS);
      r.vp.signal(st.from, VPID_STATUSREP, &c.status, sizeof c.status);
      if (c.vr >= 0 && c.voice != 3 && c.rc != -100 && c.begrep != kWhy1 && c.begrep != kWhy2) {
        const Msg q = vr.next();
        ASSERT_EQ(q.type(), vfunc::VRID_SUPPREQ);
        const auto ask = q.get<std::array<uint16_t, 2>>(vfunc::VRID_SUPPREQ);
        EXPECT_EQ(ask[0], 32);
        EXPECT_EQ(ask[1], c.voice >> 16);
        const int16_t support = static_cast<int16_t>(c.vr);
        vr.signal(q.from, vfunc::VRID_SUPPREQ + 1, &support, sizeof support);
      }
      const Reply rep2 = r.client.reply(kIv);
      EXPECT_EQ(rep2.ret.sFunRc, c.rc);
      EXPECT_EQ(rep2.ret.usFunc, vfunc::kReqAsyncPlay);
      if (c.begrep < 0) {
        EXPECT_EQ(rep2.find(vfunc::IVD_PLAYBEGREP), nullptr);
      } else {
        EXPECT_EQ(rep2.get<int32_t>(vfunc::IVD_PLAYBEGREP), c.begrep);
      }
      if (c.begrep != kStarted) {
        EXPECT_EQ(r.vp.next(100).rc, MSG_NO_MSG_FOUND);
        continue;
      }
      EXPECT_EQ(asy.next().type(), vfunc::IVID_ASYNCSTART);
      const Msg play = r.vp.next();
      ASSERT_EQ(play.type(), TSD_REQ);
      // Ended by the recognised word: the end tells it (1), with the word.
      r.vp.answer(play.from, 0, 0, VP_REASON_VR12, 0, 'k');
      const Msg end = asy.next();
      ASSERT_EQ(end.type(), vfunc::IVD_ASYNCEND);
      EXPECT_EQ(end.get<int32_t>(vfunc::IVD_ASYNCEND), 1);
      EXPECT_EQ(end.get<uint16_t>(vfunc::IVD_PLAYREP), 14);
      EXPECT_EQ(r.client.reply(kIv, 100).rc, MSG_NO_MSG_FOUND);
    }
  });
}

TEST(IvPlay, ALongSegmentIsReadTwoChunksAheadInStepWithThePlay) {
  in_child([] {
    Db db;
    const Bytes big = pattern(200000, 6);
    db.voice("BIG", big);
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    struct Entries {
      VFUNC_TEST_STATE_FN state;
    };
    vs::Plugin<Entries> vf("VFUNC", std::array{vs::entry<&Entries::state>("VFUNC_TestState")});
    ASSERT_TRUE(vf);
    // The instance's reads once it has handled what came before: a message
    // it answers at once (an unknown element) follows in its queue.
    const auto reads = [&] {
      const uint16_t m[3] = {999, 2, 0};
      EXPECT_EQ(TSMsgPut(MSG_ADDR(COMP_IV, kIv), r.client.pib(), MSG_PRIORITY_MED, sizeof m, m),
                MSG_OK);
      EXPECT_EQ(r.client.reply(kIv).ret.sFunRc, -2);
      VFUNC_TEST_STATE st{};
      vf->state(kIv, &st);
      return st.db_reads;
    };
    const int32_t before = reads();
    ASSERT_EQ(r.play({"BIG"}), MSG_OK);
    Msg m = r.vp.next();
    ASSERT_EQ(m.type(), TSD_REQ);
    // The header and the 15 cached records, then two chunks of 15 read ahead.
    EXPECT_EQ(reads() - before, 1 + 15 + 30);
    // The dump shows the play in progress.
    const std::string dump = written([&](FILE* f) {
      for (TS_DLLREC* d : r.h.modules()) {
        int16_t comp = 0;
        uint32_t type = 0;
        char name[64];
        d->pfnIdentify(r.h.init(), name, sizeof name, &type, &comp);
        if (comp == COMP_IV) d->pfnDump(r.h.init(), f);
      }
    });
    for (const char* line :
         {"      orig_req_code=1\n", "      play_cont_type=3\n", "      segs_remain=0\n",
          "      trans_stream=1\n", "      nc_next=2 nc_free=0 nc_key_num=45\n",
          "      curr_vox_pos=0 targ_vox_pos=0\n"})
      EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
    const int16_t zero = 0;
    // Each pace response takes one chunk and reads the next (the last 4
    // records), until nothing is left to read.
    for (const int32_t want : {50, 50, 50}) {
      r.vp.signal(m.from, IVID_PLAYRESP, &zero, sizeof zero);
      m = r.vp.next();
      ASSERT_EQ(m.type(), IVID_PLAYCONT);
      EXPECT_EQ(reads() - before, want);
    }
    EXPECT_EQ(m.get<IVID_PLAYCONT_DATA>(IVID_PLAYCONT).usFlags, VP_CONT_LAST);
    r.vp.answer(m.from, 0, 0, VP_REASON_EOD, 200000);
    EXPECT_EQ(r.client.reply(kIv).ret.sFunRc, 0);
    // Played again: the cached part comes from the cache, the rest from the
    // database again.
    const int32_t again = reads();
    ASSERT_EQ(r.play({"BIG"}), MSG_OK);
    uint32_t from = 0;
    EXPECT_EQ(pace(r.vp, &from).size(), 4u);
    r.vp.answer(from, 0, 0, VP_REASON_EOD, 200000);
    EXPECT_EQ(r.client.reply(kIv).ret.sFunRc, 0);
    EXPECT_EQ(reads() - again, 34);
  });
}

TEST(IvPlay, ALongTextGoesToTheRendererWithItsContinuationsAtOnce) {
  in_child([] {
    Db db;
    std::string text;
    for (int i = 0; text.size() < 40000; ++i) text += "word" + std::to_string(i) + " ";
    db.text("TXTLONG", text);
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Responder tts(COMP_TTS, 0);
    uint16_t tones[17] = {2};
    ASSERT_EQ(r.play({"TXTLONG"}, 1, 0, -1, {{vfunc::IVD_TONES, b(tones)}}), MSG_OK);
    const Msg m = tts.next();
    ASSERT_EQ(m.type(), TSD_REQ);
    const auto first = m.get<vfunc::IvTextPlay>(vfunc::kPlayData);
    EXPECT_EQ(first.last, 0);
    EXPECT_EQ(first.control, 0x10);  // tones end the speech
    std::string got(static_cast<const char*>(first.data), static_cast<size_t>(first.length));
    // The rest follows without waiting for the renderer, the last marked.
    for (;;) {
      const Msg c = tts.next();
      ASSERT_EQ(c.type(), IVID_PLAYCONT);
      const auto d = c.get<IVID_PLAYCONT_DATA>(IVID_PLAYCONT);
      got.append(static_cast<const char*>(d.pvChunk), d.ulChunkLen);
      if (d.usFlags == VP_CONT_LAST) break;
    }
    EXPECT_EQ(got, text);
    tts.answer(m.from, 0, 0, 53);
    const Reply rep = r.client.reply(kIv);
    EXPECT_EQ(rep.ret.sFunRc, 0);
    EXPECT_EQ(uint16_t{rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP).reason}, 2);
  });
}

TEST(IvPlay, AListOfVoiceAndTextSegmentsChangesRendererAtTheSegmentsEnd) {
  in_child([] {
    Db db;
    const Bytes a = pattern(3000, 1);
    db.voice("A", a);
    db.text("TXT1", "first");
    db.text("TXT2", "second");
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Responder tts(COMP_TTS, 0);
    ASSERT_EQ(r.play({"A", "TXT1", "TXT2"}), MSG_OK);
    uint32_t from = 0;
    // The voice play ends with a one-byte last chunk before the text.
    const std::vector<Chunk> got = pace(r.vp, &from);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, a);
    EXPECT_EQ(got[1].data.size(), 1u);
    EXPECT_EQ(tts.next(100).rc, MSG_NO_MSG_FOUND);
    r.vp.answer(from, 0, 0, VP_REASON_EOD, 3001);
    // Each text segment is a request of its own, the next on the end of the last.
    for (const std::string want : {"first", "second"}) {
      const Msg m = tts.next();
      ASSERT_EQ(m.type(), TSD_REQ);
      const auto t = m.get<vfunc::IvTextPlay>(vfunc::kPlayData);
      EXPECT_EQ(std::string(static_cast<const char*>(t.data), static_cast<size_t>(t.length)), want);
      EXPECT_EQ(t.last, 0x8000);
      tts.answer(m.from, 0, 0, 53);
    }
    const Reply rep = r.client.reply(kIv);
    EXPECT_EQ(rep.ret.sFunRc, 0);
    EXPECT_EQ(uint16_t{rep.get<vfunc::IvPlayRep>(vfunc::IVD_PLAYREP).reason}, 2);
    EXPECT_EQ(r.vp.next(100).rc, MSG_NO_MSG_FOUND);
  });
}

// A text segment the application data server wrote is read from its
// database ("<appl>_<lang>.TXS") and goes to the text renderer whole.
TEST(IvPlay, ATextSegmentWrittenByTheApplicationDataServerIsRendered) {
  in_child([] {
    Db db;
    const std::string text = std::string(5000, 't') + " and its end";
    {
      hubrfix::Options o;
      o.vsgbl = "zoz_name \"TXSNODE\"\ndb_path \"data/\"\n";
      hubrfix::Node node("TXSNODE",
                         "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n"
                         "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                         "EXTENDED_INTERFACE QUANTITY=2;\n",
                         o);
      ASSERT_TRUE(node.started()) << node.output();
      int16_t h = 0;
      ASSERT_EQ(OpnSesVAD(&h, "TXSNODE"), 0);
      VADReply rep = nullptr;
      ASSERT_EQ(VADQueryTXSDBProperties(h, "APP", "EN", 2, &rep), VAD_RC_NO_DB);
      ASSERT_EQ(VADCreateTXSDB(h, "APP", "EN"), 0);
      ASSERT_EQ(VADQueryTXSProperties(h, "APP", "EN", "WELCOME", 2, &rep), VAD_RC_NOT_FOUND);
      const VADTXSProperties tp{0, "welcome"};
      ASSERT_EQ(VADCreateTXSProperties(h, "APP", "EN", "WELCOME", &tp), 0);
      ASSERT_EQ(VADSetTXSData(h, "APP", "EN", "WELCOME", text.data(),
                              static_cast<int32_t>(text.size()), &tp),
                0);
      ASSERT_EQ(CloSesVAD(h), 0);
    }
    std::string file;
    for (const auto& e : std::filesystem::directory_iterator("data"))
      if (e.path().extension() != ".DB") file = e.path().filename().string();
    ASSERT_EQ(file.size(), 10u) << file;

    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Responder tts(COMP_TTS, 0);
    vfunc::SegDesc d = desc("WELCOME", 4);
    std::memset(d.db, ' ', sizeof d.db);
    std::memcpy(d.db, file.data(), file.size());
    const vfunc::IvPlayCmd cmd{-1, 2, 1, 0};
    ASSERT_EQ(r.client.send(kIv, vfunc::kReqPlay,
                            {{vfunc::IVD_PLAYCMD, b(cmd)}, {vfunc::IVD_SEGMENT, bytes_of(d)}}),
              MSG_OK);
    const Msg m = tts.next();
    ASSERT_EQ(m.type(), TSD_REQ);
    const auto t = m.get<vfunc::IvTextPlay>(vfunc::kPlayData);
    EXPECT_EQ(std::string(static_cast<const char*>(t.data), static_cast<size_t>(t.length)), text);
    tts.answer(m.from, 0, 0, 53);
    EXPECT_EQ(r.client.reply(kIv).ret.sFunRc, 0);
  });
}

}  // namespace ivplay_test
