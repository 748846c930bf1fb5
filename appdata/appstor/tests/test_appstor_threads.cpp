// Clients on many requester threads at once, as the node calls the plug-in:
// one database, a segment of each client's own written and read back, the
// listing, copies and deletes, one segment every client wants exclusively,
// and every client's end; the shared database session and the lock table
// keep each client's work whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {
namespace appstor_threads_test {

using vadreq::with_i32;

constexpr int kClients = 8;
const VADDbKey kDb = vadreq::db("APPL", "EN");
const VADObjKey kShared = vadreq::obj("APPL", "EN", "SHARED");

std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 13 + static_cast<std::size_t>(seed) * 101 + i / 509);
  return s;
}

// One client's work: 0 or the step that failed.
int work(apptest::Harness& h, int client, std::atomic<int>& shared_holders) {
  auto rc = [&](int16_t code, const std::string& data) { return h.send(client, code, data).rc(); };
  const std::string name = "OWN" + std::to_string(client);
  const VADObjKey own = vadreq::obj("APPL", "EN", name);
  const VADObjKey copy = vadreq::obj("APPL", "EN", "CPY" + std::to_string(client));
  const VADSEGProperties p = vadreq::seg_props(name, 8000, 1, 8);
  const std::string audio = pattern(14000, client);
  for (int round = 0; round < 2; ++round) {
    if (rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(own, 2)) != VAD_RC_NOT_FOUND) return 1;
    if (rc(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(own, p)) != 0) return 2;
    for (const std::string& piece : vadreq::pieces(own, p, audio))
      if (rc(VAD_RQ_SET_SEG_REC, piece) != 0) return 3;
    std::string back;
    for (int32_t index = 0; index != -1;) {
      const vadreq::Reply r = h.send(client, VAD_RQ_QUERY_SEG_REC, with_i32(own, index));
      if (r.rc() != 0) return 4;
      back += r.recording();
      index = r.at<int32_t>(offsetof(VADRpRec, next));
    }
    if (back != audio) return 5;
    if (h.send(client, VAD_RQ_QUERY_SEG_INFO, with_i32(kDb, 0)).rc() != 0) return 6;
    if (rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(copy, 2)) != VAD_RC_NOT_FOUND) return 7;
    if (rc(VAD_RQ_COPY_SEG, vadreq::obj_copy(own, copy, 0)) != 0) return 8;
    if (rc(VAD_RQ_DELETE_SEG, vadreq::raw(copy)) != 0) return 9;
    if (rc(VAD_RQ_DELETE_SEG, vadreq::raw(own)) != 0) return 10;
    // The shared segment's exclusive lock: never two holders at once.
    const int32_t got = rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(kShared, 2));
    if (got == 0) {
      if (shared_holders.fetch_add(1) != 0) return 11;
      shared_holders.fetch_sub(1);
      if (rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg", "SHARED")) != 0) return 12;
    } else if (got != VAD_RC_LOCKED) {
      return 13;
    }
  }
  return h.unbind(client).rc() == 0 ? 0 : 14;
}

TEST(AppstorThreads, ClientsOnManyThreadsKeepTheirWorkWhole) {
  apptest::install();
  apptest::Harness h(kClients + 1);
  ASSERT_TRUE(h.up());
  ASSERT_EQ(h.send(kClients, VAD_RQ_QUERY_SEGDB_PROPS, with_i32(kDb, 2)).rc(), VAD_RC_NO_DB);
  ASSERT_EQ(h.send(kClients, VAD_RQ_CREATE_SEGDB, vadreq::raw(kDb)).rc(), 0);
  ASSERT_EQ(h.send(kClients, VAD_RQ_QUERY_SEG_PROPS, with_i32(kShared, 2)).rc(), VAD_RC_NOT_FOUND);
  ASSERT_EQ(h.send(kClients, VAD_RQ_CREATE_SEG_PROPS,
                   vadreq::seg_props_rq(kShared, vadreq::seg_props("shared")))
                .rc(),
            0);
  ASSERT_EQ(h.unbind(kClients).rc(), 0);

  std::atomic<int> holders{0};
  std::vector<int> failed(kClients, -1);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] { failed[static_cast<std::size_t>(c)] = work(h, c, holders); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, std::vector<int>(kClients, 0));

  const vadreq::Reply list = h.send(kClients, VAD_RQ_QUERY_SEG_INFO, with_i32(kDb, 0));
  EXPECT_EQ(list.names(VAD_MEMBER_NAME_W), std::vector<std::string>{"SHARED"});
  EXPECT_EQ(h.send(kClients, VAD_RQ_QUERY_SEG_PROPS, with_i32(kShared, 2)).rc(), 0)
      << "no lock left behind";
}

}  // namespace appstor_threads_test
}  // namespace
