// Voice record through the plug-in on the simulated board: the caller's
// audio reassembled from the record-data messages, the ends on silence,
// maximum time and stop, and the modes that reach the board.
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
using vpcall::trace_of;
using vptest::in_child;
using vptest::Requester;

using Server = vpcall::Server;

Bytes reccmd(int32_t max, uint16_t flags, int16_t beep, uint16_t rate, uint16_t enc, uint16_t law) {
  VPD_RECORDCMD_DATA d{};
  d.lMaxTime = max;
  d.usFlags = flags;
  d.sBeep = beep;
  d.usRate = rate;
  d.usEncoding = enc;
  d.usLaw = law;
  return boothost::bytes_of(d);
}

Bytes bufctl(int16_t code) {
  VPREQ_RECBUFCTRL_DATA b{};
  b.sSizeCode = code;
  return boothost::bytes_of(b);
}

struct Recording {
  Reply reply;
  Bytes data;
  std::vector<uint32_t> flags;
  VP_VOICEHDR hdr{};
};

int start(Requester& r, int16_t vp, const std::vector<std::pair<uint16_t, Bytes>>& el) {
  const Bytes q = boothost::request(VPF_RECORDVOICE, el);
  return TSMsgPut(MSG_ADDR(COMP_VP, vp), r.pib(), MSG_PRIORITY_MED, static_cast<uint16_t>(q.size()),
                  q.data());
}

// The record-data messages (their buffers freed) up to the reply.
Recording collect(Requester& r, int16_t vp) {
  Recording out;
  for (;;) {
    const Bytes m = r.from(vp, 60000);
    if (m.empty()) break;
    if (Requester::type_of(m) != IVID_RECDATA) {
      out.reply = boothost::decode(m.data(), static_cast<uint16_t>(m.size()));
      out.reply.rc = 0;
      break;
    }
    EXPECT_EQ(m.size(), static_cast<size_t>(IVID_RECDATA_LEN));
    IVID_RECDATA_DATA d;
    std::memcpy(&d, m.data() + 4, sizeof d);
    const auto* p = static_cast<const uint8_t*>(d.pvBuffer);
    if (p != nullptr) out.data.insert(out.data.end(), p, p + d.ulBytes);
    out.flags.push_back(d.ulFlags);
    if ((d.ulFlags & VP_RECDATA_FINAL) != 0) out.hdr = d.Hdr;
    ts_free(nullptr, d.pvBuffer);
  }
  return out;
}

Bytes record_pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x10 + (i * 37) % 0x60);
  return b;
}

TEST(VoiceRecord, CallerAudioReassembledAndTheEndOnSilence) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    // The trunk's switch carries the caller's audio frame by frame; the
    // clock waits for it and for the record however slow the machine is.
    ASSERT_EQ(vsim_set_clock_scale(10), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call();
    sv.req.pib()->sComp = COMP_IV;
    // The caller starts to talk as the record starts.
    ASSERT_EQ(vsim_hold_clock(1), 0);
    const Bytes audio = record_pattern(16000);  // 2 s, then silence
    ASSERT_EQ(sv.audio(audio), 0);
    ASSERT_EQ(start(sv.req, sv.vp,
                    {{VPD_RECORDCMD, reccmd(600, 0, 0, 2, 2, 1)}, {VPREQ_RECBUFCTRL, bufctl(12)}}),
              MSG_OK);
    ASSERT_EQ(vsim_wait_state(sv.chan, CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(vsim_hold_clock(0), 0);
    EXPECT_EQ(ATDX_XFERBUFSIZE(sv.chan), 4096);
    const Recording rec = collect(sv.req, sv.vp);
    ASSERT_EQ(rec.reply.rc, 0);
    EXPECT_EQ(rec.reply.ret.sFunRc, 0);
    const auto rep = rec.reply.get<VPD_RECORDREP_DATA>(VPD_RECORDREP);
    EXPECT_EQ(rep.sReason, VP_REASON_SILENCE);
    EXPECT_EQ(int32_t{rep.lBytes}, static_cast<int32_t>(rec.data.size()));
    // Full buffers of 4096 bytes, then the final one with the header.
    ASSERT_GE(rec.flags.size(), 4u);
    for (size_t i = 0; i + 1 < rec.flags.size(); ++i) EXPECT_EQ(rec.flags[i], 0u);
    EXPECT_EQ(rec.flags.back(), static_cast<uint32_t>(VP_RECDATA_FINAL));
    EXPECT_EQ(rec.hdr.lEncoding, 1);
    EXPECT_EQ(rec.hdr.lRate, 8000);
    EXPECT_EQ(rec.hdr.lBits, 8);
    EXPECT_EQ(rec.hdr.lTimeMs, static_cast<int32_t>((rec.data.size() + 4) / 8));
    // The caller's audio is in it, byte for byte.
    const Bytes middle(audio.begin() + 4000, audio.begin() + 14000);
    EXPECT_NE(std::search(rec.data.begin(), rec.data.end(), middle.begin(), middle.end()),
              rec.data.end());
    EXPECT_EQ(ATDX_XFERBUFSIZE(sv.chan), 16384);
  });
}

TEST(VoiceRecord, MaximumTimeStopAndTheModesThatReachTheBoard) {
  in_child([] {
    Server sv;
    ASSERT_TRUE(sv.ok());
    // The trunk's switch carries the caller's audio frame by frame; the
    // clock waits for it and for the record, so the record hears no
    // silence however slow the machine is.
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    ASSERT_EQ(vsim_pace_clock(1), 0);
    sv.call();
    const Bytes audio = record_pattern(8000);
    ASSERT_EQ(sv.audio(audio, 1), 0);
    struct Case {
      Bytes cmd;
      const char* controls;
    };
    // 0.5 s of A-law PCM with a beep; of 6000 Hz ADPCM without.
    for (const Case& c :
         {Case{reccmd(5, 0, 1, 2, 2, 1), "4121"}, Case{reccmd(5, 0, 0, 1, 3, 99), "2000"}}) {
      ASSERT_EQ(start(sv.req, sv.vp, {{VPD_RECORDCMD, c.cmd}}), MSG_OK);
      const Recording rec = collect(sv.req, sv.vp);
      const auto rep = rec.reply.get<VPD_RECORDREP_DATA>(VPD_RECORDREP);
      EXPECT_EQ(rep.sReason, VP_REASON_MAXTIME) << c.controls;
      EXPECT_EQ(int32_t{rep.lBytes}, static_cast<int32_t>(rec.data.size()));
      EXPECT_GT(rec.data.size(), 0u);
      EXPECT_TRUE(vptest::has_match(
          trace_of(sv.vp),
          std::string("dx_rec call from recordvoice .*rec controls=") + c.controls))
          << c.controls;
    }
    // A stop request: reason 25 and the data so far.
    ASSERT_EQ(start(sv.req, sv.vp, {{VPD_RECORDCMD, reccmd(600, 0, 0, 2, 2, 1)}}), MSG_OK);
    ASSERT_EQ(vsim_wait_callbacks(sv.chan, vsim_callbacks(sv.chan) + 2, boothost::kAnswerWait), 0);
    {
      // Media time stands still until the record has ended: it cannot reach
      // its maximum time before the stop however slow the machine is. The
      // stop's tries wait for the board in real time, a scaled 750 ms each:
      // at scale 1 a loaded machine has the full time.
      const vptest::HeldClock held;
      ASSERT_EQ(vsim_set_clock_scale(1), 0);
      int16_t mrc = -1;
      EXPECT_EQ(ts_stopinstreq(sv.req.pib(), COMP_VP, sv.vp, &mrc), 0);
      const Recording rec = collect(sv.req, sv.vp);
      EXPECT_EQ(rec.reply.get<VPD_RECORDREP_DATA>(VPD_RECORDREP).sReason, VP_REASON_STOPPED);
    }

    // Refused before the channel is used.
    struct Bad {
      std::vector<std::pair<uint16_t, Bytes>> el;
      int16_t funrc;
      int32_t aux;
    };
    const std::vector<Bad> bad{
        {{}, VP_RC_MISSING, VPD_RECORDCMD},
        {{{VPD_RECORDCMD, reccmd(5, 0, 0, 7, 2, 1)}}, VP_RC_INVALID, 2},
        {{{VPD_RECORDCMD, reccmd(5, 0, 0, 2, 9, 1)}}, VP_RC_INVALID, 3},
        {{{VPD_RECORDCMD, reccmd(-1, 0, 0, 2, 2, 1)}}, VP_RC_INVALID, 31},
        {{{VPD_RECORDCMD, reccmd(5, 0, 0, 2, 2, 1)}, {VPREQ_RECBUFCTRL, bufctl(13)}},
         VP_RC_INVALID,
         32},
    };
    for (const Bad& b : bad) {
      const Reply r = sv.req.ask(sv.vp, VPF_RECORDVOICE, b.el);
      EXPECT_EQ(r.ret.sFunRc, b.funrc) << b.aux;
      EXPECT_EQ(int32_t{r.ret.lAux}, b.aux);
    }
  });
}

}  // namespace
