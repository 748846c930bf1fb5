// What the sample's Telephony Server answers for the resources it has no
// sub-server for: recognition, text-to-speech and fax run elsewhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "child.h"
#include "phapi.h"
#include "samplenode.h"
#include "testenv.h"

namespace {

TEST(SampleInstallation, RecognitionTextToSpeechAndFaxAreNotAttached) {
  samplenode::Node node({}, {"VS_ACUSIM_SERVE=1"}, samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  int16_t line = 1;
  int16_t s = -1;
  char number[64] = {};
  void* buffer = nullptr;
  ASSERT_EQ(VAopenE(&s, "ABSENT", "VSNODE", &line, number, 0, 120, 1, 0, &buffer, 0), 0)
      << va_srverrF() << " " << va_neterrF();
  const struct {
    const char* what;
    int16_t type;
  } kinds[] = {{"text-to-speech", 1}, {"recognition", 2}, {"fax", 7}};
  for (const auto& k : kinds) {
    // -1 with srverr 14: the control sub-server finds no such component.
    EXPECT_EQ(VAattach(s, k.type, nullptr), -1) << k.what;
    EXPECT_EQ(va_srverrF(), 14) << k.what;
  }
  EXPECT_EQ(VAclose(s), 0);
}

TEST(SampleInstallation, AnOpenOfANodeTheInstallationDoesNotHaveFailsAtTheOpen) {
  samplenode::Node node({}, {"VS_ACUSIM_SERVE=1"}, samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  int16_t line = 1;
  int16_t s = 0;
  char number[64] = {};
  void* buffer = nullptr;
  // No "vsi_NOSUCH" in GSPORTS.CFG: no port to reach it (320).
  EXPECT_EQ(VAopenE(&s, "ABSENT", "NOSUCH", &line, number, 0, 120, 1, 0, &buffer, 0), -2);
  EXPECT_EQ(va_neterrF(), 320);
  EXPECT_EQ(s, -1);
}

// A client killed while its line waits for a call: the line is the next
// client's once the wait's cycle (the line parameters' default wait, 5 s
// in the sample) ends.
TEST(SampleInstallation, ALineWhoseClientWasKilledIsFreeAfterItsWaitCycle) {
  samplenode::Node node([] { samplenode::call_wait_cycle(2); }, {"VS_ACUSIM_SERVE=1"},
                        samplenode::Config::sample);
  ASSERT_TRUE(node.started()) << node.output();
  vstest::Child client({vstest::bin("sampleclient")});
  ASSERT_EQ(client.line(), "waiting for a call on line 1");
  client.kill(SIGKILL);
  client.wait();
  const auto killed = std::chrono::steady_clock::now();
  int16_t s = -1;
  int16_t rc = -1;
  while (std::chrono::steady_clock::now() - killed < vstest::kHelperDeadline) {
    int16_t line = 1;
    char number[64] = {};
    void* buffer = nullptr;
    rc = VAopenE(&s, "NEXT", "VSNODE", &line, number, 0, 120, 1, 0, &buffer, 0);
    if (rc == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(rc, 0) << va_srverrF() << " " << va_neterrF();
  EXPECT_EQ(VAclose(s), 0);
}

}  // namespace
