// The Java application host with fake scripts and a fake JVM that record
// how they were called: the host in use or not by "RunBeans", the wait
// command's exit deciding init, the applications around the sessions
// (started before them, stopped before the host), a stop script that hangs
// killed after its six waits and the terminate script after it, the fixed
// environment, and a control lock whose holder died.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scramblefile.h"
#include "sesplug.h"
#include "sysk_guard.h"
#include "sysk_sem.h"

namespace {

using sesplug::config;
using sesplug::eventually;
using sesplug::lines;
using sesplug::Plug;

void script(const std::string& name, const std::string& body) {
  vstest::write_file(name, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + vstest::work_dir() +
                               "/java.calls\n" + body);
  ::chmod(name.c_str(), 0755);
}

// The installation of a Java host: the variable, the product keys, the
// scripts and the JVM. `run_beans` null leaves the value out.
void install(const char* run_beans) {
  vstest::write_file("T_SYSTEM.SPL", "qxbevrruntime \"Yes\"\n");
  ASSERT_TRUE(vstest::scramble_file("Company[Vantrel]\nProdName[Voice node]\n", "SYSDATA.SYS"));
  std::string reg = "[SOFTWARE\\Vantrel\\Voice node]\nCurrentVersion=3.0\n";
  if (run_beans != nullptr)
    reg += std::string("[SOFTWARE\\Vantrel\\Voice node\\3.0]\nRunBeans=") + run_beans + "\n";
  vstest::write_file("VSREG.CFG", reg);
  ::chmod("VSREG.CFG", 0600);
  script("qxjshost.sh", "echo \"PATH=$PATH FROMNODE=$FROMNODE\" >> " + vstest::work_dir() +
                            "/java.env\necho to the console\n");
  script("qxjstart.sh", "exit 0\n");
  script("qxjterm.sh", "exit 0\n");
  script("qxjstop.sh", "[ -e stop.hang ] && while :; do sleep 1; done\nexit 0\n");
  ::mkdir("jdk", 0700);
  ::mkdir("jdk/bin", 0700);
  script("jdk/bin/java", "exit $(cat java.rc 2>/dev/null || echo 0)\n");
  ::setenv("JAVA_HOME", (vstest::work_dir() + "/jdk").c_str(), 1);
  ::setenv("FROMNODE", "1", 1);
}

std::vector<std::string> calls() { return lines("java.calls"); }

int index_of(const std::vector<std::string>& v, const std::string& s) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == s) return static_cast<int>(i);
  return -1;
}

const std::string kWait =
    "java -cp ./qxbe/server/qxjhost.jar -Dqxj.home=./qxbe "
    "com.vantrel.telephony.calbrix.WaitForHostMan -t 60";

TEST(SesmonJava, TheHostAndItsApplicationsAroundTheSessions) {
  install("1");
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"}, "nosuch")), 0);
  ASSERT_TRUE(eventually([] { return index_of(calls(), "qxjshost.sh ") >= 0; }));
  EXPECT_GE(index_of(calls(), kWait), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([] { return index_of(calls(), "qxjstart.sh ") >= 0; }));
  EXPECT_LT(index_of(calls(), "qxjterm.sh "), index_of(calls(), "qxjstart.sh "));
  ASSERT_EQ(p.term(), 0);
  ASSERT_TRUE(eventually([] { return index_of(calls(), "qxjshost.sh -exit") >= 0; }));
  EXPECT_LT(index_of(calls(), "qxjstop.sh "), index_of(calls(), "qxjshost.sh -exit"));
  EXPECT_EQ(calls().size(), 6u);
  // A fixed environment, the output to nowhere.
  ASSERT_TRUE(eventually([] { return lines("java.env").size() == 2; }));
  EXPECT_EQ(lines("java.env")[0], "PATH=/usr/local/bin:/usr/bin:/bin FROMNODE=");
}

TEST(SesmonJava, NotInUse) {
  const struct {
    const char* name;
    const char* run_beans;
    const char* variable;
  } cases[] = {
      {"RunBeans 0", "0", "Y"}, {"no RunBeans", nullptr, "Y"}, {"the variable off", "1", "N"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.run_beans);
    vstest::write_file("T_SYSTEM.SPL", std::string("qxbevrruntime \"") + c.variable + "\"\n");
    ::unlink("java.calls");
    Plug p;
    ASSERT_EQ(p.init(config({"NAME=S1"}, "nosuch")), 0);
    ASSERT_EQ(p.start(), 0);
    ASSERT_EQ(p.term(), 0);
    EXPECT_TRUE(calls().empty());
  }
}

TEST(SesmonJava, AHostThatDoesNotComeUpFailsInit) {
  install("1");
  vstest::write_file("java.rc", "1\n");
  Plug p;
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.init(config({"NAME=S1"}, "nosuch")), 5);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The Java application host cannot be started"), std::string::npos) << out;
  EXPECT_GE(index_of(calls(), kWait), 0);
}

TEST(SesmonJava, AStopScriptThatHangsIsKilledAndTheTerminateScriptFollows) {
  install("1");
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1"}, "nosuch")), 0);
  ASSERT_EQ(p.start(), 0);
  ASSERT_TRUE(eventually([] { return index_of(calls(), "qxjstart.sh ") >= 0; }));
  vstest::write_file("stop.hang", "");
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.term(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const auto c = calls();
  const int stop = index_of(c, "qxjstop.sh ");
  ASSERT_GE(stop, 0);
  EXPECT_EQ(c[static_cast<size_t>(stop) + 1], "qxjterm.sh ");
  EXPECT_NE(out.find("The Java applications are stopped"), std::string::npos) << out;
}

TEST(SesmonJava, AControlLockWhoseHolderDiedDoesNotBlock) {
  install("1");
  vstest::MutexGuard lock;
  ASSERT_EQ(cs_mutexsem_create(lock.out(), "VSSEM_JAVACTL", 0, CS_MUTEX_FREE), CS_RC_OK);
  // Another controller takes the lock and dies holding it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CS_HANDLE h = nullptr;
    if (cs_mutexsem_open(&h, "VSSEM_JAVACTL", 0) != CS_RC_OK) ::_exit(2);
    if (cs_mutexsem_request(h, 0) != CS_RC_OK) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  Plug p;
  EXPECT_EQ(p.init(config({"NAME=S1"}, "nosuch")), 0);
  EXPECT_GE(index_of(calls(), kWait), 0);
}

}  // namespace
