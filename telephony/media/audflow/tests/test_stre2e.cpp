// Audio streams end to end through real processes on the simulated
// boards: the node VSNODE with the Telephony Server host, its control
// sub-server, ACUTRNK, DLGVOICE, ECHOKILL, EMITS and RECDS serves its trunk
// and voice boards to this process, which plays the caller on line 0 and is
// the application through the telephony client API; the stream client is
// audfclient on AUDFLOW.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "child.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "streamblk.h"
#include "voxsim.h"

namespace stre2e_test {

namespace {

using linee2e::Audio;
using linee2e::contains;
using linee2e::kWait;
using linee2e::pattern;

constexpr int kTs = 1;           // line 0: port 0, timeslot 1
constexpr long kLineBus = 256;   // line 0's bus timeslot (ACUTRNK's first)
constexpr long kVoiceTx = 2048;  // session 0's voice channel, dxxxB1C1
constexpr std::size_t kPromptLen = 8000 * 30;

// What audfclient puts for "iput <h> <len> <first> ...".
Audio put_bytes(std::size_t n, unsigned first) {
  Audio a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<unsigned char>(first + i * 7);
  return a;
}

std::string hex(const void* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<const unsigned char*>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

Audio unhex(const std::string& h) {
  Audio a;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    a.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return a;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

void install() {
  std::string s = lineconf::statements(8, true);
  s.replace(s.find("TOTAL_EC=0 TOTAL_STI=0 TOTAL_STO=0"), 34, "TOTAL_EC=8 TOTAL_STI=8 TOTAL_STO=8");
  s += "TYPE=EC\n  QUANTITY=8 DLL=ECHOKILL DEF_FILE=ECDEF.DTA DEV_NAME=dxxxB3\n;\n";
  s += "TYPE=STO\n  QUANTITY=8 DLL=EMITS TRACE_INIT=1234567\n;\nTYPE=STI\n  QUANTITY=8 DLL=RECDS "
       "TRACE_INIT=1234567\n;\n";
  linee2e::install_lines(s);
  const Audio p = pattern(kPromptLen, 9);
  vstest::write_file("PROMPT.AL", std::string(p.begin(), p.end()));
}

// Whether the caller hears `what` from bus index `from` on, within `limit`
// samples: read as it is sent, until it is heard.
bool hears(int64_t from, const Audio& what, std::size_t limit) {
  Audio out;
  while (out.size() < limit) {
    unsigned char buf[2000];
    const int got = acusim_tx_read(0, kTs, from + static_cast<int64_t>(out.size()), buf,
                                   static_cast<int>(sizeof buf), kWait);
    if (got <= 0) return false;
    out.insert(out.end(), buf, buf + sizeof buf);
    const std::size_t back = std::min(out.size(), what.size() + sizeof buf);
    if (std::search(out.end() - static_cast<std::ptrdiff_t>(back), out.end(), what.begin(),
                    what.end()) != out.end())
      return true;
  }
  return false;
}

class Client {
 public:
  Client() : c_({vstest::bin("audfclient")}) {}
  std::string ask(const std::string& line) {
    c_.send(line + "\n");
    for (;;) {
      std::string got = c_.line();
      if (line.rfind("bg ", 0) == 0 ? got == "bg started"
                                    : got.rfind("bg ", 0) != 0 || got == "bg started")
        return got;
      bg_.push_back(got);
    }
  }
  std::string bg() {
    if (!bg_.empty()) {
      std::string s = bg_.front();
      bg_.erase(bg_.begin());
      return s;
    }
    return c_.line();
  }
  int quit() {
    c_.send("quit\n");
    return c_.wait().code;
  }

 private:
  vstest::Child c_;
  std::vector<std::string> bg_;
};

TEST(StreamsEndToEnd, CallersAudioOutAndClientsAudioIn) {
  // Every byte of the caller reaches the stream-out however slow the
  // machine is: the boards' clock waits for the switch and the record.
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_VOXSIM_SERVE=1", "VS_MEDIA_PACED=1"});
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);
  ASSERT_EQ(vsim_connect(), 0);

  // A call answered on line 0.
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "STRAPP"), 0)
      << va_srverrF() << " " << va_neterrF() << node.output();
  ASSERT_TRUE(linee2e::answer(s, kTs));
  Client c;

  // Stream-out: the ticket goes to the client, whose first get reports it
  // ready and answers the start; the caller's audio reaches the client
  // byte for byte while the voice channel waits for an event.
  {
    void* t = nullptr;
    ASSERT_EQ(VAoutInit(s, STR_FLAG_LOCAL, &t, 8000, 8, 1), 0) << va_srverrF();
    uint32_t len = 0;
    std::memcpy(&len, t, 4);
    ASSERT_EQ(len, static_cast<uint32_t>(STO_TICKET_LEN));
    const std::string ticket = hex(t, len);
    const auto o = words(c.ask("oopen " + ticket + " 20 10000"));
    ASSERT_EQ(o.size(), 4u) << node.output();
    ASSERT_EQ(o[1], "0");
    const std::string h = o[2];
    auto start = std::async(std::launch::async, [&] { return VAoutStart(s, 60000); });
    EXPECT_EQ(c.ask("bg oget " + h + " 24 -1"), "bg started");
    ASSERT_EQ(start.get(), 0) << va_srverrF();
    const Audio talk = pattern(4001, 4);
    ASSERT_EQ(acusim_rx_bytes(0, kTs, talk.data(), talk.size(), 1), 0);
    uint32_t events = 0;
    auto wait = std::async(std::launch::async, [&] { return VAwaitEvent(s, 0, 2000, &events); });
    Audio out;
    for (std::string g = c.bg();; g = c.ask("oget " + h + " 24 " + std::to_string(kWait))) {
      const auto w = words(g);
      const std::size_t at = !w.empty() && w[0] == "bg" ? 1 : 0;
      ASSERT_GE(w.size(), at + 6) << g << node.output();
      if (w[at + 1] != "0") {
        EXPECT_EQ(w[at + 1], "1404");  // the wait ended: end of data
        break;
      }
      if (w[at + 2] != "0") {
        const Audio b = unhex(w[at + 5]);
        out.insert(out.end(), b.begin(), b.end());
      }
      ASSERT_EQ(c.ask("omsg " + h + " 1500 " + w[at + 3] + " 1000"), "omsg 0");
    }
    EXPECT_EQ(wait.get(), 3) << va_srverrF();  // the time-out
    ASSERT_EQ(acusim_rx_silence(0, kTs), 0);
    // Two seconds of the caller, after the path's first moments of silence.
    ASSERT_GE(out.size(), 12000u);
    Audio said;
    for (int i = 0; i < 6; ++i) said.insert(said.end(), talk.begin(), talk.end());
    const auto voice =
        std::find_if(out.begin(), out.end(), [](unsigned char b) { return b != 0xD5; });
    EXPECT_LT(voice - out.begin(), 2048);
    EXPECT_TRUE(contains(said, Audio(voice, out.end() - 8)));
    EXPECT_EQ(VAoutEnd(s), 0) << va_srverrF();
    EXPECT_EQ(c.ask("oclose " + h + " 1000"), "oclose 0");
  }

  // Stream-out with echo cancellation: a prompt plays while the caller
  // speaks and the line carries the prompt's echo; the echo canceller's
  // recording reaches the client with the caller's audio and without the
  // prompt, and the client's STREAM_MSG_VOICE cuts the prompt.
  {
    ASSERT_EQ(VAattach(s, VA_RES_EC, ""), 0) << va_srverrF();
    void* t = nullptr;
    ASSERT_EQ(VAoutInit(s, STR_FLAG_LOCAL | STR_FLAG_ECHO, &t, 8000, 8, 1), 0) << va_srverrF();
    uint32_t len = 0;
    std::memcpy(&len, t, 4);
    const auto o = words(c.ask("oopen " + hex(t, len) + " 20 10000"));
    ASSERT_EQ(o.size(), 4u) << node.output();
    ASSERT_EQ(o[1], "0");
    const std::string h = o[2];
    auto start = std::async(std::launch::async, [&] { return VAoutStart(s, 60000); });
    EXPECT_EQ(c.ask("bg oget " + h + " 24 15000"), "bg started");
    ASSERT_EQ(start.get(), 0) << va_srverrF();
    ASSERT_EQ(vsim_ts_echo(kLineBus, kVoiceTx, 0, 0), 0);
    const Audio talk = pattern(4001, 5);
    ASSERT_EQ(acusim_rx_bytes(0, kTs, talk.data(), talk.size(), 1), 0);
    int32_t count = 0;
    auto play = std::async(std::launch::async,
                           [&] { return VAplayF(s, "PROMPT.AL", 0, VA_PLAYF_PCM8K, 1, &count); });
    Audio out;
    for (std::string g = c.bg(); out.size() < 16000;
         g = c.ask("oget " + h + " 24 " + std::to_string(kWait))) {
      const auto w = words(g);
      const std::size_t at = !w.empty() && w[0] == "bg" ? 1 : 0;
      ASSERT_GE(w.size(), at + 6) << g << node.output();
      ASSERT_EQ(w[at + 1], "0") << g << node.output();
      if (w[at + 2] != "0") {
        const Audio b = unhex(w[at + 5]);
        out.insert(out.end(), b.begin(), b.end());
      }
      ASSERT_EQ(c.ask("omsg " + h + " 1500 " + w[at + 3] + " 1000"), "omsg 0");
    }
    // The line itself carries the prompt over the caller.
    Audio line(4000);
    ASSERT_EQ(vsim_ts_read(kLineBus, acusim_bus_index() - 6000, line.data(), 4000), 4000);
    ASSERT_EQ(c.ask("omsg " + h + " " + std::to_string(STREAM_MSG_VOICE) + " 0 1000"), "omsg 0");
    EXPECT_EQ(play.get(), 26) << va_srverrF();  // stopped by the stream-out
    EXPECT_GT(count, 0);
    EXPECT_LT(count, static_cast<int32_t>(kPromptLen) / 2);
    ASSERT_EQ(vsim_ts_echo(kLineBus, -1, 0, 0), 0);
    ASSERT_EQ(acusim_rx_silence(0, kTs), 0);
    Audio said;
    for (int i = 0; i < 6; ++i) said.insert(said.end(), talk.begin(), talk.end());
    EXPECT_FALSE(contains(said, Audio(line.begin() + 1000, line.begin() + 1100)));
    // Two seconds of the caller and nothing of the prompt.
    EXPECT_TRUE(contains(said, Audio(out.end() - 12000, out.end())));
    EXPECT_EQ(VAoutEnd(s), 0) << va_srverrF();
    EXPECT_EQ(c.ask("oclose " + h + " 1000"), "oclose 0");
  }

  // Stream-in: the client reports ready with its first message wait, puts
  // blocks ending with end of data, and the caller hears them byte for byte.
  {
    void* t = nullptr;
    ASSERT_EQ(VAinInit(s, STR_FLAG_LOCAL, &t, 8000, 8, 1, 1), 0) << va_srverrF();
    uint32_t len = 0;
    std::memcpy(&len, t, 4);
    ASSERT_EQ(len, static_cast<uint32_t>(STI_TICKET_LEN));
    const auto o = words(c.ask("iopen " + hex(t, len) + " 24 10000"));
    ASSERT_EQ(o.size(), 4u) << node.output();
    ASSERT_EQ(o[1], "0");
    const std::string h = o[2];
    auto start = std::async(std::launch::async, [&] { return VAinStart(s, 60000); });
    EXPECT_EQ(c.ask("imsg " + h + " " + std::to_string(kWait)), "imsg 0 1503");
    ASSERT_EQ(start.get(), 0) << va_srverrF();
    Audio all;
    for (int i = 0; i < 6; ++i) {
      const unsigned first = 0x31 + static_cast<unsigned>(i) * 13;
      const uint32_t msg = i == 5 ? STREAM_MSG_EOD : 0;
      ASSERT_EQ(c.ask("iput " + h + " 2048 " + std::to_string(first) + " " + std::to_string(msg) +
                      " 10000"),
                "iput 0");
      const Audio b = put_bytes(2048, first);
      all.insert(all.end(), b.begin(), b.end());
    }
    // However late the play starts, within half a minute.
    const int64_t from = acusim_bus_index();
    auto ear = std::async(std::launch::async, [&] { return hears(from, all, 8000 * 30); });
    EXPECT_EQ(VAplayIn(s, 0, 10000), 0) << va_srverrF();
    EXPECT_TRUE(ear.get());
    EXPECT_EQ(c.ask("iclose " + h + " 1000"), "iclose 0");
  }
  EXPECT_EQ(c.quit(), 0);
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  vsim_disconnect();
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace

}  // namespace stre2e_test
