// Diagnostics of the process: the footprint stack, the error log, log
// messages to the server, and the trap report.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kqslot.h"
#include "recohost.h"
#include "trap.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace rh {

Footprint::Footprint(Proc& p, int number, const char* name) : p_(p), name_(name) {
  const int level = p_.calllevel.load(std::memory_order_relaxed);
  if (level >= 0 && level < 40) p_.callstack[level].store(number, std::memory_order_relaxed);
  p_.calllevel.store(level + 1, std::memory_order_relaxed);
  if (name_ != nullptr) p_.trace.line(1, kNone, name_);
}

Footprint::~Footprint() {
  if (name_ != nullptr) p_.trace.line(2, kNone, name_);
  p_.calllevel.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

void verrlog(int index, const char* fmt, va_list ap) {
  char name[32];
  std::snprintf(name, sizeof name, "KQERR%03d.LOG", index < 0 ? 0 : index);
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::string line = format("%d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1,
                            t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  vsbase::append_file(name, line, 0600);
}

std::string cut60(std::string_view s) { return std::string(s.substr(0, 60)); }

}  // namespace

void errlog(int index, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  verrlog(index, fmt, ap);
  va_end(ap);
}

void errlog(Proc& p, const char* fmt, ...) {
  std::lock_guard<std::mutex> g(p.errlock);
  va_list ap;
  va_start(ap, fmt);
  verrlog(p.index, fmt, ap);
  va_end(ap);
}

void addlogmsg(Proc& p, int msg, std::string_view ins1, std::string_view ins2) {
  kq::add_log_msg(p.slot, msg, cut60(ins1), cut60(ins2));
}

void logusererror(Proc& p, int msg, std::string_view text, std::string_view ins1,
                  std::string_view ins2) {
  p.trace.line(3, kAnsi, text, 0, utf8_to_u16(ins1));
  p.trace.line(3, kAnsi, "ins 2", 0, utf8_to_u16(ins2));
  addlogmsg(p, msg, ins1, ins2);
}

namespace {
// The three messages of a failed call (first, first + 1, first + 2), all or
// none: the position; the function and its parameters; the error.
void add_three(Proc& p, int first, int position, std::string_view function, std::string_view params,
               const std::string& text, int error) {
  if (kq::kMaxLogMsgs - kq::get_i32(p.slot, kq::slot::numlogmsg) < 3) {
    kq::put_i32(p.slot, kq::slot::msgoverflow, 1);
    return;
  }
  addlogmsg(p, first, std::to_string(position));
  addlogmsg(p, first + 1, function, params);
  if (text.empty())
    addlogmsg(p, first + 2, std::to_string(error));
  else
    addlogmsg(p, first + 2, text, std::to_string(error));
}
}  // namespace

void log_murmexerror(Proc& p, int position, std::string_view function, std::string_view params,
                     int error, std::u16string_view text) {
  p.trace.line(3, kSigned, "KQ err", error);
  p.trace.line(3, kSigned, "Kqt library error", position);
  p.trace.line(3, kAnsi, function, 0, utf8_to_u16(params));
  add_three(p, 5354, position, function, params,
            text.empty() ? std::string("Kqt library error") : u16_to_utf8(text), error);
}

void log_winerror(Proc& p, int position, std::string_view function, std::string_view params,
                  int error) {
  p.trace.line(3, kSigned, "Win err", error);
  p.trace.line(3, kAnsi, function, 0, utf8_to_u16(params));
  add_three(p, 5357, position, function, params, {}, error);
}

namespace {
const char* thread_name(int kind) {
  return kind == 1 ? "RECO STREAM THREAD" : kind == 2 ? "TTS PLAY THREAD" : "UNKNOWN THREAD";
}
void thread_line(Proc& p, int kind, const std::string& text) {
  p.trace.line(kind == 1 ? 3 : 4, kAnsi, "thread error", 0, utf8_to_u16(text),
               kind == 1 ? 'R' : 'T');
  errlog(p, "%s - %s", thread_name(kind), text.c_str());
}
std::string call_text(const char* what, int position, std::string_view function,
                      std::string_view params, int error) {
  return format("%s pos=%d fun %.*s, params %.*s; error %d", what, position,
                static_cast<int>(function.size()), function.data(), static_cast<int>(params.size()),
                params.data(), error);
}
}  // namespace

void thread_streamerror(Proc& p, int kind, int position, std::string_view function,
                        std::string_view params, int error) {
  thread_line(p, kind, call_text("Stream err", position, function, params, error));
}

void thread_tsmerror(Proc& p, int kind, int position, std::string_view function,
                     std::string_view params, int error) {
  thread_line(p, kind, call_text("Tsm err", position, function, params, error) + " []");
}

void thread_winerror(Proc& p, int kind, int position, std::string_view function,
                     std::string_view params, int error) {
  thread_line(p, kind,
              call_text("Windows err", position, function, params, error) +
                  format(" [last err %d]", error));
}

void thread_generror(Proc& p, int kind, std::string_view text) {
  thread_line(p, kind, "Gen err - " + std::string(text));
}

std::string result_log_name(std::u16string_view applic) {
  std::string name = "kq_";
  for (char16_t c : applic) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    name += plain ? static_cast<char>(c) : '_';
  }
  return name + ".log";
}

// ---- Trap report ---------------------------------------------------------------

namespace {

// What the handler uses: set up beforehand, read only there.
std::atomic<int> g_trap_fd{-1};
std::atomic<Proc*> g_trap_proc{nullptr};

// Async-signal-safe UTF-16LE writer of ASCII text and numbers.
struct SafeOut {
  int fd;
  void text(const char* s) {
    char buf[256];
    std::size_t n = 0;
    for (; *s != 0; ++s) {
      buf[n++] = *s;
      buf[n++] = 0;
      if (n == sizeof buf) {
        flush(buf, n);
        n = 0;
      }
    }
    flush(buf, n);
  }
  void number(long long v) {
    char d[24];
    int i = 23;
    d[i] = 0;
    const bool neg = v < 0;
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : v;
    do {
      d[--i] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (neg) d[--i] = '-';
    text(d + i);
  }
  void flush(const char* b, std::size_t n) {
    if (n != 0 && ::write(fd, b, n) < 0) {
    }
  }
};

// Text into the report, widened, its line ends made CR LF.
void trap_sink(const char* text, std::size_t length) {
  static char last = 0;
  char buf[256];
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (n + 4 > sizeof buf) {
      SafeOut{g_trap_fd.load()}.flush(buf, n);
      n = 0;
    }
    if (text[i] == '\n' && last != '\r') {
      buf[n++] = '\r';
      buf[n++] = 0;
    }
    last = text[i];
    buf[n++] = text[i];
    buf[n++] = 0;
  }
  SafeOut{g_trap_fd.load()}.flush(buf, n);
}

void trap_footprints(SafeOut& o, const Proc& p) {
  o.text("Footprint calllevel=");
  o.number(p.calllevel.load());
  o.text(" calls-");
  for (int i = 0; i < p.calllevel.load() && i < 40; ++i) {
    o.text(" ");
    o.number(p.callstack[i].load());
  }
  o.text("\r\n");
}

// The slot as the process dump prints it. Formatting it is not
// async-signal-safe: an alarm ends the process should it hang.
void trap_session(const Proc& p) {
  ::alarm(5);
  std::string text;
  session_print(p, text, 0);
  trap_sink(text.data(), text.size());
  ::alarm(0);
}

void trap_handler(int sig, siginfo_t* si, void* ctx) {
  static std::atomic<int> entered{0};
  SafeOut o{g_trap_fd.load()};
  if (entered.fetch_add(1) != 0) {
    if (o.fd >= 0) o.text("\r\nTrap Report Trapped\r\n\r\nEnd of Trap Report\r\n");
  } else if (o.fd >= 0) {
    Proc* p = g_trap_proc.load();
    if (p != nullptr) p->trace.stop_at_trap();
    char when[64];
    cs_trap_local_time(when, sizeof when);
    o.text("\r\n\r\nTrap Report at ");
    o.text(when);
    o.text("\r\n");
    cs_trap_report_body(sig, si, ctx, trap_sink);
    o.text("\r\n");
    if (p != nullptr) {
      trap_footprints(o, *p);
      trap_session(*p);
    }
    o.text(
        "\r\n    ************************  End of Trap Report  ************************\r\n\r\n");
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void trap_setup(Proc& p) {
  char name[32];
  std::snprintf(name, sizeof name, "KQTRP%03d.DMP", p.index);
  // Opened when the report is set up: the handler only writes.
  g_trap_fd.store(vsbase::os::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  g_trap_proc.store(&p);
  cs_trap_prepare();
  static std::array<char, 65536> alt_stack;
  stack_t st{};
  st.ss_sp = alt_stack.data();
  st.ss_size = alt_stack.size();
  sigaltstack(&st, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = trap_handler;
  sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &sa, nullptr);
}

}  // namespace rh
