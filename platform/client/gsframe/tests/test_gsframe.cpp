// The shared framing and port rules: where a service is found, in which
// order the sources are asked, and how much of a record is still missing;
// stream transfers across short reads, a closed peer and a deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gsframe.h"
#include "testenv.h"
#include "vsbase/fd.h"

namespace {

TEST(PortRules, PortTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
  };
  const Case cases[] = {{"5001", true, 5001},   {"5001/tcp", true, 5001}, {"65535", true, 65535},
                        {"1", true, 1},         {"0", false, 0},          {"65536", false, 0},
                        {"5001/udp", false, 0}, {"", false, 0},           {"50a1", false, 0},
                        {"-5", false, 0},       {"123456", false, 0}};
  for (const auto& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(gsframe::parse_port(c.text, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(PortRules, ServiceNameIsCutAtTheFirstBlank) {
  EXPECT_EQ(gsframe::service_of("NODE1   "), "vsi_NODE1");
  EXPECT_EQ(gsframe::service_of("NODE1"), "vsi_NODE1");
}

TEST(PortRules, MappingFileThenEnvironmentThenServices) {
  vstest::write_file(gsframe::kPortFile,
                     "* comment vsi_A 1\n# vsi_A 2\n\nvsi_A 7001/tcp 10.1.2.3\nvsi_B 7002\n"
                     "vsi_C bad\nvsi_A 7003\n");
  auto a = gsframe::resolve_service("vsi_A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->port, 7001);
  EXPECT_EQ(a->host, "10.1.2.3");
  auto b = gsframe::resolve_service("vsi_B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->port, 7002);
  EXPECT_EQ(b->host, "127.0.0.1");
  // A line that does not parse is passed over: the environment answers.
  ::setenv("vsi_C", "host.example:7004", 1);
  auto c = gsframe::resolve_service("vsi_C");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->port, 7004);
  EXPECT_EQ(c->host, "host.example");
  ::setenv("vsi_C", "7005", 1);
  EXPECT_EQ(gsframe::resolve_service("vsi_C")->port, 7005);
  ::setenv("vsi_C", "nonsense", 1);
  EXPECT_FALSE(gsframe::resolve_service("vsi_C"));
  ::unsetenv("vsi_C");
  EXPECT_FALSE(gsframe::resolve_service("vsi_NOBODY_HERE"));
}

std::vector<uint8_t> record(uint16_t data_len, uint16_t max_reply) {
  GS_HDR h{};
  h.usDataLen = data_len;
  h.usMaxReply = max_reply;
  std::vector<uint8_t> r(GS_HDR_SIZE);
  std::memcpy(r.data(), &h, GS_HDR_SIZE);
  return r;
}

TEST(Framing, MissingBytesOfRequestsAndReplies) {
  const auto r = record(100, 7);
  using gsframe::Kind;
  EXPECT_EQ(gsframe::missing(r.data(), 0, Kind::request), 16u);
  EXPECT_EQ(gsframe::missing(r.data(), 15, Kind::request), 1u);
  EXPECT_EQ(gsframe::missing(r.data(), 16, Kind::request), 100u);
  EXPECT_EQ(gsframe::missing(r.data(), 116, Kind::request), 0u);
  EXPECT_EQ(gsframe::missing(r.data(), 16, Kind::reply), 7u);
  EXPECT_EQ(gsframe::missing(r.data(), 23, Kind::reply), 0u);
  const auto big = record(0xFFFF, 0);
  EXPECT_EQ(gsframe::missing(big.data(), 16, Kind::request), 0xFFFFu);
  EXPECT_EQ(gsframe::missing(big.data(), 16, Kind::reply), 0u);
}

TEST(Framing, TransfersInPiecesAndAClosedPeer) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  vsbase::UniqueFd a(sv[0]), b(sv[1]);
  std::string head(16, 'h'), body(100000, 'b');
  std::thread writer([&] {
    const iovec iov[3] = {{head.data(), head.size()}, {nullptr, 0}, {body.data(), body.size()}};
    EXPECT_EQ(gsframe::send_all(a.get(), iov, 3), 0);
  });
  std::string got(head.size() + body.size(), '\0');
  EXPECT_EQ(gsframe::recv_all(b.get(), got.data(), got.size(), vsbase::Deadline::never()), 0);
  writer.join();
  EXPECT_EQ(got, head + body);

  // Nothing comes: the deadline ends the wait.
  char c;
  EXPECT_EQ(gsframe::recv_all(b.get(), &c, 1, vsbase::Deadline::after_ms(20)), ETIMEDOUT);
  // The peer closes in the middle.
  ASSERT_EQ(::write(a.get(), "ab", 2), 2);
  a.reset();
  char buf[4];
  EXPECT_EQ(gsframe::recv_all(b.get(), buf, 4, vsbase::Deadline::never()), gsframe::kClosed);
  const iovec one = {buf, 4};
  EXPECT_EQ(gsframe::send_all(b.get(), &one, 1), EPIPE);
}

}  // namespace
