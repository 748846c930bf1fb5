#include "kqtrace.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "vsbase/oscall.h"

namespace spapi {
namespace {

// The trace of the process: set up once, by the first line.
class TraceFile {
 public:
  static TraceFile& get() {
    static TraceFile t;
    return t;
  }
  void write(int session, const std::string& text) {
    if (fd_ < 0) return;
    const std::string line = header(session) + text;
    if (vsbase::os::write(fd_, line.data(), line.size()) < 0) return;
  }

 private:
  TraceFile() {
    if (!trace_wanted(std::getenv("KQAPI_TRACE"))) return;
    fd_ = vsbase::os::open(trace_file_name(::getpid()).c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char l[80];
    const int n =
        std::snprintf(l, sizeof l, "\nMurmex API trace started - %u-%02u-%02u %02u:%02u\n",
                      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    if (vsbase::os::write(fd_, l, static_cast<std::size_t>(n)) < 0) return;
  }
  ~TraceFile() {
    if (fd_ >= 0) vsbase::os::close(fd_);
  }
  static std::string header(int session) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm t{};
    ::localtime_r(&tv.tv_sec, &t);
    char h[40];
    std::snprintf(h, sizeof h, "%02d-%02d %02d:%02d:%02d.%03d [", t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return h + trace_session(session) + "] ";
  }
  int fd_ = -1;
};

}  // namespace

std::string trace_file_name(pid_t pid) {
  char n[32];
  std::snprintf(n, sizeof n, "KQAP%04u.OUT", static_cast<unsigned>(pid) % 10000u);
  return n;
}

bool trace_wanted(const char* value) {
  return value != nullptr && (value[0] == 'Y' || value[0] == 'y');
}

std::string trace_value(std::int32_t v) {
  char s[32];
  if (v >= -999 && v <= 999)
    std::snprintf(s, sizeof s, "%4d (%08X)", v, static_cast<unsigned>(v));
  else
    std::snprintf(s, sizeof s, "%08X", static_cast<unsigned>(v));
  return s;
}

std::string trace_session(int session) {
  if (session < 0) return "----";
  char s[16];
  std::snprintf(s, sizeof s, "%d%03d", session / 1000 % 10, session % 1000);
  return s;
}

void trace_text(int session, const std::string& text) {
  TraceFile::get().write(session, text + "\n");
}
void trace_value(int session, const std::string& text, std::int32_t v) {
  trace_text(session, text + " = " + trace_value(v));
}
void trace_string(int session, const std::string& text, const char* s) {
  trace_text(session, text + " = " + (s != nullptr ? s : "(null)"));
}
void trace_exit(int session, const char* function, std::int32_t v) {
  trace_text(session, std::string(function) + " exit res= " + trace_value(v));
}

}  // namespace spapi
