// The API trace: TSAPI_TRACE, read once per process, switches it on ("YES")
// or on with dumps of every request and reply ("MSG"). Lines go to
// "TSAP<pid mod 10000>.OUT" in the current directory, each with one write.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gparm.h"
#include "phapi_int.h"
#include "strutil.h"
#include "sysk.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace phapi {
namespace {

enum State { kOff = 1, kOn = 2, kOnDumps = 3 };

std::once_flag g_once;
std::atomic<int> g_state{0};
std::atomic<int> g_fd{-1};

bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if ((*a | 0x20) != (*b | 0x20)) return false;
  return *a == *b;
}

// Two digits of a clock field.
void two(char* at, int32_t v) {
  v = ((v % 100) + 100) % 100;
  at[0] = static_cast<char>('0' + v / 10);
  at[1] = static_cast<char>('0' + v % 10);
}

// "MM-DD hh:mm:ss.hh" of the local time, 17 characters.
void stamp(char* at) {
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  std::memcpy(at, "  -     :  :  .  ", 17);
  two(at, t.month);
  two(at + 3, t.day);
  two(at + 6, t.hour);
  two(at + 9, t.minute);
  two(at + 12, t.second);
  two(at + 15, t.hundredths);
}

// Four digits of an index over "0000"; a negative index leaves the zeros.
void index4(char* at, int index) {
  if (index < 0) return;
  index %= 10000;
  for (int i = 3; i >= 0; --i, index /= 10) at[i] = static_cast<char>('0' + index % 10);
}

void write_line(const std::string& line) {
  const int fd = g_fd.load(std::memory_order_acquire);
  if (fd >= 0 && !line.empty()) vsbase::write_full(fd, line.data(), line.size());
}

void decide() {
  const char* setting = dll_getenv("TSAPI_TRACE");
  int state = kOff;
  if (setting != nullptr && equals_ignoring_case(setting, "YES")) state = kOn;
  if (setting != nullptr && equals_ignoring_case(setting, "MSG")) state = kOnDumps;
  if (state != kOff) {
    uint32_t pid = static_cast<uint32_t>(getpid());
    if (pid > 9999) pid %= 10000;
    char name[16];
    std::snprintf(name, sizeof name, "TSAP%04u.OUT", pid);
    vsbase::UniqueFd fd(vsbase::os::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) {
      state = kOff;
    } else {
      char first[43] = "\nTS API trace started -   -     :  :  .  \n";
      stamp(first + 24);
      vsbase::write_full(fd.get(), first, 42);
      g_fd.store(fd.release(), std::memory_order_release);
    }
  }
  g_state.store(state, std::memory_order_release);
}

int state() {
  const int s = g_state.load(std::memory_order_acquire);
  if (s != 0) return s;
  std::call_once(g_once, decide);
  return g_state.load(std::memory_order_acquire);
}

void append_number(std::string& out, int64_t v) { out += std::to_string(v); }

// "  -     :  :  .   [0000] " with the time and the index.
std::string prefix(int index) {
  std::string p = "  -     :  :  .   [0000] ";
  stamp(p.data());
  index4(p.data() + 19, index);
  return p;
}

}  // namespace

bool trace_on() { return state() >= kOn; }
bool trace_dumps() { return state() == kOnDumps; }

std::string format_text(const char* format, va_list args) {
  std::string out;
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      out += *f;
      if (*f == '\n') break;
      continue;
    }
    ++f;
    if (*f == 'l') ++f;  // %ld: a long, 32 bits of it count
    switch (*f) {
      case 'd':
        append_number(out, f[-1] == 'l' ? static_cast<int32_t>(va_arg(args, long))
                                        : static_cast<int32_t>(va_arg(args, int)));
        break;
      case 'u':
        append_number(out, static_cast<uint32_t>(va_arg(args, unsigned)));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        out += s != nullptr ? s : "(null)";
        break;
      }
      case 'c':
        out += static_cast<char>(va_arg(args, int));
        break;
      case 'p': {
        char b[32];
        std::snprintf(b, sizeof b, "%p", va_arg(args, void*));
        out += b;
        break;
      }
      case 'x':
      case 'X': {
        // The low 16 bits, sign-extended to 32.
        const auto low = static_cast<int16_t>(va_arg(args, unsigned) & 0xFFFF);
        char b[16];
        std::snprintf(b, sizeof b, "%08X", static_cast<uint32_t>(static_cast<int32_t>(low)));
        out += b;
        break;
      }
      case '%':
        out += '%';
        break;
      case '\0':
        return out;
      default:
        out += '%';
        out += *f;
        break;
    }
  }
  return out;
}

void trace(int index, const char* format, ...) {
  if (!trace_on()) return;
  va_list args;
  va_start(args, format);
  std::string line = prefix(index) + format_text(format, args);
  va_end(args);
  write_line(line);
}

void trace_dump(int index, const char* title, const void* data, std::size_t length) {
  if (!trace_on()) return;
  char head[128];
  std::snprintf(head, sizeof head, "                  [%04d]  %s addr %p-\n", index, title, data);
  write_line(head);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (std::size_t at = 0; at < length; at += 16) {
    char line[HEX_DUMP_LINE] = {};
    hex_dump(bytes + at, line, static_cast<int>(at),
             static_cast<int>(std::min<std::size_t>(16, length - at)));
    char out[96];
    std::snprintf(out, sizeof out, "%.90s\n", line);
    write_line(out);
  }
}

void trace_string(int index, const char* name, int16_t dtmf_term, const char* text) {
  trace(index, "%s dtmf_term=%d\n", name, dtmf_term);
  trace(index, "%s string len=%d, data=%s\n", name,
        text != nullptr ? static_cast<int>(std::strlen(text)) : 0, text != nullptr ? text : "");
}

void trace_exit(int index, const char* name, int result) {
  if (!trace_on()) return;
  std::string a = prefix(index);
  a += name;
  a += " exit result=";
  append_number(a, result);
  a += " srverr=";
  append_number(a, srverr());
  a += " (neterr=";
  append_number(a, neterr());
  a += ")\n";
  write_line(a);

  std::string b = "                 [0000] [api er=";
  index4(b.data() + 18, index);
  append_number(b, apierr());
  b += " rc=";
  append_number(b, apirc());
  b += " sec=";
  const uint32_t sec = apisec();
  unsigned char bytes[4];
  std::memcpy(bytes, &sec, 4);
  for (int i = 0; i < 4; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    b += hex;
    b += i < 3 ? " " : "] ";
  }
  b += "[ts funresp=";
  append_number(b, funresp());
  b += ", funaux=";
  append_number(b, funaux());
  b += "]\n";
  write_line(b);
}

}  // namespace phapi
