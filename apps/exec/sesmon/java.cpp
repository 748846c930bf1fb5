// The Java application host: started at init, its applications started
// before the sessions and stopped after them, through the installation's
// shell scripts "qxjshost.sh", "qxjstart.sh", "qxjstop.sh" and
// "qxjterm.sh", run by absolute path with an argument vector (no shell), a
// fixed environment, their output to /dev/null and a process group of
// their own; the lock "VSSEM_JAVACTL" orders them with other controllers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gparm.h"
#include "sesmon.h"
#include "sysk_sem.h"
#include "vsbase/oscall.h"
#include "vsreg.h"

namespace sesmon {
namespace {

constexpr const char* kLock = "VSSEM_JAVACTL";
constexpr std::int32_t kStopWaitMs = 30000;
constexpr std::int32_t kStopWaits = 6;
constexpr std::int32_t kJavaLockWaitMs = 60000;
constexpr std::int32_t kSettleMs = 5000;
constexpr std::int32_t kNotRun = -1;

std::string here() {
  char dir[PATH_MAX] = {};
  return ::getcwd(dir, sizeof dir) != nullptr ? dir : ".";
}

std::string script(const char* stem) { return here() + "/" + stem + ".sh"; }

// The JVM: $JAVA_HOME/bin/java when JAVA_HOME is an absolute path, else
// /usr/bin/java.
std::string jvm() {
  const char* home = std::getenv("JAVA_HOME");
  return home != nullptr && home[0] == '/' ? std::string(home) + "/bin/java" : "/usr/bin/java";
}

// Starts `path` with `args`; the child's record, or pid 0 (errno set).
JavaChild spawn(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string p = path;
  argv.push_back(p.data());
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string env_path = "PATH=/usr/local/bin:/usr/bin:/bin";
  std::string env_lang = "LANG=C";
  char* envp[] = {env_path.data(), env_lang.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int e = posix_spawn(&pid, path.c_str(), &fa, &at, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  JavaChild c;
  if (e != 0) {
    errno = e;
    return c;
  }
  c.pid = pid;
  c.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return c;
}

// Waits up to `ms` (scaled; -1 for ever) for the child: its exit code
// (128 + signal), or kNotRun when it still runs.
std::int32_t wait_child(JavaChild& c, std::int32_t ms) {
  siginfo_t si{};
  if (ms >= 0 && c.fd >= 0) {
    pollfd p{c.fd, POLLIN, 0};
    int n = 0;
    while ((n = vsbase::os::poll(&p, 1, scaled(ms))) < 0 && errno == EINTR) {
    }
    if (n == 0) return kNotRun;
  }
  while (::waitid(P_PID, static_cast<id_t>(c.pid), &si, WEXITED) != 0 && errno == EINTR) {
  }
  if (c.fd >= 0) vsbase::os::close(c.fd);
  c.fd = -1;
  c.pid = 0;
  return si.si_code == CLD_EXITED ? si.si_status : 128 + si.si_status;
}

// Runs a script and waits for it: its exit code, or -errno when it could
// not be run.
std::int32_t run(const char* stem, std::vector<std::string> args = {}) {
  JavaChild c = spawn(script(stem), args);
  if (c.pid == 0) return -errno;
  return wait_child(c, -1);
}

// Starts a script without waiting; it is reaped later.
std::int32_t launch(Monitor& m, const char* stem, std::vector<std::string> args = {}) {
  JavaChild c = spawn(script(stem), args);
  if (c.pid == 0) return CS_RC_NOT_FOUND;
  m.java_children.push_back(c);
  return CS_RC_OK;
}

// The lock, opened or created on first use; false when it cannot be had.
bool lock(Monitor& m, std::int32_t ms) {
  if (m.javactl == nullptr) {
    CS_RC rc = cs_mutexsem_open(&m.javactl, kLock, 0);
    if (rc != CS_RC_OK) rc = cs_mutexsem_create(&m.javactl, kLock, 0, CS_MUTEX_FREE);
    if (rc == CS_RC_ALREADY_EXISTS) rc = cs_mutexsem_open(&m.javactl, kLock, 0);
    if (rc != CS_RC_OK) {
      m.javactl = nullptr;
      return false;
    }
  }
  const CS_RC rc = cs_mutexsem_request(m.javactl, ms < 0 ? CS_WAIT_FOREVER : scaled(ms));
  return rc == CS_RC_OK || rc == CS_RC_OWNER_DIED;
}

void unlock(Monitor& m) {
  if (m.javactl != nullptr) cs_mutexsem_release(m.javactl);
}

std::string sysdata(const char* key) {
  char out[SYSDATA_OUT_SIZE] = {};
  GetSysData(key, out);
  std::string v = out;
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

}  // namespace

bool java_wanted() {
  char v[16] = {};
  getgparm(GPARM_SYSTEM_FILE, "qxbevrruntime", v, static_cast<int>(sizeof v) - 1);
  return v[0] == 'Y' || v[0] == 'y';
}

std::int32_t is_qxbe_set_to_run() {
  const std::string key = "SOFTWARE\\" + sysdata("Company") + "\\" + sysdata("ProdName");
  char version[256] = {};
  if (vsreg_read(key.c_str(), "CurrentVersion", version, sizeof version) != VSREG_OK) return 0;
  char beans[256] = {};
  const std::string sub = key + "\\" + version;
  if (vsreg_read(sub.c_str(), "RunBeans", beans, sizeof beans) != VSREG_OK) return 0;
  return beans[0] == '1' ? 1 : 0;
}

std::int32_t start_java_host(Monitor& m) {
  const bool held = lock(m, -1);
  message(kMsgJavaHost);
  std::int32_t result = 0;
  if (launch(m, "qxjshost") == CS_RC_OK) {
    JavaChild w = spawn(jvm(), {"-cp", "./qxbe/server/qxjhost.jar", "-Dqxj.home=./qxbe",
                                "com.vantrel.telephony.calbrix.WaitForHostMan", "-t", "60"});
    if (w.pid != 0 && wait_child(w, -1) == 0) result = 1;
  }
  if (result == 0) message(kMsgJavaHostFailed);
  if (held) unlock(m);
  return result;
}

std::int32_t stop_java_host(Monitor& m) { return launch(m, "qxjshost", {"-exit"}); }

std::int32_t start_java_apps(Monitor& m) {
  const bool held = lock(m, -1);
  message(kMsgJavaApps);
  run("qxjterm");
  nap(kSettleMs);
  const std::int32_t rc = run("qxjstart");
  std::int32_t result = 0;
  if (rc == 0) {
    message(kMsgJavaAppsStarted);
    result = 1;
  } else {
    message_i(kMsgJavaAppsFailed, rc);
  }
  if (held) unlock(m);
  return result;
}

std::int32_t stop_java_apps(Monitor& m) {
  const bool held = lock(m, kJavaLockWaitMs);
  message(kMsgJavaStop);
  std::int32_t result = 0;
  JavaChild c = spawn(script("qxjstop"), {});
  bool ended = false;
  for (std::int32_t i = 0; c.pid != 0 && !ended && i < kStopWaits; ++i)
    ended = wait_child(c, kStopWaitMs) != kNotRun;
  if (ended) {
    message(kMsgJavaStopped);
    result = 1;
  } else {
    if (c.pid != 0) {
      ::kill(-c.pid, SIGKILL);
      wait_child(c, -1);
    }
    const std::int32_t rc = run("qxjterm");
    if (rc >= 0) {
      message(kMsgJavaStopped);
      result = 1;
    } else {
      message_i(kMsgJavaStopFailed, rc);
    }
  }
  if (held) unlock(m);
  return result;
}

std::int32_t term_java_apps(Monitor&) {
  JavaChild c = spawn(script("qxjterm"), {});
  if (c.pid == 0) return CS_RC_NOT_FOUND;
  wait_child(c, -1);
  return CS_RC_OK;
}

void reap_java(Monitor& m, bool final) {
  std::erase_if(m.java_children, [&](JavaChild& c) { return wait_child(c, 0) != kNotRun; });
  if (m.javactl != nullptr && final) {
    cs_mutexsem_close(m.javactl);
    m.javactl = nullptr;
  }
}

}  // namespace sesmon
