// IPTRANS through its one entry, loaded by name as the node loads it: the
// node's call orders for a listening socket and a connection, transfers,
// time-outs, names that do not resolve, a shutdown that wakes an accept,
// and sockets that are never 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "child.h"
#include "freeport.h"
#include "gsframe.h"
#include "iptrans.h"
#include "modbind.h"
#include "testenv.h"

namespace {

struct Table {
  IPT_ENTRY_FN tcpip;
};
constexpr vs::Entry<Table> kEntries[] = {VS_ENTRY(&Table::tcpip, vs_tcpip)};

class IpTrans : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = vs::Plugin<Table>("IPTRANS", kEntries);
    ASSERT_TRUE(plugin_) << plugin_.error().text();
  }

  int32_t op(IPT_BLOCK& b, int32_t code) {
    b.op = code;
    return plugin_->tcpip(&b);
  }

  // A free port, published for the service vsi_<name>.
  uint16_t publish(const std::string& name) {
    const uint16_t port = vstest::free_port();
    vstest::write_file(gsframe::kPortFile, "vsi_" + name + " " + std::to_string(port) + "\n");
    return port;
  }

  // The node's listening set-up: 12, 14, 6, 2, 8.
  int32_t listen_on(const std::string& name) {
    IPT_BLOCK b{};
    EXPECT_EQ(op(b, IPT_SOCKET), IPT_RC_OK);
    b.socket = b.value;
    const std::string service = "vsi_" + name;
    b.name = service.c_str();
    EXPECT_EQ(op(b, IPT_PREPARE_LISTEN), IPT_RC_OK);
    EXPECT_EQ(op(b, IPT_SERVICE), IPT_RC_OK);
    EXPECT_EQ(op(b, IPT_BIND), IPT_RC_OK);
    EXPECT_EQ(op(b, IPT_LISTEN), IPT_RC_OK);
    return b.socket;
  }

  // A server path's connect: 12, 7(1), 5, 6, 3, 10(writable), 7(0).
  int32_t connect_to(const std::string& host, const std::string& name, int32_t* socket) {
    IPT_BLOCK b{};
    if (op(b, IPT_SOCKET) != 0) return b.result;
    *socket = b.socket = b.value;
    b.mode = 1;
    const std::string service = "vsi_" + name;
    for (int32_t code : {IPT_SET_MODE, IPT_HOST, IPT_SERVICE, IPT_CONNECT, IPT_WAIT}) {
      b.name = code == IPT_HOST ? host.c_str() : service.c_str();
      if (code == IPT_WAIT) {
        b.mode = 2;
        b.wait_for = IPT_WAIT_WRITABLE;
      }
      if (op(b, code) != 0) return b.result;
    }
    b.mode = 0;
    return op(b, IPT_SET_MODE);
  }

  vs::Plugin<Table> plugin_;
};

TEST_F(IpTrans, ListenConnectAcceptAndTransfer) {
  publish("N1");
  const int32_t listener = listen_on("N1");
  ASSERT_GT(listener, 2);
  auto accepted = std::async(std::launch::async, [&] {
    IPT_BLOCK b{};
    b.socket = listener;
    op(b, IPT_ACCEPT);
    return b;
  });
  int32_t client = 0;
  ASSERT_EQ(connect_to("localhost", "N1", &client), IPT_RC_OK);
  const IPT_BLOCK a = accepted.get();
  ASSERT_EQ(a.result, IPT_RC_OK);
  EXPECT_GT(a.value, 2);
  EXPECT_STREQ(a.peer, "127.0.0.1");

  std::string out(70000, 'x');
  auto sent = std::async(std::launch::async, [&] {
    IPT_BLOCK s{};
    s.socket = client;
    s.buffer = out.data();
    s.length = static_cast<int32_t>(out.size());
    return op(s, IPT_SEND);
  });
  std::string in(out.size(), '\0');
  size_t have = 0;
  while (have < in.size()) {
    IPT_BLOCK r{};
    r.socket = a.value;
    r.buffer = in.data() + have;
    r.length = static_cast<int32_t>(in.size() - have);
    ASSERT_EQ(op(r, IPT_RECEIVE), IPT_RC_OK);
    ASSERT_GT(r.value, 0);
    have += static_cast<size_t>(r.value);
  }
  EXPECT_EQ(sent.get(), IPT_RC_OK);
  EXPECT_EQ(in, out);

  // Nothing to read: the wait times out; the partner closes: 310.
  IPT_BLOCK w{};
  w.socket = a.value;
  w.mode = 0;
  w.wait_for = IPT_WAIT_READABLE;
  EXPECT_EQ(op(w, IPT_WAIT), IPT_RC_TIMEOUT);
  IPT_BLOCK nw{};
  char none;
  nw.socket = a.value;
  nw.buffer = &none;
  nw.length = 1;
  nw.flags = IPT_NOWAIT;
  EXPECT_EQ(op(nw, IPT_RECEIVE), IPT_RC_TIMEOUT) << "nothing has arrived";
  IPT_BLOCK c{};
  c.socket = client;
  EXPECT_EQ(op(c, IPT_CLOSE), IPT_RC_OK);
  char byte;
  IPT_BLOCK r{};
  r.socket = a.value;
  r.buffer = &byte;
  r.length = 1;
  EXPECT_EQ(op(r, IPT_RECEIVE), IPT_RC_CLOSED);
  // Sending to a partner that has gone ends in 310 too, never SIGPIPE.
  std::string big(1 << 20, 'y');
  IPT_BLOCK s{};
  s.socket = a.value;
  s.buffer = big.data();
  s.length = static_cast<int32_t>(big.size());
  EXPECT_EQ(op(s, IPT_SEND), IPT_RC_CLOSED);
  s.socket = a.value;
  EXPECT_EQ(op(s, IPT_CLOSE), IPT_RC_OK);
  s.socket = listener;
  EXPECT_EQ(op(s, IPT_CLOSE), IPT_RC_OK);
}

TEST_F(IpTrans, ShutdownWakesEveryAccept) {
  publish("N2");
  const int32_t listener = listen_on("N2");
  auto waiting = [&] {
    return std::async(std::launch::async, [&] {
      IPT_BLOCK b{};
      b.socket = listener;
      return op(b, IPT_ACCEPT);
    });
  };
  auto first = waiting(), second = waiting();
  IPT_BLOCK s{};
  s.socket = listener;
  EXPECT_EQ(op(s, IPT_SHUTDOWN), IPT_RC_OK);
  EXPECT_EQ(first.get(), IPT_MSG_ACCEPT);
  EXPECT_EQ(second.get(), IPT_MSG_ACCEPT);
  EXPECT_EQ(op(s, IPT_CLOSE), IPT_RC_OK);
}

// One wait over many sockets: a caller to accept on a non-blocking
// listening socket, data on a connection, a partner that has gone.
TEST_F(IpTrans, PollTellsWhichSocketsAreReady) {
  publish("N4");
  const int32_t listener = listen_on("N4");
  IPT_BLOCK m{};
  m.socket = listener;
  m.mode = 1;
  ASSERT_EQ(op(m, IPT_SET_MODE), IPT_RC_OK);
  IPT_BLOCK a{};
  a.socket = listener;
  EXPECT_EQ(op(a, IPT_ACCEPT), IPT_RC_TIMEOUT) << "nobody has called";

  auto poll = [&](std::vector<IPT_POLL_ENTRY>& entries, int32_t ms) {
    IPT_BLOCK p{};
    p.buffer = entries.data();
    p.length = static_cast<int32_t>(entries.size());
    p.mode = ms;
    EXPECT_EQ(op(p, IPT_POLL), IPT_RC_OK);
    return p.value;
  };
  std::vector<IPT_POLL_ENTRY> one{{listener, IPT_POLL_DATA, 0}};
  EXPECT_EQ(poll(one, 0), 0);
  int32_t client = 0;
  ASSERT_EQ(connect_to("127.0.0.1", "N4", &client), IPT_RC_OK);
  EXPECT_EQ(poll(one, -1), 1);
  EXPECT_EQ(one[0].ready, IPT_POLL_DATA);
  ASSERT_EQ(op(a, IPT_ACCEPT), IPT_RC_OK);
  const int32_t server = a.value;

  std::vector<IPT_POLL_ENTRY> both{{listener, IPT_POLL_DATA, 0}, {server, IPT_POLL_DATA, 0}};
  EXPECT_EQ(poll(both, 0), 0);
  char byte = 'b';
  IPT_BLOCK s{};
  s.socket = client;
  s.buffer = &byte;
  s.length = 1;
  ASSERT_EQ(op(s, IPT_SEND), IPT_RC_OK);
  EXPECT_EQ(poll(both, -1), 1);
  EXPECT_EQ(both[0].ready, 0);
  EXPECT_EQ(both[1].ready, IPT_POLL_DATA);
  IPT_BLOCK c{};
  c.socket = client;
  ASSERT_EQ(op(c, IPT_CLOSE), IPT_RC_OK);
  EXPECT_EQ(poll(both, -1), 1);
  EXPECT_NE(both[1].ready & IPT_POLL_GONE, 0);
  for (int32_t fd : {server, listener}) {
    c.socket = fd;
    EXPECT_EQ(op(c, IPT_CLOSE), IPT_RC_OK);
  }
}

TEST_F(IpTrans, FailuresGiveTheirCodes) {
  IPT_BLOCK b{};
  b.name = "vsi_NOWHERE";
  EXPECT_EQ(op(b, IPT_SERVICE), IPT_RC_NONAME);
  b.name = "";
  EXPECT_EQ(op(b, IPT_HOST), IPT_RC_NONAME);
  EXPECT_EQ(op(b, 99), IPT_MSG_REQUEST);
  b.socket = 0;
  EXPECT_EQ(op(b, IPT_CLOSE), IPT_MSG_REQUEST) << "a standard descriptor is never closed";
  // Nobody listens at the published port.
  publish("N3");
  int32_t s = 0;
  const int32_t rc = connect_to("127.0.0.1", "N3", &s);
  EXPECT_EQ(rc, IPT_MSG_CONNECT);
  IPT_BLOCK c{};
  c.socket = s;
  EXPECT_EQ(op(c, IPT_CLOSE), IPT_RC_OK);
}

TEST(IpTransProcess, SocketsAreNeverTheStandardDescriptors) {
  vstest::Child child = vstest::Child::fork([] {
    vs::Plugin<Table> p("IPTRANS", kEntries);
    if (!p) return 1;
    ::close(0);
    IPT_BLOCK b{};
    b.op = IPT_SOCKET;
    if (p->tcpip(&b) != IPT_RC_OK) return 2;
    return b.value > 2 ? 0 : 3;
  });
  EXPECT_EQ(child.wait().code, 0);
}

}  // namespace
