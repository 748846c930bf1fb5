// Threads opening, using and closing speech sessions at once: each gets an
// entry of its own in the process's tables, and each request arrives as
// its thread built it.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kqfake.h"
#include "kqslot.h"
#include "spapi.h"

namespace {

TEST(SpeechApiThreads, SessionsOpenedAtOnceNeverShareAnEntry) {
  constexpr int kThreads = 8;
  kqfake::Server kq;
  std::vector<std::int16_t> handles(kThreads, -1);
  std::vector<std::int16_t> loads(kThreads, -1);
  std::latch all_open(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      std::int16_t h = -1;
      const std::string client = "CLIENT" + std::to_string(i);
      // No time-out: on a loaded machine the fake node's answers may take
      // longer than any limit set here.
      const std::int16_t rc = KQopen(&h, nullptr, 0, nullptr, nullptr, -1, client.c_str(),
                                     kq.node().c_str(), 0, 0, 1, 64, nullptr, 0);
      handles[i] = rc == 0 ? h : -1;
      all_open.arrive_and_wait();  // every session is open before any is used
      const std::string profile = "PROFILE" + std::to_string(i);
      loads[i] = KQloadE(h, i, profile.c_str());
      KQclose(h);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::count(handles.begin(), handles.end(), -1), 0);
  EXPECT_EQ(std::set<std::int16_t>(handles.begin(), handles.end()).size(), 8u);
  EXPECT_EQ(std::count(loads.begin(), loads.end(), 0), kThreads);
  // Each thread's record: its connection id with its own profile name.
  std::set<std::string> seen;
  for (const kqfake::Bytes& r : kq.received(kq::kLoadProfile)) {
    kq::RecordReader rec(r.data(), static_cast<std::uint32_t>(r.size()));
    const auto profile = rec.text(kq::kLoadProfileReq["profile"]);
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(*profile, "PROFILE" + std::to_string(rec.i32(kq::kLoadProfileReq["connection"])));
    seen.insert(*profile);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
