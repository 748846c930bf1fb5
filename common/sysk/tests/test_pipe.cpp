// Anonymous pipes: in one process, across threads and between processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sysk.h"
#include "testenv.h"

namespace {

struct Pair {
  CS_PIPEPAIR p{};
  Pair() { EXPECT_EQ(cs_pipe_create(&p, 0), CS_RC_OK); }
  ~Pair() {
    if (p.read != nullptr) cs_pipe_close(p.read);
    if (p.write != nullptr) cs_pipe_close(p.write);
  }
  void close_read() {
    EXPECT_EQ(cs_pipe_close(p.read), CS_RC_OK);
    p.read = nullptr;
  }
  void close_write() {
    EXPECT_EQ(cs_pipe_close(p.write), CS_RC_OK);
    p.write = nullptr;
  }
};

TEST(Pipe, RecordsAndInheritance) {
  Pair pair;
  ASSERT_NE(pair.p.read, nullptr);
  ASSERT_NE(pair.p.write, nullptr);
  EXPECT_EQ(std::string(pair.p.read->tag, 4), "CSPI");
  EXPECT_EQ(std::string(pair.p.write->tag, 4), "CSPI");
  // Both ends pass to children; never one of the standard handles.
  for (CS_PIPE* end : {pair.p.read, pair.p.write}) {
    EXPECT_GE(end->handle, 3);
    EXPECT_EQ(fcntl(static_cast<int>(end->handle), F_GETFD) & FD_CLOEXEC, 0);
  }
  CS_PIPE* dup = nullptr;
  ASSERT_EQ(cs_pipe_duphandle(pair.p.write, &dup), CS_RC_OK);
  EXPECT_NE(dup->handle, pair.p.write->handle);
  EXPECT_NE(fcntl(static_cast<int>(dup->handle), F_GETFD) & FD_CLOEXEC, 0)
      << "a duplicate is not inherited";
  uint32_t n = 0;
  EXPECT_EQ(cs_pipe_write(dup, "via dup", 7, &n), CS_RC_OK);
  EXPECT_EQ(n, 7u);
  char buf[16] = {};
  EXPECT_EQ(cs_pipe_read(pair.p.read, buf, sizeof buf, &n), CS_RC_OK);
  EXPECT_EQ(std::string(buf, n), "via dup");
  EXPECT_EQ(cs_pipe_close(dup), CS_RC_OK);
}

TEST(Pipe, LargeWriteBlocksUntilTheReaderTakesIt) {
  Pair pair;
  std::vector<char> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<char> got;
  std::thread reader([&] {
    char buf[4096];
    uint32_t n = 0;
    while (got.size() < data.size() && cs_pipe_read(pair.p.read, buf, sizeof buf, &n) == CS_RC_OK)
      got.insert(got.end(), buf, buf + n);
  });
  uint32_t written = 0;
  EXPECT_EQ(cs_pipe_write(pair.p.write, data.data(), static_cast<uint32_t>(data.size()), &written),
            CS_RC_OK);
  EXPECT_EQ(written, data.size());
  reader.join();
  EXPECT_EQ(got, data);
}

TEST(Pipe, BrokenPipeCodes) {
  {
    // The reader has gone: the write fails, the process lives on.
    Pair pair;
    pair.close_read();
    uint32_t n = 99;
    EXPECT_EQ(cs_pipe_write(pair.p.write, "x", 1, &n), CS_RC_SYSTEM + 232);
    EXPECT_EQ(n, 0u);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  }
  {
    // Every writer has gone: data first, then the broken pipe.
    Pair pair;
    uint32_t n = 0;
    ASSERT_EQ(cs_pipe_write(pair.p.write, "last", 4, &n), CS_RC_OK);
    pair.close_write();
    char buf[8];
    EXPECT_EQ(cs_pipe_read(pair.p.read, buf, sizeof buf, &n), CS_RC_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(cs_pipe_read(pair.p.read, buf, sizeof buf, &n), CS_RC_SYSTEM + 109);
    EXPECT_EQ(n, 0u);
  }
}

TEST(Pipe, BadRecordsAndArguments) {
  Pair pair;
  uint32_t n = 0;
  char buf[4];
  CS_MODULE module_record{};
  std::memcpy(module_record.tag, "CSMD", 4);
  CS_PIPE copy = *pair.p.read;  // right tag, not handed out by the library
  CS_PIPE* bad[] = {reinterpret_cast<CS_PIPE*>(&module_record), &copy, nullptr,
                    reinterpret_cast<CS_PIPE*>(0x10)};
  for (CS_PIPE* b : bad) {
    EXPECT_EQ(cs_pipe_write(b, "x", 1, &n), CS_RC_INVALID_HANDLE);
    EXPECT_EQ(cs_pipe_read(b, buf, 1, &n), CS_RC_INVALID_HANDLE);
    EXPECT_EQ(cs_pipe_close(b), CS_RC_INVALID_HANDLE);
    CS_PIPE* dup = nullptr;
    EXPECT_EQ(cs_pipe_duphandle(b, &dup), CS_RC_INVALID_HANDLE);
    EXPECT_EQ(cs_pipe_setstdhandle(0, b), CS_RC_INVALID_HANDLE);
  }
  EXPECT_EQ(cs_pipe_setstdhandle(3, pair.p.read), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_pipe_setinput(nullptr), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_pipe_setoutput(nullptr), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_pipe_create(nullptr, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_write(pair.p.write, "x", 1, nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_read(pair.p.read, nullptr, 1, &n), CS_RC_INVALID_PARAMETER);
  // A closed record is refused afterwards.
  CS_PIPE* stale = pair.p.read;
  pair.close_read();
  EXPECT_EQ(cs_pipe_read(stale, buf, 1, &n), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(cs_pipe_close(stale), CS_RC_INVALID_HANDLE);
}

TEST(Pipe, ChildBehindTwoPipesOnItsStandardHandles) {
  // proc_child relay makes two pipes its standard input and output/error,
  // starts "proc_child upper" behind them and reports what came back.
  CS_PROCESS rec{};
  std::string prog = vstest::bin("proc_child");
  std::string b = prog;
  b += '\0';
  b += "relay relay.out";
  b += '\0';
  ASSERT_EQ(cs_process_create(prog.c_str(), b.data(), CS_PROCESS_SYNC, &rec), CS_RC_OK);
  EXPECT_EQ(rec.exitcode, 0);
  cs_process_close(rec);
  std::ifstream in("relay.out");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "HELLO PIPES\nerr\nwait 0\n");
}

}  // namespace
