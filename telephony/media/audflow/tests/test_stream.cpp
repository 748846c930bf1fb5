// The stream sub-servers and the client library through two processes: a
// Telephony Server host (this test, in a copy of itself) with EMITS,
// RECDS and a fake player, and the client program audfclient on AUDFLOW.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "strtest.h"
#include "sysk_sem.h"

namespace {

using strtest::Block;
using strtest::Bytes;
using strtest::Client;
using strtest::hex;
using strtest::kSession;
using strtest::pattern;
using strtest::Reply;
using strtest::Server;
using strtest::stops;
using strtest::words;

// Runs `body` in a copy of this process with a named-object namespace of
// its own (a host's objects outlive it for a moment after it is reaped).
void in_child(const std::function<void()>& body) {
  boothost::in_child([&] {
    const char* base = std::getenv("VS_NAMESPACE");
    const std::string ns =
        std::string(base != nullptr ? base : "t") + "s" + std::to_string(getpid());
    setenv("VS_NAMESPACE", ns.c_str(), 1);
    body();
  });
}

// Runs `body` in a copy of this process (as in_child) with a host started.
void in_host(const std::function<void(Server&)>& body) {
  in_child([&] {
    Server sv;
    ASSERT_TRUE(sv.ok()) << sv.rc();
    body(sv);
  });
}

// The dump of a plug-in (TS_Dump of the host's module `name`).
std::string dump(Server& sv, const char* identity) {
  for (TS_DLLREC* r : sv.host().modules()) {
    if (r->pfnDump == nullptr || r->pfnIdentify == nullptr) continue;
    char name[40] = {};
    uint32_t type = 0;
    int16_t comp = 0;
    r->pfnIdentify(nullptr, name, sizeof name, &type, &comp);
    if (std::string(name) == identity)
      return boothost::written([&](FILE* f) { r->pfnDump(nullptr, f); });
  }
  return {};
}

// The start function of stream instance `inst` with its wait: the answer,
// or MSG_OK when only sent.
Reply start(Server& sv, int16_t comp, int16_t inst, uint32_t wait) {
  return sv.ask(comp, inst, STO_FUNC_START, {{STRD_STARTCMD, Server::start_cmd(wait)}});
}
int send_start(Server& sv, int16_t comp, int16_t inst, uint32_t wait) {
  return sv.send(comp, inst, STO_FUNC_START, {{STRD_STARTCMD, Server::start_cmd(wait)}});
}

std::string open_line(bool in, const Bytes& ticket, uint32_t plen = 24, int32_t timeout = 5000) {
  return std::string(in ? "iopen " : "oopen ") + hex(ticket.data(), ticket.size()) + " " +
         std::to_string(plen) + " " + std::to_string(timeout);
}

TEST(StreamSubServers, InitChecksAndTickets) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    const int16_t sti = sv.attach(COMP_STI);
    struct Case {
      int16_t comp;
      uint32_t flags, rate, size, enc, code;
      int16_t funrc;
      int32_t aux;
    };
    const Case cases[] = {
        {COMP_STO, 3, 8000, 8, 1, 0, -5, 1},   // echo and beep
        {COMP_STO, 12, 8000, 8, 1, 0, -5, 1},  // local and remote
        {COMP_STO, 4, 7000, 8, 1, 0, -5, 2},  {COMP_STO, 4, 8000, 6, 1, 0, -5, 3},
        {COMP_STO, 4, 8000, 4, 1, 0, -5, 4},  {COMP_STO, 4, 8000, 8, 3, 0, -5, 4},
        {COMP_STO, 4, 6000, 4, 3, 0, 0, 0},   {COMP_STO, 9, 8000, 8, 2, 0, 0, 0},
        {COMP_STI, 7, 8000, 8, 1, 1, 0, 0},  // stream-in ignores bits 0 and 1
        {COMP_STI, 12, 8000, 8, 1, 1, -5, 1}, {COMP_STI, 4, 8000, 8, 1, 4, -5, 5},
        {COMP_STI, 4, 8000, 8, 1, 0, -5, 5},  {COMP_STI, 4, 8000, 4, 2, 2, -5, 4},
        {COMP_STI, 4, 6000, 4, 3, 3, 0, 0},   {COMP_STI, 4, 8000, 8, 9, 1, -5, 4},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.comp << " " << c.flags << " " << c.rate << " " << c.size
                                      << " " << c.enc << " " << c.code);
      Bytes cmd = Server::init_cmd(c.flags, c.rate, c.size, c.enc, c.code);
      if (c.comp == COMP_STI) cmd.resize(STI_INITCMD_LEN);
      const int16_t inst = c.comp == COMP_STO ? sto : sti;
      const Reply r = sv.ask(c.comp, inst, STO_FUNC_INIT, {{STRD_INITCMD, cmd}});
      EXPECT_EQ(r.ret.sFunRc, c.funrc);
      EXPECT_EQ(+r.ret.lAux, c.aux);
      const int32_t state = c.comp == COMP_STO ? sv.sto_state() : sv.sti_state();
      EXPECT_EQ(state, c.funrc == 0 ? STREAM_INIT : STREAM_INACTIVE);
      if (c.funrc != 0) continue;
      const Bytes* t = r.find(STRD_INITREP);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->size(), c.comp == COMP_STO ? 38u : 42u);
      STREAM_TICKET tk{};
      std::memcpy(&tk, t->data(), t->size());
      EXPECT_EQ(+tk.ulLength, t->size());
      EXPECT_EQ(+tk.ulInstance, static_cast<uint32_t>(inst));
      EXPECT_EQ(+tk.ulConnect, (c.flags & 8) != 0 ? 2u : 1u);
      EXPECT_EQ(+tk.ulParmLength, c.comp == COMP_STO ? 20u : 24u);
      EXPECT_EQ(+tk.ulVersion, 100u);
      EXPECT_EQ(+tk.ulRate, c.rate);
      EXPECT_EQ(+tk.ulSampleSize, c.size);
      EXPECT_EQ(+tk.ulEncoding, c.enc);
      if (c.comp == COMP_STI) {
        EXPECT_EQ(+tk.ulBlockLength, 1024u << c.code);
      }
    }
    // A missing command, an unknown function.
    Reply r = sv.ask(COMP_STO, sto, STO_FUNC_INIT);
    EXPECT_EQ(r.ret.sFunRc, -4);
    EXPECT_EQ(+r.ret.lAux, STRD_INITCMD);
    r = sv.ask(COMP_STI, sti, 9);
    EXPECT_EQ(r.ret.sFunRc, -1);
    EXPECT_EQ(+r.ret.lAux, 9);
    // Stop and end of a stream that is not initialised.
    EXPECT_EQ(sv.ask(COMP_STO, sto, STO_FUNC_STOP).ret.sFunRc, 3);
    EXPECT_EQ(+sv.ask(COMP_STO, sto, STO_FUNC_END).ret.lAux, 4);
    EXPECT_EQ(sv.ask(COMP_STI, sti, STO_FUNC_STOP).ret.sFunRc, 2);
    EXPECT_EQ(+sv.ask(COMP_STI, sti, STO_FUNC_END).ret.lAux, 4);
  });
}

TEST(StreamOut, StartAnswersWhenTheClientIsReady) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    // Before init: 3/102 at once.
    Reply r = start(sv, COMP_STO, sto, 60000);
    EXPECT_EQ(r.ret.sFunRc, 3);
    EXPECT_EQ(+r.ret.lAux, STRD_STARTCMD);
    // No client ever: 4/102 when the wait has passed.
    Bytes ticket = sv.init(COMP_STO, sto);
    r = start(sv, COMP_STO, sto, 50);
    EXPECT_EQ(r.ret.sFunRc, 4);
    EXPECT_EQ(+r.ret.lAux, STRD_STARTCMD);
    // The client becomes ready later: the held answer is 0/102.
    ticket = sv.init(COMP_STO, sto);
    ASSERT_EQ(send_start(sv, COMP_STO, sto, 600000), MSG_OK);
    EXPECT_EQ(sv.reply(COMP_STO, sto, 100).rc, MSG_NO_MSG_FOUND);
    Client c;
    const auto o = words(c.ask(open_line(false, ticket, 20)));
    ASSERT_EQ(o[1], "0");
    // Parameters: version, rate, size, encoding; nothing beyond 20 bytes.
    EXPECT_EQ(o[3].substr(0, 40),
              hex(std::vector<uint32_t>{100, 8000, 8, 1, 0}.data(), 20).substr(0, 32) + "eeeeeeee");
    EXPECT_EQ(c.ask("bg oget " + o[2] + " 24 -1"), "bg started");
    r = sv.reply(COMP_STO, sto);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(+r.ret.lAux, STRD_STARTCMD);
    EXPECT_EQ(sv.sto_state(), STREAM_START);
    // Already ready: 0/0 at once.
    r = start(sv, COMP_STO, sto, 600000);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(+r.ret.lAux, 0);
    EXPECT_EQ(sv.ask(COMP_STO, sto, STO_FUNC_END).ret.sFunRc, 0);
    EXPECT_EQ(words(c.bg())[2], "1403");  // the get: stopped by the server
    EXPECT_EQ(c.quit().code, 0);
  });
}

TEST(StreamOut, BlocksReachTheClientByteForByte) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    const Bytes ticket = sv.init(COMP_STO, sto);
    Client c;
    const auto o = words(c.ask(open_line(false, ticket, 20)));
    ASSERT_EQ(o[1], "0");
    const std::string h = o[2];
    ASSERT_EQ(send_start(sv, COMP_STO, sto, 600000), MSG_OK);
    EXPECT_EQ(c.ask("bg oget " + h + " 24 -1"), "bg started");
    EXPECT_EQ(+sv.reply(COMP_STO, sto).ret.lAux, STRD_STARTCMD);
    const STOID_INFOREP_DATA info = sv.info<STOID_INFOREP_DATA>(COMP_STO, sto);
    EXPECT_EQ(info.ulBlockSize, 2048u);
    EXPECT_EQ(info.ulRate, 8000u);
    ASSERT_TRUE(info.pfnWrite != nullptr);
    // The instance sets these just after its answer.
    ASSERT_TRUE(Server::until([&] {
      return sv.sto_state() == STREAM_STREAMING &&
             ts_get32(&gbl_sto_data[kSession].play_type) == COMP_IV;
    }));

    // The first block wakes the waiting get; its bytes arrive unchanged.
    Bytes a = pattern(2048, 1);
    EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(a.data()), 2048), 2048);
    auto g = words(c.bg());
    ASSERT_EQ(g.size(), 8u);
    EXPECT_EQ(g[2], "0");
    EXPECT_EQ(g[3], "2048");
    EXPECT_EQ(g[6], hex(a.data(), a.size()));
    const std::string first_block = g[4];
    // 15 more fill the cache; the 17th is dropped and still taken.
    for (int i = 1; i < 16; ++i) {
      Bytes b = pattern(2048, static_cast<uint8_t>(i + 1));
      EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(b.data()), 2048), 2048);
    }
    Block blk(false, sto);
    EXPECT_EQ(strblk::ld(blk->lActive), 16);
    Bytes x = pattern(2048, 99);
    EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(x.data()), 2048), 2048);
    EXPECT_EQ(strblk::ld(blk->lActive), 16);
    EXPECT_NE(dump(sv, "Stream Out").find("total discards=1 discards this call=1"),
              std::string::npos);
    // The client reads them in order, with "more waiting" until the last.
    for (int i = 1; i < 16; ++i) {
      g = c.ask_words("oget " + h + " 24 1000");
      ASSERT_EQ(g[1], "0");
      EXPECT_EQ(g[5], hex(pattern(2048, static_cast<uint8_t>(i + 1)).data(), 2048)) << i;
      EXPECT_EQ(g[4], i < 15 ? "2" : "0") << i;
    }
    // Completing a block frees it for the next buffer.
    EXPECT_EQ(c.ask("omsg " + h + " 1500 " + first_block + " 1000"), "omsg 0");
    ASSERT_TRUE(Server::until([&] { return strblk::ld(blk->lActive) == 15; }));
    EXPECT_EQ(strblk::ld(blk->alInUse[std::stoi(first_block)]), 0);
    Bytes d = pattern(1000, 50);
    // A short buffer is stored; everything after it is dropped.
    EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(d.data()), 1000), 1000);
    g = c.ask_words("oget " + h + " 24 1000");
    EXPECT_EQ(g[2], "1000");
    EXPECT_EQ(g[5], hex(d.data(), d.size()));
    EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(x.data()), 2048), 2048);
    EXPECT_EQ(strblk::ld(blk->lActive), 16);
    // The recording ends: the next get answers end of data; a full buffer
    // after the stop makes the player stop.
    sv.tell(COMP_STO, sto, STOID_RECEND);
    g = c.ask_words("oget " + h + " 24 " + std::to_string(strtest::kWait));
    EXPECT_EQ(g[1], "1404");
    ASSERT_TRUE(Server::until([&] { return sv.sto_state() == STREAM_STOP; }));
    EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(x.data()), 2048), -1);
    EXPECT_EQ(info.pfnWrite(sto, reinterpret_cast<char*>(x.data()), 100), 100);
    EXPECT_EQ(c.ask("oclose " + h + " 1000"), "oclose 0");
    ASSERT_TRUE(Server::until(
        [&] { return sv.sto_state() == STREAM_INACTIVE && strblk::ldu(blk->ulClientPid) == 0; }));
    EXPECT_EQ(c.quit().code, 0);
  });
}

TEST(StreamOut, VoiceAndStopMessagesAndAFullRing) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    const Bytes ticket = sv.init(COMP_STO, sto);
    Client c;
    const std::string h = words(c.ask(open_line(false, ticket, 20)))[2];
    EXPECT_EQ(start(sv, COMP_STO, sto, 0).ret.sFunRc, 4);
    // The player records for another component (sender 1, player 0).
    sv.info<STOID_INFOREP_DATA>(COMP_STO, sto, true);
    // Voice stops the sender's play; while that stop is held the instance
    // reads no messages: 32 are queued, the 33rd is refused.
    stops().hold = true;
    EXPECT_EQ(c.ask("omsg " + h + " 1501 0 1000"), "omsg 0");
    stops().at_gate.wait(vsbase::Deadline::never());
    for (int i = 0; i < 32; ++i) ASSERT_EQ(c.ask("omsg " + h + " 1503 0 1000"), "omsg 0") << i;
    EXPECT_EQ(c.ask("omsg " + h + " 1503 0 1000"), "omsg 1408");
    Block blk(false, sto);
    EXPECT_EQ(strblk::ld(blk->lMsgCount), 32);
    stops().hold = false;
    stops().gate.post();
    ASSERT_TRUE(Server::until([&] { return strblk::ld(blk->lMsgCount) == 0; }));
    EXPECT_EQ(stops().play.load(), 1);
    EXPECT_EQ(ts_get32(&gbl_sto_data[kSession].voice_event), 1);
    // Stop: the player and, after voice, the session's voice instance
    // (none here, so only the player is stopped and the thread goes on
    // ... a failed stop of the voice instance ends it: not attached).
    EXPECT_EQ(c.ask("omsg " + h + " 1502 0 1000"), "omsg 0");
    auto g = c.ask_words("oget " + h + " 24 " + std::to_string(strtest::kWait));
    EXPECT_EQ(g[1], "1404");
    EXPECT_EQ(ts_get32(&gbl_sto_data[kSession].stop_event), 1);
    EXPECT_EQ(sv.sto_state(), STREAM_STOP);
    EXPECT_GE(stops().inst.load(), 1);
    EXPECT_EQ(c.quit().code, 0);
  });
}

TEST(StreamIn, BlocksReachThePlayerByteForByte) {
  in_host([](Server& sv) {
    const int16_t sti = sv.attach(COMP_STI);
    const Bytes ticket = sv.init(COMP_STI, sti, 1);
    Client c({"AUDFLOW_TRACE=Y"});
    const auto o = words(c.ask(open_line(true, ticket, 32)));
    ASSERT_EQ(o[1], "0");
    EXPECT_EQ(
        o[3].substr(0, 48),
        hex(std::vector<uint32_t>{100, 8000, 8, 1, 2048, 0}.data(), 24).substr(0, 40) + "00000000");
    const std::string h = o[2];
    ASSERT_EQ(send_start(sv, COMP_STI, sti, 600000), MSG_OK);
    // The client's first message wait reports it ready: the start is
    // answered and the client told so (READY, datum -1).
    EXPECT_EQ(c.ask("imsg " + h + " -1"), "imsg 0 1503");
    EXPECT_EQ(+sv.reply(COMP_STI, sti).ret.lAux, STRD_STARTCMD);
    const STIID_INFOREP_DATA info = sv.info<STIID_INFOREP_DATA>(COMP_STI, sti);
    EXPECT_EQ(info.ulBlockSize, 2048u);
    ASSERT_TRUE(info.pfnRead != nullptr);
    ASSERT_TRUE(Server::until([&] { return sv.sti_state() == STREAM_STREAMING; }));
    Block blk(true, sti);

    // The first read finds one block; the second, on an empty cache right
    // after it, waits for data and repeats without counting a discard; a
    // later one on an empty cache counts one.
    EXPECT_EQ(c.ask("iput " + h + " 2048 3 0 1000"), "iput 0");
    std::vector<char> buf(4096);
    EXPECT_EQ(info.pfnRead(sti, buf.data(), 2048), 2048);
    EXPECT_EQ(hex(buf.data(), 2048), hex(pattern(2048, 3).data(), 2048));
    info.pfnRead(sti, buf.data(), 2048);
    EXPECT_NE(dump(sv, "Stream In").find("total discards=0"), std::string::npos);
    info.pfnRead(sti, buf.data(), 2048);
    EXPECT_NE(dump(sv, "Stream In").find("total discards=1"), std::string::npos);

    // A read of less than a block copies no more than asked (mended).
    EXPECT_EQ(c.ask("iput " + h + " 2048 9 0 1000"), "iput 0");
    std::vector<char> small(100 + 64, 0x5A);
    EXPECT_EQ(info.pfnRead(sti, small.data(), 100), 100);
    EXPECT_EQ(hex(small.data(), 100), hex(pattern(2048, 9).data(), 100));
    EXPECT_EQ(small[100], 0x5A);

    // 16 blocks fill the cache; a 17th put waits for room.
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(c.ask("iput " + h + " 2048 " + std::to_string(20 + i) + " 0 1000"), "iput 0") << i;
    EXPECT_EQ(strblk::ld(blk->lActive), 16);
    const int pid = c.pid();
    EXPECT_EQ(c.ask("bg iput " + h + " 2048 77 1505 -1"), "bg started");
    const std::string trace = "AUDF" + std::to_string(pid % 10000) + ".OUT";
    ASSERT_TRUE(Server::until([&] {
      return vstest::read_file(trace).find("Wait for unblock signal") != std::string::npos;
    }));
    // The read that frees a block of the full cache queues READY with it.
    EXPECT_EQ(info.pfnRead(sti, buf.data(), 2048), 2048);
    EXPECT_EQ(hex(buf.data(), 2048), hex(pattern(2048, 20).data(), 2048));
    const int last = strblk::ld(blk->lMsgLast);
    EXPECT_EQ(strblk::ld(blk->alMsgNum[last]), STREAM_MSG_READY);
    const int freed = strblk::ld(blk->alMsgData[last]);
    EXPECT_GE(freed, 0);
    EXPECT_LT(freed, 16);
    // The client's message wait takes READY and wakes the put.
    EXPECT_EQ(c.ask("imsg " + h + " 1000"), "imsg 0 1503");
    EXPECT_EQ(c.bg(), "bg iput 0");
    EXPECT_EQ(strblk::ld(blk->alInUse[freed]), 1);
    // The rest plays in order; the block marked end of data is played and
    // the read after it answers 0.
    for (int i = 1; i < 16; ++i) {
      ASSERT_EQ(info.pfnRead(sti, buf.data(), 2048), 2048);
      EXPECT_EQ(hex(buf.data(), 2048),
                hex(pattern(2048, static_cast<uint8_t>(20 + i)).data(), 2048));
    }
    EXPECT_EQ(info.pfnRead(sti, buf.data(), 2048), 2048);
    EXPECT_EQ(hex(buf.data(), 2048), hex(pattern(2048, 77).data(), 2048));
    EXPECT_EQ(info.pfnRead(sti, buf.data(), 2048), 0);
    // The play ends: the client is told to stop.
    sv.tell(COMP_STI, sti, STIID_PLAYEND);
    std::string m;
    do m = c.ask("imsg " + h + " " + std::to_string(strtest::kWait));
    while (m == "imsg 0 1503");
    EXPECT_EQ(m, "imsg 0 1502");
    EXPECT_EQ(strblk::ld(blk.in()->lEod), 1);
    EXPECT_EQ(sv.sti_state(), STREAM_STOP);
    EXPECT_EQ(c.ask("iclose " + h + " 1000"), "iclose 0");
    // After the reset the ticket no longer matches (block length 0).
    ASSERT_TRUE(Server::until([&] {
      return sv.sti_state() == STREAM_INACTIVE && strblk::ld(blk->lBlockLength) == 0 &&
             strblk::ldu(blk->ulClientPid) == 0;
    }));
    EXPECT_EQ(words(c.ask(open_line(true, ticket, 24)))[1], "1401");
    EXPECT_EQ(c.quit().code, 0);
  });
}

// The client's close of a stream the server ended first can still be in
// the block, unseen, when the next init comes (the client answered its
// peer before the instance ran): it ends only the old client, never the
// stream set up now.
TEST(StreamIn, ALateCloseOfThePreviousClientLeavesTheNextStream) {
  in_host([](Server& sv) {
    const int16_t sti = sv.attach(COMP_STI);
    Block blk(true, sti);
    Client old;
    ASSERT_EQ(old.ask_words(open_line(true, sv.init(COMP_STI, sti)))[1], "0");
    EXPECT_EQ(sv.ask(COMP_STI, sti, STO_FUNC_END).ret.sFunRc, 0);
    const auto watching = [&](Client& c) {
      const std::string pid = "client: pid=" + std::to_string(c.pid()) + " ";
      return Server::until([&] { return dump(sv, "Stream In").find(pid) != std::string::npos; });
    };
    ASSERT_TRUE(watching(old));
    // The close word as the client writes it; its signal comes after the
    // init, as the instance sees them when both wait.
    strblk::st(blk.in()->lClientMsg, STREAM_MSG_CLOSE);
    const Bytes ticket = sv.init(COMP_STI, sti);
    CS_HANDLE ev = nullptr;
    ASSERT_EQ(cs_eventsem_open(&ev, STR_IN_EVENT, static_cast<uint32_t>(sti)), CS_RC_OK);
    cs_eventsem_post(ev);
    EXPECT_TRUE(Server::until([&] { return cs_eventsem_wait(ev, 0) == CS_RC_TIMEOUT; }));
    cs_eventsem_close(ev);
    // The new stream starts with its own client; the old one is no longer
    // watched.
    ASSERT_EQ(send_start(sv, COMP_STI, sti, 600000), MSG_OK);
    Client c;
    const auto o = c.ask_words(open_line(true, ticket));
    ASSERT_EQ(o[1], "0");
    EXPECT_EQ(c.ask("imsg " + o[2] + " " + std::to_string(strtest::kWait)), "imsg 0 1503");
    EXPECT_EQ(sv.reply(COMP_STI, sti).ret.sFunRc, 0);
    EXPECT_EQ(sv.sti_state(), STREAM_START);
    EXPECT_TRUE(watching(c));
    EXPECT_EQ(sv.ask(COMP_STI, sti, STO_FUNC_END).ret.sFunRc, 0);
    EXPECT_EQ(c.ask("iclose " + o[2] + " 1000"), "iclose 0");
    EXPECT_EQ(c.quit().code, 0);
    EXPECT_EQ(old.quit().code, 0);
  });
}

// A client's end is told, unless the node is stopping ("VS_NODEENDS"
// exists): the speech server's term ends its stream clients then.
TEST(StreamDeath, AClientKilledIsNoticedAndTheStreamReopens) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    const int16_t sti = sv.attach(COMP_STI);
    const struct {
      bool in, stopping;
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto& k : cases) {
      const bool in = k.in, stopping = k.stopping;
      SCOPED_TRACE(std::string(in ? "stream-in" : "stream-out") + (stopping ? ", stopping" : ""));
      const int16_t comp = in ? COMP_STI : COMP_STO;
      const int16_t inst = in ? sti : sto;
      const Bytes ticket = sv.init(comp, inst);
      Block blk(in, inst);
      const auto state = [&] { return in ? sv.sti_state() : sv.sto_state(); };
      const auto lines = boothost::messages([&] {
        Client c;
        const auto o = words(c.ask(open_line(in, ticket)));
        ASSERT_EQ(o[1], "0");
        ASSERT_NE(strblk::ldu(blk->ulClientPid), 0u);
        // The client reports ready (the instance looks at its block then).
        if (in)
          EXPECT_EQ(c.ask("bg imsg " + o[2] + " -1"), "bg started");
        else
          EXPECT_EQ(c.ask("omsg " + o[2] + " 1503 0 1000"), "omsg 0");
        const std::string watched = "client: pid=" + std::to_string(c.pid()) + " ";
        ASSERT_TRUE(Server::until([&] {
          return dump(sv, in ? "Stream In" : "Stream Out").find(watched) != std::string::npos;
        }));
        void* ending = nullptr;
        if (stopping) ASSERT_EQ(cs_shmem_create(&ending, "VS_NODEENDS", 0, 4), CS_RC_OK);
        c.kill();
        ASSERT_TRUE(Server::until([&] { return strblk::ldu(blk->ulClientPid) == 0; }));
        std::fflush(stdout);
        if (ending != nullptr) cs_shmem_destroy(ending);
      });
      // Messages 3972 and 3971.
      const std::string want = std::string(in ? "Stream-in" : "Stream-out") + " component " +
                               std::to_string(comp) + " instance " + std::to_string(inst) +
                               ": the stream client process ended";
      bool seen = false;
      for (const auto& l : lines) seen = seen || l.find(want) != std::string::npos;
      EXPECT_EQ(seen, !stopping) << boothost::join(lines);
      EXPECT_EQ(state(), STREAM_INACTIVE);
      EXPECT_EQ(strblk::ld(blk->lInstance), inst);
      EXPECT_EQ(strblk::ld(blk->lBlockLength), in ? 0 : 2048);
      // A new init and a new client.
      const Bytes again = sv.init(comp, inst);
      Client c2;
      const auto o = words(c2.ask(open_line(in, again)));
      EXPECT_EQ(o[1], "0");
      EXPECT_EQ(c2.ask(std::string(in ? "iclose " : "oclose ") + o[2] + " 1000"),
                std::string(in ? "iclose" : "oclose") + " 0");
      EXPECT_EQ(c2.quit().code, 0);
    }
  });
}

TEST(StreamDeath, TheHostKilledEndsTheClientsWait) {
  in_child([] {
    // The host in a process of its own: it prints the ticket and waits.
    vstest::Child host = vstest::Child::fork([] {
      Server sv;
      if (!sv.ok()) return 1;
      const int16_t sto = sv.attach(COMP_STO);
      const Bytes t = sv.init(COMP_STO, sto);
      std::printf("%s\n", hex(t.data(), t.size()).c_str());
      std::fflush(stdout);
      char line[8];
      while (std::fgets(line, sizeof line, stdin) != nullptr) {
      }
      return 0;
    });
    ASSERT_TRUE(host.started());
    std::string ticket = host.line();
    while (!ticket.empty() && ticket.find(' ') != std::string::npos) ticket = host.line();
    ASSERT_FALSE(ticket.empty());
    Client c;
    const auto o = c.ask_words("oopen " + ticket + " 20 5000");
    ASSERT_EQ(o[1], "0");
    EXPECT_EQ(c.ask("bg oget " + o[2] + " 24 -1"), "bg started");
    host.kill(SIGKILL);
    host.wait();
    EXPECT_EQ(words(c.bg())[2], "1403");
    EXPECT_EQ(c.ask("omsg " + o[2] + " 1503 0 1000"), "omsg 1403");
    EXPECT_EQ(c.quit().code, 0);
  });
}

TEST(StreamHostile, ValuesOutsideTheBlockAreRefused) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    const int16_t sti = sv.attach(COMP_STI);
    // Stream-out: a completion of block 99 is ignored; the instance lives.
    const Bytes ticket = sv.init(COMP_STO, sto);
    Client c;
    const std::string h = words(c.ask(open_line(false, ticket, 20)))[2];
    EXPECT_EQ(start(sv, COMP_STO, sto, 0).ret.sFunRc, 4);
    const STOID_INFOREP_DATA out = sv.info<STOID_INFOREP_DATA>(COMP_STO, sto);
    Bytes a = pattern(2048, 5);
    EXPECT_EQ(out.pfnWrite(sto, reinterpret_cast<char*>(a.data()), 2048), 2048);
    EXPECT_EQ(c.ask("omsg " + h + " 1500 99 1000"), "omsg 0");
    EXPECT_EQ(c.ask("omsg " + h + " 99 40000 1000"), "omsg 0");
    Block blk(false, sto);
    ASSERT_TRUE(Server::until([&] { return strblk::ld(blk->lMsgCount) == 0; }));
    EXPECT_EQ(strblk::ld(blk->lActive), 1);
    // The block's words spoiled as a hostile client would: the hint, the
    // current position, the ring entry and the length.
    strblk::st(blk->lFirstFree, 99);
    strblk::st(blk->lCurrent, -7);
    EXPECT_EQ(out.pfnWrite(sto, reinterpret_cast<char*>(a.data()), 2048), 2048);
    const int p = strblk::ld(blk->lCurrent);
    EXPECT_GE(p, 0);
    EXPECT_LT(p, 16);
    strblk::st(blk->alRing[p], 99);
    strblk::st(blk->alLength[p], 40000);
    // The client refuses them too: no pointer outside the block.
    auto g = c.ask_words("oget " + h + " 24 1000");
    EXPECT_EQ(g[1], "0");
    g = c.ask_words("oget " + h + " 24 1000");
    EXPECT_EQ(g[1], "0");
    EXPECT_EQ(g[2], "0");
    EXPECT_EQ(g[3], "-1");
    // Stream-in: a ring entry of block 99 and length 40000 gives the
    // player nothing beyond its buffer.
    const Bytes t2 = sv.init(COMP_STI, sti, 3);
    EXPECT_EQ(start(sv, COMP_STI, sti, 0).ret.sFunRc, 3);
    const STIID_INFOREP_DATA in = sv.info<STIID_INFOREP_DATA>(COMP_STI, sti);
    Block ib(true, sti);
    strblk::st(ib->alInUse[0], 1);
    strblk::st(ib->lActive, 1);
    strblk::st(ib->lCurrent, 0);
    strblk::st(ib->alRing[0], 99);
    strblk::st(ib->alLength[0], 40000);
    std::vector<char> buf(512);
    EXPECT_EQ(in.pfnRead(sti, buf.data(), 512), 0);
    strblk::st(ib->lActive, 1);
    strblk::st(ib->alRing[1], 3);
    strblk::st(ib->alLength[1], 40000);
    strblk::st(ib->lCurrent, 1);
    EXPECT_EQ(in.pfnRead(sti, buf.data(), 512), 512);
    // The instances still answer.
    EXPECT_EQ(sv.ask(COMP_STO, sto, STO_FUNC_STOP).ret.sFunRc, 0);
    EXPECT_EQ(sv.ask(COMP_STI, sti, STO_FUNC_STOP).ret.sFunRc, 0);
    const vstest::Exit x = c.quit();
    EXPECT_EQ(x.code, 0) << "signal " << x.signal << (x.timed_out ? ", timed out" : "");
  });
}

TEST(Audflow, RefusesBadHandlesTicketsAndReportsTheServersFlags) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    const int16_t sti = sv.attach(COMP_STI);
    Client c({"AUDFLOW_TRACE=C"});
    std::string all = "handles";
    for (int i = 0; i < 12; ++i) all += " 1401";
    EXPECT_EQ(c.ask("handles"), all);
    EXPECT_EQ(c.ask("null"), "null 1401 1401 1401 1401");
    // A remote ticket: 1409 and no handle.
    Reply r = sv.ask(COMP_STO, sto, STO_FUNC_INIT,
                     {{STRD_INITCMD, Server::init_cmd(STR_FLAG_REMOTE, 8000, 8, 1)}});
    Bytes remote = *r.find(STRD_INITREP);
    auto o = c.ask_words(open_line(false, remote, 20));
    EXPECT_EQ(o[1], "1409");
    EXPECT_EQ(o[2], "0");
    // Another instance's ticket (its block holds other parameters).
    Bytes ticket = sv.init(COMP_STO, sto);
    Bytes other = ticket;
    other[4] = static_cast<uint8_t>(sto == 0 ? 1 : 0);
    EXPECT_EQ(c.ask_words(open_line(false, other, 20))[1], "1401");
    // A stream-in ticket on stream-out and the like: refused.
    const Bytes in_ticket = sv.init(COMP_STI, sti);
    Bytes wrong = in_ticket;
    wrong[26] ^= 1;  // the rate
    EXPECT_EQ(c.ask_words(open_line(true, wrong, 24))[1], "1401");
    // A short parameter record gets the first (length - 4) bytes only.
    o = c.ask_words(open_line(false, ticket, 10));
    ASSERT_EQ(o[1], "0");
    EXPECT_EQ(o[3].substr(0, 16), "64000000401feeee");
    const std::string h = o[2];
    EXPECT_EQ(start(sv, COMP_STO, sto, 0).ret.sFunRc, 4);
    // Stop: bit 31, 1404; then a new start and end: bit 30, 1403 (the get
    // after each sends READY again).
    EXPECT_EQ(sv.ask(COMP_STO, sto, STO_FUNC_STOP).ret.sFunRc, 0);
    EXPECT_EQ(c.ask_words("oget " + h + " 24 5000")[1], "1404");
    EXPECT_EQ(start(sv, COMP_STO, sto, 60000).ret.sFunRc, 0);
    EXPECT_EQ(sv.ask(COMP_STO, sto, STO_FUNC_END).ret.sFunRc, 0);
    // A short block record: the data length only.
    auto g = c.ask_words("oget " + h + " 8 5000");
    EXPECT_EQ(g[1], "1403");
    EXPECT_EQ(g[g.size() - 1].substr(0, 16), "00000000eeeeeeee");
    // Both bits: end of data wins.
    Block blk(false, sto);
    for (int p = 0; p < 16; ++p)
      strblk::st(blk->alFlags[p], static_cast<int32_t>(STO_FLAG_EOD | STO_FLAG_STOPPED));
    CS_HANDLE ev = nullptr;
    ASSERT_EQ(cs_eventsem_open(&ev, STR_OUT_EVENT, static_cast<uint32_t>(sto)), CS_RC_OK);
    cs_eventsem_post(ev);
    cs_eventsem_close(ev);
    EXPECT_EQ(c.ask_words("oget " + h + " 24 5000")[1], "1404");
    EXPECT_EQ(c.ask("oclose " + h + " 1000"), "oclose 0");
    EXPECT_EQ(c.ask("oclose " + h + " 1000"), "oclose 1401");
    EXPECT_EQ(c.quit().code, 0);
  });
}

TEST(Audflow, ACloseRacingAGetOnAnotherThread) {
  in_host([](Server& sv) {
    const int16_t sto = sv.attach(COMP_STO);
    Block blk(false, sto);
    Client c;
    for (int i = 0; i < 20; ++i) {
      // Each close resets the block: a new init for the next open, once the
      // instance has taken the close (its reset would clear the new ticket).
      ASSERT_TRUE(Server::until([&] { return strblk::ldu(blk->ulClientPid) == 0; }));
      const Bytes ticket = sv.init(COMP_STO, sto);
      const auto o = c.ask_words(open_line(false, ticket, 20));
      ASSERT_EQ(o[1], "0");
      EXPECT_EQ(c.ask("bg oget " + o[2] + " 24 -1"), "bg started");
      EXPECT_EQ(c.ask("oclose " + o[2] + " 5000"), "oclose 0");
      const auto g = words(c.bg());
      // The get ended: it found nothing, or the handle was gone already.
      EXPECT_TRUE(g[2] == "0" || g[2] == "1401") << g[2];
    }
    EXPECT_EQ(c.quit().code, 0);
  });
}

TEST(Audflow, AFailedLoadWritesDllInitAndEveryEntryAnswers1400) {
  in_child([] {
    // The process's session mutex name is taken by another kind of object
    // before the library loads: the copy prints its pid, waits, then runs
    // the client program in its place.
    vstest::Child c = vstest::Child::fork([] {
      std::printf("%d\n", static_cast<int>(getpid()));
      std::fflush(stdout);
      char line[8];
      if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
      const std::string prog = vstest::bin("audfclient");
      execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
      return 2;
    });
    ASSERT_TRUE(c.started());
    const int pid = std::stoi(c.line());
    CS_HANDLE ev = nullptr;
    ASSERT_EQ(
        cs_eventsem_create(&ev, STR_SESSION, static_cast<uint32_t>(pid) & 0xFFFFu, CS_EVENT_RESET),
        CS_RC_OK);
    c.send("go\n");
    EXPECT_EQ(c.line(), "DLL_Init() AUDFLOW cs_mutexsem_create() session_mtx failed RC=4096");
    c.send("oopen 00 20 0\n");
    EXPECT_EQ(words(c.line())[1], "1400");
    c.send("quit\n");
    EXPECT_EQ(c.wait().code, 0);
    EXPECT_NE(vstest::read_file("DLLINIT.OUT").find("session_mtx failed RC=4096"),
              std::string::npos);
    cs_eventsem_close(ev);
  });
}

}  // namespace
