// The echo-cancel check of the three plays on the simulated board: while
// the session's stream-out connection asks for echo cancellation, a play
// runs, is refused, or answers a barge-in already under way without
// touching the channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vpcall.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vpcall::played;
using vptest::in_child;
using vptest::Requester;

Bytes echo_pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x20 + (i * 13) % 0x50);
  return b;
}

enum class Play { kVoice, kFile, kIn };

TEST(VoiceEchoCancel, PlaysFollowTheEchoCancelCheck) {
  in_child([] {
    const Bytes audio = echo_pattern(1600);
    ::mkdir("media", 0700);
    setenv("VS_VPMEDIA", "media", 1);
    vstest::write_file("media/p.vox", std::string(audio.begin(), audio.end()));
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    vpcall::StreamIn sti(audio);
    TS_STO_STATUS& sto = gbl_sto_data[vpcall::kSession];

    const VPD_PLAYCMD_DATA voice{
        audio.data(), static_cast<uint32_t>(audio.size()), VP_CHUNK_LAST, 0, 0, 2, 2, 2};
    VPD_PLAYFILECMD_HDR h{};
    h.usRate = 2;
    h.usEncoding = 2;
    Bytes file = boothost::bytes_of(h);
    file.insert(file.end(), {'p', '.', 'v', 'o', 'x'});
    struct Kind {
      Play play;
      uint16_t function, type;
      Bytes cmd;
      const char* name;
    };
    const Kind kinds[] = {
        {Play::kVoice, VPF_PLAYVOICE, VPD_PLAYCMD, boothost::bytes_of(voice), "voice"},
        {Play::kFile, VPF_PLAYFILE, VPD_PLAYFILECMD, file, "file"},
        {Play::kIn, VPF_PLAYIN, VPD_PLAYINCMD, boothost::bytes_of(VPD_PLAYINCMD_DATA{0, 5000}),
         "in"},
    };
    enum Outcome { kPlays, kRefused, kBargeIn };
    struct Case {
      int32_t state, player, voice;
      Outcome outcome;
      int16_t funrc;
    };
    const Case cases[] = {
        {3, COMP_VP, 0, kPlays, 0},                   // streams for this component's play
        {7, COMP_VP, 0, kRefused, VP_RC_ERROR},       // not a stream-out state
        {3, COMP_IV, 0, kRefused, VP_RC_ECPLAYTYPE},  // streams for another component's play
        {3, COMP_VP, 1, kBargeIn, 0},                 // the caller has spoken
    };
    ts_put32(&sto.echo_needed, 1);
    for (const Kind& k : kinds) {
      for (const Case& c : cases) {
        const std::string what = std::string(k.name) + " state " + std::to_string(c.state) +
                                 " player " + std::to_string(c.player) + " voice " +
                                 std::to_string(c.voice);
        ts_put32(&sto.state, c.state);
        ts_put32(&sto.play_type, c.player);
        ts_put32(&sto.voice_event, c.voice);
        sti.rewind();
        ASSERT_EQ(vsim_capture(sv.chan, 1 << 16), 0);
        const Bytes q = boothost::request(k.function, {{k.type, k.cmd}});
        ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_VP, sv.vp), sv.req.pib(), MSG_PRIORITY_MED,
                           static_cast<uint16_t>(q.size()), q.data()),
                  MSG_OK);
        if (k.play == Play::kIn && c.outcome == kPlays) sti.serve();
        const Bytes m = sv.req.from(sv.vp, 30000);
        ASSERT_FALSE(m.empty()) << what;
        const Reply r = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
        EXPECT_EQ(r.ret.sFunRc, c.funrc) << what;
        const uint16_t element = k.play == Play::kIn ? VPD_PLAYINREP : VPD_PLAYREP;
        if (c.outcome == kRefused) {
          EXPECT_EQ(r.find(element), nullptr) << what;
        } else if (k.play == Play::kIn) {
          EXPECT_EQ(r.get<int32_t>(element), c.outcome == kPlays ? VP_PI_EOS : VP_PI_STREAMSTOP)
              << what;
        } else {
          const auto p = r.get<VPD_PLAYREP_DATA>(element);
          EXPECT_EQ(p.sReason, c.outcome == kPlays ? VP_REASON_EOD : VP_REASON_STREAMSTOP) << what;
          EXPECT_EQ(int32_t{p.lBytes}, c.outcome == kPlays ? static_cast<int32_t>(audio.size()) : 0)
              << what;
        }
        EXPECT_EQ(played(sv.chan), c.outcome == kPlays ? audio : Bytes{}) << what;
        ASSERT_EQ(vsim_capture(sv.chan, 0), 0);
        if (k.play == Play::kIn && c.outcome == kPlays) {
          EXPECT_EQ(Requester::type_of(sti.req().next()), STIID_PLAYEND) << what;
        }
        // Nothing was asked of the stream-in instance unless the play ran.
        EXPECT_TRUE(sti.req().next(0).empty()) << what;
      }
    }
    char name[16];
    std::snprintf(name, sizeof name, "TS06%04d.OUT", sv.vp);
    const auto trace = vptest::trace_lines(name);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& l) {
                              return l.find("existing bargein") != std::string::npos;
                            }),
              3);
  });
}

}  // namespace
