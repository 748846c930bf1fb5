// The SYSK call trace: CS_TRACE at load, cs_trace_set, slots and categories.
// Each case runs in a process of its own, as the trace is set at load.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "sysk.h"
#include "trace_spawn.h"

namespace {

using tracetest::Child;
using tracetest::cs_file;
using tracetest::exists;
using tracetest::read_file;
using tracetest::run_helper;

const std::string kShmemOp =
    "Enter cs_shmem_create\r\n"
    " Parm size=4096\r\n"
    " Enter cs_module_load\r\n"
    "  Parm name=CHRMAPS\r\n"
    "  Exit cs_module_load RC=5120 (X'1400')\r\n"
    " shm_open RC=2 (X'2')\r\n"
    " Exit cs_shmem_create RC=0 (X'0')\r\n";

const std::string kMutexOp =
    "Enter cs_mutexsem_request\r\n"
    " Parm timeout=-1\r\n"
    " Exit cs_mutexsem_request RC=0 (X'0')\r\n";

TEST(CallTrace, CategoriesAndLevelsFromCsTrace) {
  // Shared-memory operations only (with what they call), levels 1 and 2.
  Child c = run_helper({"ops"}, {"CS_TRACE=12;1"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  EXPECT_EQ(read_file(cs_file(c)), kShmemOp + "outside any operation=7 (X'7')\r\n");

  // Semaphores only, level 1 time-stamped.
  c = run_helper({"ops"}, {"CS_TRACE=t1;2"});
  ASSERT_EQ(c.exit_code, 0);
  std::istringstream in(read_file(cs_file(c)));
  std::string l, bodies;
  while (std::getline(in, l)) {
    ASSERT_TRUE(tracetest::strip_stamp(l)) << l;
    bodies += l + "\n";
  }
  EXPECT_EQ(bodies, kMutexOp);
}

TEST(CallTrace, RealOperationsFollowTheirCategory) {
  Child c = run_helper({"realops"}, {"CS_TRACE=1;1"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  ASSERT_EQ(c.get("shm"), "0");
  ASSERT_EQ(c.get("mutex"), "0");
  const std::string s = read_file(cs_file(c));
  EXPECT_EQ(s.find("Enter cs_shmem_create\r\n"), 0u) << s;
  EXPECT_NE(s.find("Exit cs_shmem_create RC=0 (X'0')\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Enter cs_shmem_destroy\r\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("cs_mutexsem"), std::string::npos) << s;
  EXPECT_EQ(s.find("cs_thread_sleep"), std::string::npos) << s;

  c = run_helper({"realops"}, {"CS_TRACE=1;2"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  const std::string m = read_file(cs_file(c));
  EXPECT_EQ(m.find("Enter cs_mutexsem_create\r\n"), 0u) << m;
  EXPECT_NE(m.find("Exit cs_mutexsem_destroy RC=0 (X'0')\r\n"), std::string::npos) << m;
  EXPECT_EQ(m.find("cs_shmem"), std::string::npos) << m;
}

TEST(CallTrace, EverythingWithYes) {
  for (const char* setting : {"CS_TRACE=Y", "CS_TRACE=yes;A", "CS_TRACE=123456789;"}) {
    SCOPED_TRACE(setting);
    Child c = run_helper({"ops"}, {setting});
    ASSERT_EQ(c.exit_code, 0);
    std::string s = read_file(cs_file(c));
    std::string shm = kShmemOp;
    shm.insert(shm.find(" shm_open"), " detail line\r\n");
    std::string mutex = kMutexOp;
    mutex.insert(mutex.find(" Exit"), " waited\r\n");
    EXPECT_EQ(s.find(shm), 0u) << s;
    // The real operation between them, with its own lines.
    const size_t sleep = s.find("Enter cs_thread_sleep\r\n");
    const size_t sleep_exit = s.find(" Exit cs_thread_sleep RC=0 (X'0')\r\n");
    EXPECT_EQ(sleep, shm.size()) << s;
    ASSERT_NE(sleep_exit, std::string::npos) << s;
    EXPECT_EQ(s.substr(s.find("Enter cs_mutexsem_request")),
              mutex + "outside any operation=7 (X'7')\r\n");
  }
}

TEST(CallTrace, SettingsThatLeaveItOff) {
  for (const char* setting :
       {"CS_TRACE=", "CS_TRACE=N", "CS_TRACE=no;12", "CS_TRACE=;1", "CS_TRACE=x5", "CS_TRACE=-1"}) {
    SCOPED_TRACE(setting);
    Child c = run_helper({"ops"}, {setting});
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.out, "main\n");
    EXPECT_FALSE(exists(cs_file(c)));
  }
  Child c = run_helper({"ops"});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_FALSE(exists(cs_file(c)));
}

TEST(CallTrace, LevelWithoutDigitKeepsTheLibraryFromLoading) {
  Child c = run_helper({"ops"}, {"CS_TRACE=T"});
  EXPECT_EQ(c.exit_code, 127);
  EXPECT_EQ(c.out, "***** Cannot open CS trace file " + cs_file(c) + " - no more CS trace\n");
  EXPECT_FALSE(exists(cs_file(c)));
}

TEST(CallTrace, PerThreadSlotsBesideTheProcessWideSlot) {
  Child c = run_helper({"threads"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  EXPECT_EQ(c.get("rc0"), "0");
  EXPECT_EQ(c.get("rc0again"), std::to_string(CS_RC_NO_MEMORY));
  EXPECT_EQ(c.get("rcA"), "0");
  EXPECT_EQ(c.get("rcC"), "0");
  EXPECT_EQ(read_file("A.OUT"), "Enter cs_a_op\r\n Exit cs_a_op RC=0 (X'0')\r\n");
  // The thread without a slot falls back to slot 0; the thread whose slot
  // has no file of its own shares the CS file without clobbering it.
  EXPECT_EQ(read_file(cs_file(c)),
            "Enter cs_main_first\r\n Exit cs_main_first RC=0 (X'0')\r\n"
            "Enter cs_b_op\r\n Exit cs_b_op RC=0 (X'0')\r\n"
            "Enter cs_c_op\r\n Exit cs_c_op RC=0 (X'0')\r\n"
            "Enter cs_main_last\r\n Exit cs_main_last RC=0 (X'0')\r\n");
}

TEST(CallTrace, SwitchedOffAndOnAgainReusesTheSlot) {
  Child c = run_helper({"offon"});
  ASSERT_EQ(c.exit_code, 0);
  EXPECT_EQ(c.get("on"), "0");
  EXPECT_EQ(c.get("off"), "0");
  EXPECT_EQ(c.get("again"), "0");
  // Levels stay those of the first set-up ("1": no detail line); only the
  // categories change (2: semaphores).
  EXPECT_EQ(read_file(cs_file(c)), "Enter cs_first\r\n Exit cs_first RC=0 (X'0')\r\n" + kMutexOp);
}

TEST(CallTrace, RefusedArguments) {
  for (bool validate : {false, true}) {
    SCOPED_TRACE(validate ? "CS_VALIDATE" : "no validation");
    Child c = validate ? run_helper({"bad"}, {"CS_VALIDATE="}) : run_helper({"bad"});
    ASSERT_EQ(c.exit_code, 0);
    const std::string inv = std::to_string(CS_RC_INVALID_PARAMETER);
    EXPECT_EQ(c.get("level"), inv);
    EXPECT_EQ(c.get("empty"), inv);
    EXPECT_EQ(c.get("null"), inv);
    EXPECT_EQ(c.get("type"), inv);
    // Without validation a switch-off is taken whatever the type.
    EXPECT_EQ(c.get("offtype"), validate ? inv : "0");
    EXPECT_EQ(c.get("category"), inv);
    EXPECT_EQ(c.get("nofile"), std::to_string(CS_RC_SYSTEM));
    EXPECT_NE(c.out.find("***** Cannot open CS trace file " + cs_file(c) + " - no more CS trace\n"),
              std::string::npos);
    EXPECT_EQ(c.get("good"), "0");  // the slots of the failed set-ups are free again

    // "Invalid level" is logged whatever the switch says, "Invalid type"
    // only under validation.
    std::istringstream log(read_file("csvalx.log"));
    std::string l, msgs;
    while (std::getline(log, l)) msgs += l.substr(24) + "\n";
    EXPECT_EQ(msgs, std::string(" - cs_trace_set: Invalid level\n"
                                " - cs_trace_set: Invalid level\n"
                                " - cs_trace_set: Invalid level\n") +
                        (validate ? " - cs_trace_set: Invalid type\n"
                                    " - cs_trace_set: Invalid type\n"
                                  : ""));
    std::remove("csvalx.log");
  }
}

TEST(CallTrace, ThreadsSharingTheProcessWideSlot) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  Child c =
      run_helper({"busy", std::to_string(kThreads), std::to_string(kCalls)}, {"CS_TRACE=1;2"});
  ASSERT_EQ(c.exit_code, 0);
  std::istringstream in(read_file(cs_file(c)));
  auto number = [](const std::string& s, size_t from) {
    return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
  };
  int enter = 0, exit = 0, parm = 0;
  std::string l;
  while (std::getline(in, l)) {
    const std::string body = l.substr(l.find_first_not_of(' '));
    if (body == "Enter cs_eventsem_post\r") {
      ++enter;
    } else if (body == "Exit cs_eventsem_post RC=0 (X'0')\r") {
      ++exit;
    } else {
      ASSERT_TRUE(body.back() == '\r') << "torn line: " << l;
      const std::string p = body.substr(0, body.size() - 1);
      ASSERT_TRUE((p.rfind("Parm thread=", 0) == 0 && number(p, 12) && p.size() == 13) ||
                  (p.rfind("Parm call=", 0) == 0 && number(p, 10)))
          << "torn line: " << l;
      ++parm;
    }
  }
  EXPECT_EQ(enter, kThreads * kCalls);
  EXPECT_EQ(exit, kThreads * kCalls);
  EXPECT_EQ(parm, 2 * kThreads * kCalls);
}

TEST(CallTrace, EveryOperationWritesItsLines) {
  Child c = run_helper({"everyop"}, {"CS_TRACE=Y"});
  ASSERT_EQ(c.exit_code, 0) << c.out;
  std::istringstream in(read_file(cs_file(c)));
  std::set<std::string> bodies;  // the lines without indentation and line end
  for (std::string l; std::getline(in, l);) {
    ASSERT_FALSE(l.empty());
    ASSERT_EQ(l.back(), '\r') << l;
    l.pop_back();
    bodies.insert(l.substr(l.find_first_not_of(' ')));
  }
  auto has_prefix = [&](const std::string& p) {
    auto it = bodies.lower_bound(p);
    return it != bodies.end() && it->compare(0, p.size(), p) == 0;
  };
  // Every operation but cs_thread_id (no trace), the trace settings
  // themselves and cs_osreboot (not run here).
  static const char* const kOps[] = {"cs_eventsem_create",      "cs_eventsem_open",
                                     "cs_eventsem_destroy",     "cs_eventsem_close",
                                     "cs_eventsem_reset",       "cs_eventsem_post",
                                     "cs_eventsem_wait",        "cs_mutexsem_create",
                                     "cs_mutexsem_open",        "cs_mutexsem_destroy",
                                     "cs_mutexsem_close",       "cs_mutexsem_request",
                                     "cs_mutexsem_release",     "cs_sem_multiwait",
                                     "cs_critsec_enter",        "cs_critsec_exit",
                                     "cs_thread_sleep",         "cs_thread_begin",
                                     "cs_thread_query",         "cs_thread_sched",
                                     "cs_process_create",       "cs_process_open",
                                     "cs_process_query",        "cs_process_child_query",
                                     "cs_process_wait",         "cs_process_kill",
                                     "cs_process_close",        "cs_shmem_create",
                                     "cs_shmem_attach",         "cs_shmem_detach",
                                     "cs_shmem_destroy",        "cs_locmem_free",
                                     "cs_module_load",          "cs_module_free",
                                     "cs_module_getprocaddr",   "cs_module_getname",
                                     "cs_module_getlinktime",   "cs_pipe_create",
                                     "cs_pipe_write",           "cs_pipe_read",
                                     "cs_pipe_close",           "cs_pipe_duphandle",
                                     "cs_pipe_setstdhandle",    "cs_pipe_setinput",
                                     "cs_pipe_setoutput",       "cs_file_copy",
                                     "cs_file_findfirst",       "cs_file_findnext",
                                     "cs_file_findclose",       "cs_file_getfreediskspace",
                                     "cs_file_queryattr",       "cs_file_setattr",
                                     "cs_file_searchpath",      "cs_file_setmaxfh",
                                     "cs_getlocaltime",         "cs_getsystemtime",
                                     "cs_getcountryinfo",       "cs_getsystemdrive",
                                     "cs_getcodepage",          "cs_getcodepagelist",
                                     "cs_seterrormode",         "cs_beep",
                                     "cs_querylogodisplaytime", "cs_netbios",
                                     "cs_signal_clearfocus"};
  for (const char* op : kOps) {
    EXPECT_EQ(bodies.count(std::string("Enter ") + op), 1u) << op;
    EXPECT_TRUE(has_prefix(std::string("Exit ") + op + " RC=")) << op;
  }
  for (const char* op : {"cs_thread_end", "cs_exceptionhandler_set"}) {
    EXPECT_EQ(bodies.count(std::string("Enter ") + op), 1u) << op;
    EXPECT_EQ(bodies.count(std::string("Exit ") + op), 1u) << op;
  }
  EXPECT_FALSE(has_prefix("Enter cs_thread_id"));

  // Trace texts of the failures and outcomes that the helper provokes.
  for (const char* line : {
           "Incorrect state given",
           "WaitForSingleObject returned WAIT_OBJECT_0",
           "WaitForSingleObject returned WAIT_TIMEOUT",
           "CreateProcess RC=2 (X'2')",
           "Exit cs_process_create RC=5120 (X'1400')",
           "Parm is not shared memory",
           "Alloc name failed",
           "Exit cs_module_load RC=8704 (X'2200')",
           "Buffer length too short",
           "dos header signature bad",
           "Std handle wrong",
           "ReadFile returned =109 (X'6D')",
           "CopyFile RC=2 (X'2')",
           "FindClose RC=6 (X'6')",
           "GetFileAttributes RC=2 (X'2')",
           "SearchPath RC=2 (X'2')",
       })
    EXPECT_EQ(bodies.count(line), 1u) << line;
}

}  // namespace
