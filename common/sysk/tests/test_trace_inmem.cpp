// In-memory trace rings (VS_TRACE_INMEM), each case in a process of its
// own as the mode is fixed at load.
#include <gtest/gtest.h>

#include <string>

#include "trace_spawn.h"

namespace {

using tracetest::Child;
using tracetest::read_file;
using tracetest::run_helper;

const std::string kLines =
    "Enter a\r\n"
    " Parm x=1\r\n"
    " detail\r\n"
    " open RC=2 (X'2')\r\n";

TEST(TraceRing, ErrorEventWritesTheRingOut) {
  Child c = run_helper({"inmem-badevent"}, {"VS_TRACE_INMEM=2"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  EXPECT_EQ(c.get("before"), "0");
  EXPECT_NE(c.get("after"), "0");
  EXPECT_EQ(read_file("ring.out"),
            ">> Mem buffer flushed for BADEVENT\n"
            ">> 2 K Mem buffer has NOT wrapped\n" +
                kLines +
                ">> Mem buffer flushed for termination\n"
                ">> 2 K Mem buffer has NOT wrapped\n"
                " after\r\n\n");
  // Standard output is written at once.
  EXPECT_NE(c.out.find(" to stdout\r\n"), std::string::npos);
}

TEST(TraceRing, SettingsOfTheMode) {
  struct Case {
    const char* env;  // nullptr: not set
    int k;            // ring size, 0 file mode
  };
  const Case cases[] = {{"1", 1},   {"2x", 2}, {"64", 64}, {"65", 4}, {"0", 4},    {"y", 4},
                        {"Yes", 4}, {"N", 0},  {"x", 0},   {"", 0},   {nullptr, 0}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.env ? cs.env : "(unset)");
    Child c = cs.env ? run_helper({"inmem-badevent"}, {std::string("VS_TRACE_INMEM=") + cs.env})
                     : run_helper({"inmem-badevent"});
    ASSERT_EQ(c.exit_code, 0);
    std::string s = read_file("ring.out");
    if (cs.k == 0) {
      EXPECT_NE(c.get("before"), "0");
      EXPECT_EQ(s, kLines + " after\r\n");
    } else {
      EXPECT_EQ(c.get("before"), "0");
      const std::string head = ">> Mem buffer flushed for BADEVENT\n>> " + std::to_string(cs.k) +
                               " K Mem buffer has NOT wrapped\n";
      EXPECT_EQ(s.substr(0, head.size()), head) << s;
    }
  }
}

TEST(TraceRing, WrappedRingKeepsTheNewestText) {
  constexpr int kLinesWritten = 100;
  Child c = run_helper({"inmem-wrap", std::to_string(kLinesWritten)}, {"VS_TRACE_INMEM=1"});
  ASSERT_EQ(c.exit_code, 0);
  std::string history;
  char text[64];
  for (int i = 0; i < kLinesWritten; ++i) {
    std::snprintf(text, sizeof text, "line %04d of the history\r\n", i);
    history += text;
  }
  history += "flush request\n";

  const std::string s = read_file("wrap.out");
  const std::string head =
      ">> Mem buffer flushed for FLUSH_MEM\n"
      ">> 1 K Mem buffer has wrapped - times=2\n";
  const std::string tail =
      ">> Mem buffer flushed for termination\n"
      ">> 1 K Mem buffer has NOT wrapped\n\n";
  ASSERT_EQ(s.substr(0, head.size()), head) << s;
  ASSERT_GE(s.size(), head.size() + tail.size());
  ASSERT_EQ(s.substr(s.size() - tail.size()), tail) << s;
  EXPECT_EQ(c.get("flushed"), std::to_string(s.size() - tail.size()));

  // What the ring gives back is the end of the history, as much of it as
  // the last full pass over the ring held (38 lines of 26 bytes).
  const std::string kept = s.substr(head.size(), s.size() - head.size() - tail.size());
  EXPECT_EQ(kept.size(), 38u * 26u);
  EXPECT_EQ(history.substr(history.size() - kept.size()), kept);
}

TEST(TraceRing, OneRingPerFile) {
  Child c = run_helper({"inmem-two"}, {"VS_TRACE_INMEM=3"});
  ASSERT_EQ(c.exit_code, 0);
  EXPECT_EQ(c.get("one"), "0");
  EXPECT_EQ(read_file("one.out"),
            ">> Mem buffer flushed for termination\n"
            ">> 3 K Mem buffer has NOT wrapped\n"
            "one\r\n\n");
  EXPECT_EQ(read_file("two.out"),
            ">> Mem buffer flushed for BADEVENT\n"
            ">> 3 K Mem buffer has NOT wrapped\n"
            "two\r\nbad\r\n"
            ">> Mem buffer flushed for termination\n"
            ">> 3 K Mem buffer has NOT wrapped\n"
            "\n");
}

TEST(TraceRing, FileClosedByItsOwner) {
  // The closed file's lines are gone with it; nothing is written through
  // the closed stream, and the next stream starts a ring of its own.
  Child c = run_helper({"inmem-closed"}, {"VS_TRACE_INMEM=2"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  EXPECT_EQ(read_file("closed_a.out"), "");
  EXPECT_EQ(read_file("closed_b.out"),
            ">> Mem buffer flushed for termination\n"
            ">> 2 K Mem buffer has NOT wrapped\n"
            "b line\r\n\n");
}

}  // namespace
