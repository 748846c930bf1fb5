// Digits and tones through the plug-in on the simulated board: collected
// digits with the reason of each ending, refused requests, and tone
// strings dialled in pieces with the line's hook flash between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vpcall.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vpcall::trace_of;
using vptest::in_child;
using vptest::Requester;

using Server = vpcall::Server;

Bytes getcmd(uint16_t max, uint16_t itt_kind, uint16_t itt, uint16_t req_kind, uint16_t req,
             const std::string& terms, uint16_t term_count = 0xFFFF) {
  VPD_GETTONESCMD_HDR h{};
  h.usMaxTones = max;
  h.usIttKind = itt_kind;
  h.usIttTimeout = itt;
  h.usReqKind = req_kind;
  h.usReqTimeout = req;
  h.usTermCount = term_count != 0xFFFF ? term_count : static_cast<uint16_t>(terms.size());
  Bytes b(sizeof h + terms.size());
  std::memcpy(b.data(), &h, sizeof h);
  std::memcpy(b.data() + sizeof h, terms.data(), terms.size());
  return b;
}

Bytes putcmd(uint16_t type, const std::string& tones) {
  const VPD_PUTTONESCMD_HDR h{type, static_cast<uint16_t>(tones.size())};
  Bytes b(sizeof h + tones.size());
  std::memcpy(b.data(), &h, sizeof h);
  std::memcpy(b.data() + sizeof h, tones.data(), tones.size());
  return b;
}

struct Got {
  int16_t funrc;
  uint16_t reason;
  std::string tones;
  Bytes types;
};
Got collected(const Reply& r) {
  Got g{r.ret.sFunRc, 0xFFFF, {}, {}};
  if (const Bytes* b = r.find(VPD_GETTONESREP); b != nullptr && b->size() >= 4) {
    VPD_GETTONESREP_HDR h;
    std::memcpy(&h, b->data(), sizeof h);
    g.reason = h.usReason;
    g.tones.assign(reinterpret_cast<const char*>(b->data()) + 4, b->size() - 4);
  }
  if (const Bytes* t = r.find(VPD_TONETYPE)) g.types = *t;
  return g;
}

// What the channel dialled so far.
std::string dialled(int chan) {
  char d[512] = {};
  vsim_dialled(chan, d, sizeof d);
  return d;
}

TEST(VoiceTones, GetTonesReasons) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    struct Case {
      const char* caller;  // digits buffered before the request
      Bytes cmd;
      uint16_t reason;
      const char* tones;
    };
    const std::vector<Case> cases{
        {"12#9", getcmd(31, 2, 0, 2, 0, "#*"), 2, "12#"},  // terminating tone
        {"45", getcmd(2, 2, 0, 2, 0, ""), 1, "45"},        // maximum tones
        {"", getcmd(5, 2, 0, 1, 3, ""), 8, ""},            // request time-out
    };
    for (const Case& c : cases) {
      ASSERT_EQ(dx_clrdigbuf(sv.chan), 0);
      const long n = static_cast<long>(std::strlen(c.caller));
      if (n != 0) {
        ASSERT_EQ(sv.digits(c.caller, 40), 0);
        ASSERT_EQ(vsim_wait_digits(sv.chan, n, boothost::kAnswerWait), 0);
      }
      const Got g = collected(sv.req.ask(sv.vp, VPF_GETTONES, {{VPD_GETTONESCMD, c.cmd}}));
      EXPECT_EQ(g.funrc, 0) << c.caller;
      EXPECT_EQ(g.reason, c.reason) << c.caller;
      EXPECT_EQ(g.tones, c.tones) << c.caller;
      EXPECT_EQ(g.types, Bytes(std::strlen(c.tones), 2)) << c.caller;
    }
    // The inter-tone time runs from a digit the function hears.
    ASSERT_EQ(dx_clrdigbuf(sv.chan), 0);
    const Bytes iq =
        boothost::request(VPF_GETTONES, {{VPD_GETTONESCMD, getcmd(5, 1, 3, 2, 0, "")}});
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_VP, sv.vp), sv.req.pib(), MSG_PRIORITY_MED,
                       static_cast<uint16_t>(iq.size()), iq.data()),
              MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_GTDIG, boothost::kAnswerWait), 0);
    ASSERT_EQ(sv.digits("7"), 0);
    const Bytes im = sv.req.from(sv.vp);
    const Got ig = collected(boothost::decode(im.data(), static_cast<uint16_t>(im.size())));
    EXPECT_EQ(ig.reason, 4);
    EXPECT_EQ(ig.tones, "7");
    EXPECT_TRUE(
        vptest::has_match(trace_of(sv.vp), "gettone res- reas=0002, num=3, tones=12# types=000"));

    // A stop request while collecting: reason 32.
    ASSERT_EQ(dx_clrdigbuf(sv.chan), 0);
    const Bytes q = boothost::request(VPF_GETTONES, {{VPD_GETTONESCMD, getcmd(5, 2, 0, 2, 0, "")}});
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_VP, sv.vp), sv.req.pib(), MSG_PRIORITY_MED,
                       static_cast<uint16_t>(q.size()), q.data()),
              MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_GTDIG, boothost::kAnswerWait), 0);
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopinstreq(sv.req.pib(), COMP_VP, sv.vp, &mrc), 0);
    const Bytes m = sv.req.from(sv.vp);
    Reply r = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
    EXPECT_EQ(collected(r).reason, 32);

    // A channel error answers -3, not a reason.
    ASSERT_EQ(vsim_fail(sv.chan, "dx_getdig", EDX_SYSTEM, 1), 0);
    EXPECT_EQ(
        collected(sv.req.ask(sv.vp, VPF_GETTONES, {{VPD_GETTONESCMD, getcmd(1, 2, 0, 2, 0, "")}}))
            .funrc,
        VP_RC_ERROR);
  });
}

TEST(VoiceTones, InvalidRequestsTouchNothing) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    sv.call();
    struct Case {
      uint16_t function;
      uint16_t element;
      Bytes cmd;
      int16_t funrc;
      int32_t aux;
    };
    const std::vector<Case> cases{
        {VPF_GETTONES, 0, {}, VP_RC_MISSING, VPD_GETTONESCMD},
        {VPF_GETTONES, VPD_GETTONESCMD, getcmd(0, 2, 0, 2, 0, ""), VP_RC_INVALID, 11},
        {VPF_GETTONES, VPD_GETTONESCMD, getcmd(32, 2, 0, 2, 0, ""), VP_RC_INVALID, 11},
        {VPF_GETTONES, VPD_GETTONESCMD, getcmd(5, 4, 0, 2, 0, ""), VP_RC_INVALID, 12},
        {VPF_GETTONES, VPD_GETTONESCMD, getcmd(5, 2, 0, 0, 0, ""), VP_RC_INVALID, 13},
        {VPF_GETTONES, VPD_GETTONESCMD, getcmd(5, 2, 0, 2, 0, std::string(20, '#')), VP_RC_INVALID,
         14},
        // More terminators counted than the element holds.
        {VPF_GETTONES, VPD_GETTONESCMD, getcmd(5, 2, 0, 2, 0, "#", 5), VP_RC_INVALID, 14},
        {VPF_PUTTONES, 0, {}, VP_RC_MISSING, VPD_PUTTONESCMD},
        {VPF_PUTTONES, VPD_PUTTONESCMD, putcmd(2, ""), VP_RC_INVALID, 21},
        {VPF_PUTTONES, VPD_PUTTONESCMD, putcmd(7, "12"), VP_RC_INVALID, 22},
    };
    const long calls = vsim_callbacks(sv.chan);
    const std::string before = dialled(sv.chan);
    for (const Case& c : cases) {
      std::vector<std::pair<uint16_t, Bytes>> el;
      if (c.element != 0) el.emplace_back(c.element, c.cmd);
      const Reply r = sv.req.ask(sv.vp, c.function, el);
      EXPECT_EQ(r.ret.sFunRc, c.funrc) << c.function << " " << c.aux;
      EXPECT_EQ(int32_t{r.ret.lAux}, c.aux) << c.function;
      EXPECT_EQ(r.find(VPD_GETTONESREP), nullptr);
    }
    EXPECT_EQ(vsim_callbacks(sv.chan), calls);
    EXPECT_EQ(dialled(sv.chan), before);
  });
}

TEST(VoiceTones, PutTonesDialsPiecesWithTheLinesFlashBetween) {
  in_child([] {
    // A trunk whose line flashes the hook on the board.
    Server sv(S_CAS);
    ASSERT_TRUE(sv.ok());
    // The caller hears the tones in the audio: the clock waits for the
    // switch however slow the machine is.
    ASSERT_EQ(vsim_set_clock_scale(50), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call();
    const std::string before = dialled(sv.chan);
    // '&' is the line's hook-flash character.
    EXPECT_EQ(sv.req.ask(sv.vp, VPF_PUTTONES, {{VPD_PUTTONESCMD, putcmd(101, "12&34")}}).ret.sFunRc,
              0);
    EXPECT_EQ(sv.far_end().hook_flashes, 1);
    EXPECT_EQ(dialled(sv.chan), before + "1234");
    // The caller hears the tones.
    ASSERT_EQ(acusim_wait_digits(0, sv.ts, 4, boothost::kAnswerWait), 0);
    char heard[256] = {};
    acusim_tx_digits(0, sv.ts, heard, sizeof heard);
    EXPECT_STREQ(heard, "1234");
    // The trace shows the order: 12, the flash, 34.
    const auto t = trace_of(sv.vp);
    std::vector<std::string> order;
    for (const auto& x : t)
      if (x == "tones 12" || x == "tones 34" || x.rfind("Put Tones hookflash-pos", 0) == 0)
        order.push_back(x);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "tones 12", "Put Tones hookflash-pos =    2 (00000002)", "tones 34"}));

    // 120 tones without a flash: pieces of 50, 50 and 20.
    std::string many;
    for (int i = 0; i < 120; ++i) many.push_back(static_cast<char>('0' + i % 10));
    EXPECT_EQ(sv.req.ask(sv.vp, VPF_PUTTONES, {{VPD_PUTTONESCMD, putcmd(101, many)}}).ret.sFunRc,
              0);
    EXPECT_EQ(dialled(sv.chan), before + "1234" + many);
    std::vector<size_t> pieces;
    for (const auto& x : trace_of(sv.vp))
      if (x.rfind("tones ", 0) == 0 && x.size() > 12) pieces.push_back(x.size() - 6);
    EXPECT_EQ(pieces, (std::vector<size_t>{50, 50, 20}));
    EXPECT_TRUE(vptest::has_line(trace_of(sv.vp), "tones " + many.substr(100)));
  });
}

}  // namespace
