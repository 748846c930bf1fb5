// Trace lines through a path entry: the entry's own file, levels and depth.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pathent.h"
#include "sysk.h"
#include "trace_spawn.h"

namespace {

// A server path entry of a table, with its own trace file.
class SrvTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RUROpenTraceFile("HUBR0001.OUT", &entry_.trace_file), 0);
    entry_.server_flag = 1;
    entry_.table_index = 1;
  }
  void TearDown() override {
    if (entry_.trace_file != nullptr) std::fclose(entry_.trace_file);
  }
  std::string text() {
    std::fflush(entry_.trace_file);
    return tracetest::read_file("HUBR0001.OUT");
  }
  void levels(std::initializer_list<uint8_t> l) {
    std::copy(l.begin(), l.end(), entry_.trace_levels);
  }
  PATH_ENTRY entry_{};
};

TEST_F(SrvTraceTest, WritesWithTheEntrysLevelsAndDepth) {
  levels({1, 1, 1, 1, 0, 0, 0, 0, 0, 1});
  SrvTrace(&entry_, 1, 0, "server", 0);
  EXPECT_EQ(entry_.trace_depth, 1);
  SrvTrace(&entry_, 3, 0, "request", 7);
  SrvTrace(&entry_, 9, 1, "VS_FPGET", 0);
  SrvTrace(&entry_, 5, 0, "not at level 5", 16);  // level off: no line
  SrvTrace(&entry_, 1, 3, "server", 860);
  EXPECT_EQ(entry_.trace_depth, 0);
  EXPECT_EQ(text(),
            "Enter server\r\n"
            " request=7 (X'7')\r\n"
            " Lock GET VS_FPGET\r\n"
            " Exit server RC=860 (X'35C')\r\n");
}

// Nothing happens while the on flag is clear, whatever the levels say.
TEST_F(SrvTraceTest, OnFlagClearWritesNothing) {
  levels({0, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  entry_.trace_depth = 2;
  SrvTrace(&entry_, 1, 0, "server", 0);
  SrvTrace(&entry_, 99, 0, "always", 0);
  EXPECT_EQ(entry_.trace_depth, 2);
  EXPECT_EQ(text(), "");
  SrvTrace(nullptr, 1, 0, "no entry", 0);
}

// No time stamp is asked for; a 'T' level stamps its own lines.
TEST_F(SrvTraceTest, StampOnlyByLevel) {
  levels({1, 1, 'T'});
  SrvTrace(&entry_, 1, 0, "op", 0);
  SrvTrace(&entry_, 2, 0, "ev", 3);
  std::string all = text();
  const size_t nl = all.find("\r\n");
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(all.substr(0, nl), "Enter op");
  std::string second = all.substr(nl + 2);
  ASSERT_GE(second.size(), 2u);
  second.resize(second.size() - 2);
  ASSERT_TRUE(tracetest::strip_stamp(second)) << second;
  EXPECT_EQ(second, " ev=3 (X'3')");
}

// The entry's file is read at each call: the node may lend a plug-in its
// own trace file for a while. Without a file the depth still counts.
TEST_F(SrvTraceTest, FollowsTheEntrysFile) {
  levels({1, 1, 1});
  FILE* own = entry_.trace_file;
  FILE* node = nullptr;
  ASSERT_EQ(RUROpenTraceFile("HUBR0000.OUT", &node), 0);
  entry_.trace_file = node;
  SrvTrace(&entry_, 2, 0, "in the node trace", 0);
  entry_.trace_file = nullptr;
  SrvTrace(&entry_, 1, 0, "nowhere", 0);
  EXPECT_EQ(entry_.trace_depth, 1);
  entry_.trace_file = own;
  SrvTrace(&entry_, 2, 0, "own", 0);
  std::fclose(node);
  EXPECT_EQ(tracetest::read_file("HUBR0000.OUT"), "in the node trace\r\n");
  EXPECT_EQ(text(), " own\r\n");
}

// Instances of a group trace at once, each through its own entry.
TEST_F(SrvTraceTest, ConcurrentEntriesKeepTheirDepth) {
  std::vector<PATH_ENTRY> group(4, entry_);
  for (auto& e : group) e.trace_levels[0] = e.trace_levels[1] = e.trace_levels[2] = 1;
  std::vector<std::thread> threads;
  for (auto& e : group)
    threads.emplace_back([&e] {
      for (int i = 0; i < 200; ++i) {
        SrvTrace(&e, 1, 0, "server", 0);
        SrvTrace(&e, 2, 0, "event", i);
        SrvTrace(&e, 1, 1, "server", 0);
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& e : group) EXPECT_EQ(e.trace_depth, 0);
  const std::string all = text();
  size_t lines = 0, start = 0;
  for (size_t p; (p = all.find("\r\n", start)) != std::string::npos; start = p + 2, ++lines) {
    const std::string line = all.substr(start, p - start);
    EXPECT_TRUE(line == "Enter server" || line == " Exit server" || line.rfind(" event", 0) == 0)
        << line;
  }
  EXPECT_EQ(lines, 4u * 200u * 3u);
  EXPECT_EQ(start, all.size());
}

// Plug-ins find it by name in the library.
TEST(SrvTraceExport, FoundByName) {
  void* h = dlopen("libsysk.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dlsym(h, "SrvTrace"), reinterpret_cast<void*>(&SrvTrace));
  dlclose(h);
}

}  // namespace
