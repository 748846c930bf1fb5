// A call end to end through real processes on the simulated boards: the
// node VSNODE with the Telephony Server host, its control sub-server,
// ACUTRNK and DLGVOICE serves its trunk board to this process, which plays
// the caller on line 0 and is the application through the telephony
// client API.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"

namespace linee2e_test {

namespace {

constexpr int kTs = 1;  // line 0: port 0, timeslot 1
constexpr long kCall = ACUSIM_SLOT(0, kTs);
using linee2e::contains;
using linee2e::kWait;

// The installation: eight ACUTRNK lines with DLGVOICE, the voice-function
// and asynchronous-play test sub-servers, and two prompts of A-law bytes
// in a pattern that repeats only after 251 bytes: a short one (0.5 s) and
// a long one (20 s).
std::vector<unsigned char> prompt(size_t n) {
  std::vector<unsigned char> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(0x21 + (i * 37) % 251);
  return p;
}
void install() {
  linee2e::install_lines(lineconf::statements(8, true));
  for (const auto& [name, n] : {std::pair{"SHORT.VOX", 4000}, std::pair{"LONG.VOX", 160000}}) {
    const auto p = prompt(static_cast<size_t>(n));
    vstest::write_file(name, std::string(p.begin(), p.end()));
  }
}

ACUSIM_NUMBERS numbers(const char* calling, const char* called) {
  ACUSIM_NUMBERS n{};
  std::snprintf(n.calling, sizeof n.calling, "%s", calling);
  std::snprintf(n.called, sizeof n.called, "%s", called);
  return n;
}

// The caller rings line 0 with its numbers in two pieces.
void ring() {
  ASSERT_EQ(acusim_wait_armed(0, kTs, kWait), 0);
  const ACUSIM_NUMBERS first = numbers("4000", "");
  ASSERT_EQ(acusim_ring(0, kTs, &first, 50), 0);
  const ACUSIM_NUMBERS more = numbers("", "2345");
  ASSERT_EQ(acusim_numbers(kCall, &more, 150), 0);
}

int16_t open_line0(int16_t* session) { return linee2e::open_line(session, "LINEAPP", 1, 20); }

// Opens line 0 once a session that had it has let it go: a client killed
// during a call leaves the line on hook before its session detaches it
// (the attach finds no free instance, 11, until then).
int16_t open_line0_when_free(int16_t* session) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  for (;;) {
    const int16_t rc = open_line0(session);
    if (rc != -1 || va_srverrF() != 13 || va_funrespF() != 11 ||
        std::chrono::steady_clock::now() > end)
      return rc;
    std::this_thread::yield();
  }
}

TEST(LineEndToEnd, AnswerPlayHangUpAndAKilledClient) {
  // Paced: the node's media clock waits for a player that falls behind, so
  // the prompt reaches the bus whole however slow the machine is.
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1"});
  ASSERT_TRUE(node.started()) << node.output();
  ASSERT_EQ(acusim_connect(), 0);

  // Answer: the numbers reach the application.
  int16_t s = 0;
  ASSERT_EQ(open_line0(&s), 0) << va_srverrF() << " " << va_neterrF();
  ring();
  char nums[VA_NUMBERS_SIZE] = {};
  ASSERT_EQ(VAwaitC(s, 1, nums), 0) << va_srverrF();
  EXPECT_STREQ(nums, "4000:2345");
  ACUSIM_CALL call{};
  ASSERT_EQ(acusim_call(kCall, &call), 0);
  EXPECT_EQ(call.state, ACUL_CS_CALL_CONNECTED);

  // A short prompt reaches the caller byte for byte through the trunk.
  const int64_t from = acusim_bus_index();
  int32_t count = 0;
  ASSERT_EQ(VAplayF(s, "SHORT.VOX", 0, VA_PLAYF_PCM8K, 1, &count), 0) << va_srverrF();
  EXPECT_EQ(count, 4000);
  std::vector<unsigned char> heard(8000);
  const int got = acusim_tx_read(0, kTs, from, heard.data(), static_cast<int>(heard.size()), kWait);
  ASSERT_GT(got, 4000);
  heard.resize(static_cast<size_t>(got));
  EXPECT_TRUE(contains(heard, prompt(4000)));

  // The caller clears during a long prompt: the play ends with the
  // hang-up, long before the prompt would (node media time).
  const int64_t t0 = acusim_now_ms();
  ASSERT_EQ(acusim_clear(kCall, LC_NORMAL, 1000), 0);
  EXPECT_EQ(VAplayF(s, "LONG.VOX", 0, VA_PLAYF_PCM8K, 1, &count), 2) << va_srverrF();
  EXPECT_LT(acusim_now_ms() - t0, 10000);
  EXPECT_LT(count, 160000);

  // Hang up: on hook, and the next call on the line is answered.
  EXPECT_EQ(VAhang(s), 0);
  ACUSIM_CALL gone{};
  EXPECT_EQ(acusim_call(call.handle, &gone), -1);  // released
  ring();
  ASSERT_EQ(VAwaitC(s, 1, nums), 0) << va_srverrF();
  EXPECT_STREQ(nums, "4000:2345");
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);

  // A client killed during a call: the line goes back on hook and the next
  // client answers the next call on it.
  vstest::Child client = vstest::Child::fork([] {
    int16_t cs = 0;
    if (open_line0(&cs) != 0) return 1;
    std::printf("open\n");
    std::fflush(stdout);
    char n[VA_NUMBERS_SIZE] = {};
    if (VAwaitC(cs, 1, n) != 0) return 2;
    std::printf("answered\n");
    std::fflush(stdout);
    char buf[8];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  });
  ASSERT_TRUE(client.started());
  ASSERT_EQ(client.line(), "open");
  ring();
  ASSERT_EQ(client.line(), "answered");
  ASSERT_EQ(acusim_call(kCall, &call), 0);
  client.kill(SIGKILL);
  client.wait();
  ASSERT_EQ(acusim_wait_armed(0, kTs, kWait), 0);
  EXPECT_EQ(acusim_call(call.handle, &gone), -1);
  ASSERT_EQ(open_line0_when_free(&s), 0) << va_srverrF() << " " << va_neterrF();
  ring();
  ASSERT_EQ(VAwaitC(s, 1, nums), 0) << va_srverrF();
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);

  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace

}  // namespace linee2e_test
