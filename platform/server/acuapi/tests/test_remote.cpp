// The far end across processes: a second process rings a line of this one
// through the control socket, hears what the line transmits and reads the
// lateness of the switch's frames; what it sends malformed is refused, and
// this process goes on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "acutest.h"
#include "child.h"
#include "ctlcommand.h"
#include "testenv.h"

namespace {

using acutest::event;
using acutest::openin;
using acutest::sw;

using ctltest::command;
using ctltest::hex;

constexpr std::uint32_t kMagic = 0x4D495341;
constexpr std::uint16_t kOpRing = 4;
constexpr std::uint16_t kOpRxDigits = 17;

class Remote : public acutest::Board {
 protected:
  Remote() : acutest::Board(10.0) {}
};

TEST_F(Remote, ASecondProcessRingsALineAndHearsWhatItTransmits) {
  ASSERT_EQ(acusim_serve(), 0);
  ASSERT_EQ(acusim_serve(), 0);  // once a process
  // Paced at real time: the switch's frames that run late on a loaded
  // machine hold the clock back instead of leaving a hole in what the line
  // transmits, and the transmit side keeps a second of it for a reader
  // that wakes late.
  ASSERT_EQ(vsim_set_clock_scale(1), 0);
  ASSERT_EQ(vsim_pace_clock(1), 0);
  const int h = openin(0, 1);
  ASSERT_GT(h, 0);
  std::vector<unsigned char> pat(800);
  for (std::size_t i = 0; i < pat.size(); ++i) pat[i] = static_cast<unsigned char>(i * 37 % 200);
  ASSERT_EQ(vsim_ts_bytes(600, pat.data(), pat.size(), 1), 0);
  ASSERT_EQ(sw(0, 16, 1, ACU_SW_CONNECT, ACU_BUS_STREAM, 600), 0);

  // Malformed: a wrong magic, a ring cut short, a header that says more
  // than came, a digit text beyond its bound, an op no one knows.
  const std::string bad_magic = hex(command(0x12345678, kOpRing, 0, {}));
  const std::string cut = hex(command(kMagic, kOpRing, 6, {0, 0, 0, 0, 1, 0}));
  const std::string lying = hex(command(kMagic, kOpRing, 400, {0, 0, 0, 0}));
  std::vector<unsigned char> digits = {0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF};
  digits.resize(10 + 4000, '1');
  const std::string long_text =
      hex(command(kMagic, kOpRxDigits, static_cast<std::uint32_t>(digits.size()), digits));
  const std::string unknown = hex(command(kMagic, 999, 0, {}));

  vstest::Child peer({vstest::bin("acusim_peer"),
                      "armed",
                      "0",
                      "1",
                      "ring",
                      "0",
                      "1",
                      "0123",
                      "456",
                      "raw",
                      bad_magic,
                      "raw",
                      cut,
                      "raw",
                      lying,
                      "raw",
                      long_text,
                      "raw",
                      unknown,
                      "tx",
                      "0",
                      "1",
                      "400",
                      "late",
                      "state",
                      "0",
                      "1",
                      "4"});
  ASSERT_TRUE(peer.started()) << peer.error();
  EXPECT_EQ(peer.line(), "armed 0");
  EXPECT_EQ(peer.line(), "ring 0");
  EXPECT_EQ(acutest::event_until(h, ACUL_CS_INCOMING_CALL_DET), ACUL_CS_INCOMING_CALL_DET);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(peer.line(), "raw " + std::to_string(ACUSIM_REFUSED));
  const std::string tx = peer.line();
  ASSERT_EQ(tx.compare(0, 7, "tx 400 "), 0) << tx;
  // 400 samples of the pattern in a row.
  const std::string got = tx.substr(7);
  const std::string want = hex(pat) + hex(pat);
  EXPECT_NE(want.find(got.substr(0, 800)), std::string::npos);
  // The lateness of the switch's frames is this process's.
  EXPECT_EQ(peer.line(), "late frames");
  ASSERT_EQ(call_accept(h), 0);
  EXPECT_EQ(peer.line(), "state 0");
  EXPECT_EQ(peer.wait().code, 0);

  // This process went on serving.
  vstest::Run r = vstest::run({vstest::bin("acusim_peer"), "call", "0", "1"});
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out, "call 0 4 0123\n");
  EXPECT_EQ(event(h, 0), ACUL_CS_CALL_CONNECTED);
}

TEST_F(Remote, ACommandTooLongForItsPacketIsRefused) {
  ASSERT_EQ(acusim_serve(), 0);
  // Over the longest command: the server reads its length and refuses it.
  std::vector<unsigned char> huge(70000, 0x41);
  vstest::Child peer = vstest::Child::fork([&huge] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "vs." + std::string(getenv("VS_NAMESPACE")) + ".acusim";
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) return 3;
    int sz = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
    if (send(fd, huge.data(), huge.size(), 0) != static_cast<ssize_t>(huge.size())) return 4;
    unsigned char rep[64];
    const ssize_t n = recv(fd, rep, sizeof rep, 0);
    if (n != 12) return 5;
    const std::int32_t result = static_cast<std::int32_t>(rep[4] | rep[5] << 8 | rep[6] << 16 |
                                                          static_cast<unsigned>(rep[7]) << 24);
    return result == ACUSIM_REFUSED ? 0 : 6;
  });
  EXPECT_EQ(peer.wait().code, 0);
}

TEST_F(Remote, AnotherUserIsNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root to become another user";
  ASSERT_EQ(acusim_serve(), 0);
  vstest::Child other = vstest::Child::fork([] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
    if (acusim_connect() == 0) return 4;  // the client refuses another user's server
    // Past the client's own check: the server hangs up without an answer.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "vs." + std::string(getenv("VS_NAMESPACE")) + ".acusim";
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) return 5;
    const std::vector<unsigned char> req = command(kMagic, 21, 0, {});  // the media time
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    unsigned char rep[64];
    return recv(fd, rep, sizeof rep, 0) <= 0 ? 0 : 6;  // hung up (or reset): no answer
  });
  EXPECT_EQ(other.wait().code, 0);
}

}  // namespace
