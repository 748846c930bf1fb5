// The Telephony Server inside a real node: the sample installation's node
// VSNODE with "PHSERVER" (test sub-servers for lines, voice, voice
// functions and asynchronous play), clients through GSLIB in this process
// and in processes of their own, and the telephony client API.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "phapi.h"
#include "phserver.h"
#include "samplenode.h"

namespace {

using namespace samplenode;

constexpr auto kWait = std::chrono::seconds(60);

// Waits until no device instance is attached anywhere (the table is asked
// again after each answer); the last count.
int wait_detached(Client& watcher) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  int n = 0;
  while ((n = watcher.attached()) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return n;
}

TEST(TsHost, BindAttachRequestUnbind) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  {
    Client c;
    ASSERT_EQ(c.open_rc(), 0);
    ASSERT_EQ(c.bind(), 0);
    // Attach the line: result 0 with the instance and its phone number.
    Reply r = c.attach(COMP_NIF);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ret.sFunRc, 0);
    const Bytes* rep = r.find(CSD_ATCHREP);
    ASSERT_NE(rep, nullptr);
    const Bytes* num = r.find(TSD_ATNIFNUM);
    ASSERT_NE(num, nullptr);
    EXPECT_EQ(std::string(num->begin(), num->end()).substr(0, 6), "555 01");
    // The voice component is not attached: the host's code.
    EXPECT_EQ(c.ask(COMP_VP, 5).rc, PHS_RC_NOT_ATTACHED);
    ASSERT_EQ(c.attach(COMP_VP).ret.sFunRc, 0);
    r = c.ask(COMP_VP, 5);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ret.sFunRc, 0);
    EXPECT_EQ(r.ret.usFunc, 5);
    Client watcher;
    EXPECT_EQ(watcher.attached(), 2);
    // Unbind detaches all.
    EXPECT_EQ(c.unbind(), 0);
    EXPECT_EQ(watcher.attached(), 0);
    EXPECT_EQ(c.ask(COMP_VP, 5).rc, PHS_RC_NOT_ATTACHED);
  }
  EXPECT_EQ(node.stop(), 16) << node.output();
}

TEST(TsHost, AKilledClientLeavesNothingAttached) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  vstest::Child client = vstest::Child::fork([] {
    Client c;
    if (c.open_rc() != 0 || c.bind() != 0) return 1;
    if (c.attach(COMP_NIF).ret.sFunRc != 0 || c.attach(COMP_VP).ret.sFunRc != 0) return 2;
    std::printf("attached\n");
    std::fflush(stdout);
    char buf[8];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  });
  ASSERT_TRUE(client.started());
  ASSERT_EQ(client.line(), "attached");
  Client watcher;
  EXPECT_EQ(watcher.attached(), 2);
  client.kill(SIGKILL);
  client.wait();
  EXPECT_EQ(wait_detached(watcher), 0);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

TEST(TsHost, TelephonyClientOpensAndCloses) {
  Node node;
  ASSERT_TRUE(node.started()) << node.output();
  Client watcher;
  int16_t session = 0, line = 0;
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  ASSERT_EQ(VAopenE(&session, "TSAPP", "VSNODE", &line, number, GSLIB_ADAPTER_LOCAL, 20, 1, 0,
                    &buffer, 0),
            0)
      << va_srverrF() << " " << va_neterrF() << " " << va_funrespF();
  EXPECT_GE(line, 1);
  EXPECT_LE(line, 8);
  EXPECT_EQ(std::string(number).substr(0, 6), "555 01");
  // Line, voice, voice functions and asynchronous play; no stream
  // components are configured.
  EXPECT_EQ(watcher.attached(), 4);
  EXPECT_EQ(VAclose(session), 0);
  EXPECT_EQ(watcher.attached(), 0);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
