// Event wait and play-in through the plug-in on the simulated board: the
// caller's audio into the stream-out responder's callback, the wait's
// reasons, and a stream played in from the stream-in responder.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "vpcall.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vptest::in_child;
using vptest::Requester;

using Server = vpcall::Server;

// What the stream-out callback took.
std::mutex g_lock;
Bytes g_out;

int take(int, char* buffer, unsigned count) {
  std::lock_guard<std::mutex> g(g_lock);
  g_out.insert(g_out.end(), buffer, buffer + count);
  return static_cast<int>(count);
}
Bytes waitcmd(int32_t flags, int32_t timeout) {
  return boothost::bytes_of(VPD_WAITEVENTCMD_DATA{flags, timeout});
}

int send_req(Requester& r, int16_t vp, uint16_t function, uint16_t type, const Bytes& el) {
  const Bytes q = boothost::request(function, {{type, el}});
  return TSMsgPut(MSG_ADDR(COMP_VP, vp), r.pib(), MSG_PRIORITY_MED, static_cast<uint16_t>(q.size()),
                  q.data());
}

Reply reply_from(Requester& r, int16_t vp) {
  const Bytes m = r.from(vp, 30000);
  Reply rep = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
  rep.rc = m.empty() ? -1 : 0;
  return rep;
}

Bytes stream_pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + (i * 29) % 0x60);
  return b;
}

TEST(VoiceStream, WaitEventReasonsWithoutAStream) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    // Time-out.
    Reply r = sv.req.ask(sv.vp, VPF_WAITEVENT, {{VPD_WAITEVENTCMD, waitcmd(0, 500)}});
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.get<int32_t>(VPD_WAITEVENTREP), 8);
    // A tone ends a wait that ends on tones.
    ASSERT_EQ(
        send_req(sv.req, sv.vp, VPF_WAITEVENT, VPD_WAITEVENTCMD, waitcmd(VP_WAIT_TONE, 60000)),
        MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(sv.digits("4"), 0);
    EXPECT_EQ(reply_from(sv.req, sv.vp).get<int32_t>(VPD_WAITEVENTREP), 1);
    // A stop request.
    ASSERT_EQ(dx_clrdigbuf(sv.chan), 0);
    ASSERT_EQ(send_req(sv.req, sv.vp, VPF_WAITEVENT, VPD_WAITEVENTCMD, waitcmd(0, 60000)), MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_RECD, boothost::kAnswerWait), 0);
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopinstreq(sv.req.pib(), COMP_VP, sv.vp, &mrc), 0);
    EXPECT_EQ(reply_from(sv.req, sv.vp).get<int32_t>(VPD_WAITEVENTREP), 16);
    // Time-outs out of range.
    for (int32_t t : {0, 300001}) {
      r = sv.req.ask(sv.vp, VPF_WAITEVENT, {{VPD_WAITEVENTCMD, waitcmd(0, t)}});
      EXPECT_EQ(r.ret.sFunRc, VP_RC_INVALID);
      EXPECT_EQ(int32_t{r.ret.lAux}, 42);
    }
    // Play-in without a started stream-in: a failure.
    r = sv.req.ask(sv.vp, VPF_PLAYIN,
                   {{VPD_PLAYINCMD, boothost::bytes_of(VPD_PLAYINCMD_DATA{0, 100})}});
    EXPECT_EQ(r.ret.sFunRc, VP_RC_NOSTREAMIN);
    EXPECT_EQ(r.find(VPD_PLAYINREP), nullptr);
  });
}

TEST(VoiceStream, WaitEventRecordsIntoTheStreamOutByteForByte) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    // Every byte reaches the stream-out however slow the machine is: the
    // clock waits for the switch and the record.
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call();
    Requester sto(0);
    sto.pib()->sComp = COMP_STO;
    SesSrvTbl[vpcall::kSession][COMP_STO] = 0;
    gbl_sto_data[vpcall::kSession].state = 2;
    // The caller talks throughout; the clock stands still until the wait
    // records.
    ASSERT_EQ(vsim_hold_clock(1), 0);
    const Bytes audio = stream_pattern(24000);
    ASSERT_EQ(sv.audio(audio, 1), 0);
    ASSERT_EQ(send_req(sv.req, sv.vp, VPF_WAITEVENT, VPD_WAITEVENTCMD, waitcmd(0, 2000)), MSG_OK);
    uint32_t from = 0;
    const Bytes q = sto.next(boothost::kAnswerWait, &from);
    ASSERT_EQ(Requester::type_of(q), STOID_INFOREQ);
    STOID_INFOREP_DATA info{0, 0, 1, 8000, 8, 1, 2048, take};
    ASSERT_EQ(TSMsgPut(from, sto.pib(), MSG_PRIORITY_MED, STOID_INFOREP_LEN,
                       [&] {
                         static uint8_t m[STOID_INFOREP_LEN];
                         const uint16_t t = STOID_INFOREP, l = STOID_INFOREP_LEN - 4;
                         std::memcpy(m, &t, 2);
                         std::memcpy(m + 2, &l, 2);
                         std::memcpy(m + 4, &info, sizeof info);
                         return m;
                       }()),
              MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(vsim_hold_clock(0), 0);
    const Reply r = reply_from(sv.req, sv.vp);
    EXPECT_EQ(r.get<int32_t>(VPD_WAITEVENTREP), 8);
    EXPECT_EQ(Requester::type_of(sto.next()), STOID_RECEND);
    std::lock_guard<std::mutex> g(g_lock);
    ASSERT_GE(g_out.size(), 12000u);
    const Bytes middle(audio.begin() + 6000, audio.begin() + 12000);
    EXPECT_NE(std::search(g_out.begin(), g_out.end(), middle.begin(), middle.end()), g_out.end());
    EXPECT_EQ(ATDX_XFERBUFSIZE(sv.chan), 16384);
  });
}

TEST(VoiceStream, PlayInPlaysTheStream) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    const Bytes audio = stream_pattern(5000);
    vpcall::StreamIn sti(audio);
    ASSERT_EQ(vsim_capture(sv.chan, 1 << 16), 0);
    ASSERT_EQ(send_req(sv.req, sv.vp, VPF_PLAYIN, VPD_PLAYINCMD,
                       boothost::bytes_of(VPD_PLAYINCMD_DATA{0, 5000})),
              MSG_OK);
    sti.serve();
    const Reply r = reply_from(sv.req, sv.vp);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.get<int32_t>(VPD_PLAYINREP), 16);
    EXPECT_EQ(Requester::type_of(sti.req().next()), STIID_PLAYEND);
    Bytes played(1 << 16);
    played.resize(vsim_played(sv.chan, played.data(), played.size()));
    EXPECT_EQ(played, audio);
  });
}

}  // namespace
