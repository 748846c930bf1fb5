// The executor's steps inside this process: the program run with the
// interpreter's -3 answers, the startup file's variables stored into a
// running program's pool, from the cache or from the disk, and a break's
// end beside the running main thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "apmfix.h"
#include "child.h"
#include "rexxrun.h"
#include "rxrun.h"
#include "stfix.h"
#include "sysk_proc.h"
#include "voxexec.h"
#include "vsbase/fd.h"

namespace {
namespace run_test {

using apmfix::Apm;
using RxRun = apmfix::Apm;

TEST_F(RxRun, RunRetriesWhileTheInterpreterAnswersMinus3) {
  stfix::log_to_file();
  const struct {
    std::vector<long> answers;
    int32_t status;
    const char* logged;  // a part of the log, or null for nothing
  } cases[] = {
      {{-3, -3, -3, -3, 0}, 0, nullptr},
      {{-3, -3, -3, -3, -3}, 1, "VSN4007 RX-RUN: the REXX program failed, code -3"},
      {{-3, -40}, 1, "VSN4007 RX-RUN: the REXX program failed, code -40"},
      {{-4}, -4, nullptr},
      {{0}, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::size_t calls = 0;
    const int32_t status =
        rxrun::run_program([&](std::string*) { return c.answers.at(calls++); }, 1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(calls, c.answers.size());
    const std::string log = stfix::logged();
    if (c.logged == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

// A startup file of `n` variables v1..vn with values `prefix`1.., the
// value of v1 `first` when given.
void write_startup(int n, const std::string& prefix, const std::string& first = "") {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 1; i <= n; ++i)
    lines.push_back(
        {"v" + std::to_string(i), i == 1 && !first.empty() ? first : prefix + std::to_string(i)});
  stfix::startup("RUN.SU", lines);
}

TEST_F(RxRun, StartupPairsReplayFromTheCacheWhenAllFit) {
  vmsmgetvcb()->mode |= VCB_MODE_REXX;
  const struct {
    const char* name;
    int count;
    std::string first;  // v1's value
    bool cached;
  } cases[] = {
      {"30 short variables", 30, "", true},
      {"31 variables", 31, "", false},
      {"a value of 21 characters", 30, std::string(21, 'x'), false},
      {"a value of 20 characters", 30, std::string(20, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_startup(c.count, "old", c.first);
    rxrun::ControlFiles files;
    files.set_startup("RUN.SU");
    char server[21] = "none";
    EXPECT_EQ(files.value("RUN.SU", "v2", server, sizeof server), 1);
    EXPECT_STREQ(server, "old2");
    EXPECT_EQ(files.value("RUN.SU", "v2", server, sizeof server), 1);  // offered once
    EXPECT_EQ(files.cache_enabled(), c.cached);
    write_startup(c.count, "new");
    const std::string seen =
        apmfix::run_rexx("call probe; return v2 v30", [&] { EXPECT_EQ(files.load("RUN.SU"), 1); });
    EXPECT_EQ(seen, c.cached ? "old2 old30" : "new2 new30");
  }
  rxrun::ControlFiles files;
  char out[8] = "keep";
  EXPECT_EQ(files.value("NONE.SU", "v1", out, sizeof out), 0);
  EXPECT_EQ(files.load("NONE.SU"), 0);
  write_startup(2, "w");
  EXPECT_EQ(files.value("RUN.SU", "absent", out, sizeof out), 1);
  EXPECT_STREQ(out, "keep");
}

// A break ends the process from the signal thread while the main thread
// runs on and sees the status STOPPED: the block stays attached and its
// mutex held until the process has ended with 16, so that the main thread
// neither loses the block nor writes to it or ends the process first. The
// exit's flush waits for a full pipe, which holds the break at its end
// until the test has looked.
TEST(Break, TheMainThreadKeepsTheBlockUntilTheExit) {
  stfix::Monitor m("LINE1");
  sessblk_put16(m.block(), SESSBLK_SAVED_STEP, 7);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  vsbase::UniqueFd full(p[0]), full_in(p[1]);
  const std::string chunk(4096, 'f');
  while (::write(full_in.get(), chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_EQ(fcntl(full_in.get(), F_SETFL, 0), 0);
  vstest::Child c = vstest::Child::fork([&] {
    if (apm_block_attach(m.name()) != CS_RC_OK) return 2;
    FILE* held = fdopen(full_in.release(), "w");
    if (held == nullptr || std::fputc('x', held) == EOF) return 3;
    vox_signals_to([](int) { vox_signal_end(); });
    ::kill(getpid(), SIGINT);
    for (;;) {
      const SESSBLK* b = ptmec;
      if (b == nullptr) {
        std::printf("detached\n");
        break;
      }
      if (sessblk_poll16(b, SESSBLK_STATUS) == SESSBLK_STOPPED) {
        if (apm_block_lock(0) == 0) {
          std::printf("step %d\n", sessblk_get16(b, SESSBLK_SAVED_STEP));
          break;
        }
        apm_block_unlock();
      }
      cs_thread_sleep(1);
    }
    std::fflush(stdout);
    for (;;) pause();
  });
  full_in.reset();
  EXPECT_EQ(c.line(), "step -1");
  char sink[4096];
  ASSERT_EQ(fcntl(full.get(), F_SETFL, 0), 0);
  while (::read(full.get(), sink, sizeof sink) > 0) {
  }
  EXPECT_EQ(c.wait().code, 16);
  EXPECT_EQ(m.status(), SESSBLK_STOPPED);
  EXPECT_EQ(m.saved_step(), -1);
}

}  // namespace run_test
}  // namespace
