// RECOHOST: the speech support process of one speech session. Command
// line: the three-digit session index, the trace switches ("N" or digits
// 1 to 9), four letters Y/N (WINDOW, LOGVRRES, RECORDCLIENT, RECORD).
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "kqslot.h"
#include "recohost.h"
#include "sysk_pevent.h"
#include "sysk_sem.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

struct Args {
  int index = 0;
  std::array<char, 10> switches{};
  std::string flags = "NNNN";
};

bool digits3(const char* s) {
  return std::strlen(s) == 3 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' &&
         s[2] >= '0' && s[2] <= '9';
}

// The command line; false (and an error-log line) when it is not valid.
bool parse_args(int argc, char** argv, Args& a) {
  if (argc < 2 || !digits3(argv[1])) {
    errlog(0, "Invalid session index >%s<", argc > 1 ? argv[1] : "");
    return false;
  }
  a.index = std::atoi(argv[1]);
  const char* sw = argc > 2 ? argv[2] : "N";
  if (std::strcmp(sw, "N") != 0) {
    if (*sw == 0) {
      errlog(a.index, "Invalid trace switches >%s<", sw);
      return false;
    }
    for (const char* c = sw; *c != 0; ++c) {
      if (*c < '1' || *c > '9') {
        errlog(a.index, "Invalid trace switches >%s<", sw);
        return false;
      }
      a.switches[static_cast<std::size_t>(*c - '0')] = 1;
      a.switches[0] = 1;
    }
  }
  if (argc > 3) a.flags = std::string(argv[3]) + "NNNN";
  return true;
}

std::string reason_stamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  int hundredths = static_cast<int>((tv.tv_usec / 1000 + 5) / 10);
  if (hundredths >= 100) {
    ++tv.tv_sec;
    hundredths = 0;
  }
  std::tm t{};
  localtime_r(&tv.tv_sec, &t);
  return format("%d-%02d-%02d %02d:%02d:%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, hundredths);
}

void write_dump(Proc& p, const char* reason) {
  char name[32];
  std::snprintf(name, sizeof name, "ktp%05d.dmp", p.index);
  const int fd = vsbase::os::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text =
      "\r\n    <<<<<<<<<<<< **************************************** >>>>>>>>>>>>\r\n\r\n";
  text += format("Murmex Process Dump at %s after %s signalled.\r\n\r\n", reason_stamp().c_str(),
                 reason);
  session_print(p, text, 0);
  append_utf16(fd, text);
  vsbase::os::close(fd);
}

// Opens the server's process and the end event. A server already gone is
// its end ("zoz process"); another failure ends the process without a dump.
const char* open_watch(Proc& p, int* server) {
  const int server_pid = kq::get_i32(p.slot, kq::slot::serverprocid);
  *server = static_cast<int>(syscall(SYS_pidfd_open, server_pid, 0));
  if (*server < 0) {
    const int e = errno;
    errlog(p, "OpenProcess failed - procid %d error %d\n", server_pid, e);
    return e == ESRCH ? "zoz process" : nullptr;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%s%03d", kq::kEndEvent, p.index);
  if (cs_pevent_open(&p.procend, name) != CS_RC_OK) {
    errlog(p, "OpenEvent failed - name >%s< error %d\n", name, errno);
    const CS_WAITITEM gone{CS_WAIT_PROCESS, *server};
    std::int32_t index = -1;
    return cs_wait_any(1, &gone, &index, 0) == CS_RC_OK ? "zoz process" : nullptr;
  }
  return "";
}

// Waits for the end event, the server's end or an interrupt; the reason.
const char* wait_for_end(Proc& p, int* interrupted) {
  int server = -1;
  const char* early = open_watch(p, &server);
  if (early == nullptr || *early != 0) return early;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  const CS_WAITITEM items[] = {
      {CS_WAIT_PROCESS, server}, {CS_WAIT_PEVENT, p.procend}, {CS_WAIT_FD, sfd}};
  std::int32_t index = -1;
  const CS_RC rc = cs_wait_any(sfd >= 0 ? 3 : 2, items, &index, -1);
  const char* reason = rc != CS_RC_OK ? "unknown"
                       : index == 0   ? "zoz process"
                       : index == 1   ? "stop event"
                       : index == 2   ? "interrupt"
                                      : "unknown";
  *interrupted = rc == CS_RC_OK && index == 2;
  errlog(p, "Stop request signalled; reason %s (%d %d)", reason, index, errno);
  return reason;
}

int run(int argc, char** argv) {
  Args a;
  if (!parse_args(argc, argv, a)) return 99;
  void* mem = nullptr;
  const CS_RC mrc = cs_shmem_attach_plain(&mem, kq::kSlotMemory);
  if (mrc != CS_RC_OK) {
    errlog(a.index, "OpenFileMapping failed, name >%s< error %d", kq::kSlotMemory,
           static_cast<int>(mrc));
    return 99;
  }
  auto proc = std::make_unique<Proc>();
  Proc& p = *proc;
  p.index = a.index;
  p.slot = static_cast<std::uint8_t*>(mem) + static_cast<std::size_t>(a.index) * kq::kSlotSize;
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&p));
  kq::put_u32(p.slot, kq::slot::process_data, address);
  p.switches = a.switches;
  p.visible = a.flags[0] == 'Y';
  p.logvr = a.flags[1] == 'Y';
  p.recordvce_client = a.flags[2] == 'Y';
  p.recordvce_server = a.flags[3] == 'Y';
  trap_setup(p);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the main thread reads them (signalfd)
  const int erc = uniKqtInitialize(u"rcho", a.index, 0, 0);
  if (erc != 0) {
    errlog(p, "kqtInitialize failed error %d", erc);
    return 99;
  }
  std::thread stream([&p] { recostream_thread(p); });
  stream.detach();
  std::thread tts([&p] { tts_thread(p); });
  tts.detach();
  std::thread session([&p] { session_thread(p); });
  session.detach();
  int interrupted = 0;
  const char* reason = wait_for_end(p, &interrupted);
  p.trace.stop();
  if (reason != nullptr) write_dump(p, reason);
  kqtFinalize();
  // The detached threads may still look at the process data: it stays
  // until the process ends (main ends it at once).
  static_cast<void>(proc.release());
  return interrupted ? 3 : 99;
}

}  // namespace
}  // namespace rh

int main(int argc, char** argv) {
  const int rc = rh::run(argc, argv);
  std::fflush(nullptr);
  // The detached threads may still run: no exit handlers, but no name
  // of this process is left behind either.
  cs_objects_withdraw();
  std::_Exit(rc);
}
