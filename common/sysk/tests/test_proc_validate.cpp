// Threads and processes with argument validation on (CS_VALIDATE set).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <semaphore>
#include <string>

#include "sysk.h"
#include "testenv.h"
#include "validate_log.h"

namespace {

std::string child() { return vstest::bin("proc_child"); }

TEST(ProcValidate, StackSizeRules) {
  ASSERT_NE(getenv("CS_VALIDATE"), nullptr);
  valtest::Tail log;
  std::binary_semaphore done{0};
  uint32_t tid = 0;
  auto fn = [](void* p) { static_cast<std::binary_semaphore*>(p)->release(); };
  EXPECT_EQ(cs_thread_begin(fn, 8192, &done, &tid), CS_RC_OK);
  done.acquire();
  log.fresh();
  for (uint32_t bad : {10000u, 4096u, 0u}) {
    tid = 0xdead;
    EXPECT_EQ(cs_thread_begin(fn, bad, &done, &tid), CS_RC_INVALID_PARAMETER) << bad;
    EXPECT_EQ(tid, 0xdeadu) << "output touched";
    EXPECT_NE(log.fresh().find("cs_thread_begin: Invalid parameter\n"), std::string::npos);
  }
  EXPECT_EQ(cs_thread_begin(nullptr, 8192, &done, &tid), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_thread_begin(fn, 8192, &done, nullptr), CS_RC_INVALID_PARAMETER);
  // Two failing checks write two lines.
  log.fresh();
  EXPECT_EQ(cs_thread_begin(nullptr, 100, &done, &tid), CS_RC_INVALID_PARAMETER);
  std::string two = log.fresh();
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2) << two;
  EXPECT_EQ(cs_thread_query(nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_thread_query: Invalid thread id\n"), std::string::npos);
}

TEST(ProcValidate, CreateArguments) {
  valtest::Tail log;
  CS_PROCESS rec{};
  EXPECT_EQ(cs_process_create("", nullptr, CS_PROCESS_SYNC, &rec), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_create(nullptr, nullptr, CS_PROCESS_SYNC, &rec), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_create(child().c_str(), nullptr, 3, &rec), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_create(child().c_str(), nullptr, CS_PROCESS_SYNC, nullptr),
            CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_process_create: Invalid parameter\n"), std::string::npos);
  EXPECT_EQ(rec.pid, 0u);
  EXPECT_EQ(std::string(rec.tag, 4), std::string(4, '\0'));
}

TEST(ProcValidate, SynchronousRecordIsRefusedAfterwards) {
  // After a synchronous create the process id is 0.
  valtest::Tail log;
  CS_PROCESS rec{};
  std::string b = "proc_child";
  b += '\0';
  b += "exit 5";
  b += '\0';
  ASSERT_EQ(cs_process_create(child().c_str(), b.data(), CS_PROCESS_SYNC, &rec), CS_RC_OK);
  EXPECT_EQ(rec.exitcode, 5);
  uint32_t pid = 77;
  EXPECT_EQ(cs_process_query(rec, &pid), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(pid, 77u);
  EXPECT_EQ(cs_process_kill(rec), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_wait(&rec, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_close(rec), CS_RC_INVALID_PARAMETER);
  std::string lines = log.fresh();
  EXPECT_NE(lines.find("cs_process_query: Invalid process id\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("cs_process_kill: Invalid process\n"), std::string::npos);
  EXPECT_NE(lines.find("cs_process_wait: Invalid process\n"), std::string::npos);
  EXPECT_NE(lines.find("cs_process_close: Invalid process\n"), std::string::npos);
  // The handle stays open with this record; give the descriptor back.
  close(static_cast<int>(rec.handle));
}

TEST(ProcValidate, WaitChecks) {
  valtest::Tail log;
  EXPECT_EQ(cs_process_wait(nullptr, -1), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_process_wait: Invalid process\n"), std::string::npos);

  CS_PROCESS self{};
  ASSERT_EQ(cs_process_open(static_cast<uint32_t>(getpid()), &self), CS_RC_OK);
  EXPECT_EQ(cs_process_wait(&self, -2), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_process_wait: The wait field is invalid\n"), std::string::npos);
  EXPECT_EQ(cs_process_wait(&self, 0), CS_RC_TIMEOUT);

  CS_PROCESS bogus = self;
  bogus.handle = 0;
  EXPECT_EQ(cs_process_wait(&bogus, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_process_wait: The handle is invalid\n"), std::string::npos);
  std::memcpy(bogus.tag, "CSPI", 4);
  bogus.handle = self.handle;
  EXPECT_EQ(cs_process_wait(&bogus, 0), CS_RC_INVALID_PARAMETER);
  uint32_t running = 0;
  EXPECT_EQ(cs_process_child_query(bogus, &running), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_process_child_query: Invalid parameter\n"), std::string::npos);
  EXPECT_EQ(cs_process_close(self), CS_RC_OK);

  CS_PROCESS zero{};
  EXPECT_EQ(cs_process_open(&zero), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_process_open(nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_NE(log.fresh().find("cs_process_open: Invalid process\n"), std::string::npos);
}

}  // namespace
