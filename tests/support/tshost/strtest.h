// Test support of the stream sub-servers and their clients: a
// Telephony Server host with EMITS and RECDS, a fake player (a voice
// function block) that fetches the callbacks and registers stop entries,
// and the client program audfclient driven line by line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "boothost.h"
#include "child.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "streamblk.h"
#include "sysk_sem.h"
#include "testenv.h"
#include "tsdefs.h"
#include "vpmsgs.h"
#include "vsbase/deadline.h"
#include "vsbase/futex.h"

namespace strtest {

using boothost::Bytes;
using boothost::Reply;

constexpr int16_t kSession = 0;
constexpr int32_t kWait = boothost::kAnswerWait;

// Two instances of each stream component, four test lines, sessions 0 to 3.
inline void install() {
  boothost::catalogue();
  vstest::write_file(
      "STRTEST.CFG",
      "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0 TOTAL_STO=2 TOTAL_STI=2\n;\n"
      "TYPE=NIF\n  QUANTITY=4 DLL=TSTNIF\n;\n"
      "TYPE=STO\n  QUANTITY=2 DLL=EMITS NIF_RANGE=(1 TO 4)\n;\n"
      "TYPE=STI\n  QUANTITY=2 DLL=RECDS NIF_RANGE=(1 TO 4)\n;\n");
}

// The fake player's stop entries (voice function instances 0 and 1): they
// count, and a stop-play request can be held at a gate.
struct Stops {
  std::atomic<int> inst{0}, play{0};
  std::atomic<bool> hold{false};
  vsbase::FutexEvent at_gate, gate;
};
inline Stops& stops() {
  static Stops s;
  return s;
}
inline uint16_t stop_inst(PIB*, int16_t) {
  ++stops().inst;
  return 0;
}
inline uint16_t stop_play(PIB*, int16_t) {
  ++stops().play;
  if (stops().hold) {
    stops().at_gate.post();
    stops().gate.wait(vsbase::Deadline::never());
  }
  return 0;
}

inline std::string hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

inline Bytes pattern(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  return b;
}

inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

class Server {
 public:
  Server() {
    install();
    boothost::settle();
    rc_ = host_.boot();
    host_.start();
    std::memset(&player_, 0, sizeof player_);
    player_.sSession = -1;
    player_.sComp = COMP_IV;
    player_.sInst = 0;
    auto* row = static_cast<TS_STOPREQ*>(ts_calloc(nullptr, sizeof(TS_STOPREQ) * 4));
    row[0] = row[1] = TS_STOPREQ{stop_inst, stop_play, nullptr};
    __atomic_store_n(&pszFuncTable[COMP_IV], row, __ATOMIC_RELEASE);
    // The other recording component: session block 1.
    auto* other = static_cast<TS_STOPREQ*>(ts_calloc(nullptr, sizeof(TS_STOPREQ) * 8));
    other[1] = TS_STOPREQ{stop_inst, stop_play, nullptr};
    __atomic_store_n(&pszFuncTable[COMP_SESSIONS], other, __ATOMIC_RELEASE);
  }
  ~Server() { host_.stop(); }
  bool ok() const { return rc_ == 0; }
  int32_t rc() const { return rc_; }
  boothost::Host& host() { return host_; }

  // Attaches a stream instance to the session (behind a line: the stream
  // instances serve the session's line).
  int16_t attach(int16_t comp, int16_t session = kSession) {
    if (ts_get16(&SesSrvTbl[session][COMP_NIF]) < 0) {
      EXPECT_EQ(host_.attach(session, COMP_NIF).ret.sFunRc, 0);
    }
    const Reply r = host_.attach(session, comp);
    EXPECT_EQ(r.ret.sFunRc, 0);
    return r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
  }

  // A request of the session to the instance, without waiting.
  int send(int16_t comp, int16_t inst, uint16_t function,
           const std::vector<std::pair<uint16_t, Bytes>>& elements, int16_t session = kSession) {
    const Bytes q = boothost::request(function, elements);
    return TSMsgPut(MSG_ADDR(comp, inst), host_.session(session), MSG_PRIORITY_MED,
                    static_cast<uint16_t>(q.size()), q.data());
  }
  Reply reply(int16_t comp, int16_t inst, int32_t timeout = kWait, int16_t session = kSession) {
    std::vector<uint8_t> buf(4096);
    uint16_t len = 0;
    Reply r;
    r.rc = TSMsgGetFrom(host_.session(session), MSG_ADDR(comp, inst), buf.data(),
                        static_cast<uint16_t>(buf.size()), timeout, &len);
    if (r.rc != MSG_OK) return r;
    Reply d = boothost::decode(buf.data(), len);
    d.rc = MSG_OK;
    return d;
  }
  Reply ask(int16_t comp, int16_t inst, uint16_t function,
            const std::vector<std::pair<uint16_t, Bytes>>& elements = {},
            int16_t session = kSession) {
    EXPECT_EQ(send(comp, inst, function, elements, session), MSG_OK);
    return reply(comp, inst, kWait, session);
  }

  static Bytes init_cmd(uint32_t flags, uint32_t rate, uint32_t size, uint32_t enc,
                        uint32_t code = 0) {
    const STREAM_INITCMD c{flags, rate, size, enc, code};
    Bytes b(reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + 20);
    if (code == 0) b.resize(STO_INITCMD_LEN);
    return b;
  }
  static Bytes start_cmd(uint32_t wait) { return boothost::bytes_of(STREAM_STARTCMD{wait}); }

  // Init of a local A-law stream at 8000 Hz: the ticket.
  Bytes init(int16_t comp, int16_t inst, uint32_t code = 1) {
    const Reply r =
        ask(comp, inst, STO_FUNC_INIT,
            {{STRD_INITCMD, init_cmd(STR_FLAG_LOCAL, 8000, 8, 1, comp == COMP_STI ? code : 0)}});
    EXPECT_EQ(r.ret.sFunRc, 0);
    const Bytes* t = r.find(STRD_INITREP);
    return t != nullptr ? *t : Bytes{};
  }

  // The fake player asks for the stream's parameters (player voice
  // function 0; the stream-out sender the player itself or, with `other`,
  // session block 1).
  template <typename Rep>
  Rep info(int16_t comp, int16_t inst, bool other = false) {
    uint8_t msg[16] = {};
    uint16_t type = comp == COMP_STO ? STOID_INFOREQ : STIID_INFOREQ;
    uint16_t len = comp == COMP_STO ? 8 : 4;
    const uint32_t q[2] = {other ? MSG_ADDR(COMP_SESSIONS, 1) : MSG_ADDR(COMP_IV, 0),
                           MSG_ADDR(COMP_IV, 0)};
    std::memcpy(msg, &type, 2);
    std::memcpy(msg + 2, &len, 2);
    std::memcpy(msg + 4, q, len);
    EXPECT_EQ(TSMsgPut(MSG_ADDR(comp, inst), &player_, MSG_PRIORITY_MED,
                       static_cast<uint16_t>(4 + len), msg),
              MSG_OK);
    uint8_t buf[64] = {};
    uint16_t got = 0;
    Rep r{};
    EXPECT_EQ(TSMsgGetFrom(&player_, MSG_ADDR(comp, inst), buf, sizeof buf, kWait, &got), MSG_OK);
    std::memcpy(&r, buf + 4, sizeof r);
    return r;
  }
  // The player's one-word message (STOID_RECEND, STIID_PLAYEND).
  void tell(int16_t comp, int16_t inst, uint16_t type) {
    uint8_t msg[6] = {};
    const uint16_t len = 2;
    std::memcpy(msg, &type, 2);
    std::memcpy(msg + 2, &len, 2);
    EXPECT_EQ(TSMsgPut(MSG_ADDR(comp, inst), &player_, MSG_PRIORITY_MED, 6, msg), MSG_OK);
  }

  int32_t sto_state(int16_t s = kSession) { return ts_get32(&gbl_sto_data[s].state); }
  int32_t sti_state(int16_t s = kSession) { return ts_get32(&gbl_sti_data[s]); }

  // Waits until `pred` holds (the instance threads act on their own time).
  template <typename P>
  static bool until(P pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  boothost::Host host_{4, 4, "STRTEST.CFG"};
  int32_t rc_ = -1;
  PIB player_;
};

// The stream block of an instance, attached in this process.
class Block {
 public:
  Block(bool in, int16_t inst) {
    void* p = nullptr;
    EXPECT_EQ(cs_shmem_attach(&p, in ? STR_IN_BLOCK : STR_OUT_BLOCK, inst), CS_RC_OK);
    h_ = static_cast<STREAM_HDR*>(p);
  }
  ~Block() {
    if (h_ != nullptr) cs_shmem_detach(h_);
  }
  STREAM_HDR* operator->() const { return h_; }
  STREAM_HDR* get() const { return h_; }
  STREAM_IN_HDR* in() const { return reinterpret_cast<STREAM_IN_HDR*>(h_); }

 private:
  STREAM_HDR* h_ = nullptr;
};

// The client program.
class Client {
 public:
  explicit Client(std::vector<std::string> env = {})
      : c_({vstest::bin("audfclient")}, vstest::Options().env(std::move(env))) {}
  bool started() const { return c_.started(); }
  std::string ask(const std::string& line) {
    c_.send(line + "\n");
    const bool bg = line.rfind("bg ", 0) == 0;
    for (;;) {
      std::string got = c_.line();
      if (bg && got == "bg started") return got;
      if (got.rfind("bg ", 0) != 0 || got == "bg started") return got;
      bg_.push_back(got);
    }
  }
  // The next answer of a background command.
  std::string bg() {
    if (!bg_.empty()) {
      std::string s = bg_.front();
      bg_.erase(bg_.begin());
      return s;
    }
    return c_.line();
  }
  std::vector<std::string> ask_words(const std::string& line) { return words(ask(line)); }
  void kill() { c_.kill(SIGKILL); }
  vstest::Exit quit() {
    c_.send("quit\n");
    return c_.wait();
  }
  int pid() { return std::stoi(words(ask("pid"))[1]); }

 private:
  vstest::Child c_;
  std::vector<std::string> bg_;
};

}  // namespace strtest
