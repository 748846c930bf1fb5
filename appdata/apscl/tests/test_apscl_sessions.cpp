// Sessions of the client library against a scripted back-end on the GS fake
// node: handles, the open checks, a refused bind, the full table, transport
// failures and refused requests, and the trace of a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apscl_int.h"
#include "backend.h"
#include "child.h"
#include "gslib.h"
#include "testenv.h"

namespace {

using apscltest::Backend;
using apscltest::reply;
using apscltest::Session;

VADReply const kUntouched = reinterpret_cast<VADReply>(0x5A5A);

TEST(ApsclSessions, OnlyClaimedHandlesPassAndARefusedOneSendsNothing) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  int16_t freed = 0;
  ASSERT_EQ(OpnSesVAD(&freed, apscltest::kNode), 0);
  ASSERT_EQ(CloSesVAD(freed), 0);
  const std::size_t before = b.sent();
  for (const int32_t h : {0, -1, 2048, 0x7FFF, static_cast<int32_t>(freed), 0x10000}) {
    VADReply r = kUntouched;
    EXPECT_EQ(VADQueryApplicationInfo(h, &r), VAD_RC_BAD_HANDLE) << h;
    EXPECT_EQ(r, kUntouched) << h;
  }
  EXPECT_EQ(CloSesVAD(freed), VAD_RC_BAD_HANDLE);
  EXPECT_EQ(b.sent(), before);

  // Only the low 16 bits of a handle count.
  VADReply r = nullptr;
  EXPECT_EQ(VADQueryApplicationInfo(0x10000 + s.h, &r), 0);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(b.sent(), before + 1);
}

TEST(ApsclSessions, OpenChecksTheHandlePointerFirstThenTheNode) {
  Backend b;
  int16_t h = 0;
  struct Case {
    int16_t* handle;
    const char* node;
    int16_t rc;
  } cases[] = {
      {nullptr, apscltest::kNode, VAD_RC_NO_HANDLE_PTR},
      {nullptr, "NINECHARS", VAD_RC_NO_HANDLE_PTR},
      {&h, "NINECHARS", 492},
      {&h, nullptr, 492},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OpnSesVAD(c.handle, c.node), c.rc) << (c.node ? c.node : "(null)");
  EXPECT_EQ(b.node().connections(), 0);
}

// GSLIB with the closes counted.
std::atomic<int> g_closes{0};
int16_t counted_close(int16_t session) {
  ++g_closes;
  return gsseam::own().close(session);
}
const GSLIB_CALLS kCounted{apscltest::patient_open, nullptr, nullptr, counted_close};

TEST(ApsclSessions, ARefusedBindClosesTheGsSessionAndLeavesTheSlotFree) {
  int binds = 0;
  gsfake::FakeNode node("BINDNODE", [&binds](const gsfake::Request& r) {
    if (r.hdr.sFunc == -1 && binds++ == 0) return gsfake::Reply::answer(864);
    return r.hdr.sFunc < 0 ? gsfake::Reply::answer(0) : reply(0);
  });
  node.publish();
  gslib_seam_set(&kCounted);
  g_closes = 0;
  int16_t h = -5;
  EXPECT_EQ(OpnSesVAD(&h, "BINDNODE"), 864);
  EXPECT_EQ(h, -5);
  EXPECT_EQ(g_closes, 1);
  int16_t again = 0;
  ASSERT_EQ(OpnSesVAD(&again, "BINDNODE"), 0);
  EXPECT_EQ(again, 1);  // the lowest slot, which the refused bind left free
  EXPECT_EQ(CloSesVAD(again), 0);
  EXPECT_EQ(g_closes, 2);
  gslib_seam_set(nullptr);
}

// A stand-in of GSLIB that opens as many sessions as asked (GSLIB itself
// takes 1,024 a process).
struct Many {
  std::vector<std::array<uint8_t, VAD_SESSION_BUFFER>> buffers =
      std::vector<std::array<uint8_t, VAD_SESSION_BUFFER>>(VAD_MAX_SESSIONS + 1);
  std::atomic<int> opens{0};
};
Many* g_many = nullptr;
const GSLIB_CALLS kMany{[](int32_t, const char*, const char*, int32_t, int32_t, int32_t,
                           void** buffer, uint32_t, int16_t* session) -> int16_t {
                          *session = static_cast<int16_t>(++g_many->opens);
                          *buffer = g_many->buffers[static_cast<std::size_t>(*session)].data();
                          return 0;
                        },
                        nullptr,
                        [](int16_t, const char*, int16_t, const void*, uint16_t, void*, uint16_t,
                           uint16_t* length, int16_t* server_rc, uint32_t*) -> int16_t {
                          *length = 4;
                          *server_rc = 0;
                          return 0;
                        },
                        [](int16_t) -> int16_t { return 0; }};

TEST(ApsclSessions, TheTableTakes2047SessionsAndRefusesTheNextWithoutOpening) {
  auto many = std::make_unique<Many>();
  g_many = many.get();
  gslib_seam_set(&kMany);
  for (int i = 1; i <= VAD_MAX_SESSIONS; ++i) {
    int16_t h = 0;
    ASSERT_EQ(OpnSesVAD(&h, "ANY"), 0) << i;
    ASSERT_EQ(h, i);
  }
  int16_t h = 0;
  EXPECT_EQ(OpnSesVAD(&h, "ANY"), VAD_RC_NO_SLOT);
  EXPECT_EQ(many->opens, VAD_MAX_SESSIONS);
  // A closed slot is given out again.
  ASSERT_EQ(CloSesVAD(700), 0);
  ASSERT_EQ(OpnSesVAD(&h, "ANY"), 0);
  EXPECT_EQ(h, 700);
  for (int i = 1; i <= VAD_MAX_SESSIONS; ++i) EXPECT_EQ(CloSesVAD(i), 0);
  gslib_seam_set(nullptr);
}

TEST(ApsclSessions, OpensAndClosesOnManyThreadsNeverShareASlot) {
  auto many = std::make_unique<Many>();
  g_many = many.get();
  gslib_seam_set(&kMany);
  constexpr int kThreads = 8, kEach = 100;
  std::vector<std::vector<int16_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&mine = got[static_cast<std::size_t>(t)]] {
      for (int i = 0; i < kEach; ++i) {
        int16_t h = 0;
        if (OpnSesVAD(&h, "ANY") == 0) mine.push_back(h);
        if (i % 2 == 1 && !mine.empty()) {
          CloSesVAD(mine.front());
          mine.erase(mine.begin());
        }
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<int16_t> held;
  std::size_t total = 0;
  for (const auto& g : got) {
    total += g.size();
    held.insert(g.begin(), g.end());
  }
  EXPECT_EQ(total, std::size_t{kThreads * kEach / 2});
  EXPECT_EQ(held.size(), total);  // no handle given to two opens
  for (const int16_t h : held) EXPECT_EQ(CloSesVAD(h), 0);
  gslib_seam_set(nullptr);
}

TEST(ApsclSessions, TransportFailureKeepsThePointerAServerCodeSetsIt) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  b.script([](const gsfake::Request& r) {
    return r.hdr.sFunc == VAD_RQ_QUERY_GLOBAL_INFO ? reply(VAD_RC_NOT_FOUND)
                                                   : gsfake::Reply::hang_up();
  });
  VADReply r = kUntouched;
  EXPECT_EQ(VADQueryGlobalInfo(s.h, &r), VAD_RC_NOT_FOUND);
  EXPECT_NE(r, kUntouched);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(r), VAD_RC_NOT_FOUND);

  r = kUntouched;
  const int16_t rc = VADQueryFullVersion(s.h, &r);
  EXPECT_TRUE(rc == GS_RC_NB_ABORTED || rc == GS_RC_NB_CLOSED) << rc;
  EXPECT_EQ(r, kUntouched);
  char answer[VAD_CONFIG_ANSWER_SIZE] = "kept";
  EXPECT_NE(VADQueryConfigInfo(s.h, "A B", answer), 0);
  EXPECT_STREQ(answer, "kept");
}

// ---- Trace ------------------------------------------------------------------

// Runs the trace helper with APSCL_TRACE set: the trace file's lines.
std::vector<std::string> trace_of(const std::string& setting) {
  vstest::Child c({vstest::bin("apscl_trace_client")},
                  vstest::Options().env({"APSCL_TRACE=" + setting}));
  const std::string pid = c.line();
  EXPECT_EQ(c.wait().code, 0);
  char name[32];
  std::snprintf(name, sizeof name, "APDB%04d.OUT", std::stoi(pid) % 10000);
  std::vector<std::string> lines;
  std::string text = vstest::read_file(name);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

int count(const std::vector<std::string>& lines, const std::string& what) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(what) != std::string::npos;
  return n;
}

TEST(ApsclTrace, LevelsSelectTheLinesAndEachThreadChangeIsMarked) {
  // The helper makes one call with a bad handle on its main thread, one on
  // a second thread, then two more on the main thread.
  const std::vector<std::string> level2 = trace_of("2");
  EXPECT_EQ(count(level2, "Invalid session handle"), 4);
  EXPECT_EQ(count(level2, "Switch to thread ID"), 3);
  EXPECT_EQ(count(level2, "VADQueryApplicationInfo"), 0);

  const std::vector<std::string> all = trace_of("Y");
  EXPECT_EQ(count(all, "Invalid session handle"), 4);
  EXPECT_EQ(count(all, "Enter VADQueryApplicationInfo"), 2);
  EXPECT_EQ(count(all, "Exit VADQueryApplicationInfo"), 2);
  EXPECT_EQ(count(all, "Switch to thread ID"), 3);
  // Two calls trace under another name.
  EXPECT_EQ(count(all, "Enter VADQueryTXSInfo"), 1);
  EXPECT_EQ(count(all, "VADQueryNextTXSInfo"), 0);
  EXPECT_EQ(count(all, "Enter VADDeleteVLMRecording"), 1);
  EXPECT_EQ(count(all, "VADDeleteVLMStatements"), 0);
}

}  // namespace
