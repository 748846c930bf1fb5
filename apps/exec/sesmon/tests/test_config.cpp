// The monitor's configuration and lifecycle in-process through the plug-in
// binder: "SESMON.CFG" as a table of cases (log sizes, restart limits, the
// default program, session names, a statement too long, an unknown program
// type), the program type from "vsamlist.cfg", the full path of a program,
// block names, the log ring's reload, `server`, and `term`.
#include <sys/stat.h>

#include <regex>

#include "alarmlib.h"
#include "sesmon.h"
#include "sesplug.h"
#include "sysk_guard.h"

namespace {
namespace config_test {

using sesplug::config;
using sesplug::Plug;

std::string out_of(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

TEST(SesmonConfig, StatementsAsATable) {
  const std::string prog = "TYPE=EXECUTOR_PROGRAM PATH=sesfake;\n";
  struct Case {
    const char* name;
    std::string cfg;
    int32_t rc;
    std::map<std::string, int32_t> log_max;   // sessions built and their log_max
    std::map<std::string, int16_t> restarts;  // restart limits
    std::vector<std::string> messages;        // texts that must appear
    std::vector<std::string> absent;          // sessions not built
  } cases[] = {
      {"log sizes",
       prog + "TYPE=EXECUTOR_START NAME=A;\nTYPE=LOG_FILE_SIZE MAXSIZE=999;\n"
              "TYPE=EXECUTOR_START NAME=B;\nTYPE=LOG_FILE_SIZE MAXSIZE=12K;\n"
              "TYPE=EXECUTOR_START NAME=C;\nTYPE=LOG_FILE_SIZE MAXSIZE=-1;\n"
              "TYPE=EXECUTOR_START NAME=D;\nTYPE=LOG_FILE_SIZE MAXSIZE=1000;\n"
              "TYPE=EXECUTOR_START NAME=E;\nTYPE=LOG_FILE_SIZE MAXSIZE=5000;\n",
       0,
       {{"A", 100000}, {"B", 100000}, {"C", 100000}, {"D", -1}, {"E", 1000}},
       {},
       {},
       {}},
      {"restart limits",
       prog + "TYPE=EXECUTOR_START NAME=R1 RESTARTS=1000;\n"
              "TYPE=EXECUTOR_START NAME=R2 RESTARTS=-1;\n"
              "TYPE=EXECUTOR_START NAME=R3 RESTARTS=999;\n"
              "TYPE=EXECUTOR_START NAME=R4;\n",
       0,
       {},
       {{"R1", 0}, {"R2", 0}, {"R3", 999}, {"R4", 0}},
       {},
       {}},
      {"no default program",
       "TYPE=EXECUTOR_START NAME=P1 PROGRAM=sesfake;\n",
       4,
       {},
       {{"P1", 0}},
       {"SESMON: statement 0: the executor program is missing",
        "SESMON: the server configuration is in error"},
       {}},
      {"names differ by case",
       prog + "TYPE=EXECUTOR_START NAME=A;\nTYPE=EXECUTOR_START NAME=a;\n",
       0,
       {{"A", 100000}, {"a", 100000}},
       {},
       {},
       {}},
      {"a name twice",
       prog + "TYPE=EXECUTOR_START NAME=A;\nTYPE=EXECUTOR_START NAME=A;\n"
              "TYPE=EXECUTOR_START NAME=TOOLONGNAME;\n",
       4,
       {{"A", 100000}},
       {},
       {"SESMON: statement 3: the session name is used by an earlier session",
        "SESMON: statement 4: the session name must have 1 to 8 characters"},
       {}},
      {"a statement of 801 characters",
       prog + "TYPE=EXECUTOR_START NAME=S1;\nTYPE=EXECUTOR_START NAME=S2 STARTUP_FILE=" +
           std::string(760, 'x') + "\n" + std::string(30, 'y') + "\nTYPE=EXECUTOR_START NAME=S3;\n",
       0,
       {{"S1", 100000}},
       {},
       {"A statement of the configuration file is longer than 800 characters"},
       {"S2", "S3"}},
      {"a statement of 800 characters",
       prog + "TYPE=EXECUTOR_START NAME=S0 X=" + std::string(770, 'x') + ";\n",
       0,
       {{"S0", 100000}},
       {},
       {},
       {}},
      {"an unknown program type ends the reading",
       prog + "TYPE=EXECUTOR_START NAME=S1;\nTYPE=PRELOAD APPL=X PROGRAM_TYPE=JAVA;\n"
              "TYPE=EXECUTOR_START NAME=TOOLONGNAME;\nTYPE=NOSUCH;\n",
       4,
       {{"S1", 100000}},
       {},
       {"SESMON: statement 3: PROGRAM_TYPE= is neither VOICE_PROGRAM nor RX-RUN_PROGRAM"},
       {}},
      {"statement errors go on",
       prog + "TYPE=NOSUCH;\nTYPE=PRELOAD APPL=TOOLONG SERVER=" + std::string(17, 's') +
           ";\nTYPE=EXECUTOR_START NAME=X1 PROGRAM=" + std::string(65, 'p') +
           ";\nTYPE=EXECUTOR_START NAME=X2 STARTUP_FILE=" + std::string(65, 'f') + ";\n",
       4,
       {},
       {},
       {"SESMON: statement 2 has a type that is not known",
        "SESMON: statement 3: the preload application must have 1 to 5 characters",
        "SESMON: statement 3: the preload server name is longer than 16 characters",
        "SESMON: statement 4: the executor program is missing",
        "SESMON: statement 5: the startup file is longer than 64 characters"},
       {"X1", "X2"}},
  };
  // The cases share the process: the blocks a failed init leaves stay.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(ALARMLIB_LOG);
    Plug p;
    ASSERT_TRUE(p.loaded());
    int32_t rc = -1;
    const std::string out = out_of([&] { rc = p.init(c.cfg); });
    EXPECT_EQ(rc, c.rc) << out;
    for (const auto& [s, max] : c.log_max) {
      ASSERT_NE(p.block(s), nullptr) << s;
      EXPECT_EQ(p.get32(s, SESSBLK_LOG_MAX), max) << s;
      EXPECT_EQ(p.get16(s, SESSBLK_STATUS), SESSBLK_STOPPED);
      EXPECT_EQ(sessblk_get16(p.block(s), SESSBLK_END_REASON), 1);
    }
    for (const auto& [s, n] : c.restarts) {
      ASSERT_NE(p.block(s), nullptr) << s;
      EXPECT_EQ(sessblk_get16(p.block(s), SESSBLK_RESTARTS), n) << s;
    }
    for (const std::string& m : c.messages) EXPECT_NE(out.find(m), std::string::npos) << m << out;
    for (const std::string& s : c.absent) EXPECT_EQ(p.block(s), nullptr) << s;
    const std::string alerts = vstest::read_file(ALARMLIB_LOG);
    if (c.rc == 4) {
      EXPECT_NE(alerts.find("|B000|8000|3100|SESMON: the server configuration is in "
                            "error"),
                std::string::npos)
          << alerts;
    } else {
      EXPECT_EQ(alerts, "");
    }
  }
}

TEST(SesmonConfig, FullPathOfAProgram) {
  const struct {
    const char* program;
    const char* dir;
    const char* path;
  } cases[] = {
      {"myexec", "/opt/app", "/opt/app/myexec.exe"},
      {"myexec", "/opt/app/", "/opt/app/myexec.exe"},
      {"\\bin\\x", "/opt/app", "/bin/x.exe"},
      {"C:\\x.com", "/opt/app", "/x.com"},
      {"sub\\prog", "/opt/app", "/opt/app/sub/prog.exe"},
      {"/usr/lib/vs/voxrunr", "/opt/app", "/usr/lib/vs/voxrunr.exe"},
      {"v1.2/voxrunr", "/opt/app", "/opt/app/v1.2/voxrunr.exe"},
      {"voxrunr.exe", "C:\\VS", "/VS/voxrunr.exe"},
      {"voxrunr", "", "./voxrunr.exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sesmon::full_path(c.program, c.dir), c.path) << c.program << " in " << c.dir;
}

TEST(SesmonConfig, ProgramTypesComeFromTheManagerList) {
  const std::string here = vstest::work_dir();
  vstest::write_file("VSGBL.CFG", "inst_dir \"" + here + "\"\n");
  vstest::write_file("vsamlist.cfg",
                     "* application managers\n"
                     "APPMGR=\"State tables\" PROGRAM=VOXRUNR;\n"
                     "APPMGR=REXX PROGRAM=" +
                         here +
                         "/RX-RUN.EXE;\n"
                         "APPMGR=Later;\n"
                         "APPMGR=Never PROGRAM=never;\n");
  Plug p;
  ASSERT_EQ(p.init("TYPE=EXECUTOR_PROGRAM PATH=voxrunr;\n"
                   "TYPE=EXECUTOR_START NAME=V;\n"
                   "TYPE=EXECUTOR_START NAME=R PROGRAM=rx-run;\n"
                   "TYPE=EXECUTOR_START NAME=U PROGRAM=/elsewhere/voxrunr;\n"
                   "TYPE=EXECUTOR_START NAME=N PROGRAM=never;\n"),
            0);
  const std::pair<const char*, const char*> types[] = {
      {"V", "State tables"}, {"R", "REXX"}, {"U", "State tables"}, {"N", "State tables"}};
  for (const auto& [s, t] : types) EXPECT_STREQ(p.block(s)->program_type, t) << s;
  EXPECT_STREQ(p.block("R")->program, "rx-run");
  EXPECT_STREQ(p.block("V")->program, "");
  // Without a list every session runs a "Voice Program".
  ::unlink("vsamlist.cfg");
  EXPECT_EQ(p.term(), 0);
  Plug q;
  ASSERT_EQ(q.init("TYPE=EXECUTOR_PROGRAM PATH=voxrunr;\nTYPE=EXECUTOR_START NAME=V;\n"), 0);
  EXPECT_STREQ(q.block("V")->program_type, "Voice Program");
}

TEST(SesmonConfig, ABlockNameTakenGoesToTheNextNumber) {
  vstest::ShmGuard taken;
  ASSERT_EQ(cs_shmem_create(taken.out(), "QX0.MEC", 0, 16), CS_RC_OK);
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"})), 0);
  EXPECT_STREQ(p.block("S1")->block_name, "QX1.MEC");
}

TEST(SesmonConfig, TheLogRingIsReloadedFromTheTailOfTheLog) {
  // 8193 bytes: the first line is cut by the 8192-byte tail and dropped.
  std::string log = "first line of the log\n";
  for (int i = 0; log.size() < 8193; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "12/24 10:00:%02d.00             line %d\n", i % 60, i);
    log += line;
  }
  log.resize(8192);
  log += "\n";
  ASSERT_EQ(log.size(), 8193u);
  vstest::write_file("S1.LOG", log);
  // A short log in the other case, and a long line.
  vstest::write_file("s2.log", "one\n" + std::string(200, 'z') + "\nthree\n");
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1", "NAME=s2", "NAME=S3"})), 0);
  const auto ring = p.ring("S1");
  ASSERT_EQ(ring.size(), 32u);
  // The ring holds the file's last 32 lines, in order.
  std::vector<std::string> tail;
  std::size_t at = log.size() - 1;
  for (int i = 0; i < 32; ++i) {
    const std::size_t start = log.rfind('\n', at - 1) + 1;
    tail.insert(tail.begin(), log.substr(start, at - start));
    at = start - 1;
  }
  EXPECT_EQ(ring, tail);
  EXPECT_EQ(p.ring("s2"), (std::vector<std::string>{"one", std::string(150, 'z'), "three"}));
  EXPECT_TRUE(p.ring("S3").empty());
  // Nothing was written to the files.
  EXPECT_EQ(vstest::read_file("S1.LOG"), log);
}

TEST(SesmonConfig, ServerAnswersEveryRequest864) {
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"})), 0);
  for (int16_t f : {0, 5, -2, -4303}) {
    alignas(8) uint8_t rec[GS_HDR_SIZE + 64] = {};
    auto* h = reinterpret_cast<GS_HDR*>(rec);
    h->sFunc = f;
    h->usDataLen = 32;
    h->usMaxReply = 64;
    (*p).server(h, 0, nullptr, &p.entry());
    EXPECT_EQ(h->sFunc, 864) << f;
    EXPECT_EQ(h->usMaxReply, 0) << f;
    EXPECT_EQ(h->usDataLen, 0) << f;
  }
}

TEST(SesmonConfig, TermDestroysTheBlocksAndTheObjects) {
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1", "NAME=S2"})), 0);
  ASSERT_NE(p.block("S1"), nullptr);
  ASSERT_NE(p.block("S2"), nullptr);
  EXPECT_EQ(p.term(), 0);
  EXPECT_EQ(p.block("S1"), nullptr);
  EXPECT_EQ(p.block("S2"), nullptr);
  vstest::MutexGuard mutex;
  EXPECT_NE(cs_mutexsem_open(mutex.out(), SESSBLK_MUTEX, 0), CS_RC_OK);
  vstest::EventGuard event;
  EXPECT_NE(cs_eventsem_open(event.out(), "SMONTHRD.SEM", 0), CS_RC_OK);
  // A monitor can be set up again in the same process.
  Plug q;
  EXPECT_EQ(q.init(config({"NAME=S1"})), 0);
}

}  // namespace config_test
}  // namespace
