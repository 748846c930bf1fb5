// Trap report: the handler of unhandled faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE), run on an alternate signal stack. It appends the report to
// "VSTRAP.OUT" in the current directory, opening and closing the file for
// every piece (standard output when it cannot be opened), and then calls
// the registered exit routine with the exception code.
//
// The writer uses only system calls and snprintf: no heap, no locks. Memory
// is read through a pipe, so an unreadable address is an EFAULT instead of
// a second fault. Values are printed at their full 64-bit width.
#include "trap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "calltrace.h"
#include "sysk.h"
#include "vsbase/fd.h"
#include "vsbase/mapguard.h"

namespace {

constexpr size_t kStackDumpLimit = 2048;
constexpr size_t kStackCheckLimit = 2048;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kWord = sizeof(uintptr_t);

std::atomic<CS_EXIT_ROUTINE> g_routine{nullptr};
std::atomic<int> g_faults{0};  // faults seen; from the first on the nested handler is in place
std::atomic<long> g_gmtoff{0};
int g_probe[2] = {-1, -1};  // pipe through which memory is read
char g_program[1024];       // the program's own file name

// ---- output --------------------------------------------------------------

// Where the report body goes for a caller's own report (cs_trap_report_body),
// else the trap file.
std::atomic<CS_TRAP_SINK> g_sink{nullptr};

void put(const char* s, size_t n) {
  if (CS_TRAP_SINK sink = g_sink.load()) {
    sink(s, n);
    return;
  }
  int fd = ::open(TRAP_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  int out = fd >= 0 ? fd : STDOUT_FILENO;
  vsbase::write_full(out, s, n);
  if (fd >= 0) ::close(fd);
}

void put(const char* s) { put(s, std::strlen(s)); }

__attribute__((format(printf, 1, 2))) void putf(const char* fmt, ...) {
  char buf[640];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) put(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// ---- memory ----------------------------------------------------------------

// Copies n bytes (at most one pipe's worth) from addr; false when they
// cannot be read.
bool safe_read(uintptr_t addr, void* out, size_t n) {
  if (g_probe[1] < 0 || n == 0 || n > 4096) return false;
  // Raw system calls: a checking run time must not look at these bytes.
  ssize_t w = ::syscall(SYS_write, g_probe[1], reinterpret_cast<const void*>(addr), n);
  if (w != static_cast<ssize_t>(n)) {
    if (w > 0) {  // drain a partial copy
      char sink[4096];
      [[maybe_unused]] long r = ::syscall(SYS_read, g_probe[0], sink, static_cast<size_t>(w));
    }
    return false;
  }
  size_t got = 0;
  while (got < n) {
    long r = ::syscall(SYS_read, g_probe[0], static_cast<char*>(out) + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool readable(uintptr_t addr, size_t n) {
  char tmp[4096];
  while (n > 0) {
    size_t k = n > sizeof tmp ? sizeof tmp : n;
    if (!safe_read(addr, tmp, k)) return false;
    addr += k;
    n -= k;
  }
  return true;
}

bool read_word(uintptr_t addr, uintptr_t& v) { return safe_read(addr, &v, sizeof v); }

// ---- modules -------------------------------------------------------------------

// Reads /proc/self/maps line by line, calling f(start, end, offset, path)
// until it returns true.
template <typename F>
void each_mapping(F&& f) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  char line[1024];
  size_t len = 0;
  bool done = false;
  ssize_t n;
  while (!done && (n = ::read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n && !done; ++i) {
      if (buf[i] != '\n') {
        if (len + 1 < sizeof line) line[len++] = buf[i];
        continue;
      }
      line[len] = 0;
      len = 0;
      unsigned long start = 0, end = 0, off = 0;
      int path_at = 0;
      if (std::sscanf(line, "%lx-%lx %*s %lx %*s %*s%n", &start, &end, &off, &path_at) < 3)
        continue;
      const char* path = line + path_at;
      while (*path == ' ') ++path;
      done = f(static_cast<uintptr_t>(start), static_cast<uintptr_t>(end),
               static_cast<uintptr_t>(off), path);
    }
  }
  ::close(fd);
}

// The file of the module holding addr and its load address.
bool module_of(uintptr_t addr, char* name, size_t cap, uintptr_t& base) {
  name[0] = 0;
  each_mapping([&](uintptr_t s, uintptr_t e, uintptr_t, const char* p) {
    if (addr < s || addr >= e) return false;
    if (p[0] == '/') std::snprintf(name, cap, "%s", p);
    return true;
  });
  if (name[0] == 0) return false;
  bool found = false;
  each_mapping([&](uintptr_t s, uintptr_t, uintptr_t off, const char* p) {
    if (std::strcmp(p, name) != 0) return false;
    base = s - off;
    found = true;
    return true;
  });
  return found;
}

// ---- exception codes ----------------------------------------------------------

struct Fault {
  uint32_t code;
  int params;
};

const char* exception_name(uint32_t code) {
  switch (code) {
    case 0x80000001u:
      return "Exception Guard Page";
    case CS_EXC_DATATYPE_MISALIGNMENT:
      return "Exception datatype Misalignment";
    case 0x80000003u:
      return "Exception Breakpoint";
    case CS_EXC_ACCESS_VIOLATION:
      return "Exception Access Violation";
    case CS_EXC_IN_PAGE_ERROR:
      return "Exception In Page Error";
    case CS_EXC_ILLEGAL_INSTRUCTION:
      return "Exception Illegal Instruction";
    case 0xC0000025u:
      return "Exception Non Continuable Exception";
    case 0xC0000026u:
      return "Exception Invalid Disposition";
    case CS_EXC_ARRAY_BOUNDS_EXCEEDED:
      return "Exception Array Bounds Exceeded";
    case 0xC000008Du:
      return "Exception FLT denormal Operand";
    case CS_EXC_FLT_DIVIDE_BY_ZERO:
      return "Exception Flt Divide by zero";
    case CS_EXC_FLT_INEXACT_RESULT:
      return "Exception Flt Inexact Result";
    case CS_EXC_FLT_UNDERFLOW:
      return "Exception Float Underflow";
    case CS_EXC_INT_DIVIDE_BY_ZERO:
      return "Exception Int Divide by zero";
    case CS_EXC_INT_OVERFLOW:
      return "Exception Int Overflow";
    case CS_EXC_PRIV_INSTRUCTION:
      return "Exception Private Instruction";
    case CS_EXC_STACK_OVERFLOW:
      return "Exception Stack Overflow";
    case 0xC000013Au:
      return "Control C Exit";
    default:
      return "Exception Unknown";
  }
}

Fault fault_of(int sig, const siginfo_t* si, uintptr_t sp) {
  switch (sig) {
    case SIGSEGV: {
      auto a = reinterpret_cast<uintptr_t>(si->si_addr);
      // A fault just below the stack pointer is the stack running over.
      if (a + 64 * 1024 >= sp && a <= sp + 256) return {CS_EXC_STACK_OVERFLOW, 2};
      return {CS_EXC_ACCESS_VIOLATION, 2};
    }
    case SIGBUS:
      return si->si_code == BUS_ADRALN ? Fault{CS_EXC_DATATYPE_MISALIGNMENT, 0}
                                       : Fault{CS_EXC_IN_PAGE_ERROR, 2};
    case SIGILL:
      return si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG
                 ? Fault{CS_EXC_PRIV_INSTRUCTION, 0}
                 : Fault{CS_EXC_ILLEGAL_INSTRUCTION, 0};
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV:
          return {CS_EXC_INT_DIVIDE_BY_ZERO, 0};
        case FPE_INTOVF:
          return {CS_EXC_INT_OVERFLOW, 0};
        case FPE_FLTDIV:
          return {CS_EXC_FLT_DIVIDE_BY_ZERO, 0};
        case FPE_FLTUND:
          return {CS_EXC_FLT_UNDERFLOW, 0};
        case FPE_FLTRES:
          return {CS_EXC_FLT_INEXACT_RESULT, 0};
        case FPE_FLTOVF:
          return {CS_EXC_FLT_OVERFLOW, 0};
        case FPE_FLTSUB:
          return {CS_EXC_ARRAY_BOUNDS_EXCEEDED, 0};
        default:
          return {CS_EXC_FLT_INVALID_OPERATION, 0};
      }
    default:
      return {0, 0};
  }
}

// ---- registers -------------------------------------------------------------------

struct Regs {
  uintptr_t flags = 0, di = 0, si = 0, bx = 0, dx = 0, cx = 0, ax = 0, bp = 0, ip = 0, cs = 0,
            efl = 0, sp = 0, ss = 0;
  bool write_access = false;
};

Regs regs_of(const ucontext_t* uc) {
  Regs r;
  r.flags = uc->uc_flags;
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  r.di = static_cast<uintptr_t>(g[REG_RDI]);
  r.si = static_cast<uintptr_t>(g[REG_RSI]);
  r.bx = static_cast<uintptr_t>(g[REG_RBX]);
  r.dx = static_cast<uintptr_t>(g[REG_RDX]);
  r.cx = static_cast<uintptr_t>(g[REG_RCX]);
  r.ax = static_cast<uintptr_t>(g[REG_RAX]);
  r.bp = static_cast<uintptr_t>(g[REG_RBP]);
  r.ip = static_cast<uintptr_t>(g[REG_RIP]);
  r.cs = static_cast<uintptr_t>(g[REG_CSGSFS]) & 0xFFFF;
  r.efl = static_cast<uintptr_t>(g[REG_EFL]);
  r.sp = static_cast<uintptr_t>(g[REG_RSP]);
  uint16_t ss = 0;
  asm volatile("mov %%ss, %0" : "=r"(ss));
  r.ss = ss;
  r.write_access = (g[REG_ERR] & 2) != 0;
#else
  (void)uc;
#endif
  return r;
}

// ---- time --------------------------------------------------------------------------

// The local time in the run-time library's 24-character form plus "\n",
// from the clock and the offset taken when the handler was installed.
void local_time_text(char* out, size_t cap) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  int64_t t = static_cast<int64_t>(ts.tv_sec) + g_gmtoff.load();
  int64_t days_since = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days_since * 86400;
  int wday = static_cast<int>((days_since % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since 1970-01-01.
  int64_t z = days_since + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
  std::snprintf(out, cap, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[wday], months[m - 1], d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60), static_cast<int>(y));
}

// ---- the report -----------------------------------------------------------------------

void word_text(uintptr_t addr, char* out, size_t cap) {
  uintptr_t v;
  if (read_word(addr, v))
    std::snprintf(out, cap, "%0*lx", static_cast<int>(kWord * 2), static_cast<unsigned long>(v));
  else
    std::snprintf(out, cap, "%*s", static_cast<int>(kWord * 2), "");
}

void stack_trace(uintptr_t bp) {
  put("\n<---------------------- Stack Trace ---------------------->\n\n");
  putf("FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4 ModuleName\n");
  for (int frames = 0; frames < 256; ++frames) {
    uintptr_t next, ret;
    if (!read_word(bp, next) || !read_word(bp + kWord, ret)) break;
    char p[4][24];
    for (int i = 0; i < 4; ++i)
      word_text(bp + kWord * static_cast<size_t>(2 + i), p[i], sizeof p[i]);
    char mod[512];
    uintptr_t base = 0;
    if (!module_of(ret, mod, sizeof mod, base)) {
      std::snprintf(mod, sizeof mod, "Unknown");
      base = ret;
    }
    putf("%08lx %08lx %s %s %s %s %s at Offset %08lx\n", static_cast<unsigned long>(bp),
         static_cast<unsigned long>(ret), p[0], p[1], p[2], p[3], mod,
         static_cast<unsigned long>(ret - base));
    if (next <= bp) break;  // frames lie further up the stack
    bp = next;
  }
}

void raw_dump(uintptr_t sp) {
  put("\n<---------------- Raw Stack Dump ------------------->\n\n");
  size_t size = kStackDumpLimit;
  while (size > 0 && !readable(sp, size)) size = size >= 16 ? size - 16 : 0;
  putf("SP=%08lX, STACK_DUMP_LIMIT=%08lX, dwSize=%08lX\n\n", static_cast<unsigned long>(sp),
       static_cast<unsigned long>(kStackDumpLimit), static_cast<unsigned long>(size));
  for (size_t off = 0; off < size; off += 16) {
    unsigned char b[16];
    size_t n = size - off < 16 ? size - off : 16;
    if (!safe_read(sp + off, b, n)) break;
    char addr[24], hex[64], chars[20];
    std::snprintf(addr, sizeof addr, "%08lx", static_cast<unsigned long>(sp + off));
    size_t h = 0;
    for (size_t i = 0; i < n; ++i) {
      h += static_cast<size_t>(std::snprintf(hex + h, sizeof hex - h, "%02x ", b[i]));
      if (i % 4 == 3) hex[h++] = ' ';
      chars[i] = b[i] >= 0x20 && b[i] <= 0x7E ? static_cast<char>(b[i]) : '.';
    }
    hex[h] = 0;
    chars[n] = 0;
    putf("%s  %-52s  %-32s\n", addr, hex, chars);
  }
}

void nested_report(CS_EXIT_ROUTINE routine) {
  put("\nTrap Report Trapped\n");
  put("\nEnd of Trap Report\n");
  if (routine != nullptr) routine(CS_EXC_NESTED);
}

// The exception record, registers, module names, stack trace and raw
// stack dump; the exception code.
uint32_t report_body(int sig, const siginfo_t* si, const ucontext_t* uc) {
  const Regs r = regs_of(uc);
  const Fault f = fault_of(sig, si, r.sp);
  const uintptr_t where = r.ip != 0 ? r.ip : reinterpret_cast<uintptr_t>(si->si_addr);
  putf("%2d) %s %08x Flags %08x Address = %08lx Parameters %d\n", 1, exception_name(f.code), f.code,
       0u, static_cast<unsigned long>(where), f.params);
  if (f.code == CS_EXC_ACCESS_VIOLATION)
    putf("Access Violation trying to %s %08lx\n", r.write_access ? "write to" : "read from",
         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(si->si_addr)));

  putf("Flags  %08lx\n", static_cast<unsigned long>(r.flags));
  putf("Edi    %08lx\nEsi    %08lx\nEbx    %08lx\nEdx    %08lx\nEcx    %08lx\nEax    %08lx\n",
       static_cast<unsigned long>(r.di), static_cast<unsigned long>(r.si),
       static_cast<unsigned long>(r.bx), static_cast<unsigned long>(r.dx),
       static_cast<unsigned long>(r.cx), static_cast<unsigned long>(r.ax));
  putf("Ebp    %08lx\nEip    %08lx\nSegCs  %08lx\nEFlags %08lx\nEsp    %08lx\nSegSs  %08lx\n",
       static_cast<unsigned long>(r.bp), static_cast<unsigned long>(r.ip),
       static_cast<unsigned long>(r.cs), static_cast<unsigned long>(r.efl),
       static_cast<unsigned long>(r.sp), static_cast<unsigned long>(r.ss));

  char mod[512];
  uintptr_t base = 0;
  if (!module_of(where, mod, sizeof mod, base)) {
    std::snprintf(mod, sizeof mod, "Unknown");
    base = where;
  }
  putf("The error occurred at offset %08lx in module %s\n",
       static_cast<unsigned long>(where - base), mod);
  putf("The originating module is %s\n", g_program);

  uintptr_t frame[2];
  if (!safe_read(r.bp, frame, sizeof frame)) {
    putf("Base Stack Pointer is invalid (%08lX)\n\n", static_cast<unsigned long>(r.bp));
  } else {
    putf("Check Stack In BP %08lx SP %08lx\n", static_cast<unsigned long>(r.bp),
         static_cast<unsigned long>(r.sp));
    uintptr_t bp = r.bp, low = r.bp;
    for (uintptr_t a = r.bp - kWord; a >= r.sp && r.bp - a <= kStackCheckLimit; a -= kWord) {
      uintptr_t v;
      if (!read_word(a, v)) break;
      if (v == bp) bp = a;
      low = a;
    }
    const uintptr_t sp = low < r.sp || low > r.bp ? r.sp : low;
    putf("Check Stack Out BP %08lx SP %08lx\n", static_cast<unsigned long>(bp),
         static_cast<unsigned long>(sp));
    stack_trace(bp);
    raw_dump(sp);
  }
  return f.code;
}

void report(int sig, siginfo_t* si, const ucontext_t* uc, CS_EXIT_ROUTINE routine) {
  char when[64];
  local_time_text(when, sizeof when);
  putf("\n\nTrap Report at %s\n", when);
  const uint32_t code = report_body(sig, si, uc);
  putf("\nCalling errorExit at %08lx\n",
       static_cast<unsigned long>(reinterpret_cast<uintptr_t>(routine)));
  put("\nEnd of Trap Report\n");
  if (routine != nullptr) routine(static_cast<int>(code));
}

// What the report needs that is not safe to find in a signal handler.
void prepare() {
  if (g_probe[0] < 0) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_probe[0] = p[0];
      g_probe[1] = p[1];
    }
  }
  ssize_t n = ::readlink("/proc/self/exe", g_program, sizeof g_program - 1);
  g_program[n > 0 ? n : 0] = 0;
  time_t now = std::time(nullptr);
  tm lt{};
  if (::localtime_r(&now, &lt) != nullptr) g_gmtoff.store(lt.tm_gmtoff);
}

void restore_default(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

void handler(int sig, siginfo_t* si, void* ctx) {
  if (sig == SIGBUS)
    vsbase::leave_mapped_access(si, ctx);  // a guarded access ends, not the process
  const int saved_errno = errno;
  CS_EXIT_ROUTINE routine = g_routine.load();
  const int seen = g_faults.fetch_add(1);
  if (seen == 0) {
    report(sig, si, static_cast<const ucontext_t*>(ctx), routine);
  } else if (seen < 8) {
    nested_report(routine);
  }
  // The routine returned (or faults keep coming): default handling, so the
  // fault ends the process as it would without a handler.
  restore_default(sig);
  if (si->si_code <= 0) ::raise(sig);
  errno = saved_errno;
}

// ---- alternate stacks ------------------------------------------------------------------

struct AltStack {
  void* mem = nullptr;
  AltStack() {
    void* p = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kAltStackSize;
    if (::sigaltstack(&ss, nullptr) != 0) {
      ::munmap(p, kAltStackSize);
      return;
    }
    mem = p;
  }
  ~AltStack() {
    if (mem == nullptr) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    ::munmap(mem, kAltStackSize);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;
};

void thread_altstack() {
  stack_t cur{};
  if (::sigaltstack(nullptr, &cur) == 0 && (cur.ss_flags & SS_DISABLE) == 0) return;  // has one
  thread_local AltStack stack;
  (void)stack;
}

}  // namespace

extern "C" void cs_trap_thread_init(void) { thread_altstack(); }

extern "C" void cs_exceptionhandler_set(CS_EXIT_ROUTINE routine) {
  sysk::trace::Call ct("cs_exceptionhandler_set");
  ct.parm("routine", reinterpret_cast<const void*>(routine));
  g_routine.store(routine);
  prepare();
  thread_altstack();
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

extern "C" void cs_trap_prepare(void) { prepare(); }

extern "C" void cs_trap_report_body(int sig, const siginfo_t* si, const void* uc,
                                    CS_TRAP_SINK sink) {
  g_sink.store(sink);
  report_body(sig, si, static_cast<const ucontext_t*>(uc));
  g_sink.store(nullptr);
}

extern "C" void cs_trap_local_time(char* out, size_t cap) {
  local_time_text(out, cap);
  const size_t n = std::strlen(out);
  if (n > 0 && out[n - 1] == '\n') out[n - 1] = 0;
}
