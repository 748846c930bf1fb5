// The voice sub-server in a Telephony Server host: PHBOOT loads it from two
// "TYPE=VP" statements beside the line responder, sessions attach it
// through the control sub-server, and its instances bind to the line's
// voice channel on the simulated board, answer the call status, watch for
// disconnects, stop on request and on the line's word, and dump themselves.
// Each case runs in a process of its own (initialise is once per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "dtmf.h"
#include "lctl.h"
#include "vpcall.h"
#include "vptest.h"

namespace {

using boothost::Bytes;
using boothost::Reply;
using vpcall::trace_of;
using vptest::has_line;
using vptest::in_child;
using vptest::Requester;

constexpr int16_t kSession = 0;

// Waits until the internal-error log holds `text`.
bool wait_logged(const std::string& text) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(boothost::kAnswerWait);
  while (!vptest::logged(text)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The number of lines that match `pattern`.
int count_match(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  int n = 0;
  for (const auto& l : lines) n += std::regex_match(l, re) ? 1 : 0;
  return n;
}

// A booted and started Telephony Server with the line responder.
class ResponderServer {
 public:
  explicit ResponderServer(const std::string& extra = "") {
    vptest::install(extra);
    rc_ = vptest::boot(host_);
    EXPECT_TRUE(lines_) << "TSTLINE";
  }
  bool ok() const { return rc_ == 0 && static_cast<bool>(lines_); }
  boothost::Host& host() { return host_; }
  const vptest::Lines& lines() const { return lines_; }

  // Attaches a line to the session: its instance.
  // Attaches a line to the session and waits until the line has taken the
  // attach signal: its instance.
  int16_t attach_line(int16_t s = kSession) {
    const uint32_t before = lines_.count();
    const Reply r = host_.attach(s, COMP_NIF);
    EXPECT_EQ(r.ret.sFunRc, 0);
    const int16_t line = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
    EXPECT_EQ(lines_.wait(before, 1), std::vector<std::string>{std::to_string(line) + " attach"});
    return line;
  }
  int16_t attach_voice(int16_t s = kSession, int16_t low = -1, int16_t high = -1) {
    return vptest::attach_voice(host_, requester_, s, low, high);
  }
  Requester& requester() { return requester_; }
  std::string dump() { return vptest::voice_dump(host_); }

 private:
  boothost::Host host_{4, 4, "VPTEST.CFG"};
  int32_t rc_ = -1;
  vptest::Lines lines_;
  Requester requester_;
};

// The lines of one instance's part of the dump.
std::vector<std::string> instance_dump(const std::string& dump, int16_t inst) {
  const auto all = boothost::lines_of(dump);
  std::vector<std::string> out;
  bool in = false;
  const std::string head = ", comp 6, inst " + std::to_string(inst) + ",";
  for (const auto& l : all) {
    if (l.rfind("PIB addr", 0) == 0) in = l.find(head) != std::string::npos;
    if (in) out.push_back(l);
  }
  return out;
}

TEST(DlgVoice, AttachBindsTheChannelToTheLineAndDetachAnswers) {
  in_child([] {
    ResponderServer sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    const int chan = sv.lines()->chan(line);
    ASSERT_GT(chan, 0);
    EXPECT_EQ(ATDX_XFERBUFSIZE(chan), 4096);
    const uint32_t before = sv.lines().count();
    const int16_t vp = sv.attach_voice();
    EXPECT_EQ(SesSrvTbl[kSession][COMP_VP], vp);
    EXPECT_EQ(sv.lines().wait(before, 1),
              std::vector<std::string>{std::to_string(line) + " chandata"});

    // The channel's transfer size is 16 KB, it hears the line's trunk, and
    // its digit type is DTMF.
    EXPECT_EQ(ATDX_XFERBUFSIZE(chan), 16384);
    Requester& r = sv.requester();
    EXPECT_EQ(r.ask(vp, VPF_COUNTTONES).get<int16_t>(VPD_CNTTONESREP), 0);
    // The caller presses 5 and 8: DTMF in the audio of the line's trunk.
    std::vector<int16_t> keys;
    ASSERT_TRUE(voxsim::append_dtmf(keys, "58", 50, 50));
    std::vector<uint8_t> audio;
    voxsim::Encoder(
        {vsim_bus_law() == VSIM_ALAW ? voxsim::Format::alaw : voxsim::Format::mulaw, 8000})
        .encode(keys.data(), keys.size(), audio);
    ASSERT_EQ(vsim_ts_bytes(TSTLINE_TRUNK_BASE + line, audio.data(), audio.size(), 0), 0);
    ASSERT_EQ(vsim_wait_digits(chan, 2, boothost::kAnswerWait), 0);
    Reply count = r.ask(vp, VPF_COUNTTONES);
    EXPECT_EQ(count.ret.sFunRc, 0);
    EXPECT_EQ(count.get<int16_t>(VPD_CNTTONESREP), 2);
    EXPECT_EQ(r.ask(vp, VPF_CLEARTONES).ret.sFunRc, 0);
    EXPECT_EQ(r.ask(vp, VPF_COUNTTONES).get<int16_t>(VPD_CNTTONESREP), 0);

    // The voice library's calls as the instance traced them.
    const std::string c = std::to_string(chan);
    const auto t = trace_of(vp);
    for (const std::string& want : std::vector<std::string>{
             "dx_listen call from attachsig chan desc=" + c +
                 " tslot=" + std::to_string(TSTLINE_TRUNK_BASE + line),
             "dx_listen call from attachsig results - RC=0",
             "dx_setuio call from attachsig chan desc=" + c,
             "dx_setuio call from attachsig results - RC=0", "set uio xfer size to 16k",
             "dx_setchxfercnt call from attachsig results - RC=0",
             "dx_setdigtyp call from endcall_tones chan desc=" + c + " sNewMode=0001",
             "dx_clrdigbuf call from cleartones results - RC=0"})
      EXPECT_TRUE(has_line(t, want)) << want;
    EXPECT_TRUE(vptest::has_match(t, "chan data req to NIF inst( = .*)?"));
    EXPECT_TRUE(vptest::has_match(t, "bus=11 peb=-1 vpsc=" + std::to_string(2048 + line) +
                                         " nifsc=" + std::to_string(TSTLINE_TRUNK_BASE + line) +
                                         " sh=no cd=" + c +
                                         " bd=[0-9]+, ch=" + std::to_string(line % 4 + 1) +
                                         ", ptpt=0x[0-9a-f]+ ptptnosil=0x[0-9a-f]+"));

    // Detach: the control sub-server has the instance's answer before it
    // replies; the instance can be attached again.
    const Reply d = sv.host().detach(kSession, COMP_VP);
    EXPECT_EQ(d.ret.sFunRc, 0);
    EXPECT_EQ(SesSrvTbl[kSession][COMP_VP], -1);
    EXPECT_TRUE(has_line(trace_of(vp), "detach sig session"));
    sv.attach_voice();
    EXPECT_EQ(sv.host().detach(kSession, COMP_VP).ret.sFunRc, 0);
  });
}

TEST(DlgVoice, CallStatusBeforeAndAfterTheCallerHangsUp) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    const int16_t vp = sv.attach_voice();
    Requester& r = sv.req;
    const auto status = [&] {
      const VPID_STATUSREP_DATA s = r.status(vp);
      return std::vector<int>{s.sHook, s.sCall, s.sTones};
    };
    // The line's answers to watch requests, and the ends of its watches
    // (each served before the hook-state request that follows).
    const auto watches = [&](const char* answer) {
      EXPECT_GE(sv.hook(line), 0);
      const auto t = vpcall::Server::line_trace(line);
      return std::vector<int>{
          count_match(t, std::string("Detect disconnect initial reply = +") + answer + " .*"),
          count_match(t, "Stop disconnect request received|Internal Stop Detect Disconnect.*")};
    };
    // On hook: nothing asked of the line.
    EXPECT_EQ(status(), (std::vector<int>{VP_HOOK_ON, VP_CALL_UNKNOWN, 0}));
    EXPECT_EQ(count_match(vpcall::Server::line_trace(line), "Internal Detect Disconnect.*"), 0);

    // A call: the line watches while the channel listens for 100 ms.
    sv.answer();
    ASSERT_EQ(sv.digits("7"), 0);
    ASSERT_EQ(vsim_wait_digits(sv.chan, 1, boothost::kAnswerWait), 0);
    EXPECT_EQ(status(), (std::vector<int>{VP_HOOK_OFF, VP_CALL_CONNECTED, 1}));
    EXPECT_EQ(watches("4"), (std::vector<int>{1, 1}));
    EXPECT_TRUE(has_line(trace_of(vp), "gencallstatus not discon"));

    // The caller clears: the line says so at once.
    ASSERT_EQ(sv.clear(), 0);
    ASSERT_EQ(acusim_wait_state(sv.slot(), ACUL_CS_REMOTE_DISCONNECT, boothost::kAnswerWait), 0);
    EXPECT_EQ(status(), (std::vector<int>{VP_HOOK_OFF, VP_CALL_GONE, 1}));
    EXPECT_EQ(watches("3"), (std::vector<int>{1, 1}));
    // Every status record's data went to the discard callback.
    const auto dump = instance_dump(sv.dump(), vp);
    EXPECT_TRUE(vptest::has_match(dump, "    lastrecuio=[1-9][0-9]*, lastrecsize=[1-9][0-9]*"))
        << boothost::join(dump);
    EXPECT_TRUE(
        has_line(dump, "    IOTT1 - typ=17 fd=" + std::to_string(vp + 501) + " ofset=0 len=-1"));
    EXPECT_TRUE(
        has_line(dump, "    IOTT2 - typ=20 fd=" + std::to_string(vp + 501) + " ofset=0 len=0"));
  });
}

// A detection started for the requester: its first answer.
int16_t start_detection(Requester& r, int16_t vp, int32_t digit_check) {
  const VPID_DETDISREQ_DATA req{0, digit_check, 0};
  EXPECT_EQ(r.send(vp, VPID_DETDISREQ, &req, sizeof req), MSG_OK);
  const Bytes rep = r.from(vp);
  EXPECT_EQ(Requester::type_of(rep), VPID_DETDISREP);
  EXPECT_EQ(rep.size(), static_cast<size_t>(VPID_DETDISREP_LEN));
  const auto d = Requester::data_of<VPID_DETDISREP_DATA>(rep);
  EXPECT_EQ(d.sMinus1, -1);
  return d.sResult;
}

// The disconnect message for the requester: {what, instance}, or {0, 0}.
std::vector<int> discon(Requester& r, int16_t vp) {
  uint32_t from = 0;
  const Bytes m = r.next(boothost::kAnswerWait, &from);
  if (Requester::type_of(m) != VPID_DETDISCON || from != MSG_ADDR(COMP_VP, vp)) return {0, 0};
  const auto d = Requester::data_of<VPID_DETDISCON_DATA>(m);
  return {d.sWhat, d.sInst};
}

TEST(DlgVoice, StopRequestsEndARunningRecord) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    sv.attach_line();
    const int16_t vp = sv.attach_voice();
    sv.answer();
    const int chan = sv.chan;
    Requester& r = sv.requester();
    // The requester traces, so its stop requests are seen.
    r.pib()->TraceSw.bMode = TRSW_THROUGH;
    for (auto& s : r.pib()->TraceSw.abSw) s = TRSW_ON;
    tr_trace_init(r.pib());

    // A play stop leaves the record running; an instance stop ends it and
    // the requester learns of a disconnect.
    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopplayreq(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(mrc, 0);
    EXPECT_EQ(ATDX_STATE(chan), CS_RECD);
    EXPECT_EQ(ts_stopinstreq(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(mrc, 0);
    EXPECT_EQ(discon(r, vp), (std::vector<int>{VP_DISCON_HANGUP, 0}));
    const auto caller = vptest::trace_lines("TS040000.OUT");
    EXPECT_TRUE(has_line(caller, "Enter vpStopInstReq (DLGVOICE)"));
    EXPECT_TRUE(has_line(caller, "Exit vpStopInstReq (DLGVOICE) =    0 (00000000)"));
    EXPECT_TRUE(vptest::has_match(caller, "init chan not play; active_time( = .*)?"));
    EXPECT_TRUE(vptest::has_match(caller, "low start delay( = .*)?"));

    // A detection stop ends it without a disconnect message: the next
    // message is the status answer.
    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    EXPECT_EQ(ts_stopdetdis(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(mrc, 0);
    const int16_t zero = 0;
    ASSERT_EQ(r.send(vp, VPID_STATUS, &zero, 2), MSG_OK);
    EXPECT_EQ(Requester::type_of(r.next()), VPID_STATUSREP);
    EXPECT_TRUE(has_line(trace_of(vp), "Termination conditions= 256= TM_USRSTOP"));

    // Nothing running: nothing to stop.
    EXPECT_EQ(ts_stopdetdis(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(ts_stopinstreq(r.pib(), COMP_VP, vp, &mrc), 0);
    const auto dump = instance_dump(sv.dump(), vp);
    EXPECT_TRUE(vptest::has_match(dump, "    stopinstnotact=1, stopinsterror=0, stopinstnostop=0"))
        << boothost::join(dump);
    EXPECT_TRUE(has_line(dump, "    stopplaynotact=1, stopplayerror=0, stopplaynostop=0"));
    EXPECT_TRUE(
        vptest::has_match(dump, "    stopdisnotact=[0-9]+, stopdiserror=0, stopdisnostop=0"));
    // The call's new-call signal marked the first get tones.
    EXPECT_TRUE(vptest::has_match(dump,
                                  "    dpd enabled=0, digit flag=0001, 1st get tone=1, "
                                  "allow dpd=0 stop comp=4"));
  });
}

TEST(DlgVoice, StopThatTheChannelIgnoresIsTriedThreeTimes) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    sv.attach_line();
    const int16_t vp = sv.attach_voice();
    sv.answer();
    const int chan = sv.chan;
    Requester& r = sv.requester();
    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    // The call came up at real time, so that the line's waits for the
    // voice instance (media time) had it all; the tries run at twenty
    // times real time. Media time stands still from here on, so the record
    // cannot end on its own (the line's silence limit, the detection's
    // maximum time) however long the tries take; a stop still ends it at
    // once. The record has run past the start delay first, which would
    // wait on the clock.
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    vsim_sleep_ms(250);
    const vptest::HeldClock held;
    ASSERT_EQ(vsim_stop_ignore(chan, 3), 0);
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopinstreq(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(mrc, 5);
    EXPECT_TRUE(
        vptest::logged("vpStopInstReq for inst " + std::to_string(vp) + " failed, state 3"));
    EXPECT_EQ(ATDX_STATE(chan), CS_RECD);
    // The next one stops it. Its tries wait for the board in real time, a
    // scaled 750 ms each: at scale 1 a loaded machine has the full time.
    ASSERT_EQ(vsim_set_clock_scale(1), 0);
    EXPECT_EQ(ts_stopinstreq(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(mrc, 0);
    EXPECT_EQ(discon(r, vp), (std::vector<int>{VP_DISCON_HANGUP, 0}));
    // Dumped once the instance has served a request after the detection.
    EXPECT_EQ(r.ask(vp, VPF_NOP3).ret.sFunRc, 0);
    // Three tries that did not stop it (a loaded machine may add one of the
    // second request's).
    EXPECT_TRUE(vptest::has_match(instance_dump(sv.dump(), vp),
                                  "    stopinstnotact=0, stopinsterror=0, stopinstnostop=[3-9]"));
  });
}

// The next message of type `type` from `from` to block `to`, others
// skipped: its first word, or -1 when none came.
int16_t next_of(PIB* to, uint32_t from, uint16_t type) {
  for (;;) {
    uint8_t m[64];
    uint16_t len = 0, t = 0;
    if (TSMsgGetFrom(to, from, m, sizeof m, boothost::kAnswerWait, &len) != MSG_OK) return -1;
    std::memcpy(&t, m, 2);
    int16_t w = 0;
    if (len >= 6) std::memcpy(&w, m + 4, 2);
    if (t == type) return w;
  }
}

// A detection stop waits for the channel to record only for a while and
// only while the detection lasts. The line holds its watch answer while it
// asks the session's agent extension (a block speaks for it) about the
// call.
TEST(DlgVoice, DetectionStopWaitsForTheRecordBoundedly) {
  in_child([] {
    // The line waits a minute for the extension's answer.
    vpcall::Server sv(S_ETS300, {{"NIMT", "6000"}}, " TOTAL_EXT=1");
    ASSERT_TRUE(sv.ok());
    ASSERT_EQ(vsim_set_clock_scale(50), 0);
    // Listed before the line is attached: the line takes it at attach.
    ts_put16(&SesSrvTbl[kSession][COMP_EXT], 0);
    const int16_t line = sv.attach_line();
    const int16_t vp = sv.attach_voice();
    sv.answer();
    PIB ext{};
    ext.sSession = -1;
    ext.sComp = COMP_EXT;
    ext.sInst = 0;
    const uint32_t from_line = MSG_ADDR(COMP_NIF, line);
    Requester& r = sv.requester();
    // The instance waits for the line's watch answer: detecting, not
    // recording.
    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    ASSERT_EQ(next_of(&ext, from_line, EXTID_DETDISREQ), ausCompInstances[COMP_NIF] + 1);
    int16_t mrc = -1;
    EXPECT_EQ(ts_stopdetdis(r.pib(), COMP_VP, vp, &mrc), 0);
    EXPECT_EQ(mrc, 0);
    EXPECT_TRUE(vptest::logged("vpStopDetDis for inst " + std::to_string(vp) +
                               " from 4:0 channel not recording, state 1"));
    // The detection then ends without recording and without a message; the
    // line ends the extension's watch.
    const int16_t watching[2] = {4, 7}, again[2] = {4, 8};
    ASSERT_EQ(vpcall::put_element(&ext, from_line, EXTID_DETDISREP, watching, sizeof watching,
                                  MSG_PRIORITY_HIGH),
              MSG_OK);
    EXPECT_EQ(next_of(&ext, from_line, EXTID_STOPDETDIS), 7);
    const int16_t zero = 0;
    ASSERT_EQ(r.send(vp, VPID_STATUS, &zero, 2), MSG_OK);
    // The status asks the line, which asks the extension again.
    ASSERT_EQ(next_of(&ext, from_line, EXTID_DETDISREQ), ausCompInstances[COMP_NIF] + 1);
    ASSERT_EQ(vpcall::put_element(&ext, from_line, EXTID_DETDISREP, again, sizeof again,
                                  MSG_PRIORITY_HIGH),
              MSG_OK);
    EXPECT_EQ(Requester::type_of(r.next()), VPID_STATUSREP);
    EXPECT_TRUE(has_line(trace_of(vp), "detect discon stop outside dial"));
    EXPECT_TRUE(has_line(instance_dump(sv.dump(), vp),
                         "    stopdisnotact=21, stopdiserror=0, stopdisnostop=0"));
  });
}

// 44013 to the voice sub-server's stop thread from a block of the line's
// address, naming voice instance `vp`.
int nifstop_as(int16_t line, int16_t vp) {
  PIB from{};
  from.sSession = -1;
  from.sComp = COMP_NIF;
  from.sInst = line;
  const NIF_NIFSTOP_DATA stop{NIF_NIFSTOP_CODE, vp};
  return vpcall::put_element(&from, MSG_ADDR(COMP_VP, ausCompInstances[COMP_VP]), VPID_NIFSTOP,
                             &stop, sizeof stop, MSG_PRIORITY_HIGH);
}

TEST(DlgVoice, TheLineStopsTheChannelThroughNifstop) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    // The line's watch looks at the call once a second of media time.
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    const int16_t line = sv.attach_line();
    // The line gives no hang-up lists: only its word ends the record.
    const DV_TPT* hup = sv.chandata(line).pHupTpt;
    EXPECT_EQ(hup, nullptr);
    const int16_t vp = sv.attach_voice();
    const int chan = sv.chan;
    sv.answer();
    Requester& r = sv.requester();

    // 44013 for an instance that runs nothing changes nothing; for one
    // beyond the instances it is logged (instances the line never names:
    // a block of the line's address sends them).
    ASSERT_EQ(nifstop_as(line, vp), MSG_OK);
    ASSERT_EQ(nifstop_as(line, 9), MSG_OK);
    EXPECT_TRUE(wait_logged("VP nifstop invalid stop instance 9"));
    EXPECT_TRUE(vptest::has_match(vptest::trace_lines("TS060004.OUT"),
                                  "stop VP req for inactive inst( = .*)?"));

    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    // The caller clears: the line's watch finds it.
    ASSERT_EQ(sv.clear(), 0);
    EXPECT_EQ(discon(r, vp), (std::vector<int>{VP_DISCON_HANGUP, 0}));
    // The instance and the nifstop thread are done with it once each has
    // served a message sent after it.
    EXPECT_EQ(r.ask(vp, VPF_NOP3).ret.sFunRc, 0);
    ASSERT_EQ(nifstop_as(line, 8), MSG_OK);
    EXPECT_TRUE(wait_logged("VP nifstop invalid stop instance 8"));
    const auto nif = vptest::trace_lines("TS060004.OUT");
    EXPECT_TRUE(vptest::has_match(nif, "stop req for active inst.*"));
    EXPECT_TRUE(has_line(nif, "dx_stopch call from nifstop results - RC=0"));
    // The line ended its watch itself: no stop of the watch follows.
    EXPECT_EQ(sv.hook(line), NIF_HOOK_OFF);
    const auto lt = vpcall::Server::line_trace(line);
    EXPECT_EQ(count_match(lt, "Send disconnect detected signal message"), 1);
    EXPECT_EQ(count_match(lt, "Stop disconnect request received|Internal Stop Detect Disconnect.*"),
              0);
    EXPECT_TRUE(
        has_line(instance_dump(sv.dump(), vp), "    usenifdiscon=1, vpactive=0, vpstopped=1"));
  });
}

TEST(DlgVoice, DetectDisconnectAnswers) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    sv.attach_line();
    const int16_t vp = sv.attach_voice();
    const int chan = sv.chan;
    Requester& r = sv.requester();

    EXPECT_EQ(start_detection(r, vp, 1), VP_DETDIS_ONHOOK);
    sv.answer();

    // A digit already buffered answers 74 when the request checks digits.
    ASSERT_EQ(sv.digits("3"), 0);
    ASSERT_EQ(vsim_wait_digits(chan, 1, boothost::kAnswerWait), 0);
    EXPECT_EQ(start_detection(r, vp, 1), VP_DETDIS_DIGITS);
    EXPECT_EQ(r.ask(vp, VPF_CLEARTONES).ret.sFunRc, 0);

    // A digit during the detection: 'z'.
    ASSERT_EQ(start_detection(r, vp, 1), VP_DETDIS_STARTED);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(sv.digits("9"), 0);
    EXPECT_EQ(discon(r, vp), (std::vector<int>{VP_DISCON_DIGIT, 0}));
    EXPECT_EQ(r.ask(vp, VPF_CLEARTONES).ret.sFunRc, 0);

    // The line says the call is gone: 73, then 'y' at once (at its higher
    // priority it may be taken first).
    ASSERT_EQ(sv.clear(), 0);
    ASSERT_EQ(acusim_wait_state(sv.slot(), ACUL_CS_REMOTE_DISCONNECT, boothost::kAnswerWait), 0);
    const VPID_DETDISREQ_DATA req{0, 0, 0};
    ASSERT_EQ(r.send(vp, VPID_DETDISREQ, &req, sizeof req), MSG_OK);
    std::map<uint16_t, Bytes> got;
    for (int n = 0; n < 2; ++n) {
      const Bytes m = r.from(vp);
      got[Requester::type_of(m)] = m;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Requester::data_of<VPID_DETDISREP_DATA>(got[VPID_DETDISREP]).sResult,
              VP_DETDIS_STARTED);
    EXPECT_EQ(Requester::data_of<VPID_DETDISCON_DATA>(got[VPID_DETDISCON]).sWhat, VP_DISCON_HANGUP);
    const auto t = trace_of(vp);
    EXPECT_TRUE(has_line(t, "req from 4 inst 0, tell 0, num term char = 0"));
    EXPECT_TRUE(vptest::has_match(t,
                                  "dx_rec call from detect_disconnect chan desc=[0-9]+ rec "
                                  "controls=0000"));
    EXPECT_TRUE(has_line(t, "DX_MAXDTMF   len 00000001 flag 00000009 data 00000000 type IO_CONT"));
  });
}

TEST(DlgVoice, AttachOfSharedAndOtherBusChannels) {
  in_child([] {
    ResponderServer sv;
    ASSERT_TRUE(sv.ok());
    // Line 0 shares its channel and has a PEB timeslot; line 1 is on the
    // PEB with a timeslot of its own.
    const int16_t l0 = sv.attach_line(0);
    const int16_t l1 = sv.attach_line(1);
    TSTLINE_CFG shared{NIF_BUS_SC, 5, 1, 1, 1, 1, 0, 0, 0};
    TSTLINE_CFG peb{NIF_BUS_PEB, 6, 0, 1, 1, 1, 0, 0, 0};
    ASSERT_EQ(sv.lines()->configure(l0, &shared), 0);
    ASSERT_EQ(sv.lines()->configure(l1, &peb), 0);
    const int16_t v0 = sv.attach_voice(0);
    const int16_t v1 = sv.attach_voice(1);
    EXPECT_TRUE(vptest::logged("VP attach non SCbus - type 10"));
    EXPECT_EQ(sv.host().detach(0, COMP_VP).ret.sFunRc, 0);
    EXPECT_EQ(sv.host().detach(1, COMP_VP).ret.sFunRc, 0);
    const auto t0 = trace_of(v0), t1 = trace_of(v1);
    EXPECT_FALSE(vptest::has_match(t0, "dx_listen.*"));
    EXPECT_FALSE(vptest::has_match(t0, "dx_route.*"));
    EXPECT_FALSE(vptest::has_match(t1, "dx_listen.*"));
    EXPECT_TRUE(has_line(t1, "No PEB routing, ts =    6 (00000006)"));
    EXPECT_TRUE(vptest::has_match(t1, "dx_route, detach, bd=[0-9]+, chan=2, tslot=-1"));
    EXPECT_TRUE(vptest::has_match(t1,
                                  "dx_route call from detachsig chan desc=[0-9]+ chan=2 "
                                  "tslot=-1"));
    EXPECT_TRUE(has_line(t1, "dx_route call from detachsig results - RC=0"));

    // An attach signal of a session without a line (the control
    // sub-server attaches none such): logged, and the instance goes on.
    const int16_t free_vp = static_cast<int16_t>(v0 == 2 || v1 == 2 ? 3 : 2);
    const int16_t signal[2] = {2, 1};
    ASSERT_EQ(sv.requester().send(free_vp, TSID_ATTACH, signal, sizeof signal), MSG_OK);
    EXPECT_EQ(sv.requester().ask(free_vp, VPF_NOP3).ret.sFunRc, 0);
    EXPECT_TRUE(vptest::logged("VP attachment to session 2 with no NIF (-1)"));
  });
}

TEST(DlgVoice, RequestsWhileAnotherComponentStreams) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    sv.attach_line();
    const int16_t vp = sv.attach_voice();
    Requester& r = sv.requester();
    TS_STO_STATUS& sto = gbl_sto_data[kSession];
    ts_put32(&sto.play_type, COMP_STO);
    ts_put32(&sto.state, 3);
    EXPECT_EQ(r.ask(vp, VPF_CLEARTONES).ret.sFunRc, VP_RC_STREAMING);
    EXPECT_EQ(r.ask(vp, 12).ret.sFunRc, VP_RC_STREAMING);
    EXPECT_EQ(r.ask(vp, VPF_COUNTTONES).ret.sFunRc, 0);  // not checked
    ts_put32(&sto.play_type, COMP_VP);
    EXPECT_EQ(r.ask(vp, VPF_CLEARTONES).ret.sFunRc, 0);
    ts_put32(&sto.state, 9);
    EXPECT_EQ(r.ask(vp, VPF_CLEARTONES).ret.sFunRc, VP_RC_ERROR);
    ts_put32(&sto.state, 0);
    const Reply inv = r.ask(vp, 12);
    EXPECT_EQ(inv.ret.sFunRc, VP_RC_INVFUNC);
    EXPECT_EQ(int32_t{inv.ret.lAux}, 12);
  });
}

TEST(DlgVoice, NewAndEndCallSetTheDigitTypes) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    const int16_t vp = sv.attach_voice(kSession, 2, 3);  // detects dial pulses
    const int chan = sv.chan;
    // The line answers a call once the voice instance answered its new-call
    // signal.
    sv.answer();
    EXPECT_EQ(count_match(boothost::log_lines(), ".*ts_getresponsemsg from VP failed.*"), 0);
    EXPECT_TRUE(
        has_line(instance_dump(sv.dump(), vp),
                 "    dpd enabled=1, digit flag=0021, 1st get tone=1, allow dpd=1 stop comp=0"));
    // The host puts the line on hook (kept in service): the line ends the
    // call for the voice instance before it serves the next request.
    EXPECT_EQ(sv.manager_hook(line, 0x81), 0);
    EXPECT_EQ(sv.hook(line), NIF_HOOK_ON);
    EXPECT_EQ(count_match(boothost::log_lines(), ".*ts_getresponsemsg from VP failed.*"), 0);
    EXPECT_TRUE(
        has_line(instance_dump(sv.dump(), vp),
                 "    dpd enabled=1, digit flag=0001, 1st get tone=1, allow dpd=0 stop comp=0"));
    const std::string c = std::to_string(chan);
    const auto t = trace_of(vp);
    EXPECT_TRUE(
        has_line(t, "dx_setdigtyp call from newcall_tones chan desc=" + c + " sNewMode=0021"));
    EXPECT_TRUE(
        has_line(t, "dx_setdigtyp call from endcall_tones chan desc=" + c + " sNewMode=0001"));
    EXPECT_TRUE(vptest::has_match(t, "callmsgrsp to NIF( = .*)?"));
  });
}

TEST(DlgVoice, TheDumpOfAnAttachedInstance) {
  in_child([] {
    vpcall::Server sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    const int16_t vp = sv.attach_voice();
    const NIF_CHANDATA cd = sv.chandata(line);
    const auto dump = vptest::no_addresses(sv.dump());
    const auto all = boothost::lines_of(dump);
    EXPECT_TRUE(has_line(all, "Dialogic VP Dump"));
    EXPECT_TRUE(has_line(all, "  Play time cap 0 (1/10 sec), Stop delay 65 ms"));
    auto inst = instance_dump(dump, vp);
    // Behind the block's own lines.
    while (!inst.empty() && inst.front().rfind("    inst data at", 0) != 0)
      inst.erase(inst.begin());
    ASSERT_GE(inst.size(), 31u) << dump;
    // The line's channel, shared with the line, on the bus.
    const std::vector<std::string> want = {
        "    inst data at <p>, PEB timeslot=" + std::to_string(cd.sPEBSlot) + ", NIFShare=yes",
        "    bus type=SCbus (11), our tx slot=" + std::to_string(cd.lVoxTxSlot) +
            ", NIF tx slot=" + std::to_string(cd.lNifTxSlot),
        "    chan desc=" + std::to_string(cd.sChan) +
            ", board desc=<b>, channel=" + std::to_string(line % 4 + 1) + ", chan state=1",
        "    Det Discon act=0 stop=0, NIF inst=-1 start=0",
        "    last play- rate=0 mode=0 enc=1000, last rec- rate=0 mode=0 enc=1000",
        "    cfg play- rate=0 mode=0, cfg rec- rate=8000 mode=256",
        "    int tone TO=30, get tone TO=100, tone type=T, AGC=0 RecEndSil=50",
        "    last play buffer=<p>, IOTT addr=<p>",
        "    usenifdiscon=1, vpactive=0, vpstopped=0",
    };
    // The board's descriptor is the line's own.
    inst[2] = std::regex_replace(inst[2], std::regex("board desc=[0-9]+"), "board desc=<b>");
    EXPECT_EQ(std::vector<std::string>(inst.begin(), inst.begin() + 9), want);
    EXPECT_EQ(inst[10],
              "    dpd enabled=0, digit flag=0001, 1st get tone=0, allow dpd=0 stop comp=0");
    EXPECT_EQ(inst[20], "    UIO Play Control block at <p>");
    EXPECT_EQ(inst[27], "    UIO Record Control block at <p>");
  });
}

// The line does not answer the channel data request: after the answer wait
// (15 s of the media clock, here run at twenty times real time) the line
// instance is marked inoperative and the voice instance goes on.
TEST(DlgVoice, ALineThatDoesNotAnswerIsMarkedInoperative) {
  in_child([] {
    ResponderServer sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    TSTLINE_CFG mute{NIF_BUS_SC, -1, 0, 1, 1, 0, 0, 0, 0};
    ASSERT_EQ(sv.lines()->configure(line, &mute), 0);
    ASSERT_EQ(vsim_set_clock_scale(20), 0);
    const int16_t vp = sv.attach_voice();
    EXPECT_TRUE(
        vptest::logged("NIF inst " + std::to_string(line) + " inoperative: attach get from error"));
    EXPECT_TRUE(has_line(trace_of(vp), "setting NIF inop"));
    EXPECT_EQ(sv.requester().ask(vp, VPF_NOP3).ret.sFunRc, 0);
  });
}

// The line signals a call before it answers the channel data request (and
// drops the request meanwhile): the voice instance answers the call signal,
// asks again and completes the attach.
TEST(DlgVoice, ACallSignalBeforeTheChannelDataIsAnsweredAndTheRequestRepeated) {
  in_child([] {
    ResponderServer sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    TSTLINE_CFG call_first{NIF_BUS_SC, 5, 0, 1, 1, 1, 0, 1, 0};
    ASSERT_EQ(sv.lines()->configure(line, &call_first), 0);
    const uint32_t seen = sv.lines().count();
    const int16_t vp = sv.attach_voice();
    const std::string l = std::to_string(line);
    // The repeated request (high priority) may overtake the call answer.
    std::vector<std::string> events = sv.lines().wait(seen, 3);
    if (events.size() == 3) std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events, (std::vector<std::string>{l + " chandata newcall", l + " callmsgrep",
                                                l + " chandata"}));
    const auto t = trace_of(vp);
    EXPECT_TRUE(vptest::has_match(t, "callmsgrsp to NIF.*"));
    EXPECT_TRUE(vptest::has_match(t, ".*bus=11 peb=5 .*"));
    EXPECT_EQ(sv.requester().ask(vp, VPF_NOP3).ret.sFunRc, 0);
  });
}

// The line sends a reply nobody asked for before its watch answer (as
// ACUTRNK answers a call answer that came after its wait for it ended):
// the voice instance drops it and the detection records.
TEST(DlgVoice, AReplyOutOfTurnBeforeTheWatchAnswerIsDropped) {
  in_child([] {
    ResponderServer sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    const int16_t vp = sv.attach_voice();
    TSTLINE_CFG reply_first{NIF_BUS_SC, -1, 0, 1, 1, 1, 0, 0, 1};
    ASSERT_EQ(sv.lines()->configure(line, &reply_first), 0);
    ASSERT_EQ(sv.lines()->call(line), 0);
    Requester& r = sv.requester();
    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    const int chan = sv.lines()->chan(line);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    EXPECT_TRUE(vptest::logged("message 2 of 20 bytes from 5:" + std::to_string(line) +
                               " out of turn, dropped"));
    ASSERT_EQ(vsim_ts_hangup(TSTLINE_TRUNK_BASE + line, VSIM_HUP_LCOFF, 0, 0), 0);
    EXPECT_EQ(discon(r, vp), (std::vector<int>{VP_DISCON_HANGUP, 0}));
  });
}

// Hang-up lists of loop current off end the status listen and the
// detection before the line knows of the hang-up. ACUTRNK, a digital
// trunk, gives no such lists: the line responder does.
TEST(DlgVoice, TheLinesLoopCurrentListEndsStatusAndDetection) {
  in_child([] {
    ResponderServer sv;
    ASSERT_TRUE(sv.ok());
    const int16_t line = sv.attach_line();
    const int16_t vp = sv.attach_voice();
    const int chan = sv.lines()->chan(line);
    const long trunk = TSTLINE_TRUNK_BASE + line;
    Requester& r = sv.requester();
    const std::string l = std::to_string(line);
    ASSERT_EQ(sv.lines()->call(line), 0);
    uint32_t seen = sv.lines().count();
    ASSERT_EQ(vsim_ts_hangup(trunk, VSIM_HUP_LCOFF, 0, 0), 0);
    const VPID_STATUSREP_DATA s = r.status(vp);
    EXPECT_EQ((std::vector<int>{s.sHook, s.sCall, s.sTones}),
              (std::vector<int>{VP_HOOK_OFF, VP_CALL_GONE, 0}));
    EXPECT_EQ(sv.lines().wait(seen, 2),
              (std::vector<std::string>{l + " detdis 4", l + " stopdetdis"}));

    ASSERT_EQ(sv.lines()->call(line), 0);
    ASSERT_EQ(start_detection(r, vp, 0), VP_DETDIS_STARTED);
    ASSERT_EQ(vsim_wait_state(chan, CS_RECD, boothost::kAnswerWait), 0);
    ASSERT_EQ(vsim_ts_hangup(trunk, VSIM_HUP_LCOFF, 0, 0), 0);
    EXPECT_EQ(discon(r, vp), (std::vector<int>{VP_DISCON_HANGUP, 0}));
    const auto t = trace_of(vp);
    EXPECT_TRUE(has_line(t, "DX_MAXTIME   len 00001770 flag 00000000 data 00000000 type IO_LINK"));
    EXPECT_TRUE(has_line(t, "DX_LCOFF     len 00000005 flag 00000001 data 00000000 type IO_CONT"));
  });
}

}  // namespace
