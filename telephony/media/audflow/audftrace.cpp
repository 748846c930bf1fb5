// The stream client's trace, and the call trace of the SYSK sources
// compiled into the library (sysk::trace, calltrace.h), which writes to it.
#include "audftrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "calltrace.h"
#include "sysk_file.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace sysk::trace {
constinit std::atomic<bool> g_call_trace_on{false};
}

namespace audf {
namespace {

struct File {
  std::mutex lock;
  FILE* f = nullptr;
};
File& file() {
  static vsbase::Forever<File> f;
  return *f;
}
std::atomic<bool> g_on{false};

// Set while this thread writes a line: the operations it uses write none.
thread_local bool t_writing = false;

void write_line(uint32_t handle, const char* text) {
  if (t_writing) return;
  t_writing = true;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  File& tf = file();
  std::lock_guard<std::mutex> g(tf.lock);
  t_writing = false;
  if (tf.f == nullptr) return;
  std::fprintf(tf.f, "%02d-%02d %02d:%02d:%02d.%02d [%04u] %s", t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 10000000), handle % 10000u, text);
  const size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', tf.f);
  std::fflush(tf.f);
}

}  // namespace

void start(const char* setting) {
  if (setting == nullptr) return;
  const char c = setting[0];
  if (c != 'Y' && c != 'y' && c != 'C' && c != 'c') return;
  unsigned pid = static_cast<unsigned>(getpid());
  if (pid > 9999) pid %= 10000;
  char name[32];
  std::snprintf(name, sizeof name, "AUDF%u.OUT", pid);
  const int fd =
      vsbase::os::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) {
    vsbase::os::close(fd);
    return;
  }
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  std::fprintf(f, "\nStream API trace started - %u-%02u-%02u %02u:%02u\n",
               static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),
               static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
               static_cast<unsigned>(t.minute));
  std::fflush(f);
  {
    std::lock_guard<std::mutex> g(file().lock);
    file().f = f;
  }
  g_on = true;
  if (c == 'C' || c == 'c') sysk::trace::g_call_trace_on = true;
}

bool on() { return g_on.load(std::memory_order_relaxed); }

bool writing() { return t_writing; }

void line(uint32_t handle, const char* text) {
  if (on()) write_line(handle, text);
}

void linef(uint32_t handle, const char* format, ...) {
  if (!on()) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  write_line(handle, text);
}

Entry::Entry(const char* name, uint32_t handle) : name_(name), handle_(handle) {
  if (on()) linef(handle_, "%s entry\n", name_);
}

int Entry::exit(int rc) {
  if (on()) linef(handle_, "%s exit result=%d\n", name_, rc);
  return rc;
}

}  // namespace audf

namespace sysk::trace {

void line(int32_t type, int32_t kind, const char* text, int32_t value) noexcept {
  if (!on() || audf::writing()) return;
  const char* t = text != nullptr ? text : "";
  if (type == TRACE_FLOW && kind == TRACE_ENTER)
    audf::linef(0, "%s entry\n", t);
  else if (type == TRACE_FLOW && kind == TRACE_EXIT_RC)
    audf::linef(0, "%s exit RC=%d\n", t, value);
  else if (type == TRACE_FLOW && (kind == TRACE_EXIT || kind == TRACE_EXIT_NORC))
    audf::linef(0, "%s exit\n", t);
  else if (type == TRACE_FLOW && kind == TRACE_PARM)
    audf::linef(0, "CS Parm: %s\n", t);
  else if (type == TRACE_EVENT_RC)
    audf::linef(0, "CS Error: %s\n", t), audf::linef(0, "CS Error: %d\n", value);
  else
    audf::linef(0, "CS Parm: %s\n", t), audf::linef(0, "CS Parm: %d\n", value);
}

void parm_signed(const char* name, long long v) noexcept {
  if (on()) audf::linef(0, "CS Parm: %s=%lld\n", name != nullptr ? name : "", v);
}
void parm_unsigned(const char* name, unsigned long long v) noexcept {
  if (on()) audf::linef(0, "CS Parm: %s=%llu\n", name != nullptr ? name : "", v);
}
void parm_text(const char* name, const char* s) noexcept {
  if (on())
    audf::linef(0, "CS Parm: %s=%s\n", name != nullptr ? name : "", s != nullptr ? s : "(null)");
}
void parm_ptr(const char* name, const void* p) noexcept {
  if (on()) audf::linef(0, "CS Parm: %s=%p\n", name != nullptr ? name : "", p);
}

}  // namespace sysk::trace
