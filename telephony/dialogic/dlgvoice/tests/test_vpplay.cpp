// Voice play through the plug-in on the simulated board: chunks paced by
// the requester, the board's capture against what was sent, the reasons
// a play ends with, and the requests refused before the channel is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "phmem.h"
#include "vpcall.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vptest::in_child;
using vptest::Requester;

using Server = vpcall::Server;

Bytes playcmd(const void* chunk, uint32_t len, uint16_t ctl, uint16_t flags, uint16_t rate = 2,
              uint16_t enc = 2, uint16_t law = 2) {
  const VPD_PLAYCMD_DATA d{chunk, len, ctl, flags, 0, rate, enc, law};
  Bytes b(VPD_PLAYCMD_SIZE);
  std::memcpy(b.data(), &d, b.size());
  return b;
}

int send_request(Requester& r, int16_t vp, const Bytes& cmd) {
  const Bytes q = boothost::request(VPF_PLAYVOICE, {{VPD_PLAYCMD, cmd}});
  return TSMsgPut(MSG_ADDR(COMP_VP, vp), r.pib(), MSG_PRIORITY_MED, static_cast<uint16_t>(q.size()),
                  q.data());
}

int send_cont(Requester& r, int16_t vp, const Bytes& chunk, uint16_t flags) {
  const IVID_PLAYCONT_DATA c{chunk.data(), static_cast<uint32_t>(chunk.size()), flags};
  return r.send(vp, IVID_PLAYCONT, &c, IVID_PLAYCONT_LEN - 4);
}

Reply reply_of(const Bytes& m) {
  Reply r = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
  r.rc = m.empty() ? -1 : 0;
  return r;
}

Bytes play_pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TEST(VoicePlay, PacedChunksPlayExactlyAndEndWithEndOfData) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    const std::vector<Bytes> chunks{play_pattern(3000, 1), play_pattern(2500, 50),
                                    play_pattern(1234, 99)};
    ASSERT_EQ(vsim_capture(sv.chan, 1 << 16), 0);
    Requester& r = sv.req;
    ASSERT_EQ(send_request(r, sv.vp, playcmd(chunks[0].data(), 3000, VP_CHUNK_PACE, 0)), MSG_OK);
    // Each pace answer asks for exactly one further chunk.
    for (size_t i = 1; i < chunks.size(); ++i) {
      const Bytes m = r.from(sv.vp);
      ASSERT_EQ(Requester::type_of(m), IVID_PLAYRESP) << i;
      const bool last = i + 1 == chunks.size();
      ASSERT_EQ(send_cont(r, sv.vp, chunks[i], last ? VP_CONT_LAST : VP_CONT_PACE), MSG_OK);
    }
    const Reply rep = reply_of(r.from(sv.vp));
    ASSERT_EQ(rep.rc, 0);
    EXPECT_EQ(rep.ret.sFunRc, 0);
    const auto p = rep.get<VPD_PLAYREP_DATA>(VPD_PLAYREP);
    EXPECT_EQ(p.sReason, VP_REASON_EOD);
    EXPECT_EQ(int32_t{p.lBytes}, 3000 + 2500 + 1234);
    Bytes all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    Bytes played(1 << 16);
    played.resize(vsim_played(sv.chan, played.data(), played.size()));
    EXPECT_EQ(played, all);
  });
}

TEST(VoicePlay, ARequesterThatStopsSendingEndsThePlayAsADataFailure) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    sv.call();
    const Bytes first = play_pattern(2000, 3);
    Requester& r = sv.req;
    ASSERT_EQ(send_request(r, sv.vp, playcmd(first.data(), 2000, VP_CHUNK_PACE, 0)), MSG_OK);
    ASSERT_EQ(Requester::type_of(r.from(sv.vp)), IVID_PLAYRESP);
    // No further chunk: after the chunk wait the play ends with what it had.
    const Reply rep = reply_of(r.from(sv.vp, 20000));
    ASSERT_EQ(rep.rc, 0);
    const auto p = rep.get<VPD_PLAYREP_DATA>(VPD_PLAYREP);
    EXPECT_EQ(p.sReason, VP_REASON_DATAFAIL);
    EXPECT_EQ(int32_t{p.lBytes}, 2000);
    EXPECT_TRUE(vptest::logged("VP playvoice next uio msg 912"));
  });
}

TEST(VoicePlay, ACallersDigitEndsAPlayOnTheDigitMask) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    sv.call();
    const Bytes longer = play_pattern(80000, 5);  // 10 s
    struct Case {
      uint16_t flags;
      int16_t tones;
    };
    for (const Case c : {Case{VP_PLAY_TONEEND, 1}, Case{VP_PLAY_TONEEND | VP_PLAY_CLRDIGITS, 0}}) {
      ASSERT_EQ(dx_clrdigbuf(sv.chan), 0);
      ASSERT_EQ(send_request(sv.req, sv.vp, playcmd(longer.data(), 80000, VP_CHUNK_LAST, c.flags)),
                MSG_OK);
      ASSERT_EQ(vsim_wait_state(sv.chan, CS_PLAY, boothost::kAnswerWait), 0);
      ASSERT_EQ(sv.digits("5"), 0);
      const Reply rep = reply_of(sv.req.from(sv.vp));
      ASSERT_EQ(rep.rc, 0);
      const auto p = rep.get<VPD_PLAYREP_DATA>(VPD_PLAYREP);
      EXPECT_EQ(p.sReason, VP_REASON_TONE) << c.flags;
      EXPECT_EQ(p.sTones, c.tones) << c.flags;
      EXPECT_LT(int32_t{p.lBytes}, 80000);
    }
    // Stopped by a stop request instead: reason 25.
    ASSERT_EQ(send_request(sv.req, sv.vp, playcmd(longer.data(), 80000, VP_CHUNK_LAST, 0)), MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_PLAY, boothost::kAnswerWait), 0);
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopplayreq(sv.req.pib(), COMP_VP, sv.vp, &mrc), 0);
    const Reply rep = reply_of(sv.req.from(sv.vp));
    EXPECT_EQ(rep.get<VPD_PLAYREP_DATA>(VPD_PLAYREP).sReason, VP_REASON_STOPPED);
  });
}

TEST(VoicePlay, InvalidRequestsAnswerWithoutPlaying) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    sv.call();
    const Bytes data = play_pattern(100, 0);
    struct Case {
      Bytes cmd;
      int16_t funrc;
      int32_t aux;
    };
    const std::vector<Case> cases{
        {playcmd(nullptr, 100, VP_CHUNK_LAST, 0), VP_RC_INVALID, 1},
        {playcmd(data.data(), 100, VP_CHUNK_LAST, 0, 7), VP_RC_INVALID, 2},
        {playcmd(data.data(), 100, VP_CHUNK_LAST, 0, 2, 9), VP_RC_INVALID, 3},
        {playcmd(data.data(), 100, VP_CHUNK_LAST, 0, 2, 4), VP_RC_MISSING, VPD_ADSICONT},
        {playcmd(data.data(), 100, VP_CHUNK_LAST, VP_PLAY_VR), VP_RC_NOVR, 0},
    };
    const long calls = vsim_callbacks(sv.chan);
    for (const Case& c : cases) {
      const Reply rep = sv.req.ask(sv.vp, VPF_PLAYVOICE, {{VPD_PLAYCMD, c.cmd}});
      EXPECT_EQ(rep.ret.sFunRc, c.funrc);
      EXPECT_EQ(int32_t{rep.ret.lAux}, c.aux);
      EXPECT_EQ(rep.find(VPD_PLAYREP), nullptr);
    }
    const Reply missing = sv.req.ask(sv.vp, VPF_PLAYVOICE);
    EXPECT_EQ(missing.ret.sFunRc, VP_RC_MISSING);
    EXPECT_EQ(int32_t{missing.ret.lAux}, VPD_PLAYCMD);
    EXPECT_EQ(vsim_callbacks(sv.chan), calls);
  });
}

// A client's request, which the host forwards from the session's address,
// never moves voice by address: a play naming a chunk address and a record
// (whose data would go by address to the host) are refused, the channel
// unused and nothing but the answer sent.
TEST(VoicePlay, AClientsRequestNeverMovesVoiceByAddress) {
  // An address that names nothing: read, it would end the process.
  const auto* nowhere = reinterpret_cast<const void*>(uintptr_t{0x10});
  VPD_RECORDCMD_DATA rec{};
  rec.lMaxTime = 10;
  rec.usRate = 2;
  rec.usEncoding = 2;
  rec.usLaw = 1;
  struct Case {
    const char* name;
    uint16_t function, element;
    Bytes cmd;
  };
  const Case cases[] = {
      {"play", VPF_PLAYVOICE, VPD_PLAYCMD, playcmd(nowhere, 100, VP_CHUNK_LAST, 0)},
      {"record", VPF_RECORDVOICE, VPD_RECORDCMD, boothost::bytes_of(rec)},
  };
  in_child([&] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    sv.call();
    PIB client{};
    client.sSession = 0;
    client.sComp = COMP_SESSIONS;
    client.sInst = 0;
    const uint32_t vp = MSG_ADDR(COMP_VP, sv.vp);
    const long calls = vsim_callbacks(sv.chan);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Bytes q = boothost::request(c.function, {{c.element, c.cmd}});
      ASSERT_EQ(TSMsgPut(vp, &client, MSG_PRIORITY_MED, static_cast<uint16_t>(q.size()), q.data()),
                MSG_OK);
      Bytes answer(4096);
      uint16_t len = 0;
      ASSERT_EQ(TSMsgGetFrom(&client, vp, answer.data(), static_cast<uint16_t>(answer.size()),
                             boothost::kAnswerWait, &len),
                MSG_OK);
      const Reply rep = boothost::decode(answer.data(), len);
      EXPECT_EQ(rep.ret.usFunc, c.function);
      EXPECT_EQ(rep.ret.sFunRc, VP_RC_INVALID);
      EXPECT_EQ(int32_t{rep.ret.lAux}, 1);
      EXPECT_EQ(rep.elements.size(), 0u);
    }
    EXPECT_EQ(vsim_callbacks(sv.chan), calls);
    // The answers were all: a message behind them would be an address.
    const Bytes nop = boothost::request(VPF_NOP4, {});
    ASSERT_EQ(
        TSMsgPut(vp, &client, MSG_PRIORITY_MED, static_cast<uint16_t>(nop.size()), nop.data()),
        MSG_OK);
    Bytes next(4096);
    uint16_t len = 0;
    ASSERT_EQ(TSMsgGetFrom(&client, vp, next.data(), static_cast<uint16_t>(next.size()),
                           boothost::kAnswerWait, &len),
              MSG_OK);
    EXPECT_EQ(boothost::decode(next.data(), len).ret.usFunc, VPF_NOP4);
  });
}

// The caller clears during a play or a record: the line's disconnect watch
// stops the channel and the function ends as a hang-up. The play and the
// record last ten minutes, so that neither ends by itself first however
// long a loaded machine takes to see the clear.
TEST(VoicePlay, ACallerWhoClearsEndsAPlayOrARecordAsAHangUp) {
  const Bytes longer = play_pattern(8000 * 600, 9);
  VPD_RECORDCMD_DATA rec{};
  rec.lMaxTime = 6000;
  rec.usRate = 2;
  rec.usEncoding = 2;
  rec.usLaw = 1;
  struct Case {
    const char* name;
    uint16_t function, element;
    Bytes cmd;
    uint16_t reply;
    int state;
  };
  const Case cases[] = {
      {"play", VPF_PLAYVOICE, VPD_PLAYCMD,
       playcmd(longer.data(), static_cast<uint32_t>(longer.size()), VP_CHUNK_LAST, 0), VPD_PLAYREP,
       CS_PLAY},
      {"record", VPF_RECORDVOICE, VPD_RECORDCMD, boothost::bytes_of(rec), VPD_RECORDREP, CS_RECD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      Server sv;
      ASSERT_TRUE(sv.ok());
      ASSERT_EQ(vsim_set_clock_scale(20), 0);
      ASSERT_EQ(vsim_pace_clock(1), 0);  // the recorded data is not lost
      sv.call();
      const Bytes q = boothost::request(c.function, {{c.element, c.cmd}});
      ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_VP, sv.vp), sv.req.pib(), MSG_PRIORITY_MED,
                         static_cast<uint16_t>(q.size()), q.data()),
                MSG_OK);
      ASSERT_EQ(vsim_wait_state(sv.chan, c.state, boothost::kAnswerWait), 0);
      ASSERT_EQ(sv.clear(), 0);
      Bytes m;
      // The recorded data so far comes first.
      while (Requester::type_of(m = sv.req.from(sv.vp)) == IVID_RECDATA)
        ts_free(nullptr, Requester::data_of<IVID_RECDATA_DATA>(m).pvBuffer);
      const Reply rep = reply_of(m);
      ASSERT_EQ(rep.rc, 0);
      EXPECT_EQ(rep.ret.sFunRc, 0);
      EXPECT_EQ(rep.get<int16_t>(c.reply), VP_REASON_HANGUP);
      EXPECT_EQ(ATDX_STATE(sv.chan), CS_IDLE);
      // The line found the clear and told the voice sub-server's stop thread.
      const auto t = vpcall::Server::line_trace(sv.line);
      EXPECT_EQ(std::count(t.begin(), t.end(), "Send disconnect detected signal message"), 1);
    });
  }
}

}  // namespace
