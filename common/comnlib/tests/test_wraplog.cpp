// Wrap-around logs: file layout, wrapping, reading the newest messages,
// the shared table and the sharing rules between processes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sysk.h"
#include "test_wraplog_util.h"
#include "trap.h"
#include "vsbase/oscall.h"
#include "wraplog.h"
#include "wraplog_file.h"

namespace {

using wltest::parse_wrap_file;
using wltest::read_file;

off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int32_t open_log(const char* name, int type = WRAP_TYPE_SHORT, uint32_t size = 12800) {
  int32_t h = -2;
  const int32_t rc = OpnWrapSess(&h, type, size, name);
  EXPECT_EQ(rc, 0) << name;
  return h;
}

std::vector<std::string> top(int32_t h, int count, int32_t* rc_out = nullptr) {
  // Room for the longest answer, left unfilled: the answer is read no
  // further than the length it reports.
  const auto buf =
      std::make_unique_for_overwrite<char[]>(static_cast<size_t>(count) * WRAP_LONG_MSG_MAX + 16);
  int32_t len = -1, n = -1;
  const int32_t rc = GetWrapSessTop(h, count, buf.get(), &len, &n);
  if (rc_out != nullptr) *rc_out = rc;
  std::vector<std::string> msgs;
  if (rc != 0) return msgs;
  EXPECT_TRUE(wltest::split_top(buf.get(), len, msgs));
  EXPECT_EQ(static_cast<size_t>(n), msgs.size());
  return msgs;
}

std::string numbered(int i, size_t len) {
  std::string s = "m" + std::to_string(i) + " ";
  s.append(len > s.size() ? len - s.size() : 0, static_cast<char>('a' + i % 26));
  return s;
}

TEST(WrapLogOpen, NewFileSizesAndTypes) {
  struct Case {
    const char* name;
    int type;
    uint32_t size;
    int32_t rc;
    off_t length;
  } cases[] = {
      {"S12000.LOG", WRAP_TYPE_SHORT, 12000, WRAP_RC_BAD_SIZE, -1},
      {"S12800.LOG", WRAP_TYPE_SHORT, 12800, 0, 12808},
      {"S12801.LOG", WRAP_TYPE_SHORT, 12801, 0, 13056 + 8},
      {"L200000.LOG", WRAP_TYPE_LONG, 200000, WRAP_RC_BAD_SIZE, -1},
      {"L204799.LOG", WRAP_TYPE_LONG, 204799, 0, 204808},  // rounded up to the minimum
      {"L204800.LOG", WRAP_TYPE_LONG, 204800, 0, 204808},
      {"L204801.LOG", WRAP_TYPE_LONG, 204801, 0, 208896 + 8},
      {"T3.LOG", 3, 12800, WRAP_RC_BAD_SIZE, -1},
      {"T0.LOG", 0, 12800, WRAP_RC_BAD_SIZE, -1},
      {"NAME_TOO_LONG", WRAP_TYPE_SHORT, 12800, 0, 12808},  // 13 characters
      {"NAME_TOO_LONG1", WRAP_TYPE_SHORT, 12800, WRAP_RC_OPEN_FAILED, -1},
      {"", WRAP_TYPE_SHORT, 12800, WRAP_RC_OPEN_FAILED, -1},
      {"NODIR/X.LOG", WRAP_TYPE_SHORT, 12800, WRAP_RC_OPEN_FAILED, -1},
  };
  for (const auto& c : cases) {
    int32_t h = -2;
    EXPECT_EQ(OpnWrapSess(&h, c.type, c.size, c.name), c.rc) << c.name;
    EXPECT_EQ(file_size(c.name), c.length) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(h, -1) << c.name;
      continue;
    }
    EXPECT_GE(h, 1);
    const auto f = parse_wrap_file(c.name, c.type);
    EXPECT_TRUE(f.ok) << c.name << ": " << f.why;
    EXPECT_EQ(f.offset, 0u);
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(ClsWrapSess(h), 0);
  }
  int32_t h = 0;
  EXPECT_EQ(OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, nullptr), WRAP_RC_OPEN_FAILED);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(OpnWrapSess(nullptr, WRAP_TYPE_SHORT, 12800, "A.LOG"), WRAP_RC_NULL_PARM);
}

TEST(WrapLogOpen, SecondOpenSharesTheEntryUntilTheLastClose) {
  const int32_t h = open_log("TWICE.LOG");
  int32_t again = -1;
  ASSERT_EQ(OpnWrapSess(&again, WRAP_TYPE_SHORT, 12800, "twice.log"), 0);  // case is ignored
  EXPECT_EQ(again, h);
  EXPECT_EQ(ClsWrapSess(h), 0);
  EXPECT_EQ(PutWrapSess(h, "still open"), 0);
  EXPECT_EQ(ClsWrapSess(h), 0);
  EXPECT_EQ(PutWrapSess(h, "closed"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(ClsWrapSess(h), WRAP_RC_BAD_HANDLE);
  for (int32_t bad : {0, -1, 129}) {
    EXPECT_EQ(ClsWrapSess(bad), WRAP_RC_BAD_HANDLE);
    EXPECT_EQ(PutWrapSess(bad, "x"), WRAP_RC_BAD_HANDLE);
  }
}

TEST(WrapLogOpen, ReopenKeepsTheWriteOffsetAndRefusesDamage) {
  int32_t h = open_log("KEEP.LOG");
  ASSERT_EQ(PutWrapSess(h, "first"), 0);
  ASSERT_EQ(ClsWrapSess(h), 0);
  h = open_log("KEEP.LOG");
  ASSERT_EQ(PutWrapSess(h, "second"), 0);
  EXPECT_EQ(top(h, 5), (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(ClsWrapSess(h), 0);

  int32_t other = 0;
  EXPECT_EQ(OpnWrapSess(&other, WRAP_TYPE_SHORT, 25600, "KEEP.LOG"), WRAP_RC_DAMAGED);
  EXPECT_EQ(other, -1);

  // Stored length, write offset and file length that disagree.
  const std::string good = read_file("KEEP.LOG");
  const size_t data = good.size() - 8;
  struct Damage {
    const char* what;
    size_t at;
    uint32_t value;
  } damages[] = {{"stored length", data + 4, 12800}, {"offset past the data", data, 12800}};
  for (const auto& d : damages) {
    std::string bad = good;
    for (int i = 0; i < 4; ++i)
      bad[d.at + static_cast<size_t>(i)] = static_cast<char>(d.value >> (8 * i));
    wltest::write_file("KEEP.LOG", bad);
    EXPECT_EQ(OpnWrapSess(&other, WRAP_TYPE_SHORT, 12800, "KEEP.LOG"), WRAP_RC_DAMAGED) << d.what;
  }
  wltest::write_file("KEEP.LOG", good + "x");
  EXPECT_EQ(OpnWrapSess(&other, WRAP_TYPE_SHORT, 12800, "KEEP.LOG"), WRAP_RC_DAMAGED);
  EXPECT_EQ(read_file("KEEP.LOG"), good + "x");  // never repaired
}

TEST(WrapLogOpen, TableFullAfter128Logs) {
  std::vector<int32_t> handles;
  for (int i = 0; i < WRAPLOG_ENTRIES; ++i) {
    int32_t h = -1;
    const std::string name = "F" + std::to_string(i) + ".LOG";
    ASSERT_EQ(OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, name.c_str()), 0) << i;
    handles.push_back(h);
  }
  int32_t h = 0;
  EXPECT_EQ(OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, "ONEMORE.LOG"), WRAP_RC_TABLE_FULL);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(ClsWrapSess(handles[5]), 0);
  EXPECT_EQ(OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, "ONEMORE.LOG"), 0);
  EXPECT_EQ(h, handles[5]);
  handles[5] = h;
  for (int32_t x : handles) EXPECT_EQ(ClsWrapSess(x), 0);
}

TEST(WrapLogTable, SharedLayout) {
  const int32_t h = open_log("LAYOUT.LOG", WRAP_TYPE_LONG, 204800);
  ASSERT_EQ(PutWrapSess(h, "one"), 0);
  void* addr = nullptr;
  ASSERT_EQ(cs_shmem_attach(&addr, WRAPLOG_TAB_NAME, 0), CS_RC_OK);
  const auto* tab = static_cast<const unsigned char*>(addr);
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, tab + at, sizeof v);
    return v;
  };
  EXPECT_EQ(i32(0), 1);
  for (int i = 0; i < WRAPLOG_ENTRIES; ++i)
    EXPECT_EQ(i32(4 + 4 * static_cast<size_t>(i)), 516 + 38 * i);
  const size_t e = 516 + 38 * static_cast<size_t>(h - 1);
  EXPECT_GE(i32(e + 0), 0);
  EXPECT_EQ(i32(e + 4), WRAP_TYPE_LONG);
  EXPECT_EQ(i32(e + 8), getpid());
  EXPECT_EQ(i32(e + 12), 5);  // "one\r\n"
  EXPECT_EQ(i32(e + 16), 204808);
  EXPECT_EQ(i32(e + 20), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(tab + e + 24), "LAYOUT.LOG");
  ASSERT_EQ(ClsWrapSess(h), 0);
  EXPECT_EQ(i32(0), 0);
  EXPECT_EQ(i32(e + 0), -1);
  EXPECT_EQ(i32(e + 8), 0);
  EXPECT_EQ(cs_shmem_detach(addr), CS_RC_OK);
}

TEST(WrapLogPut, MessageLengthsPerType) {
  const int32_t s = open_log("SHORT.LOG");
  const int32_t l = open_log("LONG.LOG", WRAP_TYPE_LONG, 204800);
  struct Case {
    int32_t h;
    size_t len;
    int32_t rc;
  } cases[] = {
      {s, 0, 0},
      {s, 1, 0},
      {s, 244, 0},
      {s, 245, WRAP_RC_BAD_LENGTH},
      {l, 0, WRAP_RC_BAD_LENGTH},
      {l, 1, 0},
      {l, 4084, 0},
      {l, 4085, WRAP_RC_BAD_LENGTH},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PutWrapSess(c.h, std::string(c.len, 'x').c_str()), c.rc) << c.len;
  EXPECT_EQ(PutWrapSess(s, nullptr), 0);
  EXPECT_EQ(top(s, 4), (std::vector<std::string>{"", "x", std::string(244, 'x'), WRAP_NULL_TEXT}));
  EXPECT_EQ(top(l, 2), (std::vector<std::string>{"x", std::string(4084, 'x')}));
  const auto f = parse_wrap_file("SHORT.LOG", WRAP_TYPE_SHORT);
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(f.offset, 2u + 3 + 246 + 14);
  EXPECT_EQ(ClsWrapSess(s), 0);
  EXPECT_EQ(ClsWrapSess(l), 0);
}

// A put whose write fails says so, and the next put takes its place: the
// readers see no trace of it, the write offset stays where it was.
TEST(WrapLogPut, AFailedWriteIsReportedAndTheNextPutTakesItsPlace) {
  const int32_t h = open_log("FAIL0.LOG");
  ASSERT_EQ(PutWrapSess(h, "before"), 0);
  const size_t offset = parse_wrap_file("FAIL0.LOG", WRAP_TYPE_SHORT).offset;
  ASSERT_EQ(vs_syscall_fail("pwrite", ENOSPC, 0, 1), 0);
  EXPECT_EQ(PutWrapSess(h, std::string(40, 'l').c_str()), WRAP_RC_OPEN_FAILED);
  EXPECT_EQ(vs_syscall_failed("pwrite"), 1);
  vs_syscall_restore();
  EXPECT_EQ(parse_wrap_file("FAIL0.LOG", WRAP_TYPE_SHORT).offset, offset);
  ASSERT_EQ(PutWrapSess(h, "after"), 0);
  EXPECT_EQ(top(h, 64), (std::vector<std::string>{"before", "after"}));
  const auto f = parse_wrap_file("FAIL0.LOG", WRAP_TYPE_SHORT);
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(f.messages, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(ClsWrapSess(h), 0);
}

// A log file cut short under its writer (by any process): the next puts
// write the messages and a whole trailer again, the file has its length,
// and the messages whose bytes are left read back.
TEST(WrapLogPut, AFileCutShortUnderTheWriterIsWrittenWhole) {
  const std::vector<std::string> all = {"one", "two", "three", "four", "five"};
  struct Case {
    off_t length;
    bool trap;                     // the process has the trap report handler
    std::vector<std::string> top;  // after a cut to 0, "four" follows zeros
  } cases[] = {
      {0, false, {"five"}},
      {0, true, {"five"}},
      {4096, false, all},
      {12800, false, all},  // the trailer alone
  };
  for (const auto& c : cases) {
    std::filesystem::remove("CUT.LOG");
    std::vector<std::string> argv = {wltest::child(), "cut", "CUT.LOG", std::to_string(c.length)};
    if (c.trap) argv.push_back("trap");
    const vstest::Run r = vstest::run(argv);
    ASSERT_EQ(r.exit.signal, 0) << c.length;
    ASSERT_EQ(r.exit.code, 0) << c.length;
    EXPECT_EQ(r.out, "put=0 put=0 close=0\n") << c.length;
    ASSERT_EQ(file_size("CUT.LOG"), 12808) << c.length;
    const std::string s = read_file("CUT.LOG");
    const size_t offset = wltest::le32(s, 12800);
    EXPECT_EQ(wltest::le32(s, 12804), 12808u) << c.length;
    ASSERT_GE(offset, 6u);
    EXPECT_EQ(s.substr(offset - 6, 6 + 256), "five\r\n" + std::string(254, '*') + "\r\n");
    const int32_t h = open_log("CUT.LOG");
    EXPECT_EQ(top(h, 64), c.top) << c.length;
    EXPECT_EQ(ClsWrapSess(h), 0);
    EXPECT_FALSE(std::filesystem::exists(TRAP_FILE)) << read_file(TRAP_FILE);
  }
}

TEST(WrapLogPut, WrapsAtTheEndOfTheDataArea) {
  for (int type : {WRAP_TYPE_SHORT, WRAP_TYPE_LONG}) {
    const char* name = type == WRAP_TYPE_SHORT ? "WRAP1.LOG" : "WRAP2.LOG";
    const uint32_t size = type == WRAP_TYPE_SHORT ? 12800 : 204800;
    const size_t mark = type == WRAP_TYPE_SHORT ? 256 : 4096;
    const int32_t h = open_log(name, type, size);
    size_t written = 0;
    int i = 0;
    std::vector<char> file;
    // Three rounds and a bit; lengths vary so the marker lands everywhere.
    while (written < 3 * size + size / 3) {
      const size_t len = type == WRAP_TYPE_SHORT ? 1 + static_cast<size_t>(i * 7 % 244)
                                                 : 1 + static_cast<size_t>(i * 613 % 4084);
      ASSERT_EQ(PutWrapSess(h, numbered(i, len).c_str()), 0);
      written += len + 2;
      ++i;
      const auto f = parse_wrap_file(name, type, file);
      ASSERT_TRUE(f.ok) << name << " after " << i << ": " << f.why;
      ASSERT_FALSE(f.messages.empty());
      // Every message in the file is whole, in order, and ends with the last.
      for (size_t k = 0; k < f.messages.size(); ++k) {
        const int n = i - static_cast<int>(f.messages.size()) + static_cast<int>(k);
        ASSERT_EQ(f.messages[k].substr(0, f.messages[k].find(' ')), "m" + std::to_string(n))
            << name << " " << i;
      }
      // Nothing lost: before the first wrap the file keeps every message;
      // after it, all but the marker, a torn remnant and a blank tail.
      size_t kept = 0;
      for (const auto& m : f.messages) kept += m.size() + 2;
      const size_t longest = type == WRAP_TYPE_SHORT ? 246 : 4086;
      if (written + mark < size)
        ASSERT_EQ(f.messages.size(), static_cast<size_t>(i)) << name;
      else
        ASSERT_GE(kept + 2 * mark + longest, f.data) << name << " after " << i;
    }
    const std::string s = read_file(name);
    const auto f = parse_wrap_file(name, type);
    EXPECT_EQ(s.compare(f.offset, mark, std::string(mark - 2, '*') + "\r\n"), 0);
    EXPECT_EQ(ClsWrapSess(h), 0);
  }
}

TEST(WrapLogTop, NewestMessagesOldestFirst) {
  const int32_t h = open_log("TOP.LOG");
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(PutWrapSess(h, ("message " + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(top(h, 3), (std::vector<std::string>{"message 3", "message 4", "message 5"}));
  EXPECT_EQ(top(h, 64).size(), 5u);
  char buf[64 * 244];
  int32_t len = 0, n = 0;
  struct Case {
    int32_t handle;
    int count;
    char* buf;
    int32_t* len;
    int32_t* n;
    int32_t rc;
  } cases[] = {
      {h, 65, buf, &len, &n, WRAP_RC_BAD_COUNT},     {h, 0, buf, &len, &n, WRAP_RC_BAD_COUNT},
      {h, 3, nullptr, &len, &n, WRAP_RC_NULL_PARM},  {h, 3, buf, nullptr, &n, WRAP_RC_NULL_PARM},
      {h, 3, buf, &len, nullptr, WRAP_RC_NULL_PARM}, {0, 3, buf, &len, &n, WRAP_RC_BAD_HANDLE},
      {129, 3, buf, &len, &n, WRAP_RC_BAD_HANDLE},
  };
  for (const auto& c : cases) EXPECT_EQ(GetWrapSessTop(c.handle, c.count, c.buf, c.len, c.n), c.rc);
  EXPECT_EQ(ClsWrapSess(h), 0);
  EXPECT_EQ(GetWrapSessTop(h, 3, buf, &len, &n), WRAP_RC_BAD_HANDLE);

  const int32_t empty = open_log("EMPTY.LOG");
  len = n = -1;
  EXPECT_EQ(GetWrapSessTop(empty, 3, buf, &len, &n), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ClsWrapSess(empty), 0);
}

TEST(WrapLogTop, ReadsAcrossTheWrapAndStaysWithinLimits) {
  // Short records: the answer fits count * 244 bytes.
  const int32_t s = open_log("LIM1.LOG");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(PutWrapSess(s, numbered(i, 200).c_str()), 0);
  const auto f = parse_wrap_file("LIM1.LOG", WRAP_TYPE_SHORT);
  ASSERT_TRUE(f.ok) << f.why;
  ASSERT_GT(f.messages.size(), 50u);
  for (int count : {1, 2, 3, 10, 64}) {
    const auto msgs = top(s, count);
    const size_t fit = static_cast<size_t>(count) * 244 / 202;
    ASSERT_EQ(msgs.size(), std::min({static_cast<size_t>(count), fit, f.messages.size()})) << count;
    for (size_t k = 0; k < msgs.size(); ++k)
      EXPECT_EQ(msgs[k], numbered(200 - static_cast<int>(msgs.size()) + static_cast<int>(k), 200));
  }
  EXPECT_EQ(top(s, 64), f.messages);  // the whole file fits 64 * 244 bytes
  EXPECT_EQ(ClsWrapSess(s), 0);

  // Long records: at most 16000 bytes.
  const int32_t l = open_log("LIM2.LOG", WRAP_TYPE_LONG, 204800);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(PutWrapSess(l, numbered(i, 4000).c_str()), 0);
  const auto msgs = top(l, 64);
  ASSERT_EQ(msgs.size(), 3u);  // four would need 16008 bytes
  EXPECT_EQ(msgs.back(), numbered(59, 4000));
  EXPECT_EQ(ClsWrapSess(l), 0);
}

TEST(WrapLogTop, EveryPositionOfTheMarker) {
  // Read after every message while the log wraps several times: the answer
  // always holds the newest messages in order, whole.
  const int32_t h = open_log("EVERY.LOG");
  std::vector<char> file;
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(PutWrapSess(h, numbered(i, static_cast<size_t>(i * 31 % 230)).c_str()), 0);
    const auto msgs = top(h, 64);
    const auto f = parse_wrap_file("EVERY.LOG", WRAP_TYPE_SHORT, file);
    ASSERT_TRUE(f.ok) << f.why;
    const size_t n = std::min<size_t>(64, f.messages.size());
    ASSERT_EQ(msgs,
              std::vector<std::string>(f.messages.end() - static_cast<long>(n), f.messages.end()))
        << "after " << i;
    for (size_t k = 0; k < msgs.size(); ++k) {
      const int m = i + 1 - static_cast<int>(msgs.size()) + static_cast<int>(k);
      ASSERT_EQ(msgs[k], numbered(m, static_cast<size_t>(m * 31 % 230))) << "after " << i;
    }
  }
  EXPECT_EQ(ClsWrapSess(h), 0);
}

TEST(WrapLogShare, OtherProcessReadsButMayNotWrite) {
  const int32_t h = open_log("SHARED.LOG");
  ASSERT_EQ(PutWrapSess(h, "from the owner"), 0);
  const vstest::Run r =
      vstest::run({wltest::child(), "put", "SHARED.LOG", "1", "12800", "intruder"});
  ASSERT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out, "open=0 put=1209 top=0 n=1 from the owner\r\nclose=0\n");
  // The owner keeps its entry and its use count.
  EXPECT_EQ(PutWrapSess(h, "still mine"), 0);
  EXPECT_EQ(top(h, 5), (std::vector<std::string>{"from the owner", "still mine"}));
  EXPECT_EQ(ClsWrapSess(h), 0);
  EXPECT_EQ(PutWrapSess(h, "closed"), WRAP_RC_BAD_HANDLE);
}

// Also while the ended owner is a zombie its parent has not reaped yet.
TEST(WrapLogShare, EntryOfAnEndedOwnerIsTakenOver) {
  const int32_t keep = open_log("KEEPTAB.LOG");  // keeps the table attached
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "reaped" : "zombie");
    const std::string name = reaped ? "GONE.LOG" : "ZOMBIE.LOG";
    vstest::Child owner({wltest::child(), "abandon", name, "1", "12800", "left-behind"});
    ASSERT_TRUE(owner.started()) << owner.error();
    owner.close_stdin();
    if (reaped) {
      ASSERT_EQ(owner.wait().code, 0);
    } else {
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(owner.pid()), &info, WEXITED | WNOWAIT) != 0)
        ASSERT_EQ(errno, EINTR);
      ASSERT_EQ(info.si_status, 0);
    }
    const int32_t h = open_log(name.c_str());
    EXPECT_EQ(PutWrapSess(h, "taken over"), 0);
    EXPECT_EQ(top(h, 5), (std::vector<std::string>{"left-behind", "taken over"}));
    EXPECT_EQ(ClsWrapSess(h), 0);
  }
  EXPECT_EQ(ClsWrapSess(keep), 0);
}

TEST(WrapLogTrace, TraceFileOfTheProcess) {
  struct Case {
    const char* setting;
    bool traced;
    bool text;
  } cases[] = {{"Y", true, false}, {"m", true, true}, {"N", false, false}};
  for (const auto& c : cases) {
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind("WRAP", 0) == 0) std::filesystem::remove(e.path());
    ASSERT_EQ(vstest::run({wltest::child(), "trace"},
                          vstest::Options().env({std::string("WRAP_TRACE=") + c.setting}))
                  .exit.code,
              0);
    std::string trace;
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind("WRAP", 0) == 0) trace = read_file(e.path().string());
    if (!c.traced) {
      EXPECT_TRUE(trace.empty()) << c.setting;
      continue;
    }
    EXPECT_NE(trace.find("ENTER OpnWrapSess( ,12800,TRC.LOG) PID="), std::string::npos) << trace;
    EXPECT_NE(trace.find("  Got open_sem\n"), std::string::npos);
    EXPECT_NE(trace.find("  File does not exist, create it\n"), std::string::npos);
    EXPECT_NE(trace.find("ENTER PutWrapSess(1) PID="), std::string::npos);
    EXPECT_NE(trace.find("EXIT OK msgs_got=1\n"), std::string::npos);
    EXPECT_EQ(trace.find("  Message text follows\n  <traced message>\n") != std::string::npos,
              c.text);
    std::filesystem::remove("TRC.LOG");
  }
}

}  // namespace
